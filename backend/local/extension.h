#pragma once

// The hooks by which optional modules (realtime/, finder/) join the local backend.
//
// A module folder with a CMakeLists.txt is added by backend/local/CMakeLists.txt. It builds a
// static library named kivo_backend_<module> (linking kivo_backend_core) that defines the
// matching install function below; the executable links it and calls install() once, after the
// database is ready and before the HTTP server answers. Through the context a module registers
// its HTTP routes (HttpServer::route) and websocket paths (HttpServer::webSocketRoute), runs
// queries (Database::exec / execAs), listens to NOTIFY (Database::listen) and checks JWTs.

#include "backend/local/config.h"
#include "backend/local/gateway.h"
#include "backend/local/database.h"
#include "backend/local/http_server.h"
#include "backend/local/jwt.h"

#include <optional>

struct BackendContext
{
    BackendConfig &config;
    Database &db;
    Jwt &jwt;
    HttpServer &http;
};

// Realtime: change capture installed, listening for changes, websocket path registered.
namespace realtime {
QCoro::Task<> install(BackendContext &context);
}
namespace finder {
void install(BackendContext &context);
}
