/*
 * Keeps copies of attached files in one directory per user under a root that the host names, and
 * finds, hashes and deletes them there. A copy goes through name checks, the root lookup, a
 * containment check on the user's directory, the copy itself and then the digest of what was
 * written. Later calls take the stored relative path together with the root and resolve it again
 * each time. Copying and hashing run on a background thread; the checks and deletions run on the
 * caller's.
 */
#include "features/attachments/attachment_files.h"

#include "core/files/background_worker.h"
#include "features/attachments/attachment_file_types.h"
#include "runtime/method_channel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

const QString IoAttachmentFiles::kChannel = QStringLiteral("com.rozi.attachment_storage");

namespace {

// Compares cleaned text without touching the disk. The separator is added to the parent so that
// "/data/ab" does not count as inside "/data/a", and equal paths do not count either. The root "/"
// has its own branch, since adding a separator would make "//".
bool lexicallyWithin(const QString &parent, const QString &child) {
    const QString p = QDir::cleanPath(parent);
    const QString c = QDir::cleanPath(child);
    if (p == QLatin1String("/")) return c.startsWith(QLatin1Char('/')) && c != p;
    return c.startsWith(p + QLatin1Char('/'));
}

// A leading separator, a network prefix or a drive letter with a colon and a separator.
bool hasRootPrefix(const QString &path) {
    if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\'))) return true;
    // Drive letters are tested by hand because QDir::isAbsolutePath does not see "C:\x" as
    // absolute on Unix.
    return path.size() >= 3 && path[0].isLetter() && path[1] == QLatin1Char(':') &&
           (path[2] == QLatin1Char('/') || path[2] == QLatin1Char('\\'));
}

}  // namespace

void IoAttachmentFiles::validateSegment(const QString &segment) {
    static const QRegularExpression reserved(QStringLiteral("^(con|prn|aux|nul|com[1-9]|lpt[1-9])$"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QString forbidden = QStringLiteral("/\\<>:\"|?*");
    // Refusing a leading dot rules out "." and "..", and also keeps a user id from naming the
    // ".staging" directory that stagingRoot() makes beside the user directories.
    bool ok = !segment.isEmpty() && !segment.startsWith(QLatin1Char('.')) && !segment.endsWith(QLatin1Char('.')) &&
              !segment.endsWith(QLatin1Char(' '));
    for (const QChar c : segment) {
        if (!ok) break;
        if (c.unicode() < 0x20 || forbidden.contains(c)) ok = false;
    }
    // The expression is anchored at both ends and ignores case: "CON" is refused, "console" is
    // not.
    if (ok && reserved.match(segment).hasMatch()) ok = false;
    if (!ok) throw std::invalid_argument("Expected one path segment");
}

bool IoAttachmentFiles::isWithin(const QString &parent, const QString &child) {
    if (!lexicallyWithin(parent, child)) return false;
    // canonicalFilePath() resolves links and is empty for a path that does not exist. Callers
    // therefore create a directory before they ask whether it lies inside the root.
    const QString realParent = QFileInfo(QDir::cleanPath(parent)).canonicalFilePath();
    const QString realChild = QFileInfo(QDir::cleanPath(child)).canonicalFilePath();
    if (realParent.isEmpty() || realChild.isEmpty()) return false;
    return lexicallyWithin(realParent, realChild);
}

QCoro::Task<QString> IoAttachmentFiles::root() {
    if (*root_) {
        const QString cached = **root_;  // a copy: co_return would move the member out
        co_return cached;
    }
    // After the wait only this copy is used: the instance may be gone by then.
    const std::shared_ptr<std::optional<QString>> cache = root_;
    const MethodChannel channel(kChannel);
    // The cache is filled after a good answer, so a failed call leaves it empty and the next call
    // asks the host again. Calls that overlap before the first answer each send their own request.
    QCoro::Task<QVariant> asking = channel.invokeMethod(QStringLiteral("prepareRoot"));
    const QVariant reply = co_await std::move(asking);
    if (reply.typeId() != QMetaType::QString) throw AttachmentFileError("Invalid attachment root");
    const QString path = reply.toString();
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) throw AttachmentFileError("Invalid attachment root");
    const QString clean = QDir::cleanPath(path);
    if (!QDir().mkpath(clean)) throw AttachmentFileError("Invalid attachment root");
    *cache = clean;
    co_return clean;
}

QCoro::Task<QString> IoAttachmentFiles::stagingRoot() {
    QCoro::Task<QString> resolving = root();
    const QString base = co_await std::move(resolving);
    const QString staging = base + QStringLiteral("/.staging");
    // The result needs no check here: if the directory was not created, isWithin() finds no
    // canonical path and the next line throws. A ".staging" link that leads out of the root fails
    // there as well.
    QDir().mkpath(staging);
    if (!isWithin(base, staging)) throw AttachmentFileError("Invalid staging directory");
    co_return staging;
}

QCoro::Task<QString> IoAttachmentFiles::sha256Of(QString path) {
    // A pipe or a device would be read for ever (or block the open) on the main loop.
    if (!QFileInfo(path).isFile()) throw AttachmentFileError("Expected an original file");
    // Read on a pool thread: a large file must not hold the main loop.
    QCoro::Task<QString> reading = runInBackground<QString>([path]() -> QString {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) throw AttachmentFileError("Cannot read original");
        QCryptographicHash hash(QCryptographicHash::Sha256);
        // addData() reads the device to its end and returns false when a read fails, so a partial
        // read does not yield a digest.
        if (!hash.addData(&file)) throw AttachmentFileError("Cannot read original");
        return QString::fromLatin1(hash.result().toHex());
    });
    co_return co_await std::move(reading);
}

