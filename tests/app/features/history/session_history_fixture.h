/*
 * Gives a test a SessionHistoryController that works on real SQLite and preference files in a
 * throwaway folder, while account, sync switch and kept-back edits are plain objects set by hand.
 * A test sets the fields of those objects, then calls make() for a bare store or open() for one
 * with an initialised database. Fixture and store share the objects through shared pointers, so
 * uid or enabled can be changed while the store lives. The preferences instance and the
 * unavailable notice are process-wide, so the fixture sets them up before a store exists and
 * clears them at the end.
 */
#pragma once

// Scripted twins of the cloud seams and a store over a temporary folder, for the session history
// store's tests.
#include "features/history/database_unavailable_notice.h"
#include "features/history/session_history_controller.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"

#include "support/log_capture.h"
#include "support/run_task.h"
#include "shell/session_history_wiring.h"

#include <QDir>
#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>
#include "support/session_history_neighbours_twin.h"

namespace rozi::test {

// With the default null database, regionalDatabaseReadyFor() is false for every uid, so a
// signed-in test still has no cloud database.
class ScriptedAccount final : public SessionHistoryAccount {
public:
    QString uid;
    firebase::Firestore *database = nullptr;
    QString currentUid() const override { return uid; }
    firebase::Firestore *regionalDatabase() override { return database; }
    bool regionalDatabaseReadyFor(const QString &u) const override { return database && u == uid; }
};

class ScriptedCloudSync final : public SessionHistoryCloudSyncSwitch {
public:
    bool registered = true;
    bool enabled = false;
    int loads = 0;
    bool isRegistered() const override { return registered; }
    bool isEnabled() const override { return enabled; }
    bool isConfirmingRememberedOrgPolicy() const override { return false; }
    // Only counts the call; enabled keeps the value the test gave it.
    QCoro::Task<void> loadCloudSyncPreference() override {
        ++loads;
        co_return;
    }
};

class ScriptedKeptBackEdits final : public SessionHistoryKeptBackEdits {
public:
    struct Record {
        QString uid, cloudId;
        SyncOffSessionField field;
        std::optional<QString> previous;
    };
    std::vector<Record> records;
    std::vector<std::pair<QString, bool>> transcripts;  // cloud id, clear
    QCoro::Task<void> record(firebase::Firestore *, QString uid, QString cloudId, SyncOffSessionField field,
                             std::optional<QString> previous) override {
        records.push_back({uid, cloudId, field, previous});
        co_return;
    }
    QCoro::Task<void> recordTranscript(QString, QString cloudId, bool clear, std::optional<int>) override {
        transcripts.emplace_back(cloudId, clear);
        co_return;
    }
    // Edits passed to record() never come back as pending here.
    std::set<SyncOffSessionField> pendingFields(const QString &, const QString &) const override { return {}; }
};

// A store over its own temporary folder with scripted cloud seams.
struct StoreFixture {
    // Declared first and so destroyed last, after the members that keep files in it.
    QTemporaryDir dir;
    std::shared_ptr<ScriptedAccount> account = std::make_shared<ScriptedAccount>();
    std::shared_ptr<ScriptedCloudSync> cloudSync = std::make_shared<ScriptedCloudSync>();
    std::shared_ptr<ScriptedKeptBackEdits> keptBack = std::make_shared<ScriptedKeptBackEdits>();
    std::shared_ptr<SessionHistoryNeighboursTwin> neighbours = SessionHistoryNeighboursTwin::make();
    std::unique_ptr<PreferencesStore> preferences;
    std::unique_ptr<SessionHistoryController> store;

    StoreFixture() {
        preferences = std::make_unique<PreferencesStore>(dir.filePath("prefs.json"));
        PreferencesStore::setInstance(preferences.get());
        DatabaseUnavailableNotice::instance().close();
    }
    // The store goes while the preferences instance is still set; the instance is cleared before
    // the member that owns it is freed, so it never dangles.
    ~StoreFixture() {
        store.reset();
        PreferencesStore::setInstance(nullptr);
        DatabaseUnavailableNotice::instance().close();
    }
    QString databaseDirectory() const { return dir.filePath("databases"); }
    QString databasePath() const { return dir.filePath("databases/rozi_sessions.db"); }

    // Leaves the database uninitialised. An empty directory means the fixture's own folder. A
    // second call replaces the store, which ends references returned earlier.
    SessionHistoryController &make(QString directory = {}) {
        SessionHistoryController::Options options;
        options.ports = session_history_wiring::storePorts();
        options.cloud = {account, cloudSync, keptBack};
        options.databaseDirectory = directory.isEmpty() ? databaseDirectory() : directory;
        options.neighbours = neighbours;
        store = std::make_unique<SessionHistoryController>(std::move(options));
        return *store;
    }
    SessionHistoryController &open() {
        auto &s = make();
        runTask(s.initDatabase());
        EXPECT_TRUE(s.isDatabaseReady());
        return s;
    }
    // A file written before the store opens it.
    std::unique_ptr<SQLite::Database> rawFile() {
        // SQLite creates a missing file but not a missing folder.
        QDir().mkpath(databaseDirectory());
        return std::make_unique<SQLite::Database>(databasePath().toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    }
};

inline int userVersion(SQLite::Database &db) { return db.execAndGet("PRAGMA user_version").getInt(); }

// Reads the first column only and sorts it, so comparisons don't depend on the order of the query.
inline std::vector<std::string> namesOf(SQLite::Database &db, const std::string &sql) {
    std::vector<std::string> names;
    SQLite::Statement q(db, sql);
    while (q.executeStep()) names.push_back(q.getColumn(0).getString());
    std::sort(names.begin(), names.end());
    return names;
}

// A table that doesn't exist gives an empty list, not an error.
inline std::vector<std::string> columnNames(SQLite::Database &db, const std::string &table) {
    return namesOf(db, "SELECT name FROM pragma_table_info('" + table + "')");
}

}  // namespace rozi::test
