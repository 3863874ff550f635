/*
 * Explains that physical tags are scanned with the phone app, and lets the user link a tag here by
 * typing its serial or opening a picture of its QR code. Both ways meet in checkAndFinish, which
 * asks the server about the code for m_petId and pops the screen with that code as the result when
 * it is available; other answers become a message under the controls. The flags m_readingPicture
 * and m_checking keep the two ways from overlapping. The slow steps are coroutines that can
 * outlive the screen, so they hold a QPointer to it across their waits.
 */
#include "scr/qr_tag_scanner_screen.h"

#include "l10n/app_strings.h"
#include "l10n/failure_text.h"
#include "services/pet_repository.h"
#include "services/platform_facilities.h"
#include "services/qr_codes.h"
#include "toolkit/busy_button.h"
#include "toolkit/icons.h"
#include "toolkit/navigator.h"
#include "toolkit/scroll_page.h"
#include "toolkit/spawn.h"
#include "toolkit/theme.h"
#include "widgets/top_bar.h"

#include <QCoro/QCoroFuture>
#include <QEvent>
#include <QScrollArea>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPointer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>

using namespace Qt::Literals::StringLiterals;

// Failures of the picker and of the server check are logged here with their technical text, while
// the screen shows a translated message or none.
Q_LOGGING_CATEGORY(lcScanner, "kivo.tags.scanner")

namespace {

// Upper limit in logical pixels; in a narrower window the column shrinks with it.
constexpr int columnWidth = 560;
// Pictures larger than this are read at this size: a tag's code stays readable and a phone
// photo of many megapixels does not cost seconds.
constexpr int largestPictureSide = 2400;

// Result of the worker thread. It has three outcomes: not a picture (opened false), a picture
// without a code (opened true, code empty), and a picture with a code. openPicture words its
// messages by them.
struct PictureReading
{
    // Stays false in a default-constructed result, which is what a failed read returns.
    bool opened = false;
    std::optional<QString> code;
};

// Runs on a worker thread, so it takes a path, returns plain values and must not touch widgets or
// the screen's members.
PictureReading readPicture(const QString &path)
{
    QImageReader reader(path);
    // Applies the orientation stored in the file, so a phone photo saved sideways is turned
    // upright before the code is looked for.
    reader.setAutoTransform(true);
    // Asks for the size without decoding the pixels. Some formats cannot tell it in advance; the
    // size is then invalid and the picture is read unscaled.
    const QSize size = reader.size();
    // The longer side decides: 4000x3000 is read as 2400x1800, while 1200x900 is left alone and
    // not enlarged. The scaled size has to be set before read() to have an effect.
    if (size.isValid() && qMax(size.width(), size.height()) > largestPictureSide)
        reader.setScaledSize(size.scaled(largestPictureSide, largestPictureSide, Qt::KeepAspectRatio));
    const QImage picture = reader.read();
    // A null image covers a missing file, an unknown format and damaged data alike; the caller
    // tells them apart no further.
    if (picture.isNull())
        return {};
    return {true, qrcodes::readQrCode(picture)};
}

} // namespace

