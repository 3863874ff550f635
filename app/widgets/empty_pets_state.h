#pragma once

#include <QWidget>

class QLabel;

// What the home screen shows in place of the pet list when the owner has no pets (or the list
// could not be read): a rounded white square with a pet icon, a title and a description, centred.
// No buttons: the screen's floating add button stays available above it.
// Children: "emptyPetsIcon", "emptyPetsTitle", "emptyPetsDescription".
class EmptyPetsState : public QWidget
{
    Q_OBJECT
public:
    explicit EmptyPetsState(QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    QLabel *m_title = nullptr;
    QLabel *m_description = nullptr;
};
