// The attachments' ports, answered by the services start-up hands over.
#include "features/attachments/ports.h"
#include "features/attachments/app_services.h"

#include "features/attachments/attachment_chunker.h"
#include "features/attachments/attachment_embedding_queue.h"
#include "features/attachments/attachment_prompt_blocks.h"
#include "features/attachments/attachment_indexing_queue.h"
#include "features/attachments/embedding_service.h"
#include "features/attachments/embedding_speed_test_service.h"
#include "features/attachments/embedding_status_model.h"
#include "features/attachments/file_context_prompt_service.h"
#include "features/attachments/search_model_auto_download.h"
#include "features/attachments/attachment_run_state.h"
#include "features/attachments/attachment_staging.h"
#include "features/attachments/attachment_sync.h"
#include "features/attachments/extraction/extraction_worker.h"
#include "features/attachments/attachment_service.h"
#include "features/attachments/attachment_store.h"
#include "features/attachments/org_context_store.h"
#include "features/attachments/company_context_prompt.h"
#include "features/attachments/company_context_service.h"
#include "features/attachments/company_contexts_section_model.h"
#include "features/attachments/attachment_failure_log.h"
#include "features/attachments/context_retrieval_service.h"
#include "features/attachments/reference_answer_service.h"
#include "features/attachments/session_attachment_sources.h"
#include "features/attachments/session_notes_context.h"
#include "features/attachments/session_notes_embedding_queue.h"
#include "features/attachments/session_notes_index.h"
#include "features/local_ai/ports.h"
#include "core/session/session_context_helpers.h"
#include "ui/theme/toast_service.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/preferences_store.h"
#include "runtime/shared_task.h"
#include "runtime/task_helpers.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