// An empty petId means the tag is not meant for one particular pet; it is passed to the server
// check as it is.
QrTagScannerScreen::QrTagScannerScreen(AppContext context, QString petId, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_petId(std::move(petId))
{
    setObjectName(u"qrTagScannerScreen"_s);
    auto *topBar = new TopBar(this);
    // English for the moment; retranslate() at the end of the constructor replaces it with the
    // text in the UI language.
    topBar->setTitle(title);

    auto *content = new QWidget;
    auto *outer = new QHBoxLayout(content);
    outer->setContentsMargins(toolkit::Theme::spacingLarge, toolkit::Theme::spacingLarge, toolkit::Theme::spacingLarge,
                              toolkit::Theme::spacingLarge);
    auto *column = new QWidget(content);
    column->setMaximumWidth(columnWidth);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(toolkit::Theme::spacing);
    columnLayout->addWidget(buildWindowsMessage(column));
    columnLayout->addSpacing(toolkit::Theme::spacingSmall);
    columnLayout->addWidget(buildDesktopLinking(column));
    columnLayout->addStretch();
    // The alignment keeps the column at the top and centred, at its own preferred size, instead of
    // stretching it over the whole page.
    outer->addWidget(column, 1, Qt::AlignHCenter | Qt::AlignTop);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(topBar);
    layout->addWidget(toolkit::verticalScroll(content), 1);
    // Has to come after both build methods: it writes through m_linkTitle, m_linkHint,
    // m_serialLabel and the two buttons without checking them for null.
    retranslate();
}

// Builds the notice about the phone app. Its labels are not kept in members: retranslate() finds
// them by object name, so renaming one here without changing it there leaves that label in
// English.
QWidget *QrTagScannerScreen::buildWindowsMessage(QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(u"windowsMessage"_s);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto *badge = new QLabel(box);
    badge->setObjectName(u"phoneBadge"_s);
    badge->setProperty("role", u"badge"_s);
    badge->setFixedSize(88, 88);
    badge->setAlignment(Qt::AlignCenter);
    // The pixmap is made for the screen's pixel ratio, so the icon stays sharp on a scaled
    // display.
    badge->setPixmap(toolkit::iconPixmap(u"phone_iphone"_s, 44, QColor::fromRgba(toolkit::colors::onPrimaryContainer),
                                         devicePixelRatioF()));
    layout->addWidget(badge, 0, Qt::AlignHCenter);

    auto *headingLabel = new QLabel(heading, box);
    headingLabel->setObjectName(u"scannerHeading"_s);
    headingLabel->setProperty("role", u"title"_s);
    headingLabel->setAlignment(Qt::AlignCenter);
    headingLabel->setWordWrap(true);
    layout->addWidget(headingLabel);

    auto *explanationLabel = new QLabel(explanation, box);
    explanationLabel->setObjectName(u"scannerExplanation"_s);
    explanationLabel->setAlignment(Qt::AlignCenter);
    explanationLabel->setWordWrap(true);
    layout->addWidget(explanationLabel);

    auto *info = new QFrame(box);
    info->setObjectName(u"windowsNote"_s);
    info->setProperty("role", u"notice"_s);
    auto *infoIcon = new QLabel(info);
    infoIcon->setPixmap(toolkit::iconPixmap(u"info"_s, 22, QColor::fromRgba(toolkit::colors::onSecondaryContainer),
                                            devicePixelRatioF()));
    auto *infoText = new QLabel(windowsNote, info);
    infoText->setObjectName(u"windowsNoteText"_s);
    infoText->setWordWrap(true);
    auto *infoLayout = new QHBoxLayout(info);
    infoLayout->setContentsMargins(12, 10, 12, 10);
    infoLayout->setSpacing(10);
    infoLayout->addWidget(infoIcon, 0, Qt::AlignTop);
    infoLayout->addWidget(infoText, 1);
    layout->addWidget(info);

    // The notice is English in every language, so it reads left to right even in a Persian app.
    box->setLayoutDirection(Qt::LeftToRight);
    return box;
}

// Builds the linking card and connects its controls. Labels and buttons start without text, and
// retranslate() fills them in.
QWidget *QrTagScannerScreen::buildDesktopLinking(QWidget *parent)
{
    auto *card = new QFrame(parent);
    card->setObjectName(u"desktopLinking"_s);
    card->setProperty("role", u"card"_s);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 14, 16, 16);
    layout->setSpacing(10);

    m_linkTitle = new QLabel(card);
    QFont bold = m_linkTitle->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.1);
    m_linkTitle->setFont(bold);
    m_linkTitle->setWordWrap(true);
    layout->addWidget(m_linkTitle);
    m_linkHint = new QLabel(card);
    m_linkHint->setProperty("role", u"caption"_s);
    m_linkHint->setWordWrap(true);
    layout->addWidget(m_linkHint);

    m_serialLabel = new QLabel(card);
    layout->addWidget(m_serialLabel);
    m_serialField = new QLineEdit(card);
    m_serialField->setObjectName(u"serialField"_s);
    m_serialField->setLayoutDirection(Qt::LeftToRight);   // serials read left to right everywhere
    m_serialField->setPlaceholderText(u"KIVO-0000-0000"_s);
    // Bounds what can be typed or pasted; whether the text has the form of a serial is decided
    // later by qrcodes::isTagSerial.
    m_serialField->setMaxLength(200);
    // Ties the label to the field, so that a mnemonic in the label's text would move the focus
    // there.
    m_serialLabel->setBuddy(m_serialField);
    layout->addWidget(m_serialField);

    m_useSerialButton = new toolkit::BusyButton({}, card);
    m_useSerialButton->setObjectName(u"useSerialButton"_s);
    m_useSerialButton->setProperty("role", u"primary"_s);
    m_useSerialButton->setIcon(toolkit::icon(u"link"_s, Qt::white));
    m_useSerialButton->setCursor(Qt::PointingHandCursor);
    m_pictureButton = new toolkit::BusyButton({}, card);
    m_pictureButton->setObjectName(u"openPictureButton"_s);
    m_pictureButton->setProperty("role", u"secondary"_s);
    m_pictureButton->setIcon(toolkit::icon(u"photo_library"_s));
    m_pictureButton->setCursor(Qt::PointingHandCursor);
    auto *buttons = new QVBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(m_useSerialButton);
    buttons->addWidget(m_pictureButton);
    layout->addLayout(buttons);

    m_error = new QLabel(card);
    m_error->setObjectName(u"scanError"_s);
    m_error->setProperty("role", u"error"_s);
    m_error->setWordWrap(true);
    // Hidden from the start, because errorText() takes a hidden label to mean that there is no
    // message.
    m_error->hide();
    layout->addWidget(m_error);

    connect(m_serialField, &QLineEdit::returnPressed, this, &QrTagScannerScreen::useTypedSerial);
    // textEdited reports changes by the user and not those made with setText, so a message goes
    // away as soon as the user starts correcting the serial.
    connect(m_serialField, &QLineEdit::textEdited, this, [this] { showError({}); });
    connect(m_useSerialButton, &QPushButton::clicked, this, &QrTagScannerScreen::useTypedSerial);
    // openPicture is a coroutine and a click handler cannot wait for it, so spawn takes over the
    // task.
    connect(m_pictureButton, &QPushButton::clicked, this, [this] { toolkit::spawn(openPicture()); });
    return card;
}

