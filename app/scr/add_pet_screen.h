#pragma once

#include "app_context.h"

#include "toolkit/back_handler.h"
#include "utils/add_pet_state.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QWidget>

#include <memory>

struct Pet;

class PetRepository;
class QPushButton;
class QToolButton;
class QTemporaryDir;
class SlideBasic;
class SlideIdentity;
class SlidePickImage;
class SlideServiceMedical;
class SlideTemperament;
class StepDots;
class TopBar;

namespace toolkit {
class BusyButton;
class PageView;
}

// The screen of "/addPet": a new pet in five slides (photo, basic information, identity,
// temperament, service and medical data). The pet row exists from the first Next on: every step
// left with Next writes its part as a draft, awaited, the draft status first; the last step's
// Save marks the pet active, uploads the photo and creates the public id, then closes with true.
// Back moves one slide back without saving, and closes the screen on the first slide.
// The optional argument {"pet_id": id} continues a draft; otherwise a fresh UUID is the pet id.
// A picked photo is prepared (upright JPEG of quality 85) off the UI thread before it is kept.
// Next and Save ignore clicks while their save runs; a failed save says so and keeps every
// input. Enter moves on where no field needs it, Ctrl+Enter everywhere.
// Going back (the bar's arrow, the back keys and buttons) is the Back button's move.
// Children: "topBar" (with "backButton"), "stepDots", "slides" (the five slides), "backStepButton",
// "nextButton".
class AddPetScreen : public QWidget, public toolkit::BackHandler
{
    Q_OBJECT
public:
    static constexpr int stepCount = 5;
    static constexpr int slideMs = 250;

    explicit AddPetScreen(AppContext context, QWidget *parent = nullptr);
    ~AddPetScreen() override;

    int step() const { return m_step; }
    const AddPetState &state() const { return m_state; }
    QString petId() const { return m_petId; }
    QString userId() const { return m_userId; }
    bool isSaving() const { return m_saving; }
    bool isPreparingPhoto() const { return m_photoBusy; }
    // Whether Next (Save on the last step) may be pressed on the current step.
    bool canGoNext() const;
    void goBack() override { back(); }

Q_SIGNALS:
    void savingChanged(bool saving);
    void photoBusyChanged(bool busy);
    // The slide area has come to rest on `step`.
    void stepSettled(int step);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildUi();
    void connectSlides();
    void retranslate();
    void start();
    void setState(const AddPetState &state);
    void refresh();
    void moveTo(int step);
    void setSaving(bool saving);
    void setPhotoBusy(bool busy);
    void showFailure(const char *what, const std::exception &error);

    QCoro::Task<> ensureCreatedAt();
    QCoro::Task<> next();
    void back();
    QCoro::Task<> autoSaveForStep(int step);
    QCoro::Task<> saveDraftPart(QJsonObject part);
    // The pet as the wizard's steps describe it now (`state` and the typed texts).
    Pet wizardPet(const AddPetState &state) const;
    QCoro::Task<> saveFinal();
    QCoro::Task<> pickImage();
    QCoro::Task<> pickBirthDate();
    // A draft opened again: what its finished steps wrote comes back, on the step after them.
    QCoro::Task<> resumeDraft();
    QCoro::Task<> discardDraft();

    std::unique_ptr<PetRepository> m_repository;
    std::unique_ptr<QTemporaryDir> m_photoDir;
    AddPetState m_state;
    QString m_petId;
    QString m_userId;
    int m_step = 0;
    bool m_started = false;
    bool m_saving = false;
    bool m_photoBusy = false;
    int m_photoGeneration = 0;

    TopBar *m_topBar = nullptr;
    StepDots *m_dots = nullptr;
    toolkit::PageView *m_slides = nullptr;
    SlidePickImage *m_pickImage = nullptr;
    SlideBasic *m_basic = nullptr;
    SlideIdentity *m_identity = nullptr;
    SlideTemperament *m_temperament = nullptr;
    SlideServiceMedical *m_serviceMedical = nullptr;
    QPushButton *m_backButton = nullptr;
    toolkit::BusyButton *m_nextButton = nullptr;
    QToolButton *m_discardButton = nullptr;   // shown for a draft opened again
    AppContext m_context;
};
