/*
 * Runs the two buttons beside the QR code: one saves the code as a PNG or SVG picture, the other
 * loads the pet's data, lays out a poster and writes it as PDF or prints it. setPet() supplies the
 * ids both need, and the row stays hidden without a public id. Both jobs are coroutines sharing
 * m_busy: they return at once while it is set, set it before their first co_await, and clear it at
 * the end if the widget still exists. The widget can be destroyed while a job waits, so a QPointer
 * is checked before members are used again.
 */
#include "widgets/pet.details/qr_share_actions.h"
#include "services/late_features.h"

#include "l10n/app_strings.h"
#include "app_context.h"
#include "services/lost_poster.h"
#include "services/platform_facilities.h"
#include "services/qr_codes.h"
#include "toolkit/busy_button.h"
#include "toolkit/icons.h"
#include "toolkit/snack_bar.h"
#include "toolkit/spawn.h"
#include "utils/qr_code.h"

#include <QCoro/QCoroSignal>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QMenu>
#include <QPointer>
#include <QDialog>
#include <QPagedPaintDevice>
#include <QSaveFile>

#include <cmath>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcShare, "kivo.share")

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // open or a short write leaves an existing file as it was.
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

void QrShareActions::offerPoster()
{
    if (m_busy || m_publicId.isEmpty())
        return;
    // popup() takes the menu's top left corner in global coordinates. Right to left, the button's
    // right edge is taken and the menu's width subtracted, so the right edges line up: a button
    // 120 wide and a menu 200 wide put the menu 80 to the left of the button's left edge.
    const QPoint below = m_posterButton->mapToGlobal(
        QPoint(isRightToLeft() ? m_posterButton->width() : 0, m_posterButton->height()));
    m_posterMenu->popup(isRightToLeft() ? below - QPoint(m_posterMenu->sizeHint().width(), 0) : below);
}

QrShareActions::QrShareActions(QWidget *parent) : QWidget(parent)
{
    const PosterTexts texts(AppStrings::of(this));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    m_saveQrButton = new toolkit::BusyButton(texts.saveQrCode(), this);
    m_saveQrButton->setObjectName(u"saveQrButton"_s);
    m_saveQrButton->setIcon(toolkit::icon(u"download"_s));
    m_saveQrButton->setAccessibleName(texts.saveQrCode());
    m_saveQrButton->setProperty("role", u"outlined"_s);
    connect(m_saveQrButton, &QPushButton::clicked, this, [this] { toolkit::spawn(saveQrCode()); });

    m_posterButton = new toolkit::BusyButton(texts.lostPoster(), this);
    m_posterButton->setObjectName(u"posterButton"_s);
    m_posterButton->setIcon(toolkit::icon(u"print"_s));
    m_posterButton->setAccessibleName(texts.lostPoster());
    m_posterButton->setProperty("role", u"outlined"_s);
    m_posterMenu = new QMenu(this);
    m_posterMenu->setObjectName(u"posterMenu"_s);
    QAction *savePdf = m_posterMenu->addAction(toolkit::icon(u"picture_as_pdf"_s), texts.savePdf());
    savePdf->setObjectName(u"savePosterPdfAction"_s);
    QAction *print = m_posterMenu->addAction(toolkit::icon(u"print"_s), texts.print());
    print->setObjectName(u"printPosterAction"_s);
    connect(savePdf, &QAction::triggered, this, [this] { toolkit::spawn(makePoster(false)); });
    connect(print, &QAction::triggered, this, [this] { toolkit::spawn(makePoster(true)); });
    connect(m_posterButton, &QPushButton::clicked, this, &QrShareActions::offerPoster);

    layout->addWidget(m_saveQrButton);
    layout->addWidget(m_posterButton);
    layout->addStretch(1);
    // Hidden until setPet() brings a public id.
    setVisible(false);
}

void QrShareActions::setPet(const QString &petId, const QString &publicId)
{
    m_petId = petId;
    // Trimming makes an id of blanks count as empty, so the row hides and the isEmpty() guards in
    // the actions hold.
    m_publicId = publicId.trimmed();
    setVisible(!m_publicId.isEmpty());
}

// `button` is the one whose job runs and shows it; the other is only disabled, so the two jobs
// cannot overlap.
void QrShareActions::setBusy(bool busy, toolkit::BusyButton *button)
{
    m_busy = busy;
    button->setBusy(busy);
    (button == m_saveQrButton ? m_posterButton : m_saveQrButton)->setEnabled(!busy);
    Q_EMIT busyChanged(busy);
}

