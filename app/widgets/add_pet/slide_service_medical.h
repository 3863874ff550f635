#pragma once

#include "widgets/add_pet/wizard_slide.h"

class AppDropdown;
class FieldText;
class SwitchRow;

// Step 5 of the add-pet wizard: the service-dog switch with the service type (shown always,
// choosable only for a service dog), and the medical-condition switch with four lines of
// condition notes shown only while it is on. Switching the service dog off reports false and
// then the service type "none". Children: "serviceDogRow", "serviceTypeDropdown",
// "hasConditionRow", "conditionNotesField".
class SlideServiceMedical : public WizardSlide
{
    Q_OBJECT
public:
    static const QStringList serviceTypeValues;   // "none", "diabetes", "blind_assist", "other"

    explicit SlideServiceMedical(QWidget *parent = nullptr);

    void setServiceDog(bool isServiceDog);
    void setServiceType(const QString &serviceType);
    void setHasCondition(bool hasCondition);
    // Only a dog can be a service dog: for any other species the switch and the service type
    // are not shown.
    void setForDog(bool dog);
    SwitchRow *serviceDogRow() const { return m_serviceDog; }
    AppDropdown *serviceTypeDropdown() const { return m_serviceType; }
    SwitchRow *hasConditionRow() const { return m_hasCondition; }
    FieldText *conditionNotesField() const { return m_notes; }
    QWidget *firstInput() const override;

Q_SIGNALS:
    void serviceDogChanged(bool isServiceDog);
    void serviceTypeChanged(const QString &serviceType);
    void hasConditionChanged(bool hasCondition);

protected:
    void retranslate() override;

private:
    SwitchRow *m_serviceDog;
    AppDropdown *m_serviceType;
    SwitchRow *m_hasCondition;
    FieldText *m_notes;
};
