/*
 * Shows one pet's reminders as a card whose body is a stack of four pages: loading, error, empty
 * and list. The constructor builds the pages and then subscribes to a stream; each list that
 * arrives is sorted, kept and turned into a new set of row widgets, while a stream error switches
 * to the error page. Rows hold no logic of their own: they emit edit, complete and delete
 * requests, which the card answers with spawned coroutines. A successful write changes no row
 * here, so the row's buttons stay disabled until the stream delivers again and the rows are
 * rebuilt. The coroutines can outlive the card, so they hold it through a QPointer and test that
 * before touching it after a wait.
 */
#include "widgets/pet.details/reminder_tab.h"

#include "l10n/app_strings.h"
#include "widgets/section_card.h"
#include "models/schema.h"
#include "app_context.h"
#include "toolkit/accessibility.h"
#include "toolkit/alert_dialog.h"
#include "toolkit/busy_indicator.h"
#include "toolkit/dialogs.h"
#include "toolkit/icons.h"
#include "toolkit/scroll_page.h"
#include "toolkit/snack_bar.h"
#include "toolkit/spawn.h"
#include "toolkit/theme.h"
#include "utils/date_texts.h"
#include "widgets/pet.details/reminder_editor.h"
#include "widgets/pet.details/reminder_texts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

Q_LOGGING_CATEGORY(lcReminders, "kivo.reminders")

