// SessionHistoryController: edits kept back while cloud sync was off go up when sync is on again:
// transcripts by a replay of the local row, notes, title, recap and minutes through the kept-back
// edits' own upload, whose winning cloud values land in the local row and the list.
#include "features/history/session_history_controller.h"
#include "features/history/session_record_ports.h"
#include "features/history/session_speaker_map_store.h"

#include "features/history/session_history_sql.h"
#include "runtime/shared_task.h"
#include "runtime/task_helpers.h"
#include "features/history/session_upload_eligibility.h"
#include "runtime/logger.h"
#include "core/session/session_helpers.h"
#include "runtime/json_variant.h"

#include <QDateTime>

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/errors.h>
#include <firebase/firestore.h>

#include <array>
#include <chrono>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using session_helpers::field;
using session_helpers::textOf;
using session_history_sql::toCloudValue;
using namespace std::chrono_literals;

// One replay waits this long for its row, permission and cloud write.
constexpr auto kReplayLimit = 10s;
// The cloud's size limits of one transcript write (as the session update keeps them).
constexpr qint64 kTranscriptPartLimit = 1'048'487;
// Bounds the transcript and its turns together, because two parts that each fit the part limit can
// still be too large for one write.
constexpr qint64 kTranscriptBudget = 983'040;

// Counts encoded bytes, not characters: "é" is one QChar but two bytes.
qint64 utf8Size(const QString &text) { return text.toUtf8().size(); }

// A stored JSON list; throws for text that is not one.
firebase::Value listFrom(const QString &text) {
    // Text that does not parse and JSON that is not a list end in the same exception. In a replay
    // it reaches the outer handler, so nothing is uploaded and the edit stays pending.
    const Json decoded = JsonVariant::parseText(text.toStdString()).value_or(Json(Json::value_t::discarded));
    if (decoded.is_discarded() || !decoded.is_array()) throw std::invalid_argument("Stored transcript turns are not a JSON list");
    return toCloudValue(decoded);
}

// Keeps NULL apart from empty text, which the replay needs to choose its defaults.
std::optional<QString> columnText(const SQLite::Column &column) {
    if (column.isNull()) return std::nullopt;
    return QString::fromStdString(column.getString());
}

// The co_return is never reached, but it makes this function a coroutine. The exception is
// therefore kept in the task and appears when the caller awaits it, not at the call.
QCoro::Task<void> storeClosed() {
    throw std::runtime_error("Session history store closed");
    co_return;
}

QCoro::Task<bool> refused() { co_return false; }

// A finished task for plain functions that must return one without being coroutines themselves.
QCoro::Task<void> nothing() { co_return; }

}  // namespace

// The store's side of one field's kept-back upload for `uid`.
class SessionHistoryController::KeptBackUploadStore final : public SessionHistoryKeptBackEdits::UploadStore {
public:
    // Copies the account and the sync switch out of the options, so isCurrent can answer without
    // going through the controller.
    KeptBackUploadStore(SessionHistoryController *store, QString uid, SyncOffSessionField field)
        : self_(store), account_(store->options_.cloud.account), cloudSync_(store->options_.cloud.cloudSync), uid_(std::move(uid)),
          field_(field) {}

    QCoro::Task<void> applyWinner(QString cloudId, QString value) override {
        if (!self_) return storeClosed();
        return self_->applyRemoteNotesLocally(uid_, cloudId, field_, value);
    }
    // Runs the step in the controller's serialized database mutations. Once the controller is
    // gone, the step is not run and the returned task fails.
    QCoro::Task<void> serialize(std::function<QCoro::Task<void>()> step) override {
        if (!self_) return storeClosed();
        return self_->serializeSessionDatabaseMutation([step = std::move(step)]() { return step(); });
    }
    bool isCurrent() override { return account_->currentUid() == uid_ && cloudSync_->isRegistered() && cloudSync_->isEnabled(); }
    // A controller that is gone means no permission here, not an error. Eligibility is asked by
    // cloud id alone, with no local id.
    QCoro::Task<bool> mayUpload(QString owner, QString cloudId) override {
        if (!self_) return refused();
        return self_->uploadEligibility_->mayUpload(owner, std::nullopt, cloudId);
    }

private:
    QPointer<SessionHistoryController> self_;
    std::shared_ptr<SessionHistoryAccount> account_;
    std::shared_ptr<SessionHistoryCloudSyncSwitch> cloudSync_;
    QString uid_;
    SyncOffSessionField field_;
};

