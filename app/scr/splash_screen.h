#pragma once

#include "app_context.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

class QLabel;
class QPixmap;
class QTimer;

// The first screen of every start: fades the logo in, types the tagline and then acts as the
// session gate, replacing itself by "/Login" or, once overdue reminders are expired, by "/home".
// It takes no input. Children: "splashLogo" (the picture), "taglineLabel" (the typed text).
class SplashScreen : public QWidget
{
    Q_OBJECT
public:
    explicit SplashScreen(AppContext context, QWidget *parent = nullptr);
    ~SplashScreen() override;

    QString shownText() const { return m_shownText; }
    QString fullText() const { return m_fullText; }

    // Multiplies every wait and the typing period (1.0 in the app). Tests shorten the sequence
    // with it; nothing else may change it.
    static void setTimeScale(double scale);
    static double timeScale();

Q_SIGNALS:
    // Each time the typewriter shows one more code unit.
    void shownTextChanged(const QString &text);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<> runSequence();
    QCoro::Task<> passGate();
    void startTypewriter();
    void typeNext();
    void scaleLogo();
    int logoWidth() const;   // in logical pixels
    static int scaled(int milliseconds);

    QLabel *m_logo = nullptr;
    QLabel *m_tagline = nullptr;
    QTimer *m_typeTimer = nullptr;
    QString m_fullText;
    QString m_shownText;
    int m_typed = 0;
    int m_logoWidth = 0;   // in device pixels, of the picture shown
    bool m_started = false;
    bool m_logoRequested = false;
    AppContext m_context;
};
