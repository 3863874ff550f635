/*
 * Shows one pet in four tabs (details, reminders, QR code, inbox) and lets the owner edit it,
 * change its photo, mark it lost, link a tag or delete it. The constructor builds the widgets,
 * reads the pet id from the route's arguments and starts a row stream: the first row fills the
 * form, later ones only refresh the lost flag. Many form values live in members beside their
 * widgets, and applyEditMode(), showLost() and refreshQrCard() bring the widgets in line with
 * them. Backend work runs in coroutines that check a QPointer to the screen after waiting, because
 * the page may be gone by then.
 */
#include "scr/pet_details_screen.h"
#include "routes.h"

#include "l10n/app_strings.h"
#include "l10n/follow_language.h"
#include "app_context.h"
#include "models/pet.h"
#include "models/schema.h"
#include "scr/tag_order_screen.h"
#include "services/qr_codes.h"
#include "supabase/client.h"
#include "l10n/failure_text.h"
#include "scr/add_pet_texts.h"
#include "supabase/error.h"
#include "toolkit/accessibility.h"
#include "toolkit/alert_dialog.h"
#include "toolkit/busy_button.h"
#include "toolkit/busy_indicator.h"
#include "toolkit/dialogs.h"
#include "toolkit/icons.h"
#include "toolkit/navigator.h"
#include "toolkit/network_image.h"
#include "toolkit/pickers.h"
#include "toolkit/scroll_page.h"
#include "toolkit/snack_bar.h"
#include "toolkit/spawn.h"
#include "toolkit/switch.h"
#include "toolkit/theme.h"
#include "services/platform_facilities.h"
#include "utils/date_texts.h"
#include "utils/photo_preparation.h"
#include "utils/pet_date_utils.h"
#include "widgets/app_dropdown.h"
#include "widgets/field_text.h"
#include "widgets/section_card.h"
#include "widgets/switch_row.h"
#include "widgets/top_bar.h"
#include "widgets/pet.details/inbox_card.h"
#include "widgets/pet.details/qr_share_actions.h"
#include "widgets/pet.details/reminder_tab.h"
#include "widgets/qr_actions_row.h"
#include "widgets/qr_code_view.h"

#include <QCheckBox>
#include <QEvent>
#include <QPlainTextEdit>
#include <QFile>
#include <QScrollArea>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <typeinfo>

using namespace Qt::Literals::StringLiterals;

Q_LOGGING_CATEGORY(lcPetDetails, "kivo.pets.details")

