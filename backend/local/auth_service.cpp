#include "backend/local/services.h"
class AuthService::Private {};
AuthService::AuthService(BackendContext &, Mailbox &) : d(std::make_unique<Private>()) {}
AuthService::~AuthService() = default;
QCoro::Task<HttpResponse> AuthService::handle(HttpRequest) { co_return HttpResponse::empty(501); }
QCoro::Task<QString> AuthService::ensureConfirmedUser(QString, QString) { co_return QString(); }
