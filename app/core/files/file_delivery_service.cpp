/*
 * Carries an export's bytes to a file the user picks and turns the failures it meets into an
 * ExportResult. saveBytes runs the injected save function through attemptSave, which converts
 * exceptions into a plain value, so the retry loop can decide whether to stop or to wait and try
 * again. The default save function, saveThroughDialog, shows the dialog, compares the free space
 * and writes the file; it signals a failure by throwing SaveFailure and a closed dialog by an
 * empty path. sanitizeFilename stands apart: saveBytes passes the proposed name on unchanged, so a
 * caller that wants it cleaned does that first.
 */
#include "core/files/file_delivery_service.h"

#include "runtime/clock.h"
#include "runtime/logger.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStorageInfo>

#include <qcoro/qcorosignal.h>

namespace {

const QString kCancelled = QStringLiteral("Export was cancelled");
const QString kPermissionDenied = QStringLiteral("Permission denied to save file. Please grant storage access.");
const QString kDiskFull = QStringLiteral("Not enough disk space to save the export.");

bool unsafeChar(char32_t c) {
    // These are the C0 controls, DEL and the C1 controls; 0xa0, the no-break space, is the first
    // character above them that is kept.
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) return true;
    switch (c) {
    case U'<': case U'>': case U':': case U'"': case U'/': case U'\\': case U'|': case U'?': case U'*': return true;
    default: return false;
    }
}

bool reservedDeviceName(const QString &name) {
    // An extension has to start with a dot, so "con" and "CON.txt" match but "console" does not.
    static const QRegularExpression reserved(QStringLiteral("^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\\..*)?\\z"),
                                             QRegularExpression::CaseInsensitiveOption |
                                                 QRegularExpression::DotMatchesEverythingOption);
    return reserved.match(name).hasMatch();
}

QString withoutTrailingDotsAndSpaces(QString name) {
    while (!name.isEmpty() && (name.endsWith(u'.') || name.endsWith(u' '))) name.chop(1);
    return name;
}

// The longest prefix of whole characters (code points) within `maxBytes` UTF-8 bytes.
QString cutToUtf8Bytes(const QString &name, int maxBytes) {
    QString out;
    int bytes = 0;
    for (qsizetype i = 0; i < name.size();) {
        // A surrogate pair is taken as one character of width 2, so the cut cannot leave half of
        // it; a lone surrogate has width 1. With "aé" and an emoji in 4 bytes, "a" takes 1 and "é"
        // 2, and the emoji's 4 would make 7, so "aé" is the result.
        const qsizetype width = name.at(i).isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate() ? 2 : 1;
        const QString character = name.mid(i, width);
        const int characterBytes = int(character.toUtf8().size());
        // Stops at the first character that does not fit instead of trying shorter ones after it,
        // which keeps the result a prefix.
        if (bytes + characterBytes > maxBytes) break;
        out += character;
        bytes += characterBytes;
        i += width;
    }
    return out;
}

}  // namespace

FileDeliveryService::FileDeliveryService(SaveFunction save) : save_(save ? std::move(save) : systemSaveDialog()) { }

QString FileDeliveryService::sanitizeFilename(const QString &name, int maxUtf8Bytes) {
    QString safe;
    safe.reserve(name.size());
    for (const char32_t c : name.toUcs4()) {
        if (unsafeChar(c)) safe += u'_';
        else safe += QString::fromUcs4(&c, 1);
    }
    const int bound = std::max(0, maxUtf8Bytes);
    // The trim follows the cut because the cut can expose a new trailing blank: "ab cd" in 3 bytes
    // becomes "ab " and then "ab".
    safe = withoutTrailingDotsAndSpaces(cutToUtf8Bytes(safe, bound));
    if (safe.isEmpty()) safe = QStringLiteral("untitled");
    // Checked on the cut name: the cut can leave a device name ("CON" and the blanks after it).
    if (reservedDeviceName(safe)) safe = withoutTrailingDotsAndSpaces(cutToUtf8Bytes(u'_' + safe, bound));
    return safe.isEmpty() ? QStringLiteral("untitled") : safe;
}

namespace {

// One attempt's outcome: the path, a closed dialog (neither set), or the failure's kind.
struct Attempt {
    std::optional<QString> path;
    std::optional<SaveFailure::Kind> failure;
};

// Both parameters are taken by value so that they live in the coroutine's frame while the save is
// suspended.
QCoro::Task<Attempt> attemptSave(SaveFunction save, SaveRequest request) {
    Attempt attempt;
    try {
        // The call itself is inside the try as well, so a save function that throws before it
        // returns a task is handled like one whose task fails.
        QCoro::Task<std::optional<QString>> task = save(std::move(request));
        attempt.path = co_await std::move(task);
    } catch (const SaveFailure &failure) {
        attempt.failure = failure.kind();
    } catch (const std::exception &) {
        attempt.failure = SaveFailure::Kind::Other;
    }
    co_return attempt;
}

}  // namespace

