#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QToolButton;

// The bar at the top of every screen: a back arrow at the reading start, the screen's title, and
// the screen's own actions (language, sign-out, ...) at the end. Create it as a child of the
// screen it heads. The arrow shows while the screen is on top of a navigator that can go back
// from it, points the way back in either direction and asks that navigator to go back.
// objectNames: "topBar", "backButton", "topBarTitle".
class TopBar : public QWidget
{
    Q_OBJECT
public:
    explicit TopBar(QWidget *screen);

    void setTitle(const QString &title);
    QString title() const;
    QLabel *titleLabel() const { return m_title; }
    QToolButton *backButton() const { return m_back; }
    // Adds `widget` (an action button, a menu) after the title and the widgets added before it.
    void addTrailingWidget(QWidget *widget);

    // Re-reads whether there is a way back (done whenever the bar is shown).
    void updateBack();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void retranslate();
    void updateDirection();

    QWidget *m_screen;
    QToolButton *m_back;
    QLabel *m_title;
    QHBoxLayout *m_layout;
};
