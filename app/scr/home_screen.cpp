/*
 * Reads the signed-in owner's pets from the backend and shows them as cards with reminder dots and
 * unread counts. The constructor builds the page once, with or without a user, and a list query
 * then runs from refreshPets through showPets to setPets. Reminder dots take a second path: a full
 * load fills the set of pets, and feed events change it pet by pet through
 * setActiveReminderPetIds. Coroutines that touch the screen after a wait hold it in a QPointer,
 * since it may be destroyed meanwhile. An overtaken list answer or reminder check is recognised by
 * its number and dropped.
 */
#include "scr/home_screen.h"
#include "routes.h"

#include "l10n/app_strings.h"
#include "app_context.h"
#include "models/schema.h"
#include "supabase/client.h"
#include "toolkit/busy_indicator.h"
#include "toolkit/icons.h"
#include "toolkit/navigator.h"
#include "toolkit/scroll_page.h"
#include "toolkit/spawn.h"
#include "toolkit/theme.h"
#include "widgets/empty_pets_state.h"
#include "widgets/language_button.h"
#include "services/pet_repository.h"
#include "services/pet_feed.h"
#include "services/reminder_feed.h"
#include "toolkit/dialogs.h"
#include "widgets/pet_list.h"
#include "models/pet.h"
#include "services/inbox_notifier.h"
#include "services/notifications_service.h"
#include "widgets/reminder_dialog.h"
#include "widgets/top_bar.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSequentialAnimationGroup>
#include <QTimer>
#include <QVariantAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

Q_LOGGING_CATEGORY(lcHome, "kivo.home")

namespace {

// Also sets the room kept free below the cards and the empty state, so a larger button moves them
// along with it.
constexpr int fabSide = 56;

// The floating add button: a rounded square in the primary container colour with a plus,
// drawn here since the stylesheet's button shapes are made for text buttons.
class FloatingAddButton : public QAbstractButton
{
public:
    explicit FloatingAddButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setFixedSize(fabSide, fabSide);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // Makes Qt repaint when the pointer enters or leaves, which the underMouse() colour in
        // paintEvent relies on.
        setAttribute(Qt::WA_Hover);
    }
    QSize sizeHint() const override { return {fabSide, fabSide}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // In the 56 by 56 widget this leaves a box 54 wide and 53 high. The spare pixels at the
        // bottom hold the shadow: moved down by 1.5, it ends at 55.5 and is not clipped.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -2);
        painter.setPen(Qt::NoPen);
        // A soft shadow below, as the button floats over the list.
        painter.setBrush(QColor(0, 0, 0, 40));
        painter.drawRoundedRect(box.translated(0, 1.5), toolkit::Theme::radiusLarge, toolkit::Theme::radiusLarge);
        QColor fill = QColor::fromRgba(toolkit::colors::primaryContainer);
        if (isDown())
            fill = QColor::fromRgba(toolkit::colors::primaryFixedDim);
        else if (underMouse() || hasFocus())
            fill = fill.darker(106);
        painter.setBrush(fill);
        painter.drawRoundedRect(box, toolkit::Theme::radiusLarge, toolkit::Theme::radiusLarge);
        // The keyboard focus: the ring every other control shows, in the primary colour.
        if (hasFocus()) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(QColor::fromRgba(toolkit::colors::primary), 2));
            // The pen is 2 wide and centred on its path, so a path 1 inside the box puts the
            // ring's outer edge exactly on the button's edge. The radius shrinks by the same 1 to
            // keep the corners parallel.
            painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), toolkit::Theme::radiusLarge - 1,
                                    toolkit::Theme::radiusLarge - 1);
            painter.setPen(Qt::NoPen);
        }
        const QIcon plus = toolkit::icon(u"add"_s, QColor::fromRgba(toolkit::colors::onPrimaryContainer));
        const QSize iconSize(24, 24);
        plus.paint(&painter, QRect(box.center().toPoint() - QPoint(12, 12), iconSize));
    }
};

