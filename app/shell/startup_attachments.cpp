/*
 * Builds the attachment, session notes, embedding and extraction services and connects them to the
 * session database, the cloud and the company contexts. Several of them need each other, so
 * start-up first makes shared, empty slots, passes them to constructors and fills them once the
 * missing service exists. The adapters in the unnamed namespace hold guarded pointers and look up
 * the database, user and account at each call, which lets them be built early. startAttachments
 * needs the results of startAccounts, and leaves behind the slots that later steps still have to
 * fill.
 */
#include "shell/startup_run.h"

#include "shell/file_context_wiring.h"
#include "shell/live_session_wiring.h"
#include "shell/session_history_cloud_wiring.h"
#include "shell/context_attachments_wiring.h"
#include "runtime/preferences_store.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/attachments/app_services.h"
#include "features/attachments/attachment_embedding_queue.h"
#include "features/attachments/extraction/extraction_worker.h"
#include "features/attachments/attachment_indexing_queue.h"
#include "features/attachments/attachment_run_state.h"
#include "features/attachments/attachment_service.h"
#include "features/attachments/attachment_staging.h"
#include "features/attachments/attachment_store.h"
#include "features/attachments/attachment_sync.h"
#include "features/cloud/callable_service.h"
#include "features/attachments/company_context_service.h"
#include "features/attachments/context_retrieval_service.h"
#include "features/periphery/device_info_service.h"
#include "features/attachments/embedding_service.h"
#include "features/attachments/embedding_speed_test_service.h"
#include "features/attachments/file_context_prompt_service.h"
#include "features/attachments/search_model_auto_download.h"
#include "features/attachments/session_notes_cloud_fill.h"
#include "features/attachments/session_notes_embedding_queue.h"
#include "features/attachments/session_notes_index.h"
#include "features/accounts/account_screen_services.h"
#include "features/accounts/authentication_repository.h"
#include "features/assistant/llm_service.h"
#include "firebase/firebase_app.h"
#include "runtime/task_helpers.h"

#include <QPointer>

