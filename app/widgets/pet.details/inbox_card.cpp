/*
 * Shows a pet's inbox as a list of entries fed by a row stream, under a line about profile scans.
 * Each stream update replaces m_messages, and showRows() builds the entries anew from it, leaving
 * out the ids in m_deleted. Marking, opening, deleting and loading scans are coroutines that may
 * outlive the card, so they test a QPointer after a wait. What must survive a rebuild is kept in
 * sets of message ids, since the entry widgets do not survive it.
 */
#include "widgets/pet.details/inbox_card.h"

#include "l10n/app_strings.h"
#include "toolkit/accessibility.h"
#include "toolkit/dialogs.h"
#include "toolkit/icons.h"
#include "toolkit/scroll_page.h"
#include "toolkit/snack_bar.h"
#include "toolkit/spawn.h"
#include "toolkit/theme.h"
#include "utils/date_texts.h"
#include "utils/maps_address.h"
#include "widgets/section_card.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

Q_LOGGING_CATEGORY(lcInbox, "kivo.inbox")

namespace {

constexpr QRgb brandGreen = 0xFF01675D;

// The button gets neither a text nor an accessible name here; InboxItem::retranslate() has to
// supply the name, or a screen reader has only an icon to go by.
QToolButton *itemButton(QWidget *parent, const char *objectName, const QString &icon)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setIcon(toolkit::icon(icon, QColor::fromRgba(toolkit::colors::primary)));
    button->setIconSize(QSize(20, 20));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// The kind of entry is settled here. Only a position gets the coordinates row, so m_coordinates,
// m_mapButton and m_copyButton may be used only where isLocation() holds.
InboxItem::InboxItem(const InboxMessage &message, bool tinted, QWidget *parent)
    : QFrame(parent)
    , m_message(message)
    , m_tinted(tinted)
{
    setObjectName(u"inboxItem"_s);
    setProperty("msgId", m_message.msgId);
    setProperty("unread", m_tinted);
    setProperty("location", isLocation());
    // Every entry is reached by Tab and read whole (what it is, when, the text); a position is a
    // button that opens the map, a message an entry of the list.
    setFocusPolicy(Qt::StrongFocus);
    if (isLocation()) {
        setCursor(Qt::PointingHandCursor);
        toolkit::setAccessibleRole(this, QAccessible::PushButton);
        setProperty("pressable", true);
    } else {
        toolkit::setAccessibleRole(this, QAccessible::ListItem);
    }

    m_title = new QLabel(this);
    m_title->setObjectName(u"inboxItemTitle"_s);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_time = new QLabel(this);
    m_time->setObjectName(u"inboxItemTime"_s);
    m_time->setProperty("role", u"caption"_s);
    m_deleteButton = itemButton(this, "deleteMessageButton", u"delete_outline"_s);
    connect(m_deleteButton, &QToolButton::clicked, this, &InboxItem::deleteRequested);

    m_text = new QLabel(m_message.text, this);
    m_text->setObjectName(u"inboxItemText"_s);
    // Markup in a message is shown as typed instead of being rendered.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Hidden when empty, so the layout keeps no room for it; a position may come without a text.
    m_text->setVisible(!m_message.text.isEmpty());

    auto *head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(m_title, 1, Qt::AlignVCenter);
    head->addWidget(m_time, 0, Qt::AlignVCenter);
    head->addWidget(m_deleteButton, 0, Qt::AlignVCenter);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 6, 4, 8);
    layout->setSpacing(2);
    layout->addLayout(head);
    layout->addWidget(m_text);

    if (isLocation()) {
        m_coordinates = new QLabel(coordinates(), this);
        m_coordinates->setObjectName(u"coordinatesText"_s);
        m_coordinates->setTextFormat(Qt::PlainText);
        m_coordinates->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Numbers with a point, as every map reads them, whatever the language around them.
        m_coordinates->setLayoutDirection(Qt::LeftToRight);
        m_coordinates->setProperty("role", u"caption"_s);
        m_mapButton = itemButton(this, "mapButton", u"map"_s);
        m_mapButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        // The button, a click on the entry and the activation keys all end in the same signal, so
        // the card handles one case.
        connect(m_mapButton, &QToolButton::clicked, this, &InboxItem::tapped);
        m_copyButton = itemButton(this, "copyCoordinatesButton", u"content_copy"_s);
        connect(m_copyButton, &QToolButton::clicked, this, [this] {
            QGuiApplication::clipboard()->setText(coordinates());
            toolkit::SnackBar::show(this, AppStrings::of(this).coordinatesCopied());
        });
        auto *where = new QHBoxLayout;
        where->setSpacing(4);
        where->addWidget(m_coordinates);
        where->addWidget(m_copyButton);
        where->addStretch(1);
        where->addWidget(m_mapButton);
        layout->addLayout(where);
    }
    retranslate();
}

