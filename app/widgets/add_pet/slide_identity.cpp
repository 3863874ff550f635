/*
 * Builds the wizard page for a pet's birth date, gender, colour and distinct marks. The date tile
 * does not open a picker: its button emits a request, and the chosen date comes back through
 * setBirthDate(). The page keeps that date as a value, not only as text, because retranslate()
 * must write it again in the new language. Gender changes are passed on as a signal, while the two
 * text fields are reached through their accessors.
 */
#include "widgets/add_pet/slide_identity.h"

#include "l10n/app_strings.h"
#include "toolkit/icons.h"
#include "toolkit/theme.h"
#include "utils/date_texts.h"
#include "widgets/app_dropdown.h"
#include "widgets/field_text.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// The order is tied to the label list in retranslate(): male, female, unknown. Changing one
// without the other would show a label over the wrong value.
const QStringList SlideIdentity::genderValues = {QStringLiteral("male"), QStringLiteral("female"),
                                                 QStringLiteral("unknown")};

SlideIdentity::SlideIdentity(QWidget *parent)
    : WizardSlide(parent)
    , m_birthLabel(new QLabel(this))
    , m_birthValue(new QLabel(this))
    , m_pick(new QPushButton(this))
    , m_gender(new AppDropdown({}, this))
    , m_color(new FieldText({}, 1, this))
    , m_marks(new FieldText({}, 2, this))
{
    setObjectName(QStringLiteral("slideIdentity"));

    auto *tile = new QFrame(this);
    tile->setObjectName(QStringLiteral("birthDateTile"));
    tile->setProperty("role", QStringLiteral("card"));
    auto *calendar = new QLabel(tile);
    calendar->setPixmap(toolkit::iconPixmap(QStringLiteral("calendar_today"), 24,
                                            QColor::fromRgba(toolkit::colors::primary), devicePixelRatioF()));
    // The labels and the button were created as children of the slide; they move into the tile
    // here because its layout places them.
    m_birthLabel->setParent(tile);
    m_birthLabel->setProperty("role", QStringLiteral("rowTitle"));
    m_birthValue->setParent(tile);
    m_birthValue->setObjectName(QStringLiteral("birthDateValue"));
    m_birthValue->setProperty("role", QStringLiteral("caption"));
    m_pick->setParent(tile);
    m_pick->setObjectName(QStringLiteral("pickBirthDateButton"));
    m_pick->setProperty("role", QStringLiteral("secondary"));
    m_pick->setAutoDefault(true);   // Enter on the focused button picks, as Space does
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_birthLabel);
    texts->addWidget(m_birthValue);
    auto *tileLayout = new QHBoxLayout(tile);
    tileLayout->setContentsMargins(toolkit::Theme::spacing, 10, toolkit::Theme::spacingSmall + 4, 10);
    tileLayout->setSpacing(toolkit::Theme::spacing - 4);
    tileLayout->addWidget(calendar);
    // The stretch of 1 gives the texts all the spare width, which pushes the button to the far end
    // of the tile.
    tileLayout->addLayout(texts, 1);
    tileLayout->addWidget(m_pick);

    m_gender->setObjectName(QStringLiteral("genderDropdown"));
    m_color->setObjectName(QStringLiteral("colorField"));
    m_marks->setObjectName(QStringLiteral("marksField"));

    column()->addWidget(tile);
    column()->addWidget(m_gender);
    column()->addWidget(m_color);
    column()->addWidget(m_marks);
    column()->addStretch();

    connect(m_pick, &QPushButton::clicked, this, &SlideIdentity::pickBirthDateRequested);
    connect(m_gender, &AppDropdown::selected, this, &SlideIdentity::genderChanged);
    // Has to come after the widgets exist; it fills in every label, the gender options and the
    // "not selected" date text.
    retranslate();
}

QString SlideIdentity::dateText(const QDate &date, const QString &langCode)
{
    return DateTexts::dayText(date, langCode);
}

void SlideIdentity::setBirthDate(const std::optional<QDate> &date)
{
    // Stored before the text is made. retranslate() passes m_birthDate itself, so this can be a
    // self-assignment, which leaves the value as it was.
    m_birthDate = date;
    const AppStrings strings = AppStrings::of(this);
    m_birthValue->setText(date ? dateText(*date, strings.langCode()) : strings.notSelected());
    // A plain-text label aligns by its own text's direction; the date keeps to the tile's
    // reading start under its label in every script.
    m_birthValue->setAlignment(Qt::AlignAbsolute | Qt::AlignVCenter | (isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft));
}

void SlideIdentity::setGender(const QString &gender)
{
    m_gender->setValue(gender);
}

QWidget *SlideIdentity::firstInput() const
{
    // The date tile comes first on the page, and the button is the part of it that takes input.
    return m_pick;
}

void SlideIdentity::retranslate()
{
    const AppStrings strings = AppStrings::of(this);
    setTitle(strings.identity());
    m_birthLabel->setText(strings.birthDate());
    m_pick->setText(strings.pick());
    // "Pick" alone would not tell a screen reader user what is picked, so the name also carries
    // the field's label.
    m_pick->setAccessibleName(strings.pick() + QStringLiteral(": ") + strings.birthDate());
    // Rewrites the date, or the "not selected" text, in the current language and aligns it again
    // for the current reading direction.
    setBirthDate(m_birthDate);
    m_gender->setLabel(strings.gender());
    const QStringList labels = {strings.male(), strings.female(), strings.unknown()};
    // An empty value list means this is the first call, from the constructor. After that the
    // values stay and just their labels are exchanged.
    if (m_gender->values().isEmpty())
        m_gender->setOptions(genderValues, labels);
    else
        m_gender->setLabels(labels);
    m_color->setLabel(strings.color());
    m_marks->setLabel(strings.distinctMarks());
}
