#include "local_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include "query_definition.h"
#include "runtime/logger.h"

namespace firebase {

std::pair<QString, QString> splitDocumentPath(const QString &path) {
    const int slash = int(path.lastIndexOf(QLatin1Char('/')));
    if (slash < 0) return {QString(), path};
    return {path.left(slash), path.mid(slash + 1)};
}

namespace {

constexpr int kSchemaVersion = 1;

const char *kSchema = R"sql(
CREATE TABLE IF NOT EXISTS remote_documents (
  path TEXT PRIMARY KEY,
  collection TEXT NOT NULL,
  exists_flag INTEGER NOT NULL,
  fields TEXT,
  create_time TEXT,
  update_time TEXT
);
CREATE TABLE IF NOT EXISTS mutation_batches (
  batch_id INTEGER PRIMARY KEY AUTOINCREMENT,
  uid TEXT NOT NULL,
  local_write_time TEXT NOT NULL,
  writes TEXT NOT NULL
);
)sql";

// True when every write of a queued batch names a document of this database.
bool targetsReadable(const rest::Json &writes, const QString &documentsRoot) {
    try {
        for (const auto &w : writes) (void)writePath(w, documentsRoot);
        return true;
    } catch (const rest::DecodeError &) {
        return false;
    }
}

QString columnText(SQLite::Statement &q, int i) {
    const auto col = q.getColumn(i);
    return QString::fromUtf8(static_cast<const char *>(col.getBlob()), col.getBytes());
}

// Whether `change` is an older state than the cached `known` one (or cannot be placed in time).
// A missing entry's updateTime is the readTime of the answer that found it missing, or zero.
bool isOlder(const LocalStore::RemoteChange &change, const LocalStore::Entry &known) {
    static const Timestamp kNever{};
    if (change.doc) {
        if (change.doc->updateTime == kNever) return true;
        return change.doc->updateTime < known.updateTime;
    }
    return change.readTime && known.exists && *change.readTime < known.updateTime;
}

}  // namespace

