#pragma once

#include "backend/local/extension.h"

#include <memory>

// The services of one local backend process wired to the HTTP server: the gateway's key check,
// then PostgREST, auth, storage, functions and the mailbox, plus the optional modules.
class BackendServer
{
public:
    BackendServer(BackendConfig &config, Database &db, Jwt &jwt, HttpServer &http);
    ~BackendServer();

    BackendContext &context();
    // The mailbox on a server of its own (its own origin); the API's /mailbox addresses then
    // redirect there, path and query kept.
    void serveMailbox(HttpServer &mailboxHttp);
    // From here on /health answers 200 (503 while starting).
    void setReady();
    // The demo account, its pets (demo/demo.sql) and photos, created on the first start only.
    QCoro::Task<> seedDemo();
    // A public id of the demo account's pets (for the start-up banner), or empty.
    QCoro::Task<QString> demoPublicId();

private:
    class Private;
    std::unique_ptr<Private> d;
};