// Asks isHidden() rather than isVisible(): the latter is also false while the screen itself is not
// shown, which would make an existing message look absent.
QString QrTagScannerScreen::errorText() const
{
    return m_error->isHidden() ? QString() : m_error->text();
}

// An empty message clears the label and hides it, so showError({}) is the way to remove an old
// error before a new attempt.
void QrTagScannerScreen::showError(const QString &message)
{
    m_error->setText(message);
    m_error->setVisible(!message.isEmpty());
}

// Checks the typed text locally first, so that an empty or malformed serial gets its own message
// without a trip to the server.
void QrTagScannerScreen::useTypedSerial()
{
    // Disabling the buttons is not enough: the field stays enabled during a check or a picture
    // reading, and Return in it still leads here.
    if (m_readingPicture || m_checking)
        return;
    const QString serial = m_serialField->text().trimmed();
    if (serial.isEmpty()) {
        showError(text(u"شماره سریال پلاک را وارد کنید."_s, u"Enter the serial printed on the tag."_s,
                       u"Künyede yazan seri numarasını girin."_s));
        m_serialField->setFocus();
        return;
    }
    if (!qrcodes::isTagSerial(serial)) {
        showError(text(u"این سریال پلاک KiVo نیست. سریال از حروف و ارقام انگلیسی تشکیل شده که با خط تیره جدا می‌شوند، مانند KIVO-1234-5678."_s,
                       u"This is not a KiVo tag serial. A serial is made of letters and digits, in groups joined by hyphens, such as KIVO-1234-5678."_s,
                       u"Bu bir KiVo künye seri numarası değil. Seri numarası, KIVO-1234-5678 gibi kısa çizgiyle ayrılmış harf ve rakamlardan oluşur."_s));
        m_serialField->setFocus();
        return;
    }
    toolkit::spawn(checkAndFinish(serial));
}

