#pragma once

// Digests of files read on a worker thread, so that large model files never block the event loop.
#include "core/files/background_worker.h"

#include "runtime/sha256.h"

#include <QFile>
#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

#include <sys/stat.h>

namespace file_digest_detail {

// What identifies one state of a file's bytes: device, inode, size, and the modification and
// status-change times (ns); the last cannot be set back by any program.
struct FileStamp {
    quint64 device = 0, inode = 0;
    qint64 size = -1, modifiedNs = 0, changedNs = 0;
    bool operator==(const FileStamp &) const = default;
};

inline std::optional<FileStamp> stampOf(const QString &path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileStamp{quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
                     qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                     qint64(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

struct Remembered {
    std::mutex lock;
    QHash<QString, std::pair<FileStamp, QString>> digests;  // at most kMax entries
    static constexpr qsizetype kMax = 64;
};

inline Remembered &remembered() {
    static Remembered r;
    return r;
}

}  // namespace file_digest_detail

// Remembers `digest` as the SHA-256 of the file at `path` as it is now (computed while it was
// written, so that checking it does not read the file a second time). Forgotten as soon as the
// file's size, inode, modification or status-change time change.
inline void rememberFileSha256(const QString &path, const QString &digest) {
    using namespace file_digest_detail;
    const auto stamp = stampOf(path);
    auto &r = remembered();
    const std::lock_guard guard(r.lock);
    if (!stamp) {
        r.digests.remove(path);
        return;
    }
    if (r.digests.size() >= Remembered::kMax && !r.digests.contains(path)) r.digests.clear();
    r.digests.insert(path, {*stamp, digest.toLower()});
}

// The remembered digest of `path` while the file is unchanged since it was remembered.
inline std::optional<QString> rememberedFileSha256(const QString &path) {
    using namespace file_digest_detail;
    const auto stamp = stampOf(path);
    auto &r = remembered();
    const std::lock_guard guard(r.lock);
    const auto it = r.digests.constFind(path);
    if (it == r.digests.cend()) return std::nullopt;
    if (!stamp || !(it->first == *stamp)) {
        r.digests.erase(it);
        return std::nullopt;
    }
    return it->second;
}

// The SHA-256 of a file as lowercase hexadecimal; nothing when the file cannot be read.
inline QCoro::Task<std::optional<QString>> fileSha256(QString path) {
    return runInBackground<std::optional<QString>>([path]() -> std::optional<QString> {
        if (auto known = rememberedFileSha256(path)) return known;
        // The system's cryptography library, with the processor's SHA instructions: a model file of
        // hundreds of megabytes is checked at about the speed of sha256sum.
        const std::optional<QByteArray> digest = fileSha256Digest(path);
        if (!digest) return std::nullopt;
        return QString::fromLatin1(digest->toHex());
    });
}
