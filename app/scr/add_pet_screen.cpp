/*
 * Runs a five-step form that builds up one pet record and saves it piece by piece. Choices made
 * with switches and pickers live in m_state, typed texts stay in the slides' fields, and wizardPet
 * joins the two whenever a row is written. The first show fixes the user and pet ids that the
 * saves rely on, so nothing is stored before it. From then on next() saves the current step and
 * moves forward, or finishes on the last one. Work that waits runs as coroutines, with m_saving
 * and m_photoBusy keeping conflicting actions apart.
 */
#include "scr/add_pet_screen.h"

#include "l10n/app_strings.h"
#include "app_context.h"
#include "models/pet.h"
#include "models/schema.h"
#include "scr/add_pet_texts.h"
#include "services/pet_repository.h"
#include "services/platform_facilities.h"
#include "supabase/client.h"
#include "toolkit/busy_button.h"
#include "toolkit/dialogs.h"
#include "toolkit/icons.h"
#include "toolkit/pickers.h"
#include "toolkit/navigator.h"
#include "toolkit/page_view.h"
#include "toolkit/snack_bar.h"
#include "toolkit/spawn.h"
#include "toolkit/theme.h"
#include "utils/date_texts.h"
#include "utils/pet_date_utils.h"
#include "utils/photo_preparation.h"
#include "widgets/add_pet/slide_basic.h"
#include "widgets/add_pet/slide_identity.h"
#include "widgets/add_pet/slide_pick_image.h"
#include "widgets/add_pet/slide_service_medical.h"
#include "widgets/add_pet/slide_temperament.h"
#include "widgets/add_pet/step_dots.h"
#include "widgets/field_text.h"
#include "widgets/top_bar.h"

#include <QCoro/QCoroSignal>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

Q_LOGGING_CATEGORY(lcAddPet, "kivo.addpet")

namespace {

// Forms read best in a column of this width in a wide window.
constexpr int columnWidth = 560;

// The pet id the route asks for: a non-empty `pet_id` text in a map argument, else none.
QString petIdArgument(const QVariant &arguments)
{
    // Stays an invalid QVariant when the argument is of no known map type, and the type test at
    // the end then gives an empty text. A number is not converted: a pet_id of 42 counts as no id,
    // just like a missing key.
    QVariant petId;
    if (arguments.metaType().id() == QMetaType::QVariantMap)
        petId = arguments.toMap().value(u"pet_id"_s);
    else if (arguments.metaType().id() == QMetaType::QVariantHash)
        petId = arguments.toHash().value(u"pet_id"_s);
    else if (arguments.metaType().id() == QMetaType::QJsonObject)
        petId = arguments.toJsonObject().value(u"pet_id"_s).toVariant();
    return petId.metaType().id() == QMetaType::QString ? petId.toString() : QString();
}

QString signedInUserId(const AppContext &context)
{
    // No signed-in user gives an empty text, which start() and the save methods test for.
    const auto user = context.auth().currentUser();
    return user ? user->id : QString();
}

} // namespace

// Builds the widgets and fills them from the default state. The user, the route's arguments and
// the repository's rows wait for the first showEvent, because the screen has no place in the
// window yet.
AddPetScreen::AddPetScreen(AppContext context, QWidget *parent)
    : QWidget(parent)
    , m_repository(std::make_unique<PetRepository>(context.repository()))
    , m_context(context)
{
    setObjectName(u"addPetScreen"_s);
    buildUi();
    retranslate();
    refresh();
}

// Defined here, where PetRepository and QTemporaryDir are complete types. The header only declares
// them, and unique_ptr cannot delete an incomplete type.
AddPetScreen::~AddPetScreen() = default;