// Goes from the file picker through the QR reader to the server check. Each early return after the
// flag was set clears it first, unless the screen is gone.
QCoro::Task<> QrTagScannerScreen::openPicture()
{
    if (m_readingPicture || m_checking)
        co_return;
    // The user may leave while the picker is open or the picture is being read; the pointer then
    // turns null and the code after the wait must not touch any member.
    QPointer self(this);
    // Set before the first wait, so a second click or a Return in the serial field is turned away
    // by the guards from here on.
    setReadingPicture(true);
    showError({});
    std::optional<QString> path;
    try {
        path = co_await platform::ImagePicker::instance().pickImage();
    } catch (const std::exception &e) {
        // The path stays empty after a picker error, so it ends like a cancelled choice: the
        // controls come back and no message is shown.
        qCWarning(lcScanner) << "Picture picker error ->" << e.what();
    }
    if (!self)
        co_return;
    if (!path) {
        setReadingPicture(false);
        co_return;
    }
    // Reading a large photo takes a moment: off the UI thread, so the window stays responsive.
    const QString file = *path;
    // The worker gets its own copy of the path and hands the result back by value, so nothing is
    // shared between the threads. The code after the wait works with widgets again.
    const PictureReading reading = co_await QtConcurrent::run(readPicture, file);
    if (!self)
        co_return;
    // Cleared before the result is judged, so the error returns below need no clean-up and
    // setChecking later finds the reading finished.
    setReadingPicture(false);
    if (!reading.opened) {
        showError(text(u"این فایل به‌عنوان تصویر باز نشد."_s, u"This file could not be opened as a picture."_s,
                       u"Bu dosya resim olarak açılamadı."_s));
        co_return;
    }
    if (!reading.code) {
        showError(text(u"در این تصویر کد QR پیدا نشد. تصویری واضح از کد QR پلاک انتخاب کنید."_s,
                       u"No QR code was found in this picture. Choose a sharp picture of the tag's QR code."_s,
                       u"Bu resimde QR kodu bulunamadı. Künyenin QR kodunun net bir resmini seçin."_s));
        co_return;
    }
    // A readable QR code may hold something else, such as a web address. tagCodeFrom sorts that
    // out, and the code it extracts goes to the server rather than the raw text.
    const qrcodes::TagCode tag = qrcodes::tagCodeFrom(*reading.code);
    if (tag.kind != qrcodes::TagCode::Kind::Tag) {
        qCInfo(lcScanner) << "QR code of another kind in the picture";
        showError(text(u"این کد QR متعلق به پلاک KiVo نیست."_s, u"This QR code is not a KiVo tag."_s,
                       u"Bu QR kodu bir KiVo künyesine ait değil."_s));
        co_return;
    }
    co_await checkAndFinish(tag.code);
}

// The common end of both ways. The code is taken by value because useTypedSerial returns while the
// check is still waiting; a reference to its local string would dangle.
QCoro::Task<> QrTagScannerScreen::checkAndFinish(QString code)
{
    if (m_checking)
        co_return;
    QPointer self(this);
    setChecking(true);
    showError({});
    // Stays empty when the call throws. An empty optional equals none of the values compared
    // below, so the message set in the catch block reaches showError unchanged.
    std::optional<PetRepository::TagCheck> check;
    QString failure;
    try {
        PetRepository repository = m_context.repository();
        check = co_await repository.checkQrTag(m_petId, code);
    } catch (const std::exception &e) {
        qCWarning(lcScanner) << "Tag check failed ->" << e.what();
        failure = failureText(AppStrings::of(this), e,
                              text(u"بررسی پلاک ممکن نشد. دوباره تلاش کنید."_s, u"The tag could not be checked. Please try again."_s,
                                   u"Künye kontrol edilemedi. Lütfen tekrar deneyin."_s));
    }
    if (!self)
        co_return;
    // Released before the outcome is handled, so the controls work again when the user stays, and
    // the screen is not left busy when it closes.
    setChecking(false);
    using Check = PetRepository::TagCheck;
    if (check == Check::Available) {
        // Popping may be the end of this screen, so the coroutine returns right after it without
        // using a member.
        finishWith(code);
        co_return;
    }
    if (check == Check::NotFound)
        failure = text(u"هیچ پلاک KiVo با این کد وجود ندارد. شمارهٔ سریال چاپ‌شده روی پلاک را بررسی کنید و دوباره تلاش کنید."_s,
                       u"No KiVo tag has this code. Check the serial printed on the tag and try again."_s,
                       u"Bu koda sahip bir KiVo künyesi yok. Künyede yazan seri numarasını kontrol edip tekrar deneyin."_s);
    else if (check == Check::LinkedHere)
        failure = text(u"این پلاک هم‌اکنون به همین حیوان متصل است."_s, u"This pet already wears this tag."_s,
                       u"Bu künye zaten bu evcil hayvana bağlı."_s);
    else if (check == Check::Claimed)
        failure = text(u"این پلاک قبلاً به یک حیوان متصل شده است. هر پلاک فقط به یک حیوان متصل می‌شود."_s,
                       u"This tag is already linked to a pet. A tag can be linked to one pet only."_s,
                       u"Bu künye zaten bir evcil hayvana bağlı. Bir künye yalnızca bir evcil hayvana bağlanabilir."_s);
    else if (check == Check::InUse)
        failure = text(u"کد این پلاک را پروفایل حیوان دیگری استفاده می‌کند."_s,
                       u"This tag's code is already used by another pet's profile."_s,
                       u"Bu künyenin kodu başka bir evcil hayvanın profilinde kullanılıyor."_s);
    showError(failure);
    // Puts the cursor back in the field for another try, also when the code came from a picture;
    // the typed text is kept.
    m_serialField->setFocus();
}

