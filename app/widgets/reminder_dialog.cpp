/*
 * Shows reminder rows as clickable cards in a scroll area and ends with either a chosen pet or
 * none. Each card reads its texts from its JSON row once, when it is built, and keeps the pet id
 * as a property. A click copies that id into the dialog and accepts it, while the OK button
 * carries the Rejected role and leaves the id empty.
 */
#include "widgets/reminder_dialog.h"

#include "l10n/app_strings.h"
#include "models/schema.h"
#include "toolkit/icons.h"
#include "toolkit/theme.h"
#include "utils/date_texts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// Takes strings and numbers alike, so an id of 12 reads as "12"; null, missing and other values
// give an empty string.
QString textOf(const QJsonValue &value)
{
    return value.isString() ? value.toString() : value.isDouble() ? value.toVariant().toString() : QString();
}

QLabel *iconLabel(const QString &name, QWidget *parent)
{
    auto *icon = new QLabel(parent);
    icon->setPixmap(toolkit::iconPixmap(name, 22, QColor::fromRgba(toolkit::colors::primary), parent->devicePixelRatioF()));
    // Clicks and hover go to the button underneath instead of stopping at the label.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    return icon;
}

// One reminder: a flat button holding a bell, the two lines and an arrow towards the reading end.
class ReminderCardButton : public QPushButton
{
public:
    ReminderCardButton(const QJsonObject &row, const AppStrings &strings, QWidget *parent) : QPushButton(parent)
    {
        setObjectName(u"reminderDialogCard"_s);
        setProperty("petId", textOf(row.value(db::column::petId)));
        setCursor(Qt::PointingHandCursor);
        // The pet is an object nested in the row. If it is missing, toObject() gives an empty one
        // and the name is simply blank.
        const QString petName = textOf(row.value(u"pets"_s).toObject().value(u"name"_s));
        auto *line = new QLabel(textOf(row.value(db::column::title)) + u" - "_s + petName, this);
        line->setObjectName(u"reminderDialogLine"_s);
        line->setTextFormat(Qt::PlainText);
        line->setWordWrap(true);
        QFont bold = line->font();
        bold.setBold(true);
        line->setFont(bold);
        const std::optional<QString> due = ReminderDialog::formatDate(row.value(db::column::dueAt), strings.langCode());
        auto *dueLine = new QLabel(due.value_or(strings.noDate()), this);
        dueLine->setObjectName(u"reminderDialogDue"_s);
        dueLine->setProperty("role", u"caption"_s);
        // AlignAbsolute stops Qt from mirroring left and right in a right-to-left layout; without
        // it AlignRight would end up on the left there.
        const Qt::Alignment side =
            Qt::AlignAbsolute | (strings.direction() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
        for (QLabel *label : {line, dueLine}) {
            label->setAlignment(side | Qt::AlignVCenter);
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        // The button has no text of its own, only child labels, so a screen reader needs the two
        // lines joined here.
        setAccessibleName(line->text() + u", "_s + dueLine->text());

        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(line);
        texts->addWidget(dueLine);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(12, 10, 8, 10);
        layout->addWidget(iconLabel(u"notifications"_s, this));
        layout->addLayout(texts, 1);
        layout->addWidget(iconLabel(strings.direction() == Qt::RightToLeft ? u"chevron_left"_s : u"chevron_right"_s,
                                    this));
    }
    // QPushButton works out its size from its own text and icon, both empty here; the layout's
    // size makes room for the labels.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }
};

} // namespace

ReminderDialog::ReminderDialog(const QList<QJsonObject> &reminders, QWidget *parent)
    : toolkit::AlertDialog(QString(), QString(), parent)
{
    setObjectName(u"reminderDialog"_s);
    const AppStrings strings = AppStrings::of(parent);
    setTitle(u"🐾 "_s + strings.kivoReminders());
    setMinimumWidth(300);

    // Has no parent until the scroll area takes ownership in setWidget().
    auto *list = new QWidget;
    auto *cards = new QVBoxLayout(list);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(toolkit::Theme::spacingSmall);
    for (const QJsonObject &row : reminders) {
        auto *card = new ReminderCardButton(row, strings, list);
        connect(card, &QPushButton::clicked, this, [this, card] {
            const QString petId = card->property("petId").toString();
            // Without a pet id the click does nothing and the dialog stays open.
            if (petId.isEmpty())
                return;
            // Set before accept(), whose signals may lead a listener to read chosenPetId() at
            // once.
            m_chosenPetId = petId;
            accept();
        });
        cards->addWidget(card);
    }
    // Takes up spare height when the area is taller than its cards, so they are not stretched.
    cards->addStretch();
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(u"reminderDialogList"_s);
    scroll->setFocusPolicy(Qt::NoFocus);   // the cards take the focus; the list follows it
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Done once the cards are in, since the height below comes from the list's size hint: cards
    // needing 180 give a minimum of 180, cards needing 600 give 320.
    scroll->setWidget(list);
    // As tall as the cards need, up to about four of them; the rest scrolls.
    scroll->setMinimumHeight(std::min(list->sizeHint().height(), 320));
    contentLayout()->addWidget(scroll);
    addButton(strings.ok(), QDialog::Rejected, u"okButton"_s, u"primary"_s);
}

std::optional<QString> ReminderDialog::formatDate(const QJsonValue &dueAt, const QString &langCode)
{
    // A value that does not parse gives no text, and the card then shows the "no date" wording.
    const std::optional<QDateTime> due = DateTexts::parseInstant(dueAt);
    if (!due)
        return std::nullopt;
    return DateTexts::format(*due, DateTexts::upcomingPattern, langCode);
}