namespace {

// With a code view 260 pixels wide, the margins on both sides make the panel at least 260 + 2 * 24
// = 308 pixels wide.
constexpr int qrSide = 260;
constexpr int qrMargin = 24;

// The values as they are stored, the same in every language. Their order must match the label
// lists that retranslate() passes to setOptions(): "Cat" at index 1 goes with strings.cat(). "Dog"
// is also compared literally in the species handler and in applyEditMode().
const QStringList speciesValues = {u"Dog"_s, u"Cat"_s, u"Bird"_s, u"Other"_s};
const QStringList genderValues = {u"male"_s, u"female"_s, u"unknown"_s};
const QStringList serviceTypeValues = {u"none"_s, u"diabetes"_s, u"blind_assist"_s, u"other"_s};

// One of the four tabs: its icon over its label. The tabs share the row's width equally, and a
// label longer than its tab's share goes on to a second line rather than being cut (Turkish at
// phone width); the stylesheet draws the background, the underline and the focus ring.
class TabButton : public QToolButton
{
public:
    explicit TabButton(QWidget *parent)
        : QToolButton(parent)
    {
        // With the Ignored policy the width of the hint does not count, so the equal stretch
        // factors alone divide the row: 360 pixels give four tabs of 90, however long a label is.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

    // The height depends on the present width, since the label is measured wrapped. With a font 16
    // pixels high one line gives 6 + 22 + 2 + 16 + 7 = 53, and two lines give 69. Taking at least
    // one font height keeps a tab without text as tall as its neighbours.
    QSize sizeHint() const override
    {
        const int lines = fontMetrics().boundingRect(labelArea(), labelFlags(), text()).height();
        return {iconSide, top + iconSide + gap + std::max(lines, fontMetrics().height()) + bottom};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QToolButton::resizeEvent(event);
        updateGeometry();   // the label may take one line more or less at the new width
    }

    void paintEvent(QPaintEvent *) override
    {
        // The style draws only the button's background and frame, from an option without text and
        // icon; both are then painted by hand, because the label has to wrap. Left in the option,
        // they would be drawn twice. The label's colour follows the checked state here, while the
        // icon arrives already coloured from showTabButton().
        QStylePainter painter(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        option.text.clear();
        option.icon = QIcon();
        painter.drawComplexControl(QStyle::CC_ToolButton, option);
        icon().paint(&painter, QRect((width() - iconSide) / 2, top, iconSide, iconSide));
        painter.setPen(QColor::fromRgba(isChecked() ? toolkit::colors::primary : toolkit::colors::onSurfaceVariant));
        painter.drawText(labelArea(), labelFlags(), text());
    }

private:
    static constexpr int iconSide = 22;
    static constexpr int top = 6;
    static constexpr int gap = 2;
    static constexpr int bottom = 7;   // padding and the underline
    static constexpr int sidePadding = 2;

    QRect labelArea() const
    {
        const int labelTop = top + iconSide + gap;
        // For a tab of 90 by 53 this is 86 wide and 53 - 30 - 7 + 2 = 18 high: the label may reach
        // two pixels into the bottom padding. The lower bound of 1 keeps the rectangle valid
        // before the first layout.
        return QRect(sidePadding, labelTop, std::max(1, width() - 2 * sidePadding), std::max(1, height() - labelTop - bottom + 2));
    }
    // Shared by measuring and painting, so the height reserved fits the text drawn. The mnemonic
    // flag makes "&&" appear as one "&", which retranslate() counts on.
    static int labelFlags() { return Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap | Qt::TextShowMnemonic; }
};
} // namespace

PetDetailsScreen::PetDetailsScreen(const QVariant &arguments, QWidget *parent)
    : QWidget(parent), m_repository(kivo::supabase())
{
    setObjectName(u"petDetailsScreen"_s);
    // The order matters: open() writes to widgets that buildScreen() makes, and showLost() comes
    // last to lock the lost switches while m_filled is still false.
    buildScreen();
    open(arguments);
    showLost(false);   // the switches wait for the pet's row
}

PetDetailsScreen::~PetDetailsScreen() = default;

// Takes the user from the session and the pet from the route's arguments. If either is missing,
// the screen closes with a message and no stream is started; otherwise the spinner gives way to
// the tabs, which stay empty until the first row arrives in onPetRow().
void PetDetailsScreen::open(const QVariant &arguments)
{
    const AppStrings strings = AppStrings::of(this);
    // Only an empty field gets the default message. The stored one replaces it later, in
    // loadOwnerPhone(), when the profile has one.
    if (m_publicMessageCtrl->text().trimmed().isEmpty())
        m_publicMessageCtrl->setText(strings.defaultLostMessage());

    if (const auto user = kivo::supabase().auth().currentUser())
        m_userId = user->id;
    if (m_userId.isEmpty()) {
        // Put off to the event loop because the constructor calls open(): until it has returned,
        // the navigator cannot have this screen as its current page, and closeWithMessage() would
        // find nothing to pop. With `this` as context the timer lapses if the screen is destroyed
        // first.
        QTimer::singleShot(0, this, [this] { closeWithMessage(AppStrings::of(this).userNotSignedIn()); });
        return;
    }

    const QVariantMap map = arguments.toMap();
    const QVariant petId = map.value(u"pet_id"_s);
    // The type is checked, not converted: QVariant would turn a number into text without
    // complaint, but only a real, non-empty string counts as a pet id.
    if (petId.metaType().id() == QMetaType::QString && !petId.toString().isEmpty()) {
        m_petId = petId.toString();
        const QVariant tab = map.value(u"initial_tab"_s);
        const int type = tab.metaType().id();
        const bool integral = type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt
                              || type == QMetaType::ULongLong;
        // Only whole numbers from 0 to 3 name one of the four tabs. A 7, a "2" given as text or a
        // 2.0 is ignored, and m_initialTab keeps its value.
        if (integral && tab.toLongLong() >= 0 && tab.toLongLong() <= 3)
            m_initialTab = tab.toInt();
    }
    if (m_petId.isEmpty()) {
        QTimer::singleShot(0, this, [this] {
            closeWithMessage(AppStrings::pick(this, u"این حیوان خانگی باز نشد."_s, u"This pet could not be opened."_s,
                                              u"Bu evcil hayvan açılamadı."_s));
        });
        return;
    }

    m_started = true;
    // Made here and not with the rest of its tab, because the card needs the pet id when it is
    // constructed.
    m_remindersCard = new RemindersCard(m_petId);
    m_remindersHolder->addWidget(m_remindersCard);
    m_tabs->setCurrentIndex(m_initialTab);
    // Page 1 holds the tabs; page 0 is the spinner shown so far.
    m_pages->setCurrentIndex(1);
    PetRowStream *stream = m_repository.petStream(m_petId, this);
    connect(stream, &PetRowStream::data, this, &PetDetailsScreen::onPetRow);
    connect(stream, &PetRowStream::error, this,
            [](const QString &message) { qCWarning(lcPetDetails) << "Pet stream error ->" << message; });
    // Started from the event loop, so a listener that connects to busyChanged() right after
    // construction still hears the first change.
    QTimer::singleShot(0, this, [this] { toolkit::spawn(loadNotifyPrefs()); });
}

// Works once: m_closing stays set, so a second reason to close adds no second message or pop.
// `result` goes to whoever opened the page, true standing for a pet that is gone. The pop happens
// only while this screen is on top, since otherwise it would close the page lying above it.
void PetDetailsScreen::closeWithMessage(const QString &message, const QVariant &result)
{
    if (m_closing)
        return;
    m_closing = true;
    toolkit::SnackBar::show(this, message);
    toolkit::Navigator *navigator = toolkit::Navigator::of(this);
    if (navigator && navigator->currentPage() == this)
        navigator->pop(result);
}

// Runs for each row of the stream. An empty row means the pet has gone. While a lost switch is on
// its way its rows are not followed, because one sent before the change would flip the switch back
// for a moment.
void PetDetailsScreen::onPetRow(const RowMap &row)
{
    if (row.isEmpty()) {
        // Deleted elsewhere (another window or device): an empty form that a save would write
        // back helps nobody. Our own deletion ends the screen by itself.
        if (!m_deleting)
            closeWithMessage(AppStrings::pick(this, u"این حیوان دیگر وجود ندارد."_s, u"This pet no longer exists."_s,
                                              u"Bu evcil hayvan artık yok."_s),
                             true);
        return;
    }
    // Lost mode is switched in one click, here or elsewhere: it follows every row, so a save
    // never writes back a stale flag.
    if (m_filled && !m_lostBusy)
        showLost(Pet::fromRow(row).lost);
    // Only the first row fills the form. Later ones would overwrite what the owner is typing, and
    // after a save the form already shows what was sent.
    if (m_editMode || m_filled)
        return;
    fillFromMap(row);
    // fillFromMap() has shown the lost flag while m_filled was still false, so the switches were
    // left locked. Setting the flag and calling showLost() once more is what releases them.
    m_filled = true;
    showLost(m_lostMode);
    Q_EMIT filled();
}

void PetDetailsScreen::fillFromMap(const RowMap &row)
{
    // Blocked for the whole method, and again inside showForm(). Nesting is harmless: a
    // QSignalBlocker puts back the state it found, so the inner ones leave these in force.
    const QSignalBlocker blockSocial(m_socialSwitch), blockTrained(m_trainedSwitch),
        blockService(m_serviceDogSwitch), blockCondition(m_conditionSwitch);

    const Pet pet = Pet::fromRow(row);
    showForm(pet);

    m_publicId = pet.publicId;
    m_qrType = pet.qrType;
    if (m_publicId) {
        m_publicUrl = qrcodes::publicProfileAddress(*m_publicId);
        // A pet with a physical tag has a public address as well, but the code is on the tag
        // itself, so the generated one stays hidden.
        m_showQr = m_qrType != Pet::physicalTag;
        // The phone and the public message belong to the public profile and not to the pet's row,
        // so they are read separately and appear a little later.
        toolkit::spawn(loadOwnerPhone(*m_publicId));
    } else {
        m_publicUrl.reset();
        m_showQr = false;
    }
    showLost(pet.lost);
    m_imagePath = pet.imagePath.trimmed();
    showPhoto();
    if (m_qrType == Pet::physicalTag)
        toolkit::spawn(loadTag());
    // These three come after all the members are set, as they read the species, the QR type, the
    // public id and the address from them. A tag's serial may still be on its way; loadTag()
    // refreshes the card again when it has come.
    applyEditMode();
    refreshQrCard();
    refreshInboxTab();
}

void PetDetailsScreen::showPhoto()
{
    // m_imagePath is a path inside the storage bucket and not an address, so the address is
    // derived from it each time the photo is shown.
    if (m_imagePath.isEmpty())
        m_photo->setUrl(QUrl());
    else
        m_photo->setUrl(QUrl(kivo::supabase().storage().from(db::bucket::petImages).getPublicUrl(m_imagePath)));
}

void PetDetailsScreen::setPhotoBusy(bool busy)
{
    // Without a real change nothing happens, so listeners hear photoBusyChanged() once at the
    // start and once at the end of a replacement.
    if (m_photoBusy == busy)
        return;
    m_photoBusy = busy;
    m_changePhotoButton->setBusy(busy);
    Q_EMIT photoBusyChanged(busy);
}

// Picked, prepared as the wizard prepares a photo (upright, at most 2048 px, JPEG 85, no EXIF),
// uploaded under a new name and shown; the old picture is removed once the new one is stored.
QCoro::Task<> PetDetailsScreen::replacePhoto()
{
    if (m_photoBusy || m_petId.isEmpty() || m_userId.isEmpty())
        co_return;
    // The screen can be destroyed during each co_await below. From there on members may be touched
    // only after `self` has been found still set.
    QPointer self(this);
    std::optional<QString> chosen;
    try {
        chosen = co_await platform::ImagePicker::instance().pickImage();
    } catch (const std::exception &error) {
        // A picker that fails leaves `chosen` empty and so ends like one the user cancelled:
        // quietly, with only a line in the log.
        qCWarning(lcPetDetails) << "Image picker error ->" << error.what();
    }
    if (!self || !chosen)
        co_return;
    // The folder is made for the first photo and kept for the next ones; QTemporaryDir removes it
    // with the screen. The prepared file has the same name each time.
    if (!m_photoDir)
        m_photoDir = std::make_unique<QTemporaryDir>();
    const QString target = m_photoDir->filePath(u"photo.jpg"_s);
    setPhotoBusy(true);
    const PhotoPreparation::Result prepared = co_await PhotoPreparation::prepareInBackground(*chosen, target);
    if (!self)
        co_return;
    const AppStrings strings = AppStrings::of(this);
    if (prepared.problem != PhotoPreparation::Problem::None) {
        setPhotoBusy(false);
        toolkit::SnackBar::show(this, AddPetTexts(this).photoProblem(prepared.problem), toolkit::SnackBar::Style::Error);
        co_return;
    }
    QString why;
    QString stored;
    try {
        stored = co_await m_repository.replacePetImage(prepared.path, m_petId, m_userId, m_imagePath);
    } catch (const std::exception &e) {
        qCWarning(lcPetDetails) << "Photo not replaced ->" << e.what();
        // `strings` and `why` are locals of the coroutine, so the text can be made here before it
        // is known whether the screen still exists.
        why = failureText(strings, e,
                          strings.choose(u"عکس ذخیره نشد. دوباره تلاش کنید."_s, u"The photo could not be saved. Please try again."_s,
                                         u"Fotoğraf kaydedilemedi. Lütfen tekrar deneyin."_s));
    }
    // Done before the check of `self`, so the prepared copy goes away on success, on failure and
    // when the screen has closed meanwhile. It needs only a local value.
    QFile::remove(prepared.path);
    if (!self)
        co_return;
    setPhotoBusy(false);
    if (!why.isEmpty()) {
        toolkit::SnackBar::show(this, why, toolkit::SnackBar::Style::Error);
        co_return;
    }
    // Changed only after a success. After a failure the old picture stays on show, and the next
    // attempt still hands the right old path to replacePetImage().
    m_imagePath = stored;
    showPhoto();
    toolkit::SnackBar::show(this, strings.choose(u"عکس به‌روز شد."_s, u"Photo updated."_s, u"Fotoğraf güncellendi."_s));
}

void PetDetailsScreen::showForm(const Pet &pet)
{
    // setChecked() would otherwise run the toggled() handlers. Going from on to off, the condition
    // switch would clear the notes set a few lines above, and the service-dog switch would reset
    // the service type to "none".
    const QSignalBlocker blockSocial(m_socialSwitch), blockTrained(m_trainedSwitch),
        blockService(m_serviceDogSwitch), blockCondition(m_conditionSwitch);
    m_nameCtrl->setText(pet.name);
    m_species = pet.species;
    // The birth date is held twice: as the stored text and, if that can be read, as a day. A text
    // that is no day leaves m_birthDate empty; it is then shown as it stands and formPet() writes
    // it back unchanged, so opening and saving a pet does not lose it.
    m_birthDateStored = pet.birthDate;
    const QDate day = PetDateUtils::parseBirthDate(pet.birthDate.trimmed());
    m_birthDate = day.isValid() ? std::optional<QDate>(day) : std::nullopt;
    showBirthDate();
    m_gender = pet.gender;
    m_colorCtrl->setText(pet.color);
    m_marksCtrl->setText(pet.distinctMarks);
    m_social = pet.social;
    m_trained = pet.trained;
    m_temperamentNotesCtrl->setText(pet.temperamentNotes);
    m_serviceDog = pet.serviceDog;
    m_serviceType = pet.serviceType;
    m_hasCondition = pet.hasCondition;
    m_conditionNotesCtrl->setText(pet.conditionNotes);
    m_speciesBox->setValue(m_species);
    m_genderBox->setValue(m_gender);
    m_serviceTypeBox->setValue(m_serviceType);
    applyEditMode();
    m_socialSwitch->setChecked(m_social);
    m_trainedSwitch->setChecked(m_trained);
    m_serviceDogSwitch->setChecked(m_serviceDog);
    m_conditionSwitch->setChecked(m_hasCondition);
}

void PetDetailsScreen::showBirthDate()
{
    // A day in the reader's calendar and digits; a stored text that is no day, as it is.
    m_birthDateCtrl->setText(m_birthDate ? DateTexts::dayText(*m_birthDate, AppStrings::of(this).langCode())
                                         : m_birthDateStored.trimmed());
}

// ---- Building --------------------------------------------------------------------------------

void PetDetailsScreen::buildScreen()
{
    // The order of the pages is fixed: the spinner is page 0 and the content page 1, and open()
    // switches by that number.
    m_pages = new QStackedWidget(this);
    auto *loading = new QWidget(m_pages);
    auto *spinner = new toolkit::BusyIndicator(loading);
    spinner->setObjectName(u"openingIndicator"_s);
    auto *loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_pages->addWidget(loading);

    auto *content = new QWidget(m_pages);
    auto *topBar = new TopBar(this);
    m_title = topBar->titleLabel();
    m_saveBusy = new toolkit::BusyIndicator(topBar);
    m_saveBusy->setDiameter(20);
    m_saveBusy->hide();
    m_editButton = new QToolButton(topBar);
    m_editButton->setObjectName(u"editToggleButton"_s);
    m_editButton->setIconSize(QSize(24, 24));
    m_editButton->setCursor(Qt::PointingHandCursor);
    m_saveButton = new QToolButton(topBar);
    m_saveButton->setObjectName(u"saveButton"_s);
    m_saveButton->setIcon(toolkit::icon(u"save"_s));
    m_saveButton->setIconSize(QSize(24, 24));
    m_saveButton->setCursor(Qt::PointingHandCursor);
    topBar->addTrailingWidget(m_saveBusy);
    topBar->addTrailingWidget(m_editButton);
    topBar->addTrailingWidget(m_saveButton);
    connect(m_editButton, &QToolButton::clicked, this, &PetDetailsScreen::toggleEdit);
    connect(m_saveButton, &QToolButton::clicked, this, [this] { toolkit::spawn(saveEdits()); });

    // The tab row comes before the pages it switches, in the focus chain as on screen.
    auto *tabRow = new QWidget(content);
    tabRow->setObjectName(u"tabRow"_s);
    tabRow->setAttribute(Qt::WA_StyledBackground);
    // Read as a tab list: a screen reader says which tab is chosen and that the arrows move along.
    toolkit::setAccessibleRole(tabRow, QAccessible::PageTabList);
    auto *tabRowLayout = new QHBoxLayout(tabRow);
    tabRowLayout->setContentsMargins(0, 0, 0, 0);
    tabRowLayout->setSpacing(0);
    const QStringList tabIcons = {u"badge"_s, u"notifications"_s, u"qr_code"_s, u"inbox"_s};
    for (int i = 0; i < tabIcons.size(); ++i) {
        auto *button = new TabButton(tabRow);
        button->setObjectName(u"tabButton%1"_s.arg(i));
        button->setProperty("role", u"tab"_s);
        // Kept on the button because showTabButton() makes the icon anew in another colour
        // whenever the chosen tab changes.
        button->setProperty("iconName", tabIcons.at(i));
        toolkit::setAccessibleRole(button, QAccessible::PageTab);
        // Exclusive: the arrows move to the tab beside (mirrored in a right-to-left layout) and
        // open it, as in any tab list; Tab stops at the open tab only (see showTabButton()).
        button->setCheckable(true);
        button->setAutoExclusive(true);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIconSize(QSize(22, 22));
        button->setCursor(Qt::PointingHandCursor);
        tabRowLayout->addWidget(button, 1);
        m_tabButtons << button;
        // A click only asks the tab widget to change page. Focus policy and icon colour follow
        // from its currentChanged signal through showTabButton(), so clicks, arrow keys and
        // changes made by code take the same path.
        connect(button, &QToolButton::clicked, this, [this, i] { m_tabs->setCurrentIndex(i); });
    }

    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    contentLayout->addWidget(topBar);
    // The tabs stay with the readable column of their pages in a wide window. Placed before the
    // pages are made: a widget put into another one joins the end of the focus chain.
    contentLayout->addWidget(toolkit::readableColumn(tabRow));

    m_tabs = new QTabWidget(content);
    m_tabs->setObjectName(u"petTabs"_s);
    m_tabs->setDocumentMode(true);
    // The order is shared by the tab buttons and their icons above, the labels in retranslate(),
    // the "initial_tab" argument and QrTab: details 0, reminders 1, QR code 2, inbox 3. Moving a
    // tab means moving it in all of these.
    m_tabs->addTab(buildDetailsTab(), {});
    m_tabs->addTab(buildRemindersTab(), {});
    m_tabs->addTab(buildQrTab(), {});
    m_tabs->addTab(buildInboxTab(), {});
    // Four tabs with an icon over each label fit a phone-wide window, which a row of icons
    // beside labels does not: the widget's own bar stays hidden. Neither it nor the widget (whose
    // focus goes to that hidden bar) may take the focus: Tab would stop there, unseen, for good.
    m_tabs->tabBar()->hide();
    m_tabs->tabBar()->setFocusPolicy(Qt::NoFocus);
    m_tabs->setFocusPolicy(Qt::NoFocus);
    m_tabs->setFocusProxy(nullptr);
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) { showTabButton(index); });
    // The first addTab() has already made tab 0 current, before the connection above existed, so
    // its button has to be marked by hand.
    showTabButton(0);

