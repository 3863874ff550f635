#pragma once

#include "widgets/add_pet/wizard_slide.h"

class AppDropdown;
class FieldText;

// Step 2 of the add-pet wizard: the name (one line; Enter moves on to the species) and the
// species. Children: "nameField", "speciesDropdown".
class SlideBasic : public WizardSlide
{
    Q_OBJECT
public:
    static const QStringList speciesValues;   // "Dog", "Cat", "Bird", "Other"

    explicit SlideBasic(QWidget *parent = nullptr);

    FieldText *nameField() const { return m_name; }
    AppDropdown *speciesDropdown() const { return m_species; }
    void setSpecies(const QString &species);
    QWidget *firstInput() const override;

Q_SIGNALS:
    void nameChanged(const QString &name);
    void speciesChanged(const QString &species);

protected:
    void retranslate() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    FieldText *m_name;
    AppDropdown *m_species;
};
