#include "toolkit/network_image.h"

#include "toolkit/logging.h"
#include "toolkit/theme_colors.h"

#include <QBuffer>
#include <QCache>
#include <QCoreApplication>
#include <QHash>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <memory>

namespace toolkit {

namespace {

// One line per picture a widget receives, for tests that drive the app from outside (where a
// picture on screen cannot be told apart from text otherwise); off unless the logging rules
// turn its info messages on.
Q_LOGGING_CATEGORY(lcImages, "kivo.toolkit.images", QtWarningMsg)

constexpr int cacheKilobytes = 32 * 1024;
constexpr qint64 maxDownloadBytes = 32 * 1024 * 1024;
constexpr int transferTimeoutMs = 30000;
constexpr int decodeThreads = 2;
// Above JPEG's threshold for smooth scaling while decoding.
constexpr int decodeQuality = 80;

QString cacheKey(const QUrl &url, QSize target, NetworkImage::Fit fit)
{
    return url.toString(QUrl::FullyEncoded) + QStringLiteral("|%1x%2|%3").arg(target.width()).arg(target.height()).arg(int(fit));
}

struct Decoded
{
    QSize target;
    NetworkImage::Fit fit;
    QImage image;
    bool reduced = false;
};

// Decodes `bytes` no larger than it is shown: covering or fitting into `target` (device pixels).
// The JPEG reader decodes straight at a fraction of the size, so a phone photo never exists
// in memory at full size.
Decoded decode(const QByteArray &bytes, QSize target, NetworkImage::Fit fit)
{
    Decoded result{target, fit, {}, false};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);   // phone photos store their orientation aside
    reader.setQuality(decodeQuality);
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize stored = reader.size();
    const QSize shown = turned ? stored.transposed() : stored;
    if (shown.isValid() && !target.isEmpty()) {
        const auto mode = fit == NetworkImage::Fit::Cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio;
        const QSize fitted = shown.scaled(target, mode).expandedTo(QSize(1, 1));
        if (fitted.width() < shown.width() && fitted.height() < shown.height()) {
            reader.setScaledSize(turned ? fitted.transposed() : fitted);
            result.reduced = true;
        }
    }
    result.image = reader.read();
    return result;
}

} // namespace

// The process-wide loader and cache behind every NetworkImage; a child of the application.
// Requests wait in a stack: the most recently painted picture goes first, and one whose widgets
// have been scrolled out of view (or closed) is dropped when its turn comes.
class ImageLoader : public QObject
{
public:
    static ImageLoader &instance()
    {
        static QPointer<ImageLoader> loader;
        if (!loader)
            loader = new ImageLoader(QCoreApplication::instance());
        return *loader;
    }

    ~ImageLoader() override
    {
        // Decoders answer through this object: none may still run once it is gone.
        m_decoders.clear();
        m_decoders.waitForDone();
    }

    void setManager(QNetworkAccessManager *manager) { m_manager = manager; }

    bool isCached(const QUrl &url) const
    {
        const QString prefix = url.toString(QUrl::FullyEncoded) + QLatin1Char('|');
        const auto keys = m_cache.keys();
        return std::any_of(keys.begin(), keys.end(), [&](const QString &key) { return key.startsWith(prefix); });
    }

    void clear() { m_cache.clear(); }

    // Answers at once from the cache, or queues the picture for `widget`.
    void request(NetworkImage *widget, const QUrl &url, QSize target, NetworkImage::Fit fit)
    {
        if (const Entry *entry = m_cache.object(cacheKey(url, target, fit))) {
            widget->finished(url, entry->image, entry->reduced, {});
            return;
        }
        Job &job = m_jobs[url];
        job.waiters.append({widget, target, fit});
        if (!job.running) {
            m_queue.removeOne(url);
            m_queue.append(url);
        }
        pump();
    }

private:
    struct Entry
    {
        QImage image;
        bool reduced = false;
    };
    struct Waiter
    {
        QPointer<NetworkImage> widget;
        QSize target;
        NetworkImage::Fit fit;
    };
    struct Job
    {
        QList<Waiter> waiters;
        bool running = false;
    };

    explicit ImageLoader(QObject *parent)
        : QObject(parent)
    {
        m_cache.setMaxCost(cacheKilobytes);
        m_decoders.setMaxThreadCount(decodeThreads);
    }

    static bool onScreen(const NetworkImage *widget)
    {
        return widget->isVisible() && !widget->visibleRegion().isEmpty();
    }

    void pump()
    {
        while (m_running < NetworkImage::maxConcurrentLoads && !m_queue.isEmpty()) {
            const QUrl url = m_queue.takeLast();
            const auto job = m_jobs.find(url);
            if (job == m_jobs.end())
                continue;
            // Widgets out of view ask again when they are painted next.
            job->waiters.removeIf([](const Waiter &waiter) {
                if (waiter.widget && !onScreen(waiter.widget)) {
                    waiter.widget->m_waiting = false;
                    return true;
                }
                return !waiter.widget;
            });
            if (job->waiters.isEmpty()) {
                m_jobs.erase(job);
                continue;
            }
            download(url, *job);
        }
    }