    contentLayout->addWidget(m_tabs, 1);
    m_pages->addWidget(content);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);
    // Only now, with all four tabs built: these calls reach into widgets of several tabs, and
    // retranslate() gives the texts to widgets that were created without any.
    applyEditMode();
    refreshQrCard();
    refreshInboxTab();
    retranslate();
    followLanguage(this, [this] { retranslate(); });
}

namespace {

// Why a save failed, in words the owner can act on: no connection, a session that has ended, or
// the backend refusing what was sent.
QString saveFailureText(const AppStrings &strings, const std::exception &failure)
{
    // Asked first, so that a lost connection is reported as such whatever type the exception has.
    if (isConnectionFailure(failure))
        return strings.noConnection();
    // An ended session shows in two ways: as an authentication exception, or as a database answer
    // with status 401. Any other refusal, a 400 for example, gets the last text, which sends the
    // owner back to the fields.
    const auto *data = dynamic_cast<const supabase::PostgrestException *>(&failure);
    if (dynamic_cast<const supabase::AuthException *>(&failure) || (data && data->status() == 401))
        return strings.choose(u"نشست شما به پایان رسیده است. از حساب خارج شوید و دوباره وارد شوید؛ تغییرات تا آن زمان اینجا می‌مانند."_s,
                              u"Your session has ended. Sign in again to save; your changes stay here until then."_s,
                              u"Oturumunuz sona erdi. Kaydetmek için yeniden giriş yapın; değişiklikleriniz o zamana kadar burada kalır."_s);
    return strings.choose(u"KiVo این تغییرات را نپذیرفت. فیلدها را بررسی کنید و دوباره تلاش کنید."_s,
                          u"KiVo did not accept these changes. Check the fields and try again."_s,
                          u"KiVo bu değişiklikleri kabul etmedi. Alanları kontrol edip tekrar deneyin."_s);
}

// A titled card of the form at the end of `column`; answers the layout its content goes in. The
// title follows the language (retranslateKeyed() reads "textKey").
QVBoxLayout *sectionCard(QVBoxLayout *column, const char *objectName, AppStrings::Key title)
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(toolkit::Theme::spacingSmall + 4);
    auto *card = new SectionCard({}, content);
    card->setObjectName(QString::fromLatin1(objectName));
    // The card starts without a title. The key travels as an int property, which
    // retranslateKeyed() turns back into a text. A card added after retranslate() has run stays
    // untitled until someone calls retranslateKeyed() for it, as refreshInboxTab() does.
    card->setProperty("textKey", int(title));
    column->addWidget(card);
    return layout;
}

// A labelled text field of `lines` lines at the end of `layout`, its label following the language.
FieldText *textField(QVBoxLayout *layout, const char *objectName, AppStrings::Key label, int lines = 1)
{
    auto *field = new FieldText({}, lines);
    field->setObjectName(QString::fromLatin1(objectName));
    field->setProperty("textKey", int(label));
    layout->addWidget(field);
    return field;
}

AppDropdown *dropdown(QVBoxLayout *layout, const char *objectName, AppStrings::Key label)
{
    // Starts without options: retranslate() supplies them, because their labels change with the
    // language while the values behind them do not.
    auto *box = new AppDropdown;
    box->setObjectName(QString::fromLatin1(objectName));
    box->setProperty("textKey", int(label));
    layout->addWidget(box);
    return box;
}

// A switch row; the switch itself is named `objectName`.
toolkit::Switch *switchRow(QVBoxLayout *layout, const char *objectName, AppStrings::Key title)
{
    auto *row = new SwitchRow;
    // The key sits on the row, which owns the title, while the object name and the returned
    // pointer belong to the switch inside it.
    row->setProperty("textKey", int(title));
    row->switchButton()->setObjectName(QString::fromLatin1(objectName));
    layout->addWidget(row);
    return row->switchButton();
}

// Sets the text of every widget under `root` that names its text by "textKey".
void retranslateKeyed(QWidget *root, const AppStrings &strings)
{
    // findChildren() searches all levels below `root` but leaves out `root` itself, so a key set
    // on the root has no effect.
    const auto widgets = root->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        const QVariant key = widget->property("textKey");
        if (!key.isValid())
            continue;
        const QString text = strings.text(AppStrings::Key(key.toInt()));
        // The first matching type decides how the text is set. A keyed widget of another type
        // passes through unchanged, so a new kind of field needs a branch of its own here.
        if (auto *label = qobject_cast<QLabel *>(widget))
            label->setText(text);
        else if (auto *button = qobject_cast<QPushButton *>(widget))
            button->setText(text);
        else if (auto *card = qobject_cast<SectionCard *>(widget))
            card->setTitle(text);
        else if (auto *field = qobject_cast<FieldText *>(widget))
            field->setLabel(text);
        else if (auto *box = qobject_cast<AppDropdown *>(widget))
            box->setLabel(text);
        else if (auto *row = qobject_cast<SwitchRow *>(widget))
            row->setTitle(text);
    }
}

// Puts the controls inside `group` right after `after` in the focus chain, in their own order. A
// widget made later than its neighbours on screen would otherwise come last for Tab.
void followInTabOrder(QWidget *after, QWidget *group)
{
    // Builds a chain pair by pair: with buttons A and B in the group, Tab goes from `after` to A
    // and from A to B. Children that Tab does not stop at are skipped, so they do not break the
    // chain.
    QWidget *previous = after;
    const auto children = group->findChildren<QWidget *>();
    for (QWidget *child : children) {
        if ((child->focusPolicy() & Qt::TabFocus) == 0)
            continue;
        QWidget::setTabOrder(previous, child);
        previous = child;
    }
}

// Gives two things back: the scrolled page through `page`, for the tab widget, and the column in
// which the cards are laid. The column's parentWidget() is the content inside the scroll area,
// which the callers use as parent for widgets they make themselves.
QVBoxLayout *tabColumn(QWidget **page)
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(toolkit::Theme::spacing, toolkit::Theme::spacing, toolkit::Theme::spacing,
                               toolkit::Theme::spacingLarge);
    column->setSpacing(toolkit::Theme::spacing);
    *page = toolkit::verticalScroll(content);
    return column;
}

} // namespace

