#pragma once

#include "utils/photo_preparation.h"

#include <QDate>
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

    // Given to a new public profile: the catalogue's default lost message in the owner's
    // language, so the poster and the finder page speak it too.
    QString publicMessage() const;
    // The wizard's closing message.
    QString petSaved() const;

    // Why a picked picture cannot be used; empty for Problem::None.
    QString photoProblem(PhotoPreparation::Problem problem) const;
    // A step or the final save could not reach the backend; what was typed is kept.
    QString saveFailed() const;
    // The date picker's answer to a typed birth date that is no day or lies outside the range.
    QString invalidBirthDate(const QDate &first, const QDate &last) const;

private:
    QString pick(const QString &fa, const QString &en, const QString &tr) const;
    QString m_langCode;
};
