#pragma once

#include "utils/photo_preparation.h"

#include <QString>

class QObject;

// The add-pet wizard's texts that are not in the catalogue: its fixed English texts, and the
// messages for a picture that cannot be used and a save that failed, each picked in Persian,
// English or Turkish by the language of the screen it is read for.
class AddPetTexts
{
public:
    explicit AddPetTexts(const QObject *context);
    explicit AddPetTexts(const QString &langCode) : m_langCode(langCode) {}

    // Given to every new public profile, whatever the UI language.
    static inline const QString publicMessage = QStringLiteral("I'm lost. Please send location to my human.");
    static inline const QString petSaved = QStringLiteral("Pet saved and Public ID created ✅");

    // Why a picked picture cannot be used; empty for Problem::None.
    QString photoProblem(PhotoPreparation::Problem problem) const;
    // A step or the final save could not reach the backend; what was typed is kept.
    QString saveFailed() const;

private:
    QString pick(const QString &fa, const QString &en, const QString &tr) const;
    QString m_langCode;
};