// A route result counts as "true" only when it is the boolean true.
bool isTrue(const QVariant &value)
{
    // The type is checked first because QVariant::toBool also converts numbers and strings: 1 or
    // "yes" would otherwise pass. An invalid QVariant, as from a page closed without a result,
    // gives false.
    return value.metaType().id() == QMetaType::Bool && value.toBool();
}

// A user whose id is empty counts as nobody signed in, so callers need to test only the optional
// before they use the id in a query.
std::optional<QString> signedInUserId()
{
    const auto user = kivo::supabase().auth().currentUser();
    if (!user || user->id.isEmpty())
        return std::nullopt;
    return user->id;
}

} // namespace

HomeScreen::HomeScreen(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"homeScreen"_s);
    // Must come before the pets are first read: refreshPets reaches updateBlink through
    // setLoading, and updateBlink uses the animation group without a null check.
    setUpBlink();
    const std::optional<QString> userId = signedInUserId();
    if (userId)
        buildSignedIn();
    else
        buildSignedOut();
    retranslate();
    refreshPets();
    if (userId) {
        // Connected before the first load is started, so a change that arrives while the load is
        // waiting still reaches reminderChanged.
        connect(&ReminderFeed::of(kivo::supabase()), &ReminderFeed::changed, this, &HomeScreen::reminderChanged);
        toolkit::spawn(loadActiveReminderPetIds());
        connect(&PetFeed::of(kivo::supabase()), &PetFeed::changed, this, &HomeScreen::petChanged);
        if (InboxNotifier *inbox = NotificationService::inboxNotifierIfMade())
            connect(inbox, &InboxNotifier::unreadChanged, this, &HomeScreen::showUnreadCounts);
    }
}

HomeScreen::~HomeScreen() = default;

void HomeScreen::petChanged(const supabase::PostgresChangePayload &change)
{
    // Lost mode may be switched on the details screen or on another device: a card whose pet
    // changed its lost flag brings the list up to date (lost pets come first).
    if (change.newRecord.isEmpty())
        return;
    // Null on the signed-out page, which has no list.
    if (!m_petList)
        return;
    const Pet pet = Pet::fromRow(change.newRecord);
    // The optional separates "listed and not lost" from "not listed". A pet without a card here
    // causes no reload, and neither does a change that leaves the lost flag as the card shows it,
    // such as a new name.
    const std::optional<bool> listedAsLost = m_petList->isLost(pet.petId);
    if (listedAsLost && *listedAsLost != pet.lost)
        refreshPets();
}

void HomeScreen::showUnreadCounts()
{
    if (m_petList)
        m_petList->refreshUnreadCounts();
    Q_EMIT unreadCountsShown();
}

supabase::RealtimeChannel *HomeScreen::reminderChannel() const
{
    // The check comes first so that asking for the channel never touches a client that has not
    // been set up.
    return kivo::hasSupabase() ? ReminderFeed::of(kivo::supabase()).channel() : nullptr;
}

void HomeScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    QTimer::singleShot(0, this, &HomeScreen::updateBlink);
    // Show events come again when the window is restored or the page returns to the top. The blink
    // is checked each time, but the reminder dialog and the second load of the dots belong to the
    // first showing only.
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // Once the first frame is up: the upcoming reminders, then the dots once more.
    QTimer::singleShot(0, this, [this] {
        toolkit::spawn(showReminders());
        toolkit::spawn(loadActiveReminderPetIds());
    });
}

void HomeScreen::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // isVisible() is already false here, so this pauses a running blink.
    updateBlink();
}