    void download(const QUrl &url, Job &job)
    {
        job.running = true;
        ++m_running;
        if (!m_manager) {
            m_ownManager = new QNetworkAccessManager(this);
            m_manager = m_ownManager;
        }
        QNetworkRequest request(url);
        request.setTransferTimeout(transferTimeoutMs);
        QNetworkReply *reply = m_manager->get(request);
        connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
            if (received > maxDownloadBytes || total > maxDownloadBytes)
                reply->abort();
        });
        auto answered = std::make_shared<bool>(false);
        connect(reply, &QNetworkReply::finished, this, [this, reply, url, answered] {
            *answered = true;
            reply->deleteLater();
            downloaded(url, reply);
        });
        // A reply deleted with its manager never finishes: its picture fails, and the next
        // request for it starts afresh.
        connect(reply, &QObject::destroyed, this, [this, url, answered] {
            if (!*answered)
                deliver(url, {}, QStringLiteral("The request was cancelled"));
        });
    }

    void downloaded(const QUrl &url, QNetworkReply *reply)
    {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError)
            return deliver(url, {}, reply->errorString());
        if (status != 0 && (status < 200 || status >= 300))
            return deliver(url, {}, QStringLiteral("HTTP status %1").arg(status));

        // One decode per size asked for; nearly always one.
        QList<std::pair<QSize, NetworkImage::Fit>> sizes;
        for (const Waiter &waiter : std::as_const(m_jobs[url].waiters)) {
            if (waiter.widget && !sizes.contains(std::pair(waiter.target, waiter.fit)))
                sizes.append({waiter.target, waiter.fit});
        }
        const QByteArray bytes = reply->readAll();
        QPointer<ImageLoader> self(this);
        m_decoders.start([self, url, bytes, sizes] {
            QList<Decoded> results;
            for (const auto &[target, fit] : sizes)
                results.append(decode(bytes, target, fit));
            QMetaObject::invokeMethod(
                self, [self, url, results] { self->deliver(url, results, QStringLiteral("Not a picture")); },
                Qt::QueuedConnection);
        });
    }

    // Ends the job of `url`: caches what was decoded and answers every widget that waits for it.
    void deliver(const QUrl &url, const QList<Decoded> &results, const QString &error)
    {
        const auto job = m_jobs.find(url);
        if (job == m_jobs.end() || !job->running)
            return;
        const QList<Waiter> waiters = job->waiters;
        m_jobs.erase(job);
        --m_running;

        bool failed = results.isEmpty();
        for (const Decoded &result : results) {
            if (result.image.isNull()) {
                failed = true;
                continue;
            }
            m_cache.insert(cacheKey(url, result.target, result.fit), new Entry{result.image, result.reduced},
                           std::max<qsizetype>(1, result.image.sizeInBytes() / 1024));
        }
        if (failed)
            qCWarning(lcToolkit) << "Image load failed ->" << url.toDisplayString(QUrl::RemoveQuery) << error;

        for (const Waiter &waiter : waiters) {
            if (!waiter.widget)
                continue;
            const auto result = std::find_if(results.begin(), results.end(), [&](const Decoded &decoded) {
                return decoded.target == waiter.target && decoded.fit == waiter.fit;
            });
            if (result != results.end() || results.isEmpty()) {
                const QImage image = result != results.end() ? result->image : QImage();
                waiter.widget->finished(url, image, result != results.end() && result->reduced,
                                        image.isNull() ? error : QString());
            } else {
                // Joined with another size after the download had started.
                request(waiter.widget, url, waiter.target, waiter.fit);
            }
        }
        pump();
    }

    QPointer<QNetworkAccessManager> m_manager;
    QNetworkAccessManager *m_ownManager = nullptr;
    QCache<QString, Entry> m_cache;
    QHash<QUrl, Job> m_jobs;
    QList<QUrl> m_queue;   // waiting jobs; the last is the next to run
    int m_running = 0;
    QThreadPool m_decoders;
};

