/*
 * Keeps each user's settings records in two SQLite tables and merges them with copies from the
 * cloud. An edit stores a row as dirty with a time later than the one it had; a caller can take
 * the dirty rows, send them on, and hand each record back to have its flag cleared, which works
 * only if the row's time has not moved since. Cloud views are merged inside one transaction and
 * never overwrite a dirty row or a tombstone. The time text is therefore the version token of a
 * row, so every writer must format it with the same function. Change signals go out after the
 * write is finished, so a listener that reads back sees the new rows.
 */
#include "features/cloud/personalization_store.h"

#include "features/cloud/ports.h"

#include "features/cloud/session_store_access.h"
#include "runtime/json_variant.h"

#include <QDateTime>
#include <QTimeZone>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <map>

using firebase::Map;
using firebase::Timestamp;
using firebase::Value;
using Json = nlohmann::ordered_json;

namespace {

std::string std8(const QString &s) { return s.toStdString(); }
QString q8(const std::string &s) { return QString::fromStdString(s); }

// Adds 1000 microseconds, so digits below the millisecond survive: .123456 becomes .124456.
Timestamp plusOneMs(const Timestamp &t) { return Timestamp::fromMicroseconds(t.toMicroseconds() + 1000); }

// The written time: `candidate`, unless it is not after `previous`, then previous + 1 ms.
Timestamp strictlyNewer(const Timestamp &candidate, const std::optional<Timestamp> &previous) {
    // Equal times are bumped too. With a previous time of 10:00:00.500, a candidate of
    // 10:00:00.200 or 10:00:00.500 gives 10:00:00.501. clearDirtyCas relies on this: if two edits
    // shared one time, confirming the first would also clear the flag of the second.
    if (!previous) return candidate;
    if (candidate.toMicroseconds() > previous->toMicroseconds()) return candidate;
    return plusOneMs(*previous);
}

// The stored text has at most six decimals, so anything finer is cut here; a time in memory then
// equals the one read back from its row.
Timestamp truncatedToMicros(const Timestamp &t) { return Timestamp::fromMicroseconds(t.toMicroseconds()); }

Timestamp nowUtc() { return truncatedToMicros(Timestamp::now()); }

// Recurses through arrays and maps, so a timestamp at any depth becomes time text. The conversion
// is one-way: bytes, references and times all end up as plain strings.
Json plainJson(const Value &v) {
    switch (v.type()) {
    case firebase::ValueType::Null: return nullptr;
    case firebase::ValueType::Boolean: return v.toBool();
    case firebase::ValueType::Integer: return v.toInteger();
    case firebase::ValueType::Double: return v.toDouble();
    case firebase::ValueType::Timestamp: return std8(personalizationTimeText(*v.toTimestamp()));
    case firebase::ValueType::String: return std8(v.toString());
    case firebase::ValueType::Bytes: return v.bytes()->toBase64().toStdString();
    case firebase::ValueType::Reference: return std8(v.reference()->path);
    case firebase::ValueType::GeoPoint:
        // A braced list whose entries are all pairs starting with a string is built as a JSON
        // object, not as an array of arrays.
        return Json{{"latitude", v.toGeoPoint()->latitude}, {"longitude", v.toGeoPoint()->longitude}};
    case firebase::ValueType::Array: {
        // Starting from an explicit array makes an empty list dump as [] instead of null; the map
        // case below does the same for {}.
        Json a = Json::array();
        for (const auto &e : v.array()) a.push_back(plainJson(e));
        return a;
    }
    case firebase::ValueType::Map: {
        Json o = Json::object();
        for (const auto &[k, e] : v.map()) o[std8(k)] = plainJson(e);
        return o;
    }
    case firebase::ValueType::Transform: return nullptr;
    }
    return nullptr;
}

// The cloud payload's "updatedAt": a timestamp, ISO text, or now.
Timestamp cloudUpdatedAt(const Map &payload) {
    // Text that cannot be parsed falls through to the current time, just like a missing field. A
    // clean record without a usable time therefore gets a new one each time a snapshot is applied.
    if (const Value *v = payload.find(u"updatedAt")) {
        if (auto t = v->toTimestamp()) return truncatedToMicros(*t);
        if (v->isString()) {
            if (auto t = parsePersonalizationTime(v->toString())) return *t;
        }
    }
    return nowUtc();
}

QString dumpPayload(const Json &payload) { return q8(payload.dump()); }

// Reads the columns by index, so the query must select them in the order of kColumns. A bad row
// throws, which also ends the whole list read that met it.
PersonalizationRecord fromRow(SQLite::Statement &q) {
    // Columns: user_id, kind, record_id, payload_json, updated_at, deleted_at, dirty.
    PersonalizationRecord r;
    r.userId = q8(q.getColumn(0).getString());
    const QString kindText = q8(q.getColumn(1).getString());
    const auto kind = personalizationKindFromName(kindText);
    if (!kind) throw PersonalizationRowError("unknown personalization kind '" + std8(kindText) + "'");
    r.kind = *kind;
    // SQLite column types are only affinities: a TEXT column can still hold a blob, so the type is
    // checked on the value itself.
    if (!q.getColumn(2).isText()) throw PersonalizationRowError("personalization record id is not text");
    r.recordId = q8(q.getColumn(2).getString());
    const std::string payloadText = q.getColumn(3).getString();
    // Unparsable text becomes a discarded value, so broken JSON and valid JSON that is not an
    // object, such as [1], reach the same error.
    Json payload = JsonVariant::parseText(payloadText).value_or(Json(Json::value_t::discarded));
    if (payload.is_discarded() || !payload.is_object())
        throw PersonalizationRowError("personalization payload of '" + std8(r.recordId) + "' is not a JSON object");
    r.payload = std::move(payload);
    const auto updated = parsePersonalizationTime(q8(q.getColumn(4).getString()));
    if (!updated) throw PersonalizationRowError("unreadable updated_at of '" + std8(r.recordId) + "'");
    r.updatedAt = *updated;
    if (!q.getColumn(5).isNull()) {
        const auto deleted = parsePersonalizationTime(q8(q.getColumn(5).getString()));
        if (!deleted) throw PersonalizationRowError("unreadable deleted_at of '" + std8(r.recordId) + "'");
        r.deletedAt = *deleted;
    }
    // Exactly 1 counts as dirty, matching the condition in dirtyRows.
    r.dirty = q.getColumn(6).getInt64() == 1;
    return r;
}

// The order is tied to the column numbers in fromRow; change both together.
const char *kColumns = "user_id, kind, record_id, payload_json, updated_at, deleted_at, dirty";

// Does not filter on deleted_at, so tombstones are returned as well. It takes the database as an
// argument so that callers can use it inside their own transaction.
std::optional<PersonalizationRecord> readOneIn(SQLite::Database &db, const QString &userId, PersonalizationKind kind,
                                               const QString &recordId) {
    SQLite::Statement q(db, std::string("SELECT ") + kColumns +
                                " FROM personalization_records WHERE user_id = ? AND kind = ? AND record_id = ? LIMIT 1");
    q.bind(1, std8(userId));
    q.bind(2, std8(personalizationKindName(kind)));
    q.bind(3, std8(recordId));
    if (!q.executeStep()) return std::nullopt;
    return fromRow(q);
}

// Writes deleted_at as NULL, which is what revives a tombstone when the row is replaced. With
// "INSERT OR IGNORE" an existing row stays as it is. The verb becomes part of the SQL text, so it
// must be a fixed phrase and not data.
void insertOrReplace(SQLite::Database &db, const QString &userId, PersonalizationKind kind, const QString &recordId,
                     const Json &payload, const Timestamp &updatedAt, bool dirty, const char *verb = "INSERT OR REPLACE") {
    SQLite::Statement q(db, std::string(verb) +
                                " INTO personalization_records(user_id, kind, record_id, payload_json, updated_at, deleted_at, "
                                "dirty) VALUES (?, ?, ?, ?, ?, NULL, ?)");
    q.bind(1, std8(userId));
    q.bind(2, std8(personalizationKindName(kind)));
    q.bind(3, std8(recordId));
    q.bind(4, std8(dumpPayload(payload)));
    q.bind(5, std8(personalizationTimeText(updatedAt)));
    q.bind(6, dirty ? 1 : 0);
    q.exec();
}

// Runs inside the caller's transaction, so the flag is committed together with the pulled rows or
// not at all.
void markPulled(SQLite::Database &db, const QString &userId, PersonalizationKind kind) {
    SQLite::Statement q(db, "INSERT OR REPLACE INTO personalization_sync_state(user_id, kind, initial_pull_done) VALUES (?, ?, 1)");
    q.bind(1, std8(userId));
    q.bind(2, std8(personalizationKindName(kind)));
    q.exec();
}

// Includes dirty rows and tombstones, because applySnapshot has to know which ids the cloud may
// not overwrite.
std::vector<PersonalizationRecord> allRowsOf(SQLite::Database &db, const QString &userId, PersonalizationKind kind) {
    SQLite::Statement q(db, std::string("SELECT ") + kColumns + " FROM personalization_records WHERE user_id = ? AND kind = ?");
    q.bind(1, std8(userId));
    q.bind(2, std8(personalizationKindName(kind)));
    std::vector<PersonalizationRecord> out;
    while (q.executeStep()) out.push_back(fromRow(q));
    return out;
}

// Always marks the row dirty but leaves deleted_at alone, so a tombstone stays one. Pass a time
// from strictlyNewer, as the row's old time is not checked here.
void updateRow(SQLite::Database &db, const PersonalizationRecord &r, const Json &payload, const Timestamp &time) {
    SQLite::Statement q(db,
                        "UPDATE personalization_records SET payload_json = ?, updated_at = ?, dirty = 1 "
                        "WHERE user_id = ? AND kind = ? AND record_id = ?");
    q.bind(1, std8(dumpPayload(payload)));
    q.bind(2, std8(personalizationTimeText(time)));
    q.bind(3, std8(r.userId));
    q.bind(4, std8(personalizationKindName(r.kind)));
    q.bind(5, std8(r.recordId));
    q.exec();
}

}  // namespace

