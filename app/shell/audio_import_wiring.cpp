/*
 * Adapts the services start-up built to the interfaces the media import, its dialogs, the top bars
 * and the import gate call. The adapters own none of these services: they hold QPointers, which
 * turn null when a service is destroyed, and the coroutines check them again where a wait may have
 * outlived the service. A file import enters at transcribeFile, which pairs the cloud provider
 * with the Whisper engine; the Whisper side is prepared, decodes, and is then released, with the
 * old voice detection setting carried between the two ends in one shared state object.
 */
#include "shell/audio_import_wiring.h"

#include "features/attachments/embedding_service.h"

#include "core/config/settings.h"
#include "core/files/path_service.h"
#include "core/audio/wav_fragment_merger.h"
#include "features/import/audio_file_transcriber.h"
#include "features/sessions/audio_import_dialog_state.h"
#include "features/speech/cloud/stt_provider_catalog.h"
#include "features/speech/cloud/stt_provider_manager.h"
#include "features/speech/engines/whisper_engine.h"
#include "features/speech/engines/whisper_import_separation.h"
#include "features/speech/engines/whisper_offline_diarization_runner.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/history/earlier_sessions_upload_service.h"
#include "features/history/session_history_controller.h"
#include "features/live_session/session_controller.h"
#include "features/assistant/ai_processing_controller.h"
#include "features/assistant/ai_readiness_gates.h"
#include "features/local_ai/local_llm_dispatch.h"
#include "features/periphery/device_info_service.h"
#include "features/import/import_progress_tile_model.h"
#include "features/import/import_run_coordinator.h"
#include "features/settings/help_links.h"
#include "l10n/localization_manager.h"
#include "features/accounts/user_repository.h"
#include "features/meeting_types/ports.h"
#include "features/sessions/ports.h"
#include "features/sessions/sessions_top_bar_model.h"
#include "features/sessions/transcript_import_dialog_state.h"
#include "features/topics/topic_controller.h"
#include "features/topics/topic_selection.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "shell/dashboard_controller.h"
#include "shell/session_history_wiring.h"
#include "shell/team_topic_choice_wiring.h"
#include "ui/theme/toast_service.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

