/*
 * Checks the finder site's pure functions: content types, profile addresses, the configuration
 * script and the content hashes put into the page's addresses. No server, folder or backend
 * context is set up; where file contents are needed, a lambda plays the part of the folder. The
 * table-driven checks take their rows from the slot with the _data suffix. Together they guard
 * what install() and the request handlers build on: which files get a route, which paths answer
 * with the page, and which addresses a browser may keep.
 */
#include "backend/local/finder/finder_site.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// What the local backend lets out of the finder page's folder, and the configuration it writes.
class FinderSiteTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void contentType_data();
    void contentType();
    void profilePath_data();
    void profilePath();
    void configScript_keepsValuesInert();
    void versionedPage_addressesCarryTheirContentHash_data();
    void versionedPage_addressesCarryTheirContentHash();
};

void FinderSiteTest::contentType_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("type");
    QTest::newRow("page") << "index.html" << QByteArray("text/html; charset=utf-8");
    QTest::newRow("style") << "finder.css" << QByteArray("text/css; charset=utf-8");
    QTest::newRow("script") << "finder.js" << QByteArray("text/javascript; charset=utf-8");
    QTest::newRow("icon") << "favicon.svg" << QByteArray("image/svg+xml");
    // Extensions are compared without regard to case, so .PNG is found under .png.
    QTest::newRow("upper-case extension") << "LOGO.PNG" << QByteArray("image/png");
    // An empty type means the file is not served: install() skips such names when it registers
    // routes.
    QTest::newRow("host rules") << "_redirects" << QByteArray();
    QTest::newRow("host settings") << "vercel.json" << QByteArray();
    QTest::newRow("notes") << "README.md" << QByteArray();
    // A name must be longer than its extension: .js has 3 characters, not more than the 3 of the
    // extension, so it gets no type.
    QTest::newRow("extension only") << ".js" << QByteArray();
    // Only the end of the name counts, and .bak is not in the table.
    QTest::newRow("script in disguise") << "finder.js.bak" << QByteArray();
}

void FinderSiteTest::contentType()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, type);
    QCOMPARE(finder::contentTypeFor(name), type);
}

void FinderSiteTest::profilePath_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("profile");
    QTest::newRow("generated id") << QByteArray("/p/AbC234") << true;
    // One trailing slash is dropped before the id is examined, leaving AbC234.
    QTest::newRow("trailing slash") << QByteArray("/p/AbC234/") << true;
    QTest::newRow("any one segment") << QByteArray("/p/x' or 1=1") << true; // the page says "no pet"
    QTest::newRow("no id") << QByteArray("/p/") << false;
    QTest::newRow("two segments") << QByteArray("/p/AbC234/message") << false;
    // After /p/ the rest is ../config.js, which still contains a slash and is therefore not a
    // single segment.
    QTest::newRow("upwards") << QByteArray("/p/../config.js") << false;
    // The rest is a lone slash; dropping it leaves an empty id.
    QTest::newRow("double slash") << QByteArray("/p//") << false;
    QTest::newRow("other prefix") << QByteArray("/pets/AbC234") << false;
}

void FinderSiteTest::profilePath()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, profile);
    QCOMPARE(finder::isProfilePath(path), profile);
}

void FinderSiteTest::configScript_keepsValuesInert()
{
    // The address tries to close the script element, while the key holds a quote, a backslash and
    // a newline, which JSON must escape to keep the string literal whole.
    const QString url = QStringLiteral("http://127.0.0.1:5/</script><script>alert(1)</script>");
    const QString key = QStringLiteral("a'b\"c\\d\ne");
    const QByteArray script = finder::configScript(url, key);
    QVERIFY(!script.contains('<'));

    const QByteArray prefix = "window.KIVO_FINDER_CONFIG = ";
    // The assignment is searched for rather than expected at the start, because the script opens
    // with a comment line.
    const qsizetype start = script.indexOf(prefix);
    QVERIFY(start >= 0);
    QVERIFY(script.endsWith(";\n"));
    // Cuts off the two characters after the object, the semicolon and the newline, so that what
    // remains must parse as plain JSON.
    const QByteArray json = script.mid(start + prefix.size()).chopped(2);
    QJsonParseError error;
    const QJsonObject values = QJsonDocument::fromJson(json, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(values.value(u"backendUrl").toString(), url);
    QCOMPARE(values.value(u"anonKey").toString(), key);
}

void FinderSiteTest::versionedPage_addressesCarryTheirContentHash_data()
{
    QTest::addColumn<QByteArray>("markup");
    QTest::addColumn<QByteArray>("expected");
    // The question mark stands in the expected markup, so these hold just the query, the same form
    // fileResponse() compares with the request's raw query before it allows long caching.
    const QByteArray css = "v=" + finder::versionOf("body{}");
    const QByteArray js = "v=" + finder::versionOf("run()");
    QTest::newRow("style") << QByteArray(R"(<link rel="stylesheet" href="/finder.css">)")
                           << QByteArray(R"(<link rel="stylesheet" href="/finder.css?)") + css + R"(">)";
    QTest::newRow("script") << QByteArray(R"(<script src="/finder.js" defer></script>)")
                            << QByteArray(R"(<script src="/finder.js?)") + js + R"(" defer></script>)";
    // The reader below does return content for config.js, so this row passes only if
    // versionedPage() leaves that name out itself.
    QTest::newRow("written per backend") << QByteArray(R"(<script src="/config.js" defer></script>)")
                                         << QByteArray(R"(<script src="/config.js" defer></script>)");
    QTest::newRow("missing file") << QByteArray(R"(<link rel="icon" href="/gone.svg">)")
                                  << QByteArray(R"(<link rel="icon" href="/gone.svg">)");
    // The pattern wants a single slash right after the opening quote, so a full address does not
    // match even though it ends in a known file name.
    QTest::newRow("elsewhere") << QByteArray(R"(<a href="https://example.com/finder.js">)")
                               << QByteArray(R"(<a href="https://example.com/finder.js">)");
    // The name part of the pattern admits no slash, so p/finder.css is not taken for finder.css.
    QTest::newRow("below the root") << QByteArray(R"(<img src="/p/finder.css">)")
                                    << QByteArray(R"(<img src="/p/finder.css">)");
}

void FinderSiteTest::versionedPage_addressesCarryTheirContentHash()
{
    QFETCH(QByteArray, markup);
    QFETCH(QByteArray, expected);
    // Stands in for the site's folder; an empty optional means the file cannot be read, as for
    // gone.svg.
    const auto read = [](const QString &name) -> std::optional<QByteArray> {
        if (name == u"finder.css")
            return QByteArray("body{}");
        if (name == u"finder.js")
            return QByteArray("run()");
        if (name == u"config.js")
            return QByteArray("window.X = 1;");
        return std::nullopt;
    };
    QCOMPARE(finder::versionedPage(markup, read), expected);
    // Another content, another address; the same content, the same one.
    QVERIFY(finder::versionOf("body{}") != finder::versionOf("body{ }"));
    // The literal and the byte array must hash alike, so the view over the literal may not include
    // its terminating null.
    QCOMPARE(finder::etagOf("body{}"), finder::etagOf(QByteArray("body{}")));
    // The quotes belong to the tag itself: revalidated() compares it, quotes included, with the
    // entries of If-None-Match.
    QVERIFY(finder::etagOf("a").startsWith('"') && finder::etagOf("a").endsWith('"'));
}

QTEST_GUILESS_MAIN(FinderSiteTest)
#include "finder_site_test.moc"