namespace attachments {

namespace {

// Weak links to the services. A QPointer does not own its object and turns null once that object
// is destroyed, so the functions below test the link at each use and fall back to an empty answer
// or to doing nothing.
struct InstalledServices {
    QPointer<AttachmentService> service;
    QPointer<AttachmentRunState> runState;
    QPointer<AttachmentStore> store;
    QPointer<AttachmentStaging> staging;
    QPointer<SessionNotesIndex> notesIndex;
    QPointer<SessionNotesEmbeddingQueue> notesEmbedding;
    QPointer<EmbeddingService> embeddings;
    QPointer<EmbeddingSpeedTestService> embeddingQualification;
    QPointer<FileContextPromptService> fileContextPrompt;
    QPointer<ContextRetrievalService> retrieval;
    QPointer<SearchModelAutoDownload> searchModelDownload;
    QPointer<CompanyContextService> companyContexts;
    QPointer<ReferenceAnswerService> referenceAnswers;
};

// The static is built with null links on the first call, so a port used before install() finds no
// service rather than an undefined pointer. It sits in an unnamed namespace, so code that needs
// the links has to live in this source file, which is why some other classes' members are defined
// further down.
InstalledServices &installed() {
    static InstalledServices services;
    return services;
}

}  // namespace

// Overwrites every link except referenceAnswers, so a null in AppServices clears what an earlier
// call had set. installReferenceAnswers() fills the remaining one.
void install(const AppServices &s) {
    InstalledServices &i = installed();
    i.service = s.service;
    i.runState = s.runState;
    i.store = s.store;
    i.staging = s.staging;
    i.notesIndex = s.notesIndex;
    i.notesEmbedding = s.notesEmbedding;
    i.embeddings = s.embeddings;
    i.embeddingQualification = s.embeddingQualification;
    i.fileContextPrompt = s.fileContextPrompt;
    i.retrieval = s.retrieval;
    i.searchModelDownload = s.searchModelDownload;
    i.companyContexts = s.companyContexts;
}

// May run before or after install(), since the two write different fields. Until it has run,
// withReferenceScope() gives its action no history and stop() ends after the attachment part.
void installReferenceAnswers(ReferenceAnswerService *service) {
    InstalledServices &i = installed();
    i.referenceAnswers = service;
}

// These six schema and clean-up calls go to static functions with the caller's database. They use
// no installed service and therefore work before install() has run.
void createTables(SQLite::Database &db) { AttachmentStore::createTables(db); }
void ensureVisibilityColumns(SQLite::Database &db) { AttachmentStore::ensureVisibilityColumns(db); }
void ensureVectorTables(SQLite::Database &db) { AttachmentStore::ensureVectorTables(db); }
void orgContextCreateTables(SQLite::Database &db) { OrgContextStore::createTables(db); }
void sessionNotesEnsureTables(SQLite::Database &db) { SessionNotesIndex::ensureTables(db); }
void purgeOrphanVectors(SQLite::Database &db) { AttachmentStore::purgeOrphanVectors(db); }

// Returns without waiting for the service: its work goes on as a detached task, and a failure is
// logged as a warning instead of reaching the caller.
void accountReady() {
    // The service resumes the run state itself, unless an account deletion holds it.
    if (auto *service = installed().service.data())
        fireAndForget(service->onAccountReady(), QStringLiteral("[Attachments] attachmentsAccountReady failed"), FailureLogLevel::Warning);
    else if (auto *runState = installed().runState.data())
        runState->resume();
}

void startSessionNotesEmbedding() {
    if (auto *queue = installed().notesEmbedding.data()) queue->start();
}

// Awaits the refresh, so a failure reaches the caller. refreshCompanyContextsIfStale() below
// detaches its task and leaves the failure to the log.
QCoro::Task<void> refreshCompanyContexts() {
    QPointer<CompanyContextService> contexts = installed().companyContexts.data();
    if (!contexts) co_return;
    QCoro::Task<void> refreshing = contexts->refresh();
    co_await std::move(refreshing);
}

void refreshCompanyContextsIfStale() {
    auto *contexts = installed().companyContexts.data();
    if (!contexts) return;
    QCoro::Task<void> refreshing = contexts->refreshIfStale();
    fireAndForget(std::move(refreshing), QStringLiteral("Company context refresh failed"), FailureLogLevel::Warning);
}

// An empty list stands both for no service and for a service without contexts. Callers that must
// tell the two apart use shownCompanyContextIds().
QStringList companyContextIds() {
    auto *contexts = installed().companyContexts.data();
    return contexts ? contexts->contextIds() : QStringList();
}

// nullopt means that no company context service is there, while an empty list means that the
// service is there and has no contexts.
std::optional<QStringList> shownCompanyContextIds() {
    auto *contexts = installed().companyContexts.data();
    if (!contexts) return std::nullopt;
    return contexts->contextIds();
}

// An empty string covers two cases: no service, and a service that has no current organisation.
QString companyOrgId() {
    auto *contexts = installed().companyContexts.data();
    return contexts ? contexts->currentOrgId().value_or(QString()) : QString();
}

// The attachment work is stopped and awaited first, and only then are the reference answers reset.
// resumeAfterAbortedDeletion() takes back the attachment part when the deletion does not go
// through.
QCoro::Task<void> stop() {
    QPointer<AttachmentService> service = installed().service.data();
    if (service) {
        // The account deletion's stop: held until the reset or an abandoned deletion.
        QCoro::Task<void> step = service->stop(true);
        co_await std::move(step);
    } else if (auto *runState = installed().runState.data()) {
        // Without the service nothing else here marks the run state, so the hold is set by hand.
        // It is set before the stop, so the run state is already held when it stops.
        runState->setHeldForDeletion(true);
        runState->stop();
    }
    // No reference scope may still read attachments afterwards: the reference answers stop, and
    // their running work gets at most 2 s to end.
    QPointer<ReferenceAnswerService> reference = installed().referenceAnswers.data();
    if (!reference) co_return;
    QCoro::Task<void> settling = reference->resetUserData();
    co_await std::move(settling);
}

// Unlike stop(), this has no fallback to the run state: without a service it ends at once and
// changes nothing.
QCoro::Task<void> resetUserData() {
    QPointer<AttachmentService> service = installed().service.data();
    if (!service) co_return;
    QCoro::Task<void> step = service->resetUserData();
    co_await std::move(step);
}

// The counterpart of stop(). With a service, the service does the resuming; without one, the hold
// that stop() set has to be lifted by hand. The reference answers are not touched here.
QCoro::Task<void> resumeAfterAbortedDeletion() {
    QPointer<AttachmentService> service = installed().service.data();
    if (service) {
        QCoro::Task<void> step = service->resumeAfterAbortedDeletion();
        co_await std::move(step);
    } else if (auto *runState = installed().runState.data()) {
        // The hold is lifted before the resume, mirroring stop(), so that the run state is no
        // longer marked as held when it is asked to go on.
        runState->setHeldForDeletion(false);
        runState->resume();
    }
}

// Erases in three steps: session notes, company contexts, then the attachments themselves. A
// std::exception in the first two is logged and the next step still runs, while a failure of the
// last one reaches the caller, who learns that the files may still be there.
QCoro::Task<void> deleteForUser(QString uid) {
    // The user's session notes index goes too; an erasure that fails stays marked and the index's
    // next sweep finishes it, so its failure does not keep the files.
    if (QPointer<SessionNotesIndex> notes = installed().notesIndex.data()) {
        try {
            // uid is passed without std::move here and in the company step, because eraseLocal()
            // at the end still needs it. Moved away earlier, it could arrive there empty and the
            // files would not be matched to the user.
            QCoro::Task<void> erasing = notes->eraseUser(uid);
            co_await std::move(erasing);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[TopicNotes] eraseUser failed"), e);
        }
    }
    // The organisation's contexts and files kept for the user.
    if (QPointer<CompanyContextService> contexts = installed().companyContexts.data()) {
        try {
            QCoro::Task<void> purging = contexts->purgeForAccountDeletion(uid);
            co_await std::move(purging);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[Attachments] company context erasure failed"), e);
        }
    }
    // The link is read after the two awaits above, so a service that was destroyed in the meantime
    // shows up as null here.
    QPointer<AttachmentService> service = installed().service.data();
    if (!service) co_return;
    // Rows, originals and staging, with the pending-erasure mark that a next start finishes.
    QCoro::Task<void> step = service->eraseLocal(std::move(uid));
    co_await std::move(step);
}

// Without a notes index this ends normally, so the caller cannot tell that case from a finished
// deletion. A failure of the index itself is passed on.
QCoro::Task<void> deleteLocalSessionNotes(QString uid, qint64 localId) {
    QPointer<SessionNotesIndex> notes = installed().notesIndex.data();
    if (!notes) co_return;
    QCoro::Task<void> deleting = notes->deleteLocalSessionNotes(std::move(uid), localId);
    co_await std::move(deleting);
}

// Without a service the event is dropped. Otherwise the caller waits until the service has dealt
// with the deletion, and meets its failure if there is one.
QCoro::Task<void> sessionDeleted(QString cloudId, QString uid) {
    QPointer<AttachmentService> service = installed().service.data();
    if (!service) co_return;
    QCoro::Task<void> step = service->onSessionDeleted(std::move(cloudId), std::move(uid));
    co_await std::move(step);
}

// Gives no result, and a failure reaches the caller. prepareChatSession() below differs in both:
// it passes on the service's answer and turns a failure into nullopt.
QCoro::Task<void> prepareLiveSession(QString cloudId, std::optional<QString> contextId) {
    QPointer<AttachmentService> service = installed().service.data();
    if (!service) co_return;
    QCoro::Task<void> preparing = service->prepareLiveSession(std::move(cloudId), std::move(contextId));
    co_await std::move(preparing);
}

// nullopt has several causes: no service, an empty cloudId, a preparation that failed and was
// logged, or the service's own answer. A caller should read it as "not known", not as false.
QCoro::Task<std::optional<bool>> prepareChatSession(QString cloudId, std::optional<QString> contextId) {
    QPointer<AttachmentService> service = installed().service.data();
    if (!service || cloudId.isEmpty()) co_return std::nullopt;
    try {
        QCoro::Task<std::optional<bool>> preparing = service->prepareSession(std::move(cloudId), std::move(contextId));
        // The await has to stand inside the try, because an exception thrown in the awaited task
        // comes out at the co_await. The prompt functions below depend on the same placement.
        co_return co_await std::move(preparing);
    } catch (...) {
        logAttachmentFailure(QStringLiteral("prepareSession"), std::current_exception());
        co_return std::nullopt;
    }
}

// Without a service or with an empty parent id the answer is a default-made SharedTask, for which
// no preparation has been started. waitForPreparation() takes a task of this type.
SharedTask<void> prepareTopicFiles(QString topicParentId) {
    QPointer<AttachmentService> service = installed().service.data();
    if (!service || topicParentId.isEmpty()) return {};
    // The lambda captures nothing and gets the pointer and the id as parameters. A coroutine's
    // parameters are kept in its frame, whereas captures would live in the lambda object, which is
    // destroyed at the end of this statement while the preparation may still be suspended.
    return SharedTask<void>([](QPointer<AttachmentService> service, QString parentId) -> QCoro::Task<void> {
        if (!service) co_return;
        // The optional answer of prepareTopic() is dropped, since a SharedTask<void> tells its
        // waiters only that the work has ended or failed.
        QCoro::Task<std::optional<bool>> preparing = service->prepareTopic(std::move(parentId));
        co_await std::move(preparing);
    }(service, std::move(topicParentId)));
}

// Goes to a static function, so waiting needs no installed service.
QCoro::Task<void> waitForPreparation(SharedTask<void> preparation) { return AttachmentService::waitForPreparation(std::move(preparation)); }

// Like prepareTopicFiles(), this drops the service's optional answer, so a caller learns that the
// preparation has ended but not how it was answered.
QCoro::Task<void> prepareLiveSessionTopic() {
    QPointer<AttachmentService> service = installed().service.data();
    if (!service) co_return;
    QCoro::Task<std::optional<bool>> preparing = service->prepareLiveSessionTopic();
    co_await std::move(preparing);
}

// With no service there is nothing to wait for and the task ends at once. A missing cloudId is not
// filtered out here but handed on, so its meaning is up to the service.
QCoro::Task<void> waitForLiveSession(std::optional<QString> cloudId) {
    QPointer<AttachmentService> service = installed().service.data();
    if (!service) co_return;
    QCoro::Task<void> waiting = service->waitForLiveSession(std::move(cloudId));
    co_await std::move(waiting);
}

// Stops the answers and also drains them. stopReferenceScopes() below is the shorter form, which
// awaits the stop alone.
QCoro::Task<void> stopReferenceAnswers() {
    QPointer<ReferenceAnswerService> service = installed().referenceAnswers.data();
    if (!service) co_return;
    // Both run together; the quit waits for both.
    SharedTask<void> stopping(service->stop());
    // drain() is called after stop() has been called but before its task is awaited. Awaiting the
    // stop first would run the two one after the other.
    QCoro::Task<void> drain = service->drain();
    co_await std::move(drain);
    co_await stopping.get();
}

// A std::exception from the release is logged and ends here, so a caller that awaits this before a
// capture goes on either way.
QCoro::Task<void> releaseEmbeddingForCapture() {
    QPointer<EmbeddingService> service = installed().embeddings.data();
    if (!service) co_return;
    try {
        QCoro::Task<void> releasing = service->releaseForCapture();
        co_await std::move(releasing);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[Attachments] Releasing on-device embedding before capture failed"), e);
    }
}

// Answers false without a service. The result has the form that maybeShowFileContextPrompt() takes
// as filesInPlay, so the two can be called in turn.
QCoro::Task<bool> fileContextFilesInPlay(QString referenceContextId, QString sessionId) {
    QPointer<FileContextPromptService> service = installed().fileContextPrompt.data();
    if (!service) co_return false;
    QCoro::Task<bool> asking = service->filesInPlay(std::move(referenceContextId), std::move(sessionId));
    co_return co_await std::move(asking);
}

// False also covers the case that no prompt service is installed. The first argument of
// maybeShow() is left at its default-made value; callers of this port decide only about
// filesInPlay.
QCoro::Task<bool> maybeShowFileContextPrompt(bool filesInPlay) {
    QPointer<FileContextPromptService> service = installed().fileContextPrompt.data();
    if (!service) co_return false;
    QCoro::Task<bool> showing = service->maybeShow({}, filesInPlay);
    co_return co_await std::move(showing);
}

// A plain notification: it gives no result, and without the download service the note is lost
// rather than kept for later.
void noteBigTopicChat() {
    if (auto *download = installed().searchModelDownload.data()) download->noteBigTopicChat();
}

// Without the reference answer service the action still runs, with nullopt in place of a history,
// so an action has to cope with having none. With the service, the action is handed over and the
// service supplies the history.
QCoro::Task<void> withReferenceScope(std::function<QCoro::Task<void>(std::optional<ReferenceShownHistory>)> action) {
    QPointer<ReferenceAnswerService> service = installed().referenceAnswers.data();
    if (!service) {
        // action stays in this coroutine's frame until the await has ended. That matters when it
        // wraps a coroutine lambda, whose captures are read from the function object even after a
        // suspension.
        QCoro::Task<void> unscoped = action(std::nullopt);
        co_await std::move(unscoped);
        co_return;
    }
    QCoro::Task<void> scoped = service->withShownHistory(std::move(action));
    co_await std::move(scoped);
}

QCoro::Task<void> stopReferenceScopes() {
    QPointer<ReferenceAnswerService> service = installed().referenceAnswers.data();
    if (!service) co_return;
    QCoro::Task<void> stopping = service->stop();
    co_await std::move(stopping);
}

}  // namespace attachments

