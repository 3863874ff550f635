#pragma once

#include <QByteArray>
#include <QByteArrayView>

struct HttpResponse;

// Text answers (JSON, pages, styles, scripts, SVG) from a kilobyte to 4 MiB go out gzip-compressed
// to a client that accepts gzip, as a hosted project's gateway sends them; pictures, answers
// already encoded and larger ones go as they are. Adds Vary: Accept-Encoding to every text answer.
void compressForClient(HttpResponse &response, QByteArrayView acceptEncoding);

// gzip (RFC 1952) of `data`; empty when zlib fails.
QByteArray gzipped(QByteArrayView data);