// Lays the cards from top to bottom and wires them up at the end, when all widgets the handlers
// refer to exist. Most are created without text and named by a key. The dropdowns and switches
// write each change into a member at once; the text fields are read only when formPet() is called.
QWidget *PetDetailsScreen::buildDetailsTab()
{
    QWidget *page = nullptr;
    QVBoxLayout *column = tabColumn(&page);
    page->setObjectName(u"detailsTab"_s);
    QWidget *owner = column->parentWidget();

    // The photo, and a way to replace it (at once: it is not part of the form's save).
    auto *photoRow = new QWidget(owner);
    photoRow->setObjectName(u"photoRow"_s);
    auto *photoLayout = new QHBoxLayout(photoRow);
    photoLayout->setContentsMargins(0, 0, 0, 0);
    photoLayout->setSpacing(toolkit::Theme::spacing);
    m_photo = new toolkit::NetworkImage(photoRow);
    m_photo->setObjectName(u"detailsPhoto"_s);
    m_photo->setFixedSize(96, 96);
    m_photo->setRadius(48);
    m_photo->setFit(toolkit::NetworkImage::Fit::Cover);
    m_photo->setPlaceholder(toolkit::iconPixmap(u"pets"_s, 48, QColor::fromRgba(toolkit::colors::primary), devicePixelRatioF()));
    m_changePhotoButton = new toolkit::BusyButton({}, photoRow);
    m_changePhotoButton->setObjectName(u"changePhotoButton"_s);
    m_changePhotoButton->setProperty("role", u"secondary"_s);
    m_changePhotoButton->setIcon(toolkit::icon(u"photo_camera"_s, QColor::fromRgba(toolkit::colors::primary)));
    m_changePhotoButton->setCursor(Qt::PointingHandCursor);
    photoLayout->addWidget(m_photo);
    photoLayout->addWidget(m_changePhotoButton, 0, Qt::AlignVCenter);
    photoLayout->addStretch();
    column->addWidget(photoRow);
    connect(m_changePhotoButton, &QPushButton::clicked, this, [this] { toolkit::spawn(replacePhoto()); });

    QVBoxLayout *lost = sectionCard(column, "lostCard", AppStrings::Key::lostMode);
    m_lostSwitch = lostSwitchRow(lost, "lostSwitch", "foundButton");

    QVBoxLayout *basic = sectionCard(column, "basicCard", AppStrings::Key::basic);
    m_nameCtrl = textField(basic, "nameField", AppStrings::Key::name);
    m_speciesBox = dropdown(basic, "speciesDropdown", AppStrings::Key::species);

    QVBoxLayout *identity = sectionCard(column, "identityCard", AppStrings::Key::identityCard);
    // Picked with the date picker, never typed: what is stored is always a day.
    auto *birthRow = new QHBoxLayout;
    birthRow->setSpacing(toolkit::Theme::spacingSmall);
    // Made by hand and not with textField(), which would put it straight into the column: it
    // shares a row with its two buttons. applyEditMode() keeps it closed to typing even in edit
    // mode.
    m_birthDateCtrl = new FieldText(QString());
    m_birthDateCtrl->setObjectName(u"birthDateField"_s);
    m_birthDateCtrl->setProperty("textKey", int(AppStrings::Key::birthDate));
    m_pickBirthButton = new QPushButton(owner);
    m_pickBirthButton->setObjectName(u"pickBirthDateButton"_s);
    m_pickBirthButton->setProperty("role", u"secondary"_s);
    m_pickBirthButton->setProperty("textKey", int(AppStrings::Key::pick));
    m_pickBirthButton->setCursor(Qt::PointingHandCursor);
    m_clearBirthButton = new QPushButton(owner);
    m_clearBirthButton->setObjectName(u"clearBirthDateButton"_s);
    m_clearBirthButton->setProperty("role", u"text"_s);
    m_clearBirthButton->setProperty("textKey", int(AppStrings::Key::remove));
    m_clearBirthButton->setCursor(Qt::PointingHandCursor);
    birthRow->addWidget(m_birthDateCtrl, 1);
    birthRow->addWidget(m_pickBirthButton, 0, Qt::AlignBottom);
    birthRow->addWidget(m_clearBirthButton, 0, Qt::AlignBottom);
    identity->addLayout(birthRow);
    connect(m_pickBirthButton, &QPushButton::clicked, this, [this] { toolkit::spawn(pickBirthDate()); });
    connect(m_clearBirthButton, &QPushButton::clicked, this, [this] {
        // Both forms of the date must go. If the stored text stayed, showBirthDate() would show it
        // again and formPet() would save it.
        m_birthDate.reset();
        m_birthDateStored.clear();
        showBirthDate();
    });
    m_genderBox = dropdown(identity, "genderDropdown", AppStrings::Key::gender);
    m_colorCtrl = textField(identity, "colorField", AppStrings::Key::color);
    m_marksCtrl = textField(identity, "distinctMarksField", AppStrings::Key::distinctMarks, 2);

    QVBoxLayout *temperament = sectionCard(column, "temperamentCard", AppStrings::Key::temperaments);
    m_socialSwitch = switchRow(temperament, "socialSwitch", AppStrings::Key::social);
    m_trainedSwitch = switchRow(temperament, "trainedSwitch", AppStrings::Key::trained);
    m_temperamentNotesCtrl = textField(temperament, "temperamentNotesField", AppStrings::Key::notes, 3);

    QVBoxLayout *service = sectionCard(column, "serviceDogCard", AppStrings::Key::serviceDog);
    m_serviceDogSwitch = switchRow(service, "serviceDogSwitch", AppStrings::Key::isServiceDog);
    m_serviceTypeBox = dropdown(service, "serviceTypeDropdown", AppStrings::Key::serviceType);

    QVBoxLayout *medical = sectionCard(column, "medicalCard", AppStrings::Key::medical);
    m_conditionSwitch = switchRow(medical, "conditionSwitch", AppStrings::Key::hasCondition);
    m_conditionNotesCtrl = textField(medical, "conditionNotesField", AppStrings::Key::conditionNotes, 3);

    QVBoxLayout *danger = sectionCard(column, "dangerZoneCard", AppStrings::Key::dangerZone);
    auto *warning = new QLabel(owner);
    warning->setWordWrap(true);
    warning->setProperty("textKey", int(AppStrings::Key::deletePetWarning));
    danger->addWidget(warning);
    auto *deleteButton = new toolkit::BusyButton({}, owner);
    deleteButton->setObjectName(u"deletePetButton"_s);
    deleteButton->setProperty("role", u"dangerOutlined"_s);
    deleteButton->setIcon(toolkit::icon(u"delete_outline"_s, QColor::fromRgba(toolkit::colors::error)));
    deleteButton->setCursor(Qt::PointingHandCursor);
    danger->addWidget(deleteButton);
    column->addStretch();

    connect(m_speciesBox, &AppDropdown::selected, this, [this](const QString &value) {
        // Changing a service dog from "Dog" to "Cat" runs in a chain: the species is set,
        // setChecked(false) fires toggled(), and that handler clears m_serviceDog and sets the
        // type to "none". The call at the end then hides the service card, so no hidden value is
        // left to be saved.
        m_species = value;
        // Only a dog can be a service dog.
        if (m_species != u"Dog" && m_serviceDog) {
            m_serviceDogSwitch->setChecked(false);   // its toggled() clears the service type
        }
        applyEditMode();
    });
    connect(m_genderBox, &AppDropdown::selected, this, [this](const QString &value) { m_gender = value; });
    connect(m_serviceTypeBox, &AppDropdown::selected, this,
            [this](const QString &value) { m_serviceType = value; });
    connect(m_socialSwitch, &toolkit::Switch::toggled, this, [this](bool on) { m_social = on; });
    connect(m_trainedSwitch, &toolkit::Switch::toggled, this, [this](bool on) { m_trained = on; });
    // Connected to toggled() and not to clicked(), so that the species handler's setChecked(false)
    // arrives here too. For the same reason showForm() has to block the signals when it only
    // displays a row.
    connect(m_serviceDogSwitch, &toolkit::Switch::toggled, this, [this](bool on) {
        m_serviceDog = on;
        if (!on) {
            m_serviceType = u"none"_s;
            m_serviceTypeBox->setValue(m_serviceType);
        }
        applyEditMode();
    });
    connect(m_conditionSwitch, &toolkit::Switch::toggled, this, [this](bool on) {
        // Switching off empties the notes at once, and switching on again does not bring them
        // back. Discard does, as it restores the pet remembered when editing began.
        m_hasCondition = on;
        if (!on)
            m_conditionNotesCtrl->clear();
        applyEditMode();
    });
    connect(deleteButton, &QPushButton::clicked, this, [this] { toolkit::spawn(deletePetDialog()); });
    return page;
}

toolkit::Switch *PetDetailsScreen::lostSwitchRow(QVBoxLayout *layout, const char *objectName,
                                                  const char *foundName)
{
    // Used for both the details tab and the QR tab. The names of the hint and the spinner derive
    // from the switch: "lostSwitch" gives "lostSwitchHint" and "lostSwitchBusy", so the two rows
    // stay apart.
    toolkit::Switch *toggle = switchRow(layout, objectName, AppStrings::Key::lost);
    auto *hint = new QLabel;
    hint->setObjectName(QString::fromLatin1(objectName) + u"Hint"_s);
    hint->setWordWrap(true);
    hint->setProperty("role", u"caption"_s);
    hint->setProperty("textKey", int(AppStrings::Key::lostModeHint));
    layout->addWidget(hint);
    // While the pet is lost, "Found" turns lost mode off in one click; the spinner beside it
    // turns while a switch is on its way.
    auto *actions = new QHBoxLayout;
    actions->setSpacing(toolkit::Theme::spacingSmall);
    auto *found = new toolkit::BusyButton;
    found->setObjectName(QString::fromLatin1(foundName));
    found->setProperty("role", u"primary"_s);
    found->setIcon(toolkit::icon(u"check"_s, QColor::fromRgba(toolkit::colors::onPrimary)));
    found->setCursor(Qt::PointingHandCursor);
    found->hide();
    auto *busy = new toolkit::BusyIndicator;
    busy->setObjectName(QString::fromLatin1(objectName) + u"Busy"_s);
    busy->setDiameter(20);
    busy->hide();
    actions->addWidget(found);
    actions->addWidget(busy);
    actions->addStretch(1);
    layout->addLayout(actions);
    // Collected in lists, because each of the two rows adds one: showLost() and retranslate() go
    // through them and so keep both tabs in step.
    m_foundButtons.append(found);
    m_lostIndicators.append(busy);
    // Clicked, not toggled: showing a row's flag must not switch anything.
    connect(toggle, &toolkit::Switch::clicked, this, [this, toggle] { toolkit::spawn(switchLost(toggle->isChecked())); });
    connect(found, &QPushButton::clicked, this, [this] { toolkit::spawn(switchLost(false)); });
    return toggle;
}

QWidget *PetDetailsScreen::buildRemindersTab()
{
    QWidget *page = nullptr;
    QVBoxLayout *column = tabColumn(&page);
    page->setObjectName(u"remindersTab"_s);
    // The card follows one pet: it comes in once the pet id is known (open()).
    m_remindersHolder = new QVBoxLayout;
    m_remindersHolder->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_remindersHolder);
    column->addStretch();
    return page;
}