namespace {

// The Whisper engine for a file import: its models loaded, voice detection off while the import
// decodes (every chunk is decoded whole) and back as it was afterwards.
struct WhisperImportState {
    // Empty until preparation has read the engine's setting, so a release that follows an earlier
    // failure has nothing to put back and goes straight to stopping the engine.
    std::optional<WhisperVadState> savedVad;
};

// The pointer and the state are taken by value: the coroutine's frame then holds its own copies,
// and the adapter that started it may go away while it is suspended. Failure is reported by
// throwing, either for a missing engine or for models that did not load.
QCoro::Task<void> prepareWhisperForImport(QPointer<WhisperEngine> engine, std::shared_ptr<WhisperImportState> state) {
    if (!engine) throw std::runtime_error("No Whisper engine");
    if (!engine->hasContexts()) {
        QCoro::Task<bool> initializing = engine->initialize();
        const bool ready = co_await std::move(initializing);
        // The engine may have been destroyed during the wait, so the pointer is tested again
        // before the result; both cases end in the same error.
        if (!engine || !ready) throw std::runtime_error("The Whisper engine could not be initialized");
    }
    // Saved before the switch, so the release can restore it even if the switch itself throws.
    // Only the enabled flag changes: a state of on with threshold 0.5 is sent as off with 0.5, and
    // comes back later as on with 0.5.
    state->savedVad = engine->currentVadState();
    QCoro::Task<void> switching = engine->updateVadConfig(false, state->savedVad->threshold);
    co_await std::move(switching);
}

// The counterpart of prepareWhisperForImport, reading the state that one filled. Standard
// exceptions end here as a warning in the log, so trouble while tidying up does not replace the
// outcome of the import itself.
QCoro::Task<void> releaseWhisperAfterImport(QPointer<WhisperEngine> engine, std::shared_ptr<WhisperImportState> state) {
    if (!engine) co_return;
    try {
        if (state->savedVad) {
            QCoro::Task<void> restoring = engine->updateVadConfig(state->savedVad->enabled, state->savedVad->threshold);
            co_await std::move(restoring);
        }
        // Restoring suspends, and the engine can be destroyed meanwhile; stopping is then no
        // longer needed. Without a saved setting this point is reached directly, and the engine is
        // still stopped.
        if (!engine) co_return;
        QCoro::Task<void> stopping = engine->stop();
        co_await std::move(stopping);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[AudioImport] The Whisper engine could not be restored after the import"), e);
    }
}

// Runs one decode on the engine and passes its text through unchanged. The samples are moved along
// rather than copied, as the caller has given them up.
QCoro::Task<QString> decodeWithWhisper(QPointer<WhisperEngine> engine, QByteArray pcm, std::function<void(WhisperTimedResult)> onTimed) {
    if (!engine) throw std::runtime_error("No Whisper engine");
    // The engine reports by const reference while the import's callback takes a value, hence the
    // wrapper. It is built only for a callback that is set: wrapping an empty one would give the
    // engine a function that looks callable and throws std::bad_function_call when used.
    std::function<void(const WhisperTimedResult &)> report;
    if (onTimed) report = [onTimed](const WhisperTimedResult &result) { onTimed(result); };
    QCoro::Task<QString> decoding = engine->transcribeImportPcm(std::move(pcm), std::move(report));
    QString text = co_await std::move(decoding);
    co_return text;
}

// Cloud counterpart of the Whisper path, returning the provider's list of texts as it came. The
// arguments are by value so that they last across the first wait, before the provider has been
// given them.
QCoro::Task<QStringList> transcribeWithCloud(QPointer<STTProviderManager> manager, QString inputPath, QString workDirectory,
                                             std::function<void(double)> onProgress) {
    if (!manager) throw std::runtime_error("No speech-to-text manager");
    // The provider instance may not exist until this has completed, so currentProvider() is read
    // only afterwards.
    QCoro::Task<void> ensuring = manager->ensureProviderInstance();
    co_await std::move(ensuring);
    // Both are tested after the wait, since the manager can be gone or can have ended up without a
    // provider. Nothing suspends between this test and the call below, so the provider tested is
    // the one used.
    if (!manager || !manager->currentProvider()) throw std::runtime_error("The selected speech-to-text provider is not available");
    QCoro::Task<QStringList> transcribing = manager->currentProvider()->transcribeFileBatch(std::move(onProgress), std::move(inputPath),
                                                                                           std::move(workDirectory));
    QStringList texts = co_await std::move(transcribing);
    co_return texts;
}

// The file import's speech engines: the selected provider of `manager` and the Whisper `engine`.
class AppAudioFileEngines final : public AudioFileTranscriber::Engines {
public:
    AppAudioFileEngines(QPointer<STTProviderManager> manager, QPointer<WhisperEngine> engine)
        : manager_(std::move(manager)), engine_(std::move(engine)) {}

    // Read from the current selection at each call. A manager that is gone gives false, the same
    // answer as a selected provider whose id the catalogue lists as local.
    bool usesCloud() const override { return manager_ && !stt_catalog::isLocalId(manager_->selectedProviderId()); }
    QCoro::Task<QStringList> cloudTranscribe(QString inputPath, QString workDirectory, std::function<void(double)> onProgress) override {
        return transcribeWithCloud(manager_, std::move(inputPath), std::move(workDirectory), std::move(onProgress));
    }
    // Preparation and release are given the same state_, which is what lets the second undo the
    // first.
    QCoro::Task<void> prepareWhisper() override { return prepareWhisperForImport(engine_, state_); }
    QCoro::Task<QString> decode(QByteArray pcm, std::function<void(WhisperTimedResult)> onTimed) override {
        return decodeWithWhisper(engine_, std::move(pcm), std::move(onTimed));
    }
    QByteArray readPcm(const QString &path) override { return readWhisperImportPcm(path); }
    QCoro::Task<void> releaseWhisper() override { return releaseWhisperAfterImport(engine_, state_); }

private:
    const QPointer<STTProviderManager> manager_;
    const QPointer<WhisperEngine> engine_;
    // The pointer is const but the state behind it is not: preparation writes to it. Shared
    // ownership keeps it alive for a coroutine that outlasts this object.
    const std::shared_ptr<WhisperImportState> state_ = std::make_shared<WhisperImportState>();
};

}  // namespace

