#pragma once

#include "l10n/app_strings.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QJsonObject>
#include <QPageSize>
#include <QString>

namespace supabase {
class Client;
}
class QPainter;
class QPagedPaintDevice;
class QRectF;

// What a lost-pet poster prints: the pet's facts as the owner keeps them, the public profile the
// QR code leads to, and the photo. Empty texts are left off the poster.
struct LostPosterContent
{
    QString name;
    QString species;        // display text in the poster's language
    QString color;
    QString distinctMarks;
    QString medicalAlert;
    QString message;        // the public message finders see
    QString phone;          // the owner's phone for finders, when given
    QString profileAddress; // the QR code's content
    QImage photo;

    // From a `pets` row and its `public_pets` row (may be empty).
    static LostPosterContent fromRows(const QJsonObject &pet, const QJsonObject &publicProfile,
                                      const QString &profileAddress, const AppStrings &strings);

    // Reads the pet's row, its public profile and its photo. Throws when the pet has no public
    // id (there is nothing for a finder to scan) or a read fails; a photo that cannot be fetched
    // leaves the poster without one.
    static QCoro::Task<LostPosterContent> load(supabase::Client &client, QString petId, AppStrings strings);
};

// The texts of the poster and of its actions, in the three UI languages.
class PosterTexts
{
public:
    explicit PosterTexts(AppStrings strings) : m_strings(std::move(strings)) {}
    QString headline() const;
    QString scanToReachOwner() const;
    QString callOwner() const;
    QString medicalAlert() const;
    QString saveQrCode() const;
    QString lostPoster() const;
    QString savePdf() const;
    QString print() const;
    QString pdfFiles() const;
    QString pngFiles() const;
    QString svgFiles() const;
    QString savedTo(const QString &fileName) const;
    QString couldNotSave() const;
    QString posterSent() const;

private:
    AppStrings m_strings;
};

// A one-page lost-pet poster, laid out in millimetres and drawn on any paint device: a PDF
// file, a printer, or a picture for a preview. Right to left in Persian.
class LostPoster
{
public:
    // Printed width of the QR code's modules: read from a metre away by a phone camera.
    static constexpr double qrMillimetres = 100.0;

    LostPoster(LostPosterContent content, AppStrings strings);

    // Letter where the locale's country prints on it, A4 everywhere else.
    static QPageSize pageSizeFor(const QLocale &locale);

    // Draws the poster into `page` (device units) of a device with `dotsPerMillimetre`.
    void paint(QPainter &painter, const QRectF &page, double dotsPerMillimetre) const;
    // Writes a one-page PDF; false (and nothing left behind) when the file cannot be written.
    bool writePdf(const QString &path, const QPageSize &pageSize) const;
    // The name a printed copy goes by in the printer's queue.
    QString documentName() const;
    // Prints on a configured printer (set to print on the full page); false when the printer
    // cannot start.
    bool print(QPagedPaintDevice &printer) const;

private:
    LostPosterContent m_content;
    AppStrings m_strings;
};