void InboxItem::setDeleting(bool deleting)
{
    m_deleteButton->setEnabled(!deleting);
}

// Texts "41.01" and "28.97" give "41.01, 28.97". The label, the clipboard and the accessible name
// all use this form.
QString InboxItem::coordinates() const
{
    // As stored: the finder's browser decides the precision.
    return m_message.latText + u", "_s + m_message.lngText;
}

void InboxItem::changeEvent(QEvent *event)
{
    // The direction matters as well: retranslate() sets an absolute alignment, which does not
    // mirror by itself.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange)
        retranslate();
    QFrame::changeEvent(event);
}

void InboxItem::retranslate()
{
    const AppStrings strings = AppStrings::of(this);
    m_title->setText(isLocation() ? u"📍 "_s + strings.sharedLocation() : u"💬 "_s + strings.message());
    m_time->setText(DateTexts::sinceText(m_message.createdAt, QDateTime::currentDateTime(), strings));
    m_time->setToolTip(DateTexts::format(m_message.createdAt, DateTexts::dueLinePattern, strings.langCode()));
    // Texts start at the reading side whatever their own script.
    const Qt::Alignment side = Qt::AlignAbsolute | (isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft);
    // AlignAbsolute stops Qt from mirroring the chosen side a second time in a right-to-left
    // window.
    m_title->setAlignment(side);
    m_text->setAlignment(side);
    m_deleteButton->setToolTip(strings.deleteMessage());
    // Which message it deletes: what and when, and how its text begins.
    const QString start = m_message.text.size() > 40 ? m_message.text.left(40) + u'…' : m_message.text;
    // A text of up to 40 characters is used whole; from 41 on it is the first 40 and an ellipsis.
    // An empty text adds no trailing comma.
    m_deleteButton->setAccessibleName(strings.deleteMessage() + u": "_s + m_title->text() + u", "_s + m_time->text()
                                      + (start.isEmpty() ? QString() : u", "_s + start));
    if (isLocation()) {
        m_mapButton->setText(strings.openInMap());
        m_mapButton->setAccessibleName(strings.openInMap());
        m_copyButton->setToolTip(strings.copyCoordinates());
        m_copyButton->setAccessibleName(strings.copyCoordinates());
        setToolTip(strings.openInMap());
    }
    // Built from the title and time labels, so it must come after their texts are set.
    setAccessibleName(m_title->text() + u", "_s + m_time->text()
                      + (m_message.text.isEmpty() ? QString() : u", "_s + m_message.text)
                      + (isLocation() ? u", "_s + coordinates() : QString()));
}

void InboxItem::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // One pixel in from the edge, because the focus ring's 2-pixel pen reaches one pixel to either
    // side of this line and would be clipped at the border.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (m_tinted) {
        QColor tint = QColor::fromRgba(brandGreen);
        tint.setAlphaF(0.08);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawRoundedRect(box, toolkit::Theme::radiusMedium, toolkit::Theme::radiusMedium);
    }
    // Independent of the tint: a read entry with the focus shows the ring alone.
    if (hasFocus()) {
        painter.setPen(QPen(QColor::fromRgba(toolkit::colors::primary), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, toolkit::Theme::radiusMedium, toolkit::Theme::radiusMedium);
    }
}

