/*
 * Ties a retranslate callback to a widget through an event filter that remembers the language last
 * applied and compares it at each show.
 */
#include "l10n/follow_language.h"

#include "l10n/app_strings.h"

#include <QEvent>
#include <QWidget>

namespace {

class LanguageFollower : public QObject
{
public:
    LanguageFollower(QWidget *widget, std::function<void()> retranslate)
        : QObject(widget)
        , m_widget(widget)
        , m_retranslate(std::move(retranslate))
        , m_langCode(AppStrings::of(widget).langCode())
    {
        widget->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_widget)
            return false;
        const bool changed = event->type() == QEvent::LanguageChange;
        if (changed || (event->type() == QEvent::Show && AppStrings::of(m_widget).langCode() != m_langCode)) {
            // Stored before the callback runs, so a show event raised inside it finds the codes
            // equal and doesn't retranslate again.
            m_langCode = AppStrings::of(m_widget).langCode();
            m_retranslate();
        }
        // The event is passed on, so the widget still handles it.
        return false;
    }

private:
    QWidget *m_widget;
    std::function<void()> m_retranslate;
    QString m_langCode;   // the language the texts are in
};

} // namespace

void followLanguage(QWidget *widget, std::function<void()> retranslate)
{
    // Owned by `widget` as its QObject parent and deleted with it.
    new LanguageFollower(widget, std::move(retranslate));
}
