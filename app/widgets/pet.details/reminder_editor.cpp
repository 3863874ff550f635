/*
 * Shows a dialog for adding or changing one reminder and stores the result through PetRepository.
 * The constructor creates the widgets, lays them out, copies in an existing reminder and only then
 * sets the texts, as each step uses what the earlier ones made. Type, repetition, interval, notice
 * and due time are kept in members as the user changes them, while title and notes are read from
 * their fields when reminder() puts the result together. save() sends that result and accepts the
 * dialog only once the backend call has succeeded. The two functions at the end open the editor
 * and return whether it was accepted.
 */
#include "widgets/pet.details/reminder_editor.h"

#include "l10n/app_strings.h"
#include "models/schema.h"
#include "app_context.h"
#include "supabase/client.h"
#include "toolkit/accessibility.h"
#include "toolkit/busy_button.h"
#include "toolkit/dialogs.h"
#include "toolkit/icons.h"
#include "toolkit/pickers.h"
#include "toolkit/snack_bar.h"
#include "toolkit/spawn.h"
#include "toolkit/switch.h"
#include "toolkit/theme.h"
#include "utils/date_texts.h"
#include "widgets/pet.details/reminder_texts.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

Q_LOGGING_CATEGORY(lcReminderEditor, "kivo.reminders.editor")

namespace {

// The editor labels of the types, in the order of ReminderEditor::types.
QString typeLabel(const AppStrings &strings, const QString &type)
{
    // A type that matches none of these gets the last label; only the shown text is chosen here,
    // the stored type stays as it is.
    if (type == u"vaccine")
        return strings.vaccine();
    if (type == u"deworm")
        return strings.antiParasiteDeworm().trimmed();
    if (type == u"medicine")
        return strings.medicine();
    if (type == u"vet")
        return strings.vetCheckup();
    return strings.conditionFollowUp();
}

// Made without text: retranslate() fills the captions in, so a change of language reaches the same
// labels.
QLabel *caption(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setProperty("role", u"caption"_s);
    return label;
}

// A whole number typed in a field, or none (an empty field included).
std::optional<int> wholeNumber(const QString &text)
{
    // toInt() fails for an empty text, a lone "-" and a number beyond the range of int, while
    // blanks around the digits are trimmed: " 12 " gives 12. The fields' handlers keep their
    // previous number when there is none.
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// The due row: a flat button showing the label, the due time and a calendar icon.
class DueRow : public QPushButton
{
public:
    // The two labels belong to the editor, which goes on setting their texts; the layout makes
    // them children of this button.
    DueRow(QLabel *label, QLabel *value, QWidget *parent) : QPushButton(parent)
    {
        setObjectName(u"dueDateRow"_s);
        setCursor(Qt::PointingHandCursor);
        auto *icon = new QLabel(this);
        icon->setPixmap(toolkit::iconPixmap(u"calendar_today"_s, 22, QColor::fromRgba(toolkit::colors::primary),
                                            devicePixelRatioF()));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(label);
        texts->addWidget(value);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 12, 8);
        row->addLayout(texts, 1);
        row->addWidget(icon);
        // Lets the button itself receive the mouse over the labels and the icon, so the whole row
        // behaves as one surface.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        value->setAttribute(Qt::WA_TransparentForMouseEvents);
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // QPushButton computes its size from its own text and icon, which are empty here, so the size
    // has to come from the layout or the labels would be cut off.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }
};

} // namespace

// The dialog is attached to the whole window around `parent`, or to none if that is null. A new
// reminder starts out due 24 hours from now.
ReminderEditor::ReminderEditor(QString petId, QWidget *parent, std::optional<Reminder> existing)
    : QDialog(parent ? parent->window() : nullptr)
    , m_petId(std::move(petId))
    , m_existing(std::move(existing))
    , m_due(QDateTime::currentDateTime().addSecs(24 * 3600))
{
    setObjectName(u"reminderEditor"_s);
    setMinimumWidth(320);

    createFields();
    createButtons();
    layOut();
    if (m_existing) {
        const Reminder &current = *m_existing;
        // findData() gives -1 for a type the box does not offer, and the box then stays on its
        // current entry. m_type is assigned afterwards in either case, so saving without touching
        // the box keeps the stored type.
        const int typeIndex = m_typeBox->findData(current.type);
        if (typeIndex >= 0)
            m_typeBox->setCurrentIndex(typeIndex);
        m_type = current.type;
        m_title->setText(current.title);
        m_notes->setPlainText(current.notes);
        // The editor works in local time throughout; a reminder without a due time keeps the
        // default of one day ahead.
        if (current.dueAt)
            m_due = current.dueAt->toLocalTime();
        // A missing interval or one below 1 is passed over: the field stays empty and m_everyDays
        // keeps its default. setText() does not emit textEdited, so the member is set here
        // directly.
        if (current.repeatEveryDays && *current.repeatEveryDays >= 1) {
            m_everyDays = *current.repeatEveryDays;
            m_every->setText(QString::number(m_everyDays));
        }
        setRepeat(current.repeatEnabled);
        // Zero leaves the field empty, while other values, negative ones included, are shown.
        m_notifyBefore = current.notifyBeforeMinutes;
        if (m_notifyBefore != 0)
            m_notify->setText(QString::number(m_notifyBefore));
    }
    // Comes after the values are in, because it also writes the due time from m_due.
    retranslate();
    m_title->setFocus();
}

// The fields in the order they are shown, each with its caption and what it keeps on typing.
void ReminderEditor::createFields()
{
    m_heading = new QLabel(this);
    m_heading->setObjectName(u"editorHeading"_s);
    m_heading->setProperty("role", u"title"_s);
    toolkit::markHeading(m_heading);
    m_titleLabel = caption(this);

    m_typeBox = new QComboBox(this);
    m_typeBox->setObjectName(u"reminderType"_s);
    // The type's key is stored as item data and the visible text stays empty until retranslate(),
    // so the saved value does not depend on the language.
    for (const QString &type : types)
        m_typeBox->addItem(QString(), type);
    // Connected after the items are added, because adding the first one selects it and would
    // otherwise already write m_type.
    connect(m_typeBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            m_type = m_typeBox->itemData(index).toString();
    });

