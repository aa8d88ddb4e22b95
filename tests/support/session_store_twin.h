/*
 * Stands in for the session database with a map from local id to JSON row, plus the id of the
 * current session, which is looked up in that map when needed. The writes that return a task first
 * note their arguments in a public list, then apply a scripted failure, then touch the rows, so a
 * test can see an attempt that failed. Updates by cloud id go through the update by local id and
 * share its hook and failures. Reads hand out copies, except the listing, which passes references
 * to the stored rows.
 */
#pragma once

// A scripted session history store for the live session controller: rows in memory, every call
// recorded, failures on request.
#include "features/live_session/session_controller_services.h"
#include "runtime/async_event.h"
#include "runtime/json_variant.h"

#include <QStringList>

#include <algorithm>
#include <functional>
#include <utility>
#include <map>
#include <memory>
#include <stdexcept>

namespace rozi::test {

class SessionStoreTwin : public live_session::SessionStore {
public:
    QString uid = QStringLiteral("u1");
    // Keyed by local id, so walks run in ascending id order and the first match for a cloud id is
    // the one with the lowest id.
    std::map<qint64, live_session::SessionRow> rows;
    std::optional<qint64> currentId;
    qint64 nextId = 1;
    bool failInsert = false;
    std::vector<NewSessionRecord> inserted;
    std::vector<CurrentSessionPatch> currentUpdates;
    std::vector<std::pair<qint64, SessionPatch>> savedUpdates;