QString personalizationKindName(PersonalizationKind kind) {
    for (const auto &[value, name] : kPersonalizationKindText)
        if (value == kind) return QString::fromLatin1(name);
    return {};
}

std::optional<PersonalizationKind> personalizationKindFromName(const QString &name) {
    for (const auto &[value, text] : kPersonalizationKindText)
        if (name == QLatin1String(text)) return value;
    return std::nullopt;
}

QString personalizationTimeText(const Timestamp &time) {
    const qint64 micros = time.toMicroseconds();
    // Rounds down also before 1970, which keeps the remainder within 0 to 999. For -1 microsecond
    // this gives ms = -1 and extra = 999, so the text ends in 23:59:59.999999Z; plain division
    // would give 0 and -1.
    const qint64 ms = micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
    const int extra = int(micros - ms * 1000);
    const QDateTime dt = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    QString text = dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // Padding to three digits keeps the place value: 1007 microseconds is ms 1 and extra 7,
    // written as .001007.
    if (extra != 0) text += QStringLiteral("%1").arg(extra, 3, 10, QLatin1Char('0'));
    return text + QLatin1Char('Z');
}

std::optional<Timestamp> parsePersonalizationTime(const QString &text) {
    // Tried first because it keeps microseconds; the fallback below carries only milliseconds.
    if (auto t = Timestamp::parseRfc3339(text)) return truncatedToMicros(*t);
    // Other ISO-8601 forms: without a zone the time is read as UTC.
    QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!dt.isValid()) return std::nullopt;
    // Relabels the zone without moving the clock reading: 03:04:05 becomes 03:04:05Z, whatever the
    // machine's own offset is.
    if (dt.timeSpec() == Qt::LocalTime) dt.setTimeSpec(Qt::UTC);
    return Timestamp::fromMilliseconds(dt.toMSecsSinceEpoch());
}