namespace {

// QRgb is laid out as 0xAARRGGBB, so the leading FF makes these fully opaque when read with
// QColor::fromRgba. The row background lowers the alpha itself in paintEvent.
constexpr QRgb teal = 0xFF009688;
constexpr QRgb blue = 0xFF2196F3;
constexpr QRgb grey = 0xFF9E9E9E;
constexpr QRgb red = 0xFFF44336;

// The text colour family of a status ("tone" in the stylesheet).
QString toneOf(const QString &status)
{
    if (status == u"active")
        return u"teal"_s;
    if (status == u"completed")
        return u"blue"_s;
    // Expired and any unrecognised status share grey. RemindersCard::statusColor maps statuses the
    // same way for the row tint, so a new status has to be added to both or the text and
    // background disagree.
    return u"grey"_s;
}

// Texts start at the reading side whatever their own script.
void alignToReadingSide(QLabel *label, bool rightToLeft)
{
    // AlignAbsolute stops Qt from mirroring left and right by itself. Without it a label could
    // follow the direction of its own text, and an Arabic title in an English interface would jump
    // to the other side of the row.
    label->setAlignment(Qt::AlignAbsolute | (rightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
}

// Makes an icon-only button. It has no text, so the caller must supply the tooltip and accessible
// name; ReminderItem::retranslate does that for both row buttons.
QToolButton *itemButton(const QString &icon, QRgb colour, const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(toolkit::icon(icon, QColor::fromRgba(colour)));
    button->setIconSize(QSize(24, 24));
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

} // namespace

RemindersCard::RemindersCard(QString petId, QWidget *parent)
    : QWidget(parent)
    , m_petId(std::move(petId))
{
    setObjectName(u"remindersCard"_s);
    // The inner lambda is a coroutine, so it takes the card as a parameter instead of capturing
    // it: parameters are copied into the coroutine frame, whereas captures would die with the
    // temporary lambda as soon as this statement ends.
    m_onAdd = [this] { toolkit::spawn([](QPointer<RemindersCard> card) -> QCoro::Task<> {
                           if (card)
                               co_await addReminderDialog(card, card->petId());
                       }(this)); };
    m_onComplete = [](Reminder reminder) -> QCoro::Task<> {
        // The repository is a local of the coroutine and therefore stays alive in its frame until
        // the awaited write has finished.
        PetRepository repository(kivo::supabase());
        co_await repository.completeReminder(reminder);
    };
    m_onDelete = [](QString reminderId) -> QCoro::Task<> {
        PetRepository repository(kivo::supabase());
        co_await repository.deleteReminder(reminderId);
    };

    m_body = new QStackedWidget;
    m_body->setObjectName(u"remindersBody"_s);

    m_loading = new QWidget(m_body);
    auto *spinner = new toolkit::BusyIndicator(m_loading);
    spinner->setObjectName(u"remindersLoading"_s);
    auto *loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);

    m_errorText = new QLabel(m_body);
    m_errorText->setObjectName(u"remindersError"_s);
    m_errorText->setWordWrap(true);
    // The message comes from the stream, so it is shown literally; with automatic format
    // detection, characters that look like markup would be interpreted.
    m_errorText->setTextFormat(Qt::PlainText);

    m_empty = new QWidget(m_body);
    m_empty->setObjectName(u"remindersEmpty"_s);
    m_emptyText = new QLabel(m_empty);
    m_emptyText->setObjectName(u"noRemindersText"_s);
    m_emptyText->setProperty("tone", u"grey"_s);
    m_emptyAdd = makeAddButton(m_empty);
    auto *emptyLayout = new QVBoxLayout(m_empty);
    emptyLayout->setContentsMargins(0, 0, 0, 0);
    emptyLayout->addWidget(m_emptyText, 0, Qt::AlignHCenter);
    emptyLayout->addWidget(m_emptyAdd, 0, Qt::AlignHCenter);

    m_list = new QWidget(m_body);
    m_list->setObjectName(u"remindersList"_s);
    m_items = new QVBoxLayout(m_list);
    m_items->setContentsMargins(0, 0, 0, 0);
    m_items->setSpacing(toolkit::Theme::spacingSmall);
    // The add button must stay the first item of this layout: showRows clears everything from
    // index 1 on and appends the rows after it.
    m_items->addWidget(makeAddButton(m_list), 0, Qt::AlignLeading);

    m_body->addWidget(m_loading);
    m_body->addWidget(m_errorText);
    m_body->addWidget(m_empty);
    m_body->addWidget(m_list);
    // The loading page stays up until the stream delivers its first list or error.
    m_body->setCurrentWidget(m_loading);
    toolkit::fitStackToCurrentPage(m_body);

    m_card = new SectionCard({}, m_body, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_card);

    // Fills in the card title, left blank above, and the empty text. It needs m_card, m_emptyText
    // and m_errorText to exist, so it comes after all of them.
    retranslate();

    // Subscribed last, because both handlers switch pages and write into widgets created above.
    m_stream = PetRepository(kivo::supabase()).remindersStream(m_petId, this);
    connect(m_stream, &ReminderListStream::data, this, [this](const QList<Reminder> &reminders) {
        // Overdue is judged against the time of arrival. The sorted copy is kept as it is, so a
        // reminder that becomes overdue later moves to the front only when the next list comes in.
        m_reminders = inListOrder(reminders, QDateTime::currentDateTimeUtc());
        // Clears the stored error so that a later language change no longer rewrites the error
        // text.
        m_error.reset();
        showRows();
    });
    connect(m_stream, &ReminderListStream::error, this, &RemindersCard::showError);
}

// Called once for the empty page and once for the list page. Both buttons carry the same object
// name on purpose, since retranslate finds them by it.
QPushButton *RemindersCard::makeAddButton(QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(u"addReminderButton"_s);
    button->setProperty("role", u"text"_s);
    button->setIcon(toolkit::icon(u"add"_s, QColor::fromRgba(toolkit::colors::primary)));
    button->setCursor(Qt::PointingHandCursor);
    button->setText(AppStrings::of(this).add());
    // The handler is looked up at the click, not when connecting, so replacing m_onAdd later also
    // affects existing buttons.
    connect(button, &QPushButton::clicked, this, [this] {
        if (m_onAdd)
            m_onAdd();
    });
    return button;
}

void RemindersCard::setCanDelete(bool canDelete)
{
    if (m_canDelete == canDelete)
        return;
    m_canDelete = canDelete;
    // showRows also switches the page, so calling it while loading or after an error would replace
    // that page with the list or the empty text. In those cases the stored flag is simply picked
    // up by the next showRows.
    if (m_body->currentWidget() == m_list)
        showRows();
}

// Sorts into four groups: overdue, other dated ones not completed, completed, and undated, with
// the earliest due first inside each dated group. For example, one completed last week, one
// overdue since yesterday, one due tomorrow and one without a date come out as yesterday,
// tomorrow, last week, undated.
QList<Reminder> RemindersCard::inListOrder(QList<Reminder> reminders, const QDateTime &now)
{
    const auto group = [&now](const Reminder &reminder) {
        // Tested before the status, so a completed reminder without a date also lands in the last
        // group.
        if (!reminder.dueAt)
            return 3;
        if (reminder.status == Reminder::completed)
            return 2;
        return reminder.isOverdue(now) ? 0 : 1;
    };
    std::stable_sort(reminders.begin(), reminders.end(), [&group](const Reminder &a, const Reminder &b) {
        const int groupA = group(a);
        const int groupB = group(b);
        if (groupA != groupB)
            return groupA < groupB;
        // Undated reminders compare as equal, which keeps the ordering valid for the sort; being
        // stable, it then leaves them in the order they arrived.
        return a.dueAt && b.dueAt && *a.dueAt < *b.dueAt;
    });
    return reminders;
}

// Covers the same five types as ReminderEditor::types. A type added there but not here falls
// through to the alarm clock.
QString RemindersCard::emojiForType(const QString &type)
{
    if (type == u"vaccine")
        return u"💉"_s;
    if (type == u"deworm")
        return u"🪱"_s;
    if (type == u"medicine")
        return u"💊"_s;
    if (type == u"vet")
        return u"🩺"_s;
    if (type == u"disease")
        return u"⚕️"_s;
    return u"⏰"_s;
}

QString RemindersCard::statusText(const AppStrings &strings, const QString &status)
{
    if (status == u"active")
        return strings.active();
    if (status == u"completed")
        return strings.completed();
    if (status == u"expired")
        return strings.expired();
    // An unknown status gives an empty text, which leaves the status label blank.
    return QString();
}

QColor RemindersCard::statusColor(const QString &status)
{
    if (status == u"active")
        return QColor::fromRgba(teal);
    if (status == u"completed")
        return QColor::fromRgba(blue);
    return QColor::fromRgba(grey);
}

std::optional<QString> RemindersCard::dueText(const QJsonValue &dueAt, const QString &langCode)
{
    return dueText(DateTexts::parseInstant(dueAt), langCode);
}

// Converts the instant to the system's time zone before formatting, so the day shown can differ
// from the stored one: 23:30 UTC reads as 01:30 the next day at an offset of +2 hours. No due date
// gives nullopt, which the row turns into its "no date" text.
std::optional<QString> RemindersCard::dueText(const std::optional<QDateTime> &due, const QString &langCode)
{
    if (!due)
        return std::nullopt;
    const QDateTime local = due->toLocalTime();
    qCDebug(lcReminders).noquote() << "Due ->" << due->toString(Qt::ISODateWithMs) << "local ->"
                                   << local.toString(Qt::ISODateWithMs) << "offset ->" << local.offsetFromUtc()
                                   << "zone ->" << local.timeZoneAbbreviation();
    return DateTexts::format(local, DateTexts::dueLinePattern, langCode);
}

void RemindersCard::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    QWidget::changeEvent(event);
}

// Rewrites only the texts the card owns. The rows handle the language change themselves in
// ReminderItem::changeEvent.
void RemindersCard::retranslate()
{
    const AppStrings strings = AppStrings::of(this);
    m_card->setTitle(strings.reminders());
    m_emptyText->setText(strings.noReminders());
    const auto addButtons = findChildren<QPushButton *>(u"addReminderButton"_s);
    for (QPushButton *button : addButtons)
        button->setText(strings.add());
    if (m_error)
        m_errorText->setText(strings.error(*m_error));
}

void RemindersCard::showError(const QString &message)
{
    qCWarning(lcReminders) << "Reminders stream error ->" << message;
    // The bare message is kept, not the finished sentence, so that retranslate can wrap it again
    // in the new language.
    m_error = message;
    m_errorText->setText(AppStrings::of(this).error(message));
    m_body->setCurrentWidget(m_errorText);
    Q_EMIT redrawn();
}

// Rebuilds all rows from m_reminders instead of updating them in place, then picks the empty or
// the list page. Pointers to rows must not be kept across a call, and new rows start with their
// buttons enabled.
void RemindersCard::showRows()
{
    while (m_items->count() > 1) {
        QLayoutItem *item = m_items->takeAt(1);
        // takeAt hands over the layout item, but deleting that item does not delete its widget, so
        // both are deleted. Deleting at once also keeps setItemBusy from finding outdated rows.
        delete item->widget();
        delete item;
    }
    if (m_reminders.isEmpty()) {
        m_body->setCurrentWidget(m_empty);
        Q_EMIT redrawn();
        return;
    }
    for (const Reminder &reminder : std::as_const(m_reminders)) {
        auto *item = new ReminderItem(reminder, m_canDelete, m_list);
        // Each lambda captures its own copy of the reminder, because m_reminders may be replaced
        // by a new list while a dialog is open or a write is running.
        connect(item, &ReminderItem::completeRequested, this,
                [this, reminder] { toolkit::spawn(showCompleteDialog(reminder)); });
        connect(item, &ReminderItem::deleteRequested, this, [this, reminder] { toolkit::spawn(deleteReminder(reminder)); });
        connect(item, &ReminderItem::editRequested, this, [this, reminder] {
            toolkit::spawn([](QPointer<RemindersCard> card, Reminder reminder) -> QCoro::Task<> {
                if (card)
                    co_await editReminderDialog(card, reminder);
            }(this, reminder));
        });
        m_items->addWidget(item);
    }
    m_body->setCurrentWidget(m_list);
    Q_EMIT redrawn();
}

// Builds one row from a copy of the reminder. The status decides the colours and whether there is
// a complete button, and canDelete decides whether there is a delete button; neither is updated
// later, as showRows makes a new row instead.
ReminderItem::ReminderItem(const Reminder &reminder, bool canDelete, QWidget *parent)
    : QFrame(parent)
    , m_reminder(reminder)
{
    setObjectName(u"reminderItem"_s);
    setProperty("remId", reminderId());
    setProperty("status", status());
    const QString state = status();

    m_title = new QLabel(this);
    m_title->setObjectName(u"reminderTitle"_s);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_title->setProperty("tone", state == u"expired" ? u"grey"_s : u"ink"_s);

    m_due = new QLabel(this);
    m_due->setObjectName(u"reminderDue"_s);
    m_due->setTextFormat(Qt::PlainText);
    m_due->setProperty("role", u"caption"_s);

    m_repeat = new QLabel(this);
    m_repeat->setObjectName(u"reminderRepeat"_s);
    m_repeat->setTextFormat(Qt::PlainText);
    m_repeat->setProperty("role", u"caption"_s);
    m_repeat->setVisible(reminder.repeats());

    m_status = new QLabel(this);
    m_status->setObjectName(u"reminderStatus"_s);
    m_status->setProperty("tone", toneOf(state));
    m_status->setFont(bold);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_title);
    texts->addWidget(m_due);
    texts->addWidget(m_repeat);
    texts->addWidget(m_status);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(toolkit::Theme::spacing - 4, 10, 6, 10);
    layout->addLayout(texts, 1);
    // Only an active reminder can be completed, so other rows have no such button. That is why
    // setBusy and retranslate test the pointers.
    if (state == u"active") {
        m_complete = itemButton(u"check_circle"_s, teal, u"completeButton"_s, this);
        connect(m_complete, &QToolButton::clicked, this, &ReminderItem::completeRequested);
        layout->addWidget(m_complete, 0, Qt::AlignVCenter);
    }
    if (canDelete) {
        m_delete = itemButton(u"delete"_s, red, u"deleteButton"_s, this);
        connect(m_delete, &QToolButton::clicked, this, &ReminderItem::deleteRequested);
        layout->addWidget(m_delete, 0, Qt::AlignVCenter);
    }
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Read as a button named by what it shows (title, due, status) that opens the editor.
    toolkit::setAccessibleRole(this, QAccessible::PushButton);
    setProperty("pressable", true);
    // Comes last because it fills every label and button created above.
    retranslate();
}