void InboxItem::mouseReleaseEvent(QMouseEvent *event)
{
    QFrame::mouseReleaseEvent(event);
    // A press that is dragged off the entry and released outside does not open the map.
    if (isLocation() && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT tapped();
}

void InboxItem::keyPressEvent(QKeyEvent *event)
{
    const bool activate = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter
                          || event->key() == Qt::Key_Space;
    // The activation keys are used up by a position. On a message they go on to the base class
    // like other keys.
    if (isLocation() && activate) {
        Q_EMIT tapped();
        return;
    }
    QFrame::keyPressEvent(event);
}

// Shows the empty page first and connects the stream afterwards, so the widgets that showRows()
// works on exist before any rows arrive.
InboxCard::InboxCard(QString publicId, PetRepository repository, QWidget *parent)
    : QWidget(parent)
    , m_publicId(std::move(publicId))
    , m_repository(repository)
{
    setObjectName(u"inboxCard"_s);
    // openPosition() opens the map through this member and does not call MapsAddress itself.
    m_openInMaps = [this](double latitude, double longitude) {
        return MapsAddress::openInMaps(this, latitude, longitude);
    };

    auto *content = new QWidget;
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(8);
    m_scansText = new QLabel(content);
    m_scansText->setObjectName(u"profileScansText"_s);
    m_scansText->setProperty("role", u"caption"_s);
    m_scansText->setWordWrap(true);
    m_scansText->hide();
    contentLayout->addWidget(m_scansText);

    m_body = new QStackedWidget(content);
    m_body->setObjectName(u"inboxBody"_s);
    m_empty = new QLabel(m_body);
    m_empty->setObjectName(u"noMessagesText"_s);
    m_empty->setWordWrap(true);
    m_list = new QWidget(m_body);
    m_list->setObjectName(u"inboxList"_s);
    toolkit::setAccessibleRole(m_list, QAccessible::List);
    m_items = new QVBoxLayout(m_list);
    m_items->setContentsMargins(0, 0, 0, 0);
    m_items->setSpacing(4);
    m_body->addWidget(m_empty);
    m_body->addWidget(m_list);
    m_body->setCurrentWidget(m_empty);
    toolkit::fitStackToCurrentPage(m_body);
    contentLayout->addWidget(m_body);

    m_card = new SectionCard({}, content, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_card);

    showRows();

    m_stream = m_repository.inboxStream(m_publicId, this);
    connect(m_stream, &RowListStream::data, this, [this](const QList<RowMap> &rows) {
        // Each delivery is taken as the whole inbox, not as a change to it, so the old list goes
        // first.
        m_messages.clear();
        for (const RowMap &row : rows) {
            // Caught inside the loop, so a bad row costs only itself and the remaining rows still
            // show.
            try {
                m_messages.append(InboxMessage::fromRow(row));
            } catch (const InboxMessage::BadRow &e) {
                qCWarning(lcInbox) << "Skipping an inbox row ->" << e.what();
            }
        }
        showRows();
    });
    // A failing stream reads like an empty inbox.
    connect(m_stream, &RowListStream::error, this, [this](const QString &message) {
        qCWarning(lcInbox) << "Inbox stream error ->" << message;
        m_messages.clear();
        showRows();
    });
    toolkit::spawn(loadScans());

    // Relative times age while the card is open.
    auto *clock = new QTimer(this);
    clock->setInterval(60 * 1000);
    connect(clock, &QTimer::timeout, this, [this] {
        // Looked up again on each tick: a rebuild deletes the earlier entries, and pointers kept
        // from before would dangle.
        const auto items = m_list->findChildren<InboxItem *>();
        for (InboxItem *item : items)
            item->refreshTime();
        showScans();
    });
    clock->start();
}

void InboxCard::changeEvent(QEvent *event)
{
    // Items retranslate themselves: rebuilding them here would delete widgets that the sender of
    // this event may still be about to visit.
    if (event->type() == QEvent::LanguageChange && m_card) {
        // The test of m_card covers a change event that comes before the constructor has made it;
        // retranslate() sets its title.
        retranslate();
        showScans();
    }
    QWidget::changeEvent(event);
}

// Runs on each visit. Installing the filter again does no harm, as Qt moves a filter that is
// already installed instead of adding it twice.
void InboxCard::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A new visit: what is unread now is what the owner is about to see.
    m_tinted.clear();
    // Must come before markShownRead(): once marked, the rows arrive as read and no longer tell
    // which ones were new to this visit.
    for (const InboxMessage &message : std::as_const(m_messages)) {
        if (!message.isRead)
            m_tinted.insert(message.msgId);
    }
    // A minimised window shows nothing: what arrives meanwhile is read once it comes back.
    window()->installEventFilter(this);
    markShownRead();
    toolkit::spawn(loadScans());
}

