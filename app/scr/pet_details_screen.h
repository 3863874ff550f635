#pragma once

#include "services/pet_repository.h"
#include "toolkit/back_handler.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QJsonObject>
#include <QVariant>
#include <QWidget>

#include <memory>
#include <optional>

struct Pet;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QToolButton;
class QVBoxLayout;
class AppDropdown;
class FieldText;
class InboxCard;
class QrActionsRow;
class QrShareActions;
class RemindersCard;
class QrCodeView;
class QTemporaryDir;
namespace toolkit {
class BusyButton;
class BusyIndicator;
class NetworkImage;
class Switch;
}

// One pet in four tabs: its details (read-only, or editable in edit mode, with the deletion in
// the danger zone), its reminders, its QR code and public profile, and the inbox of finders'
// messages. The form is filled once from the first pet row that arrives, so a row arriving while
// the owner edits never overwrites the owner's input. Opened on "/petDetails" with {pet_id,
// initial_tab}; closes with the result true once the pet is deleted.
// Edits are never lost silently: leaving edit mode with changes (the close icon, Back, Esc,
// Alt+Left, closing the window, a sign-out) asks Save / Discard / Cancel ("unsavedDialog"); a save
// that fails keeps the form and says why (offline, session expired, refused) with a retry. The
// birth date is picked with the date picker and stored as yyyy-MM-dd.
class PetDetailsScreen : public QWidget, public toolkit::BackHandler, public toolkit::LeaveGuard
{
    Q_OBJECT
public:
    explicit PetDetailsScreen(const QVariant &arguments = {}, QWidget *parent = nullptr);
    ~PetDetailsScreen() override;

    enum Tab { DetailsTab = 0, RemindersTab = 1, QrTab = 2, InboxTab = 3 };

    bool isStarted() const { return m_started; }
    bool isFilled() const { return m_filled; }
    bool isEditMode() const { return m_editMode; }
    bool isSaving() const { return m_saving; }
    bool isConnecting() const { return m_connecting; }
    bool isBusy() const { return m_busy; }
    int initialTab() const { return m_initialTab; }
    QString petId() const { return m_petId; }
    std::optional<QString> publicId() const { return m_publicId; }
    std::optional<QString> qrType() const { return m_qrType; }
    std::optional<QString> publicUrl() const { return m_publicUrl; }
    bool showQr() const { return m_showQr; }
    bool lostMode() const { return m_lostMode; }
    // Whether a switch of lost mode is on its way to the backend.
    bool isLostBusy() const { return m_lostBusy; }
    QString species() const { return m_species; }
    QString gender() const { return m_gender; }
    QString serviceType() const { return m_serviceType; }
    std::optional<QDate> birthDate() const { return m_birthDate; }
    QString imagePath() const { return m_imagePath; }
    bool isPhotoBusy() const { return m_photoBusy; }

    // Whether the form differs from what it showed when edit mode began.
    bool hasUnsavedChanges() const override;
    QCoro::Task<bool> mayLeave() override;
    void goBack() override;

Q_SIGNALS:
    void filled();
    void savingChanged(bool saving);
    void connectingChanged(bool connecting);
    void busyChanged(bool busy);
    void photoBusyChanged(bool busy);
    // The QR tab's state changed (public id, QR type, address or show-QR flag).
    void qrStateChanged();
    // True while lost mode is being switched; false once the backend answered.
    void lostBusyChanged(bool busy);

protected:

private:
    // Opening and the live row.
    void open(const QVariant &arguments);
    void closeWithMessage(const QString &message, const QVariant &result = {});
    void onPetRow(const RowMap &row);
    void fillFromMap(const RowMap &row);
    // The pet as the form shows it now.
    Pet formPet() const;

    // Building.
    void buildScreen();
    QWidget *buildDetailsTab();
    QWidget *buildRemindersTab();
    QWidget *buildQrTab();
    QWidget *buildInboxTab();
    void refreshQrCard();
    void refreshInboxTab();
    void showTabButton(int index);
    void applyEditMode();
    void retranslate();

    // Lost mode: one click on either switch (the details tab's or the QR tab's), in or out of
    // edit mode. Turning it on asks once whether to update the public message and offers the
    // lost poster.
    toolkit::Switch *lostSwitchRow(QVBoxLayout *layout, const char *objectName, const char *foundName);
    void showLost(bool lost);
    void setLostBusy(bool busy);
    QCoro::Task<> switchLost(bool lost);
    QCoro::Task<> askPublicMessage();

