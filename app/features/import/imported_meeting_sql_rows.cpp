/*
 * Adds an imported meeting to the local `sessions` table unless a row with the same user id and
 * `firestore_id` is already there. The coroutine methods are the entry points and get the database
 * from the session store; the static overloads do the SQL on a database they are handed. The
 * lookup runs at once, while the insert is queued through `serialize` and repeats the lookup
 * inside its own transaction. An earlier `hasRow` answer is therefore only a hint, and the
 * insert's result is what counts.
 */
#include "features/import/imported_meeting_sql_rows.h"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

namespace {

using Json = nlohmann::ordered_json;

// These names are joined into the SQL text, so they must stay literals. A key of the row that is
// not listed here is silently left out of the insert.
constexpr const char *kColumns[] = {
    "firestore_id",  "user_id",         "device_id",   "cloud_upload_allowed", "date",         "duration",
    "title",         "recap",           "session_notes", "user_todos",         "transcript",   "transcript_segments",
    "speaker_map",   "source_url",      "session_type", "custom_session_type_id", "custom_session_type_snapshot",
    "audio_file_path", "topic_id",      "topic_firestore_id", "topic_org_id",  "meeting_minutes", "conversations",
};

// SQLite has no boolean or JSON type: booleans become 1 or 0, and arrays and objects are stored as
// their JSON text. `index` counts from 1.
void bind(SQLite::Statement &q, int index, const Json &value) {
    switch (value.type()) {
    case Json::value_t::null: q.bind(index); break;
    case Json::value_t::boolean: q.bind(index, value.get<bool>() ? 1 : 0); break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: q.bind(index, static_cast<int64_t>(value.get<std::int64_t>())); break;
    case Json::value_t::number_float: q.bind(index, value.get<double>()); break;
    case Json::value_t::string: q.bind(index, value.get<std::string>()); break;
    default: q.bind(index, value.dump()); break;
    }
}

}  // namespace

SQLite::Database &SqlImportedMeetingRows::database() const {
    SQLite::Database *db = sessions_->database();
    if (!db) throw SQLite::Exception("The session database is not open");
    return *db;
}

bool SqlImportedMeetingRows::hasRow(SQLite::Database &db, const QString &userId, const QString &firestoreId) {
    SQLite::Statement q(db, "SELECT id FROM sessions WHERE user_id = ? AND firestore_id = ? LIMIT 1");
    q.bind(1, userId.toStdString());
    q.bind(2, firestoreId.toStdString());
    return q.executeStep();
}

ImportedMeetingLocalRows::Insert SqlImportedMeetingRows::insertIfAbsent(SQLite::Database &db, const QString &userId, const Json &values,
                                                                       const std::function<bool()> &shouldStop) {
    const QString id = QString::fromStdString(values.value("firestore_id", std::string()));
    // Opened before the lookup, so that lookup and insert belong to one transaction. Each early
    // return below leaves it uncommitted.
    SQLite::Transaction transaction(db);
    if (shouldStop && shouldStop()) return Insert::Stopped;
    if (hasRow(db, userId, id)) return Insert::AlreadyExists;
    if (shouldStop && shouldStop()) return Insert::Stopped;
    std::string columns, marks;
    std::vector<const char *> taken;
    for (const char *column : kColumns) {
        // A missing key leaves the column to the table's default, while a key holding null is
        // bound as NULL. With just `title` and `firestore_id` present, the statement becomes
        // "INSERT INTO sessions (firestore_id, title) VALUES (?, ?)".
        if (!values.contains(column)) continue;
        columns += (columns.empty() ? "" : ", ") + std::string(column);
        marks += marks.empty() ? "?" : ", ?";
        taken.push_back(column);
    }
    SQLite::Statement insert(db, "INSERT INTO sessions (" + columns + ") VALUES (" + marks + ")");
    int index = 1;
    // `taken` has the order in which the marks were written, so value and column stay paired.
    for (const char *column : taken) bind(insert, index++, values.at(column));
    insert.exec();
    // A stop now undoes the insert: the transaction rolls back unless committed.
    if (shouldStop && shouldStop()) return Insert::Stopped;
    transaction.commit();
    return Insert::Inserted;
}

QCoro::Task<bool> SqlImportedMeetingRows::hasRow(QString userId, QString firestoreId) {
    co_return hasRow(database(), userId, firestoreId);
}

QCoro::Task<ImportedMeetingLocalRows::Insert> SqlImportedMeetingRows::insertIfAbsent(QString userId, nlohmann::ordered_json values,
                                                                                    std::function<bool()> shouldStop) {
    // The work may run after this call returned: it holds what it needs by value.
    std::function<Insert()> work = [sessions = sessions_, userId, values, shouldStop] {
        // Asked for when the work runs, because the database may have been closed while the work
        // was queued.
        SQLite::Database *db = sessions->database();
        if (!db) throw SQLite::Exception("The session database is not open");
        return insertIfAbsent(*db, userId, values, shouldStop);
    };
    QCoro::Task<Insert> queued = sessions_->serialize(std::move(work));
    co_return co_await std::move(queued);
}
