#pragma once

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "rest_codec.h"
#include "value.h"

namespace SQLite {
class Database;
}

namespace firebase {

// The persisted local cache of one database: the last known server state of documents and the
// queue of writes not yet acknowledged, in one SQLite file. Every change is one SQLite
// transaction; the in-memory mirror changes only after the transaction committed, so a failure
// leaves both as they were.
class LocalStore {
public:
    struct Entry {
        bool exists = false;  // false: known to be missing on the server
        std::shared_ptr<const Map> fields;
        Timestamp updateTime;
        Timestamp createTime;
    };
    struct Batch {
        qint64 id = 0;
        QString uid;
        Timestamp localWriteTime;
        rest::Json writes;  // array of wire-form writes
    };
    // A server state to record: fields present → exists; absent → known missing. `readTime`: when
    // the server read a missing document (answers that carry one); kept as the missing entry's
    // updateTime.
    struct RemoteChange {
        QString path;
        std::optional<rest::RemoteDocument> doc;
        std::optional<Timestamp> readTime;
    };

    // Opens (or creates) the file. A damaged file (SQLite reports corruption or "not a database")
    // is moved aside with its -wal and -shm files under the first free "<file>.corrupt",
    // "<file>.2.corrupt", … name and a fresh one created. Any other failure (busy, locked, I/O,
    // a newer version's cache) leaves the file alone and keeps this session's cache in memory.
    // A cached document or queued batch that cannot be read (a batch whose writes do not all name
    // a document of this database) is skipped and stays in the file.
    // `documentsRoot` encodes references inside stored fields.
    LocalStore(const QString &filePath, QString documentsRoot);
    ~LocalStore();

    // The cached server state of one document; nullptr when nothing is known.
    const Entry *remote(const QString &path) const;
    // Every cached document directly under the collection `collectionPath` ("users/u1/topics").
    const std::map<QString, Entry> *collection(const QString &collectionPath) const;
    // Every cached collection path whose last segment is `collectionId`.
    std::vector<QString> collectionsNamed(const QString &collectionId) const;
    // Records server states (one transaction). Throws std::exception on a storage failure. The
    // newest state wins: a document answer never replaces a cached state with a later updateTime
    // (nor one at all without an updateTime), and a missing answer with a readTime never replaces
    // a document updated after it; answers that came late (a poll sent before a write) stay out.
    void applyRemote(const std::vector<RemoteChange> &changes);
    // One document's state as a single GET answered it (no read time).
    void applyRemoteDocument(const QString &path, std::optional<rest::RemoteDocument> doc);

    // Appends a batch of writes for `uid`; returns its id (one transaction).
    qint64 addBatch(const QString &uid, const rest::Json &writes, Timestamp localWriteTime);
    void removeBatch(qint64 id);
    // The queued batches of `uid`, oldest first.
    const std::vector<Batch> &batches() const { return batches_; }
    std::vector<const Batch *> batchesFor(const QString &uid) const;

    int documentCount() const { return documentCount_; }
    // False when the file could not be opened and this session's cache lives in memory only.
    bool isPersistent() const { return persistent_; }
    // Forgets every cached document and queued write (one transaction).
    void clear();

private:
    void open(const QString &filePath);
    void load();
    void reset();
    void openInMemory();

    QString documentsRoot_;
    std::unique_ptr<SQLite::Database> db_;
    std::unordered_map<QString, std::map<QString, Entry>> collections_;  // collection path → id → entry
    std::vector<Batch> batches_;
    int documentCount_ = 0;
    bool persistent_ = true;
};

// Splits "a/b/c/d" into ("a/b/c", "d").
std::pair<QString, QString> splitDocumentPath(const QString &path);

}  // namespace firebase
