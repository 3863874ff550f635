#include "backend/local/services.h"
FunctionsService::FunctionsService(BackendContext &c) : m_ctx(c) {}
QCoro::Task<HttpResponse> FunctionsService::handle(HttpRequest) { co_return HttpResponse::empty(501); }