namespace {

// The media import's neighbours over the services start-up built.
class AppAudioImportNeighbours final : public AudioImportService::Neighbours {
public:
    // Copies the whole bundle, so the caller's struct need not live on. A pointer that is null at
    // this moment stays null here, even if the service is created later.
    explicit AppAudioImportNeighbours(const AudioImportServices &services) : s_(services) { }

    // An empty string stands for no signed-in account, including the time before the regional
    // Firebase app exists.
    QString currentUid() const override {
        firebase::FirebaseApp *app = RegionalFirestoreService::app();
        return app ? app->auth().currentUid() : QString();
    }
    // Checks the AI chosen in the settings and turns its "not ready" exception into the import's
    // own error type, keeping the message. Other exceptions pass through as they are, so a caller
    // can tell an unready AI from a different failure.
    QCoro::Task<void> requireAiReady(QObject *context) override {
        QCoro::Task<void> checking = ::requireSelectedAiReady(s_.aiProcessing.data(), QPointer<QObject>(context), settings().llmAPI(), true);
        try {
            co_await std::move(checking);
        } catch (const LocalLlmNotReadyException &e) {
            throw ImportAiNotReadyError(e.what());
        }
    }
    // Picks the id for a session's future cloud document. In Firestore, doc() without an argument
    // generates an id locally and writes nothing. An empty result means no id: no uid, no regional
    // database, or one opened for a different account, as when the import belongs to account A and
    // the database has since been opened for B.
    QString newCloudId(const QString &uid) override {
        if (uid.isEmpty() || !RegionalFirestoreService::isInitialized() || RegionalFirestoreService::initializedForUid() != uid)
            return {};
        // An exception here gives the same empty result as a database that is not ready, so the
        // caller has just one case to handle.
        try {
            firebase::Firestore *cloud = RegionalFirestoreService::instance().firestore;
            return cloud ? cloud->collection("users/" + uid + "/sessions").doc().id() : QString();
        } catch (const std::exception &) {
            return {};
        }
    }
    bool isCloudSyncEnabled() const override { return s_.cloudSync && s_.cloudSync->isCloudSyncEnabled(); }
    // An empty id is turned into no value, so a caller that gets a value can rely on it being
    // non-empty.
    std::optional<QString> deviceId() const override {
        if (!s_.device || s_.device->deviceId().isEmpty()) return std::nullopt;
        return s_.device->deviceId();
    }
    // The picker's key leads back to the own or team topic the new session is filed under.
    std::optional<AudioImportService::ImportTopic> resolveTopic(const QString &key) const override {
        // No value comes back both when there is no topic controller and when the key matches
        // neither an own nor a team topic. A match is reduced to its local id, its cloud id and
        // its organisation.
        if (!s_.topics) return std::nullopt;
        const std::optional<Topic> topic = topic_selection::resolveSelection(s_.topics->topics(), key, team_topic_choice::assignmentTopics());
        if (!topic) return std::nullopt;
        return AudioImportService::ImportTopic{topic->id, topic->firestoreId, topic->orgId};
    }
    // Throws without a store, because an import whose row cannot be saved has no result to go on
    // with. Compare noteWhisperLabelAvailability, which merely skips its step.
    QCoro::Task<qint64> insertSessionRow(nlohmann::ordered_json row) override {
        QPointer<SessionHistoryController> store = s_.store;
        if (!store) throw std::runtime_error("No session store");
        QCoro::Task<qint64> inserting = store->insertImportedSession(std::move(row));
        co_return co_await std::move(inserting);
    }
    QCoro::Task<void> uploadCloudDocument(qint64 localId, QString firestoreId) override {
        // A local of the coroutine, so the service stays alive in the frame until the awaited
        // upload has finished.
        EarlierSessionsUploadService upload(session_history_wiring::earlierSessionsUploadEnvironment());
        QCoro::Task<void> uploading = upload.upload(localId, std::move(firestoreId));
        co_await std::move(uploading);
    }
    // The finalization data is taken by value and stays in this coroutine's frame, so its fields
    // remain valid for as long as the session controller works on them. The arguments below are
    // matched by position, so their order must follow finalizeSessionProcessing.
    QCoro::Task<void> finalize(ImportFinalization f) override {
        QPointer<SessionController> session = s_.session;
        if (!session) throw std::runtime_error("No session controller");
        QCoro::Task<void> finalizing = session->finalizeSessionProcessing(
            std::nullopt, f.durationMinutes, f.firestoreId, f.sessionType, f.originalFilename, f.topicFirestoreId,
            f.sessionContextSnapshot, f.sessionId, f.startTime, std::nullopt, f.transcript);
        co_await std::move(finalizing);
    }
    QCoro::Task<AudioFileTranscript> transcribeFile(AudioFileTranscriptionJob job) override {
        // Made on the first import, over the App's one set of separation models, and kept.
        static WhisperImportSeparations separations(WhisperOfflineDiarizationModels::instance());
        // Each file gets its own engines object and with it an empty WhisperImportState, so a
        // voice detection setting saved by one import is never restored by another. The
        // separations, in contrast, are shared by all imports.
        return AudioFileTranscriber::transcribe(std::make_shared<AppAudioFileEngines>(s_.speechProviders, s_.whisper), separations,
                                                std::move(job));
    }
    // Only a note on a row that is already stored, so a store that is gone ends the step quietly
    // instead of failing the import.
    QCoro::Task<void> noteWhisperLabelAvailability(qint64 localId, bool unavailable) override {
        QPointer<SessionHistoryController> store = s_.store;
        if (!store) co_return;
        QCoro::Task<void> noting = store->persistWhisperLabelAvailability(localId, unavailable);
        co_await std::move(noting);
    }
    QString workRoot() const override { return PathService::temporaryDirectory(); }

private:
    const AudioImportServices s_;
};

}  // namespace

