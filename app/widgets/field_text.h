#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

// A labelled text field with an outlined, rounded border: one line for `lineCount` 1, otherwise a
// box `lineCount` lines high that takes new lines (Tab still moves on). Disabled, it cannot be
// edited and is shaded light grey, and its text stays readable. It reports nothing itself beyond
// the editor's own signals: the owner reads and sets the text. Focus given to the field goes to
// its editor. Children: "fieldLabel" (QLabel) and "fieldEditor" (QLineEdit or QPlainTextEdit).
class FieldText : public QWidget
{
    Q_OBJECT
public:
    explicit FieldText(const QString &label = {}, int lineCount = 1, QWidget *parent = nullptr);

    QString label() const;
    void setLabel(const QString &label);
    int lineCount() const { return m_lineCount; }

    QString text() const;
    void setText(const QString &text);
    void clear() { setText(QString()); }

    // Editable or read-only (shaded, text kept).
    bool isEditable() const { return m_editable; }
    void setEditable(bool editable);

    // The editor: the QLineEdit of a one-line field, nullptr otherwise (and the reverse).
    QLineEdit *lineEdit() const { return m_line; }
    QPlainTextEdit *textEdit() const { return m_box; }
    QWidget *editor() const;

Q_SIGNALS:
    // Every change of the text, by the user or by setText().
    void textChanged(const QString &text);
    // Only the user's typing.
    void textEdited(const QString &text);

protected:
    void changeEvent(QEvent *event) override;

private:
    QLabel *m_label;
    QLineEdit *m_line = nullptr;
    QPlainTextEdit *m_box = nullptr;
    int m_lineCount;
    bool m_editable = true;
    bool m_settingText = false;
};