namespace {

// How long opening waits for another connection's lock before it gives up for this session.
constexpr int kBusyTimeoutMs = 250;

// Only these mean the file itself is damaged; busy, locked, I/O and permission errors pass.
bool isCorruption(const std::exception &e) {
    const auto *sqlite = dynamic_cast<const SQLite::Exception *>(&e);
    if (!sqlite) return false;
    const int primary = sqlite->getErrorCode() & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// The first unused name for a set-aside copy: "<file>.corrupt", then "<file>.2.corrupt", … The
// copy's -wal and -shm names must be free too, so no earlier copy is ever overwritten.
QString freeAsideName(const QString &filePath) {
    for (int n = 1;; ++n) {
        const QString name = n == 1 ? filePath + QStringLiteral(".corrupt") : filePath + QStringLiteral(".%1.corrupt").arg(n);
        if (!QFileInfo::exists(name) && !QFileInfo::exists(name + QStringLiteral("-wal")) &&
            !QFileInfo::exists(name + QStringLiteral("-shm")))
            return name;
    }
}

// Moves a damaged cache aside with its write-ahead log and shared-memory file, so whatever they
// still hold can be recovered by hand. False when the file could not be moved.
bool setAside(const QString &filePath) {
    const QString aside = freeAsideName(filePath);
    if (!QFile::rename(filePath, aside)) return false;
    for (const QString suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")})
        if (QFileInfo::exists(filePath + suffix) && !QFile::rename(filePath + suffix, aside + suffix))
            logger().w(QStringLiteral("[Firestore] Could not move the cache's %1 file aside").arg(suffix));
    logger().w(QStringLiteral("[Firestore] Local cache is damaged; kept aside as ") + QFileInfo(aside).fileName());
    return true;
}

}  // namespace

LocalStore::LocalStore(const QString &filePath, QString documentsRoot) : documentsRoot_(std::move(documentsRoot)) {
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    try {
        open(filePath);
        load();
        return;
    } catch (const std::exception &e) {
        // A damaged file moves aside while SQLite still holds it open: closing it would otherwise
        // delete the write-ahead log that belongs to it.
        const bool movedAside = isCorruption(e) && setAside(filePath);
        reset();
        if (movedAside) {
            try {
                open(filePath);
                return;
            } catch (const std::exception &again) {
                reset();
                logger().w(QStringLiteral("[Firestore] Cannot create a fresh local cache"), QString::fromUtf8(again.what()));
            }
        } else {
            // Busy, locked, unreadable or written by a newer version: the file and its queued
            // writes stay as they are for a later start.
            logger().w(QStringLiteral("[Firestore] Local cache cannot be opened now; this session keeps its cache in memory"),
                       QString::fromUtf8(e.what()));
        }
    }
    openInMemory();
}

void LocalStore::reset() {
    db_.reset();
    collections_.clear();
    batches_.clear();
    documentCount_ = 0;
}

void LocalStore::openInMemory() {
    db_ = std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db_->exec(kSchema);
    persistent_ = false;
}

LocalStore::~LocalStore() = default;

void LocalStore::open(const QString &filePath) {
    db_ = std::make_unique<SQLite::Database>(filePath.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db_->setBusyTimeout(kBusyTimeoutMs);
    db_->exec("PRAGMA journal_mode=WAL");
    db_->exec("PRAGMA synchronous=NORMAL");
    const int version = db_->execAndGet("PRAGMA user_version").getInt();
    if (version > kSchemaVersion) throw std::runtime_error("cache written by a newer version");
    db_->exec(kSchema);
    db_->exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
}

void LocalStore::load() {
    SQLite::Statement docs(*db_, "SELECT path, collection, exists_flag, fields, create_time, update_time FROM remote_documents");
    while (docs.executeStep()) {
        const QString path = columnText(docs, 0);
        Entry e;
        e.exists = docs.getColumn(2).getInt() != 0;
        try {
            if (e.exists) {
                const auto col = docs.getColumn(3);
                auto json = rest::parse(QByteArray::fromRawData(static_cast<const char *>(col.getBlob()), col.getBytes()));
                if (!json) throw rest::DecodeError("unreadable fields");
                e.fields = std::make_shared<const Map>(rest::decodeFields(*json, documentsRoot_));
            } else {
                e.fields = std::make_shared<const Map>();
            }
            e.createTime = Timestamp::parseRfc3339(columnText(docs, 4)).value_or(Timestamp{});
            e.updateTime = Timestamp::parseRfc3339(columnText(docs, 5)).value_or(Timestamp{});
        } catch (const rest::DecodeError &) {
            // One unreadable row is dropped from the mirror; the server state replaces it later.
            logger().w(QStringLiteral("[Firestore] Skipping an unreadable cached document"));
            continue;
        }
        const auto [collection, id] = splitDocumentPath(path);
        collections_[collection][id] = std::move(e);
        ++documentCount_;
    }
    SQLite::Statement batches(*db_, "SELECT batch_id, uid, local_write_time, writes FROM mutation_batches ORDER BY batch_id");
    while (batches.executeStep()) {
        Batch b;
        b.id = batches.getColumn(0).getInt64();
        b.uid = columnText(batches, 1);
        b.localWriteTime = Timestamp::parseRfc3339(columnText(batches, 2)).value_or(Timestamp{});
        auto json = rest::parse(columnText(batches, 3).toUtf8());
        if (!json || !json->is_array() || !targetsReadable(*json, documentsRoot_)) {
            // Left in the file. A write that names no document here could never be sent, and the
            // queue sends its batches in order.
            logger().w(QStringLiteral("[Firestore] Skipping an unreadable queued write"));
            continue;
        }
        b.writes = std::move(*json);
        batches_.push_back(std::move(b));
    }
}

const LocalStore::Entry *LocalStore::remote(const QString &path) const {
    const auto [collection, id] = splitDocumentPath(path);
    auto c = collections_.find(collection);
    if (c == collections_.end()) return nullptr;
    auto e = c->second.find(id);
    return e == c->second.end() ? nullptr : &e->second;
}

const std::map<QString, LocalStore::Entry> *LocalStore::collection(const QString &collectionPath) const {
    auto c = collections_.find(collectionPath);
    return c == collections_.end() ? nullptr : &c->second;
}

std::vector<QString> LocalStore::collectionsNamed(const QString &collectionId) const {
    std::vector<QString> out;
    for (const auto &[path, docs] : collections_)
        if (splitDocumentPath(path).second == collectionId) out.push_back(path);
    return out;
}

void LocalStore::applyRemote(const std::vector<RemoteChange> &changes) {
    if (changes.empty()) return;
    std::vector<std::pair<QString, Entry>> staged;
    staged.reserve(changes.size());
    {
        SQLite::Transaction tx(*db_);
        SQLite::Statement put(*db_,
                              "INSERT OR REPLACE INTO remote_documents(path, collection, exists_flag, fields, create_time, update_time) "
                              "VALUES (?, ?, ?, ?, ?, ?)");
        for (const auto &c : changes) {
            const auto [collection, id] = splitDocumentPath(c.path);
            if (const Entry *known = remote(c.path)) {
                // A poll usually brings back what is cached already: leave those rows alone.
                if (!c.doc && !known->exists) continue;
                if (c.doc && known->exists && known->updateTime == c.doc->updateTime && *known->fields == c.doc->fields) continue;
                if (isOlder(c, *known)) continue;
            }
            Entry e;
            e.exists = c.doc.has_value();
            std::string fields;
            if (c.doc) {
                fields = rest::encodeFields(c.doc->fields, documentsRoot_).dump();
                e.fields = std::make_shared<const Map>(c.doc->fields);
                e.createTime = c.doc->createTime;
                e.updateTime = c.doc->updateTime;
            } else {
                e.fields = std::make_shared<const Map>();
                e.updateTime = c.readTime.value_or(Timestamp{});
            }
            put.bind(1, c.path.toStdString());
            put.bind(2, collection.toStdString());
            put.bind(3, e.exists ? 1 : 0);
            if (c.doc)
                put.bind(4, fields);
            else
                put.bind(4);
            put.bind(5, e.createTime.toRfc3339().toStdString());
            put.bind(6, e.updateTime.toRfc3339().toStdString());
            put.exec();
            put.reset();
            staged.emplace_back(c.path, std::move(e));
        }
        tx.commit();
    }
    for (auto &[path, e] : staged) {
        const auto [collection, id] = splitDocumentPath(path);
        auto &docs = collections_[collection];
        if (docs.find(id) == docs.end()) ++documentCount_;
        docs[id] = std::move(e);
    }
}

void LocalStore::applyRemoteDocument(const QString &path, std::optional<rest::RemoteDocument> doc) {
    std::vector<RemoteChange> changes(1);
    changes.front().path = path;
    changes.front().doc = std::move(doc);
    applyRemote(changes);
}

qint64 LocalStore::addBatch(const QString &uid, const rest::Json &writes, Timestamp localWriteTime) {
    SQLite::Transaction tx(*db_);
    SQLite::Statement put(*db_, "INSERT INTO mutation_batches(uid, local_write_time, writes) VALUES (?, ?, ?)");
    put.bind(1, uid.toStdString());
    put.bind(2, localWriteTime.toRfc3339().toStdString());
    put.bind(3, writes.dump());
    put.exec();
    const qint64 id = db_->getLastInsertRowid();
    tx.commit();
    batches_.push_back(Batch{id, uid, localWriteTime, writes});
    return id;
}

void LocalStore::removeBatch(qint64 id) {
    SQLite::Transaction tx(*db_);
    SQLite::Statement del(*db_, "DELETE FROM mutation_batches WHERE batch_id = ?");
    del.bind(1, static_cast<int64_t>(id));
    del.exec();
    tx.commit();
    batches_.erase(std::remove_if(batches_.begin(), batches_.end(), [id](const Batch &b) { return b.id == id; }), batches_.end());
}

void LocalStore::clear() {
    SQLite::Transaction tx(*db_);
    db_->exec("DELETE FROM remote_documents");
    db_->exec("DELETE FROM mutation_batches");
    tx.commit();
    collections_.clear();
    batches_.clear();
    documentCount_ = 0;
}

std::vector<const LocalStore::Batch *> LocalStore::batchesFor(const QString &uid) const {
    std::vector<const Batch *> out;
    for (const auto &b : batches_)
        if (b.uid == uid) out.push_back(&b);
    return out;
}

}  // namespace firebase