std::shared_ptr<AudioImportService::Neighbours> audioImportNeighbours(const AudioImportServices &services) {
    return std::make_shared<AppAudioImportNeighbours>(services);
}

namespace {

// Writes the language to the signed-in user's document and then has the dashboard read it again.
// The order matters: a reload before the write had finished could bring back the old language. If
// the write throws, the reload is skipped and the caller gets the exception; with nobody signed
// in, nothing is written and no error is raised.
QCoro::Task<void> storeMeetingLanguage(QPointer<UserRepository> users, QPointer<DashboardController> board, QString code) {
    firebase::FirebaseApp *app = RegionalFirestoreService::app();
    const QString uid = app ? app->auth().currentUid() : QString();
    if (uid.isEmpty() || !users) co_return;
    firebase::Map fields;
    fields.set(QStringLiteral("preferredMeetingLanguage"), firebase::Value(code));
    QCoro::Task<void> writing = users->updateUserDocument(uid, std::move(fields));
    co_await std::move(writing);
    // The dashboard may be gone after the write; the language is stored all the same, and there is
    // nothing left to refresh.
    if (!board) co_return;
    QCoro::Task<void> loading = board->loadCurrentMeetingLanguage();
    co_await std::move(loading);
}

// The import dialogs' sources over the services start-up built, opening `help` for the help button.
class AppTranscriptImportSources final : public TranscriptImportSources {
public:
    // One class serves both import dialogs; the help article is the only thing that differs
    // between their instances.
    AppTranscriptImportSources(const SessionsTopBarServices &services, HelpArticle help) : s_(services), help_(help) { }