void HomeScreen::setUpBlink()
{
    // 0.25 to 1.0 in 700 ms along ease-in-out, and back, while a dot is in view (updateBlink).
    QEasingCurve easeInOut(QEasingCurve::BezierSpline);
    easeInOut.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    m_reminderBlinkController = new QSequentialAnimationGroup(this);
    // The two halves run one after the other, up and then down. One round takes 1400 ms and ends
    // at 0.25, where the next begins, so the loop shows no jump.
    for (const auto &[from, to] : {std::pair{0.25, 1.0}, std::pair{1.0, 0.25}}) {
        auto *half = new QVariantAnimation(m_reminderBlinkController);
        half->setStartValue(from);
        half->setEndValue(to);
        half->setDuration(700);
        half->setEasingCurve(easeInOut);
        connect(half, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            // Kept in a member as well as passed on, so that reminderBlinkOpacity() can report the
            // value while the animation is paused.
            m_reminderBlinkAnimation = value.toReal();
            if (m_petList)
                m_petList->setReminderDotOpacity(m_reminderBlinkAnimation);
        });
        m_reminderBlinkController->addAnimation(half);
    }
    // -1 repeats without end; only updateBlink pauses the group.
    m_reminderBlinkController->setLoopCount(-1);
}

void HomeScreen::updateBlink()
{
    // The blink costs a frame every 16 ms: it runs only while a dot can be seen, so a screen at
    // rest (no dot, dots scrolled away, another route on top, a hidden window) does nothing.
    const bool dotInView = isVisible() && m_petList && m_petList->reminderDotInView();
    // Paused is told apart from stopped below: a paused blink resumes at the opacity where it
    // halted, while start() would begin again at 0.25. Calling this often is cheap, as nothing
    // happens when the state already fits.
    const bool running = m_reminderBlinkController->state() == QAbstractAnimation::Running;
    if (dotInView && !running) {
        if (m_reminderBlinkController->state() == QAbstractAnimation::Paused)
            m_reminderBlinkController->resume();
        else
            m_reminderBlinkController->start();
    } else if (!dotInView && running) {
        m_reminderBlinkController->pause();
    }
}

// Replaces the whole set of dots with what the backend reports. On an error the dots shown so far
// stay, and the loaded signal is still sent so that a listener is not left waiting.
QCoro::Task<> HomeScreen::loadActiveReminderPetIds()
{
    const std::optional<QString> userId = signedInUserId();
    if (!userId)
        co_return;
    QPointer self(this);
    QList<RowMap> active;
    try {
        PetRepository repository(kivo::supabase());
        active = co_await repository.getActiveReminders(*userId);
    } catch (const std::exception &e) {
        qCWarning(lcHome) << "Active reminders error ->" << e.what();
        if (self)
            Q_EMIT self->activeReminderPetIdsLoaded();
        co_return;
    }
    if (!self)
        co_return;
    QSet<QString> petIds;
    // Cleared only after the answer has arrived, so a failed load leaves the known reminders
    // usable for deletion events.
    self->m_reminderPets.clear();
    for (const RowMap &row : std::as_const(active)) {
        const QString petId = row.value(db::column::petId).toString();
        petIds.insert(petId);
        // One entry per reminder, while the set holds each pet once. Rows r1 and r2, both for pet
        // p, give two entries here and a single dot.
        self->m_reminderPets.insert(row.value(db::column::remId).toString(), petId);
    }
    self->setActiveReminderPetIds(petIds);
    Q_EMIT self->activeReminderPetIdsLoaded();
}

