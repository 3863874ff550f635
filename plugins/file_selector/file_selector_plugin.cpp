/*
 * Answers the channel's two file dialog methods by opening a window-modal QFileDialog and
 * suspending a coroutine until it finishes. The registered handler picks openFile or saveFile by
 * method name and passes on the view and the argument map. Both build their Qt name filters
 * through nameFilter; saveFile also keeps each filter paired with its extension, so that the
 * chosen filter can complete a typed name. A cancelled dialog yields a null QVariant.
 */
#include "plugins/file_selector/file_selector_plugin.h"

#include "engine/engine.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QRegularExpression>

namespace {

// "Images (*.jpg *.png)"; extensions that are not plain words are dropped, since they would
// change the meaning of the filter.
QString nameFilter(const QVariantMap &arguments)
{
    // Spaces, brackets, wildcards and inner dots fail the match: "jpg" passes, while "a b" and
    // "tar.gz" are dropped.
    static const QRegularExpression plainExtension(QStringLiteral("^[A-Za-z0-9_+-]{1,16}$"));
    QStringList patterns;
    for (QString extension : arguments.value(QStringLiteral("extensions")).toStringList()) {
        extension = extension.trimmed();
        // "*.jpg", ".jpg" and "jpg" all become "jpg", so only the first of them adds a pattern.
        // The comparison is case-sensitive: "JPG" after "jpg" adds a second one.
        if (extension.startsWith(QLatin1String("*.")))
            extension.remove(0, 2);
        else if (extension.startsWith(QLatin1Char('.')))
            extension.remove(0, 1);
        if (plainExtension.match(extension).hasMatch() && !patterns.contains(QStringLiteral("*.") + extension))
            patterns.append(QStringLiteral("*.") + extension);
    }
    if (patterns.isEmpty())
        patterns.append(QStringLiteral("*"));
    QString label = arguments.value(QStringLiteral("label")).toString().simplified();
    // Qt reads the patterns from the brackets of a filter, so brackets in the label could be taken
    // for them: "My (raw) images" becomes "My raw images".
    label.remove(QLatin1Char('(')).remove(QLatin1Char(')'));
    if (label.isEmpty())
        label = QStringLiteral("Files");
    // Both values go into one arg() call, so a "%2" inside the label stays text and is not
    // replaced by the patterns.
    return QStringLiteral("%1 (%2)").arg(label, patterns.join(QLatin1Char(' ')));
}

// The folder the app asks the dialog to open in, when it exists.
void startIn(QFileDialog *dialog, const QVariantMap &arguments)
{
    // A missing or vanished folder leaves the dialog's own starting folder in place.
    const QString folder = arguments.value(QStringLiteral("initialDirectory")).toString();
    if (!folder.isEmpty() && QDir(folder).exists())
        dialog->setDirectory(folder);
}

// The parameters are taken by value because the coroutine outlives the call that started it;
// references could dangle once it suspends.
QCoro::Task<QVariant> openFile(QPointer<QWidget> parent, QVariantMap arguments)
{
    auto *dialog = new QFileDialog(parent, arguments.value(QStringLiteral("title")).toString());
    dialog->setObjectName(QStringLiteral("openFileDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(nameFilter(arguments));
    startIn(dialog, arguments);
    // The dialog is a child of the view and can be deleted with it during the wait. The guard
    // turns null then, and the dialog must not be touched after that.
    QPointer<QFileDialog> guard(dialog);
    dialog->open();
    const int result = co_await qCoro(dialog, &QDialog::finished);
    if (!guard)
        co_return QVariant();
    const QStringList files = dialog->selectedFiles();
    // The selection is read before this. Deletion is deferred because the coroutine may be resumed
    // from inside the dialog's own finished signal.
    dialog->deleteLater();
    if (result != QDialog::Accepted || files.isEmpty())
        co_return QVariant();
    co_return QVariant(files.first());
}

// The filter text doubles as a key: saveFile compares it with the filter the dialog reports to
// find the extension.
struct FileType
{
    QString filter;     // "PNG image (*.png)"
    QString extension;  // "png"
};

// Entries without a plain extension are skipped, so the list can be empty; saveFile then sets
// neither filters nor a default suffix.
QList<FileType> fileTypes(const QVariantMap &arguments)
{
    static const QRegularExpression plainExtension(QStringLiteral("^[A-Za-z0-9_+-]{1,16}$"));
    QList<FileType> types;
    for (const QVariant &entry : arguments.value(QStringLiteral("types")).toList()) {
        const QVariantMap type = entry.toMap();
        const QString extension = type.value(QStringLiteral("extension")).toString().trimmed().remove(QLatin1Char('.'));
        if (!plainExtension.match(extension).hasMatch())
            continue;
        // A map shaped like openFile's arguments lets nameFilter build the text. The extension has
        // already passed the same pattern, so the "*" fallback is not reached here.
        QVariantMap single;
        single.insert(QStringLiteral("label"), type.value(QStringLiteral("label")));
        single.insert(QStringLiteral("extensions"), QStringList{extension});
        types.append({nameFilter(single), extension});
    }
    return types;
}

QCoro::Task<QVariant> saveFile(QPointer<QWidget> parent, QVariantMap arguments)
{
    const QList<FileType> types = fileTypes(arguments);
    auto *dialog = new QFileDialog(parent, arguments.value(QStringLiteral("title")).toString());
    dialog->setObjectName(QStringLiteral("saveFileDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    QStringList filters;
    for (const FileType &type : types)
        filters.append(type.filter);
    if (!filters.isEmpty()) {
        dialog->setNameFilters(filters);
        dialog->setDefaultSuffix(types.first().extension);
        // Keeps the default suffix in step with the chosen filter. The list is captured by value,
        // and the dialog as context object ends the connection with it.
        QObject::connect(dialog, &QFileDialog::filterSelected, dialog, [dialog, types](const QString &filter) {
            for (const FileType &type : types)
                if (type.filter == filter)
                    dialog->setDefaultSuffix(type.extension);
        });
    }
    startIn(dialog, arguments);
    const QString suggested = arguments.value(QStringLiteral("suggestedName")).toString();
    if (!suggested.isEmpty())
        dialog->selectFile(suggested);
    QPointer<QFileDialog> guard(dialog);
    dialog->open();
    const int result = co_await qCoro(dialog, &QDialog::finished);
    if (!guard)
        co_return QVariant();
    const QStringList files = dialog->selectedFiles();
    const QString chosenFilter = dialog->selectedNameFilter();
    dialog->deleteLater();
    if (result != QDialog::Accepted || files.isEmpty())
        co_return QVariant();
    QString path = files.first();
    bool known = false;
    // An ending that belongs to one of the offered types is kept, whichever filter is chosen. With
    // PNG and JPEG offered and PNG chosen, "a.jpg" stays as it is, while "a" becomes "a.png".
    for (const FileType &type : types)
        known = known || path.endsWith(QLatin1Char('.') + type.extension, Qt::CaseInsensitive);
    if (!known) {
        for (const FileType &type : types)
            if (type.filter == chosenFilter)
                path += QLatin1Char('.') + type.extension;
    }
    co_return QVariant(path);
}

} // namespace

void FileSelectorPluginRegisterWithRegistrar(KivoPluginRegistrarRef handle)
{
    engine::PluginRegistrar *registrar = engine::PluginRegistrar::fromHandle(handle);
    // The handler may run after the view is gone; the QPointer then hands the dialog a null parent
    // instead of a dangling one.
    QPointer<QWidget> view = registrar->view();
    registrar->messenger()->setMethodCallHandler(
        QString::fromLatin1(fileSelectorChannel),
        [view](QString method, QVariant arguments) -> QCoro::Task<QVariant> {
            if (method == QLatin1String("openFile"))
                co_return co_await openFile(view, arguments.toMap());
            if (method == QLatin1String("saveFile"))
                co_return co_await saveFile(view, arguments.toMap());
            throw engine::MissingPluginException(QString::fromLatin1(fileSelectorChannel), method);
        });
}
