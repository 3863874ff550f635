#pragma once

#include <QWidget>

// A plain page naming its route and the screen that route will show, for routes whose screens
// are still to come. An unnamed page (opened by a link) has an empty route name.
class PlaceholderScreen : public QWidget
{
    Q_OBJECT
public:
    explicit PlaceholderScreen(const QString &screenName, const QString &routeName = {},
                               QWidget *parent = nullptr);
    QString screenName() const { return m_screenName; }

private:
    QString m_screenName;
};
