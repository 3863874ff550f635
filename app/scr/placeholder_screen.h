#pragma once

#include <QWidget>

// A plain page naming the screen a route will show, for routes whose screens are still to come.
class PlaceholderScreen : public QWidget
{
    Q_OBJECT
public:
    explicit PlaceholderScreen(const QString &screenName, QWidget *parent = nullptr);
    QString screenName() const { return m_screenName; }

private:
    QString m_screenName;
};