// An empty payload gives {} and not null, which matters because fromRow rejects anything but an
// object.
Json personalizationJsonSafe(const Map &payload) {
    Json out = Json::object();
    for (const auto &[key, value] : payload) out[std8(key)] = plainJson(value);
    return out;
}

PersonalizationStore::PersonalizationStore(QObject *parent) : QObject(parent) {}
PersonalizationStore::PersonalizationStore(SessionStoreAccess *access, QObject *parent) : QObject(parent), access_(access) {}

SQLite::Database &PersonalizationStore::db() {
    // The handle is fetched anew on every call and its address compared with the last one, so a
    // switch to another database gets its tables before use.
    SQLite::Database &database = (access_ ? *access_ : SessionStoreAccess::current()).database();
    if (tablesReadyIn_ != &database) {
        createTables(database);
        // Set only after creation succeeded; if that throws, the next call tries again.
        tablesReadyIn_ = &database;
    }
    return database;
}

void PersonalizationStore::createTables(SQLite::Database &db) {
    // The primary key is what the "OR REPLACE" and "OR IGNORE" inserts conflict on: one row per
    // user, kind and record id.
    db.exec(
        "CREATE TABLE IF NOT EXISTS personalization_records ("
        "user_id TEXT NOT NULL, kind TEXT NOT NULL, record_id TEXT NOT NULL, payload_json TEXT NOT NULL, "
        "updated_at TEXT NOT NULL, deleted_at TEXT, dirty INTEGER NOT NULL DEFAULT 0, "
        "PRIMARY KEY (user_id, kind, record_id))");
    db.exec(
        "CREATE INDEX IF NOT EXISTS idx_personalization_records_user_kind_dirty "
        "ON personalization_records(user_id, kind, dirty)");
    db.exec(
        "CREATE TABLE IF NOT EXISTS personalization_sync_state ("
        "user_id TEXT NOT NULL, kind TEXT NOT NULL, initial_pull_done INTEGER NOT NULL DEFAULT 0, "
        "PRIMARY KEY (user_id, kind))");
}