// The user and the field go into both the upload and its store and must agree, since the store
// uses its own copies to check the account and to pick the column. The database pointers are
// borrowed, not owned.
SessionHistoryKeptBackEdits::Upload SessionHistoryController::keptBackUpload(const QString &uid, SyncOffSessionField f) {
    SessionHistoryKeptBackEdits::Upload u;
    u.cloud = options_.cloud.account->regionalDatabase();
    u.local = database_.get();
    u.uid = uid;
    u.field = f;
    u.store = std::make_shared<KeptBackUploadStore>(this, uid, f);
    return u;
}

// Builds every upload before the first await. Afterwards only locals are used, so the coroutine
// does not need to check whether the controller still exists.
QCoro::Task<void> SessionHistoryController::uploadKeptBackEdits(QString uid) {
    if (!databaseReady_ || uid.isEmpty()) co_return;
    auto keptBack = options_.cloud.keptBackEdits;
    std::vector<QCoro::Task<void>> uploads;
    for (SyncOffSessionField f : kSyncOffSessionFields) uploads.push_back(keptBack->upload(keptBackUpload(uid, f)));
    // The four fields go side by side.
    std::vector<SharedTask<void>> running;
    for (auto &task : uploads) running.emplace_back(std::move(task));
    for (const SharedTask<void> &task : running) {
        // Each field has its own handler, so one failed upload is logged and the remaining ones
        // are still awaited.
        try {
            co_await task.get();
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("Kept-back edit upload failed"), e);
        }
    }
}

QCoro::Task<void> SessionHistoryController::replayPendingTranscripts(QString uid) {
    QPointer self(this);
    auto keptBack = options_.cloud.keptBackEdits;
    QStringList ids;
    {
        auto reading = keptBack->pendingTranscriptIds(uid);
        ids = co_await std::move(reading);
    }
    // The replays below are member calls, so the controller must still exist after the ids have
    // been read.
    if (!self) co_return;
    std::vector<SharedTask<void>> replays;
    // All replays are created before any is awaited, so a slow one does not hold back the start of
    // the next.
    for (const QString &id : ids) replays.emplace_back(replayPendingTranscript(uid, id));
    for (const SharedTask<void> &replay : replays) {
        try {
            co_await replay.get(kReplayLimit);
        } catch (...) {
            // Past its limit a replay is abandoned silently; its mark stays for the next one.
        }
    }
}

// Asked again after the permission wait, because the account, the sync switch or the recording
// state may have changed meanwhile. A running recording blocks only the session that is current;
// other sessions may still be replayed.
bool SessionHistoryController::canReplayTranscript(const QString &uid, const QString &cloudId) {
    const auto &cloudSync = options_.cloud.cloudSync;
    if (closed_ || currentUid() != uid || !cloudSync->isRegistered() || !cloudSync->isEnabled()) return false;
    if (!options_.cloud.account->regionalDatabaseReadyFor(uid)) return false;
    if (const std::optional<SessionMap> &current = currentRecord_->session(); current && session_record::hasCloudId(*current, cloudId))
        return !isDeviceCurrentlyRecording();
    return true;
}

