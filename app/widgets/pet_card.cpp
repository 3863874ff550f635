/*
 * Shows one pet row as a card and reports clicks on it as signals carrying the pet's id. The
 * constructor makes the widgets once in build(); setPet() then copies the row into members and
 * refreshes photo, badges and texts, and may be called again when PetList reuses the card.
 * retranslate() composes the texts from those members, so it also runs after a language change or
 * a new unread count. The unread count and the reminder dot are not part of the row and survive
 * setPet(), so PetList sets them again whenever it binds a card to another row.
 */
#include "widgets/pet_card.h"

#include "l10n/app_strings.h"
#include "app_context.h"
#include "models/pet.h"
#include "models/schema.h"
#include "services/pet_repository.h"
#include "supabase/client.h"
#include "toolkit/icons.h"
#include "toolkit/network_image.h"
#include "toolkit/theme.h"
#include "utils/pet_date_utils.h"
#include "utils/photo_preparation.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Half the photo's side: the widget is made 28 * 2 = 56 pixels square, and rounding its corners by
// 28 turns the square into a circle.
constexpr int photoRadius = 28;

// A text column's value; null, absent and non-text values count as none.
std::optional<QString> textOf(const QJsonObject &row, const QString &column)
{
    const QJsonValue value = row.value(column);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace

// A small red circle whose opacity the home screen's blink drives; clicks go through it.
class ReminderDot : public QWidget
{
public:
    static constexpr int diameter = 12;
    static constexpr int inset = 5;

    explicit ReminderDot(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("reminderDot"));
        setFixedSize(diameter, diameter);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Hidden explicitly, so that showing the card does not show the dot with it; it appears
        // only through setReminderDotVisible().
        hide();
    }
    void setOpacity(qreal opacity)
    {
        // An unchanged value costs no repaint.
        if (qFuzzyCompare(m_opacity, opacity))
            return;
        m_opacity = opacity;
        update();
    }
    qreal opacity() const { return m_opacity; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(m_opacity);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xF4, 0x43, 0x36));
        painter.drawEllipse(QRectF(rect()));
    }

private:
    qreal m_opacity = 1.0;
};

PetCard::PetCard(const QJsonObject &pet, QWidget *parent)
    : QFrame(parent)
{
    // The widgets must exist first: setPet() writes straight into the badges, the photo and the
    // labels.
    build();
    setPet(pet);
}

void PetCard::setPet(const QJsonObject &pet)
{
    // Going through QVariant turns a numeric id into text as well (42 becomes "42"), where
    // QJsonValue::toString() alone would give an empty string.
    m_petId = pet.value(db::column::petId).toVariant().toString();
    m_name = textOf(pet, db::column::name);
    m_birthDate = textOf(pet, db::column::birthDate);
    m_draft = pet.value(db::column::status).toString() == QStringLiteral("draft");
    m_lost = Pet::fromRow(pet).lost;
    m_lostBadge->setVisible(m_lost);
    m_draftBadge->setVisible(m_draft);

    // A missing path and one made of spaces alone both end up empty here and get the pet icon.
    const QString imagePath = textOf(pet, db::column::imagePath).value_or(QString()).trimmed();
    if (imagePath.isEmpty()) {
        m_photo->setPlaceholder(toolkit::iconPixmap(QStringLiteral("pets"), photoRadius,
                                                    QColor::fromRgba(toolkit::colors::primary),
                                                    devicePixelRatioF()));
        // A reused card may still hold the previous pet's address, so it is replaced even though
        // there is nothing to load.
        m_photo->setUrl(QUrl());
    } else {
        // Drops the pet icon that an earlier pet without a photo may have left on this card.
        m_photo->setPlaceholder(QPixmap());
        // The thumbnail beside the photo: a 56-pixel circle needs no phone photo. Pets from
        // before thumbnails have the photo alone.
        const auto bucket = kivo::supabase().storage().from(db::bucket::petImages);
        m_photo->setUrl(QUrl(bucket.getPublicUrl(PhotoPreparation::thumbnailPathFor(imagePath))),
                        QUrl(bucket.getPublicUrl(imagePath)));
    }
    // Comes last, as the texts are composed from the members set above.
    retranslate();
}