// Turns one feed event into a change of the dots. An active reminder adds the dot at once; another
// status, or a deletion, first has to ask whether the pet has a further active reminder.
void HomeScreen::reminderChanged(const supabase::PostgresChangePayload &change)
{
    // A deletion has no new row, so the pet is then sought in the old one.
    QJsonValue pet = change.newRecord.value(db::column::petId);
    if (pet.isUndefined() || pet.isNull())
        pet = change.oldRecord.value(db::column::petId);
    // Ids may come as JSON strings or numbers; the detour through QVariant turns the number 42
    // into "42". A missing or null value becomes an empty string.
    QString petId = pet.isString() ? pet.toString() : pet.toVariant().toString();
    const QJsonObject row = change.newRecord.isEmpty() ? change.oldRecord : change.newRecord;
    const QString reminderId = row.value(db::column::remId).toString();
    // Has to run before the entry is removed below, or a deletion that carries only the reminder's
    // id could no longer be matched to its pet.
    if (petId.isEmpty())
        petId = m_reminderPets.value(reminderId);   // a deletion told by its id alone
    if (petId.isEmpty())
        return;
    const QJsonValue statusValue = change.newRecord.value(db::column::status);
    const QString status = statusValue.isString() ? statusValue.toString() : QString();
    if (status == u"active")
        m_reminderPets.insert(reminderId, petId);
    else
        m_reminderPets.remove(reminderId);
    // The counter runs over all pets, and the hash keeps the latest number for each pet. If event
    // 5 ends a reminder of pet p and event 6 then activates another, p holds 6, and the check
    // started by event 5 finds that it has been overtaken.
    const quint64 event = ++m_reminderEventCount;
    m_reminderEvents.insert(petId, event);
    qCDebug(lcHome).noquote() << "Reminder change -> pet" << petId << "status" << (status.isEmpty() ? u"none"_s : status);
    if (status == u"active") {
        // A copy, because setActiveReminderPetIds compares the new set with the member. Changing
        // the member in place would make both equal, and neither the cards nor the listeners would
        // be told.
        QSet<QString> petIds = m_activeReminderPetIds;
        petIds.insert(petId);
        setActiveReminderPetIds(petIds);
        Q_EMIT reminderEventHandled(petId);
        return;
    }
    // This reminder is done or gone; the dot stays while the pet has another active one.
    if (m_activeReminderPetIds.contains(petId))
        toolkit::spawn(keepDotIfStillActive(petId, event));
    else
        Q_EMIT reminderEventHandled(petId);
}

// Takes its arguments by value: they live in the coroutine's frame, while the caller's strings are
// gone once it returns at the first wait.
QCoro::Task<> HomeScreen::keepDotIfStillActive(QString petId, quint64 event)
{
    QPointer self(this);
    bool stillActive = false;
    try {
        PetRepository repository(kivo::supabase());
        stillActive = co_await repository.hasActiveReminder(petId);
    } catch (const std::exception &e) {
        qCWarning(lcHome) << "Active reminder check error ->" << e.what();
    }
    if (!self)
        co_return;
    // A later event for the same pet has decided meanwhile.
    if (self->m_reminderEvents.value(petId) == event && !stillActive) {
        QSet<QString> petIds = self->m_activeReminderPetIds;
        petIds.remove(petId);
        self->setActiveReminderPetIds(petIds);
    }
    // Sent also when the check was overtaken or the dot stays, so each event that started a check
    // gets its closing signal as long as the screen lives.
    Q_EMIT self->reminderEventHandled(petId);
}

void HomeScreen::setActiveReminderPetIds(QSet<QString> petIds)
{
    // An unchanged set ends here, so a repeated load neither touches the cards nor sends the
    // signal.
    if (petIds == m_activeReminderPetIds)
        return;
    m_activeReminderPetIds = std::move(petIds);
    showReminderDots();
    Q_EMIT activeReminderPetIdsChanged();
}

void HomeScreen::showReminderDots()
{
    if (m_petList)
        m_petList->setReminderPets(m_activeReminderPetIds);
    // After the layout has placed new cards, so that their visible parts are known.
    QTimer::singleShot(0, this, &HomeScreen::updateBlink);
}

