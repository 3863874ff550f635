#include "backend/local/services.h"
Mailbox::Mailbox(BackendContext &c) : m_ctx(c) {}
QCoro::Task<HttpResponse> Mailbox::handle(HttpRequest) { co_return HttpResponse::empty(501); }
QCoro::Task<> Mailbox::deliver(Mail) { co_return; }