QWidget *PetDetailsScreen::buildQrTab()
{
    QWidget *page = nullptr;
    QVBoxLayout *column = tabColumn(&page);
    page->setObjectName(u"qrTab"_s);
    QWidget *owner = column->parentWidget();
    QVBoxLayout *card = sectionCard(column, "publicQrProfileCard", AppStrings::Key::publicQrProfile);
    m_qrLostSwitch = lostSwitchRow(card, "qrLostSwitch", "qrFoundButton");

    // The code on white with a margin, so that scanners find its edges on any background.
    m_qrCard = new QFrame(owner);
    m_qrCard->setObjectName(u"qrCard"_s);
    m_qrCard->setProperty("role", u"qrPanel"_s);
    auto *qrLayout = new QVBoxLayout(m_qrCard);
    qrLayout->setContentsMargins(qrMargin, qrMargin, qrMargin, qrMargin);
    qrLayout->setSpacing(10);
    m_qrCode = new QrCodeView(qrSide, m_qrCard);
    m_qrCode->setObjectName(u"qrCode"_s);
    qrLayout->addWidget(m_qrCode, 0, Qt::AlignHCenter);
    m_qrPublicId = new QLabel(m_qrCard);
    m_qrPublicId->setObjectName(u"qrPublicId"_s);
    m_qrPublicId->setAlignment(Qt::AlignCenter);
    m_qrPublicId->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont bold = m_qrPublicId->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    m_qrPublicId->setFont(bold);
    qrLayout->addWidget(m_qrPublicId);
    card->addWidget(m_qrCard, 0, Qt::AlignHCenter);
    // A physical tag shows no generated code: its serial and the public id it carries instead.
    m_tagInfo = new QLabel(owner);
    m_tagInfo->setObjectName(u"qrTagInfo"_s);
    m_tagInfo->setWordWrap(true);
    m_tagInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_tagInfo->hide();
    card->addWidget(m_tagInfo);

    m_qrShareActions = new QrShareActions(owner);
    card->addWidget(m_qrShareActions, 0, Qt::AlignHCenter);

    // A fixed place in the card for the action row, which refreshQrCard() replaces when its set of
    // buttons changes. Without the holder a new row would land at the end, below the text fields.
    m_qrActionsHolder = new QVBoxLayout;
    m_qrActionsHolder->setContentsMargins(0, 0, 0, 0);
    card->addLayout(m_qrActionsHolder);

    m_publicMessageCtrl = textField(card, "publicMessageField", AppStrings::Key::publicMessage, 2);
    m_ownerPhoneCtrl = new FieldText(QString());
    m_ownerPhoneCtrl->setProperty("textKey", int(AppStrings::Key::ownerPhoneOptional));
    m_ownerPhoneCtrl->setObjectName(u"ownerPhoneField"_s);
    // A phone number reads from left to right even when Persian turns the layout around. The input
    // hint only suggests a keyboard; it does not check what is entered.
    m_ownerPhoneCtrl->lineEdit()->setLayoutDirection(Qt::LeftToRight);
    m_ownerPhoneCtrl->lineEdit()->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    card->addWidget(m_ownerPhoneCtrl);

    m_busyBar = new QProgressBar(owner);
    m_busyBar->setObjectName(u"notifyPrefsProgress"_s);
    // A range from 0 to 0 makes the bar run without end, as how long the reading takes is not
    // known.
    m_busyBar->setRange(0, 0);
    m_busyBar->setTextVisible(false);
    m_busyBar->setFixedHeight(3);
    m_busyBar->hide();
    card->addWidget(m_busyBar);
    column->addStretch();
    return page;
}

QWidget *PetDetailsScreen::buildInboxTab()
{
    QWidget *page = nullptr;
    QVBoxLayout *column = tabColumn(&page);
    page->setObjectName(u"inboxTab"_s);
    // Stays empty until refreshInboxTab() puts in either the pet's inbox or a note that a public
    // id is needed first.
    m_inboxHolder = new QVBoxLayout;
    m_inboxHolder->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_inboxHolder);
    column->addStretch();
    return page;
}

void PetDetailsScreen::refreshQrCard()
{
    // A missing id and an empty one count alike. With an id, a physical tag shows the serial text,
    // and another type shows the generated code if m_showQr is set; without an id neither appears.
    const bool hasId = m_publicId && !m_publicId->isEmpty();
    const bool showCard = m_qrType != Pet::physicalTag && m_showQr && hasId;
    m_qrCard->setVisible(showCard);
    // Emptied as well as hidden, so the view does not hold on to an address that no longer
    // applies.
    m_qrCode->setContent(showCard && m_publicUrl ? *m_publicUrl : QString());
    m_qrPublicId->setText(showCard && m_publicUrl ? *m_publicId : QString());
    const bool physical = m_qrType == Pet::physicalTag && hasId;
    m_tagInfo->setVisible(physical);
    if (physical) {
        // The ellipsis stands in until loadTag() or a successful claim supplies the serial; each
        // of them refreshes the card again.
        const QString serial = m_tagSerial.value_or(u"…"_s);
        m_tagInfo->setText(AppStrings::pick(this, u"پلاک فیزیکی KiVo: %1\nشناسه عمومی: %2"_s, u"KiVo physical tag: %1\nPublic ID: %2"_s,
                                            u"KiVo fiziksel künye: %1\nHerkese açık kimlik: %2"_s)
                               .arg(serial, *m_publicId));
    }
    // The code's files and the poster lead to the public profile, whatever carries it.
    m_qrShareActions->setPet(m_petId, m_publicId.value_or(QString()));

    // The offered actions follow the public id.
    const bool offerGenerate = !hasId;
    const bool offerOrder = hasId;
    // A button that is present must match an action that is offered. As both depend only on
    // `hasId`, the row is remade just when an id appears or goes. In other refreshes the buttons
    // stay, and with them the keyboard focus.
    const bool same = m_qrActions && (m_qrActions->generateButton() != nullptr) == offerGenerate
                      && (m_qrActions->orderButton() != nullptr) == offerOrder;
    if (!same) {
        if (m_qrActions) {
            // This method can be reached from a click on one of the row's own buttons, by way of
            // generateQr(). The row is therefore only taken out now and deleted later, when the
            // click has been dealt with.
            m_qrActions->hide();
            m_qrActions->setParent(nullptr);
            m_qrActions->deleteLater();
        }
        m_qrActions = new QrActionsRow(offerGenerate ? QrActionsRow::Action([this] { generateQr(); })
                                                     : QrActionsRow::Action(),
                                       [this] { toolkit::spawn(connectQrTag()); },
                                       offerOrder ? QrActionsRow::Action([this] { openTagOrder(); })
                                                  : QrActionsRow::Action());
        m_qrActionsHolder->addWidget(m_qrActions);
        m_qrActions->show();
        // Made after the fields below it: put its buttons back in their place for Tab.
        if (auto *poster = m_qrShareActions->findChild<QWidget *>(u"posterButton"_s))
            followInTabOrder(poster, m_qrActions);
    }
    // Repeated on each refresh, because a row made during a connection would otherwise start with
    // its scan button enabled.
    m_qrActions->scanButton()->setEnabled(!m_connecting);
    // Sent after every refresh, whether or not anything changed; a listener should read the state
    // and not count the signals.
    Q_EMIT qrStateChanged();
}

void PetDetailsScreen::refreshInboxTab()
{
    // The inbox card of a pet with a public id takes this place.
    const QString key = m_publicId.value_or(QString());
    // The content on show carries the id it was made for. If that is still the present one, the
    // card stays and so does what it has loaded; it is exchanged only when the id changes, for
    // example when a first save has created one.
    if (m_inboxContent && m_inboxContent->property("publicId").toString() == key)
        return;
    if (m_inboxContent) {
        // Out of the tree at once, deleted once the event that led here has been handled.
        m_inboxContent->hide();
        m_inboxContent->setParent(nullptr);
        m_inboxContent->deleteLater();
    }
    QWidget *holder = nullptr;
    if (m_publicId) {
        holder = new InboxCard(*m_publicId, m_repository);
    } else {
        holder = new QWidget;
        auto *column = new QVBoxLayout(holder);
        column->setContentsMargins(0, 0, 0, 0);
        QVBoxLayout *card = sectionCard(column, "inboxCard", AppStrings::Key::inbox);
        auto *text = new QLabel;
        text->setObjectName(u"inboxText"_s);
        text->setWordWrap(true);
        text->setProperty("textKey", int(AppStrings::Key::generatePublicIdFirst));
        card->addWidget(text);
        // This card is usually made after retranslate() has run, so its keyed texts have to be
        // filled in here. Later language changes reach it like the rest of the screen.
        retranslateKeyed(holder, AppStrings::of(this));
    }
    holder->setProperty("publicId", key);
    m_inboxContent = holder;
    m_inboxHolder->addWidget(holder);
    holder->show();
}

void PetDetailsScreen::showTabButton(int index)
{
    for (int i = 0; i < m_tabButtons.size(); ++i) {
        QToolButton *button = m_tabButtons.at(i);
        const bool current = i == index;
        // Read before setChecked() below changes the answer. After a click Qt has already switched
        // both buttons, so this is true only for changes made by code, such as the jump to the QR
        // tab for the poster; those are then reported to a screen reader here.
        const bool changed = button->isChecked() != current;
        // Qt refuses to uncheck the checked button of an exclusive group, so for the old tab this
        // call may do nothing. It goes off when the new one is checked, whichever of the two the
        // loop reaches first.
        button->setChecked(current);
        // The open tab is the tab list's one stop for Tab; the others are reached by the arrows.
        button->setFocusPolicy(current ? Qt::StrongFocus : Qt::ClickFocus);
        if (changed && QAccessible::isActive()) {
            QAccessible::State state;
            state.selected = true;
            QAccessibleStateChangeEvent event(button, state);
            QAccessible::updateAccessibility(&event);
        }
        const QRgb colour = i == index ? toolkit::colors::primary : toolkit::colors::onSurfaceVariant;
        // The icon is made in one fixed colour and does not follow the checked state, so both the
        // old and the new tab need a fresh one.
        button->setIcon(toolkit::icon(button->property("iconName").toString(), QColor::fromRgba(colour)));
    }
}

