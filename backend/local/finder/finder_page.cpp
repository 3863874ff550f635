/*
 * Serves a pet's public profile page under /p/ and takes the messages and positions that visitors
 * leave for its owner. handle() checks the path and picks the branch: a GET loads the profile and
 * renders it, a POST inserts a row and redirects back to the GET, whose `sent` parameter selects
 * the thank-you notice. Database calls run under the anon role, so what a visitor may read or
 * store is decided in the database. The render functions only turn values into HTML; the script
 * nonce must reach both the markup and the response header.
 */
#include "backend/local/finder/finder_page.h"

#include "backend/local/extension.h"

#include <QJsonValue>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcFinder, "kivo.backend.finder")

namespace finder {
namespace {

// Limit in UTF-16 units, used by the textarea's maxlength and again by leave(), because a POST
// need not come from the rendered form.
constexpr int maxTextLength = 2000;

// toHtmlEscaped() leaves single quotes alone, so they are replaced here. The order matters: done
// first, the ampersand of &#39; would itself be escaped.
QString esc(const QString &text)
{
    return text.toHtmlEscaped().replace(u'\'', QStringLiteral("&#39;"));
}

// toBool() yields false for a missing, null or non-boolean value, so an unknown answer shows as
// "No".
QString yesNo(const QJsonValue &v)
{
    return v.toBool() ? QStringLiteral("Yes") : QStringLiteral("No");
}

// Leaves main, body and html open; the caller appends its content and then pageFoot. The title is
// escaped here, so callers pass it raw. arg() treats a percent sign followed by a digit as a
// placeholder, which is why the CSS may contain "100%;" but must not gain a percent sign directly
// before a digit.
QString pageHead(const QString &title)
{
    return QStringLiteral(R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="referrer" content="no-referrer">
<title>%1</title>
<style>
body{margin:0;font-family:Inter,system-ui,-apple-system,"Segoe UI",sans-serif;background:#f4f6fb;color:#1d2433}
main{max-width:560px;margin:0 auto;padding:24px 16px 48px}
h1{font-size:28px;margin:8px 0 4px}
.card{background:#fff;border-radius:16px;box-shadow:0 2px 10px rgba(20,30,60,.08);padding:20px;margin:16px 0}
.lost{background:#fff4e5;border-left:4px solid #f59e0b;padding:12px 16px;border-radius:8px;font-size:17px}
.alert{background:#fdecec;border-left:4px solid #dc2626;padding:12px 16px;border-radius:8px}
.ok{background:#e8f7ee;border-left:4px solid #16a34a;padding:12px 16px;border-radius:8px}
dl{display:grid;grid-template-columns:auto 1fr;gap:6px 16px;margin:0}
dt{color:#5b6478}
dd{margin:0;font-weight:600}
textarea{width:100%;box-sizing:border-box;min-height:96px;border:1px solid #cfd5e2;border-radius:10px;padding:10px;font:inherit}
button{background:#3b5bdb;color:#fff;border:0;border-radius:10px;padding:12px 18px;font:inherit;font-weight:600;cursor:pointer;width:100%;margin-top:10px}
button.secondary{background:#0f766e}
a.phone{display:block;text-align:center;background:#16a34a;color:#fff;text-decoration:none;border-radius:10px;padding:12px;font-weight:600}
small{color:#5b6478}
</style>
</head>
<body>
<main>
)").arg(esc(title));
}

const QString pageFoot = QStringLiteral("</main>\n</body>\n</html>\n");

// Digits and a leading plus only, so that the tel: link cannot carry anything else.
QString telHref(const QString &phone)
{
    QString out;
    for (const QChar c : phone) {
        // A plus counts only while nothing has been kept yet: "(+49) 170-12" becomes "+4917012",
        // and "n/a" becomes an empty string.
        if (c.isDigit() || (c == u'+' && out.isEmpty()))
            out += c;
    }
    return out;
}

// Four 32-bit words from the system generator give 16 bytes, or 24 base64 characters. Each
// rendered profile page needs a fresh value.
QByteArray newNonce()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char *>(words), sizeof(words)).toBase64();
}

// Without a nonce the policy has no script-src, so default-src 'none' blocks scripts; the error
// pages rely on that. Inline styles must stay allowed because pageHead() embeds the stylesheet,
// and form-action 'self' lets the two forms post back.
HttpResponse htmlResponse(int status, const QByteArray &body, const QByteArray &nonce = {})
{
    HttpResponse response = HttpResponse::raw(status, body, "text/html; charset=utf-8");
    QByteArray policy = "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
                        "base-uri 'none'; frame-ancestors 'none'";
    if (!nonce.isEmpty())
        policy += "; script-src 'nonce-" + nonce + "'";
    response.setHeader("Content-Security-Policy", policy);
    response.setHeader("X-Content-Type-Options", "nosniff");
    response.setHeader("Cache-Control", "no-store");
    return response;
}

// Status 303 makes the browser follow with a GET, so reloading the thank-you page does not post
// the message again. `sent` goes into the URL unencoded and must be one of the words that handle()
// compares with.
HttpResponse redirect(const QString &publicId, const char *sent)
{
    HttpResponse response = HttpResponse::empty(303);
    response.setHeader("Location", "/p/" + publicId.toUtf8() + "?sent=" + sent);
    return response;
}

RequestContext anonymous()
{
    RequestContext ctx;
    ctx.role = QStringLiteral("anon");
    ctx.claims = QJsonObject{{QStringLiteral("role"), QStringLiteral("anon")}};
    return ctx;
}

// Returns nullopt when the function gives no row or a null profile: first() is then an empty
// object or holds null, and isObject() fails for both. Parameters are built in a named list to
// keep braced lists out of the co_await expression.
QCoro::Task<std::optional<QJsonObject>> loadProfile(Database &db, QString publicId)
{
    QList<QVariant> params;
    params << publicId;
    const RequestContext caller = anonymous();
    const QueryResult r = co_await db.execAs(caller, QStringLiteral("select public.get_public_profile($1) as profile"),
                                             params);
    const QJsonValue profile = r.first().value(u"profile");
    if (!profile.isObject())
        co_return std::nullopt;
    co_return profile.toObject();
}

// An unknown profile answers 404 whatever `status` was asked for, so an error on a POST shows up
// only if the profile exists.
QCoro::Task<HttpResponse> showPage(Database &db, QString publicId, Notice notice, QString error, int status)
{
    const std::optional<QJsonObject> profile = co_await loadProfile(db, publicId);
    if (!profile)
        co_return htmlResponse(404, renderNotFoundPage());
    // The same nonce goes into the script tag and the policy header; if they differed, the browser
    // would refuse to run the location script.
    const QByteArray nonce = newNonce();
    co_return htmlResponse(status, renderProfilePage(*profile, notice, error, nonce), nonce);
}

// Stores one message or position as the anon role; row-level security checks the public id.
QCoro::Task<HttpResponse> leave(Database &db, QString publicId, HttpRequest request, bool location)
{
    // An otherwise empty request serves as the parser: with the body as its query string,
    // queryValue() reads the posted fields instead of those in the URL.
    HttpRequest form;
    form.rawQuery = request.body; // application/x-www-form-urlencoded has the query's grammar
    const QString text = form.queryValue(u"text").trimmed();
    // Checked after trimming, so surrounding blanks do not count, and for both kinds of post.
    if (text.size() > maxTextLength)
        co_return co_await showPage(db, publicId, Notice::None,
                                    QStringLiteral("The message is too long (at most %1 characters).").arg(maxTextLength), 400);
    QList<QVariant> params;
    if (location) {
        bool latOk = false, lngOk = false;
        const double lat = form.queryValue(u"lat").toDouble(&latOk);
        const double lng = form.queryValue(u"lng").toDouble(&lngOk);
        if (!latOk || !lngOk || lat < -90 || lat > 90 || lng < -180 || lng > 180)
            co_return co_await showPage(db, publicId, Notice::None,
                                        QStringLiteral("Your position could not be read. Please try again."), 400);
        // The order must match $1 to $5 in the insert below. Text is optional for a position and
        // is stored as null when empty; a message instead requires text and leaves both
        // coordinates null.
        params << publicId << QStringLiteral("location") << (text.isEmpty() ? QVariant() : QVariant(text)) << lat << lng;
    } else {
        if (text.isEmpty())
            co_return co_await showPage(db, publicId, Notice::None, QStringLiteral("Please write a message first."), 400);
        params << publicId << QStringLiteral("message") << text << QVariant() << QVariant();
    }
    // C++ forbids co_await inside a catch handler, so the handler only logs and the flag carries
    // the failure to the showPage() call after it. Exceptions other than DbError pass on to
    // handle().
    bool stored = false;
    const RequestContext caller = anonymous();
    try {
        co_await db.execAs(caller,
                           QStringLiteral("insert into public.public_inbox_messages (public_id, type, text, lat, lng) "
                                          "values ($1, $2, $3, $4, $5)"),
                           params);
        stored = true;
    } catch (const DbError &e) {
        qCInfo(lcFinder) << "message refused:" << e.sqlState << e.message;
    }
    if (!stored)
        co_return co_await showPage(db, publicId, Notice::None,
                                    QStringLiteral("Your message could not be delivered. Please try again."), 400);
    co_return redirect(publicId, location ? "location" : "message");
}

QCoro::Task<HttpResponse> handle(Database &db, HttpRequest request)
{
    // /p/<id>, /p/<id>/message, /p/<id>/location
    const QString rest = QString::fromUtf8(request.path.mid(3));
    const QStringList parts = rest.split(u'/');
    const QString publicId = parts.value(0);
    const QString action = parts.value(1);
    const bool knownAction = action.isEmpty() || action == u"message" || action == u"location";
    // Rejects extra segments, unknown actions and malformed ids before any query runs.
    if (parts.size() > 2 || !knownAction || !isValidPublicId(publicId))
        co_return htmlResponse(404, renderNotFoundPage());
    // The inner tasks are awaited inside the try block, so their exceptions arrive here and become
    // the 500 page; returning them unawaited would bypass the handler.
    try {
        if (request.method == "GET" && action.isEmpty()) {
            const QString sent = request.queryValue(u"sent");
            const Notice notice = sent == u"message"    ? Notice::MessageSent
                                  : sent == u"location" ? Notice::LocationSent
                                                        : Notice::None;
            co_return co_await showPage(db, publicId, notice, {}, 200);
        }
        if (request.method == "POST" && (action == u"message" || action == u"location"))
            co_return co_await leave(db, publicId, std::move(request), action == u"location");
    } catch (const std::exception &e) {
        qCWarning(lcFinder) << "finder page failed:" << e.what();
        co_return htmlResponse(500, pageHead(QStringLiteral("KiVo")).toUtf8()
                                        + "<div class=\"card alert\">Something went wrong. Please try again later.</div>"
                                        + pageFoot.toUtf8());
    }
    // Reached when path and method do not fit together, such as a GET on /message or a POST on the
    // bare profile.
    HttpResponse response = htmlResponse(405, renderNotFoundPage());
    response.setHeader("Allow", "GET, POST");
    co_return response;
}

} // namespace

// Accepts "Ab12" but refuses "Ab1", which is under four characters, and "Ab-12", because of the
// dash. The static pattern is built once and reused.
bool isValidPublicId(const QString &publicId)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9]{4,32}$"));
    return pattern.match(publicId).hasMatch();
}

QByteArray renderProfilePage(const QJsonObject &profile, Notice notice, const QString &error, const QByteArray &nonce)
{
    const QString publicId = profile.value(u"public_id").toString();
    const QString name = profile.value(u"name").toString().trimmed().isEmpty()
                             ? QStringLiteral("This pet")
                             : profile.value(u"name").toString().trimmed();
    QString html = pageHead(name + QStringLiteral(" - KiVo"));
    // Passing both values to one arg() call fills the placeholders in a single pass, so a pet
    // named "%2" is printed as it is. With chained calls the second would replace part of the
    // name.
    html += QStringLiteral("<h1>%1</h1>\n<small>KiVo pet profile %2</small>\n").arg(esc(name), esc(publicId));

    if (notice == Notice::MessageSent)
        html += QStringLiteral("<div class=\"card ok\" id=\"sent\">Thank you! Your message was sent to the owner.</div>\n");
    else if (notice == Notice::LocationSent)
        html += QStringLiteral("<div class=\"card ok\" id=\"sent\">Thank you! Your position was sent to the owner.</div>\n");
    if (!error.isEmpty())
        html += QStringLiteral("<div class=\"card alert\" id=\"error\">%1</div>\n").arg(esc(error));

    const QString message = profile.value(u"message").toString().trimmed();
    if (!message.isEmpty())
        html += QStringLiteral("<div class=\"card lost\" id=\"lostMessage\">%1</div>\n").arg(esc(message));

    html += QStringLiteral("<div class=\"card\"><dl>\n");
    // Empty values drop their row, so species and gender may be absent, while the yesNo() rows
    // always appear.
    auto row = [&html](const QString &label, const QString &value) {
        if (!value.isEmpty())
            html += QStringLiteral("<dt>%1</dt><dd>%2</dd>\n").arg(esc(label), esc(value));
    };
    row(QStringLiteral("Species"), profile.value(u"species").toString());
    row(QStringLiteral("Gender"), profile.value(u"gender").toString());
    row(QStringLiteral("Social"), yesNo(profile.value(u"is_social")));
    row(QStringLiteral("Trained"), yesNo(profile.value(u"is_trained")));
    row(QStringLiteral("Medical condition"), yesNo(profile.value(u"has_condition")));
    html += QStringLiteral("</dl>\n");
    const QString alert = profile.value(u"medical_alert").toString().trimmed();
    // The alert text needs the has_condition flag as well; text left behind after the flag was
    // cleared stays hidden.
    if (profile.value(u"has_condition").toBool() && !alert.isEmpty())
        html += QStringLiteral("<p class=\"alert\" id=\"medicalAlert\">%1</p>\n").arg(esc(alert));
    html += QStringLiteral("</div>\n");

    // The link carries the reduced number while the label keeps the owner's own formatting. If
    // nothing dialable remains, the whole card is left out.
    const QString phone = profile.value(u"owner_phone").toString().trimmed();
    const QString tel = telHref(phone);
    if (!tel.isEmpty())
        html += QStringLiteral("<div class=\"card\"><a class=\"phone\" id=\"callOwner\" href=\"tel:%1\">Call the owner: %2</a></div>\n")
                    .arg(esc(tel), esc(phone));

    const QString base = QStringLiteral("/p/") + esc(publicId);
    // The location button has type="button", so a click does not submit the form; the script below
    // submits it once the coordinates are known. The field names lat, lng and text are the ones
    // leave() reads.
    html += QStringLiteral(R"(<div class="card">
<form method="post" action="%1/message">
<label for="text"><b>Leave a message for the owner</b></label>
<textarea id="text" name="text" maxlength="%2" required placeholder="Where and when did you see this pet?"></textarea>
<button type="submit" id="sendMessage">Send message</button>
</form>
</div>
<div class="card">
<form method="post" action="%1/location" id="locationForm">
<input type="hidden" name="lat" id="lat">
<input type="hidden" name="lng" id="lng">
<b>Share where you are</b><br>
<small>Your browser asks before it shares your position. Only the owner sees it.</small>
<button type="button" class="secondary" id="shareLocation">Share my location</button>
<p id="locationStatus"></p>
</form>
</div>
)").arg(base).arg(maxTextLength);
    // Fills the hidden fields before calling submit(). The button is disabled during the lookup to
    // prevent a second request and enabled again on failure, so the visitor can retry after an
    // error or the 15 second timeout.
    html += QStringLiteral(R"(<script nonce="%1">
(function () {
  var button = document.getElementById('shareLocation');
  var status = document.getElementById('locationStatus');
  button.addEventListener('click', function () {
    if (!navigator.geolocation) { status.textContent = 'Your browser cannot share a position.'; return; }
    button.disabled = true;
    status.textContent = 'Finding your position...';
    navigator.geolocation.getCurrentPosition(function (pos) {
      document.getElementById('lat').value = pos.coords.latitude;
      document.getElementById('lng').value = pos.coords.longitude;
      document.getElementById('locationForm').submit();
    }, function (err) {
      button.disabled = false;
      status.textContent = 'Could not get your position: ' + err.message;
    }, { enableHighAccuracy: true, timeout: 15000 });
  });
})();
</script>
)").arg(QString::fromLatin1(nonce));
    html += pageFoot;
    return html.toUtf8();
}

// Also used as the body of the 405 answer. It contains no script and therefore needs no nonce.
QByteArray renderNotFoundPage()
{
    return (pageHead(QStringLiteral("KiVo"))
            + QStringLiteral("<div class=\"card\" id=\"notFound\"><h1>Profile not found</h1>"
                             "<p>This KiVo tag is not linked to a pet yet.</p></div>\n")
            + pageFoot)
        .toUtf8();
}

void install(BackendContext &context)
{
    // The handler outlives this call, so it captures the pointer rather than `context`; the
    // Database must exist as long as the route is served. The request is moved into handle()'s
    // by-value parameter, which keeps it alive across suspensions.
    Database *db = &context.db;
    context.http.route("/p/", [db](HttpRequest request) { return handle(*db, std::move(request)); });
}

} // namespace finder
