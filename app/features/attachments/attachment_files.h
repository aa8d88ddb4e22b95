#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

// A failure of the attachment file store. It never carries a path, so no user path reaches logs
// or crash reports through it.
class AttachmentFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The extension is not among the allowed ones, or has no MIME type.
class UnsupportedOriginalFormat : public std::runtime_error {
public:
    UnsupportedOriginalFormat() : std::runtime_error("Unsupported original format") {}
};

// What a copy-in stored: the relative path "<userId>/<attachmentId><ext>", the copy's size and
// SHA-256 (64 lower-case hex digits) and its MIME type.
struct CopiedOriginal {
    QString localPath;
    qint64 byteSize = 0;
    QString sha256;
    QString mimeType;
    bool operator==(const CopiedOriginal &) const = default;
};

// A failed copy-in could not remove what it had written: a file may remain at
// `original.localPath` (size 0, no digest) and must be removed later.
class OriginalCleanupFailure : public std::runtime_error {
public:
    explicit OriginalCleanupFailure(CopiedOriginal original)
        : std::runtime_error("Original cleanup failed"), original(std::move(original)) {}
    CopiedOriginal original;
};

// The App's copies of attached files ("originals") under the attachment root the host gives
// ("com.rozi.attachment_storage" "prepareRoot"): `<root>/<userId>/<attachmentId><ext>`. Every path
// it builds or reads is made of checked single segments and is accepted only inside the root once
// symbolic links are resolved. Each user of the store makes its own instance; the root is cached
// per instance after the first good answer.
class IoAttachmentFiles {
public:
    static const QString kChannel;  // "com.rozi.attachment_storage"

    QCoro::Task<QString> root();
    // "<root>/.staging", created when missing; it must lie inside the root.
    QCoro::Task<QString> stagingRoot();
    QCoro::Task<CopiedOriginal> copyIn(QStringList allowedExtensions, QString attachmentId, QString sourcePath, QString userId);
    // SHA-256 of the file's bytes, read as a stream.
    static QCoro::Task<QString> sha256Of(QString path);
    static QCoro::Task<bool> isDirectory(QString path);

    // The absolute path of a stored original; none when the local path is empty, absolute,
    // climbs, names nothing, or leads out of the root through a link.
    static std::optional<QString> resolveOriginal(const std::optional<QString> &localPath, const QString &root);
    static bool isAppOwnedOriginal(const std::optional<QString> &localPath, const QString &root) {
        return resolveOriginal(localPath, root).has_value();
    }
    // Deletes the resolved original; nothing when it does not resolve. Deletion errors are thrown.
    static QCoro::Task<void> deleteOriginal(std::optional<QString> localPath, QString root);
    // Deletes "<root>/<userId>" with everything in it when it exists inside the root.
    static QCoro::Task<void> deleteUserDir(QString userId, QString root);

    // std::invalid_argument "Expected one path segment" unless `segment` is one safe file name.
    static void validateSegment(const QString &segment);
    // `child` lies strictly inside `parent`, lexically and with every link resolved; a path that
    // does not exist is not inside.
    static bool isWithin(const QString &parent, const QString &child);

    // Tests: the root without asking the host.
    void setRootForTesting(const QString &root) { *root_ = root; }

private:
    // Shared with a root() still waiting for the host, which writes it even when this instance
    // was destroyed meanwhile (its owner went away).
    std::shared_ptr<std::optional<QString>> root_ = std::make_shared<std::optional<QString>>();
};