// Brings the widgets in line with the edit mode, the running save, the species, the service-dog
// and condition flags and the birth date. It only reads those members, so it can be called at any
// time once the tabs exist, and has to be called after one of them changes.
void PetDetailsScreen::applyEditMode()
{
    m_editButton->setIcon(toolkit::icon(m_editMode ? u"close"_s : u"edit"_s));
    m_saveButton->setVisible(m_editMode);
    m_saveButton->setEnabled(!m_saving);
    m_saveBusy->setVisible(m_saving);
    for (FieldText *field : {m_nameCtrl, m_colorCtrl, m_ownerPhoneCtrl, m_marksCtrl, m_temperamentNotesCtrl,
                             m_publicMessageCtrl})
        field->setEditable(m_editMode);
    m_birthDateCtrl->setEditable(false);
    m_pickBirthButton->setVisible(m_editMode);
    // Offered when there is something to remove, and that includes a stored text that could not be
    // read as a day.
    m_clearBirthButton->setVisible(m_editMode && (m_birthDate || !m_birthDateStored.trimmed().isEmpty()));
    // Two conditions: in edit mode the notes open only while the condition switch is on, and the
    // service type below only while the service-dog switch is on. A value without its flag cannot
    // be entered that way.
    m_conditionNotesCtrl->setEditable(m_editMode && m_hasCondition);
    m_speciesBox->setEditable(m_editMode);
    m_genderBox->setEditable(m_editMode);
    m_serviceTypeBox->setEditable(m_editMode && m_serviceDog);
    // Compared with the stored value "Dog" and not with the translated label, so the card shows in
    // every language.
    if (auto *serviceCard = findChild<QWidget *>(u"serviceDogCard"_s))
        serviceCard->setVisible(m_species == u"Dog");
    if (m_remindersCard)
        m_remindersCard->setCanDelete(m_editMode);
    // Read-only, not disabled, outside edit mode: reached by Tab and read at full contrast.
    for (toolkit::Switch *toggle : {m_socialSwitch, m_trainedSwitch, m_serviceDogSwitch, m_conditionSwitch})
        toggle->setReadOnly(!m_editMode);
}



// Besides a change of language, entering and leaving edit mode need this call too, because the
// edit button's tooltip and accessible name depend on m_editMode.
void PetDetailsScreen::retranslate()
{
    const AppStrings strings = AppStrings::of(this);
    m_title->setText(strings.petDetails());
    const QStringList tabTexts = {strings.details(), strings.reminders(), strings.qrAndPublic(), strings.inbox()};
    for (int i = 0; i < tabTexts.size(); ++i) {
        m_tabs->setTabText(i, tabTexts.at(i));
        // "&" would mark a shortcut letter on a button.
        m_tabButtons.at(i)->setText(QString(tabTexts.at(i)).replace(u'&', u"&&"_s));
        // The button text carries doubled ampersands, "A && B" being drawn as "A & B". A screen
        // reader would read both, so the accessible name gets the plain text.
        m_tabButtons.at(i)->setAccessibleName(tabTexts.at(i));
    }
    m_editButton->setToolTip(m_editMode ? strings.cancel() : strings.petDetails());
    // Named by what it does, not like the screen it sits on.
    m_editButton->setAccessibleName(m_editMode ? strings.cancel()
                                               : strings.choose(u"ویرایش"_s, u"Edit"_s, u"Düzenle"_s));
    m_saveButton->setToolTip(strings.save());
    retranslateKeyed(this, strings);
    for (toolkit::Switch *toggle : {m_lostSwitch, m_qrLostSwitch})
        toggle->setAccessibleName(strings.lost() + u", "_s + strings.lostModeHint());
    for (toolkit::BusyButton *found : std::as_const(m_foundButtons)) {
        found->setLabel(strings.found());
        found->setToolTip(strings.foundAction());
        found->setAccessibleName(strings.foundAction());
    }
    // Written again because the calendar and the digits of the date follow the language, and not
    // only its label.
    showBirthDate();
    m_changePhotoButton->setLabel(strings.choose(u"تغییر عکس"_s, u"Change photo"_s, u"Fotoğrafı değiştir"_s));
    if (auto *deleteButton = findChild<toolkit::BusyButton *>(u"deletePetButton"_s))
        deleteButton->setLabel(strings.deletePet());

    m_speciesBox->setOptions(speciesValues, {strings.dog(), strings.cat(), strings.bird(), strings.other()});
    m_genderBox->setOptions(genderValues, {strings.male(), strings.female(), strings.unknown()});
    m_serviceTypeBox->setOptions(serviceTypeValues,
                                 {strings.none(), strings.diabetes(), strings.blindAssist(), strings.other()});
    // Selected again after the options have been replaced, so each box shows the present value
    // under its new label.
    m_speciesBox->setValue(m_species);
    m_genderBox->setValue(m_gender);
    m_serviceTypeBox->setValue(m_serviceType);
}

// ---- Lost mode -------------------------------------------------------------------------------

void PetDetailsScreen::showLost(bool lost)
{
    // Puts one flag into both switches, both "Found" buttons and both spinners. A change of
    // m_lostBusy or m_filled shows only after another call, as the lock is worked out here.
    m_lostMode = lost;
    // Locked until the first row has come, since before that the true flag is not known, and while
    // an earlier switch is still on its way.
    const bool canSwitch = !m_lostBusy && m_filled;
    for (toolkit::Switch *toggle : {m_lostSwitch, m_qrLostSwitch}) {
        const QSignalBlocker block(toggle);
        toggle->setChecked(lost);
        toggle->setEnabled(canSwitch);
    }
    for (toolkit::BusyButton *found : std::as_const(m_foundButtons)) {
        found->setVisible(lost);
        found->setEnabled(canSwitch);
    }
    for (toolkit::BusyIndicator *busy : std::as_const(m_lostIndicators))
        busy->setVisible(m_lostBusy);
}

void PetDetailsScreen::setLostBusy(bool busy)
{
    if (m_lostBusy == busy)
        return;
    // Set before showLost(), which reads it for the lock and the spinners. The same call shows an
    // m_lostMode changed just before, which switchLost() makes use of.
    m_lostBusy = busy;
    showLost(m_lostMode);
    Q_EMIT lostBusyChanged(busy);
}

// Shows the new state at once and takes it back if the backend refuses. Each of the two switches
// and "Found" buttons ends up here.
QCoro::Task<> PetDetailsScreen::switchLost(bool lost)
{
    if (m_lostBusy || m_petId.isEmpty()) {
        // The clicked switch has already flipped by itself, so a refused request must set it back
        // to the flag that really holds.
        showLost(m_lostMode);
        co_return;
    }
    QPointer self(this);
    const QString petId = m_petId;
    const bool before = m_lostMode;
    // Changed before setLostBusy(), which redraws the switches from this member. On failure the
    // same order applies: first the old value, then the end of the busy state.
    m_lostMode = lost;
    setLostBusy(true);
    try {
        // The flag first: a pet marked lost is what matters most, whatever the owner does next.
        co_await m_repository.setPetLost(petId, lost);
    } catch (const std::exception &e) {
        qCWarning(lcPetDetails) << "Lost mode error ->" << e.what();
        if (self) {
            m_lostMode = before;
            setLostBusy(false);
            toolkit::SnackBar::show(this, AppStrings::of(this).lostModeFailed());
        }
        co_return;
    }
    if (!self)
        co_return;
    setLostBusy(false);
    const AppStrings strings = AppStrings::of(this);
    // The question about the message makes sense only for a pet just marked lost that has a public
    // profile. A found pet, or one without an id, gets just the short confirmation.
    if (!lost || !m_publicId) {
        toolkit::SnackBar::show(this, lost ? strings.markedLost() : strings.markedFound());
        co_return;
    }
    co_await askPublicMessage();
}

// Runs once the flag is stored. Whatever the owner does with the dialog, the pet stays lost; only
// the message and the poster are still open.
QCoro::Task<> PetDetailsScreen::askPublicMessage()
{
    QPointer self(this);
    const AppStrings strings = AppStrings::of(this);
    // The dialog is a child of the screen and is destroyed with it, so it needs a QPointer of its
    // own to be deleted correctly after the wait.
    QPointer<toolkit::AlertDialog> dialog = new toolkit::AlertDialog(strings.updatePublicMessageTitle(), strings.updatePublicMessageText(), this);
    dialog->setObjectName(u"lostMessageDialog"_s);
    auto *field = new QPlainTextEdit(m_publicMessageCtrl->text().trimmed(), dialog);
    field->setObjectName(u"lostMessageField"_s);
    field->setAccessibleName(strings.publicMessage());
    // Without this the Tab key would type a tab into the message, and the keyboard could not get
    // from here to the buttons.
    field->setTabChangesFocus(true);
    // Room for four lines: with a line spacing of 17 pixels the field is 4 * 17 + 16 = 84 high.
    field->setFixedHeight(field->fontMetrics().lineSpacing() * 4 + 16);
    dialog->contentLayout()->addWidget(field);
    auto *poster = new QCheckBox(strings.offerLostPoster(), dialog);
    poster->setObjectName(u"lostPosterCheck"_s);
    dialog->contentLayout()->addWidget(poster);
    dialog->addButton(strings.keepMessage(), QDialog::Rejected, u"keepMessageButton"_s);
    dialog->addButton(strings.updateMessage(), QDialog::Accepted, u"updateMessageButton"_s, u"primary"_s);
    const int answer = co_await toolkit::showDialog(dialog);
    if (!self || !dialog) {
        delete dialog;
        co_return;
    }
    // Both answers are read before the dialog is deleted, because the field and the check box are
    // its children and go with it.
    const QString message = field->toPlainText().trimmed();
    const bool wantsPoster = poster->isChecked();
    delete dialog;
    QString done = strings.markedLost();
    // An emptied message is treated like keeping the old one, so the public profile does not end
    // up without words for the finder.
    if (answer == QDialog::Accepted && !message.isEmpty() && m_publicId) {
        setLostBusy(true);
        try {
            co_await m_repository.setPetLost(m_petId, true, message);
            if (self)
                m_publicMessageCtrl->setText(message);
        } catch (const std::exception &e) {
            qCWarning(lcPetDetails) << "Public message error ->" << e.what();
            // The pet is still marked lost at this point; only the new wording was not stored, and
            // the text has to say just that.
            done = strings.lostMessageFailed();
        }
        if (!self)
            co_return;
        setLostBusy(false);
    }
    toolkit::SnackBar::show(this, done);
    // The poster is offered whichever button closed the dialog and even if storing the message
    // failed, because the check box stands apart from the message.
    if (wantsPoster) {
        m_tabs->setCurrentIndex(QrTab);
        m_qrShareActions->offerPoster();
    }
}

// ---- Details -----------------------------------------------------------------------------------

void PetDetailsScreen::toggleEdit()
{
    // Entering needs no question and happens at once; leaving may have to ask about unsaved
    // changes and wait for the answer.
    if (m_editMode)
        toolkit::spawn(leaveEditMode());
    else
        enterEditMode();
}

