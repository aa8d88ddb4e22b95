/*
 * Gives document extraction a confined scratch directory, positioned file access inside it, and
 * bounds-checked reads of a source file. A store turns each key into a checked path and hands out
 * file objects whose hooks add them to a shared open set when a handle opens and take them out at
 * close. Stores made by scope() share that set and one write budget with their parent, so
 * release() on any of them can find the files open below its own root. Handles open lazily, except
 * for a newly created file, which is opened at once.
 */
#include "scratch_store.h"

#include "extraction_types.h"

#include <QDir>
#include <QFileInfo>

#include <exception>
#include <filesystem>
#include <system_error>

ScratchScopeError::ScratchScopeError(const QString &k)
    : std::invalid_argument("Outside scratch scope: " + k.toStdString()), key(k) {}

void ScratchWriteBudget::spend(qint64 bytes) {
    // Comparing with what is left avoids the overflow that written + bytes could hit. With limit
    // 100 and written 90, spending 11 fails because 11 > 10, and written stays at 90.
    if (bytes > limit - written) throwDecodeFailed();
    written += bytes;
}

IoScratchFile::IoScratchFile(QString key, Hook onOpen, Hook onClose, std::shared_ptr<ScratchWriteBudget> budget)
    : key_(std::move(key)), onOpen_(std::move(onOpen)), onClose_(std::move(onClose)), budget_(std::move(budget)) {}

IoScratchFile::~IoScratchFile() = default;

// Kept out of the constructor because the open hook calls shared_from_this(), which needs a
// shared_ptr to own the object already.
void IoScratchFile::openForWriting() {
    auto file = std::make_unique<QFile>(key_);
    // NewOnly makes an existing file an error instead of truncating it; ReadWrite lets readAt()
    // use this same handle while the file is still being written.
    if (!file->open(QIODevice::ReadWrite | QIODevice::NewOnly))
        throw std::runtime_error("Cannot create scratch file " + key_.toStdString() + ": " +
                                 file->errorString().toStdString());
    file_ = std::move(file);
    if (onOpen_) onOpen_(this);
}

// A file that was closed, or came from reopen(), gets a read-only handle here on its next use and
// enters the open set again.
QFile &IoScratchFile::handle() {
    if (!file_) {
        auto file = std::make_unique<QFile>(key_);
        if (!file->open(QIODevice::ReadOnly))
            throw std::runtime_error("Cannot open scratch file " + key_.toStdString());
        file_ = std::move(file);
        if (onOpen_) onOpen_(this);
    }
    return *file_;
}

void IoScratchFile::append(const QByteArray &bytes) { writeAt(length_, bytes); }

void IoScratchFile::writeAt(qint64 offset, const QByteArray &bytes) {
    // Charged before the write, and by bytes written rather than file size: overwriting the same
    // range is charged again.
    if (budget_) budget_->spend(bytes.size());
    QFile &f = handle();
    // Reads move the shared handle, so a write seeks unless both the recorded and the real
    // position match; sequential appends skip the seek.
    if (position_ != offset || f.pos() != offset) {
        if (!f.seek(offset)) throw std::runtime_error("Cannot seek scratch file");
    }
    if (f.write(bytes) != bytes.size()) throw std::runtime_error("Cannot write scratch file " + key_.toStdString());
    position_ = offset + bytes.size();
    // Overwriting inside the file must not shrink the length. At length 10, writing 3 bytes at
    // offset 4 gives position 7 and length 10, so the next append lands at 10.
    length_ = std::max(length_, position_);
}

QByteArray IoScratchFile::readAt(qint64 offset, qint64 count) {
    QFile &f = handle();
    if (!f.seek(offset)) throw std::runtime_error("Cannot seek scratch file");
    // Written data must reach the file before it is read back through the same handle.
    f.flush();
    QByteArray out = f.read(count);
    position_ = offset + out.size();
    if (budget_) budget_->read += out.size();
    return out;
}

