// Rows of sessions made elsewhere: a pasted transcript stored as a finished session.
#include "features/history/session_history_controller.h"
#include "features/history/session_history_sql.h"

#include "runtime/logger.h"

#include <QPointer>

#include <algorithm>
#include <stdexcept>

using session_history_sql::bindValue;

// Lists the columns an import may fill. A key of the imported row that is not listed here is
// ignored by the insert, so a new field has to be added to this list before it is stored.
const std::vector<const char *> &SessionHistoryController::importedSessionColumns() {
    static const std::vector<const char *> columns{
        "user_id",         "cloud_upload_allowed", "firestore_id",       "date",          "duration",
        "transcript",      "session_type",         "conversations",      "recap",         "title",
        "audio_file_path", "device_id",            "topic_id",           "topic_firestore_id", "topic_org_id",
        "source_url",      "session_context_snapshot", "custom_session_type_id", "custom_session_type_snapshot",
        "has_modern_chat"};
    return columns;
}

QCoro::Task<qint64> SessionHistoryController::insertImportedSession(nlohmann::ordered_json row) {
    QPointer self(this);
    const QString uid = currentUid();
    if (uid.isEmpty()) throw std::runtime_error("No signed-in user");
    // The object test comes first because value() throws on other JSON types. A missing user_id
    // reads as empty text, which cannot equal the non-empty uid, so such a row is refused.
    if (!row.is_object() || row.value("user_id", std::string()) != uid.toStdString())
        throw std::invalid_argument("Imported session belongs to another user");
    co_await waitForDatabaseReady();
    if (!self) throw std::runtime_error("Session store gone");
    if (!isDatabaseReady()) throw std::runtime_error("Database not ready");
    auto job = serializeSessionDatabaseMutation([self, uid, row]() -> QCoro::Task<qint64> {
        if (!self) throw std::runtime_error("Session store gone");
        // The job may have waited behind others, so the account is compared again before the row
        // is written.
        if (self->currentUid() != uid) throw std::runtime_error("Account changed before the import was stored");
        // Column names come from the fixed list, never from the row's keys.
        std::string columns, marks;
        std::vector<const char *> taken;
        for (const char *column : importedSessionColumns()) {
            // An absent column is left out of the statement and gets the table's default. A row
            // with just user_id and title gives "user_id, title" and "?, ?". The earlier user_id
            // check means the list is not empty.
            if (!row.contains(column)) continue;
            columns += (columns.empty() ? "" : ", ") + std::string(column);
            marks += marks.empty() ? "?" : ", ?";
            taken.push_back(column);
        }
        SQLite::Statement insert(self->database(), "INSERT INTO sessions (" + columns + ") VALUES (" + marks + ")");
        int index = 1;
        // taken keeps the order in which the names were written, so each value meets its own
        // placeholder.
        for (const char *column : taken) bindValue(insert, index++, row.at(column));
        insert.exec();
        // Read in the same job with no wait after the insert, so no other queued insert can change
        // the id first.
        co_return self->database().getLastInsertRowid();
    });
    const qint64 localId = co_await std::move(job);
    co_return localId;
}
