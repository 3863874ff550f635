/*
 * Fills the inherited column with two switches and a notes field, forwarding user toggles straight
 * to the slide's own signals. The owner's values come in through setSocial() and setTrained(),
 * which emit none of those signals themselves. The notes have no signal here; the owner reads them
 * from the field.
 */
#include "widgets/add_pet/slide_temperament.h"

#include "l10n/app_strings.h"
#include "toolkit/switch.h"
#include "widgets/field_text.h"
#include "widgets/switch_row.h"

#include <QVBoxLayout>

SlideTemperament::SlideTemperament(QWidget *parent)
    : WizardSlide(parent)
    , m_social(new SwitchRow(QStringLiteral("pets"), this))
    , m_trained(new SwitchRow(QStringLiteral("school"), this))
    , m_notes(new FieldText({}, 4, this))
{
    setObjectName(QStringLiteral("slideTemperament"));
    m_social->setObjectName(QStringLiteral("socialRow"));
    m_trained->setObjectName(QStringLiteral("trainedRow"));
    m_notes->setObjectName(QStringLiteral("temperamentNotesField"));
    column()->addWidget(m_social);
    column()->addWidget(m_trained);
    column()->addWidget(m_notes);
    column()->addStretch();
    connect(m_social, &SwitchRow::toggledByUser, this, &SlideTemperament::socialChanged);
    connect(m_trained, &SwitchRow::toggledByUser, this, &SlideTemperament::trainedChanged);
    // Called here rather than in WizardSlide's constructor, where the override could not be
    // reached yet and the rows would not exist.
    retranslate();
}

void SlideTemperament::setSocial(bool social)
{
    m_social->setChecked(social);
}

void SlideTemperament::setTrained(bool trained)
{
    m_trained->setChecked(trained);
}

QWidget *SlideTemperament::firstInput() const
{
    return m_social->switchButton();
}

void SlideTemperament::retranslate()
{
    const AppStrings strings = AppStrings::of(this);
    setTitle(strings.temperament());
    m_social->setTitle(strings.social());
    m_trained->setTitle(strings.trained());
    m_notes->setLabel(strings.temperamentNotes());
}
