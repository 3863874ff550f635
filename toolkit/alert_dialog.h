#pragma once

#include <QDialog>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace toolkit {

// A message dialog: a title, a text, optional content below it and a row of buttons at the end.
// Each button finishes the dialog with its result code; closing it otherwise is a rejection.
// Await it with toolkit::showDialog. Children: "alertTitle", "alertText" (hidden while empty).
class AlertDialog : public QDialog
{
    Q_OBJECT
public:
    AlertDialog(const QString &title, const QString &text, QWidget *parent);

    void setTitle(const QString &title);
    void setText(const QString &text);
    // Adds a button that finishes the dialog with `result`; role as in the theme ("text",
    // "primary", ...). Buttons line up at the end in the order added.
    QPushButton *addButton(const QString &text, int result, const QString &objectName,
                           const QString &role = QStringLiteral("text"));
    // Room for content between the text and the buttons.
    QVBoxLayout *contentLayout() const { return m_content; }
    QLabel *titleLabel() const { return m_title; }

private:
    QLabel *m_title;
    QLabel *m_text;
    QVBoxLayout *m_content;
    QHBoxLayout *m_buttons;
};

} // namespace toolkit
