#pragma once

#include <QToolButton>

class QMenu;

// The language chip: a globe and the current language's own name; its menu switches the UI
// language through localeController(). Reads the controller whenever it is built or the app
// retranslates; keeps no state of its own.
class LanguageButton : public QToolButton
{
    Q_OBJECT
public:
    explicit LanguageButton(QWidget *parent = nullptr);

    // The language's own name for a LangCode; "English" for any code but "fa" and "tr".
    static QString languageName(const QString &code);

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();
};
