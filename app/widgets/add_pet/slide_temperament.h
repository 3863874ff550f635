#pragma once

#include "widgets/add_pet/wizard_slide.h"

class FieldText;
class SwitchRow;

// Step 4 of the add-pet wizard: the social and trained switches and four lines of notes.
// Children: "socialRow", "trainedRow", "temperamentNotesField".
class SlideTemperament : public WizardSlide
{
    Q_OBJECT
public:
    explicit SlideTemperament(QWidget *parent = nullptr);

    void setSocial(bool social);
    void setTrained(bool trained);
    SwitchRow *socialRow() const { return m_social; }
    SwitchRow *trainedRow() const { return m_trained; }
    FieldText *notesField() const { return m_notes; }
    QWidget *firstInput() const override;

Q_SIGNALS:
    void socialChanged(bool social);
    void trainedChanged(bool trained);

protected:
    void retranslate() override;

private:
    SwitchRow *m_social;
    SwitchRow *m_trained;
    FieldText *m_notes;
};
