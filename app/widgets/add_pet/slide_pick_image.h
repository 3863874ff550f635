#pragma once

#include "widgets/add_pet/wizard_slide.h"

#include <QAbstractButton>
#include <QImage>

#include <optional>

class QLabel;
class QToolButton;

namespace toolkit {
class BusyIndicator;
}

// The photo box of SlidePickImage: a framed, rounded box that asks for a picture when clicked
// (or on Space/Enter). Empty it shows an add-a-photo icon and a hint; with a picture it shows the
// picture, cropped to fill, with a round remove button near its top trailing corner. While busy
// it shows a spinner and takes no clicks. Children: "removePhotoButton", "photoBusy".
class PhotoBox : public QAbstractButton
{
    Q_OBJECT
public:
    explicit PhotoBox(QWidget *parent = nullptr);

    void setHint(const QString &hint);
    // A picture file, shown scaled down; none shows the empty box.
    void setImage(const std::optional<QString> &file);
    bool hasPicture() const { return !m_picture.isNull(); }
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    QToolButton *removeButton() const { return m_remove; }

Q_SIGNALS:
    void removeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void placeRemoveButton();

    QImage m_picture;
    QString m_hint;
    QToolButton *m_remove;
    toolkit::BusyIndicator *m_spinner;
    bool m_busy = false;
};

// Step 1 of the add-pet wizard: the optional photo. Children: "photoBox", "youCanSkipText".
class SlidePickImage : public WizardSlide
{
    Q_OBJECT
public:
    explicit SlidePickImage(QWidget *parent = nullptr);

    void setImage(const std::optional<QString> &file);
    // While the picked picture is being prepared.
    void setBusy(bool busy);
    PhotoBox *photoBox() const { return m_box; }
    QWidget *firstInput() const override;

Q_SIGNALS:
    void pickRequested();
    void removeRequested();

protected:
    void retranslate() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    PhotoBox *m_box;
    QLabel *m_skip;
};