void AddPetScreen::buildUi()
{
    m_topBar = new TopBar(this);
    m_discardButton = new QToolButton(m_topBar);
    m_discardButton->setObjectName(u"discardDraftButton"_s);
    m_discardButton->setIcon(toolkit::icon(u"delete_outline"_s));
    m_discardButton->setIconSize(QSize(24, 24));
    m_discardButton->setCursor(Qt::PointingHandCursor);
    // Hidden until resumeDraft has loaded a draft, so a new pet offers nothing to discard.
    m_discardButton->hide();
    m_topBar->addTrailingWidget(m_discardButton);
    connect(m_discardButton, &QToolButton::clicked, this, [this] { toolkit::spawn(discardDraft()); });

    m_dots = new StepDots(stepCount, 0, this);

    m_slides = new toolkit::PageView(this);
    m_slides->setObjectName(u"slides"_s);
    // The order in which the slides are added gives the step numbers: photo 0, basic 1, identity
    // 2, temperament 3, service and medical 4. canGoNext, autoSaveForStep and resumeDraft use
    // these numbers directly, so moving a slide means changing them too.
    m_pickImage = new SlidePickImage;
    m_basic = new SlideBasic;
    m_identity = new SlideIdentity;
    m_temperament = new SlideTemperament;
    m_serviceMedical = new SlideServiceMedical;
    for (QWidget *slide : {static_cast<QWidget *>(m_pickImage), static_cast<QWidget *>(m_basic),
                           static_cast<QWidget *>(m_identity), static_cast<QWidget *>(m_temperament),
                           static_cast<QWidget *>(m_serviceMedical)})
        m_slides->addPage(slide);

    m_backButton = new QPushButton(this);
    m_backButton->setObjectName(u"backStepButton"_s);
    m_backButton->setAutoDefault(true);   // Enter on the focused button presses it
    m_nextButton = new toolkit::BusyButton({}, this);
    m_nextButton->setObjectName(u"nextButton"_s);
    m_nextButton->setProperty("role", u"primary"_s);
    m_nextButton->setAutoDefault(true);
    // Equal halves, whatever their labels.
    m_backButton->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_nextButton->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(toolkit::Theme::spacing - 4);
    buttons->addWidget(m_backButton, 1);
    buttons->addWidget(m_nextButton, 1);

    // The dots, slides and buttons stand in one column, centred in a wide window.
    auto *column = new QWidget(this);
    column->setObjectName(u"addPetColumn"_s);
    column->setMaximumWidth(columnWidth);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, toolkit::Theme::spacing);
    columnLayout->setSpacing(toolkit::Theme::spacingSmall);
    columnLayout->addWidget(m_dots, 0, Qt::AlignHCenter);
    columnLayout->addWidget(m_slides, 1);
    auto *buttonMargins = new QVBoxLayout;
    buttonMargins->setContentsMargins(toolkit::Theme::spacing, 0, toolkit::Theme::spacing, 0);
    buttonMargins->addLayout(buttons);
    columnLayout->addLayout(buttonMargins);
    auto *centre = new QHBoxLayout;
    centre->setContentsMargins(0, 0, 0, 0);
    centre->setSpacing(0);
    centre->addStretch(1);
    centre->addWidget(column, 1000);   // all the width up to its maximum, the rest on both sides
    centre->addStretch(1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_topBar);
    layout->addLayout(centre, 1);

    connect(m_backButton, &QPushButton::clicked, this, &AddPetScreen::back);
    connect(m_nextButton, &QPushButton::clicked, this, [this] { toolkit::spawn(next()); });
    // Multi-line fields keep Enter for new lines; Ctrl+Enter moves on from anywhere.
    for (const QKeySequence &keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto *shortcut = new QShortcut(keys, this);
        // Fires while the focus is on the screen or on a widget inside it, so a text field does
        // not have to pass the key on.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            // The shortcut does not go through the Next button, so the button's disabled state
            // would not stop it; the same condition is tested here.
            if (canGoNext() && !m_saving)
                toolkit::spawn(next());
        });
    }

    connect(m_slides, &toolkit::PageView::settled, this, [this](int index) {
        // The focus moves once the slide has come to rest, not when the step changes. A page that
        // is no WizardSlide keeps the focus as it is, and stepSettled is still emitted for it.
        if (auto *slide = qobject_cast<WizardSlide *>(m_slides->page(index)))
            slide->firstInput()->setFocus(Qt::OtherFocusReason);
        Q_EMIT stepSettled(index);
    });

    connectSlides();
}

