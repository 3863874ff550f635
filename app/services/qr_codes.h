#pragma once

#include <QImage>
#include <QString>

#include <optional>

// What the app knows of the codes around a pet's public profile: the address a QR code carries,
// the form of a physical tag's serial, and reading a code back from a picture.
namespace qrcodes {

// The public profile address of a public id: the site's base address, "/p/" and the id.
QString publicProfileAddress(const QString &publicId);
// The public id in a public profile address of our site ("<base>/p/<id>"), or none for any
// other text.
std::optional<QString> publicIdFromAddress(const QString &text);

// Whether `text` has the form of a tag serial as the backend stores it: 4 to 64 letters and
// digits, in groups joined by single hyphens ("KIVO-DEMO-0001"). A tag's printed public id has
// this form too.
bool isTagSerial(const QString &text);

// What a scanned or typed tag code comes to.
struct TagCode
{
    enum class Kind { Tag, NotOurs, Empty };
    Kind kind = Kind::Empty;
    QString code;   // what the claim is sent (set for Kind::Tag)
};
// The code to claim for the text read from a tag: trimmed; a public profile address gives its
// id; an address of another site, or a text that is no serial, is not one of ours.
TagCode tagCodeFrom(const QString &text);

// The modules of the QR code of `text` at error-correction level L and the smallest version that
// holds it, drawn black on white with a quiet zone of `quietModules`, each module
// `modulePixels` square. A null image when the text does not fit in any version.
QImage qrImage(const QString &text, int modulePixels, int quietModules = 4);

// The text of the first QR code found in the picture, or none (no code, or no picture).
std::optional<QString> readQrCode(const QImage &picture);

} // namespace qrcodes
