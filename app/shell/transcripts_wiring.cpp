/*
 * Adapts the App's services to the interfaces the transcript clean-up works against, and passes
 * lost notes edits on to the notes editors. The builder functions hand out shared adapters that
 * hold controllers through QPointer and own none of them, so an adapter may outlive its
 * controller. A session read or save goes through `present`, which turns a vanished history
 * controller into an exception, while a vanished vocabulary just reads as none. The account,
 * settings, model gateway and toasts are looked up through process-wide accessors at the moment of
 * each call.
 */
#include "shell/transcripts_wiring.h"

#include "features/assistant/llm_service.h"
#include "features/cloud/custom_vocabulary_controller.h"
#include "features/cloud/sync_off_notes_edits.h"
#include "features/history/session_history_controller.h"
#include "core/config/settings.h"
#include "core/prompts/prompt_library_defaults.h"
#include "features/transcripts/transcript_view_services.h"
#include "runtime/service_registry.h"

#include <QPointer>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

namespace transcripts_wiring {

namespace {

using SessionMap = nlohmann::ordered_json;

// The reference is meant for immediate use: callers fetch it anew for each call instead of keeping
// it, since the controller may be destroyed between two calls.
SessionHistoryController &present(const QPointer<SessionHistoryController> &history) {
    if (!history) throw ServiceNotRegistered(QStringLiteral("SessionHistoryController"));
    return *history;
}

// The session history store as the clean-up's store.
class AppCleanupSessions final : public transcripts::CleanupSessionStore {
public:
    explicit AppCleanupSessions(SessionHistoryController &history) : history_(&history) {}

    // This is a coroutine, so a missing controller does not throw at the call itself: the
    // exception is kept in the task and reaches the caller when it awaits.
    QCoro::Task<SessionMap> getSession(qint64 localId) override {
        QCoro::Task<SessionMap> reading = present(history_).getSession(localId);
        co_return co_await std::move(reading);
    }
    QCoro::Task<std::optional<SessionMap>> getSessionByFirestoreId(QString cloudId) override {
        QCoro::Task<std::optional<SessionMap>> reading = present(history_).getSessionByFirestoreId(cloudId);
        co_return co_await std::move(reading);
    }
    QCoro::Task<std::optional<SessionMap>> getFullSessionData(QString cloudId) override {
        // The empty first argument is the local id, so the session is looked up by its cloud id
        // alone.
        QCoro::Task<std::optional<SessionMap>> reading = present(history_).getFullSessionData(std::nullopt, cloudId);
        co_return co_await std::move(reading);
    }
    QCoro::Task<std::optional<QString>> saveCleanedTranscript(QVariant id, QString cleaned, std::optional<QString> segments,
                                                              std::optional<QString> source) override {
        QCoro::Task<std::optional<QString>> saving = present(history_).saveCleanedTranscript(id, cleaned, segments, source);
        co_return co_await std::move(saving);
    }

private:
    QPointer<SessionHistoryController> history_;
};

}  // namespace

namespace {

// The clean-up job over the custom vocabulary (none once it is gone), the session store (failing
// once it is gone), the prompt library's flat prompt and the chosen language-model provider.
class AppCleanupServiceSources final : public TranscriptCleanerService::Sources {
public:
    AppCleanupServiceSources(CustomVocabularyController *vocabulary, SessionHistoryController &history)
        : vocabulary_(vocabulary), store_(&history) {}

    // None and disabled are different answers: with the controller gone there is no value, while a
    // switched-off vocabulary still yields one with its flag false. Twelve terms switched on give
    // true, 12 and the post-processing text.
    std::optional<TranscriptCleanupVocabulary> vocabulary() const override {
        if (!vocabulary_) return std::nullopt;
        return TranscriptCleanupVocabulary{vocabulary_->isVocabularyEnabled(), int(vocabulary_->terms().size()),
                                           vocabulary_->getVocabularyForPostProcessing()};
    }
    QCoro::Task<std::optional<SessionMap>> fullSessionData(std::optional<qint64> localId, std::optional<QString> cloudId) override {
        std::optional<QVariant> id;
        // An absent local id has to stay an empty optional: 42 becomes a QVariant holding 42, but
        // no id must not turn into a QVariant of 0.
        if (localId) id = QVariant(*localId);
        QCoro::Task<std::optional<SessionMap>> reading = present(store_).getFullSessionData(id, cloudId);
        co_return co_await std::move(reading);
    }
    QString basePrompt() const override { return transcriptCleanupPrompt(); }
    // Asked of the settings at each call; no copy is kept here that could go stale.
    QString providerName() const override { return Settings::instance().llmAPI(); }

private:
    QPointer<CustomVocabularyController> vocabulary_;
    QPointer<SessionHistoryController> store_;
};

}  // namespace

std::shared_ptr<TranscriptCleanerService::Sources> serviceSources(CustomVocabularyController *vocabulary, SessionHistoryController &history) {
    return std::make_shared<AppCleanupServiceSources>(vocabulary, history);
}

std::shared_ptr<transcripts::CleanupSessionStore> cleanupSessions(SessionHistoryController &history) {
    return std::make_shared<AppCleanupSessions>(history);
}

namespace {

// The clean-up controller over the App's Firebase account, the model gateway's local generation and
// the toast service.
class AppCleanupNeighbours final : public TranscriptCleanerController::Neighbours {
public:
    // A missing Firebase app and a signed-out account give the same answer: the empty uid becomes
    // nullopt, so callers need no check for an empty string.
    std::optional<QString> signedInUid() const override {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        const QString uid = app ? app->auth().currentUid() : QString();
        if (uid.isEmpty()) return std::nullopt;
        return uid;
    }
    // Returns the function that ends the watch. Without a Firebase app it does nothing, so the
    // caller can run it unconditionally. The auth object is both sender and context, so the
    // connection does not end with the listener's owner: whoever subscribes must run the returned
    // function before anything the listener uses is destroyed.
    std::function<void()> watchAuth(std::function<void()> listener) override {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        if (!app) return [] {};
        auto connection = std::make_shared<QMetaObject::Connection>(
            QObject::connect(&app->auth(), &firebase::FirebaseAuth::authStateChanged, &app->auth(), std::move(listener)));
        return [connection] { QObject::disconnect(*connection); };
    }
    void cancelLocalGeneration() override { LLMService::instance().cancelLocalGeneration(); }
    void toast(ToastType type, const QString &title, const QString &description) override {
        auto options = ToastService::described(description);
        switch (type) {
        case ToastType::Success: ToastService::showSuccess(title, options); break;
        case ToastType::Info: ToastService::showInfo(title, options); break;
        case ToastType::Warning: ToastService::showWarning(title, options); break;
        case ToastType::Error: ToastService::showError(title, options); break;
        }
    }
};

}  // namespace

std::shared_ptr<TranscriptCleanerController::Neighbours> controllerNeighbours() { return std::make_shared<AppCleanupNeighbours>(); }

void forwardNotesConflictLosses() {
    // A function-local static is initialised once even with concurrent callers, so calling again
    // adds no second connection and one signal gives one report.
    static const QMetaObject::Connection forwarding =
        QObject::connect(&SyncOffNotesEdits::conflictLosses(), &SyncOffConflictLosses::conflictLoss,
                         &NotesConflictLosses::instance(), [](const SyncOffConflictLoss &loss) {
                             NotesConflictLosses::instance().report(loss.firestoreId, loss.rejectedNotes, loss.uid,
                                                                    loss.winningNotes);
                         });
    Q_UNUSED(forwarding);
}

}  // namespace transcripts_wiring
