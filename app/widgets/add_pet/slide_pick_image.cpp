/*
 * Shows the wizard's photo page: a custom-painted button that displays a chosen picture or an
 * invitation to choose one, with a line below saying the step can be skipped. Clicks on the box
 * and on its remove button go out as two separate requests; the page neither opens a file dialog
 * nor drops the picture itself. The outcome comes back through setImage(), and setBusy() blocks
 * input in the meantime. The box paints its own background, picture, hint and frame, and places
 * its two child widgets by hand, since it has no layout.
 */
#include "widgets/add_pet/slide_pick_image.h"

#include "l10n/app_strings.h"
#include "toolkit/busy_indicator.h"
#include "toolkit/icons.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int removeSide = 32;
constexpr int removeInset = 8;
constexpr int addIconSize = 42;
// Longest side of the decoded preview; the box is never wider than a window.
constexpr int previewSide = 1280;

// Asks the reader to scale while decoding, so a large photo need not be held at full size: 4032 x
// 3024 comes out as 1280 x 960. The limit is the same for both sides, so it holds whether or not
// the EXIF orientation turns the picture afterwards. When the format reports no size, the picture
// is decoded unscaled; a failed read gives a null image.
QImage loadPreview(const QString &file)
{
    QImageReader reader(file);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (size.isValid() && std::max(size.width(), size.height()) > previewSide) {
        size.scale(previewSide, previewSide, Qt::KeepAspectRatio);
        reader.setScaledSize(size);
    }
    return reader.read();
}

} // namespace