void ReminderItem::mouseReleaseEvent(QMouseEvent *event)
{
    // A release outside the row does not count, so the user can drag away to cancel, as with an
    // ordinary button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT editRequested();
    QFrame::mouseReleaseEvent(event);
}

void ReminderItem::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    // The row is announced as a button, so it answers to the usual button keys; other keys go on
    // to the base class.
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        Q_EMIT editRequested();
        return;
    }
    QFrame::keyPressEvent(event);
}

// Disables only the complete and delete buttons while a write runs; the row itself can still open
// the editor.
void ReminderItem::setBusy(bool busy)
{
    for (QToolButton *button : {m_complete, m_delete}) {
        if (button)
            button->setEnabled(!busy);
    }
}

void ReminderItem::paintEvent(QPaintEvent *)
{
    QColor tint = RemindersCard::statusColor(status());
    tint.setAlphaF(0.12);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawRoundedRect(QRectF(rect()), toolkit::Theme::radiusMedium, toolkit::Theme::radiusMedium);
    // The focus ring, for an owner who moves by keys: primary, which keeps 3:1 on the tint.
    if (hasFocus()) {
        painter.setPen(QPen(QColor::fromRgba(toolkit::colors::primary), 2));
        // Without clearing the brush, the second rounded rectangle would lay the tint over the row
        // again.
        painter.setBrush(Qt::NoBrush);
        // A pen 2 wide is centred on its path, so the path is moved in by 1 to keep the whole ring
        // visible: on a row 200 wide it runs from 1 to 199 and the stroke covers 0 to 200.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), toolkit::Theme::radiusMedium,
                                toolkit::Theme::radiusMedium);
    }
}

