/*
 * Builds two pairs of controls in the column inherited from WizardSlide and carries state both
 * ways between them and the owner. User input leaves as signals; the owner's state comes in
 * through setters, which also adjust the dependent control, the drop-down's editability or the
 * notes' visibility. The toggle handlers leave those dependents alone, so the owner has to answer
 * a signal with the matching setter for them to follow.
 */
#include "widgets/add_pet/slide_service_medical.h"

#include "l10n/app_strings.h"
#include "toolkit/switch.h"
#include "widgets/app_dropdown.h"
#include "widgets/field_text.h"
#include "widgets/switch_row.h"

#include <QVBoxLayout>

// The order is shared with the labels in retranslate(), which are paired by position. "none" comes
// first because AppDropdown shows its first option for a value it does not know.
const QStringList SlideServiceMedical::serviceTypeValues = {QStringLiteral("none"), QStringLiteral("diabetes"),
                                                            QStringLiteral("blind_assist"), QStringLiteral("other")};

SlideServiceMedical::SlideServiceMedical(QWidget *parent)
    : WizardSlide(parent)
    , m_serviceDog(new SwitchRow(QStringLiteral("pets"), this))
    , m_serviceType(new AppDropdown({}, this))
    , m_hasCondition(new SwitchRow(QStringLiteral("medical_services"), this))
    , m_notes(new FieldText({}, 4, this))
{
    setObjectName(QStringLiteral("slideServiceMedical"));
    m_serviceDog->setObjectName(QStringLiteral("serviceDogRow"));
    m_serviceType->setObjectName(QStringLiteral("serviceTypeDropdown"));
    m_hasCondition->setObjectName(QStringLiteral("hasConditionRow"));
    m_notes->setObjectName(QStringLiteral("conditionNotesField"));
    column()->addWidget(m_serviceDog);
    column()->addWidget(m_serviceType);
    column()->addWidget(m_hasCondition);
    column()->addWidget(m_notes);
    column()->addStretch();

    connect(m_serviceDog, &SwitchRow::toggledByUser, this, [this](bool on) {
        Q_EMIT serviceDogChanged(on);
        if (!on)
            Q_EMIT serviceTypeChanged(QStringLiteral("none"));
    });
    connect(m_serviceType, &AppDropdown::selected, this, &SlideServiceMedical::serviceTypeChanged);
    connect(m_hasCondition, &SwitchRow::toggledByUser, this, &SlideServiceMedical::hasConditionChanged);

    // The starting state is a read-only type and hidden notes. retranslate() comes last since it
    // writes to the controls built above.
    setServiceDog(false);
    setHasCondition(false);
    retranslate();
}

void SlideServiceMedical::setServiceDog(bool isServiceDog)
{
    m_serviceDog->setChecked(isServiceDog);
    m_serviceType->setEditable(isServiceDog);
}

void SlideServiceMedical::setServiceType(const QString &serviceType)
{
    m_serviceType->setValue(serviceType);
}

void SlideServiceMedical::setHasCondition(bool hasCondition)
{
    m_hasCondition->setChecked(hasCondition);
    m_notes->setVisible(hasCondition);
}

void SlideServiceMedical::setForDog(bool dog)
{
    m_serviceDog->setVisible(dog);
    m_serviceType->setVisible(dog);
}

QWidget *SlideServiceMedical::firstInput() const
{
    // isHidden() reports an explicit hide, so the answer is right even before the slide is on
    // screen, when isVisible() would be false for both rows.
    return m_serviceDog->isHidden() ? m_hasCondition->switchButton() : m_serviceDog->switchButton();
}

void SlideServiceMedical::retranslate()
{
    const AppStrings strings = AppStrings::of(this);
    setTitle(strings.serviceMedical());
    m_serviceDog->setTitle(strings.serviceDog());
    m_serviceType->setLabel(strings.serviceType());
    const QStringList labels = {strings.none(), strings.diabetes(), strings.blindAssist(), strings.other()};
    // The first call, from the constructor, finds no options and fills them in; later calls
    // replace just the texts, so the shown choice stays.
    if (m_serviceType->values().isEmpty())
        m_serviceType->setOptions(serviceTypeValues, labels);
    else
        m_serviceType->setLabels(labels);
    m_hasCondition->setTitle(strings.hasMedicalCondition());
    m_notes->setLabel(strings.conditionNotes());
}
