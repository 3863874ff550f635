#pragma once

#include <QImage>
#include <QPixmap>
#include <QUrl>
#include <QWidget>

class QNetworkAccessManager;

namespace toolkit {

// Shows a picture from a URL. Loading never blocks the UI; pictures are kept in a process-wide
// in-memory cache by URL (a second widget with the same URL shows it at once, and widgets that
// ask for the same URL at the same time share one request). While loading it shows the
// placeholder (or a flat surface), on failure an error mark. The picture covers the widget
// (cropped) or is contained in it, with rounded corners.
class NetworkImage : public QWidget
{
    Q_OBJECT
public:
    enum class State { Empty, Loading, Loaded, Failed };
    Q_ENUM(State)
    enum class Fit { Cover, Contain };

    explicit NetworkImage(QWidget *parent = nullptr);

    void setUrl(const QUrl &url); // an empty URL shows the placeholder
    QUrl url() const { return m_url; }
    State state() const { return m_state; }
    QImage image() const { return m_image; }
    QString errorString() const { return m_error; }

    void setFit(Fit fit);
    void setRadius(int pixels);
    void setPlaceholder(const QPixmap &pixmap);

    // Requests go through this manager from now on (the default is one the toolkit owns).
    static void setNetworkAccessManager(QNetworkAccessManager *manager);
    static bool isCached(const QUrl &url);
    static void clearCache();

    QSize sizeHint() const override { return {96, 96}; }

Q_SIGNALS:
    void stateChanged(toolkit::NetworkImage::State state);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void setState(State state);
    void finished(const QUrl &url, const QImage &image, const QString &error);

    QUrl m_url;
    State m_state = State::Empty;
    QImage m_image;
    QString m_error;
    QPixmap m_placeholder;
    QPixmap m_scaled; // m_image fitted to the last painted size
    Fit m_fit = Fit::Cover;
    int m_radius = 0;
};

} // namespace toolkit