void PersonalizationStore::put(const QString &userId, PersonalizationKind kind, const QString &recordId, const Json &payload,
                               bool dirty, std::optional<Timestamp> updatedAt) {
    SQLite::Database &database = db();
    const auto existing = readOneIn(database, userId, kind, recordId);
    // A time given by the caller is only a candidate. With a row stored at 12:00:00.000, a put at
    // 11:59:00 is written as 12:00:00.001.
    const Timestamp candidate = updatedAt ? truncatedToMicros(*updatedAt) : nowUtc();
    const Timestamp time = strictlyNewer(candidate, existing ? std::optional(existing->updatedAt) : std::nullopt);
    // A payload that is not an object is stored as {}, since fromRow could not read it back
    // otherwise. The dirty argument replaces the old flag, so passing false also drops a pending
    // one.
    insertOrReplace(database, userId, kind, recordId, payload.is_object() ? payload : Json::object(), time, dirty);
    emit changed(userId, kind);
}

void PersonalizationStore::remove(const QString &userId, PersonalizationKind kind, const QString &recordId) {
    SQLite::Database &database = db();
    const auto existing = readOneIn(database, userId, kind, recordId);
    if (!existing) return;
    const QString time = personalizationTimeText(strictlyNewer(nowUtc(), existing->updatedAt));
    // The payload stays in place, so the tombstone still loads through fromRow. Removing a
    // tombstone again gives it a newer time and marks it dirty once more.
    SQLite::Statement q(database,
                        "UPDATE personalization_records SET updated_at = ?, deleted_at = ?, dirty = 1 "
                        "WHERE user_id = ? AND kind = ? AND record_id = ?");
    q.bind(1, std8(time));
    q.bind(2, std8(time));
    q.bind(3, std8(userId));
    q.bind(4, std8(personalizationKindName(kind)));
    q.bind(5, std8(recordId));
    q.exec();
    emit changed(userId, kind);
}

