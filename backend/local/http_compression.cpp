#include "backend/local/http_compression.h"

#include "backend/local/http_server.h"

#include <zlib.h>

namespace {

constexpr qsizetype smallestCompressed = 1024;
// Larger answers go as they are: Qt's network access refuses to inflate more than 10 MB at a high
// ratio (its guard against compression bombs), and a long row list is no page to speed up.
constexpr qsizetype largestCompressed = 4 * 1024 * 1024;

bool isText(const QByteArray &contentType)
{
    const QByteArray type = contentType.toLower();
    return type.startsWith("text/") || type.contains("json") || type.contains("javascript")
        || type.startsWith("image/svg+xml");
}

// Whether the Accept-Encoding value lists gzip with a non-zero weight.
bool acceptsGzip(QByteArrayView header)
{
    for (QByteArrayView item : QByteArray(header.toByteArray()).split(',')) {
        const QByteArray entry = item.toByteArray().trimmed().toLower();
        const QList<QByteArray> parts = entry.split(';');
        if (parts.value(0).trimmed() != "gzip")
            continue;
        for (const QByteArray &parameter : parts.mid(1)) {
            const QByteArray p = parameter.trimmed();
            if (p.startsWith("q=") && p.mid(2).toDouble() <= 0.0)
                return false;
        }
        return true;
    }
    return false;
}

QByteArray headerOf(const HttpResponse &response, QByteArrayView name)
{
    for (const auto &[key, value] : response.headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

} // namespace

QByteArray gzipped(QByteArrayView data)
{
    z_stream stream{};
    // 15 window bits + 16: a gzip header and trailer around the deflate stream.
    // Large answers (a long row list) take the fastest level: the time goes into the answer.
    const int level = data.size() > 256 * 1024 ? 1 : 6;
    if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))) + 32, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    const qsizetype written = qsizetype(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        return {};
    out.truncate(written);
    return out;
}

void compressForClient(HttpResponse &response, QByteArrayView acceptEncoding)
{
    if (!isText(headerOf(response, "content-type")) || !headerOf(response, "content-encoding").isEmpty())
        return;
    // Caches keep the two forms apart, whichever this client gets.
    response.headers.emplaceBack(QByteArrayLiteral("Vary"), QByteArrayLiteral("Accept-Encoding"));
    if (response.body.size() < smallestCompressed || response.body.size() > largestCompressed
        || !acceptsGzip(acceptEncoding))
        return;
    QByteArray compressed = gzipped(response.body);
    if (compressed.isEmpty() || compressed.size() >= response.body.size())
        return;
    response.body = std::move(compressed);
    response.headers.emplaceBack(QByteArrayLiteral("Content-Encoding"), QByteArrayLiteral("gzip"));
}
