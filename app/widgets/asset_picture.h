#pragma once

#include <QPixmap>
#include <QWidget>

// A picture from the app's assets ("assets/images/x.png"), scaled to fit its rectangle and
// centred; a missing picture shows the icon for an unavailable image in its place.
class AssetPicture : public QWidget
{
    Q_OBJECT
public:
    explicit AssetPicture(const QString &assetPath, QWidget *parent = nullptr);
    bool isAvailable() const { return !m_picture.isNull(); }
    // The resource path an asset path is compiled under.
    static QString resourcePath(const QString &assetPath);

    QSize sizeHint() const override { return {160, 120}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_picture;
    QPixmap m_scaled;   // the picture at the size last painted
};