NetworkImage::NetworkImage(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

NetworkImage::~NetworkImage() = default;

void NetworkImage::setUrl(const QUrl &url, const QUrl &fallback)
{
    if (url == m_url && fallback == m_fallback && m_state != State::Failed)
        return;
    m_url = url;
    m_fallback = fallback == url ? QUrl() : fallback;
    m_image = QImage();
    m_scaled = QPixmap();
    m_error.clear();
    m_waiting = false;
    m_reduced = false;
    m_requestedFor = QSize();
    // The request goes out when the widget is painted: a picture nobody sees is never loaded.
    setState(url.isEmpty() ? State::Empty : State::Loading);
}

QSize NetworkImage::targetSize() const
{
    return (QSizeF(size()) * devicePixelRatioF()).toSize().expandedTo(QSize(1, 1));
}

void NetworkImage::requestPicture(QSize target)
{
    m_waiting = true;
    m_requestedFor = target;
    ImageLoader::instance().request(this, m_url, target, m_fit);
}

void NetworkImage::finished(const QUrl &url, const QImage &image, bool reduced, const QString &error)
{
    if (url != m_url || !m_waiting)
        return;
    m_waiting = false;
    if (image.isNull()) {
        if (m_state == State::Loaded)
            return;   // a sharper copy failed: keep the one shown
        if (!m_fallback.isEmpty()) {
            // The next paint asks for the fallback (right away when in view).
            m_url = std::exchange(m_fallback, QUrl());
            update();
            return;
        }
        m_error = error;
        setState(State::Failed);
        return;
    }
    qCInfo(lcImages) << "Picture received ->" << url.toDisplayString(QUrl::RemoveQuery) << image.size();
    m_image = image;
    m_reduced = reduced;
    m_scaled = QPixmap();
    if (m_state == State::Loaded)
        update();
    else
        setState(State::Loaded);
}

void NetworkImage::setState(State state)
{
    m_state = state;
    update();
    Q_EMIT stateChanged(state);
}

void NetworkImage::setFit(Fit fit)
{
    m_fit = fit;
    m_scaled = QPixmap();
    if (m_reduced)
        m_requestedFor = QSize();   // decoded for the other fit: a new copy at the next paint
    update();
}

void NetworkImage::setRadius(int pixels)
{
    m_radius = std::max(0, pixels);
    update();
}

void NetworkImage::setPlaceholder(const QPixmap &pixmap)
{
    m_placeholder = pixmap;
    update();
}

void NetworkImage::setNetworkAccessManager(QNetworkAccessManager *manager)
{
    ImageLoader::instance().setManager(manager);
}

bool NetworkImage::isCached(const QUrl &url)
{
    return ImageLoader::instance().isCached(url);
}

void NetworkImage::clearCache()
{
    ImageLoader::instance().clear();
}

void NetworkImage::paintEvent(QPaintEvent *)
{
    if (!m_waiting) {
        const QSize target = targetSize();
        if (m_state == State::Loading)
            requestPicture(target);
        else if (m_state == State::Loaded && m_reduced
                 && (target.width() > m_requestedFor.width() || target.height() > m_requestedFor.height()))
            requestPicture(target);   // grown beyond the copy we have: a sharper one
    }
    const auto c = [](QRgb argb) { return QColor::fromRgba(argb); };
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = rect();
    QPainterPath clip;
    clip.addRoundedRect(box, m_radius, m_radius);
    painter.setClipPath(clip);

    if (m_state == State::Loaded) {
        const qreal ratio = devicePixelRatioF();
        const QSize target = (box.size() * ratio).toSize();
        if (m_scaled.isNull() || m_scaled.size() != target) {
            const auto mode = m_fit == Fit::Cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio;
            QImage fitted = m_image.scaled(target, mode, Qt::SmoothTransformation);
            if (m_fit == Fit::Cover)
                fitted = fitted.copy((fitted.width() - target.width()) / 2, (fitted.height() - target.height()) / 2,
                                     target.width(), target.height());
            m_scaled = QPixmap::fromImage(fitted);
            m_scaled.setDevicePixelRatio(ratio);
        }
        const QSizeF shown = m_scaled.deviceIndependentSize();
        painter.drawPixmap(QPointF(box.center().x() - shown.width() / 2, box.center().y() - shown.height() / 2),
                           m_scaled);
        return;
    }

    painter.fillRect(box, c(m_state == State::Failed ? colors::surfaceContainerHighest : colors::surfaceContainerHigh));
    if (m_state == State::Failed) {
        // A framed picture with a diagonal stroke: "no picture".
        const qreal side = std::min(box.width(), box.height()) * 0.36;
        const QRectF mark(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
        painter.setPen(QPen(c(colors::onSurfaceVariant), std::max(1.5, side / 14)));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(mark, side / 8, side / 8);
        painter.drawLine(mark.topLeft(), mark.bottomRight());
        return;
    }
    if (!m_placeholder.isNull()) {
        // Shown at its own size, shrunk only where the widget is smaller.
        QSize size = m_placeholder.deviceIndependentSize().toSize();
        if (size.width() > box.width() || size.height() > box.height())
            size = size.scaled(box.size().toSize(), Qt::KeepAspectRatio);
        painter.drawPixmap(QRectF(QPointF(box.center().x() - size.width() / 2.0, box.center().y() - size.height() / 2.0),
                                  size),
                           m_placeholder, m_placeholder.rect());
    }
}

} // namespace toolkit