QCoro::Task<bool> IoAttachmentFiles::isDirectory(QString path) { co_return QFileInfo(path).isDir(); }

QCoro::Task<CopiedOriginal> IoAttachmentFiles::copyIn(QStringList allowedExtensions, QString attachmentId, QString sourcePath,
                                                      QString userId) {
    // Both ids become path parts below, so they are checked before anything is created on disk.
    validateSegment(userId);
    validateSegment(attachmentId);
    const QString bare = AttachmentFileTypes::extension(sourcePath);
    const std::optional<QString> mime = AttachmentFileTypes::mimeForExtension(bare);
    // The extension is lower-case and has no dot, so the allowed list must be written the same
    // way: "PDF" or ".pdf" in it would match nothing.
    if (bare.isEmpty() || !allowedExtensions.contains(bare) || !mime) throw UnsupportedOriginalFormat();
    const QFileInfo source(sourcePath);
    if (!source.isFile()) throw AttachmentFileError("Expected an original file");

    QCoro::Task<QString> resolving = root();
    const QString base = co_await std::move(resolving);
    const QString userDir = base + QLatin1Char('/') + userId;
    QDir().mkpath(userDir);
    if (!isWithin(base, userDir)) throw AttachmentFileError("Invalid attachment directory");
    const QString name = attachmentId + QLatin1Char('.') + bare;
    const QString target = userDir + QLatin1Char('/') + name;
    const QFileInfo existing(target);
    // exists() follows links and is false for a link whose target is gone, hence the separate link
    // test. A link in the target's place is refused, because replacing or writing through it could
    // reach another file.
    if (existing.exists() || existing.isSymLink()) {
        if (existing.isSymLink() || !isWithin(base, target)) throw AttachmentFileError("Invalid attachment path");
    }
    const QString localPath = userId + QLatin1Char('/') + name;
    try {
        // QFile::copy does not overwrite, so an earlier copy with the same name has to go first.
        if (existing.exists() && !QFile::remove(target)) throw AttachmentFileError("Cannot replace original");
        QCoro::Task<bool> copying = runInBackground<bool>([sourcePath, target] { return QFile::copy(sourcePath, target); });
        if (!co_await std::move(copying)) throw AttachmentFileError("Cannot copy original");
        // Size and digest are taken from the copy and not from the source, so they describe the
        // bytes that were stored even if the source changes meanwhile.
        const qint64 length = QFileInfo(target).size();
        QCoro::Task<QString> digesting = sha256Of(target);
        const QString digest = co_await std::move(digesting);
        co_return CopiedOriginal{localPath, length, digest, *mime};
    } catch (...) {
        // The first failure is held while the copy is removed, so that a second error during
        // cleanup cannot replace it. It is rethrown unless the removal failed; then the caller
        // gets the relative path of what may remain.
        const std::exception_ptr failure = std::current_exception();
        bool cleaned = true;
        try {
            if (QFileInfo(target).isFile() && isWithin(base, target) && !QFile::remove(target)) cleaned = false;
        } catch (...) {
            cleaned = false;
        }
        if (!cleaned) throw OriginalCleanupFailure(CopiedOriginal{localPath, 0, QString(), *mime});
        std::rethrow_exception(failure);
    }
}

std::optional<QString> IoAttachmentFiles::resolveOriginal(const std::optional<QString> &localPath, const QString &root) {
    if (!localPath || localPath->isEmpty() || !QDir::isAbsolutePath(root)) return std::nullopt;
    if (hasRootPrefix(*localPath) || QDir::isAbsolutePath(*localPath)) return std::nullopt;
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList segments = localPath->split(separators);
    // Whole segments are compared, split at both kinds of separator: "u1/../u2/a.pdf" is refused
    // although it would stay under the root, while "u1/a..b.pdf" passes.
    if (segments.contains(QStringLiteral(".."))) return std::nullopt;
    const QString joined = QDir::cleanPath(root + QLatin1Char('/') + *localPath);
    if (!QFileInfo(joined).isFile()) return std::nullopt;
    if (!isWithin(root, joined)) return std::nullopt;
    return joined;
}

QCoro::Task<void> IoAttachmentFiles::deleteOriginal(std::optional<QString> localPath, QString root) {
    const std::optional<QString> path = resolveOriginal(localPath, root);
    if (!path) co_return;
    // The checked path is removed: when it is a link inside the root, the link goes, never the
    // file it names.
    if (!QFile::remove(*path)) throw AttachmentFileError("Cannot delete original");
    co_return;
}

QCoro::Task<void> IoAttachmentFiles::deleteUserDir(QString userId, QString root) {
    validateSegment(userId);
    const QString dir = QDir::cleanPath(root + QLatin1Char('/') + userId);
    const QFileInfo info(dir);
    // A directory that is gone counts as deleted, so the call can be repeated. A link is left
    // alone, and its target with it.
    if (!info.exists() || info.isSymLink() || !info.isDir()) co_return;
    if (!isWithin(root, dir)) co_return;
    if (!QDir(dir).removeRecursively()) throw AttachmentFileError("Cannot delete attachment directory");
    co_return;
}