void PetCard::build()
{
    setObjectName(QStringLiteral("petCard"));
    setProperty("role", QStringLiteral("card"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    m_photo = new toolkit::NetworkImage(this);
    m_photo->setObjectName(QStringLiteral("petPhoto"));
    m_photo->setFixedSize(photoRadius * 2, photoRadius * 2);
    m_photo->setRadius(photoRadius);
    m_photo->setFit(toolkit::NetworkImage::Fit::Cover);

    m_nameLabel = new QLabel(this);
    m_nameLabel->setObjectName(QStringLiteral("petName"));
    m_nameLabel->setProperty("role", QStringLiteral("subtitle"));
    // The name is typed by people: as plain text, "<b>Rex</b>" appears as written instead of being
    // rendered as markup.
    m_nameLabel->setTextFormat(Qt::PlainText);
    // Wrapping also makes the card's height depend on its width, which is why PetList asks for
    // heightForWidth() before placing it.
    m_nameLabel->setWordWrap(true);   // a long name wraps rather than widening the list
    m_lostBadge = new QLabel(this);
    m_lostBadge->setObjectName(QStringLiteral("lostBadge"));
    m_lostBadge->setProperty("role", QStringLiteral("lostBadge"));
    m_lostBadge->hide();
    m_ageLabel = new QLabel(this);
    m_ageLabel->setObjectName(QStringLiteral("petAge"));
    m_ageLabel->setProperty("role", QStringLiteral("caption"));

    m_draftBadge = new QLabel(this);
    m_draftBadge->setObjectName(QStringLiteral("draftBadge"));
    m_draftBadge->setProperty("role", QStringLiteral("draftBadge"));
    m_draftBadge->hide();

    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(8);
    // The name takes all the spare width, so the lost badge keeps its own size at the row's end.
    nameRow->addWidget(m_nameLabel, 1);
    nameRow->addWidget(m_lostBadge, 0, Qt::AlignVCenter);
    texts->addLayout(nameRow);
    texts->addWidget(m_ageLabel);
    // With an alignment the badge keeps its own width instead of filling the column, and the
    // leading side follows the reading direction.
    texts->addWidget(m_draftBadge, 0, Qt::AlignLeading);

    auto *infoArea = new QWidget(this);
    infoArea->setObjectName(QStringLiteral("infoArea"));
    m_infoButton = new QToolButton(infoArea);
    m_infoButton->setObjectName(QStringLiteral("infoButton"));
    m_infoButton->setIcon(toolkit::icon(QStringLiteral("info"), QColor::fromRgba(toolkit::colors::primary)));
    m_infoButton->setIconSize(QSize(24, 24));
    m_infoButton->setCursor(Qt::PointingHandCursor);
    auto *infoLayout = new QGridLayout(infoArea);
    infoLayout->setContentsMargins(0, 0, 0, 0);
    infoLayout->addWidget(m_infoButton, 0, 0);
    // The pet of the moment: a reused card asks for the pet it shows now.
    connect(m_infoButton, &QToolButton::clicked, this, [this] { Q_EMIT detailsRequested(m_petId); });
    // As a child of the button the dot moves along with it, and its position is counted from the
    // button's own corner.
    m_dot = new ReminderDot(m_infoButton);

    m_inboxBadge = new QToolButton(this);
    m_inboxBadge->setObjectName(QStringLiteral("inboxBadge"));
    m_inboxBadge->setProperty("role", QStringLiteral("inboxBadge"));
    m_inboxBadge->setIcon(toolkit::icon(QStringLiteral("mark_email_unread"), QColor::fromRgba(toolkit::colors::onPrimary)));
    m_inboxBadge->setIconSize(QSize(16, 16));
    m_inboxBadge->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_inboxBadge->setCursor(Qt::PointingHandCursor);
    m_inboxBadge->hide();
    connect(m_inboxBadge, &QToolButton::clicked, this, [this] { Q_EMIT inboxRequested(m_petId); });
    // Installed before the layout gives the button its size, so that eventFilter() sees the resize
    // and can place the dot.
    m_infoButton->installEventFilter(this);
    // The whole card opens the pet, as the info button does.
    setCursor(Qt::PointingHandCursor);
    // The card filters its own events. An ordinary click on one of its buttons is consumed by that
    // button and does not count as a click on the card too.
    installEventFilter(this);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(toolkit::Theme::spacing - 4, 12, toolkit::Theme::spacingSmall, 12);
    layout->setSpacing(toolkit::Theme::spacing - 4);
    layout->addWidget(m_photo);
    layout->addLayout(texts, 1);
    layout->setAlignment(texts, Qt::AlignVCenter);
    layout->addWidget(m_inboxBadge, 0, Qt::AlignVCenter);
    layout->addWidget(infoArea, 0, Qt::AlignVCenter);

    // Sets the starting alignment; later changes of direction arrive through changeEvent().
    alignTexts();
}

void PetCard::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    else if (event->type() == QEvent::LayoutDirectionChange)
        alignTexts();
    QFrame::changeEvent(event);
}

void PetCard::setReminderDotVisible(bool visible)
{
    m_dot->setVisible(visible);
}

bool PetCard::hasReminderDot() const
{
    // isHidden() tells whether the dot itself was switched off. isVisible() would also be false
    // while the card or its window is not shown.
    return !m_dot->isHidden();
}

void PetCard::setReminderDotOpacity(qreal opacity)
{
    // A hidden dot takes the value too, so it is already at the right point of the blink when it
    // is shown.
    m_dot->setOpacity(opacity);
}

void PetCard::setUnreadCount(int count)
{
    // A negative count is treated as none: -1 becomes 0 and the badge stays hidden.
    count = std::max(count, 0);
    // PetList passes the count again on every refresh and rebind, so an unchanged one must not
    // rebuild the texts.
    if (count == m_unread)
        return;
    m_unread = count;
    m_inboxBadge->setVisible(m_unread > 0);
    retranslate();
}

QList<QWidget *> PetCard::tabStops() const
{
    // The badge is listed even while hidden, since Qt skips hidden widgets on Tab. The chain
    // therefore stays valid when the badge comes and goes.
    return {m_inboxBadge, m_infoButton};
}

// Handles two watched objects. On the card, a left-button release inside its bounds asks for the
// details, while one dragged outside does nothing. On the info button, each resize places the dot
// again: at a width of 40 its left edge is at 40 - 5 - 12 = 23, which leaves 5 pixels free on the
// right.
bool PetCard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == this && event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && rect().contains(mouse->position().toPoint())) {
            Q_EMIT detailsRequested(m_petId);
            return true;
        }
    }
    // Over the button's top-right corner, whatever the reading direction.
    if (watched == m_infoButton && event->type() == QEvent::Resize)
        m_dot->move(m_infoButton->width() - ReminderDot::inset - ReminderDot::diameter, ReminderDot::inset);
    return QFrame::eventFilter(watched, event);
}