namespace attachments {

// The session, context and topic ids are turned into a list of file owners, and the retrieval
// service builds the text from those owners' files. No service, no owner and a logged failure all
// give an empty string, so a caller simply has a prompt without documents.
QCoro::Task<QString> referenceDocumentsPromptForSession(QString sessionId, std::optional<QString> contextId,
                                                        std::optional<QString> topicParentId, QString purpose, QString query,
                                                        bool queryIsTranscript, int budget) {
    QPointer<ContextRetrievalService> service = installed().retrieval.data();
    std::vector<AttachmentOwner> owners = personalFileOwners(sessionId, contextId, topicParentId);
    if (!service || owners.empty()) co_return QString();
    try {
        // The flag chooses how the query is treated: true gives transcript, false gives question.
        // AppSessionPromptContext below passes true, because its query is the session's
        // transcript.
        const RetrievalQueryMode mode = queryIsTranscript ? RetrievalQueryMode::transcript : RetrievalQueryMode::question;
        QCoro::Task<QString> reading = service->referenceContextForPrompt(std::move(owners), std::move(purpose), std::move(query), mode, budget);
        co_return co_await std::move(reading);
    } catch (...) {
        // A prompt is never blocked by its attachments.
        logAttachmentFailure(QStringLiteral("referenceDocumentsPromptForSession"), std::current_exception());
        co_return QString();
    }
}

namespace {

// Turns a recorder of ReferencePassage into one of PassageSource. A missing recorder stays
// missing: the result is empty too, so the retrieval service can test for it instead of receiving
// a wrapper around nothing.
PassagesRecorder passagesRecorder(ShownPassagesRecorder record) {
    if (!record) return {};
    // record is a capture and therefore lives in the lambda object, not in the coroutine's frame.
    // The returned recorder has to stay alive until a recording it has started is over.
    return [record = std::move(record)](std::vector<PassageSource> sources) -> QCoro::Task<void> {
        std::vector<ReferencePassage> passages;
        passages.reserve(sources.size());
        // One passage is made for each source, in the same order: three sources give three
        // passages, and an empty list still calls record with an empty list.
        for (const PassageSource &s : sources) passages.push_back(referencePassageOf(s));
        QCoro::Task<void> recording = record(std::move(passages));
        co_await std::move(recording);
    };
}

}  // namespace

// Follows the same rules for missing owners and failures as referenceDocumentsPromptForSession().
// It differs in passing on the session type and a recorder, which the service can use to report
// passages, and in taking neither a purpose nor a query mode.
QCoro::Task<QString> suggestionDocumentsPromptForSession(QString sessionId, std::optional<QString> contextId,
                                                         std::optional<QString> topicParentId, QString query,
                                                         ShownPassagesRecorder record, QString sessionType, int budget) {
    QPointer<ContextRetrievalService> service = installed().retrieval.data();
    std::vector<AttachmentOwner> owners = personalFileOwners(sessionId, contextId, topicParentId);
    if (!service || owners.empty()) co_return QString();
    try {
        QCoro::Task<QString> reading = service->suggestionContextForPrompt(std::move(owners), std::move(query), passagesRecorder(std::move(record)),
                                                                           std::move(sessionType), budget);
        co_return co_await std::move(reading);
    } catch (...) {
        // A prompt is never blocked by its attachments.
        logAttachmentFailure(QStringLiteral("suggestionDocumentsPromptForSession"), std::current_exception());
        co_return QString();
    }
}

// A budget of 0 or less, an empty session id or a missing service gives an empty string before the
// service is asked. There is no catch here: unlike in the two document prompts above, a failure
// reaches the caller.
QCoro::Task<QString> sessionPhotosPromptForSession(ShownPassagesRecorder record, QString sessionId, int budget) {
    QPointer<ContextRetrievalService> service = installed().retrieval.data();
    if (budget <= 0 || sessionId.isEmpty() || !service) co_return QString();
    QCoro::Task<QString> reading = service->sessionPhotosPrompt(passagesRecorder(std::move(record)), std::move(sessionId), budget);
    co_return co_await std::move(reading);
}

namespace {

// The company context of prompts over the installed company contexts and retrieval service.
class InstalledCompanyPromptSources final : public CompanyPromptSources {
public:
    QStringList contextIds() const override { return companyContextIds(); }
    // nullopt says that the company context service is not there. The budget is handed on
    // unchanged, so keeping the material within it is left to wholeMaterial().
    QCoro::Task<std::optional<CompanyContextMaterial>> material(QString instructions, qint64 budget) override {
        QPointer<CompanyContextService> contexts = installed().companyContexts.data();
        if (!contexts) co_return std::nullopt;
        QCoro::Task<std::optional<CompanyContextMaterial>> reading = contexts->wholeMaterial(std::move(instructions), budget);
        co_return co_await std::move(reading);
    }
    // A raw pointer that may be null and is good only while the service lives. Code that suspends
    // should ask again afterwards instead of keeping it.
    ContextRetrievalService *retrieval() const override { return installed().retrieval.data(); }
};

}  // namespace

// A failure is logged and gives a default-made CompanyPrompt, so callers need no catch of their
// own for the company part.
QCoro::Task<SessionPromptContextSource::CompanyPrompt> companyPromptForSession(QString purpose, QString query, int budget,
                                                                               bool queryIsTranscript, std::optional<QString> sessionType) {
    try {
        QCoro::Task<SessionPromptContextSource::CompanyPrompt> building =
            companyContextForPrompt(std::make_shared<InstalledCompanyPromptSources>(), std::move(purpose), std::move(query),
                                    queryIsTranscript ? RetrievalQueryMode::transcript : RetrievalQueryMode::question, std::move(sessionType), budget);
        co_return co_await std::move(building);
    } catch (...) {
        // A prompt is never blocked by the company context.
        logAttachmentFailure(QStringLiteral("companyPromptForSession"), std::current_exception());
        co_return SessionPromptContextSource::CompanyPrompt{};
    }
}

namespace {

// Serves session prompts by forwarding to the functions of this namespace, and keeps only the
// notes reader itself. The texts it is given as queries are transcripts, which is why true is
// passed as the transcript flag in both places.
class AppSessionPromptContext final : public SessionPromptContextSource {
public:
    explicit AppSessionPromptContext(SessionNotesDocumentReader notes) : notes_(std::move(notes)) {}
    // The context the user gave the session, as frozen on it at the start or in its details.
    QString userContextBlock(const std::optional<nlohmann::ordered_json> &sessionContextSnapshot) override {
        // A session without a snapshot gives an empty block, and nothing is parsed.
        if (!sessionContextSnapshot) return {};
        return SessionContextHelpers::renderUserContextBlock(SessionContextSnapshot::fromUnknown(*sessionContextSnapshot));
    }
    QCoro::Task<CompanyPrompt> companyPromptForSession(QString purpose, QString transcript, int budget) override {
        // The namespace has to be written out: inside the class the bare name finds this member,
        // which takes three arguments, and hides the free function. No session type is known here,
        // hence nullopt.
        return attachments::companyPromptForSession(std::move(purpose), std::move(transcript), budget, true, std::nullopt);
    }
    // This member coroutine reaches notes_ through this, and its frame does not keep the object
    // alive. The context object must therefore outlive the task.
    QCoro::Task<QString> sessionNotesBlock(std::optional<QString> cloudId, QString intent, std::optional<qint64> localId) override {
        const std::optional<NotesContextIntent> purpose = notesContextIntentFromText(intent);
        // An intent text that matches no known intent is treated like a missing reader: the prompt
        // gets no notes, and nothing is logged.
        if (!purpose || !notes_) co_return QString();
        try {
            QCoro::Task<QString> building = sessionNotesSegment(notes_, std::move(cloudId), *purpose, localId);
            co_return co_await std::move(building);
        } catch (...) {
            // A prompt is never blocked by the notes.
            logAttachmentFailure(QStringLiteral("sessionNotesBlock"), std::current_exception());
            co_return QString();
        }
    }
    // Not a coroutine itself: it returns the free function's task directly, with lookupId in the
    // place of the session id. Failures are already handled there.
    QCoro::Task<QString> referenceDocumentsPrompt(QString lookupId, std::optional<QString> referenceContextId, std::optional<QString> topicParentId,
                                                  QString purpose, QString transcript, int budget) override {
        return referenceDocumentsPromptForSession(std::move(lookupId), std::move(referenceContextId), std::move(topicParentId), std::move(purpose),
                                                  std::move(transcript), true, budget);
    }

private:
    // May be empty; sessionNotesBlock() tests it before use.
    SessionNotesDocumentReader notes_;
};

}  // namespace

std::shared_ptr<SessionPromptContextSource> appSessionPromptContext(SessionNotesDocumentReader sessionNotes) {
    return std::make_shared<AppSessionPromptContext>(std::move(sessionNotes));
}

}  // namespace attachments

