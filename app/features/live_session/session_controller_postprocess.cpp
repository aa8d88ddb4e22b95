// Post-session processing of a finalized session: title, recap and to-dos from the meeting AI,
// saved to the session row, then the background chain that finishes the session's follow-up work.
#include "features/live_session/session_controller.h"

#include "features/live_session/finalize_stage_telemetry.h"
#include "features/live_session/session_row_values.h"

#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "features/meeting_ai/ports.h"  // the recap draft registry
#include "core/ai/llm_exception.h"
#include "runtime/logger.h"
#include "core/session/session_title.h"
#include "core/session/session_custom_type_helpers.h"
#include "runtime/json_variant.h"

#include <QUuid>

using Json = nlohmann::ordered_json;
using live_session::nonEmpty;
using live_session::skippedIdentification;
using live_session::textColumn;

// Holds the values the background chain needs, copied out of the pipeline, since the chain is not
// waited for and goes on after performPostSessionProcessing has returned. The chain changes its
// own copy as it goes: a newer stored transcript replaces the one here, and a missing session type
// or type snapshot is filled from the row.
struct SessionController::BackgroundChainInput {
    std::optional<QString> audioFilePath;
    std::optional<QString> calendarContextJson;
    std::optional<QString> customSessionTypeId;
    std::optional<Json> customSessionTypeSnapshot;
    int duration = 0;
    std::optional<QString> firestoreId;
    std::optional<QString> sessionType;
    Json userTodos = Json::array();
    std::optional<Json> sessionContextSnapshot;
    qint64 sessionId = 0;
    QDateTime date;
    // Either topic identifier is enough for the chain to count the session as filed under a topic;
    // an empty cloud id counts as none.
    std::optional<QString> topicFirestoreId;
    std::optional<qint64> topicId;
    // A retry brings its own turns here and a first run takes the live ones. They are used for the
    // recap e-mail.
    Json structuredConversations = Json::array();
    QString recap;
    // Empty when no title was resolved, or when generation failed and the session still carries
    // the calendar invite's title.
    QString title;
    // The plain transcript without substituted speaker names; the text with names is built
    // separately for the minutes.
    QString transcript;
    // The identification of the main pipeline, reused for the minutes (none: no names).
    std::optional<Json> speakerIdentification;
    // The account the session was processed for. The chain compares it with the controller's
    // current generation after its waits and stops on a difference, so one account's session is
    // not mailed or reported under another.
    quint64 accountGeneration = 0;
};

namespace {

// Without a localization manager the English catalogue is used, so callers get usable texts in
// either case.
AppLocalizations catalogue() {
    if (LocalizationManager *manager = LocalizationManager::current()) return manager->localizations();
    return lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
}

// These limits bound three waits of the chain on outside services. Running into one is logged and
// the chain goes on, so together they can hold it up for about 10 + 90 + 60 = 160 seconds.
constexpr Clock::Duration kAutoRecapCheckLimit = std::chrono::seconds(10);
constexpr Clock::Duration kRecapEmailLimit = std::chrono::seconds(90);
// The timeout warning in dispatchWebhookAfterTopicInsights spells out "60 s"; change both
// together.
constexpr Clock::Duration kTopicOverviewLimit = std::chrono::seconds(60);

// A stored session as its typed record; none without a session.
std::optional<SessionRecord> recordOfRow(const std::optional<nlohmann::ordered_json> &row) {
    // A missing row and a row that is not a JSON object both give none, so callers have one
    // optional to test.
    if (!row || !row->is_object()) return std::nullopt;
    return session_record::recordOf(*row);
}

}  // namespace

// Stops the work by throwing rather than by a return value, so that a nested step ends the whole
// run. The kind "cancelled" lets the handlers tell this stop from a real failure and log it as
// information. It reads a member, so a coroutine must first make sure the controller still exists.
void SessionController::ensureSameAccount(quint64 accountGeneration, qint64 sessionId) const {
    if (accountGeneration == accountGeneration_) return;
    logger().i(QStringLiteral("[PostProcessing] The account changed; post-processing of session %1 stops").arg(sessionId));
    throw LLMException(QStringLiteral("Post-processing stopped: the account changed"), false, QStringLiteral("cancelled"));
}

// Throws when no summary service is registered instead of returning null. In the pipeline this
// lands in the general handler, which still does the clean-up before passing the error on.
live_session::MeetingSummary &SessionController::meetingSummary() {
    if (auto *summary = services_.neighbours->meetingSummary()) return *summary;
    const QString text = QStringLiteral("MeetingSummaryService not found in getter");
    logger().e(text);
    throw std::runtime_error(text.toStdString());
}

bool SessionController::isAiProcessingOff() const { return services_.settings->aiProcessingOff(); }

// Falls back to English for a blank code and for a standard exception, so an unreadable setting
// does not cost the user the recap or the minutes. It touches no member after its wait; the
// callers check for themselves that the controller is still there.
QCoro::Task<QString> SessionController::responseLanguage() {
    try {
        QCoro::Task<QString> reading = services_.followUps->userLanguage();
        QString code = co_await std::move(reading);
        if (code.trimmed().isEmpty()) co_return QStringLiteral("en");
        co_return code;
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[PostSession] The user's language could not be read; using English"), e);
    }
    co_return QStringLiteral("en");
}

// Statuses are kept by processing id, and inserting replaces the earlier text, so the pipeline's
// own steps later overwrite this one. The pipeline removes the entry once the session is saved. An
// empty id has no entry to show.
void SessionController::showIdentifyingSpeakers(const QString &processingId) {
    if (processingId.isEmpty()) return;
    backgroundProcessingStatus_.insert(processingId, catalogue().identifyingSpeakers());
    emit processingChanged();
}