void ReminderItem::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange)
        retranslate();
    QFrame::changeEvent(event);
}

// Also runs when the layout direction changes, since the label alignment is fixed in absolute
// terms and has to be set again.
void ReminderItem::retranslate()
{
    const AppStrings strings = AppStrings::of(this);
    m_title->setText(RemindersCard::emojiForType(m_reminder.type) + u' ' + m_reminder.title);
    const std::optional<QString> due = RemindersCard::dueText(m_reminder.dueAt, strings.langCode());
    m_due->setText(due ? strings.due() + u": "_s + *due : strings.noDate());
    // The day count is dereferenced only when repeats() holds; otherwise the label is emptied, and
    // the constructor has already hidden it.
    m_repeat->setText(m_reminder.repeats() ? u"🔁 "_s + strings.everyDays(*m_reminder.repeatEveryDays) : QString());
    m_status->setText(RemindersCard::statusText(strings, status()));
    const bool rightToLeft = isRightToLeft();
    for (QLabel *label : {m_title, m_due, m_repeat, m_status})
        alignToReadingSide(label, rightToLeft);
    // Read as one item, with what clicking it does.
    setAccessibleName(m_title->text() + u", "_s + m_due->text() + (m_reminder.repeats() ? u", "_s + m_repeat->text() : QString())
                      + u", "_s + m_status->text());
    setToolTip(ReminderTexts::editReminder(this));
    // One "Complete" per reminder: each says which one it completes.
    if (m_complete) {
        m_complete->setToolTip(strings.complete());
        m_complete->setAccessibleName(strings.complete() + u": "_s + m_reminder.title);
    }
    if (m_delete) {
        m_delete->setToolTip(strings.delete_());
        m_delete->setAccessibleName(strings.delete_() + u": "_s + m_reminder.title);
    }
}

