/*
 * Holds the unsaved state of one transcript edit and writes it, either as flat text or as a list
 * of turns. The constructor picks the mode for good: segments that yield editable turns create the
 * turn edit, anything else means flat text. Edits only flip the changed flag; save then picks the
 * path for the mode, writes, marks a paused session as edited and shows a toast. The object may be
 * destroyed during any wait, so each path checks itself before touching its members again.
 */
#include "features/transcripts/transcript_edit_save.h"

#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

#include <exception>

namespace {

// The app clock counts milliseconds; the speaker map's time type is finer, so the value is widened
// without gaining precision.
SpeakerMapTime utcNow() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(
        SpeakerMapTime(std::chrono::milliseconds(Clock::instance().now().toMSecsSinceEpoch())));
}

}  // namespace

TranscriptEditSave::TranscriptEditSave(Inputs inputs, SessionEditWriter *writer, PausedSessionMarker *marker,
                                       QObject *parent)
    : QObject(parent), inputs_(std::move(inputs)), writer_(writer), marker_(marker), text_(inputs_.transcript) {
    if (const auto turns = editableTranscriptTurns(inputs_.transcriptSegments)) {
        std::optional<TranscriptSpeakerLabels> labels;
        if (inputs_.speakerMap) labels = inputs_.speakerMap->toTranscriptLabels();
        turnEdit_ = std::make_unique<TranscriptTurnEdit>(*turns, labels, inputs_.transcriptSegments);
    }
}

void TranscriptEditSave::setText(const QString &text) {
    text_ = text;
    if (turnEdit_) return;
    // The comparison is with the original text, so typing a change and taking it back clears the
    // flag. The signal goes out only when the flag flips, not on each key press.
    const bool changes = text_ != inputs_.transcript;
    if (changes == hasChanges_) return;
    hasChanges_ = changes;
    emit changed();
}

void TranscriptEditSave::rowsChanged() {
    if (!turnEdit_) return;
    const bool changes = turnEdit_->rowsHaveChanges();
    if (changes == hasChanges_) return;
    hasChanges_ = changes;
    emit changed();
}

void TranscriptEditSave::setNewSpeakerName(qint64 label, const QString &name) { newSpeakerNames_[label] = name; }

QVariant TranscriptEditSave::writeId() const {
    // The local id wins when both are known; with neither, the writer gets an invalid variant.
    if (inputs_.sessionId) return QVariant::fromValue(*inputs_.sessionId);
    if (inputs_.firestoreId) return *inputs_.firestoreId;
    return {};
}

SessionSpeakerMap TranscriptEditSave::speakerCorrectionMap(const TranscriptTurnEditResult &result,
                                                           SpeakerMapTime now) const {
    // Only names for speakers the result really added are used, so a name typed for a speaker that
    // was later undone is left out, as is an empty one.
    std::map<qint64, QString> names;
    for (const qint64 label : result.addedSpeakerLabels) {
        const auto it = newSpeakerNames_.find(label);
        if (it == newSpeakerNames_.end()) continue;
        const QString name = it->second.trimmed();
        if (!name.isEmpty()) names[label] = name;
    }
    const SessionSpeakerMap &base = inputs_.speakerMap ? *inputs_.speakerMap : SessionSpeakerMap::empty();
    // The segments go in as one JSON string value holding their text, not as a parsed array.
    return base.apply(SpeakerMapUpdate::userReaffirm(
        names, now, SessionSpeakerMap::extractLabelNumbers(nlohmann::ordered_json(result.transcriptSegments.toStdString()))));
}

QCoro::Task<TranscriptEditSave::Result> TranscriptEditSave::save() {
    // With no changes, no writer or a save in progress, this answers a default result. Both paths
    // set isSaving_ before their first wait, so a second call during the write stops here.
    if (!hasChanges_ || isSaving_ || !writer_) co_return Result{};
    if (turnEdit_) co_return co_await saveTurns();
    co_return co_await saveFlat();
}