// What the slides report goes through copyWith; each change redraws.
void AddPetScreen::connectSlides()
{
    connect(m_pickImage, &SlidePickImage::pickRequested, this, [this] { toolkit::spawn(pickImage()); });
    connect(m_pickImage, &SlidePickImage::removeRequested, this, [this] {
        ++m_photoGeneration;   // a picture still being prepared is dropped when it arrives
        // The file goes before the state is cleared, since the state holds its path.
        if (m_state.image())
            QFile::remove(*m_state.image());
        setState(m_state.copyWith({.clearImage = true}));
    });
    // The name is not part of m_state. Redrawing is enough here, because refresh() asks canGoNext
    // again and so enables or disables Next as the field fills or empties.
    connect(m_basic, &SlideBasic::nameChanged, this, [this] { refresh(); });
    connect(m_basic, &SlideBasic::speciesChanged, this, [this](const QString &species) {
        // A cat or a bird is no service dog: what was chosen for a dog does not stay behind.
        if (species == u"Dog")
            setState(m_state.copyWith({.species = species}));
        else
            setState(m_state.copyWith({.species = species, .isServiceDog = false, .serviceType = u"none"_s}));
    });
    connect(m_identity, &SlideIdentity::pickBirthDateRequested, this, [this] { toolkit::spawn(pickBirthDate()); });
    connect(m_identity, &SlideIdentity::genderChanged, this,
            [this](const QString &gender) { setState(m_state.copyWith({.gender = gender})); });
    connect(m_temperament, &SlideTemperament::socialChanged, this,
            [this](bool on) { setState(m_state.copyWith({.isSocial = on})); });
    connect(m_temperament, &SlideTemperament::trainedChanged, this,
            [this](bool on) { setState(m_state.copyWith({.isTrained = on})); });
    connect(m_serviceMedical, &SlideServiceMedical::serviceDogChanged, this, [this](bool on) {
        // Switching off resets the type to "none", while switching on keeps the type as it stands.
        // The two therefore cannot end up as no service dog with a service type.
        setState(m_state.copyWith({.isServiceDog = on, .serviceType = on ? m_state.serviceType() : u"none"_s}));
    });
    connect(m_serviceMedical, &SlideServiceMedical::serviceTypeChanged, this,
            [this](const QString &type) { setState(m_state.copyWith({.serviceType = type})); });
    connect(m_serviceMedical, &SlideServiceMedical::hasConditionChanged, this, [this](bool on) {
        // The notes live in the field and wizardPet reads them whatever the switch says, so they
        // are emptied here. Otherwise a pet without a condition would be saved with notes about
        // one.
        if (!on)
            m_serviceMedical->conditionNotesField()->clear();
        setState(m_state.copyWith({.hasCondition = on}));
    });
}

void AddPetScreen::retranslate()
{
    const AppStrings strings = AppStrings::of(this);
    m_topBar->setTitle(strings.addPet());
    const QString discard = strings.choose(u"دور انداختن پیش‌نویس"_s, u"Discard draft"_s, u"Taslağı sil"_s);
    m_discardButton->setToolTip(discard);
    m_discardButton->setAccessibleName(discard);
    m_backButton->setText(strings.back());
    // The label depends on the step as well as on the language: Save on step 4, Next on steps 0 to
    // 3. That is why moveTo calls this method too.
    m_nextButton->setLabel(m_step == stepCount - 1 ? strings.save() : strings.next());
}

void AddPetScreen::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange)
        retranslate();
    QWidget::changeEvent(event);
}

void AddPetScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget is shown again after being hidden, for example when another screen covered it. The
    // ids and the entered data must survive that, so the setup runs once.
    if (m_started)
        return;
    // Built by the route table before it had a place in the window: read the window's language
    // now that it has one.
    for (int i = 0; i < m_slides->count(); ++i) {
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(m_slides->page(i), &change);
    }
    retranslate();
    start();
}