// The notes upkeep over the index and embedding service start-up hands over; speech work is told by the live session.
namespace {

class AppEmbeddingPlatform final : public EmbeddingPlatform {
public:
    explicit AppEmbeddingPlatform(std::shared_ptr<assistant::EmbeddingWorkAdmission> admission) : admission_(std::move(admission)) {}
    PreferencesStore &preferences() override { return PreferencesStore::instance(); }
    // Each call makes a new manager. By Qt custom the parent deletes its children, so with a null
    // parent the caller has to see to the deletion.
    ModelDownloadManager *createDownloadManager(QObject *parent) override { return new ModelDownloadManager(parent); }
    std::shared_ptr<EmbeddingRuntime> createRuntime() override { return createEmbeddingRuntime(); }
    // Gives out the same shared object each time, so everyone who asks this platform is bound by
    // one admission.
    std::shared_ptr<assistant::EmbeddingWorkAdmission> embeddingAdmission() override { return admission_; }

private:
    std::shared_ptr<assistant::EmbeddingWorkAdmission> admission_;
};

}  // namespace

std::unique_ptr<EmbeddingPlatform> appEmbeddingPlatform(std::shared_ptr<assistant::EmbeddingWorkAdmission> admission) {
    return std::make_unique<AppEmbeddingPlatform>(std::move(admission));
}