std::vector<PersonalizationRecord> PersonalizationStore::read(const QString &userId, PersonalizationKind kind) {
    // The position of a prompt lives inside its JSON payload, so prompts are sorted in memory
    // instead of by the query.
    const bool prompts = kind == PersonalizationKind::CustomPrompt;
    SQLite::Statement q(db(), std::string("SELECT ") + kColumns +
                                  " FROM personalization_records WHERE user_id = ? AND kind = ? AND deleted_at IS NULL" +
                                  (prompts ? "" : " ORDER BY updated_at DESC"));
    q.bind(1, std8(userId));
    q.bind(2, std8(personalizationKindName(kind)));
    std::vector<PersonalizationRecord> out;
    while (q.executeStep()) out.push_back(fromRow(q));
    if (prompts) {
        // Records without an integer "order" first, then ascending.
        auto orderOf = [](const PersonalizationRecord &r) -> std::optional<qint64> {
            const auto it = r.payload.find("order");
            if (it == r.payload.end() || !it->is_number_integer()) return std::nullopt;
            return it->get<qint64>();
        };
        // Two records without an order compare as equal, as a sort comparator requires, and the
        // stable sort keeps them in query order. Orders 2, none, 0 come out as none, 0, 2.
        std::stable_sort(out.begin(), out.end(), [&](const auto &a, const auto &b) {
            const auto oa = orderOf(a), ob = orderOf(b);
            if (!oa) return bool(ob);
            if (!ob) return false;
            return *oa < *ob;
        });
    }
    return out;
}

std::optional<PersonalizationRecord> PersonalizationStore::readOne(const QString &userId, PersonalizationKind kind,
                                                                   const QString &recordId) {
    return readOneIn(db(), userId, kind, recordId);
}

bool PersonalizationStore::isHydrated(const QString &userId, PersonalizationKind kind) {
    SQLite::Statement q(db(), "SELECT initial_pull_done FROM personalization_sync_state WHERE user_id = ? AND kind = ? LIMIT 1");
    q.bind(1, std8(userId));
    q.bind(2, std8(personalizationKindName(kind)));
    // No row means that no pull was ever recorded, which reads as false; deleteForUser brings a
    // user back to that state.
    return q.executeStep() && q.getColumn(0).getInt64() == 1;
}

