#include "features/history/session_notes_flag.h"

#include "runtime/whitespace_sets.h"

#include <QStringList>

#include <SQLiteCpp/SQLiteCpp.h>

#include <optional>
#include <string>

namespace session_schema {

namespace {

// Whether the row's recap or minutes holds more than white space, as SQL over `row` ("NEW").
std::string notesFlagExpression(const char *row) {
    static const std::string spaces = [] {
        QString out;
        for (char32_t c = 1; c <= 0xFFFF; ++c)
            if (isTrimWhitespace(char16_t(c))) out += QChar(char16_t(c));
        return out.toStdString();
    }();
    const std::string r(row);
    return "(substr(ltrim(COALESCE(" + r + "recap, ''), '" + spaces + "'), 1, 1) != '' OR substr(ltrim(COALESCE(" + r +
           "meeting_minutes, ''), '" + spaces + "'), 1, 1) != '')";
}

std::string notesFlagTrigger(const char *name, const char *event) {
    return std::string("CREATE TRIGGER ") + name + " AFTER " + event + " ON sessions BEGIN UPDATE sessions SET has_notes = " +
           notesFlagExpression("NEW.") + " WHERE id = NEW.id; END";
}

std::optional<std::string> storedSql(SQLite::Database &db, const char *type, const char *name) {
    SQLite::Statement q(db, "SELECT sql FROM sqlite_master WHERE type = ? AND name = ?");
    q.bind(1, type);
    q.bind(2, name);
    if (!q.executeStep() || q.getColumn(0).isNull()) return std::nullopt;
    return q.getColumn(0).getString();
}

}  // namespace

void ensureNotesFlag(SQLite::Database &db) {
    QStringList columns;
    {
        SQLite::Statement q(db, "SELECT name FROM pragma_table_info('sessions')");
        while (q.executeStep()) columns << QString::fromStdString(q.getColumn(0).getString());
    }
    // A file whose sessions table lacks what the flag and its index read (only a file from a newer
    // version, opened as the current one) is left as it is.
    for (const char *needed : {"user_id", "firestore_id", "title", "date", "recap", "meeting_minutes", "topic_id", "topic_firestore_id",
                               "topic_org_id"})
        if (!columns.contains(QLatin1String(needed))) return;
    bool stale = false;
    if (!columns.contains(QStringLiteral("has_notes"))) {
        db.exec("ALTER TABLE sessions ADD COLUMN has_notes INTEGER");
        stale = true;
    }
    const std::pair<const char *, std::string> triggers[] = {
        {"sessions_has_notes_insert", notesFlagTrigger("sessions_has_notes_insert", "INSERT")},
        {"sessions_has_notes_update", notesFlagTrigger("sessions_has_notes_update", "UPDATE OF recap, meeting_minutes")},
    };
    // A trigger missing (a rebuilt table) or written for another white-space set is made anew, and
    // every row's flag computed again.
    for (const auto &[name, sql] : triggers) {
        if (storedSql(db, "trigger", name) == sql) continue;
        db.exec(std::string("DROP TRIGGER IF EXISTS ") + name);
        db.exec(sql);
        stale = true;
    }
    if (stale) db.exec("UPDATE sessions SET has_notes = " + notesFlagExpression(""));
    // The flag leads, so the index serves only reads that ask for it: a read of a user's sessions
    // alone keeps its plan (and its row order). A complete file is only read, so a read-only copy
    // still opens.
    const std::string index = "CREATE INDEX idx_sessions_notes_members ON sessions(has_notes, user_id, topic_id, topic_firestore_id, "
                              "topic_org_id, firestore_id, title, date)";
    if (storedSql(db, "index", "idx_sessions_notes_members") != index) {
        db.exec("DROP INDEX IF EXISTS idx_sessions_notes_members");
        db.exec(index);
    }
}

}  // namespace session_schema
