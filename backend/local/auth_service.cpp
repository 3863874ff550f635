/*
 * Serves the auth endpoints in the manner of GoTrue: sign-up, mailed codes and links, password
 * sign-in, token refresh, PKCE exchange, the user record and sign-out. A request enters through
 * handle(), which picks a Private endpoint by path and method; endpoints validate the body, query
 * the database and report failure by throwing an AuthError that handle() turns into a response.
 * Mailed sign-ins run in two stages: sendToken() stores hashed one-time tokens and mails them, and
 * consumeToken() later spends one of them. Sign-ins end in issueSession(), which shares
 * sessionAnswer() with the refresh path, so access and refresh tokens are made in one place.
 * Users, sessions, tokens and PKCE flows live in the database, while the sign-in failure counters
 * live in Private.
 */
#include "backend/local/services.h"

#include "backend/local/gateway.h"
#include "backend/local/jwt.h"
#include "backend/local/rate_limits.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <QCoro/QCoroFuture>

#include <crypt.h>

// Database failures are logged under this category by handle(); the client gets the mapped
// AuthError instead.
Q_LOGGING_CATEGORY(lcAuth, "kivo.backend.auth")

namespace {

// A failure with GoTrue's status, error code and message.
struct AuthError
{
    // HTTP status of the response; verifyGet() also derives the redirect's error word from it.
    int status;
    // Machine-readable reason such as otp_expired. error() puts it in the body and in the
    // x-sb-error-code header.
    QString code;
    // Text for people; it reaches the client as it stands, so it must hold nothing private.
    QString message;
    // Further top-level keys for the body, as checkPassword() uses for its list of reasons.
    // error() inserts the standard keys afterwards, so those win over a key of the same name.
    QJsonObject extra;
    int retryAfter = 0; // seconds, for a 429
};

// A database failure as the auth service reports it: bad input is the caller's fault, an
// unavailable or busy database is temporary (clients retry 5xx other than 500 sooner).
AuthError authErrorFor(const DbError &e)
{
    // SQLSTATE class 22 is PostgreSQL's "data exception", for instance text that does not parse as
    // a uuid. Its message describes the caller's value, so it is passed on.
    if (e.sqlState.startsWith(u"22"))
        return AuthError{400, QStringLiteral("validation_failed"), e.message};
    // PostgREST's code for a timeout while waiting for a pooled connection. The statement did not
    // fail on its data, so the client is told to retry.
    if (e.sqlState == u"PGRST003")
        return AuthError{504, QStringLiteral("request_timeout"), QStringLiteral("Processing this request timed out, please retry after a moment.")};
    // Class 08 covers connection failures and the 57P codes cover server shutdown or start-up;
    // both pass with time, hence 503.
    if (e.sqlState.startsWith(u"08") || e.sqlState.startsWith(u"57P"))
        return AuthError{503, QStringLiteral("unexpected_failure"), QStringLiteral("The database is not available, please retry after a moment.")};
    // Anything else gets a fixed text, which keeps table names and SQL details out of the
    // response. The real message is in the log.
    return AuthError{500, QStringLiteral("unexpected_failure"), QStringLiteral("Database error")};
}

// Wrong codes an address may try before its outstanding codes stop working.
constexpr int maxCodeAttempts = 5;

// Gives 64 lowercase hex digits. Tokens and codes are stored and looked up in this form, so a
// change here would orphan the rows already in the database.
QString sha256Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// Fills the buffer from the system's generator in whole 32-bit words, so `count` must be a
// multiple of 4. With 10, for instance, 10 / 4 = 2 words would be written and the last two bytes
// would stay uninitialised. The callers here ask for 16 and 32.
QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), count / 4);
    return bytes;
}

