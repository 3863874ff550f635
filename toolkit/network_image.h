#pragma once

#include <QImage>
#include <QPixmap>
#include <QUrl>
#include <QWidget>

class QNetworkAccessManager;

namespace toolkit {

// Shows a picture from a URL. The picture is loaded when the widget is first painted (so a long
// list loads only the pictures scrolled into view), decoded off the UI thread at the size it is
// shown, never at its full size, and kept in a bounded process-wide cache by URL and size (a
// second widget of the same size shows it at once; widgets that ask for the same URL at the same
// time share one request). At most a few pictures download and decode at once; the ones most
// recently scrolled into view go first. While loading it shows the placeholder (or a flat
// surface), on failure an error mark. The picture covers the widget (cropped) or is contained in
// it, with rounded corners.
class NetworkImage : public QWidget
{
    Q_OBJECT
public:
    enum class State { Empty, Loading, Loaded, Failed };
    Q_ENUM(State)
    enum class Fit { Cover, Contain };

    explicit NetworkImage(QWidget *parent = nullptr);
    ~NetworkImage() override;

    // An empty URL shows the placeholder. When `fallback` is given, a picture that cannot be had
    // from `url` (a small copy that older data lacks) is loaded from `fallback` instead.
    void setUrl(const QUrl &url, const QUrl &fallback = {});
    // The address the picture is loaded from (the fallback's, once it took over).
    QUrl url() const { return m_url; }
    State state() const { return m_state; }
    // The picture as decoded for this widget: at most the size it is shown at, in device pixels.
    QImage image() const { return m_image; }
    QString errorString() const { return m_error; }

    void setFit(Fit fit);
    void setRadius(int pixels);
    void setPlaceholder(const QPixmap &pixmap);

    // Requests go through this manager from now on (the default is one the toolkit owns).
    static void setNetworkAccessManager(QNetworkAccessManager *manager);
    // Whether the picture of `url` is in the cache, at any size.
    static bool isCached(const QUrl &url);
    static void clearCache();
    // How many pictures may download and decode at the same time.
    static constexpr int maxConcurrentLoads = 4;

    QSize sizeHint() const override { return {96, 96}; }

Q_SIGNALS:
    void stateChanged(toolkit::NetworkImage::State state);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    friend class ImageLoader;
    void setState(State state);
    // The size, in device pixels, the picture is decoded for.
    QSize targetSize() const;
    void requestPicture(QSize target);
    void finished(const QUrl &url, const QImage &image, bool reduced, const QString &error);

    QUrl m_url;
    QUrl m_fallback;
    State m_state = State::Empty;
    QImage m_image;
    QString m_error;
    QPixmap m_placeholder;
    QPixmap m_scaled;         // m_image fitted to the last painted size
    QSize m_requestedFor;     // the target of the latest request; empty while none is out
    bool m_waiting = false;   // a request for m_url is queued or running
    bool m_reduced = false;   // m_image is smaller than the picture itself
    Fit m_fit = Fit::Cover;
    int m_radius = 0;
};

} // namespace toolkit