PhotoBox::PhotoBox(QWidget *parent)
    : QAbstractButton(parent)
    , m_remove(new QToolButton(this))
    , m_spinner(new toolkit::BusyIndicator(this))
{
    setObjectName(QStringLiteral("photoBox"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Repaints when the pointer enters or leaves, which the stronger hover fill in paintEvent()
    // depends on.
    setAttribute(Qt::WA_Hover);
    // The height is fixed because SlidePickImage derives it from the window; only the width
    // follows the layout.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_remove->setObjectName(QStringLiteral("removePhotoButton"));
    m_remove->setIcon(toolkit::icon(QStringLiteral("close"), QColor::fromRgba(toolkit::colors::error)));
    m_remove->setIconSize(QSize(20, 20));
    m_remove->setFixedSize(removeSide, removeSide);
    // Without its own cursor the button would inherit the box's pointing hand.
    m_remove->setCursor(Qt::ArrowCursor);
    m_remove->hide();
    connect(m_remove, &QToolButton::clicked, this, &PhotoBox::removeRequested);

    m_spinner->setObjectName(QStringLiteral("photoBusy"));
    m_spinner->hide();
}

void PhotoBox::setHint(const QString &hint)
{
    m_hint = hint;
    setAccessibleName(hint);
    update();
}

void PhotoBox::setImage(const std::optional<QString> &file)
{
    m_picture = file ? loadPreview(*file) : QImage();
    // Goes by the decoded picture, not by whether a file was given: an unreadable file shows the
    // empty box and no remove button.
    m_remove->setVisible(!m_picture.isNull());
    update();
}

void PhotoBox::setBusy(bool busy)
{
    m_busy = busy;
    // Disabling the box also disables its child remove button, so neither request can be made by
    // click or key while busy.
    setEnabled(!busy);
    m_spinner->setVisible(busy);
    // Centred here as well as in resizeEvent(), as no layout does it: a spinner 40 wide in a box
    // 400 wide goes to x = 180.
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
    update();
}

void PhotoBox::keyPressEvent(QKeyEvent *event)
{
    // Enter asks for a picture too, as Space does: this box is the slide's one action.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // click() takes the same path as a mouse click, so listeners get the usual clicked()
        // signal, and it does nothing while the box is disabled.
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void PhotoBox::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    placeRemoveButton();
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

void PhotoBox::changeEvent(QEvent *event)
{
    // A change of direction need not change the size, so resizeEvent() cannot be relied on to move
    // the button to the other corner.
    if (event->type() == QEvent::LayoutDirectionChange)
        placeRemoveButton();
    QAbstractButton::changeEvent(event);
}

void PhotoBox::placeRemoveButton()
{
    // In a box 400 wide the button sits at x = 360 for left-to-right and at x = 8 for
    // right-to-left.
    const int x = isRightToLeft() ? removeInset : width() - removeInset - removeSide;
    m_remove->move(x, removeInset);
}

void PhotoBox::paintEvent(QPaintEvent *)
{
    const auto c = [](QRgb argb) { return QColor::fromRgba(argb); };
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal radius = toolkit::Theme::radiusLarge;
    // Half of the pen's width falls outside the path. The inset of 1.5 leaves room for the widest
    // frame, 3.0, which would otherwise be cut off at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);

    QColor fill = c(toolkit::colors::primaryContainer);
    fill.setAlpha(underMouse() && isEnabled() ? 110 : 70);
    painter.fillPath(shape, fill);

    if (!m_picture.isNull()) {
        // Cover: fill the box, crop what sticks out, keep the picture's proportions.
        QSizeF shown = m_picture.size();
        // A 1280 x 960 picture in a 600 x 300 area grows to cover it as 600 x 450; centred, it
        // loses 75 at the top and 75 at the bottom to the clip.
        shown.scale(box.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(box.center() - QPointF(shown.width() / 2, shown.height() / 2), shown);
        painter.save();
        painter.setClipPath(shape);
        painter.drawImage(target, m_picture);
        painter.restore();
    } else if (!m_busy) {
        // Drawn only when there is neither a picture nor work in progress, so the spinner does not
        // lie over the icon and hint.
        const QPixmap icon = toolkit::iconPixmap(QStringLiteral("add_a_photo"), addIconSize, c(toolkit::colors::primary),
                                                 devicePixelRatioF());
        const QFontMetrics metrics(font());
        const int textHeight = metrics.height();
        // Centres icon, gap of 8 and text line as one block, not the icon alone.
        const int top = int(box.center().y()) - (addIconSize + 8 + textHeight) / 2;
        painter.drawPixmap(int(box.center().x()) - addIconSize / 2, top, icon);
        painter.setPen(c(toolkit::colors::onSurfaceVariant));
        painter.drawText(QRectF(box.left() + 8, top + addIconSize + 8, box.width() - 16, textHeight),
                         Qt::AlignCenter | Qt::TextSingleLine,
                         metrics.elidedText(m_hint, Qt::ElideRight, int(box.width()) - 16));
    }
    // The veil dims the picture but comes before the frame, which keeps its full colour. The
    // spinner is a child widget and is painted after this, on top of the veil.
    if (m_busy)
        painter.fillPath(shape, QColor(255, 255, 255, 140));

    // The frame; thicker while the box has keyboard focus.
    const bool focused = hasFocus() && !m_busy;
    painter.setPen(QPen(c(focused ? toolkit::colors::onPrimaryContainer : toolkit::colors::primary),
                        focused ? 3.0 : 2.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

SlidePickImage::SlidePickImage(QWidget *parent)
    : WizardSlide(parent)
    , m_box(new PhotoBox(this))
    , m_skip(new QLabel(this))
{
    setObjectName(QStringLiteral("slidePickImage"));
    m_skip->setObjectName(QStringLiteral("youCanSkipText"));
    m_skip->setProperty("role", QStringLiteral("caption"));
    m_skip->setAlignment(Qt::AlignCenter);
    m_skip->setWordWrap(true);
    column()->addWidget(m_box);
    column()->addWidget(m_skip);
    column()->addStretch();
    // Relays the box's signals, so users of the page need not know the box.
    connect(m_box, &QAbstractButton::clicked, this, &SlidePickImage::pickRequested);
    connect(m_box, &PhotoBox::removeRequested, this, &SlidePickImage::removeRequested);
    retranslate();
}

void SlidePickImage::setImage(const std::optional<QString> &file)
{
    m_box->setImage(file);
}

void SlidePickImage::setBusy(bool busy)
{
    m_box->setBusy(busy);
}

QWidget *SlidePickImage::firstInput() const
{
    return m_box;
}

void SlidePickImage::retranslate()
{
    const AppStrings strings = AppStrings::of(this);
    setTitle(strings.uploadPhoto());
    // On a desktop the box is clicked (or pressed with Enter or Space), not tapped.
    m_box->setHint(strings.choose(QStringLiteral("برای انتخاب عکس کلیک کنید"), QStringLiteral("Click to choose a photo"),
                                  QStringLiteral("Fotoğraf seçmek için tıklayın")));
    m_box->removeButton()->setToolTip(strings.remove());
    m_box->removeButton()->setAccessibleName(strings.remove());
    m_skip->setText(strings.youCanSkip());
}

void SlidePickImage::resizeEvent(QResizeEvent *event)
{
    // The height depends on the window, not on this page, so the resize that setFixedHeight() may
    // cause arrives at the same value and settles. A window 1000 high gives 300; one 500 high
    // would give 150 and is held at 160.
    WizardSlide::resizeEvent(event);
    // 30 % of the window's height, as on a phone held upright.
    m_box->setFixedHeight(std::max(160, int(window()->height() * 0.3)));
}
