#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <firebase/value.h>

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace SQLite {
class Database;
}
class SessionStoreAccess;

// The five kinds of user-authored settings objects, in the order every visit of all kinds follows.
enum class PersonalizationKind { Context, CustomSessionType, CustomPrompt, Vocabulary, PlannedSession };

inline constexpr std::array<std::pair<PersonalizationKind, const char *>, 5> kPersonalizationKindText{{
    {PersonalizationKind::Context, "context"},
    {PersonalizationKind::CustomSessionType, "customSessionType"},
    {PersonalizationKind::CustomPrompt, "customPrompt"},
    {PersonalizationKind::Vocabulary, "vocabulary"},
    {PersonalizationKind::PlannedSession, "plannedSession"},
}};

QString personalizationKindName(PersonalizationKind kind);
std::optional<PersonalizationKind> personalizationKindFromName(const QString &name);

// A stored row whose kind, id or payload cannot be read.
class PersonalizationRowError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PersonalizationRecord {
    QString userId;
    PersonalizationKind kind = PersonalizationKind::Context;
    QString recordId;
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    firebase::Timestamp updatedAt;
    std::optional<firebase::Timestamp> deletedAt;  // set: a tombstone
    bool dirty = false;
};

// Time text of the store: UTC ISO-8601 with milliseconds, and microseconds when not zero.
QString personalizationTimeText(const firebase::Timestamp &time);
std::optional<firebase::Timestamp> parsePersonalizationTime(const QString &text);
// A payload's JSON form: top-level timestamps become time text; nested values keep their JSON form.
nlohmann::ordered_json personalizationJsonSafe(const firebase::Map &payload);

// The local store of every account's personalization records (contexts, custom session types,
// custom prompts, the vocabulary, planned sessions), with tombstones, a dirty flag per row and,
// per (user, kind), whether the first cloud pull was applied. Rows live in the session database;
// the handle is asked for at the start of every operation. Operations run to their end without
// waiting, so they never interleave; database errors reach the caller.
class PersonalizationStore : public QObject {
    Q_OBJECT
public:
    // A full cloud view of one kind: record id → cloud payload, in the cloud's order.
    using Snapshot = std::vector<std::pair<QString, firebase::Map>>;

    explicit PersonalizationStore(QObject *parent = nullptr);
    // A store over `access` instead of the process's session database (tests).
    explicit PersonalizationStore(SessionStoreAccess *access, QObject *parent = nullptr);

    static void createTables(SQLite::Database &db);

    // Writes one live row (a tombstone comes back to life); its time never goes back.
    void put(const QString &userId, PersonalizationKind kind, const QString &recordId, const nlohmann::ordered_json &payload,
             bool dirty = true, std::optional<firebase::Timestamp> updatedAt = std::nullopt);
    // Turns an existing row into a dirty tombstone; nothing for a missing row.
    void remove(const QString &userId, PersonalizationKind kind, const QString &recordId);
    // Live rows; newest first, custom prompts by their "order" (none first).
    std::vector<PersonalizationRecord> read(const QString &userId, PersonalizationKind kind);
    // The row whatever its state.
    std::optional<PersonalizationRecord> readOne(const QString &userId, PersonalizationKind kind, const QString &recordId);
    bool isHydrated(const QString &userId, PersonalizationKind kind);
    // Merges the cloud's full view: dirty rows and tombstones win, clean rows follow the cloud,
    // clean rows missing from it (and from `presentIds` when given) are dropped.
    void applySnapshot(const QString &userId, PersonalizationKind kind, const Snapshot &snapshot,
                       const std::optional<std::set<QString>> &presentIds = std::nullopt);
    // Adds cloud records that are missing locally; never changes a local row.
    void recoverMissing(const QString &userId, PersonalizationKind kind, const Snapshot &records);
    std::vector<PersonalizationRecord> dirtyRows(const QString &userId);
    // Clears the dirty flag only while the row's time is the one `record` was read with.
    bool clearDirtyCas(const PersonalizationRecord &record);
    // Deletes the row outright (no tombstone).
    void discardLocal(const QString &userId, PersonalizationKind kind, const QString &recordId);
    // Marks `contextId` as the one default context (nullopt: none).
    void setDefaultContext(const QString &userId, const std::optional<QString> &contextId);
    // Gives each listed custom prompt its list position as "order".
    void reorderPrompts(const QString &userId, const QStringList &orderedIds);
    void deleteForUser(const QString &userId);

signals:
    // The rows of (userId, kind) changed; emitted after the write completed.
    void changed(const QString &userId, PersonalizationKind kind);

private:
    // The store's database, its tables created on the first use of each handle.
    SQLite::Database &db();
    SessionStoreAccess *access_ = nullptr;
    SQLite::Database *tablesReadyIn_ = nullptr;
};