QCoro::Task<ExportResult> FileDeliveryService::saveBytes(QByteArray bytes, QString dialogTitle, QString extension,
                                                         QString fileName) const {
    const SaveFunction save = save_;  // copied before the first suspension: the service may go
    // Being const, the request is copied for each attempt; the move in attemptSave uses up only
    // that copy, and a retry still has the bytes and names.
    const SaveRequest request{std::move(bytes), std::move(dialogTitle), std::move(extension), std::move(fileName)};
    const qint64 size = request.bytes.size();
    // Locals of the loop live in the frame, outside the loop's scope: GCC 12 mishandles loop-scoped
    // variables that live across a suspension.
    Attempt attempt;
    int number = 0;
    while (true) {
        ++number;
        QCoro::Task<Attempt> task = attemptSave(save, request);
        attempt = co_await std::move(task);
        // A closed dialog sets no failure, so it leaves the loop here like a finished save and is
        // not retried.
        if (!attempt.failure) break;
        logger().w(QStringLiteral("[FileDelivery] Save attempt %1 of %2 failed").arg(number).arg(kSaveAttempts));
        // Tested before the wait, so the last attempt is not followed by a pointless sleep.
        if (*attempt.failure == SaveFailure::Kind::DiskFull || number >= kSaveAttempts) break;
        // With three attempts the waits are 100 ms after the first and 200 ms after the second.
        QCoro::Task<void> wait = Clock::instance().sleep(std::chrono::milliseconds(100 * number));
        co_await std::move(wait);
    }
    if (!attempt.failure) {
        if (!attempt.path) co_return ExportResult::failed(ExportErrorType::Cancelled, kCancelled);
        co_return ExportResult::saved(QFileInfo(*attempt.path).fileName(), size);
    }
    switch (*attempt.failure) {
    case SaveFailure::Kind::DiskFull: co_return ExportResult::failed(ExportErrorType::DiskFull, kDiskFull);
    case SaveFailure::Kind::PermissionDenied:
        co_return ExportResult::failed(ExportErrorType::PermissionDenied, kPermissionDenied);
    case SaveFailure::Kind::Other: break;
    }
    co_return ExportResult::failed(ExportErrorType::Unknown, QStringLiteral("Failed to save file"));
}

namespace {

// Each call builds its own dialog, so a retry by saveBytes asks the user for a place again.
QCoro::Task<std::optional<QString>> saveThroughDialog(SaveRequest request) {
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        throw SaveFailure(SaveFailure::Kind::Other, "no save dialog without the widget application");
    // The dialog has no parent to delete it, and it can be destroyed while this coroutine is
    // suspended; the QPointer then reads as null.
    QPointer<QFileDialog> dialog = new QFileDialog(nullptr, request.dialogTitle);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (!request.extension.isEmpty()) {
        dialog->setDefaultSuffix(request.extension);
        dialog->setNameFilter(QStringLiteral("*.") + request.extension);
    }
    // A Downloads folder that is not there would leave the dialog in the App's working directory.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    dialog->setDirectory(!folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath());
    dialog->selectFile(request.fileName);
    dialog->open();
    QCoro::Task<int> finished = qCoro(dialog.data(), &QFileDialog::finished);
    const int outcome = co_await std::move(finished);
    if (!dialog) co_return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    // Scheduled before the outcome is examined, so the dialog is released on the cancelled, failed
    // and successful paths alike.
    dialog->deleteLater();
    if (outcome != QDialog::Accepted || chosen.isEmpty()) co_return std::nullopt;
    const QString path = chosen.first();

    const QStorageInfo storage(QFileInfo(path).absolutePath());
    // A volume that cannot be measured is let through, and the write itself then decides. The
    // comparison is strict: free space equal to the size passes.
    if (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < request.bytes.size())
        throw SaveFailure(SaveFailure::Kind::DiskFull, "not enough space");
    // QSaveFile writes to a temporary file and replaces the target on commit, so a throw before
    // that leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw SaveFailure(file.error() == QFileDevice::PermissionsError || file.error() == QFileDevice::OpenError
                              ? SaveFailure::Kind::PermissionDenied
                              : SaveFailure::Kind::Other,
                          "cannot open the file");
    }
    // The commit runs only after a complete write, because a short write already makes the
    // condition true.
    if (file.write(request.bytes) != request.bytes.size() || !file.commit())
        throw SaveFailure(file.error() == QFileDevice::PermissionsError ? SaveFailure::Kind::PermissionDenied
                                                                         : SaveFailure::Kind::Other,
                          "cannot write the file");
    co_return path;
}

}  // namespace

SaveFunction FileDeliveryService::systemSaveDialog() { return saveThroughDialog; }