// Finds rows by id rather than by pointer, because showRows may have replaced them while a write
// was running. If the reminder is gone, nothing happens.
void RemindersCard::setItemBusy(const QString &reminderId, bool busy)
{
    const auto items = m_list->findChildren<ReminderItem *>();
    for (ReminderItem *item : items) {
        if (item->reminderId() == reminderId)
            item->setBusy(busy);
    }
}

// Asks for confirmation, then runs m_onComplete with the row's buttons disabled. The reminder is
// taken by value so that it survives the waits.
QCoro::Task<> RemindersCard::showCompleteDialog(Reminder reminder)
{
    QPointer self(this);
    const AppStrings strings = AppStrings::of(this);
    const QString title = reminder.title;
    const QString reminderId = reminder.remId;
    // The dialog is a child of the card and is destroyed with it. The QPointer then becomes null,
    // which makes the delete after the wait harmless.
    QPointer<toolkit::AlertDialog> dialog = new toolkit::AlertDialog(
        strings.areYouSure(), strings.markReminderCompleted(title, strings.yourPet()), this);
    dialog->setObjectName(u"completeDialog"_s);
    // A repeating reminder is not finished for good: say when it comes back.
    if (reminder.repeats()) {
        const int every = *reminder.repeatEveryDays;
        const std::optional<QDateTime> next =
            reminder.dueAt ? PetRepository::nextRepeatDue(*reminder.dueAt, every, QDateTime::currentDateTimeUtc())
                           : std::nullopt;
        // The note is left out when there is no due date to count from or no next date results.
        if (next) {
            auto *note = new QLabel(ReminderTexts::repeatsNote(
                                        this, every,
                                        DateTexts::format(*next, DateTexts::dueLinePattern, strings.langCode())),
                                    dialog);
            note->setObjectName(u"repeatNote"_s);
            note->setWordWrap(true);
            note->setProperty("tone", u"teal"_s);
            dialog->contentLayout()->addWidget(note);
        }
    }
    dialog->addButton(strings.cancel(), QDialog::Rejected, u"cancelButton"_s);
    dialog->addButton(strings.complete(), QDialog::Accepted, u"confirmButton"_s, u"primary"_s);

    const int answer = co_await toolkit::showDialog(dialog);
    delete dialog;
    // The card may have been destroyed while the dialog was open, so self is tested before any
    // member is used.
    if (!self || answer != QDialog::Accepted || !m_onComplete)
        co_return;
    setItemBusy(reminderId, true);
    try {
        co_await m_onComplete(reminder);
    } catch (const std::exception &e) {
        qCWarning(lcReminders) << "Complete reminder error ->" << e.what();
        if (self) {
            // Only a failure enables the buttons again, so the user can retry. After success they
            // stay disabled until the stream's next list rebuilds the row.
            setItemBusy(reminderId, false);
            toolkit::SnackBar::show(self, ReminderTexts::completeFailed(self), toolkit::SnackBar::Style::Error);
        }
    }
}

QCoro::Task<> RemindersCard::deleteReminder(Reminder reminder)
{
    QPointer self(this);
    const QString reminderId = reminder.remId;
    // Checked before the row is made busy; otherwise a missing handler would leave its buttons
    // disabled with no write to wait for.
    if (!m_onDelete)
        co_return;
    setItemBusy(reminderId, true);
    try {
        co_await m_onDelete(reminderId);
    } catch (const std::exception &e) {
        qCWarning(lcReminders) << "Delete reminder error ->" << e.what();
        // The card may be gone by the time the write fails; the error is then only logged.
        if (self) {
            setItemBusy(reminderId, false);
            toolkit::SnackBar::show(self, ReminderTexts::deleteFailed(self), toolkit::SnackBar::Style::Error);
        }
    }
}
