/*
 * Reads a session's notes from the history store as JSON text and turns them into prompt segments.
 * The reader first lets the in-memory session list settle which local and cloud ids to use, then
 * asks for the local notes, and loads the full session only when no local notes are found. The
 * live feedback path runs this reader on the current session, while the chat path is given its
 * JSON by the caller.
 */
#include "shell/session_notes_wiring.h"

#include "features/history/session_history_controller.h"
#include "runtime/logger.h"
#include "shell/shell_services.h"

#include <QPointer>

namespace session_notes_wiring {

namespace {


// Reads a field as text whatever its JSON type: a string as it is, the integer 42 as "42", and an
// array or object as its JSON dump. A missing key and a JSON null both give nullopt.
std::optional<QString> textOf(const SessionMap &row, const char *key) {
    const auto it = row.find(key);
    if (it == row.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    if (it->is_number_integer()) return QString::number(it->get<qint64>());
    return QString::fromStdString(it->dump());
}

// Accepts an id stored as a number or as text: 42 and "42" both give 42. Text such as "42a" fails
// the conversion and gives nullopt, as does a fractional number.
std::optional<qint64> idOf(const SessionMap &row) {
    const auto it = row.find("id");
    if (it == row.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<qint64>();
    if (it->is_string()) {
        bool ok = false;
        const qint64 id = QString::fromStdString(it->get<std::string>()).toLongLong(&ok);
        if (ok) return id;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> readNotesJson(std::optional<qint64> sessionId, std::optional<QString> firestoreId) {
    // An empty cloud id counts as none; otherwise it would match the first listed row whose own
    // cloud id is empty.
    if (firestoreId && firestoreId->isEmpty()) firestoreId.reset();
    if (!sessionId && !firestoreId) co_return std::nullopt;
    QPointer<SessionHistoryController> store = ShellServicesHost::app().services().store;
    if (!store) co_return std::nullopt;
    std::optional<SessionMap> listed;
    if (firestoreId)
        for (const SessionListRow &row : store->sessions())
            if (textOf(row.pick({"firestore_id"}), "firestore_id") == firestoreId) {
                listed = row.toJson();
                break;
            }
    // The local id is tried only when the cloud id found no row, so the cloud id wins if the two
    // point at different sessions.
    if (!listed && sessionId)
        for (const SessionListRow &row : store->sessions())
            if (idOf(row.pick({"id"})) == sessionId) {
                listed = row.toJson();
                break;
            }
    const SessionMap *entry = listed ? &*listed : nullptr;
    std::optional<qint64> id = sessionId;
    std::optional<QString> cloudId = firestoreId;
    if (entry) {
        // The listed row's ids replace the ones passed in. Called with just a cloud id whose row
        // has local id 7, the read below goes on with both. An empty cloud id in the row does not
        // overwrite a given one.
        if (const auto entryId = idOf(*entry)) id = entryId;
        if (const auto entryCloudId = textOf(*entry, "firestore_id"); entryCloudId && !entryCloudId->isEmpty()) cloudId = entryCloudId;
    }
    std::optional<QVariant> localId = id ? std::optional<QVariant>(QVariant::fromValue(*id)) : std::nullopt;
    QCoro::Task<std::optional<SessionHistoryController::LocalSessionNotes>> local = store->getLocalSessionNotes(localId, cloudId);
    const std::optional<SessionHistoryController::LocalSessionNotes> notes = co_await std::move(local);
    // A local result ends the search whatever it holds, so the full session is not consulted for
    // it.
    if (notes) co_return notes->notesJson;
    // Tested again because the store can be destroyed while the read above is awaited.
    if (!store) co_return std::nullopt;
    QCoro::Task<std::optional<SessionMap>> full = store->getFullSessionData(localId, cloudId);
    const std::optional<SessionMap> session = co_await std::move(full);
    if (!session) co_return std::nullopt;
    co_return textOf(*session, "session_notes");
}

}  // namespace

SessionNotesJsonReader notesJsonReader() { return &readNotesJson; }

QCoro::Task<QString> chatNotesSegment(QString notesJson) {
    const QString text = sessionNotesPromptText(notesJson);
    // Returning before the builder is used keeps notes without text from adding a segment to the
    // prompt.
    if (text.isEmpty()) co_return QString();
    SessionContextPromptBuilder builder;
    buildSessionNotesSegment(builder, NotesContextIntent::chat, text);
    co_return builder.build();
}

QCoro::Task<QString> liveFeedbackNotesSegment() {
    const SessionHistoryController *store = ShellServicesHost::app().services().store;
    if (!store || !store->currentSession()) co_return QString();
    // A copy, so the ids come from one session even if the store's current session changes later.
    const SessionMap row = *store->currentSession();
    try {
        QCoro::Task<QString> building = sessionNotesSegment(notesJsonReader(), textOf(row, "firestore_id"), NotesContextIntent::feedback, idOf(row));
        co_return co_await std::move(building);
    } catch (const std::exception &e) {
        // Feedback goes on without the notes.
        logger().w(QStringLiteral("[Feedback] Session notes unavailable"), e);
    }
    co_return QString();
}

}  // namespace session_notes_wiring