namespace startup {

namespace {

// The open database of `history` for the attachment store; throws while it is not open.
std::function<SQLite::Database &()> attachmentDatabase(SessionHistoryController *history) {
    // Gives out a function instead of a reference, so services can be built while the database is
    // closed and each use finds the one open at that time. A destroyed history controller and a
    // database that isn't ready both end in the same exception; callers must expect it at every
    // use.
    return [store = QPointer<SessionHistoryController>(history)]() -> SQLite::Database & {
        if (!store || !store->isDatabaseReady()) throw std::runtime_error("The session database is not open");
        return store->database();
    };
}

// The signed-in user of the attachment work, read afresh at every check.
QString attachmentUid() {
    // Without a Firebase app the uid is an empty string, which signedInUid() below turns into no
    // value.
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    return app ? app->auth().currentUid() : QString();
}

// The company files' passages get their vectors: the embedding queue prepares the account and,
// while the refresh that committed them is still current, wakes.
QCoro::Task<void> prepareCompanyIndexing(QPointer<AttachmentEmbeddingQueue> queue, std::function<bool()> stillCurrent) {
    try {
        if (!queue) co_return;
        QCoro::Task<void> preparing = queue->prepareAccount();
        co_await std::move(preparing);
        // Preparing the account may have suspended, so both conditions are checked again: the
        // queue may have been destroyed, or a newer refresh may have replaced the one that asked
        // for this. In either case the queue isn't woken on behalf of the old refresh.
        if (!queue || !stillCurrent()) co_return;
        QCoro::Task<void> waking = queue->wake();
        co_await std::move(waking);
    } catch (...) {
        // Nothing escapes this coroutine, whatever was thrown. Only the type name of the exception
        // is logged, not its text.
        logger().w(QStringLiteral("Company context indexing failed (") + LogError::typeNameOf(std::current_exception()) + QStringLiteral(")"));
    }
}

// The App around the company contexts: the attachment store, the account identity start-up names
// once made, the signed-in user, the team functions and, after each commit, the embedding queue.
class AppCompanyContextNeighbours final : public CompanyContextService::Neighbours {
public:
    // `authentication` is a slot with two levels: the shared_ptr must not be null, while the
    // QPointer inside may be empty until the repository is made and becomes empty again when it is
    // destroyed.
    AppCompanyContextNeighbours(AttachmentStore *store, CallableService *callables, AttachmentEmbeddingQueue *embeddingQueue,
                                std::shared_ptr<const QPointer<AuthenticationRepository>> authentication)
        : store_(store), callables_(callables), embeddingQueue_(embeddingQueue), authentication_(std::move(authentication)) {}
    AttachmentStore *store() const override { return store_.data(); }
    // Has a value only for a member of an organisation. With uid "u1" and organisation "o1" it
    // gives {u1, o1}; with uid "u1" and no organisation it is empty, although identityUid() still
    // gives "u1".
    std::optional<OrgAccount> account() const override {
        const std::optional<AccountIdentity> id = identity();
        if (!id) return std::nullopt;
        const std::optional<QString> org = id->orgId();
        if (!org) return std::nullopt;
        return OrgAccount{id->accountId().uid, *org};
    }
    std::optional<QString> identityUid() const override {
        const std::optional<AccountIdentity> id = identity();
        return id ? std::optional<QString>(id->accountId().uid) : std::nullopt;
    }
    // Reads Firebase directly and not the account identity, so it can already have a value while
    // the authentication slot is empty and identityUid() has none.
    std::optional<QString> signedInUid() const override {
        const QString uid = attachmentUid();
        return uid.isEmpty() ? std::nullopt : std::optional<QString>(uid);
    }
    QCoro::Task<firebase::Map> call(QString name, firebase::Map data) override {
        // The lambda captures nothing and takes everything as parameters, because a coroutine
        // copies its parameters into its frame but not the captures of a temporary lambda. The
        // call can therefore outlive this object. A missing callable service shows up as an
        // exception from the awaited task, not from call() itself.
        return [](QPointer<CallableService> callables, QString name, firebase::Map data) -> QCoro::Task<firebase::Map> {
            if (!callables) throw std::runtime_error("CallableService is not registered");
            auto calling = callables->call(std::move(name), std::move(data));
            co_return co_await std::move(calling);
        }(callables_, std::move(name), std::move(data));
    }
    // Returns to the committing code without waiting for the vectors. `stillCurrent` moves into
    // the coroutine, so it has to stay callable after the commit is over.
    void afterCommit(std::function<bool()> stillCurrent) override {
        QCoro::Task<void> indexing = prepareCompanyIndexing(embeddingQueue_, std::move(stillCurrent));
        fireAndForget(std::move(indexing), QStringLiteral("Company context indexing failed"), FailureLogLevel::Warning);
    }
    PreferencesStore *preferences() const override { return &PreferencesStore::instance(); }

private:
    std::optional<AccountIdentity> identity() const {
        // Looked up at each call, so the contexts notice the repository as soon as the slot is
        // filled.
        AuthenticationRepository *auth = authentication_->data();
        return auth ? auth->currentAccountIdentity() : std::nullopt;
    }
    // Guarded pointers: this object owns none of the three services and sees null once one of them
    // is destroyed.
    QPointer<AttachmentStore> store_;
    QPointer<CallableService> callables_;
    QPointer<AttachmentEmbeddingQueue> embeddingQueue_;
    std::shared_ptr<const QPointer<AuthenticationRepository>> authentication_;
};

// The company contexts' member rows in the open database of `history`.
class HistoryOrgContextDatabase final : public OrgContextDatabase {
public:
    // Only stores the accessor; the database is first touched in database(), which throws while it
    // isn't open.
    explicit HistoryOrgContextDatabase(SessionHistoryController *history) : database_(attachmentDatabase(history)) {}
    SQLite::Database &database() override { return database_(); }

private:
    std::function<SQLite::Database &()> database_;
};

// The company contexts of the signed-in organisation member in `store` over the database of
// `history`: the account identity's "orgId" claim of `authentication` (made after the contexts and
// named there once it is), the team functions through `callables`, and `embeddingQueue` after each
// commit.
CompanyContextService::Environment companyContextEnvironment(AttachmentStore *store, SessionHistoryController *history,
                                                             CallableService *callables, AttachmentEmbeddingQueue *embeddingQueue,
                                                             std::shared_ptr<const QPointer<AuthenticationRepository>> authentication) {
    return CompanyContextService::Environment{
        .neighbours = std::make_shared<AppCompanyContextNeighbours>(store, callables, embeddingQueue, std::move(authentication)),
        .database = std::make_shared<HistoryOrgContextDatabase>(history)};
}

QCoro::Task<void> startAttachmentStaging(QPointer<AttachmentStaging> staging) {
    try {
        // Does nothing if the staging is already gone. Since the caller drops the task, a failure
        // has to be caught and logged here or nobody would see it.
        if (staging) co_await staging->start();
    } catch (const std::exception &e) {
        logger().w("[AppInit] Attachment staging initialization failed", exceptionText(e));
    }
}

}  // namespace

// Attachments, session notes, embeddings and the document extraction worker.
void startAttachments(StartupRun &made) {
    auto &reg = registry();
    auto *callables = made.callables;
    ContextAttachmentsServices &contextAttachmentsServicesLater = *made.contextAttachmentsServices;
    auto *deviceInfo = made.deviceInfo;
    live_session_wiring::LiveSessionServices &liveSessionNamed = live_session_wiring::liveSessionServices();
    auto *cloudSync = made.cloudSync;
    SessionHistoryServices &historyServices = SessionHistoryServices::app();
    auto *sessionHistory = made.sessionHistory;

    // Attachments, session notes, embeddings and the document extraction worker.
    auto *attachmentRunState = put<AttachmentRunState>(Kind::Permanent);
    // The attachment service and the embedding service are made below and named once they are.
    const auto stagedAttachments = std::make_shared<QPointer<AttachmentService>>();
    // The same arrangement for the notes index, which is built before the embedding service; that
    // one in turn needs the attachment store. The slot is filled as soon as the embedding service
    // exists.
    const auto notesEmbeddings = std::make_shared<QPointer<EmbeddingService>>();
    auto *staging = put<AttachmentStaging>(Kind::Permanent, attachmentStagingErasure(stagedAttachments));
    auto *attachmentStore = put<AttachmentStore>(Kind::Permanent, AttachmentStore::Environment{attachmentStoreSurroundings(sessionHistory)});
    contextAttachmentsServicesLater.store = attachmentStore;
    // Takes the database accessor, not the database, so the index can be made before the session
    // database is open.
    auto *notesIndex = put<SessionNotesIndex>(Kind::Permanent, sessionNotesIndexNeighbours(attachmentDatabase(sessionHistory), notesEmbeddings));
    auto *notesCloudFill = put<SessionNotesCloudFill>(Kind::Permanent, notesIndex, sessionNotesCloud(*cloudSync));
    auto *embeddings = put<EmbeddingService>(Kind::Permanent, EmbeddingService::Environment{.neighbours = embeddingNeighbours(*attachmentStore)},
                                            appEmbeddingPlatform(LLMService::embeddingAdmission()));
    *notesEmbeddings = embeddings;
    auto *embeddingQualification = put<EmbeddingSpeedTestService>(Kind::Permanent);
    // The attachment work's saved contexts, topics, session and account settings are named as they are made, below.
    const auto attachmentNeighbours = std::make_shared<AttachmentNeighbours>();
    auto *fileContextPrompt =
        put<FileContextPromptService>(Kind::Permanent, fileContextPromptCollaborators(*attachmentStore, *embeddings, attachmentNeighbours));
    auto *attachmentSync = put<AttachmentSync>(
        Kind::Permanent, attachmentSyncCollaborators(*attachmentStore, *attachmentRunState, *cloudSync, *sessionHistory, attachmentNeighbours));
    historyServices.attachmentSync = attachmentSync;
    // Put through the registry directly because the worker comes ready-made from a factory instead
    // of being built from constructor arguments. Retrieval and the indexing queue both use this
    // one worker.
    auto *extraction = reg.put<ExtractionWorker>(ExtractionWorker::createDocumentWorker(staging), Kind::Permanent);
    auto *retrieval = put<ContextRetrievalService>(Kind::Permanent, extraction, contextRetrievalNeighbours(*attachmentStore, *attachmentRunState, *embeddings, attachmentNeighbours));
    auto *indexingQueue = put<AttachmentIndexingQueue>(Kind::Permanent, AttachmentIndexingQueue::workerReader(extraction),
                                                       attachmentIndexingNeighbours(*attachmentStore, *attachmentRunState, *staging));
    // Built from the store, embeddings, run state and sync, so it has to come after all four. The
    // attachment service and the company contexts are then given this same queue.
    auto *embeddingQueue = put<AttachmentEmbeddingQueue>(
        Kind::Permanent, attachmentEmbeddingQueueCollaborators(*attachmentStore, *embeddings, *attachmentRunState, *attachmentSync));
    // Needs both ends, so the link between the sync and the embedding queue can be made only now
    // that the queue exists.
    wakeOnRemoteAdoption(*attachmentSync, *embeddingQueue);
    auto *notesEmbedding =
        put<SessionNotesEmbeddingQueue>(Kind::Permanent, sessionNotesEmbeddingNeighbours(*notesIndex, *embeddings, attachmentNeighbours));
    auto *searchModelDownload = put<SearchModelAutoDownload>(
        Kind::Permanent, searchModelAutoDownloadCollaborators(*embeddings, *attachmentStore, attachmentNeighbours));
    // Declared outside the block because the service list and `made` need it further down; the
    // plain pointer stays inside the block.
    QPointer<AttachmentService> attachmentService;
    {
        // The last of the attachment pieces, since its parts are the run state, store, sync, both
        // queues and the staging made above.
        auto *attachments = put<AttachmentService>(
            Kind::Permanent,
            AttachmentService::Environment{
                .parts = attachmentServiceParts(*attachmentRunState, *attachmentStore, *attachmentSync, *indexingQueue, *staging, *embeddingQueue),
                .surroundings = attachmentServiceSurroundings(deviceInfo, cloudSync),
                .topics = attachmentServiceTopics(attachmentNeighbours),
                .photoCloud = sessionPhotosCloud(*sessionHistory)},
            PreferencesStore::instance());
        attachmentService = attachments;
        contextAttachmentsServicesLater.service = attachments;
        liveSessionNamed.attachments = attachments;
        *stagedAttachments = attachments;
        // Comes after the service has been named in the context sections, the live session and the
        // staging's slot, so work set off by the queues already finds it in all three places.
        attachments->connectQueues();
    }
    // The authentication repository is made below and named once it is.
    const auto companyContextsAuthentication = std::make_shared<QPointer<AuthenticationRepository>>();
    auto *companyContexts =
        put<CompanyContextService>(Kind::Permanent, companyContextEnvironment(attachmentStore, sessionHistory, callables, embeddingQueue,
                                                                              companyContextsAuthentication));
    const attachments::AppServices attachmentServices{
        .service = attachmentService, .runState = attachmentRunState, .store = attachmentStore, .staging = staging,
        .notesIndex = notesIndex, .notesEmbedding = notesEmbedding, .embeddings = embeddings,
        .embeddingQualification = embeddingQualification, .fileContextPrompt = fileContextPrompt, .retrieval = retrieval,
        .searchModelDownload = searchModelDownload, .companyContexts = companyContexts};
    // Installed as one set after every member exists, and before the staging starts, so the
    // staging's work can't run ahead of it.
    attachments::install(attachmentServices);
    startAttachmentStaging(staging);  // started, failure logged

    // `attachmentNeighbours` and `companyContextsAuthentication` still have empty places for later
    // steps to fill. `stagedAttachments` and `notesEmbeddings` are already filled and are passed
    // on as the same shared slots.
    made.attachmentRunState = attachmentRunState;
    made.stagedAttachments = stagedAttachments;
    made.notesEmbeddings = notesEmbeddings;
    made.attachmentStore = attachmentStore;
    made.notesIndex = notesIndex;
    made.notesCloudFill = notesCloudFill;
    made.embeddings = embeddings;
    made.attachmentNeighbours = attachmentNeighbours;
    made.retrieval = retrieval;
    made.notesEmbedding = notesEmbedding;
    made.attachmentService = attachmentService;
    made.companyContextsAuthentication = companyContextsAuthentication;
}

}  // namespace startup
