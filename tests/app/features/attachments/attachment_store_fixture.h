#pragma once

// An attachment store over a temporary database file that holds, beside the attachment tables,
// the parent tables it reads (sessions, topics, saved contexts, organisation contexts) with only
// the columns it reads. The clock, the persisted purge flag and keyword-index faults are the
// test's.
#include "features/attachments/attachment_store.h"
#include "features/attachments/keyword_ranker.h"
#include "runtime/prepared_statements.h"

#include "support/run_task.h"
#include "support/attachment_store_twin.h"

#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace rozi::test {

// A store whose keyword-index steps go through `fault` first, which may throw to stand for a
// database error.
class FaultingAttachmentStore : public AttachmentStore {
public:
    FaultingAttachmentStore(Environment environment, std::function<void(const char *)> fault)
        : AttachmentStore(std::move(environment)), fault_(std::move(fault)) {}

protected:
    void fault(const char *operation) const override {
        if (fault_) fault_(operation);
    }

private:
    std::function<void(const char *)> fault_;
};

struct AttachmentStoreFixture {
    QTemporaryDir dir;
    std::shared_ptr<SQLite::Database> db;  // keeps its prepared statements, as the App's connection does
    qint64 clock = 1'000'000;
    bool purgeFlag = false;
    bool failFlagWrites = false;
    std::function<void(const char *)> fault;
    int vectorScanShares = 0;  // the stores made from now on split their ranked scans so
    std::chrono::milliseconds readersIdle{30000};  // and close their connections beside the App's after so long
    std::unique_ptr<AttachmentStore> store;

    AttachmentStoreFixture() {
        openDatabase();
        db->exec("CREATE TABLE sessions (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT, firestore_id TEXT, "
                 "session_context_snapshot TEXT, restored_without_deletion_check INTEGER)");
        db->exec("CREATE TABLE topics (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT NOT NULL, firestore_id TEXT, sync_doc_id TEXT, "
                 "is_shared INTEGER NOT NULL DEFAULT 0, owner_id TEXT)");
        db->exec("CREATE TABLE personalization_records (user_id TEXT, kind TEXT, record_id TEXT, deleted_at TEXT)");
        AttachmentStore::createTables(*db);
        store = makeStore();
    }

    void openDatabase() {
        db = prepared_statements::keepingStatements(
            std::make_unique<SQLite::Database>(dir.filePath("rozi_sessions.db").toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE));
    }

    std::unique_ptr<AttachmentStore> makeStore() {
        AttachmentStoreTwin::Script e;
        e.database = [this]() -> SQLite::Database & { return *db; };
        e.nowMs = [this] { return clock; };
        e.readPurgeFlag = [this] { return purgeFlag; };
        e.writePurgeFlag = [this](bool value) {
            if (failFlagWrites) return false;
            purgeFlag = value;
            return true;
        };
        e.vectorScanShares = vectorScanShares;
        e.readersIdle = readersIdle;
        return std::make_unique<FaultingAttachmentStore>(std::move(e), [this](const char *operation) {
            if (fault) fault(operation);
        });
    }

    // A new run of the App over the same file: nothing of the old store's memory survives.
    void restart() { store = makeStore(); }

    void addSession(const QString &uid, const QString &cloudId) {
        SQLite::Statement q(*db, "INSERT INTO sessions (user_id, firestore_id) VALUES (?, ?)");
        q.bind(1, uid.toStdString());
        q.bind(2, cloudId.toStdString());
        q.exec();
    }
    void addTopic(const QString &uid, const QString &cloudId, bool shared = false, const QString &owner = {}) {
        SQLite::Statement q(*db, "INSERT INTO topics (user_id, firestore_id, is_shared, owner_id) VALUES (?, ?, ?, ?)");
        q.bind(1, uid.toStdString());
        q.bind(2, cloudId.toStdString());
        q.bind(3, shared ? 1 : 0);
        q.bind(4, owner.toStdString());
        q.exec();
    }
    void addContext(const QString &uid, const QString &id, bool deleted = false) {
        SQLite::Statement q(*db, "INSERT INTO personalization_records (user_id, kind, record_id, deleted_at) VALUES (?, 'context', ?, ?)");
        q.bind(1, uid.toStdString());
        q.bind(2, id.toStdString());
        if (deleted) q.bind(3, "2026-01-01");
        else q.bind(3);
        q.exec();
    }
    void addOrgContext(const QString &uid, const QString &id) {
        SQLite::Statement q(*db, "INSERT INTO org_context_records VALUES (?, 'org1', ?, 'n', 'b', 1, 1)");
        q.bind(1, uid.toStdString());
        q.bind(2, id.toStdString());
        q.exec();
    }

    ContextAttachment attachment(const QString &id, const QString &parentId = QStringLiteral("s1"),
                                 AttachmentParentKind kind = AttachmentParentKind::session, const QString &sha = QStringLiteral("ab12"),
                                 const QString &uid = QStringLiteral("u1")) const {
        ContextAttachment a;
        a.id = id;
        a.userId = uid;
        a.parentKind = kind;
        a.parentId = parentId;
        a.displayName = id + QStringLiteral(".txt");
        a.mimeType = QStringLiteral("text/plain");
        a.byteSize = 10;
        a.contentSha256 = sha;
        a.originDeviceId = QStringLiteral("dev");
        a.originDeviceName = QStringLiteral("Desk");
        a.localPath = QStringLiteral("/tmp/") + id;
        a.createdAt = clock;
        a.updatedAt = clock;
        a.dirty = true;
        return a;
    }

    std::optional<ContextAttachment> row(const QString &id, const QString &uid = QStringLiteral("u1")) {
        return runTask(store->get(uid, id));
    }

    qint64 count(const std::string &sql) { return db->execAndGet(sql).getInt64(); }

    static QList<AttachmentChunk> chunks(const QString &id, int n, const QString &prefix = QStringLiteral("passage"),
                                         const QString &uid = QStringLiteral("u1")) {
        QList<AttachmentChunk> out;
        for (int i = 0; i < n; ++i)
            out.push_back(AttachmentChunk{uid, id, i, ChunkSource::text, QStringLiteral("Page %1").arg(i + 1),
                                          prefix + QStringLiteral(" %1").arg(i)});
        return out;
    }

    // A document extracted through the store's steps: one unit per entry of `units`, each with that
    // many chunks, finished without a failure.
    void extract(const QString &id, const std::vector<int> &units, const QString &prefix = QStringLiteral("passage")) {
        const auto always = [] { return true; };
        ASSERT_TRUE(runTask(store->markExtracting("u1", id, clock)));
        ASSERT_TRUE(runTask(store->beginExtraction("u1", id, clock, qint64(units.size()))));
        for (std::size_t u = 0; u < units.size(); ++u) {
            QList<AttachmentChunk> all = chunks(id, units[u], prefix + QStringLiteral(" unit%1").arg(u));
            for (qsizetype start = 0; start < all.size(); start += 500)
                ASSERT_TRUE(runTask(store->appendUnitChunks("u1", id, all.mid(start, 500), always, qint64(u))));
            ASSERT_TRUE(runTask(store->commitUnit("u1", id, clock, always, std::nullopt, qint64(u))));
        }
        ASSERT_TRUE(runTask(store->finishExtraction("u1", id, clock, std::nullopt)));
    }
};

}  // namespace rozi::test