QCoro::Task<TranscriptEditSave::Result> TranscriptEditSave::saveFlat() {
    QPointer self(this);
    // A copy, so that the text written, the paused-session check and the result agree even if
    // text_ changes during the write.
    const QString text = text_;
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    isSaving_ = true;
    emit changed();
    std::exception_ptr failure;
    try {
        TranscriptEditWrite write{text, QStringLiteral("[]"), std::nullopt};
        auto writing = writer_->writeTranscript(writeId(), std::move(write));
        co_await std::move(writing);
    } catch (...) {
        failure = std::current_exception();
    }
    // Checked before the failure is looked at, as even clearing isSaving_ would touch a destroyed
    // object.
    if (!self) co_return Result{Outcome::Abandoned, {}, {}};
    isSaving_ = false;
    if (failure) {
        const QString message = t.saveTranscriptErrorMessage(exceptionText(failure));
        logger().e(QStringLiteral("[TranscriptEdit] Transcript save failed"), exceptionText(failure));
        emit changed();
        ToastService::showError(t.error(), ToastService::described(message));
        co_return Result{Outcome::Failed, {}, message};
    }
    co_await markPausedSessionEdited(text);
    if (!self) co_return Result{Outcome::Abandoned, {}, {}};
    hasChanges_ = false;
    emit changed();
    ToastService::showSuccess(t.success(), ToastService::described(t.transcriptSavedSuccess()));
    co_return Result{Outcome::Saved, text, t.transcriptSavedSuccess()};
}

QCoro::Task<TranscriptEditSave::Result> TranscriptEditSave::saveTurns() {
    QPointer self(this);
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    TranscriptTurnEditResult result = turnEdit_->buildResult();
    // Tested before isSaving_ is set, so an edit that is too large leaves the state as it was and
    // can be shortened and saved again.
    if (!result.fitsFirestore()) {
        ToastService::showError(t.error(), ToastService::described(t.transcriptEditTooLarge()));
        co_return Result{Outcome::TooLarge, {}, t.transcriptEditTooLarge()};
    }
    isSaving_ = true;
    emit changed();
    std::exception_ptr failure;
    try {
        TranscriptEditWrite write{result.transcript, result.transcriptSegments, std::nullopt};
        // The map is sent only when labels changed or a turn was split. It is built inside the
        // try, so a name the map refuses ends as a failed save with the edits kept. The result
        // takes the same map, so the caller receives what was written.
        if (result.speakerLabelsChanged || result.hasSplits) {
            const SessionSpeakerMap map = speakerCorrectionMap(result, utcNow());
            write.speakerCorrectionMap = map;
            result = result.withSpeakerCorrectionMap(map.toFirestoreMap());
        }
        co_await writer_->writeTranscript(writeId(), std::move(write));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return Result{Outcome::Abandoned, {}, {}};
    if (failure) {
        logger().e(QStringLiteral("[TranscriptEdit] Transcript turn save failed"), exceptionText(failure));
        // hasChanges_ stays true, so the edits remain and the save can be tried again.
        isSaving_ = false;
        emit changed();
        ToastService::showError(t.error(), ToastService::described(t.transcriptSaveFailedEditsKept()));
        co_return Result{Outcome::Failed, {}, t.transcriptSaveFailedEditsKept()};
    }
    co_await markPausedSessionEdited(result.transcript);
    if (!self) co_return Result{Outcome::Abandoned, {}, {}};
    hasChanges_ = false;
    isSaving_ = false;
    emit changed();
    ToastService::showSuccess(t.success(), ToastService::described(t.transcriptSavedSuccess()));
    co_return Result{Outcome::Saved, result, t.transcriptSavedSuccess()};
}

// Reads the transcript back and marks the session only if the stored text equals the saved one.
// The text is passed by value because it has to survive the wait.
QCoro::Task<void> TranscriptEditSave::markPausedSessionEdited(QString savedText) {
    if (!inputs_.sessionId || !marker_ || !marker_->isSessionPaused()) co_return;
    QPointer self(this);
    const qint64 sessionId = *inputs_.sessionId;
    PausedSessionMarker *marker = marker_;
    QString stored;
    try {
        stored = co_await writer_->storedTranscript(sessionId);
    } catch (...) {
        // The save itself has already succeeded, so a failed read only skips the mark.
        co_return;
    }
    if (!self) co_return;
    if (stored == savedText) marker->markTranscriptEditedWhilePaused(sessionId);
}