// Takes the link as it stands at this call, null if there is no service. A later install() does
// not reach an Environment that has already been made.
CompanyContextsSectionModel::Environment CompanyContextsSectionModel::registeredEnvironment() {
    Environment e;
    e.service = attachments::installed().companyContexts.data();
    return e;
}

namespace {

// The embedding status over the installed services and the App's toasts.
class InstalledEmbeddingStatusSources final : public EmbeddingStatusModel::Sources {
public:
    EmbeddingService *embeddings() const override { return attachments::installed().embeddings.data(); }
    EmbeddingSpeedTestService *qualification() const override { return attachments::installed().embeddingQualification.data(); }
    // An empty string is also the answer when no attachment service is installed, so it does not
    // prove that nobody is signed in.
    QString currentUid() const override {
        auto *service = attachments::installed().service.data();
        return service ? service->currentUid() : QString();
    }
    AttachmentStore *store() const override { return attachments::installed().store.data(); }
    void toast(const QString &title, bool error) override {
        if (error) (void)ToastService::showError(title);
        else ToastService::showSuccess(title);
    }
};

}  // namespace

std::shared_ptr<EmbeddingStatusModel::Sources> EmbeddingStatusModel::registeredSources() {
    return std::make_shared<InstalledEmbeddingStatusSources>();
}