void PetDetailsScreen::enterEditMode()
{
    // The form is remembered twice before it opens: the trimmed snapshot is for comparing, while
    // the pet and the two raw texts are for putting everything back on Discard.
    m_editStart = formSnapshot();
    m_editStartPet = formPet();
    m_editStartPhone = m_ownerPhoneCtrl->text();
    m_editStartMessage = m_publicMessageCtrl->text();
    m_editMode = true;
    applyEditMode();
    retranslate();
}

QJsonObject PetDetailsScreen::formSnapshot() const
{
    // A save passes the current time to detailsSaveRow(). Here a fixed argument is given instead,
    // so that two snapshots of an untouched form come out equal. Phone and message are added by
    // hand, because the pet does not carry them.
    QJsonObject snapshot = formPet().detailsSaveRow(QString());
    snapshot.insert(u"ownerPhone"_s, m_ownerPhoneCtrl->text().trimmed());
    snapshot.insert(u"publicMessage"_s, m_publicMessageCtrl->text().trimmed());
    return snapshot;
}

bool PetDetailsScreen::hasUnsavedChanges() const
{
    // Compares values and not keystrokes: a letter typed and removed again, or a space at the end
    // of the name, is no change.
    return m_editMode && formSnapshot() != m_editStart;
}

// Save / Discard / Cancel for changes about to be left. True when leaving may go on: the changes
// were saved, or given up (the form shows the stored values again).
QCoro::Task<bool> PetDetailsScreen::mayLeave()
{
    if (!hasUnsavedChanges())
        co_return true;
    // A second request while the dialog is open or a save is running is answered with no, so
    // pressing Back twice does not open two dialogs.
    if (m_asking || m_saving)
        co_return false;
    QPointer self(this);
    const AppStrings strings = AppStrings::of(this);
    // Cancel has the value of QDialog::Rejected, so closing the dialog with Escape counts as
    // Cancel. Discard and Save stay clear of 1, which is QDialog::Accepted.
    enum Answer { Cancel = 0, Discard = 2, Save = 3 };
    QPointer<toolkit::AlertDialog> dialog = new toolkit::AlertDialog(
        strings.choose(u"تغییرات ذخیره شود؟"_s, u"Save changes?"_s, u"Değişiklikler kaydedilsin mi?"_s),
        strings.choose(u"تغییراتی که در اطلاعات این حیوان خانگی داده‌اید هنوز ذخیره نشده است."_s,
                       u"Your changes to this pet have not been saved yet."_s,
                       u"Bu evcil hayvanda yaptığınız değişiklikler henüz kaydedilmedi."_s),
        this);
    dialog->setObjectName(u"unsavedDialog"_s);
    dialog->addButton(strings.cancel(), Cancel, u"unsavedCancelButton"_s);
    dialog->addButton(strings.choose(u"دور انداختن"_s, u"Discard"_s, u"Vazgeç"_s), Discard, u"unsavedDiscardButton"_s);
    dialog->addButton(strings.save(), Save, u"unsavedSaveButton"_s, u"primary"_s);
    m_asking = true;
    const int answer = co_await toolkit::showDialog(dialog);
    // If the screen has gone, the dialog went with it and the pointer is null; deleting that does
    // nothing, so this may stand before the check.
    delete dialog;
    if (!self)
        co_return false;
    m_asking = false;
    if (answer == Save) {
        co_await saveEdits();
        // saveEdits() leaves edit mode only when everything was stored. A missing name, or a
        // failure the owner does not retry, keeps it on, and then the screen must not close.
        co_return self && !self->m_editMode;
    }
    if (answer != Discard)
        co_return false;
    if (m_editStartPet)
        showForm(*m_editStartPet);
    // showForm() covers only what the pet holds, so the phone and the public message are put back
    // separately, exactly as they stood.
    m_ownerPhoneCtrl->setText(m_editStartPhone);
    m_publicMessageCtrl->setText(m_editStartMessage);
    m_editMode = false;
    applyEditMode();
    retranslate();
    co_return true;
}

QCoro::Task<> PetDetailsScreen::leaveEditMode()
{
    QPointer self(this);
    const bool leave = co_await mayLeave();
    // After Save or Discard the edit mode has already been ended on the way. What remains for the
    // lines below is the case without changes, where mayLeave() agreed at once.
    if (!self || !leave || !m_editMode)
        co_return;
    m_editMode = false;
    applyEditMode();
    retranslate();
}

void PetDetailsScreen::goBack()
{
    // The pointer is a parameter and not a capture: the lambda object is gone at the end of this
    // statement, whereas parameters are copied into the coroutine and last until it finishes.
    toolkit::spawn([](QPointer<PetDetailsScreen> self) -> QCoro::Task<> {
        if (!self)
            co_return;
        const bool leave = co_await self->mayLeave();
        if (!self || !leave)
            co_return;
        // Looked up again after the wait, as another page may have been opened or this one closed
        // meanwhile; only the page on top is popped.
        if (toolkit::Navigator *navigator = toolkit::Navigator::of(self); navigator && navigator->currentPage() == self)
            navigator->pop();
    }(this));
}

QCoro::Task<> PetDetailsScreen::pickBirthDate()
{
    QPointer self(this);
    const AppStrings strings = AppStrings::of(this);
    const QDate today = QDate::currentDate();
    toolkit::DatePickerOptions options;
    // Opens at the known day or, for a pet without one, 365 days back. The limits below allow
    // nothing before 1990 and nothing in the future.
    options.initial = m_birthDate.value_or(today.addDays(-365));
    options.first = QDate(1990, 1, 1);
    options.last = today;
    DateTexts::setPickerTexts(options, strings, strings.birthDate());
    options.invalidText = AddPetTexts(strings.langCode()).invalidBirthDate(options.first, options.last);
    const std::optional<QDate> chosen = co_await toolkit::pickDate(this, options);
    // If edit mode ended while the picker was open, the choice is dropped, since it would
    // otherwise change a form that is only being read.
    if (!self || !chosen || !m_editMode)
        co_return;
    m_birthDate = *chosen;
    // The chosen day replaces the stored text, which might have been unreadable. applyEditMode()
    // then brings up the button that removes the date.
    m_birthDateStored.clear();
    showBirthDate();
    applyEditMode();
}

void PetDetailsScreen::setSaving(bool saving)
{
    if (m_saving == saving)
        return;
    m_saving = saving;
    // Hides or shows the spinner in the top bar and locks the save button. The member has to be
    // set before, as it is read there.
    applyEditMode();
    Q_EMIT savingChanged(saving);
}

// The single way from the form to a pet: the starting copy, the snapshots and the save all use it,
// so a new field added here is at once part of each. Switches and dropdowns come from their
// members, texts trimmed from the fields.
Pet PetDetailsScreen::formPet() const
{
    Pet pet;
    pet.petId = m_petId;
    pet.ownerUid = m_userId;
    pet.name = m_nameCtrl->text().trimmed();
    pet.species = m_species;
    // A known day is written as year, month and day, "2020-05-01" for example, whatever calendar
    // the field shows. Without one the stored text goes back as it was, or stays empty after a
    // removal.
    pet.birthDate = m_birthDate ? m_birthDate->toString(u"yyyy-MM-dd"_s) : m_birthDateStored.trimmed();
    pet.gender = m_gender;
    pet.color = m_colorCtrl->text().trimmed();
    pet.distinctMarks = m_marksCtrl->text().trimmed();
    pet.social = m_social;
    pet.trained = m_trained;
    pet.temperamentNotes = m_temperamentNotesCtrl->text().trimmed();
    pet.serviceDog = m_serviceDog;
    pet.serviceType = m_serviceType;
    pet.hasCondition = m_hasCondition;
    pet.conditionNotes = m_conditionNotesCtrl->text().trimmed();
    pet.lost = m_lostMode;
    pet.publicId = m_publicId;
    pet.qrType = m_qrType;
    return pet;
}

// Writes in steps: the pet's row, a public id if there is none, the owner's phone, and the
// message. There is no common transaction here, so a failure halfway leaves the earlier steps
// stored; trying again simply writes them once more.
QCoro::Task<> PetDetailsScreen::saveEdits()
{
    if (m_saving || m_userId.isEmpty() || m_petId.isEmpty())
        co_return;
    const AppStrings strings = AppStrings::of(this);
    const QString name = m_nameCtrl->text().trimmed();
    if (name.isEmpty()) {
        toolkit::SnackBar::show(this, strings.nameRequired());
        co_return;
    }
    // Taken together with the phone and the message before the first wait, so all steps below
    // write the state of one moment.
    const Pet pet = formPet();
    const RowMap update = pet.detailsSaveRow(PetRepository::nowUtc());

    const QString petId = m_petId;
    const QString phone = m_ownerPhoneCtrl->text().trimmed();
    const QString message = m_publicMessageCtrl->text().trimmed();
    QPointer self(this);
    setSaving(true);
    std::exception_ptr failure;
    QString why;
    try {
        co_await m_repository.updatePet(petId, update);
        if (!self)
            co_return;
        std::optional<QString> publicId = m_publicId;
        const bool created = !publicId;
        if (created) {
            // The public profile shows the condition notes as its medical alert, as the wizard's does.
            const QString id = co_await m_repository.ensurePublicId(pet, message);
            if (!self)
                co_return;
            publicId = id;
            // Remembered as soon as it exists, before the next step can fail. A retry then finds
            // the id, skips the creation and sends the message by updatePublicMessage() instead.
            m_publicId = id;
            refreshQrCard();
            refreshInboxTab();
        }
        co_await m_repository.updateOwnerPhone(phone, *publicId);
        if (!self)
            co_return;
        // A profile just created has received the message through ensurePublicId() already; only
        // an existing one needs it sent.
        if (!created) {
            co_await m_repository.updatePublicMessage(message, *publicId);
            if (!self)
                co_return;
        }
        setSaving(false);
        m_editMode = false;
        applyEditMode();
        retranslate();
        toolkit::SnackBar::show(this, strings.saved());
        co_return;
    } catch (...) {
        // C++ does not allow co_await inside a handler, and the question below has to be awaited.
        // So the exception is only kept here and looked at outside.
        failure = std::current_exception();
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        qCWarning(lcPetDetails).noquote() << "Save failed ->" << e.what() << "update"
                                          << QJsonDocument(update).toJson(QJsonDocument::Compact);
        why = saveFailureText(strings, e);
    }
    if (!self)
        co_return;
    // Must come before the question: with m_saving still set, the repeated saveEdits() would
    // return at its first line. The repetition reads the form afresh and so includes corrections
    // made since.
    setSaving(false);
    // Edit mode and everything typed stay; the owner reads why and may try again at once.
    toolkit::Confirmation question;
    question.title = strings.choose(u"ذخیره نشد"_s, u"Not saved"_s, u"Kaydedilmedi"_s);
    question.text = why;
    question.cancelText = strings.cancel();
    question.confirmText = strings.choose(u"تلاش دوباره"_s, u"Try again"_s, u"Tekrar dene"_s);
    const bool retry = co_await toolkit::confirm(this, question);
    if (self && retry)
        co_await saveEdits();
}