QCoro::Task<> HomeScreen::showReminders()
{
    if (!signedInUserId())
        co_return;
    QPointer self(this);
    QList<RowMap> upcoming;
    try {
        PetRepository repository(kivo::supabase());
        upcoming = co_await repository.getUpcomingReminders();
    } catch (const std::exception &e) {
        qCWarning(lcHome) << "Upcoming reminders error ->" << e.what();
        co_return;
    }
    // The query may take a while. If the user has opened another page by then, or nothing is due,
    // no dialog appears.
    if (!self || upcoming.isEmpty() || !self->isVisible())
        co_return;
    // The screen is the dialog's parent, so destroying the screen during the wait destroys the
    // dialog too. The QPointer then turns null, the chosen id stays empty and the delete below
    // does nothing.
    QPointer<ReminderDialog> dialog = new ReminderDialog(upcoming, self);
    co_await toolkit::showDialog(dialog);
    const QString petId = dialog ? dialog->chosenPetId() : QString();
    delete dialog;
    if (!self || petId.isEmpty())
        co_return;
    // Straight to the pet's reminders; coming back reloads neither the list nor the dots.
    if (toolkit::Navigator *navigator = toolkit::Navigator::of(self)) {
        (void)routes::openPetDetails(*navigator, petId, routes::PetTab::Reminders);
    }
}

void HomeScreen::buildSignedOut()
{
    // Only this label is made; the body, the list and the buttons stay null. That is why the
    // methods shared by both forms of the page test those pointers first.
    m_notSignedIn = new QLabel(this);
    m_notSignedIn->setObjectName(u"notSignedInText"_s);
    m_notSignedIn->setAlignment(Qt::AlignCenter);
    m_notSignedIn->setWordWrap(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_notSignedIn);
}

void HomeScreen::buildSignedIn()
{
    auto *topBar = new TopBar(this);
    topBar->setTitle(u"KiVo"_s);
    auto *language = new LanguageButton(topBar);
    m_logoutButton = new QToolButton(topBar);
    m_logoutButton->setObjectName(u"logoutButton"_s);
    m_logoutButton->setIcon(toolkit::icon(u"logout"_s));
    m_logoutButton->setIconSize(QSize(24, 24));
    m_logoutButton->setCursor(Qt::PointingHandCursor);
    topBar->addTrailingWidget(language);
    topBar->addTrailingWidget(m_logoutButton);

    m_body = new QStackedWidget(this);
    m_body->setObjectName(u"petsBody"_s);

    // Has to be the first page added, because setLoading selects it by index 0.
    auto *loadingPage = new QWidget(m_body);
    auto *spinner = new toolkit::BusyIndicator(loadingPage);
    spinner->setObjectName(u"petsLoading"_s);
    auto *loadingLayout = new QVBoxLayout(loadingPage);
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_body->addWidget(loadingPage);

    m_empty = new EmptyPetsState(m_body);
    // The floating button's corner stays clear, so it never covers the text in a small window.
    m_empty->setContentsMargins(0, 0, 0, fabSide + 2 * toolkit::Theme::spacing);
    m_body->addWidget(m_empty);

    m_petList = new PetList;
    // Room at the bottom so the floating button never covers the last card's info button.
    m_petList->setContentsMargins(toolkit::Theme::spacing, toolkit::Theme::spacingSmall, toolkit::Theme::spacing,
                                  fabSide + 2 * toolkit::Theme::spacing);
    // The list asks through this function whenever it needs a count. The notifier is looked up
    // anew on each call, so one made after this screen is found too, and until then the count is
    // 0.
    m_petList->setUnreadCounts([](const QString &petId) {
        InboxNotifier *inbox = NotificationService::inboxNotifierIfMade();
        return inbox ? inbox->unreadCount(petId) : 0;
    });
    // Newly placed or moved cards can bring a dot into view or take the last one out of it, so the
    // blink is decided again.
    connect(m_petList, &PetList::cardsPlaced, this, &HomeScreen::updateBlink);
    connect(m_petList, &PetList::detailsRequested, this, [this](const QString &petId, bool draft) {
        // A draft goes back to the wizard under its own id; a finished pet opens its details.
        toolkit::spawn(draft ? openAddPet(petId) : openDetails(petId, routes::PetTab::Details));
    });
    connect(m_petList, &PetList::inboxRequested, this,
            [this](const QString &petId) { toolkit::spawn(openDetails(petId, routes::PetTab::Inbox)); });
    m_list = m_petList->scrollArea();
    m_body->addWidget(m_list);
    m_body->setCurrentWidget(m_empty);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(topBar);
    layout->addWidget(m_body, 1);

    m_addButton = new FloatingAddButton(this);
    m_addButton->setObjectName(u"addPetButton"_s);
    // The button is in no layout. It lies over the body as a later sibling, so placeAddButton has
    // to move it whenever the size or the reading direction changes.
    m_addButton->raise();
    placeAddButton();
    // Tab goes from the top bar through the cards to the add button that floats over them.
    m_petList->setTabNeighbours(m_logoutButton, m_addButton);

    connect(m_logoutButton, &QToolButton::clicked, this, [this] { toolkit::spawn(logout()); });
    connect(m_addButton, &QAbstractButton::clicked, this, [this] { toolkit::spawn(openAddPet()); });
}

