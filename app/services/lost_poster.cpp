/*
 * Gathers what a lost pet's poster says and draws it as one page through any painter, into a PDF
 * or on a printer. LostPosterContent::load() reads the pet's row, then the public profile by its
 * public id, then the photo; fromRows() merges the two rows. LostPoster keeps the content, and
 * paint(), which writePdf() and print() also use, runs a PosterDrawing that measures in
 * millimetres and converts them with the device's dots per millimetre. The headline, name, bottom
 * row and message are placed first, and the photo and facts adapt to the height that remains.
 */
#include "services/lost_poster.h"

#include "kivo/build_settings.h"
#include "models/pet.h"
#include "models/public_profile.h"
#include "models/schema.h"
#include "services/qr_codes.h"
#include "supabase/client.h"
#include "supabase/postgrest/query_builder.h"
#include "supabase/storage/storage_client.h"
#include "toolkit/theme.h"
#include "utils/qr_code.h"

#include <QBuffer>
#include <QCoro/QCoroNetworkReply>
#include <QFile>
#include <QImageReader>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QFontMetricsF>
#include <QJsonDocument>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QPagedPaintDevice>
#include <QSaveFile>

#include <algorithm>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcPoster, "kivo.poster")

namespace {

// The photo is printed at most about 85 mm wide: 1200 pixels is 350 dpi there.
constexpr int maxPhotoPixels = 1200;

// Draws `value` in the direction its own first strong letter gives (an English message on a
// Persian poster stays left to right), aligned as the poster's language wants it.
void drawBlock(QPainter &painter, const QRectF &rect, int flags, const QString &value)
{
    // Saved and restored so that this text's direction does not leak into the next one. Pen and
    // font are the caller's and must be set before the call.
    painter.save();
    painter.setLayoutDirection(value.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    painter.drawText(rect, flags, value);
    painter.restore();
}

const QColor headlineRed(0xC6, 0x28, 0x28);
const QColor labelGrey(0x5F, 0x63, 0x68);
const QColor ink(0x1B, 0x1C, 0x1E);

} // namespace

// Merges the private row with the public one, trimming each text so that blanks count as missing.
// The name prefers the pet's row and falls back to the profile; the message and the phone come
// from the profile alone, so what the owner has not put there is not printed.
LostPosterContent LostPosterContent::fromRows(const QJsonObject &petRow, const QJsonObject &profileRow,
                                              const QString &profileAddress, const AppStrings &strings)
{
    const Pet pet = Pet::fromRow(petRow);
    const PublicProfile profile = PublicProfile::fromRow(profileRow);
    LostPosterContent content;
    content.name = pet.name.trimmed();
    if (content.name.isEmpty())
        content.name = profile.name.trimmed();
    const QString species = pet.species.trimmed();
    // An empty species is treated as "Dog" before the name is looked up in the poster's language.
    content.species = strings.speciesName(species.isEmpty() ? u"Dog"_s : species);
    content.color = pet.color.trimmed();
    content.distinctMarks = pet.distinctMarks.trimmed();
    // The other way round from the name: the public wording wins, and the pet's own alert is used
    // only when the profile has none.
    content.medicalAlert = profile.medicalAlert.trimmed();
    if (content.medicalAlert.isEmpty())
        content.medicalAlert = pet.medicalAlert().trimmed();
    content.message = profile.message.trimmed();
    content.phone = profile.ownerPhone.trimmed();
    content.profileAddress = profileAddress;
    return content;
}

// The id and the strings are taken by value because the coroutine outlives the call that started
// it; the client is a reference and must live until the task ends. A missing pet or public id
// throws, since without them there is no address for the QR code, while a missing photo is only
// logged.
QCoro::Task<LostPosterContent> LostPosterContent::load(supabase::Client &client, QString petId, AppStrings strings)
{
    const auto pet = co_await client.from(db::table::pets).select(u"*"_s).eq(db::column::petId, petId).maybeSingle();
    if (!pet)
        throw std::runtime_error("Pet not found");
    const Pet stored = Pet::fromRow(*pet);
    const QString publicId = stored.publicId.value_or(QString()).trimmed();
    if (publicId.isEmpty())
        throw std::runtime_error("The pet has no public id");
    const auto publicProfile =
        co_await client.from(db::table::publicPets).select(u"*"_s).eq(db::column::publicId, publicId).maybeSingle();
    // A public row that does not exist is passed on as an empty object.
    LostPosterContent content =
        fromRows(*pet, publicProfile.value_or(QJsonObject()), qrcodes::publicProfileAddress(publicId), strings);

    const QString imagePath = stored.imagePath;
    if (!imagePath.isEmpty()) {
        const QUrl url(client.storage().from(db::bucket::petImages).getPublicUrl(imagePath));
        QNetworkRequest request(url);
        // Without an answer for 20 seconds the transfer ends as an error, and the poster is made
        // without its photo instead of waiting on.
        request.setTransferTimeout(20000);
        std::unique_ptr<QNetworkReply> reply(client.network()->get(request));
        co_await qCoro(reply.get()).waitForFinished();
        if (reply->error() == QNetworkReply::NoError) {
            QByteArray bytes = reply->readAll();
            QBuffer buffer(&bytes);
            QImageReader reader(&buffer);
            // Applies the orientation stored in the picture, so a phone photo taken upright does
            // not lie on its side.
            reader.setAutoTransform(true);
            const QSize size = reader.size();
            // Scaling while reading avoids keeping the full picture: 4000 x 3000 becomes 1200 x
            // 900. Both sides share one limit, so a later quarter turn does not matter. A size the
            // format cannot tell beforehand leaves the picture unscaled.
            if (size.isValid() && std::max(size.width(), size.height()) > maxPhotoPixels)
                reader.setScaledSize(size.scaled(maxPhotoPixels, maxPhotoPixels, Qt::KeepAspectRatio));
            content.photo = reader.read();
            if (content.photo.isNull())
                qCWarning(lcPoster) << "Poster photo unreadable ->" << reader.errorString();
        } else {
            qCWarning(lcPoster) << "Poster photo not fetched ->" << reply->errorString();
        }
    }
    co_return content;
}

QString PosterTexts::headline() const
{
    // choose() takes the texts in the order Persian, English, Turkish, here and in the methods
    // below. This word is also the start of the PDF's title and of the print job's name.
    return m_strings.choose(u"گم شده"_s, u"LOST"_s, u"KAYIP"_s);
}

QString PosterTexts::scanToReachOwner() const
{
    return m_strings.choose(u"پیدایم کردید؟ این کد را با دوربین گوشی اسکن کنید تا به صاحبم پیام یا موقعیت بدهید."_s,
                            u"Found me? Scan this code with your phone camera to send my owner a message or your location."_s,
                            u"Beni buldunuz mu? Sahibime mesaj ya da konum göndermek için bu kodu telefonunuzun kamerasıyla tarayın."_s);
}

QString PosterTexts::callOwner() const
{
    return m_strings.choose(u"تماس با صاحبم"_s, u"Call my owner"_s, u"Sahibimi arayın"_s);
}

QString PosterTexts::medicalAlert() const
{
    return m_strings.choose(u"هشدار پزشکی"_s, u"Medical alert"_s, u"Tıbbi uyarı"_s);
}

QString PosterTexts::saveQrCode() const
{
    return m_strings.choose(u"ذخیرهٔ کد QR…"_s, u"Save QR code…"_s, u"QR kodunu kaydet…"_s);
}

QString PosterTexts::lostPoster() const
{
    return m_strings.choose(u"پوستر گمشده…"_s, u"Lost poster…"_s, u"Kayıp ilanı…"_s);
}

QString PosterTexts::savePdf() const
{
    return m_strings.choose(u"ذخیره به صورت PDF"_s, u"Save as PDF"_s, u"PDF olarak kaydet"_s);
}

QString PosterTexts::print() const
{
    return m_strings.choose(u"چاپ"_s, u"Print"_s, u"Yazdır"_s);
}

QString PosterTexts::pdfFiles() const
{
    return m_strings.choose(u"سند PDF"_s, u"PDF document"_s, u"PDF belgesi"_s);
}

QString PosterTexts::pngFiles() const
{
    return m_strings.choose(u"تصویر PNG"_s, u"PNG image"_s, u"PNG resmi"_s);
}

QString PosterTexts::svgFiles() const
{
    return m_strings.choose(u"تصویر SVG"_s, u"SVG image"_s, u"SVG resmi"_s);
}

QString PosterTexts::savedTo(const QString &fileName) const
{
    // The language is chosen first and the file name filled in afterwards, so each translation
    // must keep its %1.
    return m_strings.choose(u"ذخیره شد: %1"_s, u"Saved: %1"_s, u"Kaydedildi: %1"_s).arg(fileName);
}

QString PosterTexts::couldNotSave() const
{
    return m_strings.choose(u"فایل ذخیره نشد. پوشهٔ دیگری را امتحان کنید."_s,
                            u"The file could not be saved. Try another folder."_s,
                            u"Dosya kaydedilemedi. Başka bir klasör deneyin."_s);
}

QString PosterTexts::posterSent() const
{
    return m_strings.choose(u"پوستر به چاپگر فرستاده شد"_s, u"Poster sent to the printer"_s,
                            u"İlan yazıcıya gönderildi"_s);
}

LostPoster::LostPoster(LostPosterContent content, AppStrings strings)
    : m_content(std::move(content)), m_strings(std::move(strings))
{
}

// Picks the paper people in the locale's territory are likely to have. The listed territories get
// Letter whatever their measurement system says; elsewhere only the US system leads to Letter.
// Germany is metric and gets A4, and so does the United Kingdom, whose imperial system is a
// separate value in Qt.
QPageSize LostPoster::pageSizeFor(const QLocale &locale)
{
    switch (locale.territory()) {
    case QLocale::UnitedStates:
    case QLocale::Canada:
    case QLocale::Mexico:
    case QLocale::Philippines:
    case QLocale::Chile:
    case QLocale::Colombia:
    case QLocale::Venezuela:
        return QPageSize(QPageSize::Letter);
    default:
        return QPageSize(locale.measurementSystem() == QLocale::ImperialUSSystem ? QPageSize::Letter
                                                                                : QPageSize::A4);
    }
}

namespace {

// One drawing of the poster: the painter, the page and the measures its parts share. The parts
// are drawn top down (headline, name), then the bottom row, the message above it, and the photo
// and facts in what is left between.
class PosterDrawing
{
public:
    // Members are initialised in the order of their declaration, not of this list. mm() needs
    // m_dotsPerMm before m_area and m_gap are computed, and m_leading needs m_rtl, so the
    // declarations below must keep that order. On A4, 210 mm wide, the margins of 12 mm leave an
    // area of 186 mm.
    PosterDrawing(QPainter &painter, const QRectF &page, double dotsPerMillimetre, const LostPosterContent &content,
                  const AppStrings &strings)
        : m_painter(painter)
        , m_page(page)
        , m_dotsPerMm(dotsPerMillimetre)
        , m_content(content)
        , m_strings(strings)
        , m_texts(strings)
        , m_rtl(strings.direction() == Qt::RightToLeft)
        // Absolute: a text drawn in its own direction keeps the side the poster's language reads from.
        , m_leading((m_rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute)
        , m_area(page.adjusted(mm(12), mm(12), -mm(12), -mm(12)))
        , m_gap(mm(5))
    {
    }

    void draw()
    {
        // The painter belongs to the caller, so its state is put back at the end.
        m_painter.save();
        m_painter.setLayoutDirection(m_rtl ? Qt::RightToLeft : Qt::LeftToRight);
        m_painter.setRenderHint(QPainter::Antialiasing);
        m_painter.setRenderHint(QPainter::SmoothPixmapTransform);
        m_painter.fillRect(m_page, Qt::white);
        double y = drawHeadline(m_area.top());
        y = drawName(y);
        // Drawn before the message and the middle because the layout grows upwards from here: each
        // part answers its top edge, which is the lower limit of the next one.
        const double bottomTop = drawBottomRow();
        const double messageTop = drawMessage(bottomTop);
        // The photo and the facts share what is left.
        const QRectF middle(m_area.left(), y, m_area.width(), std::max(0.0, messageTop - m_gap - y));
        drawFacts(drawPhoto(middle));
        m_painter.restore();
    }

private:
    double mm(double value) const { return value * m_dotsPerMm; }

    QFont font(double heightMm, QFont::Weight weight) const
    {
        QFont f;
        f.setFamilies(toolkit::Theme::fontFamilies());
        // Sizes are given in pixels of the device, so the proportions are the same in a preview
        // and in print. At 300 dpi there are 11.81 dots to a millimetre, and 22 mm become 260
        // pixels. The lower bound of 1 is for tiny previews, since Qt rejects a pixel size of 0.
        f.setPixelSize(std::max(1, qRound(mm(heightMm))));
        f.setWeight(weight);
        return f;
    }

    // Height of `value` wrapped into `width` with `f`.
    double measure(const QFont &f, double width, const QString &value, int flags) const
    {
        // The metrics are taken for the painter's own device, so that measured and drawn text
        // agree. The rectangle's height of a million only has to be more than any text needs; the
        // width alone decides the wrapping.
        return QFontMetricsF(f, m_painter.device())
            .boundingRect(QRectF(0, 0, width, 1e6), flags | Qt::TextWordWrap, value)
            .height();
    }

    // The same rectangle seen from the other side of the page in right-to-left.
    QRectF mirrored(QRectF rect) const
    {
        // On a page from 0 to 210, a rectangle from 12 to 97 moves to 113 and ends at 198, keeping
        // its 12 mm margin on the other side. Only the horizontal position changes, so callers may
        // go on using top and bottom.
        if (m_rtl)
            rect.moveLeft(m_page.left() + m_page.right() - rect.right());
        return rect;
    }

    // The headline band; answers where the next part starts.
    double drawHeadline(double y)
    {
        // The band is 32 mm high for letters of 22 mm, and its height is fixed whatever the
        // language.
        const QRectF band(m_area.left(), y, m_area.width(), mm(32));
        m_painter.setPen(Qt::NoPen);
        m_painter.setBrush(headlineRed);
        m_painter.drawRoundedRect(band, mm(4), mm(4));
        m_painter.setPen(Qt::white);
        m_painter.setFont(font(22, QFont::Black));
        m_painter.drawText(band, Qt::AlignCenter, m_texts.headline());
        return band.bottom() + m_gap;
    }

    // The name, shrunk until it fits on two lines.
    double drawName(double y)
    {
        double nameSize = 15;
        QFont nameFont = font(nameSize, QFont::Bold);
        // A limit of 2.8 times the font size leaves room for two lines with their spacing but not
        // for three: 42 mm at 15 mm. The size falls in steps of 1 mm and stops at 7, where a
        // longer name simply takes the height it needs.
        while (nameSize > 7 && measure(nameFont, m_area.width(), m_content.name, Qt::AlignCenter) > mm(nameSize) * 2.8) {
            nameSize -= 1;
            nameFont = font(nameSize, QFont::Bold);
        }
        const double nameHeight = measure(nameFont, m_area.width(), m_content.name, Qt::AlignCenter);
        m_painter.setPen(ink);
        m_painter.setFont(nameFont);
        drawBlock(m_painter, QRectF(m_area.left(), y, m_area.width(), nameHeight), Qt::AlignCenter | Qt::TextWordWrap,
                  m_content.name);
        return y + nameHeight + m_gap;
    }

    // The bottom row: the QR code at the trailing side, how to reach the owner at the leading
    // side. Answers the row's top.
    double drawBottomRow()
    {
        const double qrMillimetres = LostPoster::qrMillimetres;
        const QrCode code = QrCode::encode(m_content.profileAddress);
        // The symbol's printed size is fixed, so a longer address with more modules gets smaller
        // ones: a symbol of 50 mm with 25 modules, for instance, has modules of 2 mm.
        const double moduleMm = qrMillimetres / code.size();
        const double quietMm = QrCode::quietZone * moduleMm;
        // Scanners need an empty border around the symbol, so the distance to the sheet's edge is
        // the usual 12 mm or the quiet zone, whichever is larger.
        const double bottomMargin = std::max(12.0, quietMm);
        const QRectF symbol = mirrored(QRectF(m_page.right() - mm(std::max(12.0, quietMm)) - mm(qrMillimetres),
                                              m_page.bottom() - mm(bottomMargin) - mm(qrMillimetres), mm(qrMillimetres),
                                              mm(qrMillimetres)));
        code.paint(m_painter, symbol);
        // Planned for left to right and then mirrored like the symbol, so the two always land on
        // opposite sides. The width gives up the symbol and one quiet zone beside it.
        drawReach(mirrored(
            QRectF(m_area.left(), symbol.top(), m_area.width() - mm(qrMillimetres + quietMm), mm(qrMillimetres))));
        // The quiet zone above the symbol belongs to the row, so the message or the middle part
        // cannot reach into it.
        return symbol.top() - mm(quietMm);
    }

    // "Scan to reach the owner", the phone when there is one, and the profile's address.
    void drawReach(const QRectF &reach)
    {
        double ry = reach.top();
        const QFont scanFont = font(6, QFont::DemiBold);
        const double scanHeight = measure(scanFont, reach.width(), m_texts.scanToReachOwner(), m_leading);
        m_painter.setFont(scanFont);
        m_painter.setPen(ink);
        drawBlock(m_painter, QRectF(reach.left(), ry, reach.width(), scanHeight), m_leading | Qt::TextWordWrap,
                  m_texts.scanToReachOwner());
        ry += scanHeight + m_gap;
        // Without a phone number its label is left out as well, and the address keeps its place.
        if (!m_content.phone.isEmpty()) {
            m_painter.setFont(font(5, QFont::Medium));
            m_painter.setPen(labelGrey);
            const double labelHeight = measure(m_painter.font(), reach.width(), m_texts.callOwner(), m_leading);
            drawBlock(m_painter, QRectF(reach.left(), ry, reach.width(), labelHeight), m_leading | Qt::TextWordWrap,
                      m_texts.callOwner());
            ry += labelHeight + mm(1);
            const QFont phoneFont = font(9, QFont::Bold);
            const double phoneHeight = measure(phoneFont, reach.width(), m_content.phone, m_leading);
            m_painter.setFont(phoneFont);
            m_painter.setPen(headlineRed);
            drawBlock(m_painter, QRectF(reach.left(), ry, reach.width(), phoneHeight), m_leading | Qt::TextWordWrap,
                      m_content.phone);
        }
        // Placed from the bottom of the block upwards, level with the lower edge of the QR code,
        // which is why ry is not advanced after the phone.
        const QFont addressFont = font(3.6, QFont::Normal);
        const double addressHeight = measure(addressFont, reach.width(), m_content.profileAddress, m_leading);
        m_painter.setFont(addressFont);
        m_painter.setPen(labelGrey);
        drawBlock(m_painter, QRectF(reach.left(), reach.bottom() - addressHeight, reach.width(), addressHeight),
                  m_leading | Qt::TextWrapAnywhere, m_content.profileAddress);
    }

    // The public message across the page, above the bottom row; answers its top (the bottom
    // row's when there is no message).
    double drawMessage(double bottomTop)
    {
        if (m_content.message.isEmpty())
            return bottomTop;
        double size = 6.5;
        QFont messageFont = font(size, QFont::Medium);
        messageFont.setItalic(!m_rtl);
        // The text keeps 6 mm to each side of its box, as in the adjusted rectangle below. The two
        // must agree, or the text would wrap differently from how it was measured.
        const double inner = m_area.width() - mm(12);
        double height = measure(messageFont, inner, m_content.message, Qt::AlignCenter);
        // Shrinks in steps of 0.5 mm until the text is at most 4.5 font sizes high, which is 29.25
        // mm at the first size of 6.5. At 3.5 the loop ends and a longer message makes the box
        // higher, at the cost of the photo and facts.
        while (size > 3.5 && height > mm(size) * 4.5) {
            size -= 0.5;
            messageFont.setPixelSize(std::max(1, qRound(mm(size))));
            height = measure(messageFont, inner, m_content.message, Qt::AlignCenter);
        }
        // Built upwards from the bottom row: the gap, then the text with 5 mm above and below it.
        const QRectF box(m_area.left(), bottomTop - m_gap - height - mm(10), m_area.width(), height + mm(10));
        m_painter.setPen(Qt::NoPen);
        m_painter.setBrush(QColor(0xFD, 0xEC, 0xEA));
        m_painter.drawRoundedRect(box, mm(3), mm(3));
        m_painter.setPen(ink);
        m_painter.setFont(messageFont);
        drawBlock(m_painter, box.adjusted(mm(6), mm(5), -mm(6), -mm(5)), Qt::AlignCenter | Qt::TextWordWrap,
                  m_content.message);
        return box.top();
    }

    // The photo at the leading side of `middle`, cropped to a rounded square; answers the room
    // left for the facts.
    QRectF drawPhoto(const QRectF &middle)
    {
        // With no photo, or at most 30 mm of height, the facts get the whole part. It needs no
        // mirroring, since it spans the area from margin to margin.
        if (m_content.photo.isNull() || middle.height() <= mm(30))
            return middle;
        // The smallest of three limits: the height left, 85 mm, and 48 % of the width so that the
        // facts keep the larger share. On A4 that share is 89.28 mm, so the 85 mm decide when the
        // height allows it.
        const double side = std::min({middle.height(), mm(85), middle.width() * 0.48});
        const QRectF photoRect = mirrored(QRectF(middle.left(), middle.top(), side, side));
        QPainterPath clip;
        clip.addRoundedRect(photoRect, mm(4), mm(4));
        m_painter.save();
        m_painter.setClipPath(clip);
        const QSizeF source = m_content.photo.size();
        // The larger ratio fills the square and cuts off the rest evenly. For a photo of 1200 x
        // 800 in a square of 850 the ratios are 0.708 and 1.0625; the second shows 800 x 800
        // source pixels, starting 200 from the left.
        const double scale = std::max(photoRect.width() / source.width(), photoRect.height() / source.height());
        const QSizeF shown(photoRect.width() / scale, photoRect.height() / scale);
        const QRectF crop(QPointF((source.width() - shown.width()) / 2, (source.height() - shown.height()) / 2), shown);
        m_painter.drawImage(photoRect, m_content.photo, crop);
        m_painter.restore();
        return mirrored(
            QRectF(middle.left() + side + mm(8), middle.top(), middle.width() - side - mm(8), middle.height()));
    }

    struct Fact
    {
        QString label;
        QString value;
        bool alert;
    };

    // Species, colour, marks and the medical alert (those given), shrunk together until all of
    // them fit into `factsRect`.
    void drawFacts(const QRectF &factsRect)
    {
        QList<Fact> facts;
        const auto add = [&](const QString &label, const QString &value, bool alert = false) {
            // Facts without text are dropped here, so they take neither a label nor a gap.
            if (!value.trimmed().isEmpty())
                facts.append({label, value.trimmed(), alert});
        };
        add(m_strings.species(), m_content.species);
        add(m_strings.color(), m_content.color);
        add(m_strings.distinctMarks(), m_content.distinctMarks);
        add(m_texts.medicalAlert(), m_content.medicalAlert, true);

        // Labels, values and gaps shrink by the same factor, from full size down to half in steps
        // of a tenth.
        for (double scale = 1.0; scale >= 0.5; scale -= 0.1) {
            const QFont labelFont = font(4.2 * scale, QFont::Medium);
            const QFont valueFont = font(6.5 * scale, QFont::DemiBold);
            double total = 0;
            for (const Fact &fact : facts)
                total += measure(labelFont, factsRect.width(), fact.label, m_leading)
                         + measure(valueFont, factsRect.width(), fact.value, m_leading) + mm(4 * scale);
            // The last step, about 0.5, is below 0.55 and is drawn whether or not everything fits.
            // Without that bound, a list too long for it would leave the facts out altogether.
            if (total > factsRect.height() && scale > 0.55)
                continue;
            drawFactList(facts, factsRect, labelFont, valueFont, scale);
            break;
        }
    }

    void drawFactList(const QList<Fact> &facts, const QRectF &factsRect, const QFont &labelFont,
                      const QFont &valueFont, double scale)
    {
        double fy = factsRect.top();
        for (const Fact &fact : facts) {
            const double labelHeight = measure(labelFont, factsRect.width(), fact.label, m_leading);
            const double valueHeight = measure(valueFont, factsRect.width(), fact.value, m_leading);
            // Stops at the first fact that does not fit whole, so nothing runs into the message
            // below. The half dot of tolerance absorbs rounding in the added heights.
            if (fy + labelHeight + valueHeight > factsRect.bottom() + 0.5)
                break;
            m_painter.setFont(labelFont);
            m_painter.setPen(fact.alert ? headlineRed : labelGrey);
            drawBlock(m_painter, QRectF(factsRect.left(), fy, factsRect.width(), labelHeight),
                      m_leading | Qt::TextWordWrap, fact.label);
            fy += labelHeight;
            m_painter.setFont(valueFont);
            m_painter.setPen(fact.alert ? headlineRed : ink);
            drawBlock(m_painter, QRectF(factsRect.left(), fy, factsRect.width(), valueHeight),
                      m_leading | Qt::TextWordWrap, fact.value);
            // The same gap as in the sum in drawFacts(); a larger one here would push out facts
            // that were found to fit.
            fy += valueHeight + mm(4 * scale);
        }
    }

    QPainter &m_painter;
    const QRectF m_page;
    // Must stay declared before m_area and m_gap, whose initialisers convert millimetres with it.
    const double m_dotsPerMm;
    const LostPosterContent &m_content;
    const AppStrings &m_strings;
    const PosterTexts m_texts;
    const bool m_rtl;
    const Qt::Alignment m_leading;
    const QRectF m_area;
    const double m_gap;
};

} // namespace

// The page is in the painter's units, and dotsPerMillimetre has to describe those same units. The
// drawing refers to this object's content and strings, so it lives only for this call.
void LostPoster::paint(QPainter &painter, const QRectF &page, double dotsPerMillimetre) const
{
    PosterDrawing(painter, page, dotsPerMillimetre, m_content, m_strings).draw();
}

bool LostPoster::writePdf(const QString &path, const QPageSize &pageSize) const
{
    // Writes to a temporary file that replaces the target only in commit(). Each early return
    // leaves a file that was already there as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    {
        // The inner block destroys the painter and then the writer before the file is committed,
        // so neither still uses the file when it is closed.
        QPdfWriter writer(&file);
        writer.setResolution(300);
        writer.setPageSize(pageSize);
        // With no margins, the writer's width and height are those of the whole sheet; the poster
        // brings its own margin of 12 mm.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setTitle(PosterTexts(m_strings).headline() + u" — "_s + m_content.name);
        writer.setCreator(u"KiVo"_s);
        QPainter painter;
        if (!painter.begin(&writer))
            return false;
        paint(painter, QRectF(0, 0, writer.width(), writer.height()), writer.resolution() / 25.4);
        // Ending the painter finishes the document, so a failure here must not reach commit().
        if (!painter.end())
            return false;
    }
    return file.commit();
}

// The same text as the title in writePdf(), for example "LOST — Rex" in English.
QString LostPoster::documentName() const
{
    return PosterTexts(m_strings).headline() + u" — "_s + m_content.name;
}

bool LostPoster::print(QPagedPaintDevice &printer) const
{
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    // The whole sheet (the printer prints on the full page), in device pixels.
    const int resolution = printer.logicalDpiX();
    // Size and scale come from one resolution, so millimetres stay true on paper: at 600 dpi a
    // millimetre is 23.62 dots, and a photo of 85 mm takes about 2008.
    const QRect page = printer.pageLayout().fullRectPixels(resolution);
    paint(painter, QRectF(0, 0, page.width(), page.height()), resolution / 25.4);
    return painter.end();
}