void IoScratchFile::close() {
    // Taking the handle out first leaves the object closed even when the flush fails, and the hook
    // still runs before that failure is thrown.
    std::unique_ptr<QFile> file = std::move(file_);
    bool failed = false;
    if (file) {
        failed = !file->flush() && file->isWritable();
        file->close();
    }
    if (onClose_) onClose_(this);
    if (failed) throw std::runtime_error("Cannot close scratch file " + key_.toStdString());
}

NativeScratchStore::NativeScratchStore(QString root, std::function<void()> releaser)
    : NativeScratchStore(std::move(root), std::move(releaser), std::make_shared<OpenSet>(),
                         std::make_shared<ScratchWriteBudget>()) {}

NativeScratchStore::NativeScratchStore(QString root, std::function<void()> releaser, std::shared_ptr<OpenSet> open,
                                       std::shared_ptr<ScratchWriteBudget> budget)
    : root_(QDir::cleanPath(root)), releaser_(std::move(releaser)), open_(std::move(open)), budget_(std::move(budget)) {}

QString NativeScratchStore::checked(const QString &key) const {
    // Cleaning comes before the prefix test so that ".." cannot step out: under root /a/b,
    // /a/b/../c becomes /a/c and is refused. The added slash also refuses the sibling /a/bc and
    // the root itself.
    const QString clean = QDir::cleanPath(key);
    if (!QDir::isAbsolutePath(clean) || !clean.startsWith(root_ + QLatin1Char('/')) ||
        clean.size() <= root_.size() + 1)
        throw ScratchScopeError(key);
    return clean;
}

IoScratchFile::Hook NativeScratchStore::onOpen() const {
    // The set owns the files and the files own their hooks, so a strong pointer here would form a
    // cycle that keeps them all alive.
    std::weak_ptr<OpenSet> set = open_;
    return [set](IoScratchFile *file) {
        if (auto s = set.lock()) s->insert(file->shared_from_this());
    };
}

IoScratchFile::Hook NativeScratchStore::onClose() const {
    std::weak_ptr<OpenSet> set = open_;
    return [set](IoScratchFile *file) {
        if (auto s = set.lock()) {
            for (auto it = s->begin(); it != s->end(); ++it)
                if (it->get() == file) {
                    s->erase(it);
                    break;
                }
        }
    };
}

std::shared_ptr<IoScratchFile> NativeScratchStore::createFile(const QString &key) {
    const QString path = checked(key);
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent)) throw std::runtime_error("Cannot create scratch directory " + parent.toStdString());
    auto file = std::make_shared<IoScratchFile>(path, onOpen(), onClose(), budget_);
    file->openForWriting();
    return file;
}

std::shared_ptr<IoScratchFile> NativeScratchStore::reopen(const QString &key) {
    const QString path = checked(key);
    // Sharing the open object gives the caller the writer's handle and current length. Otherwise
    // the new object joins the open set only once it is first read.
    for (const auto &file : *open_)
        if (file->key() == path) return file;
    return std::make_shared<IoScratchFile>(path, onOpen(), onClose(), budget_);
}

bool NativeScratchStore::isOpen(const QString &key) const {
    const QString path = checked(key);
    for (const auto &file : *open_)
        if (file->key() == path) return true;
    return false;
}

void NativeScratchStore::writeBytes(const QString &key, const QByteArray &bytes) {
    const QString path = checked(key);
    // Spent before the file is opened with Truncate, so going over the budget leaves existing
    // content untouched.
    budget_->spend(bytes.size());
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("Cannot write scratch file " + path.toStdString());
}

NativeScratchStore NativeScratchStore::scope(const QString &key) const {
    // With no releaser, release() on the scoped store deletes just its own directory.
    return NativeScratchStore(checked(key), nullptr, open_, budget_);
}

