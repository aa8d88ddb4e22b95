#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>

// A staged path and the function that deletes it.
class StagedFile {
public:
    using Releaser = std::function<void(const QString &path)>;
    StagedFile() = default;
    StagedFile(QString path, Releaser release) : path_(std::move(path)), release_(std::move(release)) {}
    const QString &path() const { return path_; }
    void release() const {
        if (release_) release_(path_);
    }

private:
    QString path_;
    Releaser release_;
};
// A staged directory: the document's scratch directory.
using StagedDir = StagedFile;

// A key outside the store's root.
struct ScratchScopeError : std::invalid_argument {
    explicit ScratchScopeError(const QString &key);
    QString key;
};

class NativeScratchStore;

// How many bytes the files of one store and its scopes may write together: a hostile document
// must not turn a small archive into gigabytes of scratch. Past the limit a write fails with
// decodeFailed, fatal, before anything reaches the disk.
struct ScratchWriteBudget {
    qint64 limit = std::numeric_limits<qint64>::max();
    qint64 written = 0;
    qint64 read = 0;  // bytes read back through the store's files, unbounded (tests, benchmarks)
    void spend(qint64 bytes);
};

// Positioned reads and writes over one handle of a file in the scratch directory.
class IoScratchFile : public std::enable_shared_from_this<IoScratchFile> {
public:
    using Hook = std::function<void(IoScratchFile *)>;
    IoScratchFile(QString key, Hook onOpen, Hook onClose, std::shared_ptr<ScratchWriteBudget> budget = nullptr);
    ~IoScratchFile();

    const QString &key() const { return key_; }
    qint64 length() const { return length_; }
    void append(const QByteArray &bytes);
    void writeAt(qint64 offset, const QByteArray &bytes);
    // Up to `count` bytes at `offset`, fewer at the end of the file.
    QByteArray readAt(qint64 offset, qint64 count);
    void close();

private:
    friend class NativeScratchStore;
    void openForWriting();
    QFile &handle();

    QString key_;
    std::unique_ptr<QFile> file_;
    qint64 position_ = 0;
    qint64 length_ = 0;
    Hook onOpen_;
    Hook onClose_;
    std::shared_ptr<ScratchWriteBudget> budget_;
};

// The only way sessions create and reopen files in the scratch directory. Every key must lie
// strictly inside the root.
class NativeScratchStore {
public:
    using OpenSet = std::set<std::shared_ptr<IoScratchFile>>;
    NativeScratchStore(QString root, std::function<void()> releaser);

    const QString &root() const { return root_; }
    // Creates the file (and missing parent directories); fails when it exists.
    std::shared_ptr<IoScratchFile> createFile(const QString &key);
    // The open writer of the key, or a new object that opens the file read-only on first read.
    std::shared_ptr<IoScratchFile> reopen(const QString &key);
    // Whether the key has an open handle in this store's open set (a reader that finds none
    // closes what it reopened once done, so handles do not pile up until release).
    bool isOpen(const QString &key) const;
    void writeBytes(const QString &key, const QByteArray &bytes);
    // Bounds what this store and every store scoped from it may write from now on, together.
    void limitWrites(qint64 bytes) { budget_->limit = bytes; }
    qint64 bytesWritten() const { return budget_->written; }
    qint64 bytesRead() const { return budget_->read; }
    // A store rooted below this one, sharing its open set, without a releaser.
    NativeScratchStore scope(const QString &key) const;
    // Closes the open files below the root, then runs the releaser or deletes the root; every
    // step runs and the first failure is rethrown.
    void release();
    // Number of files open through this store and its scopes (tests).
    size_t openCount() const { return open_->size(); }

private:
    NativeScratchStore(QString root, std::function<void()> releaser, std::shared_ptr<OpenSet> open,
                       std::shared_ptr<ScratchWriteBudget> budget);
    QString checked(const QString &key) const;
    IoScratchFile::Hook onOpen() const;
    IoScratchFile::Hook onClose() const;

    QString root_;
    std::function<void()> releaser_;
    std::shared_ptr<OpenSet> open_;
    std::shared_ptr<ScratchWriteBudget> budget_;
};

// Exact reads of a file by absolute offset; every failure is decodeFailed, fatal.
class IoByteSource {
public:
    explicit IoByteSource(QString path) : path_(std::move(path)) {}
    qint64 length();
    QByteArray read(qint64 offset, qint64 count);
    void close();
    const QString &path() const { return path_; }

private:
    QFile &handle();
    QString path_;
    std::unique_ptr<QFile> file_;
    qint64 size_ = 0;  // taken at open: asking the file again would cost a stat for every read
};

// Writes `value` as 8 little-endian bytes at `offset` (low 32-bit word first); a negative value
// is a std::out_of_range "Value not in range".
void writeSpillInt64(QByteArray &bytes, qsizetype offset, qint64 value);
qint64 readSpillInt64(const char *bytes);

// Deletes a directory and everything in it, if it exists; an empty or relative path is refused
// (std::invalid_argument) and nothing is deleted.
void removeDirectoryTree(const QString &path);