void PersonalizationStore::applySnapshot(const QString &userId, PersonalizationKind kind, const Snapshot &snapshot,
                                         const std::optional<std::set<QString>> &presentIds) {
    SQLite::Database &database = db();
    {
        SQLite::Transaction tx(database);
        // The rows as they were before the merge; both loops below decide from this copy.
        std::map<QString, PersonalizationRecord> local;
        for (auto &r : allRowsOf(database, userId, kind)) {
            const QString id = r.recordId;
            local.emplace(id, std::move(r));
        }
        std::set<QString> snapshotIds;
        SQLite::Statement put(database,
                              "INSERT OR REPLACE INTO personalization_records(user_id, kind, record_id, payload_json, "
                              "updated_at, deleted_at, dirty) VALUES (?, ?, ?, ?, ?, NULL, 0)");
        const std::string kindText = std8(personalizationKindName(kind));
        for (const auto &[id, payload] : snapshot) {
            snapshotIds.insert(id);
            // A tombstone blocks the cloud copy even when it is no longer dirty, so a snapshot
            // that still lists a deleted record does not bring it back.
            if (auto it = local.find(id); it != local.end() && (it->second.dirty || it->second.deletedAt)) continue;
            put.bind(1, std8(userId));
            put.bind(2, kindText);
            put.bind(3, std8(id));
            put.bind(4, personalizationJsonSafe(payload).dump());
            // The cloud's time is stored without strictlyNewer, so the time of a clean row may
            // move backwards here.
            put.bind(5, std8(personalizationTimeText(cloudUpdatedAt(payload))));
            put.exec();
            // SQLite refuses new bindings on a statement that has been stepped until it is reset.
            put.reset();
        }
        // When presentIds is given, it alone decides what stays. With clean local rows a, b and c,
        // a snapshot of a and presentIds of a and b, only c is dropped; without presentIds, b
        // would go too.
        const std::set<QString> &kept = presentIds ? *presentIds : snapshotIds;
        SQLite::Statement drop(database, "DELETE FROM personalization_records WHERE user_id = ? AND kind = ? AND record_id = ?");
        for (const auto &[id, row] : local) {
            // Clean tombstones are dropped here once their id is gone from the kept set, while
            // dirty ones wait until their flag is cleared.
            if (kept.count(id) || row.dirty) continue;
            drop.bind(1, std8(userId));
            drop.bind(2, kindText);
            drop.bind(3, std8(id));
            drop.exec();
            drop.reset();
        }
        markPulled(database, userId, kind);
        // If anything above throws, the transaction rolls back when it leaves scope, and neither
        // the rows nor the pulled flag change.
        tx.commit();
    }
    emit changed(userId, kind);
}

void PersonalizationStore::recoverMissing(const QString &userId, PersonalizationKind kind, const Snapshot &records) {
    SQLite::Database &database = db();
    {
        SQLite::Transaction tx(database);
        std::set<QString> localIds;
        {
            // Tombstones count as present, so a record deleted locally is not recovered.
            SQLite::Statement q(database, "SELECT record_id FROM personalization_records WHERE user_id = ? AND kind = ?");
            q.bind(1, std8(userId));
            q.bind(2, std8(personalizationKindName(kind)));
            while (q.executeStep()) localIds.insert(q8(q.getColumn(0).getString()));
        }
        for (const auto &[id, payload] : records) {
            if (localIds.count(id)) continue;
            // Stored as clean, since the content came from the cloud. If an id is listed twice,
            // the first entry stays.
            insertOrReplace(database, userId, kind, id, personalizationJsonSafe(payload), cloudUpdatedAt(payload), false,
                            "INSERT OR IGNORE");
        }
        markPulled(database, userId, kind);
        tx.commit();
    }
    emit changed(userId, kind);
}

// Covers every kind and includes tombstones; deletedAt tells a caller whether a row stands for a
// deletion or for new content.
std::vector<PersonalizationRecord> PersonalizationStore::dirtyRows(const QString &userId) {
    SQLite::Statement q(db(), std::string("SELECT ") + kColumns + " FROM personalization_records WHERE user_id = ? AND dirty = 1");
    q.bind(1, std8(userId));
    std::vector<PersonalizationRecord> out;
    while (q.executeStep()) out.push_back(fromRow(q));
    return out;
}

// If a row is read at time T1 and edited to T2 before this call, the update matches nothing, the
// result is false and the newer edit stays dirty. For a tombstone only the flag is cleared; the
// row remains.
bool PersonalizationStore::clearDirtyCas(const PersonalizationRecord &record) {
    SQLite::Statement q(db(),
                        "UPDATE personalization_records SET dirty = 0 "
                        "WHERE user_id = ? AND kind = ? AND record_id = ? AND updated_at = ?");
    q.bind(1, std8(record.userId));
    q.bind(2, std8(personalizationKindName(record.kind)));
    q.bind(3, std8(record.recordId));
    q.bind(4, std8(personalizationTimeText(record.updatedAt)));
    if (q.exec() < 1) return false;
    emit changed(record.userId, record.kind);
    return true;
}