    // Either side is enough: a run the gate is executing, or one the media import service reports.
    // A service that is gone counts as idle.
    bool otherImportRunning() override {
        return (s_.importRuns && s_.importRuns->isExecuting()) || (s_.imports && s_.imports->isImportRunning());
    }
    MediaImports *imports() override { return s_.imports.data(); }
    // This and the next two answer with an empty list, a default type and an empty language once
    // the dashboard is gone, so the dialog needs no null check of its own.
    QList<MeetingType> meetingTypes() override { return s_.dashboard ? s_.dashboard->meetingTypes() : QList<MeetingType>(); }
    MeetingType currentMeetingType() override { return s_.dashboard ? s_.dashboard->currentMeetingType() : MeetingType(); }
    QString currentMeetingLanguage() override { return s_.dashboard ? s_.dashboard->currentMeetingLanguage() : QString(); }
    // The interface expects no task back, so the reload runs detached and a failure ends as a
    // warning in the log. The dialog does not learn when it has finished.
    void reloadMeetingLanguage() override {
        if (s_.dashboard)
            fireAndForget(s_.dashboard->loadCurrentMeetingLanguage(), QStringLiteral("[TranscriptImport] Meeting language reload failed"),
                          FailureLogLevel::Warning);
    }
    // The leading :: is needed: inside the class the plain name finds this method, which hides the
    // free function.
    QCoro::Task<void> storeMeetingLanguage(QString code) override { return ::storeMeetingLanguage(s_.users, s_.dashboard, std::move(code)); }
    QList<CustomSessionType> customTypes() override { return meeting_types::listedCustomSessionTypes(); }
    bool offersCustomTypeCreation() override { return true; }
    QCoro::Task<std::optional<CustomSessionType>> createCustomType() override {
        return meeting_types::createCustomSessionTypeInteractively();
    }
    std::vector<SelectorContext> contexts() override {
        std::vector<SelectorContext> out;
        for (const sessions::ListedContext &c : sessions::listedSessionContexts()) out.push_back({c.id, c.title, c.isDefault});
        return out;
    }
    QString selectedContextId() override { return sessions::selectedSessionContextId(); }
    std::optional<SessionContextSnapshot> contextSnapshot(QString id) override { return sessions::sessionContextSnapshotFor(id); }
    void setActiveContext(QString id) override { sessions::setActiveSessionContext(std::move(id)); }
    QCoro::Task<std::optional<QString>> createContext() override { return sessions::createSessionContextInteractively(); }
    QCoro::Task<void> reloadSessions() override {
        QPointer<SessionHistoryController> store = s_.store;
        if (!store) co_return;
        QCoro::Task<void> loading = store->loadSessions();
        co_await std::move(loading);
    }
    void warningToast(QString title, QString text) override { ToastService::showWarning(title, ToastService::described(text)); }
    void errorToast(QString title, QString text) override { ToastService::showError(title, ToastService::described(text)); }
    void successToast(QString title, QString text) override { ToastService::showSuccess(title, ToastService::described(text)); }
    void openHelpArticle(QObject *context) override {
        // Without a localization manager the locale is passed on empty.
        const QString locale = LocalizationManager::current() ? LocalizationManager::current()->localeName() : QString();
        HelpLinks::openArticle(context, locale, help_);
    }

private:
    const SessionsTopBarServices s_;
    const HelpArticle help_;
};

// Where the App's audio imports start: its one import gate and the signed-in user.
class AppAudioImportStarts final : public AudioImportStarts {
public:
    explicit AppAudioImportStarts(QPointer<ImportRunCoordinator> gate) : gate_(std::move(gate)) { }
    ImportRuns *importRuns() override { return gate_.data(); }
    QString currentUid() override {
        firebase::FirebaseApp *app = RegionalFirestoreService::app();
        return app ? app->auth().currentUid() : QString();
    }

private:
    const QPointer<ImportRunCoordinator> gate_;
};

// The top bars' reading of the App's session store and live session.
class AppSessionsTopBarSource final : public SessionsTopBarSource {
public:
    AppSessionsTopBarSource(QPointer<SessionHistoryController> store, QPointer<SessionController> session)
        : store_(std::move(store)), session_(std::move(session)) {}
    // No value means the total is not known, which is different from a known total of 0. The
    // loaded count below has no such state and falls back to 0.
    std::optional<qint64> totalSessionCount() const override { return store_ ? store_->totalSessionCount() : std::nullopt; }
    int filteredLoadedCount() const override { return store_ ? store_->displaySessionCount() : 0; }
    bool holdsWholeHistory() const override { return store_ && store_->holdsWholeHistory(); }
    bool sessionPaused() const override { return session_ && session_->isPaused(); }
    // Links onChange to four store signals and returns the connections so that the caller can cut
    // them; they also end when the context object is destroyed. One change in the store that emits
    // two of these signals calls onChange twice, so the callback must tolerate repeats.
    std::vector<QMetaObject::Connection> watch(QObject *context, std::function<void()> onChange) override {
        std::vector<QMetaObject::Connection> out;
        if (!store_) return out;
        // The braced list compiles only while all four signals have the same member pointer type.
        // A signal with other parameters needs a connect of its own.
        for (auto signal : {&SessionHistoryController::sessionsChanged, &SessionHistoryController::sessionFilterChanged,
                            &SessionHistoryController::loadingChanged, &SessionHistoryController::totalSessionCountChanged})
            out.push_back(QObject::connect(store_, signal, context, [onChange] { onChange(); }));
        return out;
    }
    // Follows the filter alone. Without a store the returned connection is a default one, which
    // tests as false.
    QMetaObject::Connection watchFilter(QObject *context, std::function<void()> onChange) override {
        if (!store_) return QMetaObject::Connection();
        return QObject::connect(store_, &SessionHistoryController::sessionFilterChanged, context, [onChange] { onChange(); });
    }

private:
    QPointer<SessionHistoryController> store_;
    QPointer<SessionController> session_;
};

}  // namespace

