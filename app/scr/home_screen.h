#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QWidget>

class QAbstractButton;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class EmptyPetsState;

// The screen of "/home": the signed-in owner's pets, newest first, as cards with photo, name and
// age; a top bar with the title, the language menu and logout; a floating add button that opens
// the add-pet wizard. The list is read when the screen opens, after the wizard returns and after
// the details screen returns true (the pet was deleted); nothing else reloads it. Whether a user
// is signed in is decided when the screen is built: without one it shows only a short notice.
// Children: "notSignedInText" (signed out only); "topBar" (a TopBar), "languageButton",
// "logoutButton", "petsBody" (a stack of "petsLoading", "emptyPetsState" and "petList"; the cards
// are PetCard "petCard"), "addPetButton".
class HomeScreen : public QWidget
{
    Q_OBJECT
public:
    explicit HomeScreen(QWidget *parent = nullptr);

    // Whether the current pet query is still running.
    bool isLoading() const { return m_loading; }

Q_SIGNALS:
    // True while a pet query runs (the body shows the progress indicator); false once the latest
    // query's rows or the empty state are shown.
    void loadingChanged(bool loading);

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildSignedOut();
    void buildSignedIn();
    void retranslate();
    void placeAddButton();

    // Selects the owner's pets, newest first (no creation time last).
    static QCoro::Task<QList<QJsonObject>> loadPets(QString ownerId);
    void refreshPets();
    QCoro::Task<> showPets(QString ownerId, int generation);
    void setPets(const QList<QJsonObject> &pets);
    void setLoading(bool loading);
    QCoro::Task<> openAddPet();
    QCoro::Task<> openDetails(QString petId);
    QCoro::Task<> logout();

    QLabel *m_notSignedIn = nullptr;
    QToolButton *m_logoutButton = nullptr;
    QStackedWidget *m_body = nullptr;
    EmptyPetsState *m_empty = nullptr;
    QScrollArea *m_list = nullptr;
    QVBoxLayout *m_cards = nullptr;
    QAbstractButton *m_addButton = nullptr;
    int m_generation = 0;   // of the latest query; older answers are dropped
    bool m_loading = false;
};