void HomeScreen::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    else if (event->type() == QEvent::LayoutDirectionChange)
        placeAddButton();
    QWidget::changeEvent(event);
}

void HomeScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeAddButton();
    // A new height can reveal or hide dots without a scroll.
    if (m_reminderBlinkController)
        updateBlink();
}

void HomeScreen::retranslate()
{
    const AppStrings strings = AppStrings::of(this);
    if (m_notSignedIn)
        m_notSignedIn->setText(strings.notSignedIn());
    if (m_logoutButton)
        m_logoutButton->setToolTip(strings.logout());
    if (m_addButton)
        m_addButton->setToolTip(strings.addPet());
}

void HomeScreen::placeAddButton()
{
    if (!m_addButton)
        return;
    // At the end of the readable column the cards stand in, not in a wide window's far corner.
    const int margin = toolkit::Theme::spacing;
    // Taking a readable width of 600, a margin of 16 and a window 1000 wide: left is 200, and x is
    // 200 + 600 - 16 - 56 = 728, or 216 from right to left. In a window narrower than the column,
    // left is 0 and the window's own edge counts.
    const int column = std::min(width(), toolkit::Theme::readableWidth);
    const int left = (width() - column) / 2;
    const int y = height() - margin - m_addButton->height();
    const int x = isRightToLeft() ? left + margin : left + column - margin - m_addButton->width();
    m_addButton->move(x, y);
}

// Static, so it cannot touch a screen that goes away during the wait. Errors pass through to
// showPets, which handles them.
QCoro::Task<QList<QJsonObject>> HomeScreen::loadPets(QString ownerId)
{
    const QJsonArray rows = co_await kivo::supabase()
                                .from(db::table::pets)
                                .select(u"*"_s)
                                .eq(db::column::ownerUid, ownerId)
                                .order(db::column::createdAt, /*ascending=*/false, /*nullsFirst=*/false)
                                .execute();
    QList<QJsonObject> pets;
    pets.reserve(rows.size());
    for (const QJsonValue &row : rows)
        pets.append(row.toObject());
    co_return pets;
}

void HomeScreen::refreshPets()
{
    const std::optional<QString> ownerId = signedInUserId();
    if (!ownerId || !m_body)
        return;
    // Each query gets its own number. When query 2 starts before query 1 has answered, the member
    // holds 2, the answer to 1 is dropped in showPets, and the page keeps loading until 2 arrives.
    toolkit::spawn(showPets(*ownerId, ++m_generation));
}

QCoro::Task<> HomeScreen::showPets(QString ownerId, int generation)
{
    QPointer self(this);
    setLoading(true);
    QList<QJsonObject> pets;
    try {
        pets = co_await loadPets(ownerId);
    } catch (const std::exception &e) {
        // The empty state stands for a list that cannot be read, too.
        qCWarning(lcHome) << "Load pets error ->" << e.what();
    }
    if (!self || generation != self->m_generation)
        co_return;
    // The page is chosen before loading ends, so a listener to loadingChanged(false) already finds
    // the rows or the empty state in place.
    setPets(pets);
    setLoading(false);
}