QCoro::Task<> QrShareActions::saveQrCode()
{
    if (m_busy || m_publicId.isEmpty())
        co_return;
    const PosterTexts texts(AppStrings::of(this));
    QPointer self(this);
    // Set before the first co_await, so a second click during the file dialog finds m_busy set.
    setBusy(true, m_saveQrButton);
    QList<platform::FileSelector::FileType> types;
    types.append({texts.pngFiles(), u"png"_s});
    types.append({texts.svgFiles(), u"svg"_s});
    QString title = texts.saveQrCode();
    // Drops the ellipsis character that a button label may carry, since the text serves as a
    // dialog title here.
    title.remove(QChar(0x2026));
    try {
        const auto path = co_await platform::FileSelector::instance().saveFile(
            title, u"kivo-qr-%1.png"_s.arg(m_publicId), types);
        if (!self)
            co_return;
        // No path means nothing was chosen: nothing is written or reported, and only the busy
        // state ends.
        if (path) {
            const QrCode code = QrCode::encode(qrcodes::publicProfileAddress(m_publicId));
            // The quiet zone counts on both sides, so that the whole picture has the intended
            // width. A code of 29 modules with a quiet zone of 4 gives 37.
            const int modules = code.size() + 2 * QrCode::quietZone;
            bool written = false;
            // The ending of the chosen path decides the format, not the selected file type; any
            // name that does not end in .svg gets PNG data.
            if (path->endsWith(u".svg"_s, Qt::CaseInsensitive)) {
                written = writeFile(*path, code.toSvg(savedCodeMillimetres / modules));
            } else {
                // 60 mm at 300 dots per inch is about 708.7 pixels. Over 37 modules that is 19.2,
                // rounded up to 20 whole pixels each, so modules stay equally wide and the
                // resolution does not drop below the target; the picture may come out slightly
                // wider than 60 mm.
                const double pixels = savedCodeMillimetres / 25.4 * printDotsPerInch;
                QImage image = code.toImage(int(std::ceil(pixels / modules)));
                // QImage wants dots per metre: 300 / 0.0254 rounds to 11811. Without it a program
                // reading the PNG could not tell the intended print size.
                const int dotsPerMetre = qRound(printDotsPerInch / 0.0254);
                image.setDotsPerMeterX(dotsPerMetre);
                image.setDotsPerMeterY(dotsPerMetre);
                written = image.save(*path, "PNG");
            }
            if (written) {
                toolkit::SnackBar::show(this, texts.savedTo(QFileInfo(*path).fileName()));
            } else {
                qCWarning(lcShare) << "QR code not saved ->" << *path;
                toolkit::SnackBar::show(this, texts.couldNotSave(), toolkit::SnackBar::Style::Error);
            }
        }
    } catch (const std::exception &e) {
        qCWarning(lcShare) << "Save QR code failed ->" << e.what();
        if (self)
            toolkit::SnackBar::show(this, texts.couldNotSave(), toolkit::SnackBar::Style::Error);
    }
    if (self)
        setBusy(false, m_saveQrButton);
}

QCoro::Task<> QrShareActions::makePoster(bool print)
{
    if (m_busy || m_publicId.isEmpty())
        co_return;
    const AppStrings strings = AppStrings::of(this);
    const PosterTexts texts(strings);
    QPointer self(this);
    setBusy(true, m_posterButton);
    try {
        const LostPosterContent content = co_await LostPosterContent::load(kivo::supabase(), m_petId, strings);
        if (!self)
            co_return;
        const LostPoster poster(content, strings);
        // The paper size follows the system's locale, not the language chosen for the poster's
        // texts.
        const QPageSize pageSize = LostPoster::pageSizeFor(QLocale::system());
        if (print) {
            // Printing lives in the late features, loaded now.
            const LateFeaturesApi *late = latefeatures::api();
            // This early return skips the end of the function, so it has to clear the busy state
            // itself.
            if (!late) {
                toolkit::SnackBar::show(this, texts.couldNotSave(), toolkit::SnackBar::Style::Error);
                setBusy(false, m_posterButton);
                co_return;
            }
            QDialog *dialog = late->newPrintDialog(window(), pageSize, poster.documentName());
            dialog->setObjectName(u"printDialog"_s);
            // open() returns immediately, so the coroutine waits for finished() to learn the
            // answer.
            dialog->open();
            const int answer = co_await qCoro(dialog, &QDialog::finished);
            if (self && answer == QDialog::Accepted) {
                // The printer is obtained through the dialog, so printing has to be done before
                // the dialog is released below.
                QPagedPaintDevice *printer = late->printerOf(dialog);
                if (printer && poster.print(*printer))
                    toolkit::SnackBar::show(this, texts.posterSent());
                else
                    toolkit::SnackBar::show(this, texts.couldNotSave(), toolkit::SnackBar::Style::Error);
            }
            dialog->deleteLater();
            if (!self)
                co_return;
        } else {
            QList<platform::FileSelector::FileType> types;
            types.append({texts.pdfFiles(), u"pdf"_s});
            QString title = texts.lostPoster();
            title.remove(QChar(0x2026));
            // Without a pet name the public id fills the file name. Both values go into one arg()
            // call, so a "%2" inside the headline is not replaced.
            const QString suggested = u"%1-%2.pdf"_s.arg(texts.headline(), content.name.isEmpty() ? m_publicId : content.name);
            const auto path = co_await platform::FileSelector::instance().saveFile(title, suggested, types);
            if (!self)
                co_return;
            if (path) {
                if (poster.writePdf(*path, pageSize)) {
                    toolkit::SnackBar::show(this, texts.savedTo(QFileInfo(*path).fileName()));
                } else {
                    qCWarning(lcShare) << "Poster not saved ->" << *path;
                    toolkit::SnackBar::show(this, texts.couldNotSave(), toolkit::SnackBar::Style::Error);
                }
            }
        }
    } catch (const std::exception &e) {
        // Also reached when loading the poster's content throws, hence the general message instead
        // of the one about saving.
        qCWarning(lcShare) << "Lost poster failed ->" << e.what();
        if (self)
            toolkit::SnackBar::show(this, AppStrings::of(this).somethingWentWrong(), toolkit::SnackBar::Style::Error);
    }
    if (self)
        setBusy(false, m_posterButton);
}