bool InboxCard::eventFilter(QObject *watched, QEvent *event)
{
    // The filter runs before the window handles the event, so the check waits for the next turn of
    // the event loop and reads the state then.
    if (watched == window() && event->type() == QEvent::WindowStateChange)
        QTimer::singleShot(0, this, &InboxCard::markShownRead);
    return QWidget::eventFilter(watched, event);
}

// The constructor leaves these texts empty; they are first set through its call of showRows().
void InboxCard::retranslate()
{
    const AppStrings strings = AppStrings::of(this);
    m_card->setTitle(u"🐾 "_s + strings.petIsOneStepCloser());
    m_list->setAccessibleName(strings.inbox());
    m_empty->setText(strings.noMessagesYet());
}

void InboxCard::showRows()
{
    retranslate();
    // The widget is deleted as well as its layout item. Deleting the item alone would leave the
    // entry behind as a child of m_list.
    while (QLayoutItem *item = m_items->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // An update that still carries a deleted row must not bring its entry back.
    QList<InboxMessage> shown;
    for (const InboxMessage &message : std::as_const(m_messages)) {
        if (!m_deleted.contains(message.msgId))
            shown.append(message);
    }
    if (shown.isEmpty()) {
        // There is nothing to mark on this path: any message left is in m_deleted, which
        // markShownRead() skips too.
        m_body->setCurrentWidget(m_empty);
        Q_EMIT redrawn();
        return;
    }
    for (const InboxMessage &message : std::as_const(shown)) {
        // Keeps the tint through the rebuild that follows marking. A message arrives unread while
        // the card is visible, so its id is stored; when it comes again with isRead true, the
        // stored id still tints it, until the next show or until its position is opened.
        if (!message.isRead && isVisible())
            m_tinted.insert(message.msgId);
        auto *item = new InboxItem(message, !message.isRead || m_tinted.contains(message.msgId), m_list);
        // The lambdas hold their own copy of the message, because `shown` ends with this call
        // while the entry lives on.
        if (item->isLocation())
            connect(item, &InboxItem::tapped, this, [this, message] { toolkit::spawn(openPosition(message)); });
        connect(item, &InboxItem::deleteRequested, this, [this, message] { toolkit::spawn(deleteMessage(message)); });
        m_items->addWidget(item);
    }
    m_body->setCurrentWidget(m_list);
    // New entries have their delete button enabled, so a deletion still under way must be applied
    // to them again.
    showDeleting();
    Q_EMIT redrawn();
    markShownRead();
}

// Changes the entries in place. A rebuild would delete the very widget whose button was just used.
void InboxCard::showDeleting()
{
    const auto items = m_list->findChildren<InboxItem *>();
    for (InboxItem *item : items)
        item->setDeleting(m_deleting.contains(item->message().msgId));
}

// Sends the unread ids in one call. An id enters m_marking before the call starts and leaves it
// only on failure, so a rebuild meanwhile does not send it twice: with a and b unread and a
// already in the set, only b goes out.
void InboxCard::markShownRead()
{
    if (!isVisible() || window()->isMinimized())
        return;
    QStringList ids;
    for (const InboxMessage &message : std::as_const(m_messages)) {
        if (!message.isRead && !m_deleted.contains(message.msgId) && !m_marking.contains(message.msgId))
            ids.append(message.msgId);
    }
    if (ids.isEmpty())
        return;
    for (const QString &id : std::as_const(ids))
        m_marking.insert(id);
    toolkit::spawn(markRead(ids));
}

// The ids are taken by value, so the coroutine owns them during the wait; the caller's list is
// gone by then.
QCoro::Task<> InboxCard::markRead(QStringList messageIds)
{
    QPointer self(this);
    try {
        co_await m_repository.markInboxMessagesRead(messageIds);
    } catch (const std::exception &e) {
        // Left unread: the next visit tries again.
        qCWarning(lcInbox) << "Mark read error ->" << e.what();
        if (self) {
            for (const QString &id : std::as_const(messageIds))
                m_marking.remove(id);
        }
    }
    // Emitted after a failure too: it says that the attempt is over, not that it worked.
    if (self)
        Q_EMIT markedRead();
}

// Started by the constructor and by each show. A failed call keeps the numbers from the last
// success, and scansShown() is emitted either way while the card exists.
QCoro::Task<> InboxCard::loadScans()
{
    QPointer self(this);
    try {
        const ProfileScans scans = co_await m_repository.getProfileScans(m_publicId);
        if (!self)
            co_return;
        m_scans = scans;
    } catch (const std::exception &e) {
        qCWarning(lcInbox) << "Profile scans error ->" << e.what();
        if (!self)
            co_return;
    }
    showScans();
    Q_EMIT scansShown();
}

void InboxCard::showScans()
{
    // Unknown is not zero: until a load has succeeded the line stays hidden and does not claim
    // that the profile was never opened.
    if (!m_scans) {
        m_scansText->hide();
        return;
    }
    const AppStrings strings = AppStrings::of(this);
    // The sentence needs both a count and a time; with a count of 0 or no time, the other text is
    // used.
    m_scansText->setText(m_scans->count > 0 && m_scans->last
                             ? strings.profileOpened(m_scans->count, DateTexts::sinceText(*m_scans->last, QDateTime::currentDateTime(), strings))
                             : strings.profileNotOpenedYet());
    m_scansText->show();
}

// Marks the message read first and opens the map only if that worked. The id is in m_opening
// before the first wait, which is what turns away a second click.
QCoro::Task<> InboxCard::openPosition(InboxMessage message)
{
    const QString messageId = message.msgId;
    if (m_opening.contains(messageId))
        co_return;   // a second click while the first is handled
    QPointer self(this);
    const std::optional<double> latitude = message.lat;
    const std::optional<double> longitude = message.lng;
    // Both numbers are needed. This return comes before the id is stored, so there is nothing to
    // take back.
    if (!latitude || !longitude) {
        toolkit::SnackBar::show(this, AppStrings::of(this).invalidLocationData());
        Q_EMIT positionHandled(messageId);
        co_return;
    }
    m_opening.insert(messageId);
    qCDebug(lcInbox).noquote() << "Opening position of message" << messageId;
    try {
        co_await m_repository.markInboxAsRead(messageId);
    } catch (const std::exception &e) {
        // Not marked, not opened; the owner may try again.
        qCWarning(lcInbox) << "Mark read error ->" << e.what();
        if (self) {
            m_opening.remove(messageId);
            Q_EMIT positionHandled(messageId);
        }
        co_return;
    }
    if (!self)
        co_return;
    // An entry gets its tint when it is built, so the one on screen keeps it until the next
    // rebuild.
    m_tinted.remove(messageId);
    // A local copy stays alive during the wait even if the card and its member are destroyed.
    const OpenInMaps open = m_openInMaps;
    co_await open(*latitude, *longitude);
    if (!self)
        co_return;
    m_opening.remove(messageId);
    Q_EMIT positionHandled(messageId);
}

// Asks first, and takes the entry off the list only after the backend call has succeeded.
QCoro::Task<> InboxCard::deleteMessage(InboxMessage message)
{
    QPointer self(this);
    const AppStrings strings = AppStrings::of(this);
    toolkit::Confirmation question;
    question.title = strings.deleteMessage();
    question.text = strings.deleteMessageQuestion();
    question.cancelText = strings.cancel();
    question.confirmText = strings.delete_();
    question.destructive = true;
    const bool yes = co_await toolkit::confirm(this, question);
    // The card may be destroyed while the question is open. Nothing has been sent yet, so there is
    // nothing to undo.
    if (!self)
        co_return;
    // An id enters m_deleting only after a yes, so two questions about one message could both be
    // confirmed. The later one ends here while the first deletion is running.
    if (!yes || m_deleting.contains(message.msgId)) {
        Q_EMIT deleteHandled(message.msgId);
        co_return;
    }
    // The entry's delete button rests while the backend answers.
    m_deleting.insert(message.msgId);
    showDeleting();
    try {
        co_await m_repository.deleteInboxMessage(message.msgId);
    } catch (const std::exception &e) {
        qCWarning(lcInbox) << "Delete message error ->" << e.what();
        if (self) {
            // Releasing the id enables the button again, so the owner can retry.
            m_deleting.remove(message.msgId);
            showDeleting();
            toolkit::SnackBar::show(this, strings.messageNotDeleted());
            Q_EMIT deleteHandled(message.msgId);
        }
        co_return;
    }
    if (!self)
        co_return;
    // The id moves to m_deleted before the rebuild, so the entry disappears at once without
    // waiting for the stream.
    m_deleting.remove(message.msgId);
    m_deleted.insert(message.msgId);
    showRows();
    toolkit::SnackBar::show(this, strings.messageDeleted());
    Q_EMIT deleteHandled(message.msgId);
}
