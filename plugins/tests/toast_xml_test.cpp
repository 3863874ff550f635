// The toast XML of the Windows notifications plug-in, read back with Qt's XML reader: what the
// user typed arrives as text, whatever it holds, and the document stays well-formed.
#include "plugins/notifications/toast_xml.h"

#include <QTest>
#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

namespace {

// texts keeps the elements in document order, so comparing the list checks the order and number of
// lines too.
struct Toast
{
    QString launch;
    QStringList texts;
};

// The launch attribute and the text lines; a parse error fails the calling test.
Toast readToast(const std::u16string &xml, QString *error)
{
    Toast toast;
    QXmlStreamReader reader(QString::fromStdU16String(xml));
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        // readElementText() accepts no child elements by default: if typed markup reached the
        // document unescaped, a tag inside a text element would raise a parse error here.
        if (reader.name() == QLatin1String("toast"))
            toast.launch = reader.attributes().value(QLatin1String("launch")).toString();
        else if (reader.name() == QLatin1String("text"))
            toast.texts.append(reader.readElementText());
    }
    if (reader.hasError())
        *error = reader.errorString();
    return toast;
}

} // namespace

class ToastXmlTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void texts_arriveAsTyped_data();
    void texts_arriveAsTyped();
};

void ToastXmlTest::texts_arriveAsTyped_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("launch");
    QTest::addColumn<QString>("expectedTitle");   // what XML can carry of the title
    QTest::addColumn<QString>("expectedBody");

    QTest::newRow("plain") << u"Vaccination - Luna"_s << u"Due: Wed 16 Dec - 14:30"_s << u"pet-1"_s
                           << u"Vaccination - Luna"_s << u"Due: Wed 16 Dec - 14:30"_s;
    // Written unescaped, the body would close its own element, and the leading quote in launch
    // would end the attribute and start a second one.
    QTest::newRow("markup") << u"<b>Walk</b> & \"feed\" 'now'"_s << u"</text></binding>"_s
                            << u"\" onload=\"x"_s << u"<b>Walk</b> & \"feed\" 'now'"_s << u"</text></binding>"_s;
    QTest::newRow("persian and emoji") << u"واکسن - لونا 🐶"_s << u"موعد: چهارشنبه ۲۵ آذر"_s << u"a&b"_s
                                       << u"واکسن - لونا 🐶"_s << u"موعد: چهارشنبه ۲۵ آذر"_s;
    // XML turns a raw line break in an attribute into a space, so the one in launch survives only
    // if toastXml() writes it as a character reference.
    QTest::newRow("line breaks kept, controls dropped")
        << u"Pills\u0001\u0008 twice"_s << u"Morning\nand\tevening\u001f"_s << u"1\n2"_s
        << u"Pills twice"_s << u"Morning\nand\tevening"_s;
    // The title holds a high surrogate without its partner, the body a lone low surrogate and
    // U+FFFE; XML 1.0 allows none of them.
    QTest::newRow("broken UTF-16 dropped")
        << (u"Bath "_s + QChar(0xD83D) + u"!"_s) << (QChar(0xDC36) + u"Dog"_s + QChar(0xFFFE)) << u""_s
        << u"Bath !"_s << u"Dog"_s;
    // Two text elements are still expected, each empty, rather than none.
    QTest::newRow("empty") << QString() << QString() << QString() << QString() << QString();
}

void ToastXmlTest::texts_arriveAsTyped()
{
    QFETCH(QString, title);
    QFETCH(QString, body);
    QFETCH(QString, launch);
    QFETCH(QString, expectedTitle);
    QFETCH(QString, expectedBody);

    QString error;
    const Toast toast = readToast(toastXml(title.toStdU16String(), body.toStdU16String(), launch.toStdU16String()), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(toast.texts, (QStringList{expectedTitle, expectedBody}));
    // Compared with the input itself, so a row's launch must hold only characters that XML can
    // carry.
    QCOMPARE(toast.launch, launch);
}

QTEST_APPLESS_MAIN(ToastXmlTest)
#include "toast_xml_test.moc"
