#pragma once

#include "widgets/add_pet/wizard_slide.h"

#include <QDate>

#include <optional>

class AppDropdown;
class FieldText;
class QLabel;
class QPushButton;

// Step 3 of the add-pet wizard: the birth date (shown as yyyy-MM-dd, picked with the Pick
// button), the gender, the colour (one line) and distinct marks (two lines).
// Children: "birthDateTile", "birthDateValue", "pickBirthDateButton", "genderDropdown",
// "colorField", "marksField".
class SlideIdentity : public WizardSlide
{
    Q_OBJECT
public:
    static const QStringList genderValues;   // "male", "female", "unknown"

    explicit SlideIdentity(QWidget *parent = nullptr);

    void setBirthDate(const std::optional<QDate> &date);
    void setGender(const QString &gender);
    FieldText *colorField() const { return m_color; }
    FieldText *marksField() const { return m_marks; }
    QWidget *firstInput() const override;

    // 2020-03-01: year, month and day joined by "-", in the reader's calendar and digits
    // (Persian: ۱۳۹۸-۱۲-۱۱).
    static QString dateText(const QDate &date, const QString &langCode);

Q_SIGNALS:
    void pickBirthDateRequested();
    void genderChanged(const QString &gender);

protected:
    void retranslate() override;

private:
    QLabel *m_birthLabel;
    QLabel *m_birthValue;
    QPushButton *m_pick;
    AppDropdown *m_gender;
    FieldText *m_color;
    FieldText *m_marks;
    std::optional<QDate> m_birthDate;
};
