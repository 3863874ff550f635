#pragma once

#include <QWidget>

class QLabel;
class QVBoxLayout;

// What the five add-pet slides share: a centred title at the top and a column of controls that
// scrolls vertically when the window is short. The slides show what their owner hands them and
// report the owner's changes through signals; typed text lives in their fields, which the owner
// reads. Each slide retranslates itself on a language change. Children: "slideTitle".
class WizardSlide : public QWidget
{
    Q_OBJECT
public:
    explicit WizardSlide(QWidget *parent = nullptr);

    QString title() const;
    // The control that takes focus when the slide comes into view.
    virtual QWidget *firstInput() const = 0;

protected:
    void changeEvent(QEvent *event) override;
    // Sets every text from the catalogue; called once the subclass has built its controls.
    virtual void retranslate() = 0;
    void setTitle(const QString &title);
    // The column under the title.
    QVBoxLayout *column() const { return m_column; }

private:
    QLabel *m_title;
    QVBoxLayout *m_column;
};