void NativeScratchStore::release() {
    std::exception_ptr first;
    // Closing a file erases it from the open set, so the matches are copied first; looping over
    // the set itself would invalidate the iterator. The copies also keep each file alive through
    // its close().
    std::vector<std::shared_ptr<IoScratchFile>> inside;
    for (const auto &file : *open_)
        if (file->key().startsWith(root_ + QLatin1Char('/'))) inside.push_back(file);
    for (const auto &file : inside) {
        try {
            file->close();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    try {
        if (releaser_) {
            releaser_();
        } else {
            removeDirectoryTree(root_);
        }
    } catch (...) {
        if (!first) first = std::current_exception();
    }
    if (first) std::rethrow_exception(first);
}

QFile &IoByteSource::handle() {
    if (!file_) {
        auto file = std::make_unique<QFile>(path_);
        // Every read names its own offset: a read buffer would be dropped at each seek and refilled.
        if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) throwExtraction(AttachmentFailureReason::decodeFailed);
        size_ = file->size();
        file_ = std::move(file);
    }
    return *file_;
}

qint64 IoByteSource::length() {
    handle();
    return size_;
}

QByteArray IoByteSource::read(qint64 offset, qint64 count) {
    QFile &f = handle();
    // Subtracting from size_ keeps offset + count from overflowing. For a file of 100 bytes,
    // offset 90 with count 11 fails, while offset 100 with count 0 passes and returns empty.
    if (offset < 0 || count < 0 || offset > size_ || count > size_ - offset)
        throwExtraction(AttachmentFailureReason::decodeFailed);
    if (count == 0) return {};
    // A read that follows the last one needs no seek, which would cost a call into the system.
    if (f.pos() != offset && !f.seek(offset)) throwExtraction(AttachmentFailureReason::decodeFailed);
    QByteArray out = f.read(count);
    if (out.size() != count) throwExtraction(AttachmentFailureReason::decodeFailed);
    return out;
}

// A later read or length() opens the path again and takes its size anew.
void IoByteSource::close() { file_.reset(); }

void writeSpillInt64(QByteArray &bytes, qsizetype offset, qint64 value) {
    // Checked before the buffer is touched, so a refused value leaves it unchanged.
    if (value < 0) throw std::out_of_range("Value not in range: " + std::to_string(value));
    if (bytes.size() < offset + 8) bytes.resize(offset + 8);
    const auto u = quint64(value);
    for (int i = 0; i < 4; ++i) bytes[offset + i] = char((u >> (8 * i)) & 0xff);
    // Dividing by 2^32 gives the high word. The value 4294967298 has low word 2 and high word 1,
    // stored as 02 00 00 00 01 00 00 00.
    const quint64 high = u / 4294967296ull;
    for (int i = 0; i < 4; ++i) bytes[offset + 4 + i] = char((high >> (8 * i)) & 0xff);
}

qint64 readSpillInt64(const char *bytes) {
    quint64 v = 0;
    // Starts at the most significant byte, the last one stored. The uchar cast stops a byte of
    // 0x80 or more from being sign-extended over the others. The caller must supply 8 readable
    // bytes.
    for (int i = 7; i >= 0; --i) v = (v << 8) | quint64(uchar(bytes[i]));
    return qint64(v);
}

void removeDirectoryTree(const QString &path) {
    // An empty or relative path would name the working directory or something below it.
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        throw std::invalid_argument("Scratch directory must be an absolute path: " + path.toStdString());
    // A real directory goes by the standard library's walk, which costs a fraction of QDir's (a file
    // info per entry); anything else, or a walk that fails partway, is left to QDir as before, which
    // deletes all it can.
#ifdef Q_OS_WIN
    const std::filesystem::path native(path.toStdWString());
#else
    const std::filesystem::path native(QFile::encodeName(path).toStdString());
#endif
    std::error_code failed;
    // symlink_status does not follow links, so a link to a directory is not taken for a real
    // directory here.
    const std::filesystem::file_type type = std::filesystem::symlink_status(native, failed).type();
    if (type == std::filesystem::file_type::not_found) return;
    if (type == std::filesystem::file_type::directory) {
        // The error_code overload reports a failed deletion through its argument, so control falls
        // through to QDir below.
        std::filesystem::remove_all(native, failed);
        if (!failed) return;
    }
    QDir dir(path);
    if (dir.exists() && !dir.removeRecursively())
        throw std::runtime_error("Cannot delete scratch directory " + path.toStdString());
}