// 32 random bytes make 44 base64 characters with padding, 43 without it. The URL alphabet lets the
// token stand in a link's fragment without further encoding.
QString randomToken()
{
    return QString::fromLatin1(randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Draws each digit separately and builds a string, not a number, so leading zeros survive: a
// six-digit code may be 004217.
QString randomDigits(int count)
{
    QString code;
    // bounded(10) gives 0 to 9 with equal chance; taking a random number modulo 10 would favour
    // some digits slightly.
    for (int i = 0; i < count; ++i)
        code += QChar(u'0' + QRandomGenerator::system()->bounded(10));
    return code;
}

// bcrypt through libcrypt; costs tens of milliseconds, so it runs off the event-loop thread.
QByteArray bcryptHash(const QByteArray &password)
{
    // Receives the algorithm prefix, the cost and the encoded salt, which crypt_rn() then reads as
    // its instructions.
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // bcrypt takes a 128-bit salt, which is 16 bytes. A fresh one for each hash makes equal
    // passwords hash differently.
    const QByteArray entropy = randomBytes(16);
    // The cost is a power of two: 10 means 2^10 = 1024 rounds. The cost is part of the stored
    // hash, so raising it here affects new hashes while old ones still verify at their own cost.
    if (!crypt_gensalt_rn("$2b$", 10, entropy.constData(), int(entropy.size()), setting, sizeof setting))
        return {};
    // libcrypt wants its work area zeroed before first use. A local one per call also lets several
    // pool threads hash at once.
    crypt_data data{};
    const char *hashed = crypt_rn(password.constData(), setting, &data, sizeof data);
    // libcrypt may report failure by a string that starts with '*' instead of a null pointer.
    // Either becomes an empty array, which callers must treat as "no hash" and not store as a
    // password.
    return hashed && hashed[0] != '*' ? QByteArray(hashed) : QByteArray();
}

// Hashes the password again with the stored hash as the setting, since that string carries the
// algorithm, cost and salt, and then compares the two results.
bool bcryptCheck(const QByteArray &password, const QByteArray &hash)
{
    // Accounts created by otp() have no password, and unknown users arrive here with an empty hash
    // too; neither can match.
    if (hash.isEmpty())
        return false;
    crypt_data data{};
    const char *hashed = crypt_rn(password.constData(), hash.constData(), &data, sizeof data);
    // The comparison takes no shortcut at the first differing byte, so its duration does not tell
    // how much of the hash agreed.
    return hashed && hashed[0] != '*' && constantTimeEquals(QByteArray(hashed), hash);
}

// bcrypt runs on a small pool of its own threads, so that sign-ins neither block the event loop
// nor start a thread each.
QThreadPool &hashingPool()
{
    // Built on first use and shared by all requests, so the number of hashes running at once has
    // one common limit.
    static QThreadPool pool;
    // A static initialiser runs once, even with concurrent first calls, so the pool is sized a
    // single time. The floor of 2 keeps one long hash from holding up all others on a single-core
    // machine.
    static const bool sized = (pool.setMaxThreadCount(qMax(2, QThread::idealThreadCount())), true);
    Q_UNUSED(sized);
    return pool;
}

// Bridges the pool to coroutines: the work runs on a pool thread and its result arrives through a
// QFuture, which the caller can co_await without blocking its own thread.
template<typename T>
QFuture<T> onHashingPool(std::function<T()> work)
{
    // QPromise can be moved but not copied, while the pool takes a copyable function. The shared
    // pointer satisfies that and keeps the promise alive until the work is done.
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    // Marks the future as running before it is handed out, so nobody sees it as not yet started.
    promise->start();
    hashingPool().start([promise, work = std::move(work)] {
        promise->addResult(work());
        // Finishing is what resumes the awaiting coroutine; adding the result alone would leave it
        // suspended.
        promise->finish();
    });
    return future;
}

// Takes the password by value because a coroutine's reference parameters may dangle once it
// suspends; the lambda copies it again for the pool thread. An empty result means that hashing
// failed.
QCoro::Task<QByteArray> hashPassword(QByteArray password)
{
    const QFuture<QByteArray> hashing = onHashingPool<QByteArray>([password] { return bcryptHash(password); });
    const QByteArray hash = co_await hashing;
    co_return hash;
}

// Counterpart of hashPassword() for checking. An empty `hash` gives false, so callers need not
// test for a missing user or password first.
QCoro::Task<bool> passwordMatches(QByteArray password, QByteArray hash)
{
    const QFuture<bool> checking = onHashingPool<bool>([password, hash] { return bcryptCheck(password, hash); });
    const bool matches = co_await checking;
    co_return matches;
}

bool validEmail(const QString &email)
{
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    return email.size() <= 255 && pattern.match(email).hasMatch();
}

// Glob with '*' for the redirect allow list (as GoTrue's URI allow list).
bool globMatch(const QString &pattern, const QString &text)
{
    // Each character other than '*' is escaped, so the dots and question marks of an address stay
    // literal: the pattern "a.b*" becomes a\.b.* and matches "a.bc" but not "axbc".
    QString regex;
    for (const QChar c : pattern)
        regex += c == u'*' ? QStringLiteral(".*") : QRegularExpression::escape(QString(c));
    // Anchoring makes the pattern cover the whole text; otherwise an allowed address appearing
    // somewhere inside another one would be enough. A '*' also runs across slashes.
    return QRegularExpression(QRegularExpression::anchoredPattern(regex), QRegularExpression::CaseInsensitiveOption).match(text).hasMatch();
}

// Percent-encodes a value for use inside a query or fragment, so that its own '&', '=' or '#'
// cannot end the parameter early.
QString formEncode(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// Builds the user object the endpoints return. Stripping nulls leaves out dates that are not set,
// such as email_confirmed_at before confirmation, while phone, metadata and identities get empty
// defaults so that these keys are present. The result is cast to text because userJson() parses it
// itself. An unknown id gives no row.
const char *const userJsonSql = R"SQL(
select json_strip_nulls(json_build_object(
  'id', u.id, 'aud', u.aud, 'role', u.role, 'email', u.email, 'phone', coalesce(u.phone, ''),
  'email_confirmed_at', u.email_confirmed_at, 'phone_confirmed_at', u.phone_confirmed_at,
  'confirmation_sent_at', u.confirmation_sent_at, 'confirmed_at', u.confirmed_at,
  'recovery_sent_at', u.recovery_sent_at, 'last_sign_in_at', u.last_sign_in_at,
  'app_metadata', coalesce(u.raw_app_meta_data, '{}'::jsonb), 'user_metadata', coalesce(u.raw_user_meta_data, '{}'::jsonb),
  'identities', coalesce((select json_agg(json_build_object('identity_id', i.id, 'id', i.provider_id, 'user_id', i.user_id,
        'identity_data', i.identity_data, 'provider', i.provider, 'last_sign_in_at', i.last_sign_in_at,
        'created_at', i.created_at, 'updated_at', i.updated_at, 'email', i.email)) from auth.identities i where i.user_id = u.id), '[]'::json),
  'created_at', u.created_at, 'updated_at', u.updated_at, 'is_anonymous', u.is_anonymous))::text as user_json
from auth.users u where u.id = $1::uuid
)SQL";

} // namespace

// Holds the endpoints and the steps they share. Methods report a refusal by throwing AuthError and
// let DbError pass, relying on handle() to catch both. The coroutines take their arguments by
// value, since they may outlive the caller's temporaries while suspended on a query.
class AuthService::Private
{
public:
    Private(BackendContext &context, Mailbox &mb)
        : ctx(context), mailbox(mb),
          accountFailures(context.config.signInFreeFailuresPerAccount, context.config.signInFirstWaitSeconds,
                          context.config.signInMaxWaitSeconds, 3600),
          addressFailures(context.config.signInFreeFailuresPerAddress, context.config.signInFirstWaitSeconds,
                          context.config.signInMaxWaitSeconds, 3600)
    {
    }

    // Borrowed, like the mailbox below: both must outlive this object and any request still
    // running in it.
    BackendContext &ctx;
    Mailbox &mailbox;
    // Wrong passwords, per account and per client address: each failure past the free ones
    // makes the next try wait longer (never for good; the right password then clears the
    // account's count).
    limits::Backoff accountFailures;
    // Kept apart from the account counters so that many accounts tried from one address still add
    // up.
    limits::Backoff addressFailures;

    // Builds the body in one of two shapes. With an API version header a weak password gives
    // "code": "weak_password" and "message"; without one it gives "code": 422, "error_code":
    // "weak_password" and "msg". Note that "code" is a string in the first and a number in the
    // second.
    HttpResponse error(bool versioned, const AuthError &e) const
    {
        QJsonObject body = e.extra;
        if (versioned) {
            body.insert(QStringLiteral("code"), e.code);
            body.insert(QStringLiteral("message"), e.message);
        } else {
            body.insert(QStringLiteral("code"), e.status);
            body.insert(QStringLiteral("error_code"), e.code);
            body.insert(QStringLiteral("msg"), e.message);
        }
        HttpResponse r = HttpResponse::json(e.status, body);
        r.setHeader("x-sb-error-code", e.code.toUtf8());
        if (e.retryAfter > 0)
            r.setHeader("Retry-After", QByteArray::number(e.retryAfter));
        if (versioned)
            r.setHeader("X-Supabase-Api-Version", "2024-01-01");
        return r;
    }

    // Unlike errors, successful bodies have the same shape with or without a requested API
    // version; the header merely confirms the version to clients that sent one.
    HttpResponse ok(const HttpRequest &request, int status, const QJsonValue &body) const
    {
        HttpResponse r = HttpResponse::json(status, body);
        if (!request.header("x-supabase-api-version").isEmpty())
            r.setHeader("X-Supabase-Api-Version", "2024-01-01");
        return r;
    }

    // Parses the request as a JSON object. A blank body counts as an empty object, so the
    // endpoint's own checks name the missing field; a valid JSON array or scalar is refused like
    // malformed text.
    static QJsonObject body(const HttpRequest &request)
    {
        if (request.body.trimmed().isEmpty())
            return {};
        QJsonParseError err;
        const QJsonDocument doc = QJsonDocument::fromJson(request.body, &err);
        if (err.error != QJsonParseError::NoError || !doc.isObject())
            throw AuthError{400, QStringLiteral("bad_json"), QStringLiteral("Could not parse request body as JSON: %1").arg(err.errorString())};
        return doc.object();
    }

    // Trims and lowercases the address, then checks it. The same form must be used throughout:
    // findUserByEmail() compares it with lower(email), and the address is part of the text that
    // sendToken() and consumeToken() hash, so a difference in case would make a correct code fail.
    static QString normalisedEmail(const QJsonObject &b)
    {
        const QString email = b.value(u"email").toString().trimmed().toLower();
        if (email.isEmpty())
            throw AuthError{400, QStringLiteral("validation_failed"), QStringLiteral("An email address is required")};
        if (!validEmail(email))
            throw AuthError{400, QStringLiteral("validation_failed"), QStringLiteral("Unable to validate email address: invalid format")};
        return email;
    }

    // Applies two limits in different units: at least 6 UTF-16 units, at most 72 bytes of UTF-8.
    static void checkPassword(const QString &password)
    {
        if (password.size() < 6) {
            throw AuthError{422, QStringLiteral("weak_password"), QStringLiteral("Password should be at least 6 characters."),
                            QJsonObject{{QStringLiteral("weak_password"), QJsonObject{{QStringLiteral("reasons"), QJsonArray{QStringLiteral("length")}}}}}};
        }
        // bcrypt reads no more than 72 bytes, so a longer password would match on its beginning
        // alone. Forty Cyrillic letters take 80 bytes and are refused, though they are 40
        // characters.
        if (password.toUtf8().size() > 72)
            throw AuthError{422, QStringLiteral("validation_failed"), QStringLiteral("Password cannot be longer than 72 characters")};
    }

    // Both PKCE fields or neither; gives the challenge and method (empty when not PKCE).
    static std::pair<QString, QString> pkce(const QJsonObject &b)
    {
        const QString challenge = b.value(u"code_challenge").toString();
        // Lowercased here, so "S256" and "s256" are both stored as "s256".
        const QString method = b.value(u"code_challenge_method").toString().toLower();
        if (challenge.isEmpty() && method.isEmpty())
            return {};
        if (challenge.isEmpty() || method.isEmpty())
            throw AuthError{400, QStringLiteral("validation_failed"), QStringLiteral("PKCE flow requires code_challenge_method and code_challenge")};
        // A SHA-256 digest in unpadded base64url has exactly 43 characters, the lower bound. The
        // upper part of the range serves the plain method, where the challenge is the verifier
        // itself.
        static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$"));
        if (!pattern.match(challenge).hasMatch())
            throw AuthError{400, QStringLiteral("validation_failed"), QStringLiteral("code challenge has to be between 43 and 128 characters")};
        // token() later treats a stored method other than "plain" as s256, so an unknown name has
        // to be turned away here.
        if (method != u"s256" && method != u"plain")
            throw AuthError{400, QStringLiteral("validation_failed"), QStringLiteral("code challenge method not supported")};
        return {challenge, method};
    }

    // Decides where a mailed link may lead. An address that is missing, malformed or not allowed
    // falls back to the site's own address instead of failing the request, so callers need not
    // handle an error.
    QString redirectFor(const QString &requested) const
    {
        if (requested.isEmpty())
            return ctx.config.siteUrl;
        const QUrl url(requested, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty())
            return ctx.config.siteUrl;
        // The site address and the allow list only: a link's session must never reach an
        // address someone else can serve (any loopback port is anyone's on this machine, and
        // this backend's own origin serves users' files).
        const QUrl site(ctx.config.siteUrl);
        // Scheme, host and port must all agree; the path is free. QUrl reports -1 for a port that
        // is not written out, so an address that spells out the default port differs from a site
        // configured without it.
        if (url.scheme() == site.scheme() && url.host() == site.host() && url.port() == site.port())
            return requested;
        // The patterns are matched against the text as received, query included, so a pattern
        // without a trailing '*' admits just that one address.
        for (const QString &pattern : ctx.config.allowedRedirects) {
            if (globMatch(pattern, requested))
                return requested;
        }
        return ctx.config.siteUrl;
    }

    // Reads the user afresh, so calling it after an update returns the new values. The id must be
    // a valid uuid, since the query casts it.
    QCoro::Task<QJsonObject> userJson(QString userId)
    {
        const QueryResult r = co_await ctx.db.exec(QString::fromUtf8(userJsonSql), sqlParams(userId));
        co_return QJsonDocument::fromJson(r.first().value(u"user_json").toString().toUtf8()).object();
    }

    // Gives the few columns that sign-in decisions need, or an empty object when there is no such
    // user, which callers test with isEmpty(). `email` must already be lowercase. Deleted users
    // are passed over, and a ban counts only while its end date lies ahead by the database's
    // clock.
    QCoro::Task<QJsonObject> findUserByEmail(QString email)
    {
        const QueryResult r = co_await ctx.db.exec(
            QStringLiteral("select id, encrypted_password, email_confirmed_at is not null as confirmed, "
                           "banned_until is not null and banned_until > now() as banned from auth.users where lower(email) = $1 and deleted_at is null"),
            sqlParams(email));
        co_return r.first();
    }

    // A new session with its first refresh token; the answer GoTrue gives for every sign-in.
    QCoro::Task<QJsonObject> issueSession(QString userId, QString method)
    {
        // One statement creates the session and stamps the sign-in. PostgreSQL runs a
        // data-modifying WITH part even when the final select does not read it, so the update of
        // auth.users takes effect.
        const QueryResult s = co_await ctx.db.exec(
            QStringLiteral("with s as (insert into auth.sessions (user_id) values ($1::uuid) returning id), "
                           "u as (update auth.users set last_sign_in_at = now() where id = $1::uuid returning id) "
                           "select s.id from s"),
            sqlParams(userId));
        const QString sessionId = s.first().value(u"id").toString();
        co_await ctx.db.exec(QStringLiteral("update auth.identities set last_sign_in_at = now() where user_id = $1::uuid"), sqlParams(userId));
        // Comes after both updates, so the returned user already shows this sign-in. The empty
        // parent hash marks the session's first refresh token.
        co_return co_await sessionAnswer(userId, sessionId, method, QString());
    }

    // Creates the next refresh token of a session and a matching access token. issueSession()
    // calls it for a new session and token() for a refresh, passing the hash of the token just
    // presented as `parentHash`.
    QCoro::Task<QJsonObject> sessionAnswer(QString userId, QString sessionId, QString method, QString parentHash)
    {
        // The plain token leaves in the answer and is not stored; the row keeps its hash, so the
        // token cannot be read back later.
        const QString refresh = randomToken();
        // No ?: inside a co_await expression: g++ 12 destroys its temporaries twice.
        QVariant parent;
        // An unset QVariant is stored as null: a first token has no predecessor. Otherwise the
        // link to the predecessor lets token() recognise a client that repeats a refresh because
        // the answer got lost.
        if (!parentHash.isEmpty())
            parent = parentHash;
        const QList<QVariant> params = sqlParams(sha256Hex(refresh.toUtf8()), userId, sessionId, parent);
        co_await ctx.db.exec(QStringLiteral("insert into auth.refresh_tokens (token, user_id, session_id, parent) values ($1, $2::uuid, $3::uuid, $4)"),
                             params);
        // Fetched after the insert and used both in the claims and in the answer, so the two
        // agree.
        const QJsonObject user = co_await userJson(userId);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // One reading of the clock feeds iat, exp and expires_at. At 1000 with a lifetime of 3600
        // seconds, both exp and expires_at are 4600.
        const qint64 exp = now + ctx.config.jwtExpiry;
        // The email and metadata are a snapshot: a change to the user shows up in the claims after
        // the next refresh, not in tokens already issued.
        const QJsonObject claims{
            {QStringLiteral("iss"), ctx.config.baseUrl + QStringLiteral("/auth/v1")},
            {QStringLiteral("sub"), userId},
            {QStringLiteral("aud"), QStringLiteral("authenticated")},
            {QStringLiteral("exp"), exp},
            {QStringLiteral("iat"), now},
            {QStringLiteral("email"), user.value(u"email")},
            {QStringLiteral("phone"), QStringLiteral("")},
            {QStringLiteral("app_metadata"), user.value(u"app_metadata")},
            {QStringLiteral("user_metadata"), user.value(u"user_metadata")},
            {QStringLiteral("role"), QStringLiteral("authenticated")},
            {QStringLiteral("aal"), QStringLiteral("aal1")},
            {QStringLiteral("amr"), QJsonArray{QJsonObject{{QStringLiteral("method"), method}, {QStringLiteral("timestamp"), now}}}},
            {QStringLiteral("session_id"), sessionId},
            {QStringLiteral("is_anonymous"), false},
        };
        co_return QJsonObject{
            {QStringLiteral("access_token"), QString::fromLatin1(ctx.jwt.sign(claims))},
            {QStringLiteral("token_type"), QStringLiteral("bearer")},
            {QStringLiteral("expires_in"), ctx.config.jwtExpiry},
            {QStringLiteral("expires_at"), exp},
            {QStringLiteral("refresh_token"), refresh},
            {QStringLiteral("user"), user},
        };
    }

    // The signed-in caller of /user and /logout: checks the token, its session and its user.
    QCoro::Task<QJsonObject> requireUser(HttpRequest request)
    {
        const QByteArray token = gateway::bearerToken(request);
        if (token.isEmpty())
            throw AuthError{401, QStringLiteral("no_authorization"), QStringLiteral("This endpoint requires a valid Bearer token")};
        // Filled in by verify() so that an expired token, which the client can cure by refreshing,
        // gets a different text from a bad signature.
        Jwt::Error error = Jwt::Error::None;
        const std::optional<QJsonObject> claims = ctx.jwt.verify(token, &error);
        if (!claims) {
            throw AuthError{403, QStringLiteral("bad_jwt"),
                            error == Jwt::Error::Expired ? QStringLiteral("invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired")
                                                         : QStringLiteral("invalid JWT: unable to parse or verify signature, signature is invalid")};
        }
        const QString sub = claims->value(u"sub").toString();
        // The id is checked here because the queries cast it to uuid; otherwise a malformed one
        // would come back as a database error with status 400 instead of bad_jwt.
        if (sub.isEmpty() || QUuid::fromString(sub).isNull())
            throw AuthError{403, QStringLiteral("bad_jwt"), QStringLiteral("invalid claim: missing sub claim")};
        const QString sessionId = claims->value(u"session_id").toString();
        // The signature alone would accept a token until it expires. Looking up the session makes
        // a logout take effect at once for access tokens already handed out. Tokens without a
        // session_id claim skip this check and rest on the user lookup below.
        if (!sessionId.isEmpty()) {
            if (QUuid::fromString(sessionId).isNull())
                throw AuthError{403, QStringLiteral("session_not_found"), QStringLiteral("Session from session_id claim in JWT does not exist")};
            const QueryResult s = co_await ctx.db.exec(QStringLiteral("select 1 from auth.sessions where id = $1::uuid and user_id = $2::uuid"),
                                                       sqlParams(sessionId, sub));
            if (s.isEmpty())
                throw AuthError{403, QStringLiteral("session_not_found"), QStringLiteral("Session from session_id claim in JWT does not exist")};
        }
        // The user may have been removed since the token was signed.
        const QueryResult u = co_await ctx.db.exec(QStringLiteral("select id from auth.users where id = $1::uuid"), sqlParams(sub));
        if (u.isEmpty())
            throw AuthError{404, QStringLiteral("user_not_found"), QStringLiteral("User from sub claim in JWT does not exist")};
        QJsonObject out = *claims;
        co_return out;
    }

    // Refuses a new mail while the latest one to the same address is younger than the configured
    // interval, whatever its kind. An interval of zero or less turns the limit off.
    QCoro::Task<> checkMailRate(QString email)
    {
        if (ctx.config.mailMinInterval <= 0)
            co_return;
        // max() without matching rows still returns one row, holding null, which reads as 0 and
        // lets the first mail through. With an interval of 60 and a mail sent 20.5 seconds ago,
        // the remaining 39.5 is rounded up to 40, so waiting the stated time is enough.
        const QueryResult r = co_await ctx.db.exec(
            QStringLiteral("select ceil(extract(epoch from (max(created_at) + make_interval(secs => $2::int) - now())))::int as wait "
                           "from kivo_local.mail where lower(to_email) = $1"),
            sqlParams(email, ctx.config.mailMinInterval));
        const int wait = r.first().value(u"wait").toInt();
        if (wait > 0) {
            throw AuthError{429, QStringLiteral("over_email_send_rate_limit"),
                            QStringLiteral("For security purposes, you can only request this after %1 seconds.").arg(wait)};
        }
    }

    // Mails a code and a link of `type` (signup, magiclink, recovery); a PKCE challenge makes
    // the link end in the ?code= redirect. Older unused codes of the same type stop working.
    QCoro::Task<> sendToken(QString userId, QString email, QString type, std::pair<QString, QString> challenge, QString redirectTo)
    {
        // Checked before anything is written, so a refused request leaves the code from the
        // previous mail usable.
        co_await checkMailRate(email);
        // Stays null without PKCE; that gives a null flow_state_id in the token row and a link
        // without the "pkce_" prefix.
        QVariant flowId;
        if (!challenge.first.isEmpty()) {
            // Stored with the flow because the exchange happens in a later request: token() passes
            // it to issueSession() as the sign-in method.
            const QString method = type == u"recovery" ? QStringLiteral("recovery") : (type == u"magiclink" ? QStringLiteral("magiclink") : QStringLiteral("email/signup"));
            const QueryResult f = co_await ctx.db.exec(
                QStringLiteral("insert into auth.flow_state (user_id, auth_code, code_challenge_method, code_challenge, authentication_method) "
                               "values ($1::uuid, gen_random_uuid()::text, $2, $3, $4) returning id"),
                sqlParams(userId, challenge.second, challenge.first, method));
            flowId = f.first().value(u"id").toString();
        }
        const QString code = randomDigits(ctx.config.otpLength);
        // The link carries a hash of the address and the code, not the code itself. The row holds
        // a further SHA-256 of it for links and a separate hash of "address|code" for typed codes;
        // consumeToken() must rebuild one of the two exactly.
        const QString tokenHash = QString::fromLatin1(QCryptographicHash::hash((email + code).toUtf8(), QCryptographicHash::Sha224).toHex());
        // Filtered before it is stored and mailed, so verifyGet() can use the stored address as it
        // is.
        const QString redirect = redirectFor(redirectTo);
        // Must come before the insert, or the update would mark the new token as used too.
        co_await ctx.db.exec(QStringLiteral("update auth.one_time_tokens set used_at = now() where user_id = $1::uuid and token_type = $2 and used_at is null"),
                             sqlParams(userId, type));
        co_await ctx.db.exec(
            QStringLiteral("insert into auth.one_time_tokens (user_id, token_type, token_hash, code_hash, relates_to, flow_state_id, redirect_to) "
                           "values ($1::uuid, $2, $3, $4, $5, $6::uuid, $7)"),
            sqlParams(userId, type, sha256Hex(tokenHash.toUtf8()), sha256Hex((email + u'|' + code).toUtf8()), email, flowId, redirect));
        // Sign-up and magic-link mails share confirmation_sent_at. The name is pasted into the SQL
        // because a column cannot be a parameter; it comes from these two constants, never from
        // the request.
        const QString column = type == u"recovery" ? QStringLiteral("recovery_sent_at") : QStringLiteral("confirmation_sent_at");
        co_await ctx.db.exec(QStringLiteral("update auth.users set %1 = now() where id = $1::uuid").arg(column), sqlParams(userId));

        // The prefix tells verifyGet() that the app expects a code and not a session. Token and
        // type need no encoding, as they are hex digits and fixed words, but the redirect may
        // contain its own '?' and '&'.
        const QString link = ctx.config.baseUrl + QStringLiteral("/auth/v1/verify?token=") + (flowId.isNull() ? QString() : QStringLiteral("pkce_"))
            + tokenHash + QStringLiteral("&type=") + type + QStringLiteral("&redirect_to=") + formEncode(redirect);
        Mailbox::Mail mail;
        mail.to = email;
        mail.kind = type;
        mail.link = link;
        mail.code = code;
        if (type == u"signup") {
            mail.subject = QStringLiteral("Confirm Your Signup");
            // Both values go into one arg() call on purpose. The encoded link can contain
            // sequences like %2F, and a second chained arg() would take the "%2" in it for the
            // place of the code.
            mail.text = QStringLiteral("Follow this link to confirm your user:\n%1\n\nOr enter this code: %2\n").arg(link, code);
        } else if (type == u"recovery") {
            mail.subject = QStringLiteral("Reset Your Password");
            mail.text = QStringLiteral("Follow this link to reset the password for your user:\n%1\n\nOr enter this code: %2\n").arg(link, code);
        } else {
            mail.subject = QStringLiteral("Your Magic Link");
            mail.text = QStringLiteral("Follow this link to login:\n%1\n\nOr enter this code: %2\n").arg(link, code);
        }
        // Sent last, when the token row exists, so a link opened at once finds it.
        co_await mailbox.deliver(mail);
    }

    // Creates the user and its email identity and returns the new id. An empty `passwordHash`
    // makes an account that no password can open. A taken address surfaces as a DbError from the
    // first insert; use createUserUnlessTaken() where that can happen in normal use.
    QCoro::Task<QString> createUser(QString email, QByteArray passwordHash, QJsonObject data)
    {
        const QueryResult r = co_await ctx.db.exec(
            QStringLiteral("insert into auth.users (email, encrypted_password, raw_user_meta_data) values ($1, $2, $3::jsonb) returning id"),
            sqlParams(email, QString::fromLatin1(passwordHash), data));
        const QString id = r.first().value(u"id").toString();
        // A second statement because the metadata should contain the id that the insert has just
        // produced. In jsonb || the right side wins, so a sign-up cannot claim its own "sub" or
        // "email_verified" through `data`.
        co_await ctx.db.exec(
            QStringLiteral("update auth.users set raw_user_meta_data = raw_user_meta_data || jsonb_build_object('sub', id::text, 'email', email, "
                           "'email_verified', false, 'phone_verified', false) where id = $1::uuid"),
            sqlParams(id));
        // The email identity uses the user's id as provider_id. The parameter is declared as text
        // and then cast, because it serves as both text and uuid in the same statement.
        co_await ctx.db.exec(
            QStringLiteral("insert into auth.identities (provider_id, user_id, identity_data, provider) "
                           "values ($1::text, $1::text::uuid, jsonb_build_object('sub', $1::text, 'email', $2::text, 'email_verified', false, 'phone_verified', false), 'email')"),
            sqlParams(id, email));
        co_return id;
    }

    // The new user's id, or empty when the address was taken meanwhile.
    QCoro::Task<QString> createUserUnlessTaken(QString email, QByteArray passwordHash, QJsonObject data)
    {
        try {
            // The co_await has to stand inside the try: a coroutine's exception is rethrown where
            // it is awaited.
            co_return co_await createUser(email, passwordHash, data);
        } catch (const DbError &e) {
            // 23505 is PostgreSQL's unique violation. Callers look the address up first, but
            // another request can insert it between that lookup and this insert. Other failures go
            // on to handle().
            if (e.sqlState != u"23505")
                throw;
        }
        co_return QString();
    }

    // Marks the address as proved in the user row, its metadata and its identity. coalesce keeps
    // the first confirmation date, so later sign-ins by code do not move it.
    QCoro::Task<> confirmEmail(QString userId)
    {
        co_await ctx.db.exec(
            QStringLiteral("update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()), "
                           "raw_user_meta_data = raw_user_meta_data || '{\"email_verified\": true}'::jsonb where id = $1::uuid"),
            sqlParams(userId));
        co_await ctx.db.exec(QStringLiteral("update auth.identities set identity_data = identity_data || '{\"email_verified\": true}'::jsonb where user_id = $1::uuid"),
                             sqlParams(userId));
    }

    // ---- endpoints ----

    QCoro::Task<HttpResponse> token(HttpRequest request)
    {
        // Three grants share this endpoint: password, refresh_token and pkce. Each checks its own
        // fields and ends in a session answer.
        const QString grant = request.queryValue(u"grant_type");
        const QJsonObject b = body(request);
        if (grant == u"password") {
            // Trimmed and lowercased but not checked for format, so a malformed address ends as
            // invalid credentials like an unknown one.
            const QString email = b.value(u"email").toString().trimmed().toLower();
            const QByteArray password = b.value(u"password").toString().toUtf8();
            if (email.isEmpty() || password.isEmpty())
                throw AuthError{400, QStringLiteral("validation_failed"), QStringLiteral("missing email or phone")};
            // Too many wrong passwords for this account or from this address: wait first (the
            // password is not even checked meanwhile).
            const QString address = request.clientAddress();
            // Exempt addresses neither wait nor add to the counters.
            const bool limited = !ctx.config.limitExempt.contains(address);
            // The longer of the two waits applies: 5 seconds for the account and 20 for the
            // address means 20.
            const int wait = limited ? qMax(accountFailures.wait(email), addressFailures.wait(address)) : 0;
            if (wait > 0) {
                throw AuthError{429, QStringLiteral("over_request_rate_limit"),
                                QStringLiteral("Too many failed sign-in attempts. Please try again in %1 seconds.").arg(wait), {}, wait};
            }
            const QJsonObject user = co_await findUserByEmail(email);
            const QByteArray hash = user.value(u"encrypted_password").toString().toLatin1();
            // An unknown user leaves `hash` empty, which yields false, so this needs no branch of
            // its own.
            const bool matches = co_await passwordMatches(password, hash);
            // Unknown address, wrong password and ban give one and the same answer, so it does not
            // reveal which accounts exist. All three also count as failures.
            if (user.isEmpty() || !matches || user.value(u"banned").toBool()) {
                if (limited) {
                    accountFailures.failure(email);
                    addressFailures.failure(address);
                }
                throw AuthError{400, QStringLiteral("invalid_credentials"), QStringLiteral("Invalid login credentials")};
            }
            // Leaves the address counter alone; otherwise one good account would let its address
            // start afresh against others.
            accountFailures.success(email);
            // Tested after the password, so that whether an address is confirmed is told only to
            // someone who knows its password.
            if (!user.value(u"confirmed").toBool())
                throw AuthError{400, QStringLiteral("email_not_confirmed"), QStringLiteral("Email not confirmed")};
            co_return ok(request, 200, co_await issueSession(user.value(u"id").toString(), QStringLiteral("password")));
        }
        if (grant == u"refresh_token") {
            const QString refresh = b.value(u"refresh_token").toString();
            if (refresh.isEmpty())
                throw AuthError{400, QStringLiteral("validation_failed"), QStringLiteral("Refresh Token is required")};
            // Refresh tokens are stored as hashes, so the lookup hashes the presented one the same
            // way. This hash also becomes the parent of the token issued below.
            const QString hash = sha256Hex(refresh.toUtf8());
            // Rotation: a current token is revoked in the same statement that finds it, so two
            // concurrent refreshes with one token cannot both rotate it.
            const QueryResult r = co_await ctx.db.exec(
                QStringLiteral("with old as (select id, revoked, updated_at, user_id, session_id from auth.refresh_tokens where token = $1 for update), "
                               "upd as (update auth.refresh_tokens t set revoked = true, updated_at = now() from old "
                               "where t.id = old.id and not old.revoked returning t.id) "
                               "select old.user_id, old.session_id, exists (select 1 from upd) as rotated, "
                               "old.updated_at + make_interval(secs => $2::int) > now() as reusable, "
                               "coalesce((select c.parent = $1 from auth.refresh_tokens c where c.session_id = old.session_id and not c.revoked "
                               "order by c.id desc limit 1), false) as parent_of_current "
                               "from old"),
                sqlParams(hash, ctx.config.refreshReuseInterval));
            const QJsonObject row = r.first();
            if (row.isEmpty())
                throw AuthError{400, QStringLiteral("refresh_token_not_found"), QStringLiteral("Invalid Refresh Token: Refresh Token Not Found")};
            const QString userId = row.value(u"user_id").toString();
            const QString sessionId = row.value(u"session_id").toString();
            // Not rotated means that the token had been revoked before. There are three outcomes:
            // it is the parent of the current token, it was replaced within the reuse interval, or
            // it is too old. The first two go on to a new token, the last ends the session.
            if (!row.value(u"rotated").toBool()) {
                // Say A was exchanged for B and the client sends A again. B's parent is A, so B is
                // revoked and C is issued, again with parent A. Once B has itself been exchanged,
                // the current token's parent is B, and A is accepted only within the reuse
                // interval.
                if (row.value(u"parent_of_current").toBool()) {
                    // The answer with the current token never arrived: a new token replaces it.
                    co_await ctx.db.exec(QStringLiteral("update auth.refresh_tokens set revoked = true, updated_at = now() "
                                                        "where session_id = $1::uuid and parent = $2 and not revoked"),
                                         sqlParams(sessionId, hash));
                } else if (!row.value(u"reusable").toBool()) {
                    // A token replaced long ago comes back: whoever holds it may have stolen it,
                    // so the whole session ends.
                    co_await ctx.db.exec(QStringLiteral("delete from auth.sessions where id = $1::uuid"), sqlParams(sessionId));
                    throw AuthError{400, QStringLiteral("refresh_token_already_used"), QStringLiteral("Invalid Refresh Token: Already Used")};
                }
            }
            // Reached by normal rotation and by both tolerated repeats. The session keeps its id,
            // so access tokens issued earlier in it still pass requireUser().
            co_await ctx.db.exec(QStringLiteral("update auth.sessions set updated_at = now() where id = $1::uuid"), sqlParams(sessionId));
            co_return ok(request, 200, co_await sessionAnswer(userId, sessionId, QStringLiteral("token_refresh"), hash));
        }
        if (grant == u"pkce") {
            const QString authCode = b.value(u"auth_code").toString();
            const QString verifier = b.value(u"code_verifier").toString();
            if (authCode.isEmpty() || verifier.isEmpty())
                throw AuthError{400, QStringLiteral("validation_failed"), QStringLiteral("invalid request: both auth code and code verifier should be non-empty")};
            // The time limit runs from the opening of the mailed link, which verifyGet() records
            // in auth_code_issued_at, or from the flow's creation if that is unset. A mail read
            // late therefore still leaves the full time for the exchange.
            const QueryResult r = co_await ctx.db.exec(
                QStringLiteral("select id, user_id, code_challenge, code_challenge_method, authentication_method, "
                               "coalesce(auth_code_issued_at, created_at) + make_interval(secs => $2::int) < now() as expired "
                               "from auth.flow_state where auth_code = $1"),
                sqlParams(authCode, ctx.config.flowStateExpiry));
            const QJsonObject flow = r.first();
            if (flow.isEmpty())
                throw AuthError{404, QStringLiteral("flow_state_not_found"), QStringLiteral("invalid flow state, no valid flow state found")};
            if (flow.value(u"expired").toBool())
                throw AuthError{422, QStringLiteral("flow_state_expired"), QStringLiteral("invalid flow state, flow state has expired")};
            const QByteArray challenge = flow.value(u"code_challenge").toString().toLatin1();
            // Repeats what the client did at the start: for s256 the challenge is the unpadded
            // base64url SHA-256 of the verifier, for plain the verifier itself. Only the app that
            // began the flow holds the verifier, so an intercepted code is not enough.
            const QByteArray computed = flow.value(u"code_challenge_method").toString() == u"plain"
                ? verifier.toLatin1()
                : QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
            if (!constantTimeEquals(computed, challenge))
                throw AuthError{400, QStringLiteral("bad_code_verifier"), QStringLiteral("code challenge does not match previously saved code verifier")};
            // Deleted after the verifier check, so a wrong verifier does not use up the flow.
            // "returning id" shows which of two concurrent exchanges removed the row; the other
            // gets none and stops.
            const QueryResult deleted = co_await ctx.db.exec(QStringLiteral("delete from auth.flow_state where id = $1::uuid returning id"),
                                                             sqlParams(flow.value(u"id").toString()));
            if (deleted.isEmpty()) // exchanged by a concurrent request
                throw AuthError{404, QStringLiteral("flow_state_not_found"), QStringLiteral("invalid flow state, no valid flow state found")};
            co_return ok(request, 200, co_await issueSession(flow.value(u"user_id").toString(), flow.value(u"authentication_method").toString()));
        }
        throw AuthError{400, QStringLiteral("unsupported_grant_type"), QStringLiteral("unsupported_grant_type")};
    }

    // Registers an address and mails a confirmation. The answer is the user without a session; the
    // session comes from /verify or the PKCE exchange. All input is checked before the first
    // query, so a weak password is reported alike for known and unknown addresses.
    QCoro::Task<HttpResponse> signup(HttpRequest request)
    {
        const QJsonObject b = body(request);
        if (b.contains(u"phone") && !b.contains(u"email"))
            throw AuthError{422, QStringLiteral("phone_provider_disabled"), QStringLiteral("Phone signups are disabled")};
        const QString email = normalisedEmail(b);
        const QString password = b.value(u"password").toString();
        checkPassword(password);
        const auto challenge = pkce(b);
        const QJsonObject data = b.value(u"data").toObject();
        const QString redirectTo = request.queryValue(u"redirect_to");

        const QJsonObject existing = co_await findUserByEmail(email);
        if (!existing.isEmpty() && existing.value(u"confirmed").toBool()) {
            // Do not reveal the registration: a made-up user without identities, and no mail.
            const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
            // The keys follow what userJsonSql gives for a user who is not confirmed yet. A field
            // added there belongs here too, or the two answers could be told apart.
            co_return ok(request, 200, QJsonObject{
                {QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                {QStringLiteral("aud"), QStringLiteral("authenticated")},
                {QStringLiteral("role"), QStringLiteral("authenticated")},
                {QStringLiteral("email"), email},
                {QStringLiteral("phone"), QStringLiteral("")},
                {QStringLiteral("confirmation_sent_at"), now},
                {QStringLiteral("app_metadata"), QJsonObject{{QStringLiteral("provider"), QStringLiteral("email")}, {QStringLiteral("providers"), QJsonArray{QStringLiteral("email")}}}},
                {QStringLiteral("user_metadata"), data},
                {QStringLiteral("identities"), QJsonArray()},
                {QStringLiteral("created_at"), now},
                {QStringLiteral("updated_at"), now},
                {QStringLiteral("is_anonymous"), false},
            });
        }
        // Empty for a new address. An id here belongs to an unconfirmed user, since confirmed ones
        // were answered above.
        QString userId = existing.value(u"id").toString();
        if (userId.isEmpty()) {
            const QByteArray utf8 = password.toUtf8();
            const QByteArray hash = co_await hashPassword(utf8);
            // Storing an empty hash would create an account without a usable password while
            // telling the user that sign-up worked.
            if (hash.isEmpty())
                throw AuthError{500, QStringLiteral("unexpected_failure"), QStringLiteral("Unable to hash the password")};
            const QString created = co_await createUserUnlessTaken(email, hash, data);
            if (created.isEmpty()) // signed up concurrently with the same address
                throw AuthError{422, QStringLiteral("user_already_exists"), QStringLiteral("User already registered")};
            userId = created;
        }
        // An address that was never confirmed keeps its password and data (whoever signs up
        // again may not be its owner); only the confirmation goes out again.
        co_await sendToken(userId, email, QStringLiteral("signup"), challenge, redirectTo);
        // Read after sendToken(), so confirmation_sent_at is already in the answer.
        co_return ok(request, 200, co_await userJson(userId));
    }

    // Signs in by mailed code or link without a password, creating the user if needed. The caller
    // gets an empty object; the session follows once the code is verified.
    QCoro::Task<HttpResponse> otp(HttpRequest request)
    {
        const QJsonObject b = body(request);
        if (b.contains(u"phone") && !b.contains(u"email"))
            throw AuthError{422, QStringLiteral("phone_provider_disabled"), QStringLiteral("Unsupported phone provider")};
        const QString email = normalisedEmail(b);
        const auto challenge = pkce(b);
        // Creation is on unless the client sends false; an absent field counts as true.
        const bool createUserAllowed = b.value(u"create_user").toBool(true);
        const QString redirectTo = request.queryValue(u"redirect_to");
        const QJsonObject existing = co_await findUserByEmail(email);
        // New and unconfirmed addresses get a "signup" token, confirmed ones a "magiclink". The
        // client need not know which, as consumeToken() accepts both kinds for the type "email".
        if (existing.isEmpty()) {
            if (!createUserAllowed)
                throw AuthError{422, QStringLiteral("otp_disabled"), QStringLiteral("Signups not allowed for otp")};
            // The empty hash leaves the account without a password until PUT /user sets one.
            const QString userId = co_await createUserUnlessTaken(email, QByteArray(), b.value(u"data").toObject());
            // Another request registered the address in the meantime. On a retry the lookup above
            // finds that user and takes one of the other branches.
            if (userId.isEmpty())
                throw AuthError{429, QStringLiteral("over_request_rate_limit"), QStringLiteral("Request rate limit reached")};
            co_await sendToken(userId, email, QStringLiteral("signup"), challenge, redirectTo);
        } else if (!existing.value(u"confirmed").toBool()) {
            co_await sendToken(existing.value(u"id").toString(), email, QStringLiteral("signup"), challenge, redirectTo);
        } else {
            co_await sendToken(existing.value(u"id").toString(), email, QStringLiteral("magiclink"), challenge, redirectTo);
        }
        co_return ok(request, 200, QJsonObject());
    }

    // Repeats the confirmation mail for an address that is still unconfirmed. The other known
    // types are accepted but send nothing.
    QCoro::Task<HttpResponse> resend(HttpRequest request)
    {
        const QJsonObject b = body(request);
        const QString type = b.value(u"type").toString();
        if (type != u"signup" && type != u"email_change" && type != u"sms" && type != u"phone_change")
            throw AuthError{400, QStringLiteral("validation_failed"), QStringLiteral("Missing one of these types: signup, email_change, sms, phone_change")};
        if (type != u"signup")
            co_return ok(request, 200, QJsonObject());
        const QString email = normalisedEmail(b);
        const auto challenge = pkce(b);
        const QJsonObject existing = co_await findUserByEmail(email);
        // Unknown and already confirmed addresses send no mail and get the same empty answer as
        // the rest.
        if (!existing.isEmpty() && !existing.value(u"confirmed").toBool())
            co_await sendToken(existing.value(u"id").toString(), email, QStringLiteral("signup"), challenge, request.queryValue(u"redirect_to"));
        co_return ok(request, 200, QJsonObject());
    }

    // Starts a password reset. The mailed token opens a session through /verify, and the new
    // password is then set with PUT /user.
    QCoro::Task<HttpResponse> recover(HttpRequest request)
    {
        const QJsonObject b = body(request);
        const QString email = normalisedEmail(b);
        const auto challenge = pkce(b);
        const QJsonObject existing = co_await findUserByEmail(email);
        // An unknown address gets the same empty success, without a mail.
        if (!existing.isEmpty())
            co_await sendToken(existing.value(u"id").toString(), email, QStringLiteral("recovery"), challenge, request.queryValue(u"redirect_to"));
        co_return ok(request, 200, QJsonObject());
    }

    // Finds the unused mailed token a /verify call names. Gives the token row or throws.
    QCoro::Task<QJsonObject> consumeToken(QString type, QString email, QString code, QString tokenHash)
    {
        // Maps the type in the request to the stored token types it may spend. "email" and
        // "magiclink" include signup tokens because otp() mails those to unconfirmed addresses;
        // recovery tokens are spent by "recovery" alone.
        QStringList types;
        if (type == u"signup" || type == u"invite")
            types << QStringLiteral("signup");
        else if (type == u"email" || type == u"magiclink")
            types << QStringLiteral("signup") << QStringLiteral("magiclink");
        else if (type == u"recovery")
            types << QStringLiteral("recovery");
        else
            throw AuthError{400, QStringLiteral("validation_failed"), QStringLiteral("Verify requires a verification type")};
        // A token hash identifies its row by itself; a short code is matched together with the
        // address.
        const bool byCode = tokenHash.isEmpty();
        // sendToken() adds the prefix to the link but stores the hash without it, so it comes off
        // before the lookup.
        const QString hashText = tokenHash.startsWith(u"pkce_") ? tokenHash.mid(5) : tokenHash;
        // Finding and spending happen in one statement. If two requests bring the same token,
        // "skip locked" makes the second pass over the row and find nothing. Expired tokens and
        // those with too many misses are filtered out in the same step, for links as well as for
        // codes.
        const QString sql = QStringLiteral(
            "update auth.one_time_tokens set used_at = now() where id = (select id from auth.one_time_tokens "
            "where used_at is null and token_type = any($1::text[]) and created_at > now() - make_interval(secs => $2::int) "
            "and failed_attempts < %2 and %1 "
            "order by created_at desc limit 1 for update skip locked) returning id, user_id, token_type, flow_state_id, redirect_to")
                                .arg(byCode ? QStringLiteral("relates_to = $3 and code_hash = $4") : QStringLiteral("token_hash = $3"))
                                .arg(maxCodeAttempts);
        // Written as a PostgreSQL array literal, for example {signup,magiclink}. The words come
        // from the fixed list above, so they need no quoting. The values appended next must match
        // $3 and $4 in the chosen condition.
        QList<QVariant> params = sqlParams(QStringLiteral("{") + types.join(u',') + u'}', ctx.config.otpExpiry);
        if (byCode)
            params << email << sha256Hex((email + u'|' + code).toUtf8());
        else
            params << sha256Hex(hashText.toUtf8());
        const QueryResult r = co_await ctx.db.exec(sql, params);
        if (r.isEmpty() && byCode) {
            // A wrong code counts against every code the address is waiting for: after a few
            // misses they stop working and only a new mail helps, so guessing is no use.
            const QueryResult counted = co_await ctx.db.exec(
                QStringLiteral("update auth.one_time_tokens set failed_attempts = failed_attempts + 1 "
                               "where relates_to = $1 and used_at is null and token_type = any($2::text[]) returning failed_attempts"),
                sqlParams(email, QStringLiteral("{") + types.join(u',') + u'}'));
            // With a limit of 5, the first five misses raise the count to 5 and are answered as
            // expired or invalid. From then on the lookup skips the token, so the next try, even
            // with the right code, raises it to 6 and gets the 429.
            int most = 0;
            for (const QJsonValue &row : counted.rows)
                most = qMax(most, row.toObject().value(u"failed_attempts").toInt());
            if (most > maxCodeAttempts)
                throw AuthError{429, QStringLiteral("over_request_rate_limit"), QStringLiteral("Request rate limit reached")};
        }
        // Wrong, expired and already used tokens are not told apart in the answer.
        if (r.isEmpty()) {
            throw AuthError{403, QStringLiteral("otp_expired"),
                            byCode ? QStringLiteral("Token has expired or is invalid") : QStringLiteral("Email link is invalid or has expired")};
        }
        const QJsonObject row = r.first();
        // Spending a signup or magic-link token proves that the caller reads mail at the address,
        // so it is confirmed. A recovery token opens a session but leaves the confirmation as it
        // was.
        if (row.value(u"token_type").toString() != u"recovery")
            co_await confirmEmail(row.value(u"user_id").toString());
        co_return row;
    }

    // Verification by the app itself: spends a token and answers with the session as JSON. A
    // token_hash takes precedence over a typed code, and the email is required only with a code,
    // as the code's hash includes it.
    QCoro::Task<HttpResponse> verifyPost(HttpRequest request)
    {
        const QJsonObject b = body(request);
        const QString type = b.value(u"type").toString();
        const QString tokenHash = b.value(u"token_hash").toString();
        const QString code = b.value(u"token").toString().trimmed();
        QString email;
        if (tokenHash.isEmpty()) {
            if (code.isEmpty())
                throw AuthError{400, QStringLiteral("validation_failed"), QStringLiteral("Verify requires either a token or a token hash")};
            email = normalisedEmail(b);
        }
        const QJsonObject row = co_await consumeToken(type, email, code, tokenHash);
        const QString method = row.value(u"token_type").toString() == u"recovery" ? QStringLiteral("recovery") : QStringLiteral("otp");
        co_return ok(request, 200, co_await issueSession(row.value(u"user_id").toString(), method));
    }

    // Opened from the mailed link in a browser, so outcomes known here, failures included, are
    // sent on to the app as redirects. A DbError is not caught here and becomes a plain error
    // response in handle().
    QCoro::Task<HttpResponse> verifyGet(HttpRequest request)
    {
        const QString token = request.queryValue(u"token");
        const QString type = request.queryValue(u"type");
        const bool pkceLink = token.startsWith(u"pkce_");
        // The query may differ from what was mailed, so the address is filtered again. It is
        // settled before the try because the error path needs a target too.
        QString redirect = redirectFor(request.queryValue(u"redirect_to"));
        // 303 makes the browser fetch the target with GET.
        auto redirectTo = [](const QString &target) {
            HttpResponse r = HttpResponse::empty(303);
            r.setHeader("Location", target.toUtf8());
            return r;
        };
        try {
            if (token.isEmpty())
                throw AuthError{403, QStringLiteral("otp_expired"), QStringLiteral("Email link is invalid or has expired")};
            const QJsonObject row = co_await consumeToken(type, QString(), QString(), token);
            const QString stored = row.value(u"redirect_to").toString();
            // When the link names no redirect, the one stored by sendToken() replaces the site
            // address chosen above.
            if (request.queryValue(u"redirect_to").isEmpty() && !stored.isEmpty())
                redirect = stored;
            if (pkceLink && !row.value(u"flow_state_id").isNull()) {
                // Starts the time limit that token() checks, and fetches the code the app will
                // exchange there together with its verifier.
                const QueryResult f = co_await ctx.db.exec(
                    QStringLiteral("update auth.flow_state set auth_code_issued_at = now() where id = $1::uuid returning auth_code"),
                    sqlParams(row.value(u"flow_state_id").toString()));
                if (f.isEmpty())
                    throw AuthError{404, QStringLiteral("flow_state_not_found"), QStringLiteral("invalid flow state, no valid flow state found")};
                const QString code = f.first().value(u"auth_code").toString();
                // A PKCE link creates no session here. The code goes into the query, joined with
                // '&' when the redirect already has a '?'.
                co_return redirectTo(redirect + (redirect.contains(u'?') ? u'&' : u'?') + QStringLiteral("code=") + formEncode(code));
            }
            const QString method = row.value(u"token_type").toString() == u"recovery" ? QStringLiteral("recovery") : QStringLiteral("otp");
            const QJsonObject session = co_await issueSession(row.value(u"user_id").toString(), method);
            // The session travels in the fragment, which browsers do not send to the server behind
            // the target. The encoded type goes in with the last arg() call, so its percent signs
            // are not taken for placeholders.
            const QString fragment = QStringLiteral("access_token=%1&expires_at=%2&expires_in=%3&refresh_token=%4&token_type=bearer&type=%5&sb=")
                                         .arg(session.value(u"access_token").toString())
                                         .arg(session.value(u"expires_at").toInteger())
                                         .arg(session.value(u"expires_in").toInteger())
                                         .arg(session.value(u"refresh_token").toString(), formEncode(type));
            co_return redirectTo(redirect + u'#' + fragment);
        } catch (const AuthError &e) {
            // The coarse error word is derived from the status, while error_code keeps the exact
            // reason: an expired link gives access_denied with otp_expired.
            const QString error = e.status == 400 ? QStringLiteral("invalid_request")
                : e.status == 401                 ? QStringLiteral("unauthorized_client")
                : e.status == 403                 ? QStringLiteral("access_denied")
                                                  : QStringLiteral("server_error");
            // Spaces become '+', as in form encoding. A real plus sign is already %2B by then, so
            // the two stay distinct.
            const QString params = QStringLiteral("error=%1&error_code=%2&error_description=%3")
                                       .arg(error, e.code, formEncode(e.message).replace(QStringLiteral("%20"), QStringLiteral("+")));
            QString target = redirect;
            // A PKCE app looks for its code in the query, so the error is put there as well as in
            // the fragment.
            if (pkceLink)
                target += (target.contains(u'?') ? u'&' : u'?') + params;
            co_return redirectTo(target + u'#' + params + QStringLiteral("&sb="));
        }
    }

    // Returns the caller's own user or updates it. The id comes from the verified token and not
    // from the body, so a caller can reach no other account.
    QCoro::Task<HttpResponse> user(HttpRequest request)
    {
        const QJsonObject claims = co_await requireUser(request);
        const QString userId = claims.value(u"sub").toString();
        if (request.method == "GET")
            co_return ok(request, 200, co_await userJson(userId));
        if (request.method != "PUT")
            throw AuthError{405, QStringLiteral("method_not_allowed"), QStringLiteral("Method not allowed")};
        const QJsonObject b = body(request);
        if (b.contains(u"email") || b.contains(u"phone")) {
            const QString email = b.value(u"email").toString().trimmed().toLower();
            const QJsonObject current = co_await userJson(userId);
            // Sending the current address back is harmless and passes. A different one is refused
            // either way; the code says whether it is already taken.
            if (!email.isEmpty() && email != current.value(u"email").toString()) {
                const QJsonObject other = co_await findUserByEmail(email);
                if (!other.isEmpty())
                    throw AuthError{422, QStringLiteral("email_exists"), QStringLiteral("A user with this email address has already been registered")};
                throw AuthError{422, QStringLiteral("email_provider_disabled"), QStringLiteral("Changing the email address is not supported by the local backend")};
            }
        }
        if (b.contains(u"password")) {
            const QString password = b.value(u"password").toString();
            checkPassword(password);
            const QueryResult r = co_await ctx.db.exec(QStringLiteral("select encrypted_password from auth.users where id = $1::uuid"), sqlParams(userId));
            const QByteArray oldHash = r.first().value(u"encrypted_password").toString().toLatin1();
            const QByteArray utf8 = password.toUtf8();
            // An account without a password has an empty old hash, which does not match, so its
            // first password can be set this way.
            const bool same = co_await passwordMatches(utf8, oldHash);
            if (same)
                throw AuthError{422, QStringLiteral("same_password"), QStringLiteral("New password should be different from the old password.")};
            const QByteArray hash = co_await hashPassword(utf8);
            co_await ctx.db.exec(QStringLiteral("update auth.users set encrypted_password = $2, updated_at = now() where id = $1::uuid"),
                                 sqlParams(userId, QString::fromLatin1(hash)));
        }
        // Merges at the top level: keys in the request replace the stored ones and the others
        // stay. A key sent as null is stored as null and then left out of the answer, since
        // userJsonSql strips nulls. A refused password throws before this point, so the metadata
        // is not half applied.
        if (b.value(u"data").isObject()) {
            co_await ctx.db.exec(QStringLiteral("update auth.users set raw_user_meta_data = raw_user_meta_data || $2::jsonb, updated_at = now() where id = $1::uuid"),
                                 sqlParams(userId, b.value(u"data").toObject()));
        }
        co_return ok(request, 200, co_await userJson(userId));
    }

    // Ends sessions by deleting their rows; requireUser() then refuses the access tokens that name
    // them, even before they expire.
    QCoro::Task<HttpResponse> logout(HttpRequest request)
    {
        const QJsonObject claims = co_await requireUser(request);
        const QString userId = claims.value(u"sub").toString();
        const QString sessionId = claims.value(u"session_id").toString();
        const QString scope = request.queryValue(u"scope");
        if (scope == u"local") {
            co_await ctx.db.exec(QStringLiteral("delete from auth.sessions where id = $1::uuid"), sqlParams(sessionId));
        } else if (scope == u"others") {
            // Compares the id as text, so a token without a session_id claim causes no failed uuid
            // cast; its empty id differs from every session, and all of them end.
            co_await ctx.db.exec(QStringLiteral("delete from auth.sessions where user_id = $1::uuid and id::text <> $2"), sqlParams(userId, sessionId));
        } else if (scope.isEmpty() || scope == u"global") {
            // Without a scope the user is signed out everywhere, this session included.
            co_await ctx.db.exec(QStringLiteral("delete from auth.sessions where user_id = $1::uuid"), sqlParams(userId));
        } else {
            throw AuthError{400, QStringLiteral("validation_failed"), QStringLiteral("Unsupported logout scope %1").arg(scope)};
        }
        co_return HttpResponse::empty(204);
    }
};

AuthService::AuthService(BackendContext &context, Mailbox &mailbox) : d(std::make_unique<Private>(context, mailbox)) {}
// Defined here, where Private is a complete type, because the unique_ptr has to be able to delete
// it.
AuthService::~AuthService() = default;

QCoro::Task<HttpResponse> AuthService::handle(HttpRequest request)
{
    // Assumes that the caller routes only paths under the prefix here: "/auth/v1/token" becomes
    // "/token".
    const QByteArray path = request.path.mid(int(qstrlen("/auth/v1")));
    // This and the method are read before the request is moved into an endpoint; the catch blocks
    // below still need `versioned` afterwards.
    const bool versioned = !request.header("x-supabase-api-version").isEmpty();
    const QByteArray method = request.method;
    try {
        // Health and settings answer without a token, a database query or a check of the method.
        if (path == "/health")
            co_return HttpResponse::json(200, QJsonObject{{QStringLiteral("version"), QStringLiteral("kivo-local")}, {QStringLiteral("name"), QStringLiteral("GoTrue")},
                                                          {QStringLiteral("description"), QStringLiteral("KiVo local auth")}});
        if (path == "/settings")
            co_return HttpResponse::json(200, QJsonObject{{QStringLiteral("external"), QJsonObject{{QStringLiteral("email"), true}, {QStringLiteral("phone"), false}}},
                                                          {QStringLiteral("disable_signup"), false}, {QStringLiteral("mailer_autoconfirm"), false},
                                                          {QStringLiteral("phone_autoconfirm"), false}, {QStringLiteral("sms_provider"), QStringLiteral("")}});
        // The endpoints are awaited inside the try, so what they throw while suspended on a query
        // is still caught below. Returning the task without awaiting it would let those exceptions
        // escape.
        if (path == "/token" && method == "POST")
            co_return co_await d->token(std::move(request));
        if (path == "/signup" && method == "POST")
            co_return co_await d->signup(std::move(request));
        if ((path == "/otp" || path == "/magiclink") && method == "POST")
            co_return co_await d->otp(std::move(request));
        if (path == "/verify" && method == "POST")
            co_return co_await d->verifyPost(std::move(request));
        if (path == "/verify" && method == "GET")
            co_return co_await d->verifyGet(std::move(request));
        if (path == "/resend" && method == "POST")
            co_return co_await d->resend(std::move(request));
        if (path == "/recover" && method == "POST")
            co_return co_await d->recover(std::move(request));
        if (path == "/user" && (method == "GET" || method == "PUT"))
            co_return co_await d->user(std::move(request));
        if (path == "/logout" && method == "POST")
            co_return co_await d->logout(std::move(request));
        // A known path with another method ends here too, as 404.
        co_return d->error(versioned, AuthError{404, QStringLiteral("not_found"), QStringLiteral("Not Found")});
    } catch (const AuthError &e) {
        co_return d->error(versioned, e);
    } catch (const DbError &e) {
        qCWarning(lcAuth) << "database error:" << e.what();
        co_return d->error(versioned, authErrorFor(e));
    }
}

// Makes sure that a usable account exists, without mail or an endpoint call. The password serves
// only to create a missing user; an existing one keeps its own. Pass the address in lowercase, or
// the lookup will miss. No AuthError conversion happens here: a DbError, including one for an
// address taken at the same moment, reaches the caller.
QCoro::Task<QString> AuthService::ensureConfirmedUser(QString email, QString password)
{
    const QJsonObject existing = co_await d->findUserByEmail(email);
    QString id = existing.value(u"id").toString();
    if (id.isEmpty()) {
        const QByteArray utf8 = password.toUtf8();
        const QByteArray hash = co_await hashPassword(utf8);
        const QString created = co_await d->createUser(email, hash, QJsonObject());
        id = created;
    }
    // Runs for existing users as well, so an account left unconfirmed becomes able to sign in with
    // its password.
    co_await d->confirmEmail(id);
    co_return id;
}