// Call this once the services exist: the adapters copy the pointers now and do not look them up
// again. The two dialogs get separate source objects over the same services, because each carries
// its own help article.
void installSessionsTopBarEnvironments(const SessionsTopBarServices &services) {
    TranscriptImportDialogState::setAppSources(
        std::make_shared<AppTranscriptImportSources>(services, HelpArticle::importingExistingTranscripts));
    AudioImportDialogState::Environment audio;
    audio.selection = std::make_shared<AppTranscriptImportSources>(services, HelpArticle::importingAudioAndVideoFiles);
    audio.starts = std::make_shared<AppAudioImportStarts>(services.importRuns);
    AudioImportDialogState::setAppEnvironment(std::move(audio));
    SessionsTopBarModel::setAppSource(std::make_shared<AppSessionsTopBarSource>(services.store, services.session));
    ImportProgressTileModel::setAppServices(
        ImportProgressTileModel::AppServices{.coordinator = services.importRuns, .fileImport = services.imports});
}

namespace {

// The import gate's neighbours over the services start-up built: the device self-test and the live
// session it gives way to, the embedding model it unloads first, the session list it reloads after
// a run and the App's toasts.
class AppImportRunNeighbours final : public ImportRunCoordinator::Neighbours {
public:
    AppImportRunNeighbours(SessionHistoryController *store, EmbeddingService *embeddings, SessionController *session)
        : store_(store), embeddings_(embeddings), session_(session) {}

    bool isDeviceTestActive() const override { return LocalLlmDispatch::instance().isDeviceSelfTestRunning(); }
    // The test is whether the session holds the capture engines, not whether a session object
    // exists.
    bool isLiveSessionActive() const override { return session_ && session_->ownsCaptureEngines(); }
    // The import needs the local AI: the embedding model is unloaded first.
    QCoro::Task<void> releaseEmbeddings() override {
        // Copied to a local so that the coroutine keeps its own guarded pointer. Without the
        // service there is no model to unload, and the run may go on.
        QPointer<EmbeddingService> embeddings = embeddings_;
        if (!embeddings) co_return;
        QCoro::Task<void> releasing = embeddings->releaseForImport();
        co_await std::move(releasing);
    }
    QCoro::Task<void> refreshSessions() override {
        QPointer<SessionHistoryController> history = store_;
        if (!history) co_return;
        QCoro::Task<void> loading = history->loadSessions();
        co_await std::move(loading);
    }
    // Success and warning take the same path: the whole outcome is handed on, and no distinction
    // is made here.
    void successToast(const ImportRunOutcome &outcome) override { ImportRunCoordinator::showNotice(outcome); }
    void warningToast(const ImportRunOutcome &outcome) override { ImportRunCoordinator::showNotice(outcome); }
    void errorToast(const QString &title, const QString &message) override { ImportRunCoordinator::showFailure(title, message); }

private:
    const QPointer<SessionHistoryController> store_;
    const QPointer<EmbeddingService> embeddings_;
    const QPointer<SessionController> session_;
};

}  // namespace

// Null arguments are accepted: without a session no live recording is reported, and without a
// store or an embedding service the matching step finishes at once.
std::shared_ptr<ImportRunCoordinator::Neighbours> importRunNeighbours(SessionHistoryController *store, EmbeddingService *embeddings,
                                                                     SessionController *session) {
    return std::make_shared<AppImportRunNeighbours>(store, embeddings, session);
}
