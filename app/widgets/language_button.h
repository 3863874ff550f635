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

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;
    // Drawn by hand: the globe, the name and the arrow from the reading start, in both directions,
    // with a focus ring, and not left grey when its menu closes.
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
};
