// What the overlay does with the transcript editor's saves: the saved edit shown in the session
// (read back from the local row when there is one) and the question whether the recap should be
// written again.
#include "features/session_details/session_details_overlay_screen.h"

#include "features/session_details/session_details_tab_model.h"
#include "features/session_details/session_map_readers.h"
#include "l10n/localization_manager.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QPointer>

namespace {

using Json = nlohmann::ordered_json;

// Only a value that really holds a string counts: a missing entry, a number or a list gives null.
// An empty string stays an empty string, so the caller can tell "set to nothing" from "not given".
Json textOrNull(const QVariant &value) {
    if (value.typeId() == QMetaType::QString) return value.toString().toStdString();
    return nullptr;
}

// The local id as the editor was given it: an integer, or text holding one.
std::optional<qint64> localIdOf(const QVariant &value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    bool ok = false;
    // Going through text covers both forms: the number 42 and the text "42" give 42. Text such as
    // "abc", or an empty one, fails the conversion and counts as no local id.
    const qint64 id = value.toString().toLongLong(&ok);
    return ok ? std::optional(id) : std::nullopt;
}

// A copy of `shown` with the transcript fields of `saved` (missing ones become null).
Json mergeSavedSessionTranscript(const Json &shown, const Json &saved) {
    // The result starts from the shown session so that its other fields, such as title or topic,
    // survive the merge. Shown data that is no object starts as an empty one.
    Json merged = shown.is_object() ? shown : Json::object();
    for (const char *key : {"transcript", "transcript_segments", "speaker_map", "cleaned_transcript",
                            "cleaned_transcript_segments", "cleaned_at"}) {
        // A row that is no object is treated as lacking all six fields. They are then set to null
        // instead of keeping the shown values, so parts of the old transcript cannot stay beside
        // the new one.
        const auto it = saved.is_object() ? saved.find(key) : saved.end();
        merged[key] = saved.is_object() && it != saved.end() ? *it : Json(nullptr);
    }
    return merged;
}


// The ids an editor was opened with, as the session identity check takes them.
std::pair<Json, Json> editedSessionIds(const QVariant &localIdValue, const QString &cloudIdValue) {
    // An unreadable local id and a blank cloud id both become null. The cloud id is trimmed for
    // the blank test only; what is handed on is the text as it came.
    const std::optional<qint64> localId = localIdOf(localIdValue);
    return {localId ? Json(*localId) : Json(nullptr),
            cloudIdValue.trimmed().isEmpty() ? Json(nullptr) : Json(cloudIdValue.toStdString())};
}

}  // namespace

// Puts an edited text into the shown session without storing it anywhere. The field name doubles
// as the key in the session map, so the two accepted names are also a guard against writing other
// keys.
void SessionDetailsOverlayScreen::applyEditedText(const QString &field, const QString &text, const QVariant &localId,
                                                  const QString &cloudId) {
    if (isDisposed_ || (field != QStringLiteral("recap") && field != QStringLiteral("meeting_minutes"))) return;
    const auto [local, cloud] = editedSessionIds(localId, cloudId);
    // The screen may have moved on to another session while the editor was open; the edit of a
    // different one is dropped.
    if (!session_details::matchesSessionIdentity(&sessionData_, local, cloud)) return;
    Json map = sessionData_.is_object() ? sessionData_ : Json::object();
    map[field.toStdString()] = text.toStdString();
    updateSessionData(std::move(map));
}

void SessionDetailsOverlayScreen::applyTranscriptEdit(const QVariantMap &result, const QVariant &localId, const QString &cloudId) {
    fireAndForget(showSavedTranscript(result, localId, cloudId), QStringLiteral("[SessionDetails] Showing the saved transcript failed"));
}

// Works in two steps: the saved transcript is brought into the shown session, then the question
// about the notes is raised if the edit calls for it. The arguments are taken by value because the
// coroutine reads them again after its wait, when the caller's objects may be gone.
QCoro::Task<void> SessionDetailsOverlayScreen::showSavedTranscript(QVariantMap result, QVariant localIdValue, QString cloudIdValue) {
    QPointer self(this);
    if (isDisposed_ || result.isEmpty()) co_return;
    const std::optional<qint64> localId = localIdOf(localIdValue);
    const auto [local, cloud] = editedSessionIds(localIdValue, cloudIdValue);
    if (!session_details::matchesSessionIdentity(&sessionData_, local, cloud)) co_return;
    // Loads that started before the edit must not put the old transcript back.
    raiseSessionLoadGeneration();
    // Taken after the raise, so any later load or edit that raises it again makes this number
    // stale, which is checked once the row has been read.
    const int generation = sessionLoadGeneration();
    // Without a local id there is no row to read back, so the map is filled from the editor's own
    // result.
    if (!localId) {
        Json map = sessionData_;
        map["transcript"] = result.value(QStringLiteral("transcript")).toString().toStdString();
        map["transcript_segments"] = result.value(QStringLiteral("transcriptSegments"), QStringLiteral("[]")).toString().toStdString();
        // Written only when the editor gave a text; otherwise the speaker map already shown stays.
        if (const Json speakerMap = textOrNull(result.value(QStringLiteral("speakerMap"))); !speakerMap.is_null())
            map["speaker_map"] = speakerMap;
        // The cleaned version belongs to the transcript before the edit, so it must not outlive
        // it.
        map["cleaned_transcript"] = nullptr;
        map["cleaned_transcript_segments"] = nullptr;
        map["cleaned_at"] = nullptr;
        updateSessionData(std::move(map));
    } else {
        // Stays empty without sources, after a failed read or when no row is found. The shown
        // transcript is then left as it is, yet the question below can still be asked.
        std::optional<Json> row;
        try {
            if (sources_) row = co_await sources_->getSession(*localId);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[SessionDetails] Could not read the edited session back"), QString::fromUtf8(e.what()));
        }
        // The order matters: `self` is tested first because the other two read members, which are
        // gone if the overlay was destroyed during the wait.
        if (!self || isDisposed_ || generation != sessionLoadGeneration()) co_return;
        if (!session_details::matchesSessionIdentity(&sessionData_, local, cloud)) co_return;
        if (row) updateSessionData(mergeSavedSessionTranscript(sessionData_, *row));
    }
    // The question is raised only for a result flagged with turns in which turns were removed or
    // speakers changed. With both, the text about removed turns is the one shown.
    if (!result.value(QStringLiteral("turns")).toBool()) co_return;
    const bool removed = result.value(QStringLiteral("removedTurnCount")).toInt() > 0;
    if (!removed && !result.value(QStringLiteral("speakersChanged")).toBool()) co_return;
    // Kept so that the answer, which comes later, is applied to the session that was asked about.
    notesQuestionSession_ = std::pair(local, cloud);
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    emit transcriptNotesQuestionRequested(t.transcriptEditNotesQuestionTitle(),
                                          removed ? t.transcriptEditNotesRemovedTurns() : t.transcriptEditNotesChangedSpeakers(),
                                          t.transcriptEditKeepNotes(), t.transcriptEditRegenerateNotes());
}

void SessionDetailsOverlayScreen::answerTranscriptNotesQuestion(bool regenerate) {
    // Taking the ids out also closes the question: a second answer finds nothing and does nothing.
    const auto session = std::exchange(notesQuestionSession_, std::nullopt);
    if (!regenerate || !session || isDisposed_) return;
    if (!session_details::matchesSessionIdentity(&sessionData_, session->first, session->second)) return;
    if (SessionDetailsTabModel *details = detailsTab()) details->requestSummary();
}