// Uploads the local row's transcript fields in one update and then clears the pending mark. Each
// early return and each failure skips the clearing, so the edit is tried again by a later replay.
QCoro::Task<void> SessionHistoryController::replayPendingTranscript(QString uid, QString cloudId) {
    QPointer self(this);
    auto keptBack = options_.cloud.keptBackEdits;
    if (!canReplayTranscript(uid, cloudId)) co_return;
    try {
        // Read before the row, so an edit made after this point shows as a changed counter. If it
        // is 3 here and an edit during the permission wait makes it 4, the check before the upload
        // stops this replay.
        const int counter = keptBack->transcriptEditCounter(uid, cloudId);
        std::optional<std::array<std::optional<QString>, 6>> row;
        {
            // The block ends the statement before the first suspension, so no read stays open on
            // the database while the replay waits.
            SQLite::Statement q(database(),
                                "SELECT transcript, transcript_segments, speaker_map, cleaned_transcript, "
                                "cleaned_transcript_segments, cleaned_at FROM sessions WHERE user_id = ? AND firestore_id = ? LIMIT 1");
            q.bind(1, uid.toStdString());
            q.bind(2, cloudId.toStdString());
            if (q.executeStep()) {
                row.emplace();
                // The column order of the query must match the names the row is unpacked into
                // below.
                for (int i = 0; i < 6; ++i) (*row)[i] = columnText(q.getColumn(i));
            }
        }
        if (!canReplayTranscript(uid, cloudId)) co_return;
        // Without a local row there is nothing to send, and control goes straight to clearing the
        // mark.
        if (row) {
            auto asking = uploadEligibility_->mayUpload(uid, std::nullopt, cloudId);
            const bool allowed = co_await std::move(asking);
            if (!self || !allowed || !self->canReplayTranscript(uid, cloudId)) co_return;
            const auto &[transcript, turns, speakerMap, cleaned, cleanedTurns, cleanedAt] = *row;
            // NULL and empty cleaned text both count as none, and the three cleaned fields are
            // then deleted in the cloud.
            const bool hasCleaned = cleaned && !cleaned->isEmpty();
            firebase::Map fields;
            fields.set(QStringLiteral("transcript"), transcript.value_or(QString()));
            fields.set(QStringLiteral("tempTranscript"), firebase::FieldValue::deleteField());
            // A NULL column goes up as an empty list, while stored text that is not a list stops
            // the replay.
            fields.set(QStringLiteral("transcriptSegments"), listFrom(turns.value_or(QStringLiteral("[]"))));
            // Unlike the turns, a speaker map that is missing or cannot be decoded does not stop
            // the replay; an empty map is sent.
            const SessionSpeakerMap speakers =
                SessionSpeakerMap::tryDecode(speakerMap ? Json(speakerMap->toStdString()) : Json()).value_or(SessionSpeakerMap::empty());
            fields.set(QStringLiteral("speakerMap"), firebase::Value(SessionSpeakerMapTransport::toCloudMap(speakers)));
            if (hasCleaned) {
                fields.set(QStringLiteral("cleanedTranscript"), *cleaned);
                if (cleanedTurns) {
                    const Json decoded = JsonVariant::parseText(cleanedTurns->toStdString()).value_or(Json(Json::value_t::discarded));
                    if (!decoded.is_discarded() && decoded.is_array()) fields.set(QStringLiteral("cleanedTranscriptSegments"), toCloudValue(decoded));
                }
                // With no usable cleaned turns the cloud's field is deleted. Otherwise older turns
                // would remain beside the new cleaned text.
                if (!fields.find(u"cleanedTranscriptSegments"))
                    fields.set(QStringLiteral("cleanedTranscriptSegments"), firebase::FieldValue::deleteField());
                const QDateTime at = cleanedAt ? QDateTime::fromString(*cleanedAt, Qt::ISODateWithMs) : QDateTime();
                // An update changes only the fields it names, so a missing or unreadable time
                // leaves the cloud's value as it is.
                if (at.isValid()) fields.set(QStringLiteral("cleanedAt"), firebase::Timestamp::fromDateTime(at));
            } else {
                for (const char *key : {"cleanedTranscript", "cleanedTranscriptSegments", "cleanedAt"})
                    fields.set(QString::fromLatin1(key), firebase::FieldValue::deleteField());
            }
            fields.set(QStringLiteral("updatedAt"), firebase::FieldValue::serverTimestamp());
            // A transcript the cloud cannot hold stays pending.
            const qint64 text = utf8Size(transcript.value_or(QString()));
            const qint64 turnBytes = utf8Size(turns.value_or(QString()));
            // For example, 700,000 and 300,000 bytes each fit the part limit, but their sum of
            // 1,000,000 exceeds the budget of 983,040.
            if (text > kTranscriptPartLimit || turnBytes > kTranscriptPartLimit || text + turnBytes > kTranscriptBudget) co_return;
            // A newer edit is replayed later.
            if (keptBack->transcriptEditCounter(uid, cloudId) != counter) co_return;
            firebase::Firestore *cloud = options_.cloud.account->regionalDatabase();
            if (!cloud) co_return;
            try {
                auto writing = cloud->doc("users/" + uid + "/sessions/" + cloudId).update(std::move(fields));
                co_await std::move(writing);
            } catch (const firebase::FirebaseException &e) {
                // The document no longer exists in the cloud, so there is nothing to update and
                // the mark may be cleared. Any other code goes to the outer handler and leaves the
                // mark in place.
                if (e.code() != QLatin1String("not-found")) throw;
            }
            if (!self) co_return;
        }
        // Passes the counter read at the start, which stands for the edit that was sent and not
        // for one made during the cloud write.
        auto clearing = keptBack->recordTranscript(uid, cloudId, true, counter);
        co_await std::move(clearing);
    } catch (const std::exception &e) {
        logger().w("Pending transcript replay deferred for " + cloudId + " (type=" + LogError::typeNameOf(e) + ")");
    }
}