    m_title = new QLineEdit(this);
    m_title->setObjectName(u"reminderTitleField"_s);
    // Takes away the mark that save() puts on an empty title, at the first edit by the user. A
    // style sheet does not look at a changed property by itself, so the style is removed and
    // applied again.
    connect(m_title, &QLineEdit::textEdited, this, [this] {
        if (m_title->property("error").toBool()) {
            m_title->setProperty("error", false);
            m_title->style()->unpolish(m_title);
            m_title->style()->polish(m_title);
        }
    });
    m_notesLabel = caption(this);
    m_notes = new QPlainTextEdit(this);
    m_notes->setObjectName(u"reminderNotesField"_s);
    // Tab moves on to the next field instead of putting a tab character into the notes.
    m_notes->setTabChangesFocus(true);
    const int line = m_notes->fontMetrics().lineSpacing();
    m_notes->setFixedHeight(2 * line + 26);   // two lines and the field's padding

    m_dueLabel = caption(this);
    m_dueText = new QLabel(this);
    m_dueText->setObjectName(u"dueDateText"_s);
    m_dueRow = new DueRow(m_dueLabel, m_dueText, this);
    connect(static_cast<QPushButton *>(m_dueRow), &QPushButton::clicked, this,
            [this] { toolkit::spawn(pickDue()); });

    m_repeatLabel = new QLabel(this);
    m_repeatSwitch = new toolkit::Switch(this);
    m_repeatSwitch->setObjectName(u"repeatSwitch"_s);
    connect(m_repeatSwitch, &toolkit::Switch::toggled, this, &ReminderEditor::setRepeat);