    std::optional<live_session::SessionRow> currentSession() const override {
        if (!currentId) return std::nullopt;
        // A current id whose row is gone answers the same as no current session.
        auto it = rows.find(*currentId);
        return it == rows.end() ? std::nullopt : std::optional<live_session::SessionRow>(it->second);
    }
    void setCurrentSession(live_session::SessionRow row) override {
        // A row without an integer id is ignored, and the current session stays as it was.
        if (!row.contains("id") || !row["id"].is_number_integer()) return;
        // The id must be read before the row is moved into the map. A stored row with the same id
        // is replaced whole, not merged.
        const qint64 id = row["id"].get<qint64>();
        rows[id] = std::move(row);
        currentId = id;
    }
    QCoro::Task<void> startNewSession(NewSessionRecord record) override {
        inserted.push_back(record);
        // A failed insert leaves rows, currentId and nextId untouched, so the next successful
        // start gets the id this one would have had.
        if (failInsert) throw std::runtime_error("database is locked");
        const qint64 id = nextId++;
        live_session::SessionRow row = live_session::SessionRow::object();
        row["id"] = id;
        row["user_id"] = uid.toStdString();
        row["firestore_id"] = record.firestoreId.toStdString();
        row["transcript"] = "";
        row["duration"] = 0;
        row["session_type"] = record.sessionType.toStdString();
        // The custom type's columns as the session store writes them.
        using Value = live_session::SessionRow;
        // An absent value is stored as JSON null, so the key exists either way. Both branches are
        // wrapped in Value because the conditional operator needs a common type.
        row["custom_session_type_id"] = record.customSessionTypeId ? Value(record.customSessionTypeId->toStdString()) : Value(nullptr);
        // The snapshots are kept as JSON text in a string, not as nested objects, so a reader has
        // to parse them.
        row["custom_session_type_snapshot"] =
            record.customSessionTypeSnapshot ? Value(record.customSessionTypeSnapshot->toJsonString().toStdString()) : Value(nullptr);
        row["session_context_snapshot"] =
            record.sessionContextSnapshot ? Value(record.sessionContextSnapshot->toJsonString().toStdString()) : Value(nullptr);
        row["is_active"] = true;
        rows[id] = row;
        currentId = id;
        co_return;
    }
    QCoro::Task<void> updateCurrentSession(CurrentSessionPatch update) override {
        currentUpdates.push_back(update);
        // Without a current session the patch has been recorded but changes no row.
        if (!currentId) co_return;
        auto &row = rows[*currentId];
        if (update.transcript) row["transcript"] = update.transcript->toStdString();
        if (update.duration) row["duration"] = *update.duration;
        if (update.transcriptSegments) row["transcript_segments"] = update.transcriptSegments->toStdString();
        co_return;
    }
    bool failSavedUpdates = false;
    // Runs while a saved-session write is in flight (what else happens meanwhile).
    std::function<void()> duringSavedUpdate;
    QCoro::Task<void> updateSession(qint64 localId, SessionPatch update) override {
        savedUpdates.emplace_back(localId, update);
        // The hook is emptied before it runs, so it fires once and an update it starts itself does
        // not call it again. It runs ahead of the lookup below, so this write sees whatever rows
        // the hook changed or deleted.
        if (duringSavedUpdate) std::exchange(duringSavedUpdate, {})();
        if (failSavedUpdates) throw std::runtime_error("database is locked");
        auto it = rows.find(localId);
        if (it == rows.end()) throw std::runtime_error("no such session");
        auto &row = it->second;
        const std::string stored = row.value("transcript", std::string());
        // When the stored transcript is not the expected one, the whole patch is dropped without
        // an error. With "a b" stored and "a" expected, even a new title in the patch is not
        // written. A row without a transcript key compares as empty text.
        if (update.expectedTranscript && stored != update.expectedTranscript->toStdString()) co_return;
        // Only fields set in the patch are written; the others keep their stored values.
        if (update.title) row["title"] = update.title->toStdString();
        if (update.transcript) row["transcript"] = update.transcript->toStdString();
        if (update.duration) row["duration"] = *update.duration;
        if (update.audioFilePath) row["audio_file_path"] = update.audioFilePath->toStdString();
        if (update.recap) row["recap"] = update.recap->toStdString();
        if (update.userTodosData) row["user_todos"] = *update.userTodosData;
        if (update.transcriptSegments) row["transcript_segments"] = update.transcriptSegments->toStdString();
        if (update.meetingMinutes) row["meeting_minutes"] = update.meetingMinutes->toStdString();
        if (update.calendarContextJson) row["calendar_context_json"] = update.calendarContextJson->toStdString();
        co_return;
    }
    // Saved sessions found and updated by their cloud id (the first row carrying it).
    std::vector<std::pair<QString, SessionPatch>> cloudUpdates;
    QCoro::Task<void> updateSessionByCloudId(QString cloudId, SessionPatch update) override {
        cloudUpdates.emplace_back(cloudId, update);
        for (auto &[id, row] : rows) {
            if (row.value("firestore_id", std::string()) != cloudId.toStdString()) continue;
            // One call by cloud id therefore appears in both cloudUpdates and savedUpdates.
            QCoro::Task<void> writing = updateSession(id, std::move(update));
            co_await std::move(writing);
            // The walk must end here: update has been moved from, and the hook may have changed
            // the map during the write.
            co_return;
        }
        throw std::runtime_error("no such session");
    }
    QCoro::Task<std::optional<live_session::SessionRow>> getSessionByCloudId(QString cloudId) override {
        for (const auto &[id, row] : rows) {
            // Matches on the cloud id alone; unlike getSession, it does not compare user_id.
            if (row.value("firestore_id", std::string()) != cloudId.toStdString()) continue;
            std::optional<live_session::SessionRow> copy = row;
            co_return copy;
        }
        co_return std::nullopt;
    }
    // Column reads answer only when asked to (the default store keeps no columns to read).
    bool answerColumns = false;
    QCoro::Task<std::optional<live_session::SessionRow>> readSessionColumns(qint64 localId, QStringList columns) override {
        auto it = rows.find(localId);
        if (!answerColumns || it == rows.end()) co_return std::nullopt;
        live_session::SessionRow out = live_session::SessionRow::object();
        for (const QString &column : columns) {
            const std::string key = column.toStdString();
            // A column the row lacks is answered as null, so the result has a key for each column
            // asked for.
            out[key] = it->second.contains(key) ? it->second[key] : nullptr;
        }
        co_return out;
    }
    void markSessionInactive(std::optional<QString> cloudId, std::optional<qint64> localId) override {
        for (auto &[id, row] : rows) {
            // Either id is enough to match. Given local id 1 and the cloud id of row 2, both rows
            // become inactive. The current session id is not changed.
            if ((localId && id == *localId) || (cloudId && row.value("firestore_id", std::string()) == cloudId->toStdString()))
                row["is_active"] = false;
        }
    }
    // The stored speaker map every session answers (none: no row keeps one), the cloud ids
    // marked for an iCloud upload, and a failing saved-row read on request.
    std::optional<live_session::SessionRow> speakerMap;
    QStringList icloudMarked;
    bool failGetSession = false;
    // When set, a saved-row read waits for it (what else happens meanwhile); the reads waiting.
    std::shared_ptr<AsyncEvent> holdGetSession;
    int heldGetSessions = 0;
    QCoro::Task<std::optional<live_session::SessionRow>> readPersistedSpeakerMap(std::optional<QString>, qint64) override {
        std::optional<live_session::SessionRow> copy = speakerMap;
        co_return copy;
    }
    QCoro::Task<void> markNeedsICloudUpload(QString cloudId) override {
        icloudMarked << cloudId;
        co_return;
    }
    void forEachListedSession(const std::function<void(const live_session::SessionRow &)> &visit) const override {
        // The visitor gets the stored row itself, so it must not erase that row while the walk is
        // on it.
        for (const auto &[id, row] : rows)
            if (row.value("user_id", std::string()) == uid.toStdString()) visit(row);
    }
    QCoro::Task<std::optional<live_session::SessionRow>> getSession(qint64 localId) override {
        // The local copy keeps the event alive during the wait, even if the test clears or
        // replaces holdGetSession meanwhile. An event that is already set holds nothing.
        if (const std::shared_ptr<AsyncEvent> hold = holdGetSession; hold && !hold->isSet()) {
            ++heldGetSessions;
            co_await *hold;
            --heldGetSessions;
        }
        // The failure switch and the row are read after the wait, so a test can change either
        // while the read is held.
        if (failGetSession) throw std::runtime_error("database disk image is malformed");
        auto it = rows.find(localId);
        // A row of another user is answered as if it did not exist.
        if (it == rows.end() || it->second.value("user_id", std::string()) != uid.toStdString()) co_return std::nullopt;
        std::optional<live_session::SessionRow> copy = it->second;
        co_return copy;
    }
    std::vector<qint64> audioDeletions;  // local ids whose recording alone was deleted
    bool failAudioDeletion = false;
    QCoro::Task<void> deleteAudioForSession(qint64 localId) override {
        audioDeletions.push_back(localId);
        // The attempt is already noted when this fails, and the session row is not changed in
        // either case.
        if (failAudioDeletion) throw std::runtime_error("recording in use");
        co_return;
    }
    std::vector<std::pair<qint64, bool>> deleted;  // local id, recording deleted too
    QCoro::Task<void> deleteSession(qint64 localId, bool deleteAudio) override {
        deleted.emplace_back(localId, deleteAudio);
        // Erasing an unknown id does nothing, though the call is still recorded.
        rows.erase(localId);
        if (currentId == localId) currentId.reset();
        co_return;
    }

