/*
 * Builds the wizard page that asks for a pet's name and species, and passes edits of either field
 * on as the page's own signals. Labels are set in retranslate(), which the constructor calls once
 * at its end and which can run again for another language. The species are kept as fixed values,
 * and only their labels are translated.
 */
#include "widgets/add_pet/slide_basic.h"

#include "l10n/app_strings.h"
#include "widgets/app_dropdown.h"
#include "widgets/field_text.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

// The values handed to the dropdown and passed to speciesName(); they stay the same in every
// language.
const QStringList SlideBasic::speciesValues = {QStringLiteral("Dog"), QStringLiteral("Cat"), QStringLiteral("Bird"),
                                               QStringLiteral("Other")};

SlideBasic::SlideBasic(QWidget *parent)
    : WizardSlide(parent)
    , m_name(new FieldText({}, 1, this))
    , m_species(new AppDropdown({}, this))
{
    setObjectName(QStringLiteral("slideBasic"));
    m_name->setObjectName(QStringLiteral("nameField"));
    m_species->setObjectName(QStringLiteral("speciesDropdown"));
    column()->addWidget(m_name);
    column()->addWidget(m_species);
    column()->addStretch();
    // Enter reaches the inner line edit, not the FieldText around it, so the filter has to sit
    // there.
    m_name->lineEdit()->installEventFilter(this);
    connect(m_name, &FieldText::textChanged, this, &SlideBasic::nameChanged);
    connect(m_species, &AppDropdown::selected, this, &SlideBasic::speciesChanged);
    retranslate();
}

void SlideBasic::setSpecies(const QString &species)
{
    m_species->setValue(species);
}

QWidget *SlideBasic::firstInput() const
{
    return m_name;
}

bool SlideBasic::eventFilter(QObject *watched, QEvent *event)
{
    // The name's Enter moves on to the next field, as a phone keyboard's "next" key does.
    if (watched == m_name->lineEdit() && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            m_species->setFocus(Qt::TabFocusReason);
            // Consuming the key keeps the line edit and its parents from acting on the same Enter.
            return true;
        }
    }
    return WizardSlide::eventFilter(watched, event);
}

void SlideBasic::retranslate()
{
    const AppStrings strings = AppStrings::of(this);
    setTitle(strings.basicInformation());
    m_name->setLabel(strings.name());
    m_species->setLabel(strings.species());
    QStringList labels;
    for (const QString &value : speciesValues)
        labels << strings.speciesName(value);
    // The first call installs values and labels together; later calls replace just the labels,
    // matched to the values by position.
    if (m_species->values().isEmpty())
        m_species->setOptions(speciesValues, labels);
    else
        m_species->setLabels(labels);
}
