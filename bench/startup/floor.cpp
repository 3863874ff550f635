// The floor of the start-up benchmark: the least a Qt Widgets program does to show a window of
// kivo's size with some text, reporting its first presented frame the way the engine does.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Reports after the first paint has been flushed, like the engine's frame watcher.
class FirstPaint : public QObject
{
public:
    explicit FirstPaint(QElapsedTimer *clock) : m_clock(clock) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            QTimer::singleShot(0, this, [this] {
                std::fprintf(stderr, "First frame presented after %lld ms\n", m_clock->elapsed());
                std::fflush(stderr);
            });
        }
        return false;
    }

private:
    QElapsedTimer *m_clock;
    bool m_seen = false;
};

} // namespace

int main(int argc, char **argv)
{
    QElapsedTimer clock;
    clock.start();
    QApplication app(argc, argv);
    FirstPaint watcher(&clock);
    app.installEventFilter(&watcher);

    QWidget window;
    window.setWindowTitle(QStringLiteral("floor"));
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("KiVo")));
    window.move(10, 10);
    window.resize(390, 844);
    window.show();
    return app.exec();
}