void AddPetScreen::start()
{
    // Set before the early returns below, so a failed start is not tried again, with its message,
    // on a later show.
    m_started = true;
    m_userId = signedInUserId(m_context);
    if (m_userId.isEmpty()) {
        // Waits for the event loop, so the screen is not popped in the middle of its own show
        // event. With `this` as the context, the timer is dropped if the screen is destroyed
        // first.
        QTimer::singleShot(0, this, [this] {
            toolkit::SnackBar::show(this, AppStrings::of(this).userNotSignedIn());
            if (toolkit::Navigator *navigator = toolkit::Navigator::of(this))
                navigator->pop();
        });
        return;
    }
    // An id from the route continues an existing pet. Without one, a fresh UUID in its
    // 36-character form without braces is used, and it stays the same for all steps, so their
    // parts land in one row.
    m_petId = petIdArgument(toolkit::Navigator::argumentsOf(this));
    if (m_petId.isEmpty())
        m_petId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (m_petId.isEmpty()) {
        QTimer::singleShot(0, this, [this] {
            toolkit::SnackBar::show(this, AppStrings::of(this).couldNotCreatePetId());
            if (toolkit::Navigator *navigator = toolkit::Navigator::of(this))
                navigator->pop();
        });
        return;
    }
    toolkit::spawn(ensureCreatedAt());
    // m_petId is filled by now in both cases, so the route's argument is asked again to tell a
    // continued draft from a new pet.
    if (!petIdArgument(toolkit::Navigator::argumentsOf(this)).isEmpty())
        toolkit::spawn(resumeDraft());
    qCInfo(lcAddPet) << "AddPet started -> pet" << m_petId << "user" << m_userId;
    // Sets the focus for the slide that is there from the start; later slides get theirs through
    // PageView::settled.
    m_pickImage->firstInput()->setFocus(Qt::OtherFocusReason);
}

// Decides for the button, the Enter keys and next() alike. Step 1 needs a name with more than
// spaces in it, step 2 needs a birth date, and steps 0, 3 and 4 can be left with nothing entered.
bool AddPetScreen::canGoNext() const
{
    switch (m_step) {
    case 1:
        return !m_basic->nameField()->text().trimmed().isEmpty();
    case 2:
        return m_state.birthDate().has_value();
    default:
        return true;
    }
}

void AddPetScreen::setState(const AddPetState &state)
{
    // The one place where m_state is replaced. The new state must be in place before refresh(),
    // which reads it for the slides and, through canGoNext, for the Next button.
    m_state = state;
    refresh();
}

// Pushes the state into the slides and sets which buttons work. The typed texts are left out
// because the fields themselves hold them; writing them back from here would need a second copy to
// keep in step. The name field's changes lead here too, so this runs while the user types.
void AddPetScreen::refresh()
{
    m_pickImage->setImage(m_state.image());
    m_basic->setSpecies(m_state.species());
    m_identity->setBirthDate(m_state.birthDate());
    m_identity->setGender(m_state.gender());
    m_temperament->setSocial(m_state.isSocial());
    m_temperament->setTrained(m_state.isTrained());
    m_serviceMedical->setForDog(m_state.species() == u"Dog");
    m_serviceMedical->setServiceDog(m_state.isServiceDog());
    m_serviceMedical->setServiceType(m_state.serviceType());
    m_serviceMedical->setHasCondition(m_state.hasCondition());
    m_nextButton->setEnabled(canGoNext() && !m_saving);
    m_backButton->setEnabled(!m_saving);
    m_topBar->backButton()->setEnabled(!m_saving);
}

