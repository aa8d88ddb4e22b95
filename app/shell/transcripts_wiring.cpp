#include "shell/transcripts_wiring.h"

#include "features/assistant/llm_service.h"
#include "features/cloud/custom_vocabulary_controller.h"
#include "features/cloud/sync_off_notes_edits.h"
#include "features/history/session_history_controller.h"
#include "features/transcripts/transcript_view_services.h"
#include "runtime/service_registry.h"

#include <QPointer>

namespace transcripts_wiring {

namespace {

using SessionMap = nlohmann::ordered_json;

SessionHistoryController &present(const QPointer<SessionHistoryController> &history) {
    if (!history) throw ServiceNotRegistered(QStringLiteral("SessionHistoryController"));
    return *history;
}

}  // namespace

TranscriptCleanerService::Environment serviceEnvironment(CustomVocabularyController *vocabulary,
                                                         SessionHistoryController &history) {
    TranscriptCleanerService::Environment env;
    env.vocabulary = [vocabulary = QPointer<CustomVocabularyController>(vocabulary)]()
        -> std::optional<TranscriptCleanupVocabulary> {
        if (!vocabulary) return std::nullopt;
        return TranscriptCleanupVocabulary{vocabulary->isVocabularyEnabled(), int(vocabulary->terms().size()),
                                           vocabulary->getVocabularyForPostProcessing()};
    };
    env.fullSessionData = [store = QPointer<SessionHistoryController>(&history)](
                              std::optional<qint64> localId,
                              std::optional<QString> cloudId) -> QCoro::Task<std::optional<SessionMap>> {
        std::optional<QVariant> id;
        if (localId) id = QVariant(*localId);
        QCoro::Task<std::optional<SessionMap>> reading = present(store).getFullSessionData(id, cloudId);
        co_return co_await std::move(reading);
    };
    return env;
}

TranscriptCleanerController::Environment controllerEnvironment(SessionHistoryController &history,
                                                               TranscriptCleanerService &cleaner) {
    TranscriptCleanerController::Environment env;
    const QPointer<SessionHistoryController> store(&history);
    env.getSession = [store](qint64 localId) -> QCoro::Task<SessionMap> {
        QCoro::Task<SessionMap> reading = present(store).getSession(localId);
        co_return co_await std::move(reading);
    };
    env.getSessionByFirestoreId = [store](QString cloudId) -> QCoro::Task<std::optional<SessionMap>> {
        QCoro::Task<std::optional<SessionMap>> reading = present(store).getSessionByFirestoreId(cloudId);
        co_return co_await std::move(reading);
    };
    env.getFullSessionData = [store](QString cloudId) -> QCoro::Task<std::optional<SessionMap>> {
        QCoro::Task<std::optional<SessionMap>> reading = present(store).getFullSessionData(std::nullopt, cloudId);
        co_return co_await std::move(reading);
    };
    env.saveCleanedTranscript = [store](QVariant id, QString cleaned, std::optional<QString> segments,
                                        std::optional<QString> source) -> QCoro::Task<std::optional<QString>> {
        QCoro::Task<std::optional<QString>> saving = present(store).saveCleanedTranscript(id, cleaned, segments, source);
        co_return co_await std::move(saving);
    };
    env.cleaner = [job = QPointer<TranscriptCleanerService>(&cleaner)]() -> TranscriptCleanerService * {
        if (!job) throw ServiceNotRegistered(QStringLiteral("TranscriptCleanerService"));
        return job.data();
    };
    env.cancelLocalGeneration = [] { LLMService::instance().cancelLocalGeneration(); };
    return env;
}

void forwardNotesConflictLosses() {
    static const QMetaObject::Connection forwarding =
        QObject::connect(&SyncOffNotesEdits::conflictLosses(), &SyncOffConflictLosses::conflictLoss,
                         &NotesConflictLosses::instance(), [](const SyncOffConflictLoss &loss) {
                             NotesConflictLosses::instance().report(loss.firestoreId, loss.rejectedNotes, loss.uid,
                                                                    loss.winningNotes);
                         });
    Q_UNUSED(forwarding);
}

}  // namespace transcripts_wiring