// The serial button shows the busy state even for a code from a picture, since the check is the
// same step for both ways.
void QrTagScannerScreen::setChecking(bool checking)
{
    // Without this, a repeated call would emit checkingChanged although nothing changed.
    if (m_checking == checking)
        return;
    m_checking = checking;
    m_useSerialButton->setBusy(checking);
    // Looks at both flags, so the end of a check cannot enable the button while a picture is still
    // being read.
    m_pictureButton->setEnabled(!checking && !m_readingPicture);
    Q_EMIT checkingChanged(checking);
}

void QrTagScannerScreen::finishWith(const QString &code)
{
    // Outside a navigator there is nothing to pop and the code is dropped.
    if (toolkit::Navigator *navigator = toolkit::Navigator::of(this))
        navigator->pop(code);
}

// Counterpart of setChecking. It need not look at m_checking, because the guards in useTypedSerial
// and openPicture keep a check and a reading from running together.
void QrTagScannerScreen::setReadingPicture(bool reading)
{
    if (m_readingPicture == reading)
        return;
    m_readingPicture = reading;
    m_pictureButton->setBusy(reading);
    m_useSerialButton->setEnabled(!reading);
    Q_EMIT readingPictureChanged(reading);
}

// The order is Persian, English, Turkish. All three are strings, so the compiler does not notice a
// swapped pair.
QString QrTagScannerScreen::text(const QString &fa, const QString &en, const QString &tr) const
{
    return AppStrings::pick(this, fa, en, tr);
}

void QrTagScannerScreen::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void QrTagScannerScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Built before it had a place in the window: its texts may be in another language.
    if (AppStrings::of(this).langCode() != m_langCode)
        retranslate();
}

// Runs from the constructor, on a language change and from showEvent. The English texts of the
// notice come from the class constants, the others stand here.
void QrTagScannerScreen::retranslate()
{
    // Remembered so that showEvent can compare it and skip the work when the language is still the
    // same.
    m_langCode = AppStrings::of(this).langCode();
    if (auto *topBar = findChild<TopBar *>())
        topBar->setTitle(text(u"اسکن پلاک QR در KiVo"_s, title, u"KiVo QR Künyesini Tara"_s));
    if (auto *label = findChild<QLabel *>(u"scannerHeading"_s))
        label->setText(text(u"با اپ موبایل KiVo اسکن کنید"_s, heading, u"KiVo mobil uygulamasıyla tarayın"_s));
    if (auto *label = findChild<QLabel *>(u"scannerExplanation"_s))
        label->setText(text(u"برای اسکن پلاک QR فیزیکی KiVo، از اپ موبایل KiVo در اندروید یا آیفون استفاده کنید."_s, explanation,
                            u"Fiziksel bir KiVo QR künyesini taramak için Android veya iPhone'unuzdaki KiVo mobil uygulamasını kullanın."_s));
    if (auto *label = findChild<QLabel *>(u"windowsNoteText"_s))
        label->setText(text(u"نسخهٔ ویندوز برای مدیریت حیوانات خانگی، پلاک‌ها، پیام‌ها و تنظیمات شما طراحی شده است."_s, windowsNote,
                            u"Windows sürümü evcil hayvanlarınızı, künyelerinizi, mesajlarınızı ve ayarlarınızı yönetmek için tasarlandı."_s));
    m_linkTitle->setText(text(u"اتصال پلاک در همین رایانه"_s, u"Link a tag on this computer"_s,
                              u"Künyeyi bu bilgisayarda bağlayın"_s));
    m_linkHint->setText(text(u"شماره سریال چاپ‌شده روی پلاک را وارد کنید یا تصویری از کد QR آن را باز کنید."_s,
                             u"Type the serial printed on the tag, or open a picture of its QR code."_s,
                             u"Künyede yazan seri numarasını yazın ya da QR kodunun bir resmini açın."_s));
    m_serialLabel->setText(text(u"شماره سریال پلاک"_s, u"Tag serial"_s, u"Künye seri numarası"_s));
    m_useSerialButton->setLabel(text(u"اتصال با این سریال"_s, u"Link with this serial"_s, u"Bu seri numarasıyla bağla"_s));
    m_pictureButton->setLabel(text(u"باز کردن تصویر کد QR…"_s, u"Open a picture of the QR code…"_s,
                                   u"QR kodunun resmini aç…"_s));
}
