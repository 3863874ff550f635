#pragma once

#include "backend/local/jwt.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <memory>

class Database;
class WebSocketConnection;
class RealtimeServerPrivate;

// The local Realtime service: Phoenix channels over websockets (message formats 1.0.0 and
// 2.0.0) with postgres_changes subscriptions. Changes come from the capture triggers of
// realtime.sql; each is delivered to the channels whose bindings and filters match it and whose
// caller may see the row under row-level security. Owned by the backend's main object; sockets
// are handed over by the HTTP server after the upgrade at /realtime/v1/websocket.
class RealtimeServer : public QObject
{
    Q_OBJECT
public:
    RealtimeServer(Database &db, Jwt jwt, QObject *parent = nullptr);
    ~RealtimeServer() override;

    // Installs the change capture (after the migrations) and starts listening for changes.
    QCoro::Task<> start();

    // Takes over an upgraded socket (the server owns it from here on). The socket's request URL
    // carries ?apikey=<project key>&vsn=<1.0.0|2.0.0>.
    void accept(WebSocketConnection *socket);

    int connectionCount() const;
    // Heartbeats may pause this long before a socket is closed (Phoenix's default is 60 s).
    void setIdleTimeout(int ms);
    // Changes are announced by NOTIFY; besides, the server looks for them this often.
    void setPollInterval(int ms);

private:
    std::unique_ptr<RealtimeServerPrivate> d;
};