void AddPetScreen::keyPressEvent(QKeyEvent *event)
{
    // Enter that no field or button took (a switch, a closed drop-down, a one-line field other
    // than the name) moves on, as the Next button would.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        if (canGoNext() && !m_saving)
            toolkit::spawn(next());
        // Accepted even when the step cannot be left yet, so Enter ends here and does not travel
        // on to a parent widget.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AddPetScreen::moveTo(int step)
{
    // Changed first, because retranslate() reads it for the Save or Next label and refresh() reads
    // it through canGoNext. Callers pass 0 to stepCount - 1; the range is not checked here.
    m_step = step;
    m_dots->setCurrent(step);
    m_slides->animateToPage(step, slideMs);
    retranslate();
    refresh();
}

// Switches the lock that next(), back(), pickImage() and discardDraft() test before they start.
// The buttons are redrawn before savingChanged goes out, so a listener finds them in their new
// state. Setting the same value again does nothing and emits nothing.
void AddPetScreen::setSaving(bool saving)
{
    if (m_saving == saving)
        return;
    m_saving = saving;
    m_nextButton->setBusy(saving);
    refresh();
    Q_EMIT savingChanged(saving);
}

void AddPetScreen::setPhotoBusy(bool busy)
{
    if (m_photoBusy == busy)
        return;
    // The flag changes before the signal is emitted. saveFinal waits for photoBusyChanged in a
    // loop on this flag, and with the old value still in place it would go back to waiting.
    m_photoBusy = busy;
    m_pickImage->setBusy(busy);
    Q_EMIT photoBusyChanged(busy);
}

void AddPetScreen::showFailure(const char *what, const std::exception &error)
{
    // The technical reason goes to the log; the user sees a general text in the screen's language.
    qCWarning(lcAddPet) << what << "->" << error.what();
    toolkit::SnackBar::show(this, AddPetTexts(this).saveFailed(), toolkit::SnackBar::Style::Error);
}

QCoro::Task<> AddPetScreen::ensureCreatedAt()
{
    if (m_userId.isEmpty() || m_petId.isEmpty())
        co_return;
    // Started without waiting when the screen opens and awaited again in saveFinal, which
    // therefore does not depend on the first call having finished or succeeded.
    co_await m_repository->ensureCreatedAt(m_petId);
}

QCoro::Task<> AddPetScreen::next()
{
    if (m_saving || !canGoNext())
        co_return;   // a click while the previous one still saves
    // The screen can be destroyed while a save is awaited. The pointer turns null then, and it is
    // tested before members are touched again.
    QPointer self(this);
    setSaving(true);
    // Kept in a local, so the step that was saved also decides the target of the move and the log
    // text of a failure.
    const int step = m_step;
    try {
        if (step < stepCount - 1) {
            co_await autoSaveForStep(step);
            if (!self)
                co_return;
            // The lock is released before the move, so the next slide appears with working
            // buttons. A failed save skips both lines, and the user stays on the step with the
            // input intact.
            setSaving(false);
            moveTo(step + 1);
            co_return;
        }
        co_await saveFinal();
    } catch (const std::exception &error) {
        if (self)
            showFailure(step < stepCount - 1 ? "Draft save error" : "Save pet error", error);
    }
    // Reached after the final save and after a failure on any step. A successful final save has
    // already popped the screen, hence the test.
    if (self)
        setSaving(false);
}

void AddPetScreen::back()
{
    if (m_saving)
        return;
    if (m_step == 0) {
        // On the first slide the screen closes without a result, unlike the pop(true) after a save
        // or a discard.
        if (toolkit::Navigator *navigator = toolkit::Navigator::of(this))
            navigator->pop();
        return;
    }
    moveTo(m_step - 1);
}

QCoro::Task<> AddPetScreen::autoSaveForStep(int step)
{
    if (m_userId.isEmpty() || m_petId.isEmpty())
        co_return;
    QPointer self(this);
    // The draft status is written and awaited before the step's own part. Leaving step 2 writes
    // the status row and then the looks row; leaving step 0 writes the status alone, since the
    // photo is not uploaded until saveFinal. An exception from the first write skips the second.
    co_await saveDraftPart(Pet::draftStatusRow());
    if (!self)
        co_return;
    const Pet pet = wizardPet(m_state);
    switch (step) {
    case 1:
        co_await saveDraftPart(pet.draftIdentityRow());
        break;
    case 2:
        co_await saveDraftPart(pet.draftLooksRow());
        break;
    case 3:
        co_await saveDraftPart(pet.draftTemperamentRow());
        break;
    default:
        break;
    }
}

// Combines the given state with the texts in the fields as they are at the moment of the call.
// Texts are trimmed, and a missing birth date becomes an empty text. The image path is not set
// here; saveFinal adds it after the upload.
Pet AddPetScreen::wizardPet(const AddPetState &state) const
{
    Pet pet;
    pet.petId = m_petId;
    pet.ownerUid = m_userId;
    pet.name = m_basic->nameField()->text().trimmed();
    pet.species = state.species();
    pet.birthDate = state.birthDateText().value_or(QString());
    pet.gender = state.gender();
    pet.color = m_identity->colorField()->text().trimmed();
    pet.distinctMarks = m_identity->marksField()->text().trimmed();
    pet.social = state.isSocial();
    pet.trained = state.isTrained();
    pet.temperamentNotes = m_temperament->notesField()->text().trimmed();
    pet.serviceDog = state.isServiceDog();
    pet.serviceType = state.serviceType();
    pet.hasCondition = state.hasCondition();
    pet.conditionNotes = m_serviceMedical->conditionNotesField()->text().trimmed();
    return pet;
}

// Takes the part by value, so the coroutine owns a copy that it can extend and that stays alive
// while the repository call is awaited.
QCoro::Task<> AddPetScreen::saveDraftPart(QJsonObject part)
{
    if (m_userId.isEmpty() || m_petId.isEmpty())
        co_return;
    // A part without a name would store the placeholder "Unknown" over the name typed on an
    // earlier step: every part carries the name typed so far.
    const QString name = m_basic->nameField()->text().trimmed();
    if (!name.isEmpty() && !part.contains(db::column::name))
        part.insert(db::column::name, name);
    co_await m_repository->saveDraft(part, m_petId, m_userId);
}

QCoro::Task<> AddPetScreen::saveFinal()
{
    if (m_userId.isEmpty() || m_petId.isEmpty())
        co_return;
    QPointer self(this);
    const QString name = m_basic->nameField()->text().trimmed();
    // canGoNext does not look at the name on the last step, so it is tested here before anything
    // is written. Returning normally lets next() release the lock.
    if (name.isEmpty()) {
        toolkit::SnackBar::show(this, AppStrings::of(this).pleaseEnterPetName());
        co_return;
    }
    co_await ensureCreatedAt();
    if (!self)
        co_return;
    // A picture picked a moment ago may still be on its way to JPEG.
    while (self && self->m_photoBusy)
        co_await qCoro(self.data(), &AddPetScreen::photoBusyChanged);
    if (!self)
        co_return;

    // Copies for the rest of the save: the choices written below are the ones made when the upload
    // started, even if m_state changes during a wait.
    const QString petId = m_petId;
    const QString userId = m_userId;
    const AddPetState state = m_state;
    std::optional<QString> imagePath;
    if (state.image()) {
        // The upload comes before the row is updated, because the row stores the path it returns.
        // If it throws, next() reports the failure and the final row is not written, so the pet is
        // not marked active.
        const QString uploaded = co_await m_repository->uploadPetImage(*state.image(), petId, userId);
        if (!self)
            co_return;
        imagePath = uploaded;
    }

    Pet pet = wizardPet(state);
    pet.petId = petId;
    pet.ownerUid = userId;
    pet.imagePath = imagePath.value_or(QString());
    // Writes the complete row in one go, including what step 4 collected, which no draft part
    // stores.
    co_await m_repository->updatePet(petId, pet.wizardFinalRow(PetRepository::nowUtc(), state.vaccinations()));
    if (!self)
        co_return;

    const QString publicMessage = AddPetTexts(this).publicMessage();
    // Comes after the final row has been written. If it fails, that row stays updated and the
    // screen stays open, so pressing Save again runs the whole sequence once more.
    const QString publicId = co_await m_repository->ensurePublicId(pet, publicMessage);
    qCInfo(lcAddPet) << "Pet saved -> pet" << petId;
    qCInfo(lcAddPet) << "Public ID ->" << publicId;
    if (!self)
        co_return;
    // Shown before the pop, while the screen still has its place in the window.
    toolkit::SnackBar::show(this, AddPetTexts(this).petSaved());
    if (toolkit::Navigator *navigator = toolkit::Navigator::of(this))
        navigator->pop(true);
}

QCoro::Task<> AddPetScreen::pickImage()
{
    if (m_photoBusy || m_saving)
        co_return;
    QPointer self(this);
    std::optional<QString> chosen;
    try {
        chosen = co_await platform::ImagePicker::instance().pickImage();
    } catch (const std::exception &error) {
        // A failing picker leaves `chosen` empty and so ends like a cancelled one: the current
        // photo stays.
        qCWarning(lcAddPet) << "Image picker error ->" << error.what();
    }
    if (!self || !chosen)
        co_return;   // cancelled: nothing changes

    // Created with the first picked photo and kept for later ones. QTemporaryDir deletes the
    // directory and the prepared files in it when the screen is destroyed.
    if (!m_photoDir)
        m_photoDir = std::make_unique<QTemporaryDir>();
    // The number names the file and marks this pick as the current one. The first pick gets 1 and
    // writes photo-1.jpg; if the user presses remove meanwhile, the counter becomes 2, the
    // finished picture no longer matches, and its file is deleted. The next pick gets 3 and so
    // cannot collide with the old file.
    const int generation = ++m_photoGeneration;
    const QString target = m_photoDir->filePath(u"photo-%1.jpg"_s.arg(generation));
    setPhotoBusy(true);
    const PhotoPreparation::Result prepared = co_await PhotoPreparation::prepareInBackground(*chosen, target);
    if (!self)
        co_return;
    setPhotoBusy(false);
    if (generation != m_photoGeneration) {
        QFile::remove(prepared.path);   // removed meanwhile
        co_return;
    }
    // A refused picture leaves m_state alone, so an earlier photo remains chosen.
    if (prepared.problem != PhotoPreparation::Problem::None) {
        qCWarning(lcAddPet) << "Picture refused ->" << int(prepared.problem) << *chosen;
        toolkit::SnackBar::show(this, AddPetTexts(this).photoProblem(prepared.problem),
                                toolkit::SnackBar::Style::Error);
        co_return;
    }
    qCInfo(lcAddPet) << "Photo prepared ->" << prepared.size << "from" << prepared.sourceBytes << "to"
                     << prepared.bytes << "bytes";
    // The previous file is deleted only now, when its replacement is known to be usable.
    if (m_state.image())
        QFile::remove(*m_state.image());
    setState(m_state.copyWith({.image = prepared.path}));
    toolkit::SnackBar::show(this, AppStrings::of(this).imageSelected());
}

QCoro::Task<> AddPetScreen::resumeDraft()
{
    QPointer self(this);
    std::optional<RowMap> row;
    try {
        row = co_await m_repository->getPetRow(m_petId);
    } catch (const std::exception &e) {
        qCWarning(lcAddPet) << "Draft not read ->" << e.what();
    }
    // A pet that is not a draft is not loaded into the form. A step other than 0 means the user
    // moved on while the row was being read, and filling the fields now would overwrite what was
    // typed.
    if (!self || !row || row->value(db::column::status).toString() != u"draft" || m_step != 0)
        co_return;
    const Pet pet = Pet::fromRow(*row);
    // "Unknown" is the placeholder of a draft saved before a name was typed, never a name.
    const QString name = pet.name == u"Unknown" ? QString() : pet.name;
    m_basic->nameField()->setText(name);
    m_identity->colorField()->setText(pet.color);
    m_identity->marksField()->setText(pet.distinctMarks);
    m_temperament->notesField()->setText(pet.temperamentNotes);
    const QDate birth = PetDateUtils::parseBirthDate(pet.birthDate);
    AddPetState::Changes changes;
    changes.species = pet.species;
    changes.gender = pet.gender;
    changes.isSocial = pet.social;
    changes.isTrained = pet.trained;
    // An unreadable or missing date leaves the birth date unset, so canGoNext will ask for it on
    // step 2.
    if (birth.isValid())
        changes.birthDate = birth;
    setState(m_state.copyWith(changes));
    m_discardButton->show();
    // Where it was left: the first step whose part was never written.
    const QJsonValue temperament = row->value(u"temperament"_s);
    // Without a name the form opens on step 1. A name alone gives 2, a name with a valid birth
    // date gives 3, and a filled temperament on top of these gives 4. The photo step is passed
    // over in each case. The temperament may come as an object or as a non-empty text; both count
    // as written.
    int step = 1;
    if (!name.isEmpty())
        step = birth.isValid() ? (temperament.isObject() || (temperament.isString() && !temperament.toString().isEmpty()) ? 4 : 3) : 2;
    moveTo(step);
    qCInfo(lcAddPet) << "Draft resumed -> pet" << m_petId << "on step" << step;
}

QCoro::Task<> AddPetScreen::discardDraft()
{
    if (m_saving)
        co_return;
    QPointer self(this);
    const AppStrings strings = AppStrings::of(this);
    toolkit::Confirmation question;
    question.title = strings.choose(u"پیش‌نویس دور انداخته شود؟"_s, u"Discard this draft?"_s, u"Bu taslak silinsin mi?"_s);
    question.text = strings.choose(u"آنچه تاکنون برای این حیوان خانگی وارد شده پاک می‌شود."_s,
                                   u"What was entered for this pet so far will be deleted."_s,
                                   u"Bu evcil hayvan için şimdiye kadar girilenler silinecek."_s);
    question.cancelText = strings.cancel();
    question.confirmText = strings.choose(u"دور انداختن"_s, u"Discard"_s, u"Sil"_s);
    question.destructive = true;
    const bool yes = co_await toolkit::confirm(this, question);
    if (!self || !yes)
        co_return;
    // Locks the buttons while the row is deleted, so no step can be saved into it meanwhile.
    setSaving(true);
    try {
        co_await m_repository->deletePet(m_petId, m_userId);
    } catch (const std::exception &e) {
        qCWarning(lcAddPet) << "Draft not discarded ->" << e.what();
        if (self) {
            // After a failed delete the screen stays open and usable, with the draft's data still
            // in the fields.
            setSaving(false);
            toolkit::SnackBar::show(this, strings.deleteFailed(), toolkit::SnackBar::Style::Error);
        }
        co_return;
    }
    if (!self)
        co_return;
    setSaving(false);
    if (toolkit::Navigator *navigator = toolkit::Navigator::of(this))
        navigator->pop(true);
}

QCoro::Task<> AddPetScreen::pickBirthDate()
{
    QPointer self(this);
    const QDate today = QDate::currentDate();
    // Opens on the date already chosen, else 365 days back: on 10 March 2025 that is 10 March
    // 2024. The choice runs from 1 January 1990 to today, so a birth date cannot lie in the
    // future.
    const QDate initial = m_state.birthDate().value_or(today.addDays(-365));
    const AppStrings strings = AppStrings::of(this);
    toolkit::DatePickerOptions options;
    options.initial = initial;
    options.first = QDate(1990, 1, 1);
    options.last = today;
    // Picked in the reader's calendar (Persian readers: the Persian one); kept as a calendar day.
    DateTexts::setPickerTexts(options, strings, strings.birthDate());
    // Names the two limits in its text, so it has to follow the lines that set them.
    options.invalidText = AddPetTexts(strings.langCode()).invalidBirthDate(options.first, options.last);
    const std::optional<QDate> chosen = co_await toolkit::pickDate(this, options);
    // A cancelled picker keeps the earlier date.
    if (!self || !chosen)
        co_return;
    setState(m_state.copyWith({.birthDate = *chosen}));
}