    // Details.
    void toggleEdit();
    void enterEditMode();
    // The form's values that a save writes, to tell whether anything changed.
    QJsonObject formSnapshot() const;
    // Shows `pet`'s own fields in the form (not its public profile state).
    void showForm(const Pet &pet);
    void showBirthDate();
    QCoro::Task<> pickBirthDate();
    // The photo: shown from the stored path; replaced through the picker and the wizard's preparation.
    void showPhoto();
    QCoro::Task<> replacePhoto();
    void setPhotoBusy(bool busy);
    QCoro::Task<> leaveEditMode();
    QCoro::Task<> saveEdits();
    QCoro::Task<> deletePetDialog();
    void setSaving(bool saving);

    // QR and public profile.
    void generateQr();
    QCoro::Task<> connectQrTag();
    QCoro::Task<> loadQrInfo();
    // The serial of the physical tag the pet wears, for the QR tab.
    QCoro::Task<> loadTag();
    QCoro::Task<> loadOwnerPhone(QString publicId);
    QCoro::Task<> loadNotifyPrefs();
    void openTagOrder();
    void setConnecting(bool connecting);
    void setBusy(bool busy);

    PetRepository m_repository;
    QString m_petId;
    QString m_userId;
    int m_initialTab = 0;
    bool m_started = false;
    bool m_editMode = false;
    bool m_filled = false;
    bool m_saving = false;
    bool m_deleting = false;
    bool m_closing = false;
    bool m_asking = false;   // the Save / Discard / Cancel question is open
    bool m_photoBusy = false;
    QString m_imagePath;
    std::unique_ptr<QTemporaryDir> m_photoDir;

    // The birth date: a day when the stored text reads as one, else the stored text as it is.
    std::optional<QDate> m_birthDate;
    QString m_birthDateStored;
    // The form as edit mode began, and what Discard brings back.
    QJsonObject m_editStart;
    std::optional<Pet> m_editStartPet;
    QString m_editStartPhone;
    QString m_editStartMessage;

    QString m_species = QStringLiteral("Dog");
    QString m_gender = QStringLiteral("unknown");
    QString m_serviceType = QStringLiteral("none");
    bool m_social = false;
    bool m_trained = false;
    bool m_serviceDog = false;
    bool m_hasCondition = false;
    bool m_lostMode = false;
    bool m_lostBusy = false;

    std::optional<QString> m_publicId;
    std::optional<QString> m_qrType;
    std::optional<QString> m_publicUrl;
    bool m_showQr = false;
    std::optional<QString> m_tagSerial;
    bool m_connecting = false;
    bool m_busy = false;

    // The texts the owner edits (the last two are on the QR tab).
    FieldText *m_nameCtrl = nullptr;
    FieldText *m_birthDateCtrl = nullptr;
    FieldText *m_colorCtrl = nullptr;
    FieldText *m_marksCtrl = nullptr;
    FieldText *m_temperamentNotesCtrl = nullptr;
    FieldText *m_conditionNotesCtrl = nullptr;
    FieldText *m_publicMessageCtrl = nullptr;
    FieldText *m_ownerPhoneCtrl = nullptr;
    QPushButton *m_pickBirthButton = nullptr;
    toolkit::NetworkImage *m_photo = nullptr;
    toolkit::BusyButton *m_changePhotoButton = nullptr;
    QPushButton *m_clearBirthButton = nullptr;

    QStackedWidget *m_pages = nullptr;
    QLabel *m_title = nullptr;
    QToolButton *m_editButton = nullptr;
    QToolButton *m_saveButton = nullptr;
    toolkit::BusyIndicator *m_saveBusy = nullptr;
    QTabWidget *m_tabs = nullptr;
    QList<QToolButton *> m_tabButtons;
    AppDropdown *m_speciesBox = nullptr;
    AppDropdown *m_genderBox = nullptr;
    AppDropdown *m_serviceTypeBox = nullptr;
    toolkit::Switch *m_socialSwitch = nullptr;
    toolkit::Switch *m_trainedSwitch = nullptr;
    toolkit::Switch *m_serviceDogSwitch = nullptr;
    toolkit::Switch *m_conditionSwitch = nullptr;
    toolkit::Switch *m_lostSwitch = nullptr;
    toolkit::Switch *m_qrLostSwitch = nullptr;
    QList<toolkit::BusyButton *> m_foundButtons;       // "Found", shown while the pet is lost
    QList<toolkit::BusyIndicator *> m_lostIndicators;  // turn while lost mode is being switched
    QWidget *m_qrCard = nullptr;
    QrCodeView *m_qrCode = nullptr;
    QLabel *m_qrPublicId = nullptr;
    QLabel *m_tagInfo = nullptr;
    QVBoxLayout *m_qrActionsHolder = nullptr;
    QrActionsRow *m_qrActions = nullptr;
    QrShareActions *m_qrShareActions = nullptr;
    QVBoxLayout *m_remindersHolder = nullptr;
    RemindersCard *m_remindersCard = nullptr;
    QProgressBar *m_busyBar = nullptr;
    QVBoxLayout *m_inboxHolder = nullptr;
    QWidget *m_inboxContent = nullptr;
};
