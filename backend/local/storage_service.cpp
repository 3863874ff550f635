#include "backend/local/services.h"
StorageService::StorageService(BackendContext &c) : m_ctx(c) {}
QCoro::Task<HttpResponse> StorageService::handle(HttpRequest) { co_return HttpResponse::empty(501); }
QCoro::Task<> StorageService::putObject(QString, QString, QByteArray, QString, QString) { co_return; }