    QString transcriptOf(qint64 id) const {
        auto it = rows.find(id);
        return it == rows.end() ? QString() : QString::fromStdString(it->second.value("transcript", std::string()));
    }
    bool isActive(qint64 id) const {
        auto it = rows.find(id);
        return it != rows.end() && it->second.value("is_active", false);
    }

    // The rows as text and back, for a store that outlives its process (as the database does).
    std::string rowsText() const {
        // Only the rows are written, without their map keys, so loadRows depends on the "id"
        // inside each row.
        nlohmann::ordered_json all = nlohmann::ordered_json::array();
        for (const auto &[id, row] : rows) all.push_back(row);
        return all.dump();
    }
    void loadRows(const std::string &text) {
        // The old rows go first, so unreadable text leaves the store empty when the error is
        // thrown.
        rows.clear();
        const auto all = JsonVariant::parseText(text);
        if (!all || !all->is_array()) throw std::runtime_error("unreadable rows");
        for (const auto &row : *all) {
            const qint64 id = row["id"].get<qint64>();
            rows[id] = row;
            // Keeps new ids above the loaded ones: rows 3 and 7 with nextId at 1 give 8. A higher
            // nextId is never lowered.
            nextId = std::max(nextId, id + 1);
        }
    }
};

}  // namespace rozi::test