QCoro::Task<> PetDetailsScreen::deletePetDialog()
{
    if (m_deleting)
        co_return;
    const AppStrings strings = AppStrings::of(this);
    toolkit::Confirmation question;
    question.title = strings.deletePet();
    question.text = strings.deletePetConfirmations(m_nameCtrl->text().trimmed());
    question.cancelText = strings.cancel();
    question.confirmText = strings.delete_();
    question.destructive = true;
    QPointer self(this);
    const bool yes = co_await toolkit::confirm(this, question);
    // m_deleting is tested a second time because it is set only after the answer: of two questions
    // opened one after the other, only the first yes may delete.
    if (!self || !yes || m_petId.isEmpty() || m_userId.isEmpty() || m_deleting)
        co_return;
    auto *deleteButton = findChild<toolkit::BusyButton *>(u"deletePetButton"_s);
    // From now on onPetRow() takes an empty row as the result of this deletion and keeps quiet.
    // After a success the flag stays set, as that row may still arrive; only a failure clears it.
    m_deleting = true;
    deleteButton->setBusy(true);
    bool failed = false;
    try {
        co_await m_repository.deletePet(m_petId, m_userId);
    } catch (const std::exception &e) {
        qCWarning(lcPetDetails) << "Delete failed ->" << e.what();
        failed = true;
    }
    if (!self)
        co_return;
    deleteButton->setBusy(false);
    if (failed) {
        m_deleting = false;
        toolkit::SnackBar::show(this, strings.deleteFailed(), toolkit::SnackBar::Style::Error);
        co_return;
    }
    // The true tells the page below that the pet is gone, just as when it vanished elsewhere.
    closeWithMessage(strings.petDeletedSuccessfully(), true);
}

// ---- QR and public profile -------------------------------------------------------------------

void PetDetailsScreen::generateQr()
{
    const QString id = m_publicId ? m_publicId->trimmed() : QString();
    // Creates no id: without one there is only a message to show. An id comes from the first save,
    // through ensurePublicId(), or is read back after a tag has been linked.
    if (id.isEmpty()) {
        toolkit::SnackBar::show(this, AppStrings::of(this).publicIdNotAvailable());
        return;
    }
    m_publicUrl = qrcodes::publicProfileAddress(id);
    m_showQr = true;
    qCInfo(lcPetDetails) << "QR address ->" << *m_publicUrl << "public id ->" << id;
    refreshQrCard();
}

void PetDetailsScreen::setConnecting(bool connecting)
{
    if (m_connecting == connecting)
        return;
    m_connecting = connecting;
    if (m_qrActions)
        m_qrActions->scanButton()->setEnabled(!connecting);
    Q_EMIT connectingChanged(connecting);
}

// Opens the scanner, asks before a generated code is replaced, claims the tag and reads the result
// back. Each way out on which the screen still exists passes the end of the method, where the scan
// button is released.
QCoro::Task<> PetDetailsScreen::connectQrTag()
{
    if (m_connecting)
        co_return;
    setConnecting(true);
    QPointer self(this);
    const AppStrings strings = AppStrings::of(this);
    // Separates a refused claim from other trouble. It is true only while claimQrTag() is under
    // way, so an exception from the scanner or the question is just logged, while one from the
    // claim also tells the owner.
    bool claimFailed = false;
    try {
        toolkit::Navigator *navigator = toolkit::Navigator::of(this);
        QVariant result;
        // The scanner checks the code for this pet before it closes.
        const QVariantMap scanFor{{u"pet_id"_s, m_petId}};
        if (navigator)
            result = co_await navigator->pushNamed(routes::qrTagScanner, scanFor);
        if (!self)
            co_return;
        // A scanner closed without a code returns no string, and without a navigator the result
        // stays invalid. Both give an empty serial, and nothing more happens.
        const QString serial = result.metaType().id() == QMetaType::QString ? result.toString().trimmed() : QString();
        if (!serial.isEmpty()) {
            // Only a generated code that is in use is replaced: for a pet without one (or with a
            // tag already) there is nothing to ask.
            const bool replacesGenerated = m_publicId && !m_publicId->isEmpty() && m_qrType != Pet::physicalTag;
            bool yes = true;
            if (replacesGenerated) {
                toolkit::Confirmation question;
                question.title = strings.replaceGeneratedQr();
                question.text = strings.replaceGeneratedQrMessage();
                question.cancelText = strings.cancel();
                question.confirmText = strings.save();
                question.dismissible = false;
                yes = co_await toolkit::confirm(this, question);
            }
            if (!self)
                co_return;
            if (yes) {
                claimFailed = true;   // until the claim answers
                const RowMap answer = co_await m_repository.claimQrTag(m_petId, serial);
                claimFailed = false;
                qCInfo(lcPetDetails) << "Tag claim ->" << answer;
                if (!self)
                    co_return;
                m_showQr = false;
                m_qrType = Pet::physicalTag;
                const QString claimedSerial = answer.value(u"serial"_s).toString();
                // The serial in the backend's answer is preferred; the scanned one serves if the
                // answer has none.
                m_tagSerial = claimedSerial.isEmpty() ? std::optional<QString>(serial) : std::optional<QString>(claimedSerial);
                refreshQrCard();
                // The card already shows the tag from the values just set. This reads the stored
                // state, including a public id the pet may not have had before; if it fails, it
                // only logs and the tag stays on show.
                co_await loadQrInfo();
                if (!self)
                    co_return;
                toolkit::SnackBar::show(this, strings.kivoPhysicalTagActivated());
            }
        }
    } catch (const std::exception &e) {
        qCWarning(lcPetDetails) << "Tag connection failed (" << typeid(e).name() << ") ->" << e.what();
    }
    if (!self)
        co_return;
    setConnecting(false);
    if (claimFailed)
        toolkit::SnackBar::show(this,
                                AppStrings::pick(this, u"اتصال پلاک ممکن نشد. شماره سریال را بررسی کنید و دوباره تلاش کنید."_s,
                                                 u"The tag could not be linked. Check its serial and try again."_s,
                                                 u"Künye bağlanamadı. Seri numarasını kontrol edip tekrar deneyin."_s),
                                toolkit::SnackBar::Style::Error);
}

// Reads the id and the QR type again and brings the QR tab in line with them. Without a row, or
// after a failure, everything stays as it is shown.
QCoro::Task<> PetDetailsScreen::loadQrInfo()
{
    if (m_petId.isEmpty())
        co_return;
    QPointer self(this);
    try {
        const std::optional<RowMap> row = co_await m_repository.getPetQrInfo(m_petId);
        if (!self || !row)
            co_return;
        qCInfo(lcPetDetails) << "QR info ->" << *row;
        const Pet info = Pet::fromRow(*row);
        // Compared before the member is overwritten. Only a new id calls for another inbox.
        const bool idChanged = info.publicId != m_publicId;
        m_publicId = info.publicId;
        m_qrType = info.qrType;
        m_showQr = m_qrType != Pet::physicalTag && m_publicId.has_value();
        if (m_publicId)
            m_publicUrl = qrcodes::publicProfileAddress(*m_publicId);
        refreshQrCard();
        if (idChanged)
            refreshInboxTab();
    } catch (const std::exception &e) {
        qCWarning(lcPetDetails) << "QR info failed ->" << e.what();
    }
}

QCoro::Task<> PetDetailsScreen::loadTag()
{
    QPointer self(this);
    try {
        const std::optional<RowMap> tag = co_await m_repository.petTag(m_petId);
        if (!self)
            co_return;
        const QString serial = tag ? tag->value(u"serial"_s).toString() : QString();
        // No tag and a tag without a serial end alike, with no value, and refreshQrCard() then
        // shows the ellipsis.
        m_tagSerial = serial.isEmpty() ? std::nullopt : std::optional<QString>(serial);
        refreshQrCard();
    } catch (const std::exception &e) {
        qCWarning(lcPetDetails) << "Tag read failed ->" << e.what();
    }
}

// The id is taken by value so that it lives in the coroutine: m_publicId may change or disappear
// with the screen while the two reads are running.
QCoro::Task<> PetDetailsScreen::loadOwnerPhone(QString publicId)
{
    QPointer self(this);
    try {
        const QString phone = co_await m_repository.getOwnerPhone(publicId);
        if (!self)
            co_return;
        // Typing that has begun is never overwritten.
        if (!m_editMode)
            m_ownerPhoneCtrl->setText(phone);
        // The message finders read comes from the same profile.
        const std::optional<QString> message = co_await m_repository.getPublicMessage(publicId);
        if (!self)
            co_return;
        // Edit mode is checked again because it may have begun during the second read. A profile
        // without a message leaves the default text from open() in place.
        if (!m_editMode && message)
            m_publicMessageCtrl->setText(*message);
    } catch (const std::exception &e) {
        qCWarning(lcPetDetails) << "Owner phone failed ->" << e.what();
    }
}

void PetDetailsScreen::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    m_busyBar->setVisible(busy);
    Q_EMIT busyChanged(busy);
}

QCoro::Task<> PetDetailsScreen::loadNotifyPrefs()
{
    if (m_userId.isEmpty())
        co_return;
    QPointer self(this);
    setBusy(true);
    try {
        const RowMap prefs = co_await m_repository.loadNotifyPrefs(m_userId);
        qCDebug(lcPetDetails) << "Notify prefs read, row present:" << !prefs.isEmpty();
    } catch (const std::exception &e) {
        qCWarning(lcPetDetails) << "Notify prefs failed ->" << e.what();
    }
    // Stands after the handler, so the progress bar goes away after a failure as well as after a
    // success.
    if (self)
        setBusy(false);
}

void PetDetailsScreen::openTagOrder()
{
    // The same condition under which refreshQrCard() offers the order button: the order screen is
    // made for a public id and cannot be opened without one.
    if (!m_publicId || m_publicId->isEmpty())
        return;
    if (toolkit::Navigator *navigator = toolkit::Navigator::of(this))
        navigator->push(new TagOrderScreen(*m_publicId));
}
