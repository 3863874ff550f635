/*
 * Checks how public ids are accepted and what HTML a profile turns into. The id check is
 * table-driven: the _data slot fills rows, and Qt Test runs the slot of the same name once per
 * row. The rendering checks build a profile in memory and search the returned HTML for fragments,
 * so they need neither server nor files.
 */
#include "backend/local/finder/finder_page.h"

#include <QJsonObject>
#include <QTest>

// The finder page renders outside input (profile texts typed by owners) as inert text.
class FinderPageTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void publicId_data();
    void publicId();
    void hostileProfile_isEscaped();
    void noticesAndOptionalParts();
};

void FinderPageTest::publicId_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("valid");
    // The rows accept 6 and 9 characters and refuse 3 and 33, so they pin the length limits only
    // to somewhere between those.
    QTest::newRow("generated") << "AbC234" << true;
    QTest::newRow("printed tag") << "KvDemoTag" << true;
    QTest::newRow("too short") << "Ab2" << false;
    QTest::newRow("too long") << QString(33, u'a') << false;
    // Six characters, like the valid generated id, so the quote alone accounts for the refusal.
    QTest::newRow("quote") << "Ab\"C23" << false;
    QTest::newRow("sql") << "a' or '1'='1" << false;
    QTest::newRow("path") << "../etc" << false;
    // The literal is split because a hex escape swallows every hex digit after it: joined, 234
    // would become part of the \xa9 escape. The decoded character is a letter in Unicode, so this
    // row holds ids to ASCII letters.
    QTest::newRow("non-ascii") << QString::fromUtf8("Ab\xc3\xa9" "234") << false;
    QTest::newRow("empty") << "" << false;
}

void FinderPageTest::publicId()
{
    QFETCH(QString, id);
    QFETCH(bool, valid);
    QCOMPARE(finder::isValidPublicId(id), valid);
}

void FinderPageTest::hostileProfile_isEscaped()
{
    // The phone text contributes the digits 1, 555, 0100 and the 3 of alert(3), which gives the
    // tel:+155501003 expected below.
    const QJsonObject profile{
        {"public_id", "AbC234"},
        {"name", "<script>alert(1)</script>"},
        {"species", "Dog\" onmouseover=\"x"},
        {"gender", "female"},
        {"is_social", true},
        {"has_condition", true},
        {"medical_alert", "<img src=x onerror=alert(2)>"},
        {"message", "I'm lost & '<b>'"},
        {"owner_phone", "+1 (555) 0100\"><a href=javascript:alert(3)>"},
    };
    const QString html = QString::fromUtf8(finder::renderProfilePage(profile, finder::Notice::None, {}, "n0nce"));

    // Searches for the tag together with its payload, because the page legitimately contains one
    // script element of its own.
    QVERIFY(!html.contains("<script>alert"));
    QVERIFY(html.contains("&lt;script&gt;alert(1)&lt;/script&gt;"));
    QVERIFY(!html.contains("<img"));
    QVERIFY(html.contains("&lt;img src=x onerror=alert(2)&gt;"));
    // An unescaped quote in the species could end an attribute and start a new one; escaped, the
    // text reads onmouseover=&quot;x and does not match.
    QVERIFY(!html.contains("onmouseover=\"x"));
    QVERIFY(html.contains("I&#39;m lost &amp; &#39;&lt;b&gt;&#39;"));
    QVERIFY(!html.contains("<a href=javascript"));
    QVERIFY(html.contains("&quot;&gt;&lt;a href=javascript:alert(3)&gt;"));
    // The call link carries digits only; the phone text itself is shown escaped.
    QVERIFY(html.contains("href=\"tel:+155501003\""));
    // Exactly the page's own script, authorised by the nonce.
    QCOMPARE(html.count("<script"), 1);
    QVERIFY(html.contains("<script nonce=\"n0nce\">"));
}

void FinderPageTest::noticesAndOptionalParts()
{
    // The alert text is present although has_condition is false, and the phone is JSON null rather
    // than absent, so the page must decide by these values and not by the keys being there.
    const QJsonObject profile{{"public_id", "AbC234"}, {"name", "Luna"}, {"has_condition", false},
                              {"medical_alert", "hidden"}, {"owner_phone", QJsonValue::Null}};
    const QString sent = QString::fromUtf8(finder::renderProfilePage(profile, finder::Notice::LocationSent, {}, "n"));
    QVERIFY(sent.contains("id=\"sent\""));
    QVERIFY(sent.contains("position was sent"));
    QVERIFY(!sent.contains("callOwner"));          // no phone, no call link
    QVERIFY(!sent.contains("medicalAlert"));       // alert only with a condition
    QVERIFY(sent.contains("action=\"/p/AbC234/message\""));
    QVERIFY(sent.contains("action=\"/p/AbC234/location\""));

    // The error text goes through the same escaping as profile texts, and without a notice the
    // sent block must be gone.
    const QString failed = QString::fromUtf8(finder::renderProfilePage(profile, finder::Notice::None, "<bad>", "n"));
    QVERIFY(failed.contains("&lt;bad&gt;"));
    QVERIFY(!failed.contains("id=\"sent\""));
}

QTEST_GUILESS_MAIN(FinderPageTest)
#include "finder_page_test.moc"
