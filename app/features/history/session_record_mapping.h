#pragma once

// The one place that knows a saved session's column names (table "sessions") and its cloud
// document's field names: a patch becomes the row's column assignments, the cloud document's
// fields and the in-memory session's keys. Stored rows and other devices rely on every name here.
#include "features/history/session_history_cloud_ports.h"
#include "features/history/session_record_ports.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <firebase/firestore.h>
#include <nlohmann/json.hpp>

namespace SQLite {
class Database;
class Statement;
}

namespace session_record {

// The row's columns of a session's content, which a row stored from a list entry lacks.
std::vector<const char *> bodyColumns();
// The content columns a sparse row (no transcript) takes from the prepared cloud row: only where
// the row holds NULL or "" and the cloud value means something.
nlohmann::ordered_json sparseRowBodyUpdates(const nlohmann::ordered_json &existing, const nlohmann::ordered_json &prepared);

// What mapping a patch asks of the stored session, asked only when the patch needs it.
class PatchReads {
public:
    virtual ~PatchReads() = default;
    // The stored turns and speaker map, in their stored forms (null when there are none).
    struct StoredTurns {
        nlohmann::ordered_json segments;
        nlohmann::ordered_json speakerMap;
    };
    virtual StoredTurns storedTurns() = 0;
    // The cloud id of a local topic; none when it has none.
    virtual std::optional<QString> topicCloudId(qint64 localTopicId) = 0;
};

// The stored turns of the row with this local id (none found: both null); a failed read throws.
PatchReads::StoredTurns storedTurnsOfRow(SQLite::Database &database, qint64 localId);
// The turns of a session held in memory when it is the session with this cloud id.
std::optional<PatchReads::StoredTurns> storedTurnsOfHeld(const nlohmann::ordered_json &session, const QString &cloudId);

// One patch as the change sets of its write.
struct PatchWrite {
    nlohmann::ordered_json row = nlohmann::ordered_json::object();     // column -> value
    firebase::Map cloud;                                               // cloud field -> value
    nlohmann::ordered_json memory = nlohmann::ordered_json::object();  // in-memory key -> value
    bool topicChange = false;  // the patch names the session's topic
};

// Maps `patch`. Throws std::invalid_argument for turns that are not a JSON list and for a topic
// without usable ids. `hasSuggestedTopicColumn`: the table has the suggested topic column.
PatchWrite mapPatch(const SessionPatch &patch, PatchReads &reads, bool hasSuggestedTopicColumn);

// The live session's changes as its row's columns; the session held in memory is the basis of the
// speaker map that goes with new turns.
nlohmann::ordered_json currentSessionColumns(const CurrentSessionPatch &patch, const nlohmann::ordered_json &held);

// The row write's condition: the local id, and what the patch guards on (the expected topic, the
// team artefact's owner and cloud id, the expected transcript).
// The values are bound by bindRowWriteGuard (session_row_statement.h).
std::string rowWriteGuard(const SessionPatch &patch, bool teamArtifactWrite);

// The fields whose edits stay back while sync is off: the cloud field and the local column.
struct SyncOffFieldInfo {
    SyncOffSessionField field;
    const char *cloudKey;
    const char *column;
};
// The sync-off fields a cloud change set edits (a title, recap or minutes only when not emptied).
std::vector<SyncOffFieldInfo> editedSyncOffFields(const firebase::Map &cloud);

// The column values of one sessions row for `session` (only allow-listed columns; nulls left out
// except those that clear a column).
nlohmann::ordered_json prepareSessionSqliteRow(const nlohmann::ordered_json &session, const std::optional<QString> &cloudId,
                                               bool hasSuggestedTopicColumn, const std::optional<QString> &uid);
// A row read from the table as a session map.
nlohmann::ordered_json mapLocalSession(const nlohmann::ordered_json &row);
// A session from its cloud document as it arrives (timestamps already local ISO text); a full
// document also clears the topic it does not name.
nlohmann::ordered_json sessionOfCloudDocument(const QString &firestoreId, const nlohmann::ordered_json &document, bool isFullDocument);
// A cloud value that says something: not null, not an empty text, list or map.
bool isMeaningfulCloudValue(const nlohmann::ordered_json &value);
// A row of the list's query (no body column) as a list entry.
nlohmann::ordered_json mapSessionListRow(nlohmann::ordered_json row);
// The topic rules that merges of a row with a cloud copy apply. A session with a topic carries no
// suggestion; otherwise the suggestion comes from `source`, else from `fallback`.
void mergeSessionTopicSuggestion(nlohmann::ordered_json &target, const nlohmann::ordered_json &source,
                                 const nlohmann::ordered_json &fallback = nlohmann::ordered_json::object());
void keepLocalOnlyTopicAfterCloudMerge(nlohmann::ordered_json &merged, const nlohmann::ordered_json &localRow);
void keepProvenTopicOverPlaceholder(nlohmann::ordered_json &merged, const nlohmann::ordered_json &localRow);

// The cloud session document of a stored `sessions` row, as the earlier sessions upload writes it
// (before the chat's fields; no null values). Throws std::logic_error without a date and
// std::invalid_argument for a duration, a cleanup time, a map or a list it cannot read.
firebase::Map cloudDocumentOfRow(const QString &uid, const nlohmann::ordered_json &row);

// The cloud's per-session list summary (users/{uid}/sessionList/{id}) as a session map.
nlohmann::ordered_json sessionOfListProjection(const firebase::Map &data, const QString &documentId, const QString &uid);

// The store's local ids of cloud topics.
class LocalTopicIds {
public:
    virtual ~LocalTopicIds() = default;
    // The local id of a cloud topic id; none when unknown.
    virtual std::optional<qint64> localTopicId(const QString &topicFirestoreId) const = 0;
};

// What the mapping of a whole session document needs from the store.
struct SessionDocumentContext {
    // The signed-in uid (empty when nobody is signed in).
    QString uid;
    // None: no cloud topic has a local id.
    std::shared_ptr<const LocalTopicIds> topics;
    bool isShared = false;
    std::optional<QString> ownerId;
    std::optional<nlohmann::ordered_json> shareMeta;
};
// A whole cloud session document (users/{uid}/sessions/{id}) as a session map with the cloud id in
// `id`. None, with a warning, for a document without data or whose topic ids are not text (the
// caller skips that document).
std::optional<nlohmann::ordered_json> sessionOfFetchedDocument(const std::optional<firebase::Map> &data, const QString &documentId,
                                                               const SessionDocumentContext &context);

// A session someone shared with the user, as the cloud functions answer it ({sessionId, ownerId,
// data, shareMeta}, `data` the owner's document in its cloud form with dates as milliseconds),
// as a saved-session map: the `sessions` columns plus a few lowerCamelCase twins, with `is_shared`
// true and `owner_id` the owner, so that lists, the session screen and the chat treat it like an
// own session while knowing whose it is.
using ResolveLocalTopicId = std::function<std::optional<qint64>(const std::optional<QString> &cloudTopicId)>;
nlohmann::ordered_json sessionOfSharedDocument(const firebase::Map &data, const QString &ownerId, const QString &sessionId,
                                               const std::optional<nlohmann::ordered_json> &shareMeta = std::nullopt,
                                               const ResolveLocalTopicId &resolveLocalTopicId = {});

// A shared entry's identity in the session list: its owner and its cloud id. Two owners may share
// sessions of the same cloud id, and an owner's id may be one of the user's own too.
struct SharedSessionKey {
    QString ownerId;
    QString cloudId;
    bool operator==(const SharedSessionKey &) const = default;
};
// The key of a list entry that is a share (`is_shared` true; its owner from `owner_id`, else
// `user_id`); none for the user's own sessions.
std::optional<SharedSessionKey> sharedSessionKeyOf(const nlohmann::ordered_json &entry);

// A local session merged with its cloud copy: the cloud's fields win, except local work that exists
// only on this device (the local id and audio path, a real title over a placeholder, texts the
// cloud lacks, a topic the cloud cannot know, a share).
nlohmann::ordered_json mergeLocalFieldsIntoSession(const nlohmann::ordered_json &local, const nlohmann::ordered_json &cloud);
// The columns a merged cloud copy writes over the stored row `row` (none: a new row), nulls left
// out except those that clear a column.
nlohmann::ordered_json cloudCopyColumns(const nlohmann::ordered_json &merged, const std::optional<nlohmann::ordered_json> &row,
                                        const QString &cloudId, bool hasSuggestedTopicColumn, const QString &uid);
// A new row's upload allowance: refused when the merged copy has sync off.
void addUploadAllowance(nlohmann::ordered_json &columns, const nlohmann::ordered_json &merged);
// Whether a cloud session document carries a time (its start, end or last update).
bool isDatedCloudDocument(const firebase::Map &document);
// Whether a cloud session document lets its row be uploaded again (sync not turned off on it).
bool cloudDocumentAllowsUpload(const firebase::Map &document);
// A new row's upload allowance as given.
void setUploadAllowance(nlohmann::ordered_json &columns, bool allowed);
// The id of a stored row (a fraction cut off); none when it has none.
std::optional<qint64> storedRowIdOf(const nlohmann::ordered_json &row);
// A session without the field whose edit is kept back on this device.
void dropKeptBackField(nlohmann::ordered_json &session, SyncOffSessionField kept);

// The session with its chat read from the modern store only (no older chat text).
nlohmann::ordered_json withModernChatOnly(nlohmann::ordered_json session);

// The in-memory session's own keys: its local id (none removes it), its local topic (none: none),
// its list state (active; pending sync, which also says whether sync is on; none removes pending
// sync), and another copy's topic.
void setLocalId(nlohmann::ordered_json &session, std::optional<qint64> id);
void setLocalTopicId(nlohmann::ordered_json &session, std::optional<qint64> topicId);
void setListState(nlohmann::ordered_json &session, std::optional<bool> active, std::optional<bool> pendingSync);
void takeTopicOf(nlohmann::ordered_json &session, const nlohmann::ordered_json &other);
// Both spellings of the topic keys set alike (a blank cloud topic as none; a team topic clears the
// local one).
void synchronizeTopicKeys(nlohmann::ordered_json &session);

// The topic keys of a filing in flight, from a patch's in-memory change set.
nlohmann::ordered_json topicFilingOf(const nlohmann::ordered_json &memory);

// What a list entry says of itself beyond its session's fields: the list state and the transcript
// flags the list's query derives.
struct ListEntryFlags {
    // Each given exactly as true.
    bool activeTrue = false;
    bool pendingSyncTrue = false;
    bool transcriptTrue = false;
    bool cleanedTranscriptTrue = false;
    // The transcript flags read as the query writes them (true, 1, or their text).
    bool hasTranscript = false;
    bool hasCleanedTranscript = false;
    // What keeps an entry without those flags: a recording path that is not blank once written
    // out, and the "duration" when it is a number (as SessionRecord::durationNumber).
    bool hasAudioFilePath = false;
    std::optional<double> durationNumber;
};
ListEntryFlags listEntryFlagsOf(const nlohmann::ordered_json &entry);
ListEntryFlags listEntryFlagsOf(const SessionListRow &entry);

// Only the custom session type id of a session or a list row, as SessionRecord::customSessionTypeId
// reads it, for scans over many rows.
std::optional<QString> customSessionTypeIdOf(const nlohmann::ordered_json &session);
std::optional<QString> customSessionTypeIdOf(const SessionListRow &session);
// Only the date of a session, for sorts over many entries, as SessionRecord::dateText and ::date
// read it: whether it is set at all (not absent, not null), its text when it is text, and the
// value written out.
struct StoredDate {
    bool present = false;
    std::optional<QString> text;
    QString written;
};
StoredDate storedDateOf(const nlohmann::ordered_json &session);
StoredDate storedDateOf(const SessionListRow &session);

}  // namespace session_record