    // Intervals are whole days from one on (the backend refuses others); the advance notice is
    // stored as typed, a negative number included.
    m_everyBox = new QWidget(this);
    m_everyLabel = caption(m_everyBox);
    m_every = new QLineEdit(m_everyBox);
    m_every->setObjectName(u"everyNDaysField"_s);
    m_every->setInputMethodHints(Qt::ImhDigitsOnly);
    // Allows 1 to 9999; the first digit cannot be 0, so an interval of zero days cannot be typed.
    m_every->setValidator(new QRegularExpressionValidator(QRegularExpression(u"[1-9][0-9]{0,3}"_s), m_every));
    m_every->setLayoutDirection(Qt::LeftToRight);
    auto *everyLayout = new QVBoxLayout(m_everyBox);
    everyLayout->setContentsMargins(0, 0, 0, 0);
    everyLayout->setSpacing(4);
    everyLayout->addWidget(m_everyLabel);
    everyLayout->addWidget(m_every);
    m_everyBox->setVisible(false);
    connect(m_every, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (const auto days = wholeNumber(text))
            m_everyDays = *days;
    });

    m_notifyLabel = caption(this);
    m_notify = new QLineEdit(this);
    m_notify->setObjectName(u"notifyBeforeField"_s);
    m_notify->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_notify->setValidator(new QRegularExpressionValidator(QRegularExpression(u"-?[0-9]{0,6}"_s), m_notify));
    // Keeps a minus sign in front of its digits in right-to-left languages too.
    m_notify->setLayoutDirection(Qt::LeftToRight);
    connect(m_notify, &QLineEdit::textEdited, this, [this](const QString &text) {
        // While only "-" is typed there is no number and the old value stays; "-5" then sets -5.
        // Six digits at most always fit an int.
        if (const auto minutes = wholeNumber(text))
            m_notifyBefore = *minutes;
    });
}

void ReminderEditor::createButtons()
{
    m_cancel = new QPushButton(this);
    m_cancel->setObjectName(u"cancelButton"_s);
    m_cancel->setProperty("role", u"text"_s);
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter in a text field
    // could then press one. Cancel and save both opt out.
    m_cancel->setAutoDefault(false);
    m_save = new toolkit::BusyButton(QString(), this);
    m_save->setObjectName(u"saveButton"_s);
    m_save->setProperty("role", u"primary"_s);
    m_save->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, [this] { toolkit::spawn(save()); });
}

void ReminderEditor::layOut()
{
    auto *repeatRow = new QHBoxLayout;
    repeatRow->addWidget(m_repeatLabel, 1);
    repeatRow->addWidget(m_repeatSwitch);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(toolkit::Theme::spacingLarge, toolkit::Theme::spacingLarge,
                               toolkit::Theme::spacingLarge, toolkit::Theme::spacing);
    layout->setSpacing(6);
    layout->addWidget(m_heading);
    layout->addSpacing(toolkit::Theme::spacingSmall);
    layout->addWidget(m_typeBox);
    layout->addSpacing(6);
    layout->addWidget(m_titleLabel);
    layout->addWidget(m_title);
    layout->addSpacing(6);
    layout->addWidget(m_notesLabel);
    layout->addWidget(m_notes);
    layout->addSpacing(6);
    // The due row already holds its caption and its value, so neither is added here. In the same
    // way m_everyBox holds the interval's caption and field, and hiding that one widget removes
    // both.
    layout->addWidget(m_dueRow);
    layout->addLayout(repeatRow);
    layout->addWidget(m_everyBox);
    layout->addSpacing(6);
    layout->addWidget(m_notifyLabel);
    layout->addWidget(m_notify);
    layout->addSpacing(toolkit::Theme::spacingSmall);
    layout->addLayout(buttons);
}

// Qt sends LanguageChange when a translator is installed or removed; the base class still gets
// every event.
void ReminderEditor::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}

