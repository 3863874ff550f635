/*
 * Encodes, reads and checks three-part JWTs. claims splits off the payload and hands it to
 * decodeObject, and expiry builds on claims. encodeHs256 and verifyHs256 are the signing pair:
 * both run HMAC-SHA256 over the encoded header, a dot and the encoded payload.
 */
#include "supabase/jwt.h"

#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QStringList>

namespace supabase::jwt {

namespace {
constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

std::optional<QJsonObject> decodeObject(const QByteArray &part)
{
    // Without the abort flag Qt skips characters outside the alphabet, and damaged text could
    // still decode to something.
    const auto decoded = QByteArray::fromBase64Encoding(
        part, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}
} // namespace

std::optional<QJsonObject> claims(const QString &token)
{
    const QByteArrayList parts = token.toLatin1().split('.');
    if (parts.size() != 3 || parts[1].isEmpty())
        return std::nullopt;
    return decodeObject(parts[1]);
}

std::optional<qint64> expiry(const QString &token)
{
    const auto payload = claims(token);
    if (!payload)
        return std::nullopt;
    const QJsonValue exp = payload->value(QLatin1String("exp"));
    // A string such as "1700000000" does not count as numeric; a fraction is cut off, 1700000000.9
    // giving 1700000000.
    if (!exp.isDouble())
        return std::nullopt;
    return static_cast<qint64>(exp.toDouble());
}

QString encodeHs256(const QJsonObject &claims, const QByteArray &secret)
{
    const QByteArray header = QByteArrayLiteral(R"({"alg":"HS256","typ":"JWT"})").toBase64(kBase64Url);
    const QByteArray payload = QJsonDocument(claims).toJson(QJsonDocument::Compact).toBase64(kBase64Url);
    // The signature covers the encoded text, not the JSON, so the same bytes must go into the
    // token below.
    const QByteArray signingInput = header + '.' + payload;
    const QByteArray signature =
        QMessageAuthenticationCode::hash(signingInput, secret, QCryptographicHash::Sha256);
    return QString::fromLatin1(signingInput + '.' + signature.toBase64(kBase64Url));
}

std::optional<QJsonObject> verifyHs256(const QString &token, const QByteArray &secret)
{
    const QByteArray raw = token.toLatin1();
    const QByteArrayList parts = raw.split('.');
    if (parts.size() != 3)
        return std::nullopt;
    const auto header = decodeObject(parts[0]);
    // Checked because the signature below is computed as HMAC-SHA256 whatever the header says.
    if (!header || header->value(QLatin1String("alg")).toString() != QLatin1String("HS256"))
        return std::nullopt;
    // The 32-byte hash encodes to 43 characters without padding, so a signature of another length
    // is turned down before the loop, which indexes both arrays together.
    const QByteArray expected = QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1], secret,
                                                                 QCryptographicHash::Sha256)
                                    .toBase64(kBase64Url);
    // Constant-time comparison: the signature is the secret-derived part.
    if (expected.size() != parts[2].size())
        return std::nullopt;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(expected[i] ^ parts[2][i]);
    if (difference != 0)
        return std::nullopt;
    return decodeObject(parts[1]);
}

} // namespace supabase::jwt
