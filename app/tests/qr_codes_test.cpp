// The codes around a pet's public profile: reading a tag code, drawing a QR code and reading it
// back, at every scale factor the screen may have.
#include "kivo/build_settings.h"
#include "services/qr_codes.h"
#include "widgets/qr_code_view.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;
using Kind = qrcodes::TagCode::Kind;

// Makes Kind a type the data tables can carry, since addColumn and QFETCH match columns by
// metatype. The macro has to stand outside the namespaces because it specialises a Qt template.
Q_DECLARE_METATYPE(qrcodes::TagCode::Kind)

namespace {

QString base()
{
    return QString::fromUtf8(kivo::settings::publicProfileBaseUrl);
}

} // namespace

// The drawing tests hand their pictures straight to readQrCode, so writer and reader are checked
// against each other without a camera or a backend. Functions ending in _data fill the rows that
// QTest feeds to the function of the same name.
class QrCodesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void profileAddress_isBaseSlashPSlashId()
    {
        QCOMPARE(qrcodes::publicProfileAddress(u"AbC234"_s), base() + u"/p/AbC234"_s);
    }

    void tagCode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("code");
        QTest::newRow("serial trimmed") << u"  ABC123 \n"_s << Kind::Tag << u"ABC123"_s;
        QTest::newRow("demo serial") << u"KIVO-DEMO-0001"_s << Kind::Tag << u"KIVO-DEMO-0001"_s;
        QTest::newRow("lower case serial") << u"sn-1a2b3c"_s << Kind::Tag << u"sn-1a2b3c"_s;
        QTest::newRow("our profile address") << base() + u"/p/KvDemoTag"_s << Kind::Tag << u"KvDemoTag"_s;
        QTest::newRow("address with slash") << base() + u"/p/AbC234/"_s << Kind::Tag << u"AbC234"_s;
        QTest::newRow("other site") << u"https://example.com/p/KvDemoTag"_s << Kind::NotOurs << QString();
        QTest::newRow("our site, other page") << base() + u"/q/KvDemoTag"_s << Kind::NotOurs << QString();
        QTest::newRow("id too short") << base() + u"/p/ab"_s << Kind::NotOurs << QString();
        // %27 is a percent-encoded apostrophe, so the id is refused for its characters; a short id
        // alone is covered by the row above.
        QTest::newRow("id with query") << base() + u"/p/ab%27x"_s << Kind::NotOurs << QString();
        QTest::newRow("words") << u"hello world"_s << Kind::NotOurs << QString();
        QTest::newRow("double hyphen") << u"KIVO--0001"_s << Kind::NotOurs << QString();
        QTest::newRow("trailing hyphen") << u"KIVO-"_s << Kind::NotOurs << QString();
        QTest::newRow("too short") << u"AB1"_s << Kind::NotOurs << QString();
        // 65 characters are refused here and 3 in the row above, while 6 and 14 pass. The table
        // does not pin the exact limits.
        QTest::newRow("too long") << QString(65, u'A') << Kind::NotOurs << QString();
        QTest::newRow("sql") << u"x' or '1'='1"_s << Kind::NotOurs << QString();
        // White space alone is Empty rather than NotOurs, so a caller can tell that nothing was
        // entered from a code that is wrong.
        QTest::newRow("blank") << u"   "_s << Kind::Empty << QString();
    }

    void tagCode()
    {
        QFETCH(QString, text);
        QFETCH(Kind, kind);
        QFETCH(QString, code);
        const qrcodes::TagCode tag = qrcodes::tagCodeFrom(text);
        QCOMPARE(tag.kind, kind);
        QCOMPARE(tag.code, code);
    }

    // Level L and the smallest version: 31 bytes fit version 2 (25 modules) only at level L.
    void qrImage_levelLowSmallestVersion()
    {
        const QString address = u"http://127.0.0.1:54321/p/AbC234"_s;
        QCOMPARE(address.size(), 31);
        // One pixel per module and no margin make the width equal the module count: 17 + 4 * 2 =
        // 25 for version 2. Level M holds only 26 bytes there, so it would need version 3 and give
        // 29.
        const QImage modules = qrcodes::qrImage(address, 1, 0);
        QCOMPARE(modules.width(), 25);
        QCOMPARE(qrcodes::readQrCode(qrcodes::qrImage(address, 4)), std::optional<QString>(address));
        // Too long for any version: no image rather than a crash.
        QVERIFY(qrcodes::qrImage(QString(8000, u'x'), 1).isNull());
    }

    void readQrCode_pictureWithoutCode_givesNone()
    {
        QImage picture(300, 200, QImage::Format_RGB32);
        picture.fill(Qt::white);
        QPainter painter(&picture);
        painter.drawText(picture.rect(), Qt::AlignCenter, u"no code here"_s);
        // Painting has to end before the picture is read, as the painter would otherwise still be
        // active on it.
        painter.end();
        QCOMPARE(qrcodes::readQrCode(picture), std::nullopt);
        QCOMPARE(qrcodes::readQrCode(QImage()), std::nullopt);
    }

    // The view's picture at each ratio: the full device size, only pure black and white (no
    // blurred module edges), and it reads back as the address.
    void view_crispAndReadableAtEveryRatio_data()
    {
        QTest::addColumn<qreal>("ratio");
        for (const qreal ratio : {1.0, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0})
            QTest::newRow(qPrintable(QString::number(ratio))) << ratio;
    }

    void view_crispAndReadableAtEveryRatio()
    {
        QFETCH(qreal, ratio);
        const QString address = base() + u"/p/AbC234"_s;
        QrCodeView view(260);
        view.setContent(address);
        const QImage image = view.renderedImage(ratio);
        // The ratios listed all give whole sizes, such as 260 * 1.25 = 325 and 260 * 1.75 = 455,
        // so int() cuts nothing off.
        QCOMPARE(image.width(), int(260 * ratio));
        QCOMPARE(image.height(), int(260 * ratio));
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // pixel() includes the alpha byte and qRgb() sets it to opaque, so a
                // half-transparent pixel fails as well as a grey one.
                const QRgb pixel = image.pixel(x, y);
                if (pixel != qRgb(0, 0, 0) && pixel != qRgb(255, 255, 255))
                    QFAIL(qPrintable(u"grey pixel at %1,%2"_s.arg(x).arg(y)));
            }
        }
        QCOMPARE(qrcodes::readQrCode(image), std::optional<QString>(address));
    }
};

QTEST_MAIN(QrCodesTest)
#include "qr_codes_test.moc"