// Sets every text in the dialog but leaves what the user entered alone. It runs once at the end of
// construction and again on each change of language.
void ReminderEditor::retranslate()
{
    const AppStrings strings = AppStrings::of(this);
    const QString heading = m_existing ? ReminderTexts::editReminder(this) : strings.addReminder();
    setWindowTitle(heading);
    m_heading->setText(heading);
    // The label is looked up from the item's key, so the selection and m_type stay unchanged.
    for (int i = 0; i < m_typeBox->count(); ++i)
        m_typeBox->setItemText(i, typeLabel(strings, m_typeBox->itemData(i).toString()));
    m_typeBox->setAccessibleName(ReminderTexts::reminderKind(this));
    m_titleLabel->setText(strings.title());
    // The captions are separate labels, so each field also needs its name set for screen readers.
    m_title->setAccessibleName(strings.title());
    m_notesLabel->setText(strings.notesOptional());
    m_notes->setAccessibleName(strings.notesOptional());
    m_dueLabel->setText(strings.dueDate());
    m_repeatLabel->setText(strings.repeat());
    m_repeatSwitch->setAccessibleName(strings.repeat());
    m_everyLabel->setText(strings.everyNDays());
    m_every->setAccessibleName(strings.everyNDays());
    m_notifyLabel->setText(strings.notifyBeforeMinutes());
    m_notify->setAccessibleName(strings.notifyBeforeMinutes());
    m_cancel->setText(strings.cancel());
    m_save->setLabel(strings.save());
    // The date is written in the interface language, so it has to be formatted again as well.
    showDue();
}

// Has to run after m_due changes, since the label does not follow the value by itself.
void ReminderEditor::showDue()
{
    const QString lang = AppStrings::of(this).langCode();
    m_dueText->setText(DateTexts::format(m_due, DateTexts::editorPattern, lang));
    // The button speaks the date it holds, not only what it is for.
    m_dueRow->setAccessibleName(AppStrings::of(this).dueDate() + u": "_s + m_dueText->text());
}

void ReminderEditor::setRepeat(bool repeat)
{
    m_repeat = repeat;
    // The switch's toggled signal leads back here. Comparing first ends that loop: a call from
    // code sets the switch, the signal calls again with the same value, and the second call leaves
    // the switch alone.
    if (m_repeatSwitch->isChecked() != repeat)
        m_repeatSwitch->setChecked(repeat);
    m_everyBox->setVisible(repeat);
    // Fits the dialog's height to the interval box that has just appeared or gone.
    adjustSize();
}

Reminder ReminderEditor::reminder() const
{
    // Starting from the existing reminder keeps the fields this dialog does not edit, such as
    // remId, which identifies it.
    Reminder reminder = m_existing.value_or(Reminder());
    reminder.petId = m_petId;
    reminder.title = m_title->text().trimmed();
    reminder.type = m_type;
    reminder.notes = m_notes->toPlainText().trimmed();
    reminder.dueAt = m_due;
    reminder.repeatEnabled = m_repeat;
    // The interval is passed on even while repetition is off.
    reminder.repeatEveryDays = m_everyDays;
    reminder.notifyBeforeMinutes = m_notifyBefore;
    // A new reminder starts active with its notification on. For an existing one the status
    // changes only from expired to active, and only if the due time lies ahead: moved from
    // yesterday to tomorrow it becomes active, moved to an hour ago it stays expired.
    if (!m_existing) {
        reminder.notifyEnabled = true;
        reminder.status = Reminder::active;
    } else if (reminder.status == Reminder::expired && m_due > QDateTime::currentDateTime()) {
        reminder.status = Reminder::active;   // moved into the future: no longer overdue
    }
    return reminder;
}

QCoro::Task<> ReminderEditor::pickDue()
{
    // One picker at a time, and none while a save is running.
    if (m_picking || m_saving)
        co_return;
    QPointer self(this);
    m_picking = true;
    const AppStrings strings = AppStrings::of(this);
    const QDateTime now = QDateTime::currentDateTime();
    toolkit::DatePickerOptions options;
    options.initial = m_due.date();
    // Yesterday can still be picked, and the last day is 3650 days ahead, roughly ten years. The
    // message for an invalid day names the same two limits.
    options.first = now.addSecs(-24 * 3600).date();
    options.last = now.addDays(3650).date();
    DateTexts::setPickerTexts(options, strings, strings.dueDate());
    options.invalidText = ReminderTexts::invalidDueDay(this, DateTexts::dayText(options.first, strings.langCode()),
                                                       DateTexts::dayText(options.last, strings.langCode()));
    const std::optional<QDate> day = co_await toolkit::pickDate(this, options);
    if (!self)
        co_return;
    // Cancelling the day ends the whole choice and leaves m_due untouched.
    if (!day) {
        m_picking = false;
        co_return;
    }
    const QTime current = m_due.time();
    const std::optional<QTime> time = co_await toolkit::pickTime(this, current, options.locale, strings.ok(),
                                                                 strings.cancel());
    if (!self)
        co_return;
    // A cancelled time keeps the picked day, at nine in the morning.
    const QTime nine(9, 0);
    // Assigned only once both pickers have answered, so m_due never holds a new day with an
    // undecided time. The 14th picked and the time cancelled gives the 14th at 09:00 local time.
    m_due = QDateTime(*day, time.value_or(nine), Qt::LocalTime);
    m_picking = false;
    showDue();
}