// Removes the row even if it is dirty. As no tombstone is left, a later snapshot that holds the id
// inserts it again. The signal is sent even when nothing matched.
void PersonalizationStore::discardLocal(const QString &userId, PersonalizationKind kind, const QString &recordId) {
    SQLite::Statement q(db(), "DELETE FROM personalization_records WHERE user_id = ? AND kind = ? AND record_id = ?");
    q.bind(1, std8(userId));
    q.bind(2, std8(personalizationKindName(kind)));
    q.bind(3, std8(recordId));
    q.exec();
    emit changed(userId, kind);
}

void PersonalizationStore::setDefaultContext(const QString &userId, const std::optional<QString> &contextId) {
    SQLite::Database &database = db();
    {
        SQLite::Transaction tx(database);
        // The rows are collected first, so no row is updated while the query is still stepping
        // over the table.
        std::vector<PersonalizationRecord> live;
        {
            SQLite::Statement q(database, std::string("SELECT ") + kColumns +
                                              " FROM personalization_records WHERE user_id = ? AND kind = ? AND deleted_at IS NULL");
            q.bind(1, std8(userId));
            q.bind(2, "context");
            while (q.executeStep()) live.push_back(fromRow(q));
        }
        for (const auto &r : live) {
            const auto it = r.payload.find("isDefault");
            // A missing or non-boolean flag counts as not default.
            const bool isDefault = it != r.payload.end() && it->is_boolean() && it->get<bool>();
            const bool wanted = contextId && r.recordId == *contextId;
            // Only rows whose flag really changes are written and become dirty. Moving the default
            // from A to B updates A and B and leaves C alone; an id that matches no live context
            // just clears the old default.
            if (isDefault == wanted) continue;
            Json payload = r.payload;
            payload["isDefault"] = wanted;
            updateRow(database, r, payload, strictlyNewer(nowUtc(), r.updatedAt));
        }
        tx.commit();
    }
    emit changed(userId, PersonalizationKind::Context);
}

void PersonalizationStore::reorderPrompts(const QString &userId, const QStringList &orderedIds) {
    SQLite::Database &database = db();
    {
        SQLite::Transaction tx(database);
        for (int i = 0; i < orderedIds.size(); ++i) {
            const auto row = readOneIn(database, userId, PersonalizationKind::CustomPrompt, orderedIds[i]);
            // A missing id still uses up its position: for x, missing, y the orders are 0 and 2.
            // Prompts that are not listed keep the order they had.
            if (!row) continue;
            const Timestamp time = strictlyNewer(nowUtc(), row->updatedAt);
            Json payload = row->payload;
            payload["order"] = i;
            // The payload carries its own copy of the time, kept equal to the row's updated_at.
            payload["updatedAt"] = std8(personalizationTimeText(time));
            updateRow(database, *row, payload, time);
        }
        tx.commit();
    }
    emit changed(userId, PersonalizationKind::CustomPrompt);
}

void PersonalizationStore::deleteForUser(const QString &userId) {
    SQLite::Database &database = db();
    {
        // Both deletes share one transaction; if the records went without the state rows,
        // isHydrated would still report a finished pull for an empty store.
        SQLite::Transaction tx(database);
        SQLite::Statement records(database, "DELETE FROM personalization_records WHERE user_id = ?");
        records.bind(1, std8(userId));
        records.exec();
        SQLite::Statement state(database, "DELETE FROM personalization_sync_state WHERE user_id = ?");
        state.bind(1, std8(userId));
        state.exec();
        tx.commit();
    }
    for (const auto &[kind, name] : kPersonalizationKindText) emit changed(userId, kind);
}

void personalization::createTables(SQLite::Database &database) { PersonalizationStore::createTables(database); }