// A plain function (its list mutation is made outside any coroutine); the row is written at once.
QCoro::Task<void> SessionHistoryController::applyRemoteNotesLocally(QString uid, QString cloudId, SyncOffSessionField field, QString value) {
    // Writes the winning value to the row first, then to the held sessions, and for a title also
    // to the list. An account change or a database that is not ready ends it with a finished task,
    // not an error.
    if (currentUid() != uid || !databaseReady_) return nothing();
    // A column name cannot be a bound parameter, so it comes from the field table; the values
    // themselves are bound.
    const std::string column = syncOffSessionFieldInfo(field).localColumn;
    SQLite::Statement update(database(), "UPDATE sessions SET " + column + " = ? WHERE user_id = ? AND firestore_id = ?");
    update.bind(1, value.toStdString());
    update.bind(2, uid.toStdString());
    update.bind(3, cloudId.toStdString());
    // No changed row means this user has no local session with that cloud id, so the held sessions
    // and the list are left alone as well.
    if (update.exec() == 0 || currentUid() != uid) return nothing();
    const Json text = value.toStdString();
    // The current and the selected session show the winner at once.
    currentRecord_->merge([&](const SessionMap &held) { return session_record::hasCloudId(held, cloudId); }, SessionMap{{column, text}});
    if (selectedSession_ && session_record::hasCloudId(*selectedSession_, cloudId)) (*selectedSession_)[column] = text;
    // Only a title is carried on into the list rows; the other fields are done here.
    if (field != SyncOffSessionField::Title) return nothing();
    QPointer self(this);
    // Captured now and checked inside the mutation, so a change of account in between leaves the
    // list untouched.
    const AccountGuard::Ticket ticket = captureTicket();
    return mutateSessions(
        [self, uid, cloudId, text, ticket](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
            if (!self || !self->stillCurrent(ticket)) co_return;
            for (SessionListRow &entry : list) {
                if (!session_record::hasCloudId(entry, cloudId)) continue;
                const SessionRecord r = session_record::recordOf(entry);
                // Another owner's share can carry the same cloud id. It is passed over and the
                // search goes on to the user's own row.
                if (r.userId != uid || r.sharedAsOne) continue;
                SessionMap copy = entry.toJson();
                copy["title"] = text;
                entry = std::move(copy);
                break;
            }
            co_return;
        },
        QStringLiteral("_applyRemoteNotesLocally"));
}