namespace {

// The session attachment controls' App: the services start-up installed, read at each use.
class AppSessionAttachmentSources final : public SessionAttachmentSources {
public:
    // Asks the service at each call instead of keeping the uid, so a change of account shows at
    // the next read.
    QString currentUid() const override {
        auto *service = attachments::installed().service.data();
        return service ? service->currentUid() : QString();
    }
    AttachmentStore *store() const override { return attachments::installed().store.data(); }
    AttachmentService *service() const override { return attachments::installed().service.data(); }
    AttachmentStaging *staging() const override { return attachments::installed().staging.data(); }
    QCoro::Task<QString> root() override { return files_.root(); }
    void toast(const QString &message, bool error) override {
        if (error) (void)ToastService::showError(message);
        else ToastService::showSuccess(message);
    }
    // Either sign is enough: content offered as image/png counts even if hasImage() answers false.
    // mimeData() may be null, so it is tested, and the pointer is used at once because it belongs
    // to the clipboard and can become invalid when the content changes.
    bool clipboardHasImage() const override {
        QClipboard *clipboard = QGuiApplication::clipboard();
        const QMimeData *data = clipboard ? clipboard->mimeData() : nullptr;
        return data && (data->hasImage() || data->hasFormat(QStringLiteral("image/png")));
    }
    std::shared_ptr<ClipboardImageReader::Clipboard> clipboard() override { return ClipboardImageReader::systemClipboard(); }
    void photoToast(AddToSessionToast kind, const QString &title, const QString &description, const std::function<void()> &view) override {
        showAddToSessionToast(kind, title, description, view);
    }

private:
    IoAttachmentFiles files_;
};

}  // namespace

// Each call makes a new object with its own files_, while the services behind all of them are the
// same installed ones.
std::shared_ptr<SessionAttachmentSources> attachments::appSessionAttachmentSources() { return std::make_shared<AppSessionAttachmentSources>(); }