void PetCard::alignTexts()
{
    // A label aligns by its text's own script; a Latin name on a Persian screen should still
    // start at the right, like the rest of the row.
    const Qt::Alignment side = Qt::AlignAbsolute | (isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft);
    // Without AlignAbsolute in `side`, Qt would mirror left and right in a right-to-left layout,
    // and the text would land on the wrong side.
    m_nameLabel->setAlignment(side | Qt::AlignVCenter);
    m_ageLabel->setAlignment(side | Qt::AlignVCenter);
}

void PetCard::retranslate()
{
    const AppStrings strings = AppStrings::of(this);
    // A draft saved before its name was typed carries the placeholder "Unknown": no name yet.
    const bool placeholder = m_draft && m_name == QStringLiteral("Unknown");
    // Only a draft's "Unknown" is replaced; a finished pet really called that keeps its name.
    m_nameLabel->setText(placeholder ? strings.unnamed() : m_name.value_or(strings.unnamed()));
    const std::optional<int> age = PetDateUtils::calculateAge(m_birthDate);
    // The age is tested for being present, not for being above zero, so 0 still goes through
    // ageYears() and only a missing age shows "-".
    m_ageLabel->setText(strings.age() + QStringLiteral(": ") + (age ? strings.ageYears(*age) : QStringLiteral("-")));
    m_lostBadge->setText(strings.lost());
    m_draftBadge->setText(strings.choose(QStringLiteral("پیش‌نویس"), QStringLiteral("Draft"), QStringLiteral("Taslak")));
    // The locale writes the number in the form the reader's language uses.
    m_inboxBadge->setText(strings.locale().toString(m_unread));
    m_inboxBadge->setToolTip(strings.newFinderMessages(m_unread));
    m_inboxBadge->setAccessibleName(strings.newFinderMessages(m_unread));
    // Read as one item: the pet's name, whether it is lost or a draft, and its age; its button
    // says where it leads.
    setAccessibleName(m_nameLabel->text() + (m_lost ? QStringLiteral(", ") + strings.lost() : QString())
                      + (m_draft ? QStringLiteral(", ") + m_draftBadge->text() : QString())
                      + QStringLiteral(", ") + m_ageLabel->text());
    m_infoButton->setToolTip(strings.petDetails());
    // Includes the pet's name, so that a screen reader can tell the info buttons of different
    // cards apart. It is read from the label, which has to be filled first.
    m_infoButton->setAccessibleName(strings.petDetails() + QStringLiteral(": ") + m_nameLabel->text());
}
