#include "toolkit/network_image.h"

#include "toolkit/logging.h"
#include "toolkit/theme_colors.h"

#include <QCache>
#include <QCoreApplication>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace toolkit {

namespace {

constexpr int cacheKilobytes = 64 * 1024;
constexpr qint64 maxDownloadBytes = 32 * 1024 * 1024;
constexpr int transferTimeoutMs = 30000;

// The process-wide loader and cache behind every NetworkImage; a child of the application.
class ImageLoader : public QObject
{
    Q_OBJECT
public:
    static ImageLoader &instance()
    {
        static QPointer<ImageLoader> loader;
        if (!loader)
            loader = new ImageLoader(QCoreApplication::instance());
        return *loader;
    }

    void setManager(QNetworkAccessManager *manager) { m_manager = manager; }

    const QImage *cached(const QUrl &url) const { return m_cache.object(url); }
    void clear() { m_cache.clear(); }

    void request(const QUrl &url)
    {
        if (m_inFlight.value(url))
            return; // joined: the running request answers every widget that waits for it
        // A reply deleted with its manager never finishes: its entry must not block this one.
        m_inFlight.remove(url);
        if (!m_manager) {
            m_ownManager = new QNetworkAccessManager(this);
            m_manager = m_ownManager;
        }
        QNetworkRequest request(url);
        request.setTransferTimeout(transferTimeoutMs);
        QNetworkReply *reply = m_manager->get(request);
        m_inFlight.insert(url, reply);
        connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
            if (received > maxDownloadBytes || total > maxDownloadBytes)
                reply->abort();
        });
        connect(reply, &QNetworkReply::finished, this, [this, reply, url] {
            reply->deleteLater();
            m_inFlight.remove(url);
            QImage image;
            QString error;
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (reply->error() != QNetworkReply::NoError) {
                error = reply->errorString();
            } else if (status != 0 && (status < 200 || status >= 300)) {
                error = QStringLiteral("HTTP status %1").arg(status);
            } else {
                image = QImage::fromData(reply->readAll());
                if (image.isNull())
                    error = QStringLiteral("Not a picture");
            }
            if (image.isNull()) {
                qCWarning(lcToolkit) << "Image load failed ->" << url.toDisplayString(QUrl::RemoveQuery) << error;
            } else {
                m_cache.insert(url, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes() / 1024));
            }
            Q_EMIT done(url, image, error);
        });
    }

Q_SIGNALS:
    void done(const QUrl &url, const QImage &image, const QString &error);

private:
    explicit ImageLoader(QObject *parent)
        : QObject(parent)
    {
        m_cache.setMaxCost(cacheKilobytes);
    }

    QPointer<QNetworkAccessManager> m_manager;
    QNetworkAccessManager *m_ownManager = nullptr;
    QCache<QUrl, QImage> m_cache;
    QHash<QUrl, QPointer<QNetworkReply>> m_inFlight;
};

} // namespace

NetworkImage::NetworkImage(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    connect(&ImageLoader::instance(), &ImageLoader::done, this, &NetworkImage::finished);
}

void NetworkImage::setUrl(const QUrl &url)
{
    if (url == m_url && m_state != State::Failed)
        return;
    m_url = url;
    m_image = QImage();
    m_scaled = QPixmap();
    m_error.clear();
    if (url.isEmpty()) {
        setState(State::Empty);
        return;
    }
    if (const QImage *image = ImageLoader::instance().cached(url)) {
        m_image = *image;
        setState(State::Loaded);
        return;
    }
    setState(State::Loading);
    ImageLoader::instance().request(url);
}

void NetworkImage::finished(const QUrl &url, const QImage &image, const QString &error)
{
    if (url != m_url || m_state != State::Loading)
        return;
    m_image = image;
    m_error = error;
    m_scaled = QPixmap();
    setState(image.isNull() ? State::Failed : State::Loaded);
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
    return ImageLoader::instance().cached(url) != nullptr;
}

void NetworkImage::clearCache()
{
    ImageLoader::instance().clear();
}

void NetworkImage::paintEvent(QPaintEvent *)
{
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

#include "network_image.moc"
