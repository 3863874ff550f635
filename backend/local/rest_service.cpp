#include "backend/local/services.h"
class RestService::Private {};
RestService::RestService(BackendContext &) : d(std::make_unique<Private>()) {}
RestService::~RestService() = default;
QCoro::Task<HttpResponse> RestService::handle(HttpRequest) { co_return HttpResponse::empty(501); }