QCoro::Task<> ReminderEditor::save()
{
    if (m_saving)
        co_return;
    QPointer self(this);
    // The parent is the window chosen in the constructor; without one the dialog shows its own
    // messages.
    QWidget *messages = parentWidget() ? parentWidget() : this;
    const AppStrings strings = AppStrings::of(messages);
    // A title of blanks counts as missing. This is checked before the saving state begins, so the
    // user can correct it and try again at once.
    if (m_title->text().trimmed().isEmpty()) {
        toolkit::SnackBar::show(messages, strings.titleRequired());
        m_title->setProperty("error", true);
        m_title->style()->unpolish(m_title);
        m_title->style()->polish(m_title);
        m_title->setFocus();
        co_return;
    }
    // Taken before the first co_await: what is typed while the request runs does not change what
    // is sent.
    const Reminder reminder = this->reminder();
    qCDebug(lcReminderEditor).noquote() << "Due local ->" << m_due.toString(Qt::ISODateWithMs) << "UTC ->"
                                        << m_due.toUTC().toString(Qt::ISODateWithMs);
    setSaving(true);
    try {
        PetRepository repository(kivo::supabase());
        if (m_existing)
            co_await repository.updateReminder(reminder);
        else
            co_await repository.addReminder(reminder);
    } catch (const std::exception &e) {
        qCWarning(lcReminderEditor) << "Add reminder error ->" << e.what();
        // If the editor still exists, so does `messages`, because a parent widget destroys its
        // children along with itself. The dialog stays open with its entries, so the user can save
        // again.
        if (self) {
            setSaving(false);
            toolkit::SnackBar::show(messages, ReminderTexts::saveFailed(self), toolkit::SnackBar::Style::Error);
        }
        co_return;
    }
    if (!self)
        co_return;
    // Reached only when the backend call did not throw, so an accepted dialog means the reminder
    // was stored.
    setSaving(false);
    accept();
}

void ReminderEditor::setSaving(bool saving)
{
    // Unchanged values return early, so savingChanged is emitted only for real changes.
    if (m_saving == saving)
        return;
    m_saving = saving;
    m_save->setBusy(saving);
    m_cancel->setEnabled(!saving);
    Q_EMIT savingChanged(saving);
}

// Returns true only if the reminder was saved. Without a context widget, a signed-in user or a pet
// id no dialog opens and the answer is false, the same as for a cancelled one. `petId` is taken by
// value, so it outlives the caller's string while the coroutine waits.
QCoro::Task<bool> addReminderDialog(QWidget *context, QString petId)
{
    const auto user = kivo::supabase().auth().currentUser();
    if (!context || !user || user->id.isEmpty() || petId.isEmpty())
        co_return false;
    QPointer<ReminderEditor> editor = new ReminderEditor(petId, context);
    const int answer = co_await toolkit::showDialog(editor);
    // The editor can be destroyed together with its window while the dialog is awaited; the
    // QPointer is then null and delete does nothing.
    delete editor;
    co_return answer == QDialog::Accepted;
}

// Works like addReminderDialog(), but requires the reminder's own id, since an existing entry is
// updated.
QCoro::Task<bool> editReminderDialog(QWidget *context, Reminder reminder)
{
    const auto user = kivo::supabase().auth().currentUser();
    if (!context || !user || user->id.isEmpty() || reminder.remId.isEmpty())
        co_return false;
    // The pet is taken from the reminder itself, so reminder() writes the same pet id back.
    const QString petId = reminder.petId;
    QPointer<ReminderEditor> editor = new ReminderEditor(petId, context, reminder);
    const int answer = co_await toolkit::showDialog(editor);
    delete editor;
    co_return answer == QDialog::Accepted;
}