// Runs in a fixed order: gather context, name speakers, generate, write the row, clear the
// progress display, then start cloud sync, to-do export and the background chain. The row is
// written before the chain starts because the chain reads it again. It returns quietly when the
// controller is gone; other failures, a changed account included, are rethrown after the clean-up.
QCoro::Task<void> SessionController::performPostSessionProcessing(PostSessionInput input) {
    // The coroutine can outlive the controller, and then "this" dangles. The guarded pointer lives
    // in the coroutine's own frame and turns null on destruction, so it can still be tested after
    // a wait.
    QPointer self(this);
    // Handed-over turns are what marks a retry. It then affects the topic suggestion, whether an
    // unchanged title is written, whether the cloud gets a title, and which turns the chain
    // receives.
    const bool isRetry = input.structuredConversationsOverride.has_value();
    const std::shared_ptr<FinalizeJob> job = input.job;
    std::optional<RecapDraftLease> lease;
    // Kept instead of rethrown at once, so that the draft lease and the local model's hold are
    // dealt with first on failure as well as on success.
    std::exception_ptr failure;
    const qint64 sessionId = input.sessionId;
    const QString processingId = input.processingId;
    // The caller's generation wins over the current one. If the account changed between the
    // caller's start and this point, the two differ and the first check below stops the run before
    // any work is done.
    const quint64 account = input.accountGeneration.value_or(accountGeneration_);
    // Decides who gives up the hold on the local model: the chain when it has been started,
    // otherwise the end of this method.
    bool chainStarted = false;
    // Sets the end-session step and, for a session with a processing id, its background status
    // too. It uses the controller directly, so call it only after a successful check and with no
    // wait in between.
    auto showStep = [this, processingId](const QString &step) {
        setEndSessionStep(step);
        if (processingId.isEmpty()) return;
        backgroundProcessingStatus_.insert(processingId, step);
        emit processingChanged();
    };
    // After every wait: the controller is still there and the same account is signed in.
    auto resumed = [&]() -> bool {
        // The pointer must be tested first, because the account check reads a member of the
        // controller. False asks the caller to return; a changed account leaves by exception
        // instead.
        if (!self) return false;
        ensureSameAccount(account, sessionId);
        return true;
    };
    try {
        ensureSameAccount(account, sessionId);
        const AppLocalizations texts = catalogue();
        showStep(texts.sessionEndProgressDialogGeneratingSummary());

        // Topic and calendar context: the live session's, replaced by the stored row's.
        std::optional<QString> topicFirestoreId = input.topicFirestoreId ? input.topicFirestoreId : currentTopicFirestoreId_;
        const std::optional<live_session::SessionRow> current = sessionStore().currentSession();
        const std::optional<SessionRecord> currentRecord = recordOfRow(current);
        std::optional<QString> calendarContextJson = currentRecord ? currentRecord->calendarContextJsonText : std::nullopt;
        std::optional<qint64> localTopicId;
        std::optional<Json> persisted;
        // A failed read is not fatal: the run goes on with the identifiers and context it already
        // has.
        try {
            QCoro::Task<std::optional<live_session::SessionRow>> reading = sessionStore().readSessionColumns(
                sessionId, {QStringLiteral("topic_id"), QStringLiteral("topic_firestore_id"), QStringLiteral("topic_org_id"),
                            QStringLiteral("calendar_context_json"), QStringLiteral("session_type"), QStringLiteral("custom_session_type_id"),
                            QStringLiteral("custom_session_type_snapshot"), QStringLiteral("session_context_snapshot")});
            persisted = co_await std::move(reading);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[PostProcessing] Could not read topic identifiers for session %1").arg(sessionId), e);
        }
        if (!resumed()) co_return;
        const std::optional<SessionRecord> persistedRecord = recordOfRow(persisted);
        if (persistedRecord) {
            localTopicId = persistedRecord->topicId;
            // A stored topic id replaces the one on hand, but a missing one does not erase it.
            // With "A" handed over, a stored "B" gives "B" and an empty column leaves "A".
            if (auto stored = persistedRecord->topicFirestoreIdText) topicFirestoreId = stored;
            if (auto stored = persistedRecord->calendarContextJsonText) calendarContextJson = stored;
        }

        // The custom session type and context snapshot: the live session's own, else the stored row's.
        const bool currentIsThisSession = currentRecord && currentRecord->idNumber == sessionId;
        // By now another session may be the current one. Its custom type must not be taken for
        // this session: with session 7 being processed and session 8 live, this is none and the
        // stored row of 7 decides.
        const std::optional<SessionRecord> liveRecord = currentIsThisSession ? currentRecord : std::nullopt;
        std::optional<Json> customSnapshot = liveRecord ? liveRecord->customSessionTypeSnapshotMap : std::nullopt;
        if (!customSnapshot && persistedRecord) customSnapshot = persistedRecord->customSessionTypeSnapshotMap;
        std::optional<QString> customTypeId = liveRecord ? nonEmpty(liveRecord->customSessionTypeIdText) : std::nullopt;
        if (!customTypeId && persistedRecord) customTypeId = nonEmpty(persistedRecord->customSessionTypeIdText);
        // When neither row has a type id, the one inside the snapshot is used, so that id and
        // snapshot name the same type. Empty text counts as no id at all three sources.
        if (!customTypeId && customSnapshot) {
            if (auto id = textColumn(customSnapshot, "customSessionTypeId")) customTypeId = nonEmpty(id);
        }
        std::optional<Json> contextSnapshot = input.sessionContextSnapshot;
        if (!contextSnapshot && currentRecord) contextSnapshot = currentRecord->sessionContextSnapshotMap;
        if (!contextSnapshot && persistedRecord) contextSnapshot = persistedRecord->sessionContextSnapshotMap;

        // The lease ties the partial recap text to this run: the summary's progress callback
        // updates the draft through it, and the clean-up after the try ends it, whether the run
        // succeeded or failed.
        lease = recapDrafts_->beginResolved(input.firestoreId, processingId, sessionId);

        // The stored transcript wins over the one handed over (an edit made meanwhile). A row that
        // cannot be read leaves the handed-over values.
        QString transcript = input.transcript;
        std::optional<QString> transcriptSegments = input.transcriptSegments;
        std::optional<live_session::SessionRow> stored;
        {
            // Read after the first wait and just before the text is used, so that an edit made
            // since the session ended reaches the summary.
            QCoro::Task<std::optional<live_session::SessionRow>> reading = getSessionSnapshot(Json(sessionId), input.firestoreId);
            stored = co_await std::move(reading);
            if (!resumed()) co_return;
            if (stored) {
                const SessionRecord record = session_record::recordOf(*stored);
                if (record.transcriptText) transcript = *record.transcriptText;
                // Unlike the text, the segments follow the row even when it has none, so old
                // segments are not paired with an edited transcript. The naming request then falls
                // back to the candidate segments.
                transcriptSegments = record.transcriptSegmentsText;
            }
        }

        // Read once, so that speaker naming and generation follow the same answer even if the user
        // flips the switch during a wait.
        const bool aiOff = isAiProcessingOff();
        // Speaker names: the summary reads the transcript with names where they are known.
        Json identification = skippedIdentification(currentUid());
        QString summaryInput = transcript;
        bool identityResolutionAttempted = false;
        // A null pointer stands for both "AI is off" and "no naming service"; in either case the
        // summary reads the transcript as it is.
        if (live_session::SpeakerNaming *naming = !aiOff ? services_.neighbours->speakerNaming() : nullptr) {
            live_session::SpeakerNaming::Request request;
            request.firestoreId = input.firestoreId;
            request.purpose = QStringLiteral("session_finalize_summary");
            request.sessionId = sessionId;
            request.transcript = transcript;
            request.topicId = localTopicId;
            request.topicFirestoreId = topicFirestoreId;
            request.structuredTurns = transcriptSegments ? transcriptSegments : input.candidateSegmentsJson;
            request.sourceEvidenceAttemptId = job ? job->sourceEvidenceAttemptId().value_or(QString()) : QString();
            request.appUserSourceEvidence = input.appUserSourceEvidence;
            QCoro::Task<live_session::SpeakerNaming::Identification> identifying = naming->identifyForGeneration(std::move(request));
            live_session::SpeakerNaming::Identification named = co_await std::move(identifying);
            if (!resumed()) co_return;
            identification = std::move(named.result);
            // Only the summary's input takes the names. The variable "transcript" stays as stored,
            // and that is the text sent to the cloud and handed to the chain.
            summaryInput = named.transcript;
            identityResolutionAttempted = named.namesSubstituted;
        }

        // A topic is suggested only for a first run of a session filed under none.
        std::optional<Json> topicCandidates;
        if (live_session::TopicSuggestions *suggestions = services_.followUps->topicSuggestions()) {
            // The full snapshot is preferred, with the few columns read earlier as a stand-by. No
            // candidates means that the summary gets none and that no suggestion is saved
            // afterwards.
            QCoro::Task<std::optional<Json>> beginning = suggestions->begin(isRetry, stored ? stored : persisted);
            topicCandidates = co_await std::move(beginning);
            if (!resumed()) co_return;
        }

        Json result;
        if (aiOff) {
            // An empty result in the same shape as a generated one, so everything below runs
            // unchanged. It carries no error fields, so the session is saved normally, without a
            // generated title, and the chain still starts.
            result = Json::object();
            result["title"] = "";
            result["recap"] = "";
            result["user_todos"] = Json::array();
        } else {
            QCoro::Task<QString> reading = responseLanguage();
            const QString languageCode = co_await std::move(reading);
            if (!resumed()) co_return;
            MeetingSummaryRequest request;
            request.languageCode = languageCode;
            request.transcript = summaryInput;
            request.customSessionTypeSnapshot = customSnapshot;
            request.durationMinutes = input.duration;
            request.firestoreId = input.firestoreId;
            request.meetingTypeId = input.sessionType;
            request.sessionContextSnapshot = contextSnapshot;
            request.date = input.date;
            request.sessionId = sessionId;
            request.calendarContextJson = calendarContextJson;
            request.topicCandidates = topicCandidates;
            request.identityResolutionAttempted = identityResolutionAttempted;
            // The chat is left for the service to load; team history only ever comes from a topic.
            request.onTeamHistoryUsed = [sessionId] {
                logger().i(QStringLiteral("[PostProcessing] The recap of session %1 drew on team history").arg(sessionId));
            };
            if (lease) {
                // The callback holds a guarded pointer and its own copy of the lease, not
                // references into this frame, so a late partial text does no harm after the run or
                // the draft board has gone.
                QPointer<RecapDraftBoard> drafts(recapDrafts_);
                const RecapDraftLease held = *lease;
                request.onPartial = [drafts, held](const QString &text) {
                    if (drafts) drafts->update(held, text);
                };
            }
            // A missing summary service throws here, before anything has been written to the row.
            QCoro::Task<Json> generating = meetingSummary().generateSummary(std::move(request));
            result = co_await std::move(generating);
            if (!resumed()) co_return;
        }

        // The result has to be a JSON object, since value() throws on anything else and the run
        // then fails before the row is written. A missing error code reads as null and so does not
        // match. A prompt that is too large does not stop the save; it only keeps the chain from
        // starting.
        const bool promptTooLarge = result.value("error_code", Json()) == Json("prompt_too_large");
        const bool generationFailed = result.value("generation_failed", false) == true;
        if (generationFailed && job && job->telemetry()) {
            const std::optional<QString> kind = textColumn(result, "error_kind");
            // A failed generation without a usable kind is recorded as "generic", so the telemetry
            // does not get an empty kind.
            job->setErrorKind(kind && !kind->isEmpty() ? *kind : QStringLiteral("generic"));
        }

        QString generatedTitle = textColumn(result, "title").value_or(QString());
        // For an imported file, "Budget review" and "call.m4a" give "Budget review (call.m4a)". A
        // blank generated title stays as it is, so that the file name alone does not pass for a
        // real title when the title is resolved below.
        if (input.originalFilename && !input.originalFilename->isEmpty() && !generatedTitle.trimmed().isEmpty())
            generatedTitle = generatedTitle.trimmed() + QStringLiteral(" (") + *input.originalFilename + QLatin1Char(')');

        // To-dos: only maps are kept, each under a new id of its own.
        Json todos = Json::array();
        try {
            if (result.contains("user_todos") && result["user_todos"].is_array()) {
                for (const Json &item : result["user_todos"]) {
                    if (!item.is_object()) {
                        logger().w(QStringLiteral("[PostProcessing] Dropping a to-do that is not a map"));
                        continue;
                    }
                    Json todo = item;
                    // Replaces an id the model may have given, since such ids need not be unique.
                    // From [{"id":"1"}, "buy milk"] one to-do remains, under a fresh id, and the
                    // bare text is dropped with a warning.
                    todo["id"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
                    todos.push_back(std::move(todo));
                }
            } else if (result.contains("user_todos") && !result["user_todos"].is_null()) {
                // A null value is an ordinary way of saying "no to-dos" and passes silently; other
                // types that are not lists are logged. Both end with an empty list.
                logger().w(QStringLiteral("[PostProcessing] user_todos is not a list; no to-dos saved"));
            }
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[PostProcessing] Could not read the generated to-dos"), e);
            // The list may be half filled when the exception comes. It is emptied, so the session
            // gets either the whole list or none of it.
            todos = Json::array();
        }

        if (job && job->telemetry()) job->telemetry()->markStage(QStringLiteral("persist"));
        showStep(texts.sessionEndProgressDialogSavingSession());
        const std::optional<QString> sessionType = input.sessionType && !input.sessionType->trimmed().isEmpty()
                                                       ? std::optional<QString>(input.sessionType->trimmed())
                                                       : std::nullopt;

        std::optional<QString> rowTitle;
        std::optional<QString> rowCalendar;
        // The title is read only now, after the long generation, because the user may have renamed
        // the session meanwhile. If the read fails, the title is resolved as if the row had none.
        try {
            QCoro::Task<std::optional<live_session::SessionRow>> reading =
                sessionStore().readSessionColumns(sessionId, {QStringLiteral("title"), QStringLiteral("calendar_context_json")});
            const std::optional<live_session::SessionRow> row = co_await std::move(reading);
            if (const std::optional<SessionRecord> record = recordOfRow(row)) {
                rowTitle = record->titleText;
                rowCalendar = record->calendarContextJsonText;
            }
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[PostProcessing] Could not read the existing title of session %1").arg(sessionId), e);
        }
        // Placed after the try so that it covers a failed read as well as a good one.
        if (!resumed()) co_return;

        // The title: a real title the session already has is kept, the calendar invite's title
        // gives way to a real generated one; a retry never rewrites an unchanged title. The
        // catalogue's summary title counts as a placeholder in the user's language too.
        const std::optional<QString> localizedSummaryTitle =
            LocalizationManager::current() ? std::optional<QString>(texts.sessionSummary()) : std::nullopt;
        const std::optional<QString> resolvedTitle =
            session_title::resolveSessionTitleForFinalize(rowCalendar, generatedTitle, rowTitle, localizedSummaryTitle);
        std::optional<QString> titleToWrite;
        // A changed title is written. An equal one is written again only on a first run and only
        // if it is not the invite's: "Budget" over "Budget" is then repeated, which also gives the
        // cloud copy its title. On a retry, or with the invite's "Standup" kept, the patch carries
        // no title.
        if (resolvedTitle != rowTitle) {
            titleToWrite = resolvedTitle;
        } else if (!session_title::isCalendarInviteTitle(resolvedTitle, rowCalendar) && !isRetry) {
            titleToWrite = resolvedTitle;
        }

        const QString recap = textColumn(result, "recap").value_or(QString());
        SessionPatch update;
        // No chat text (none was read for a retry) leaves the stored one, a legacy text included.
        if (!input.conversations.isEmpty()) update.conversations = input.conversations;
        update.persistConversationsLocally = false;
        update.title = titleToWrite;
        update.recap = recap;
        update.duration = input.duration;
        update.audioFilePath = input.audioFilePath;
        // The row, the cloud copy, the export and the chain all take this same list, so a to-do
        // has the same id in each of them.
        update.userTodosData = todos;
        update.sessionType = sessionType;
        {
            // This write must be finished before the progress entry is removed and the chain
            // starts: the user then sees a saved session, and the chain reads the row back.
            QCoro::Task<void> writing = sessionStore().updateSession(sessionId, std::move(update));
            co_await std::move(writing);
            if (!resumed()) co_return;
        }

        if (topicCandidates) {
            // The service is asked for again because waits lie between this and the first lookup.
            // The saving step runs even when the model chose no topic; an empty key is passed on
            // as none.
            if (live_session::TopicSuggestions *suggestions = services_.followUps->topicSuggestions()) {
                QCoro::Task<void> persisting = suggestions->persist(sessionId, nonEmpty(textColumn(result, "suggested_topic_key")));
                co_await std::move(persisting);
                if (!resumed()) co_return;
            }
        }

        // Replacement turns reach the cloud only together with the speaker map they belong to.
        std::optional<Json> cloudTurns;
        std::optional<Json> cloudSpeakerMap;
        if (input.candidateSegmentsJson) {
            const Json turns = decodeStoredTurnsTolerantly(input.candidateSegmentsJson);
            // No decodable turns means nothing to replace in the cloud, so the speaker map is not
            // read either.
            if (!turns.empty()) {
                try {
                    QCoro::Task<std::optional<Json>> reading = sessionStore().readPersistedSpeakerMap(input.firestoreId, sessionId);
                    cloudSpeakerMap = co_await std::move(reading);
                } catch (const std::exception &e) {
                    logger().w(QStringLiteral("[PostProcessing] Could not read the speaker map of session %1; turns stay local").arg(sessionId), e);
                }
                if (!resumed()) co_return;
                // Setting the turns only here keeps the pair whole: a map that is missing or could
                // not be read leaves both empty, and the cloud update goes out without them.
                if (cloudSpeakerMap) cloudTurns = turns;
            }
        }

        if (!processingId.isEmpty()) {
            backgroundProcessingStatus_.remove(processingId);
            // Reset only while it still names this session; another session may have taken the
            // place during the waits, and its entry must stay.
            if (formerActiveSessionId_ == processingId) formerActiveSessionId_.reset();
            emit processingChanged();
        }
        // From here the session looks complete to the user.
        if (job) settleFinalizeTelemetryAtUiBoundary(*job);

        // Without a cloud id there is no document to update, so the sync needs both the setting
        // and the id.
        if (services_.settings->cloudSyncEnabled() && input.firestoreId) {
            live_session::SessionTracker::FinishedSession cloud;
            cloud.firestoreId = *input.firestoreId;
            cloud.duration = input.duration;
            if (!input.conversations.isEmpty()) cloud.conversations = input.conversations;
            cloud.customSessionTypeId = customTypeId;
            cloud.customSessionTypeSnapshot = customSnapshot;
            cloud.recap = recap;
            cloud.sessionContextSnapshot = contextSnapshot;
            // The live row is asked again only while it is still this session (a newer one may
            // have started meanwhile).
            cloud.sessionType = sessionType;
            // The handed-over type wins. Otherwise the live row is used, first its local type
            // column and then its cloud type, with empty text counting as none.
            if (!cloud.sessionType) {
                const std::optional<SessionRecord> now = recordOfRow(sessionStore().currentSession());
                if (now && now->idNumber == sessionId) {
                    cloud.sessionType = nonEmpty(now->sessionTypeColumnText);
                    if (!cloud.sessionType) cloud.sessionType = nonEmpty(now->cloudSessionTypeText);
                }
            }
            // A retry sends no title at all, even when it wrote a new one to the local row.
            if (!isRetry) cloud.title = titleToWrite;
            cloud.transcript = transcript;
            cloud.userTodos = todos;
            cloud.transcriptSegments = cloudTurns;
            cloud.speakerMap = cloudSpeakerMap;
            startFinishedSessionCloudSync(std::move(cloud));
        }
        logSessionMilestone(sessionType);
        startTodoExport(todos, sessionId, input.firestoreId);

        // Title, recap and to-dos are already saved and shared at this point. What is left out is
        // the chain's work: minutes, recap e-mail and webhook. The clean-up below then releases
        // the local model's hold, as no chain will.
        if (promptTooLarge) {
            logger().w(QStringLiteral("[PostProcessing] Prompt too large for session %1; background chain not started").arg(sessionId));
        } else {
            BackgroundChainInput chain;
            chain.audioFilePath = input.audioFilePath;
            chain.calendarContextJson = calendarContextJson;
            chain.customSessionTypeId = customTypeId;
            chain.customSessionTypeSnapshot = customSnapshot;
            chain.duration = input.duration;
            chain.firestoreId = input.firestoreId;
            chain.sessionType = input.sessionType;
            chain.userTodos = todos;
            chain.sessionContextSnapshot = contextSnapshot;
            chain.sessionId = sessionId;
            chain.date = input.date;
            chain.topicFirestoreId = topicFirestoreId;
            chain.topicId = localTopicId;
            if (input.structuredConversationsOverride) chain.structuredConversations = *input.structuredConversationsOverride;
            else chain.structuredConversations = services_.followUps->liveStructuredConversations();
            chain.recap = recap;
            // Example: generation failed and the row still says "Weekly sync" from the invite. The
            // chain then gets an empty title, although the row keeps its own. After a successful
            // generation the same title would be passed on.
            const bool keptInviteTitle = generationFailed && session_title::isCalendarInviteTitle(resolvedTitle, rowCalendar);
            chain.title = resolvedTitle && !keptInviteTitle ? *resolvedTitle : QString();
            chain.transcript = transcript;
            chain.speakerIdentification = identification;
            chain.accountGeneration = account;
            // Both the count and the flag must be set before the call. A QCoro task runs at once
            // up to its first real wait, so a chain that ends quickly could otherwise lower the
            // count before it was raised.
            ++backgroundChainsInFlight_;
            chainStarted = true;
            fireAndForget(completeBackgroundMinutesAndNotifications(std::move(chain)),
                          QStringLiteral("[BackgroundChain] Background chain failed"), FailureLogLevel::Warning);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached after success and after failure alike; the lease must not be left open, or the draft
    // would look as if it were still being written.
    if (lease && self) recapDrafts_->finish(*lease);
    // Without a chain to end it, the session's hold on the local model ends here.
    if (!chainStarted && self) releaseLocalAiHoldUnlessLive();
    // Rethrown last, so the caller still learns of the failure. A cancellation is expected when
    // the app or account goes away and is logged as information, not as an error.
    if (failure) {
        if (LlmErrorMessageResolver::isCancellation(failure))
            logger().i(QStringLiteral("[PostProcessing] Post-processing cancelled by lifecycle cleanup for session %1").arg(sessionId));
        else
            logger().e(QStringLiteral("[PostProcessing] Critical error in post-processing for session %1").arg(sessionId));
        std::rethrow_exception(failure);
    }
}

// Takes the session by value, as the sync runs on after the pipeline has moved on. Neither a
// missing tracker nor a failed sync stops the pipeline: the local row is already written, and both
// end as warnings.
void SessionController::startFinishedSessionCloudSync(live_session::SessionTracker::FinishedSession session) {
    live_session::SessionTracker *tracker = sessionTrackerIfAny();
    if (!tracker) {
        logger().w(QStringLiteral("[PostProcessing] SessionTracker not found in getter; the cloud document is not updated"));
        return;
    }
    fireAndForget(tracker->syncFinishedSession(std::move(session)),
                  QStringLiteral("[PostProcessing] Cloud sync of the finished session failed"), FailureLogLevel::Warning);
}

// The count is taken afresh from the listed sessions, so nothing has to be kept in step: five
// listed with two shared gives 3.
void SessionController::logSessionMilestone(const std::optional<QString> &sessionType) {
    try {
        // The user's own sessions count; shared ones do not.
        int count = 0;
        sessionStore().forEachListedSession([&count](const live_session::SessionRow &row) {
            // One field of each listed session, not its whole record.
            if (!session_record::sharedAsOneIn(row)) ++count;
        });
        // The surrounding try covers the counting and the start of the call. What fails later,
        // inside the running task, is logged by fireAndForget instead.
        fireAndForget(services_.followUps->sessionMilestone(count, sessionType),
                      QStringLiteral("[PostProcessing] The session milestone could not be logged"), FailureLogLevel::Warning);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[PostProcessing] The session milestone could not be logged"), e);
    }
}

// Returns silently when the switch is off or there are no to-dos, and with a warning when the
// session has no cloud id, which the export needs. The caller is not told of the outcome.
void SessionController::startTodoExport(const Json &todos, qint64 sessionId, const std::optional<QString> &firestoreId) {
    if (!services_.followUps->autoExportTodos() || todos.empty()) return;
    if (!firestoreId || firestoreId->isEmpty()) {
        logger().w(QStringLiteral("[PostProcessing] Cannot auto-export: Firestore ID is missing for session %1 even after refetch.")
                       .arg(sessionId));
        return;
    }
    // Not waited for: the export runs beside the rest of the pipeline.
    auto exporting = [](std::shared_ptr<live_session::FollowUps> followUps, Json list, qint64 id, QString cloudId, QString uid) -> QCoro::Task<void> {
        // This coroutine gets all it needs as parameters and captures nothing. Parameters are
        // copied into the coroutine's frame, while captures would belong to the temporary lambda,
        // which is gone after this statement. The shared pointer keeps the service alive even if
        // the controller is destroyed during the export.
        try {
            QCoro::Task<live_session::TodoExportCounts> running = followUps->exportTodos(std::move(list), id, cloudId, uid);
            const live_session::TodoExportCounts counts = co_await std::move(running);
            logger().i(QStringLiteral("[PostProcessing] Auto-export completed for session ID: %1. Success: %2, Failed: %3")
                           .arg(id)
                           .arg(counts.succeeded)
                           .arg(counts.failed));
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("[PostProcessing] Error during auto-export logic for session ID: %1").arg(id), e);
        }
    }(services_.followUps, todos, sessionId, *firestoreId, currentUid());
    fireAndForget(std::move(exporting), QStringLiteral("[PostProcessing] The to-do export failed"), FailureLogLevel::Warning);
}

// Goes through minutes, the finished session's record, the recap e-mail and the webhook, in that
// order, since each later step uses what the earlier ones produced. Exceptions are caught and
// logged here. While the controller lives, a run ends in one call of finishBackgroundChain;
// without it, only the local model's hold is released.
QCoro::Task<void> SessionController::completeBackgroundMinutesAndNotifications(BackgroundChainInput input) {
    QPointer self(this);
    const qint64 sessionId = input.sessionId;
    const quint64 account = input.accountGeneration;
    // The clean-up runs on every path, also when the controller went away meanwhile (the hold on
    // the local model is the language-model service's, not the controller's).
    auto cleanUpWithoutController = [engines = services_.engines] { engines->releaseLocalAiSessionHold(); };
    // A changed account is thrown as a cancellation from inside this block, so it reaches the
    // handlers below and the normal clean-up still follows.
    try {
        // After every wait: still the controller and the account the chain began for.
        auto resumed = [&]() -> bool {
            if (!self) return false;
            ensureSameAccount(account, sessionId);
            return true;
        };
        std::optional<QString> minutes;
        bool wantMinutes = false;
        QCoro::Task<bool> asking = services_.followUps->autoMinutesEnabled();
        wantMinutes = co_await std::move(asking);
        if (!resumed()) {
            cleanUpWithoutController();
            co_return;
        }
        // Only the presence of the service is noted, not the pointer, because several waits lie
        // between here and its use.
        const bool minutesOffered = services_.neighbours->meetingMinutes();
        if (wantMinutes && !minutesOffered) logger().i(QStringLiteral("[BackgroundChain] No minutes service registered; minutes skipped"));
        if (wantMinutes && minutesOffered) {
            // Marks the session as having its minutes written, for whoever listens to
            // processingChanged. The mark is taken away once the minutes step is over, or by
            // finishBackgroundChain if the chain fails before that.
            minutesGenerationSessionIds_.insert(sessionId);
            emit processingChanged();
            QString minutesInput = input.transcript;
            QCoro::Task<std::optional<live_session::SessionRow>> stored = getSessionSnapshot(Json(sessionId), input.firestoreId);
            const std::optional<live_session::SessionRow> storedRow = co_await std::move(stored);
            if (!resumed()) {
                cleanUpWithoutController();
                co_return;
            }
            const std::optional<SessionRecord> storedRecord = recordOfRow(storedRow);
            if (storedRecord && storedRecord->transcriptText) minutesInput = *storedRecord->transcriptText;
            // Set before names are put in, so the later steps start from the stored text; only the
            // minutes request reads the version with names.
            input.transcript = minutesInput;
            // The names of the main pipeline's identification, without identifying again.
            bool namesSubstituted = false;
            if (live_session::SpeakerNaming *naming = services_.neighbours->speakerNaming()) {
                QCoro::Task<live_session::SpeakerNaming::Identification> naming_ = naming->transcriptForGeneration(
                    input.firestoreId, QStringLiteral("session_finalize_minutes"),
                    input.speakerIdentification.value_or(skippedIdentification(currentUid())), sessionId, minutesInput);
                const live_session::SpeakerNaming::Identification named = co_await std::move(naming_);
                if (!resumed()) {
                    cleanUpWithoutController();
                    co_return;
                }
                minutesInput = named.transcript;
                namesSubstituted = named.namesSubstituted;
            }
            QCoro::Task<QString> reading = responseLanguage();
            const QString languageCode = co_await std::move(reading);
            if (!resumed()) {
                cleanUpWithoutController();
                co_return;
            }
            // The stored row's type, custom type, user context and calendar context win over the
            // handed-over ones (an edit made meanwhile); the chat is left for the service to load.
            MeetingMinutesRequest request;
            request.languageCode = languageCode;
            request.transcript = minutesInput;
            request.date = input.date;
            request.customSessionTypeSnapshot = input.customSessionTypeSnapshot;
            // A stored value replaces the handed-over one, but a missing one leaves it. For the
            // type below, "meeting" handed over stays "meeting" with an empty column and becomes
            // "interview" when the row says so.
            if (auto stored = storedRecord ? storedRecord->customSessionTypeSnapshotMap : std::nullopt) request.customSessionTypeSnapshot = stored;
            request.firestoreId = input.firestoreId;
            request.meetingTypeId = input.sessionType;
            if (auto stored = storedRecord ? nonEmpty(storedRecord->sessionTypeColumnText) : std::nullopt) request.meetingTypeId = stored;
            request.sessionContextSnapshot = input.sessionContextSnapshot;
            if (auto stored = storedRecord ? storedRecord->sessionContextSnapshotMap : std::nullopt) request.sessionContextSnapshot = stored;
            request.sessionId = sessionId;
            request.calendarContextJson = input.calendarContextJson;
            if (auto stored = storedRecord ? storedRecord->calendarContextJsonText : std::nullopt) request.calendarContextJson = stored;
            request.identityResolutionAttempted = namesSubstituted;
            // The failure is held back until the account has been checked. A sign-out during
            // generation thus stops the whole chain, while a mere minutes failure is logged and
            // the chain goes on without minutes.
            std::exception_ptr minutesFailure;
            try {
                // Looked up again after the wait: the registered service may have changed.
                live_session::MeetingMinutes *minutesService = services_.neighbours->meetingMinutes();
                // A service that has gone away meanwhile is treated like a failed generation, not
                // as the end of the chain.
                if (!minutesService) throw std::runtime_error("MeetingMinutesService not found in getter");
                QCoro::Task<QString> generating = minutesService->generateMinutes(std::move(request));
                minutes = co_await std::move(generating);
            } catch (...) {
                minutesFailure = std::current_exception();
            }
            if (!resumed()) {
                cleanUpWithoutController();
                co_return;
            }
            if (minutesFailure) {
                const QString kind = LlmErrorMessageResolver::kindFor(minutesFailure);
                if (LlmErrorMessageResolver::isCancellationKind(kind))
                    logger().i(QStringLiteral("[BackgroundChain] Minutes generation cancelled by lifecycle cleanup for session %1").arg(sessionId));
                else
                    logger().w(QStringLiteral("[BackgroundChain] Minutes generation failed (non-fatal, kind=%1) for session %2").arg(kind).arg(sessionId));
            }
        }
        // Read whether or not minutes were made. It also shows whether the session still exists,
        // before anything is saved, mailed or reported for it.
        QCoro::Task<std::optional<live_session::SessionRow>> reading = sessionStore().readSessionColumns(
            sessionId, {QStringLiteral("id"), QStringLiteral("session_notes"), QStringLiteral("session_type"),
                        QStringLiteral("custom_session_type_id"), QStringLiteral("custom_session_type_snapshot")});
        const std::optional<live_session::SessionRow> row = co_await std::move(reading);
        if (!resumed()) {
            cleanUpWithoutController();
            co_return;
        }
        if (!row) {
            logger().i(QStringLiteral("[BackgroundChain] Session %1 was deleted; stopping the background chain").arg(sessionId));
            // Needed here because returning skips the call at the end of the method; the count of
            // running chains would otherwise stay one too high and the session pages would not be
            // released.
            finishBackgroundChain(sessionId);
            co_return;
        }
        // Here the handed-over values win and the row only fills gaps. The id is resolved after
        // the snapshot, because it is looked up with it.
        if (!input.sessionType) input.sessionType = SessionCustomTypeHelpers::baseSessionType(*row);
        if (!input.customSessionTypeSnapshot) input.customSessionTypeSnapshot = SessionCustomTypeHelpers::customSessionTypeSnapshot(*row);
        input.customSessionTypeId =
            SessionCustomTypeHelpers::resolveId(row, input.customSessionTypeSnapshot, input.customSessionTypeId, std::nullopt);
        const std::optional<QString> sessionNotes = session_record::recordOf(*row).sessionNotesText;
        // Skipped or failed minutes leave the row alone, so minutes stored by an earlier run are
        // not overwritten with nothing.
        if (minutes) {
            SessionPatch update;
            update.meetingMinutes = *minutes;
            QCoro::Task<void> writing = sessionStore().updateSession(sessionId, std::move(update));
            co_await std::move(writing);
            if (!resumed()) {
                cleanUpWithoutController();
                co_return;
            }
        }
        // remove() is true only if the mark was there, so no signal goes out when the minutes step
        // was skipped.
        if (minutesGenerationSessionIds_.remove(sessionId)) emit processingChanged();

        QString transcript = input.transcript;
        {
            // Read once more because the user may have edited the transcript while the minutes
            // were being written. The e-mail and the record below then carry the latest text; if
            // there is none, the text on hand stays.
            QCoro::Task<std::optional<live_session::SessionRow>> rereading = getSessionSnapshot(Json(sessionId), input.firestoreId);
            const std::optional<live_session::SessionRow> stored = co_await std::move(rereading);
            if (!resumed()) {
                cleanUpWithoutController();
                co_return;
            }
            if (stored)
                if (auto text = session_record::recordOf(*stored).transcriptText) transcript = *text;
        }
        input.transcript = transcript;
        CompletedSession ended;
        ended.id = sessionId;
        ended.firestoreId = input.firestoreId;
        ended.date = input.date;
        ended.duration = input.duration;
        ended.title = input.title;
        ended.recap = input.recap;
        ended.transcript = transcript;
        ended.audioFilePath = input.audioFilePath;
        ended.meetingMinutes = minutes;
        // A reference into the optional member, filled in place. It stays valid as long as "ended"
        // lives and its ending is not replaced.
        CompletedSession::Ending &ending = ended.ending.emplace();
        ending.sessionNotes = sessionNotes;
        ending.userId = currentUid();
        ending.endedAt = Clock::instance().now();
        ending.customSessionTypeId = input.customSessionTypeId;
        // The record has a type in any case: a session without one is reported under the default
        // type.
        ending.sessionType = input.sessionType ? input.sessionType : std::optional<QString>(QString::fromLatin1(kDefaultSessionType));
        ending.customSessionTypeSnapshot = input.customSessionTypeSnapshot;
        // Built once and used twice, so the session shown as last completed and the one in the
        // webhook event are the same record.
        const Json completed = session_record::completedSessionMap(ended);
        if (services_.settings->cloudSyncEnabled()) {
            lastCompletedSession_ = completed;
            // Those who follow the session that ended last (the chat page) learn of its record.
            emit processingChanged();
        }

        {
            // The helper takes the input by reference. That holds because it is awaited right
            // here, while this frame keeps the input alive; it must not be started without
            // waiting. Missing minutes are passed as null.
            QCoro::Task<void> mailing = sendRecapEmailIfWanted(input, minutes ? Json(minutes->toStdString()) : Json(nullptr));
            co_await std::move(mailing);
            if (!resumed()) {
                cleanUpWithoutController();
                co_return;
            }
        }
        QCoro::Task<void> dispatching = dispatchWebhookAfterTopicInsights(input.topicFirestoreId, input.topicId, completed, account);
        co_await std::move(dispatching);
        // The account is not checked again: what remains is the controller's own clean-up, which
        // is due whichever account is signed in.
        if (!self) {
            cleanUpWithoutController();
            co_return;
        }
    } catch (const LLMException &e) {
        // The exception may arrive after the controller was destroyed, so the handlers test the
        // pointer before they finish. Only the hold, which belongs to another service, is released
        // in that case.
        if (!self) {
            cleanUpWithoutController();
            co_return;
        }
        if (LlmErrorMessageResolver::isCancellationKind(LlmErrorMessageResolver::kindFor(e)))
            logger().i(QStringLiteral("[BackgroundChain] Background chain of session %1 cancelled").arg(sessionId));
        else
            logger().w(QStringLiteral("[BackgroundChain] Non-fatal failure of the background chain for session %1").arg(sessionId), e);
    } catch (const std::exception &e) {
        if (!self) {
            cleanUpWithoutController();
            co_return;
        }
        logger().w(QStringLiteral("[BackgroundChain] Non-fatal failure of the background chain for session %1").arg(sessionId), e);
    } catch (...) {
        if (!self) {
            cleanUpWithoutController();
            co_return;
        }
        logger().w(QStringLiteral("[BackgroundChain] Non-fatal failure of the background chain for session %1").arg(sessionId));
    }
    // Reached by the normal end and by the handled failures alike; the early returns above have
    // done their own clean-up.
    finishBackgroundChain(sessionId);
}

// Sends at most one e-mail and treats its own troubles as harmless: no mailer, a slow switch or a
// failed send are logged and the webhook still follows. A changed account is different and is
// thrown on to the chain.
QCoro::Task<void> SessionController::sendRecapEmailIfWanted(const BackgroundChainInput &input, Json minutes) {
    QPointer self(this);
    const qint64 sessionId = input.sessionId;
    if (!services_.followUps->sendsRecapEmails()) {
        logger().i(QStringLiteral("[BackgroundChain] No recap mailer registered; no recap e-mail for session %1").arg(sessionId));
        co_return;
    }
    // Stays false when the switch times out or cannot be read, so an e-mail goes out only after a
    // clear yes.
    bool wanted = false;
    try {
        QCoro::Task<bool> asking = withTimeout(services_.followUps->autoRecapEnabled(), kAutoRecapCheckLimit);
        wanted = co_await std::move(asking);
    } catch (const TimeoutError &) {
        logger().w(QStringLiteral("[BackgroundChain] The recap e-mail switch did not answer in time (non-fatal) for session %1").arg(sessionId));
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[BackgroundChain] The recap e-mail switch could not be read (non-fatal) for session %1").arg(sessionId), e);
    }
    if (!self) co_return;
    // Checked before the payload is built, so that the session's text is not mailed for an account
    // that has signed out meanwhile.
    ensureSameAccount(input.accountGeneration, sessionId);
    if (!wanted) co_return;
    Json payload = Json::object();
    payload["title"] = input.title.toStdString();
    payload["date"] = input.date.toString(Qt::ISODate).toStdString();
    payload["duration"] = input.duration;
    payload["recap"] = input.recap.toStdString();
    payload["transcript"] = input.transcript.toStdString();
    payload["structured_conversations"] = input.structuredConversations;
    // The payload keeps a steady shape: minutes are a string, empty when there are none, and
    // to-dos are a list. A missing cloud id is sent as null, not as empty text.
    payload["meeting_minutes"] = minutes.is_string() ? minutes : Json("");
    payload["user_todos"] = input.userTodos.is_array() ? input.userTodos : Json::array();
    payload["session_firebase_id"] = input.firestoreId ? Json(input.firestoreId->toStdString()) : Json(nullptr);
    try {
        QCoro::Task<live_session::Services::RecapEmailOutcome> sending = withTimeout(services_.followUps->sendRecapEmail(std::move(payload)), kRecapEmailLimit);
        // After this wait only locals and the logger are used, so the controller need not be
        // checked here; the calling chain does it on return.
        const live_session::Services::RecapEmailOutcome outcome = co_await std::move(sending);
        if (outcome.sent)
            logger().i(QStringLiteral("[BackgroundChain] Recap e-mail sent for session %1").arg(sessionId));
        else
            logger().i(QStringLiteral("[BackgroundChain] Recap e-mail skipped for session %1: %2").arg(sessionId).arg(outcome.skippedReason));
    } catch (const TimeoutError &) {
        logger().w(QStringLiteral("[BackgroundChain] The recap e-mail timed out (non-fatal) for session %1").arg(sessionId));
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[BackgroundChain] The recap e-mail failed (non-fatal) for session %1").arg(sessionId), e);
    }
}

// Refreshes the topic's overview first, so that the event can carry it, then creates the event.
// Topic data is an extra: a timeout or an ordinary failure sends the event without it, whereas a
// cancellation or changed account means no event at all.
QCoro::Task<void> SessionController::dispatchWebhookAfterTopicInsights(std::optional<QString> topicFirestoreId, std::optional<qint64> topicId,
                                                                       Json completedSession, quint64 accountGeneration) {
    QPointer self(this);
    // Read from the record before that is moved into the event. Without an id the session number
    // is 0.
    const SessionRecord completed = session_record::recordOf(completedSession);
    const qint64 sessionId = completed.idNumber.value_or(0);
    std::optional<Json> topicData;
    // A local id alone is enough. With no local id and an empty cloud id there is no topic, and
    // the event is created straight away.
    const bool hasTopic = topicId || (topicFirestoreId && !topicFirestoreId->isEmpty());
    live_session::TopicOverview *overview = hasTopic ? services_.followUps->topicOverview() : nullptr;
    if (overview) {
        try {
            QCoro::Task<std::optional<live_session::TopicOverview::Topic>> regenerating =
                withTimeout(overview->regenerateAndCache(topicFirestoreId, topicId), kTopicOverviewLimit);
            const std::optional<live_session::TopicOverview::Topic> topic = co_await std::move(regenerating);
            if (!self) co_return;
            ensureSameAccount(accountGeneration, sessionId);
            if (topic) {
                Json data = Json::object();
                data["topicId"] = topic->cloudId.toStdString();
                data["topicName"] = topic->name.toStdString();
                // Without a cached overview there is nothing to ask permission for; the event then
                // names the topic by id and name only.
                if (topic->cachedOverview) {
                    // Asked for again because the wait above may have outlasted the service first
                    // looked up. If it is gone, the insights are left out.
                    live_session::TopicOverview *again = services_.followUps->topicOverview();
                    bool attach = false;
                    if (again) {
                        QCoro::Task<bool> asking = again->mayAttachInsights(completed.firestoreIdIsText ? completed.firestoreId : std::nullopt, sessionId, *topic);
                        attach = co_await std::move(asking);
                        if (!self) co_return;
                        ensureSameAccount(accountGeneration, sessionId);
                    }
                    // The overview text goes along only if the service allows it for this session;
                    // the topic's id and name are sent either way.
                    if (attach) data["topicInsights"] = topic->cachedOverview->toStdString();
                }
                topicData = std::move(data);
            }
        } catch (const TimeoutError &) {
            logger().w(QStringLiteral("[Webhook] The topic overview took longer than 60 s; the webhook goes without topic data"));
        } catch (const LLMException &e) {
            // A cancellation, a changed account included, must end the chain instead of producing
            // an event, so it is passed on. Other errors of this type cost only the topic data.
            if (LlmErrorMessageResolver::isCancellationKind(LlmErrorMessageResolver::kindFor(e))) throw;
            logger().w(QStringLiteral("[Webhook] The topic overview failed; the webhook goes without topic data"), e);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[Webhook] The topic overview failed; the webhook goes without topic data"), e);
        }
        if (!self) co_return;
        // The overview may have been given up or failed after a sign-out: the event belongs to the
        // account the chain began for.
        ensureSameAccount(accountGeneration, sessionId);
    }
    try {
        // The last use of both values, so they are moved. A failure here is logged and not passed
        // on, and the chain still counts as finished.
        services_.followUps->createSessionEndedEvent(std::move(completedSession), std::move(topicData));
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[Webhook] The session.ended event could not be created"), e);
    }
}

// Call it once for a chain whose controller is still alive; it balances the increment made when
// the chain was started. The session pages are released only with the last chain: of two running,
// the first to end takes the count from 2 to 1 and leaves them, the second takes it to 0.
void SessionController::finishBackgroundChain(qint64 sessionId) {
    // Takes away a mark left by a chain that stopped during the minutes step; otherwise the
    // session would go on showing minutes in progress.
    if (minutesGenerationSessionIds_.remove(sessionId)) emit processingChanged();
    if (backgroundChainsInFlight_ > 0) --backgroundChainsInFlight_;
    releaseLocalAiHoldUnlessLive();
    if (backgroundChainsInFlight_ == 0) releaseSessionPages();
}

// Shared by the pipeline, when it started no chain, and by the end of a chain. A chain that has
// lost its controller releases the hold directly instead, as there is no lifecycle left to ask.
void SessionController::releaseLocalAiHoldUnlessLive() {
    // The local engine's hold belongs to a live session: work ending during a newer one keeps it.
    if (!lifecycle_.ownsCaptureEngines()) services_.engines->releaseLocalAiSessionHold();
}