void HomeScreen::setLoading(bool loading)
{
    if (loading) {
        // Done even when a query is already running; only the signal below is limited to real
        // changes. Two overlapping queries thus send one true and, after the later answer, one
        // false.
        m_body->setCurrentIndex(0);
        updateBlink();   // the list is out of view while it loads
    }
    if (m_loading == loading)
        return;
    m_loading = loading;
    Q_EMIT loadingChanged(loading);
}

void HomeScreen::setPets(const QList<QJsonObject> &pets)
{
    if (pets.isEmpty()) {
        // The old cards are cleared as well as hidden, so later questions to the list, such as
        // isLost or the dots in view, do not meet pets that are gone.
        m_petList->setPets({});
        m_body->setCurrentWidget(m_empty);
        showReminderDots();   // none left: the blink stops
        return;
    }
    // Shown first, so that the list lays its cards out at the size it is shown at.
    m_body->setCurrentWidget(m_list);
    // Lost pets first; newest first within each group, as the query gave them.
    QList<QJsonObject> ordered = pets;
    // The partition has to be stable to keep the order by date. With B and D lost, A, B, C, D
    // becomes B, D, A, C.
    std::stable_partition(ordered.begin(), ordered.end(), [](const QJsonObject &pet) { return Pet::fromRow(pet).lost; });
    m_petList->setPets(ordered);
    showReminderDots();
    Q_EMIT unreadCountsShown();
}

QCoro::Task<> HomeScreen::openAddPet(QString draftId)
{
    QPointer self(this);
    toolkit::Navigator *navigator = toolkit::Navigator::of(this);
    if (!navigator)
        co_return;
    try {
        // Named, not a temporary inside the co_await (g++ 12 may destroy such a temporary twice).
        QVariantMap draft;
        if (!draftId.isEmpty())
            draft.insert(u"pet_id"_s, draftId);
        // Stays invalid for a new pet, so the wizard's route gets a map only when there is a draft
        // to continue.
        QVariant arguments;
        if (!draftId.isEmpty())
            arguments = draft;
        co_await navigator->pushNamed(routes::addPet, arguments);
    } catch (const std::exception &e) {
        qCWarning(lcHome) << "Add pet route error ->" << e.what();
    }
    // The wizard's result is not consulted: the list is read again however the wizard ended, even
    // after an error on the route.
    if (self)
        self->refreshPets();
}

QCoro::Task<> HomeScreen::openDetails(QString petId, routes::PetTab tab)
{
    QPointer self(this);
    toolkit::Navigator *navigator = toolkit::Navigator::of(this);
    if (!navigator)
        co_return;
    // Resumes when the details page closes. Unlike the wizard, that page must return the boolean
    // true to cause a reload.
    const QVariant result = co_await routes::openPetDetails(*navigator, petId, tab);
    if (self && isTrue(result))
        self->refreshPets();
}

QCoro::Task<> HomeScreen::logout()
{
    if (!m_logoutButton->isEnabled())
        co_return;   // a second click while signing out
    QPointer self(this);
    // Disabled before the wait, so the check above stops a second sign-out. Only a failure enables
    // it again; after success the page is being left.
    m_logoutButton->setEnabled(false);
    try {
        co_await kivo::supabase().auth().signOut();
    } catch (const std::exception &e) {
        qCWarning(lcHome) << "Logout error ->" << e.what();
        if (self)
            self->m_logoutButton->setEnabled(true);
        co_return;
    }
    if (!self)
        co_return;
    if (toolkit::Navigator *navigator = toolkit::Navigator::of(self))
        navigator->pushNamedAndRemoveUntil(routes::login, toolkit::removeAll());
}
