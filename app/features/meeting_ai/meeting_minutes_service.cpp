/*
 * Creates a session's detailed notes with one streamed model request per round and stores them.
 * generateMinutes compares the session's topic scope before and after generateMinutesOnce, which
 * gathers the context, builds three messages, streams the answer into a shared buffer and
 * sanitizes it. saveMinutes is a separate step: it writes either to a team scope or to the local
 * row first and then to the cloud document. The service or the signed-in user may change during a
 * wait, so the coroutines hold a QPointer to the service, copy the sources they need, and check
 * again before relying on either.
 */
#include "features/meeting_ai/meeting_minutes_service.h"
#include "features/meeting_ai/meeting_summary_service.h"
#include "features/meeting_ai/post_session_prompt_cache_key.h"

#include "core/models/custom_session_type_snapshot.h"
#include "core/models/session_context_snapshot.h"
#include "core/prompts/company_context_block.h"
#include "core/prompts/custom_session_type_prompt_composer.h"
#include "core/prompts/date_context_helper.h"
#include "core/prompts/session_context_prompt_builder.h"
#include "core/text/content_repetition_metrics.h"
#include "core/text/model_output_sanitizer.h"
#include "core/transcript/name_accuracy_directive.h"
#include "crash_reports/crash_report_client.h"
#include "features/assistant/ports.h"
#include "features/attachments/ports.h"
#include "features/calendar/ports.h"
#include "features/chat/ports.h"
#include "features/local_ai/ports.h"
#include "features/topics/ports.h"
#include "l10n/localization_manager.h"
#include "runtime/async_event.h"
#include "runtime/logger.h"
#include "runtime/shared_task.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

#include <QPointer>

#include <SQLiteCpp/SQLiteCpp.h>
#include <firebase/firestore.h>

namespace {

using Json = nlohmann::ordered_json;

const QString kChatPreamble = QStringLiteral(
    "Here is the private chat conversation that occurred during the meeting with the Rozi AI meeting coach app. Questions are by the "
    "user, answers by Rozi. Note that no one in the meeting aside from the app user might have seen this chat. This is a source for "
    "identifying current meeting participants and context. Reference the information provided by the user for the correct spelling "
    "of names, business, and other information that can help you provide more accurate notes.");

const QString kFormattingLine = QStringLiteral(
    "Formatting: plain Markdown only. Never use LaTeX or math notation such as $\\rightarrow$, \\times, or $...$ delimiters; write "
    "Unicode symbols (→, ×, ≈, ≤) or words instead.");

// The tag names in this text have to match those the prompt really uses: buildMessages wraps the
// chat in conversation_history and the transcript in transcript. Renaming a tag there without
// changing it here would leave the rules on participants and action items pointing at nothing.
const QString kTopicBundlePreamble = QStringLiteral(
    "The following bundle carries two different kinds of topic material. <topic_context> is the user's own standing note on this "
    "topic: treat it as current user-provided context. <topic_background> is background from previous sessions of the topic: use it "
    "to understand continuity, never as a record of this meeting.\n\n"
    "HOW TO USE HISTORICAL CONTEXT (this section applies to <topic_background>, not to <topic_context>):\n"
    "1. CONTEXTUAL ENRICHMENT (encouraged): connect the current discussion to earlier sessions where it helps, for example \"This "
    "call followed up on the pricing questions from the March 3 call\", \"The discussion evolved from the staffing concerns raised "
    "in the previous session\" or \"The team's decision resolves the open question about the vendor from the prior meeting\".\n"
    "2. CONTINUITY TRACKING: note decisions that advance, reverse or modify earlier commitments. Highlight how ongoing threads have "
    "progressed.\n"
    "3. TERMINOLOGY & RELATIONSHIPS: use the background to spell names, products and terms correctly and to understand who is "
    "who.\n\n"
    "STRICT BOUNDARIES:\n"
    "1. Your meeting minutes must describe what happened in the CURRENT <transcript>. Never describe historical sessions as if they "
    "happened now.\n"
    "2. Never invent historical references that the background does not support.\n"
    "3. Identify current participants from <user_context>, <topic_context>, <user_notes>, <conversation_history> and the current "
    "<transcript>. <calendar_context>, the topic name and description lines and <topic_background> serve only as spelling and name "
    "candidates; names appearing only in <topic_background> are NOT current participants.\n"
    "4. Action items, decisions, and agenda items must come ONLY from the current <transcript>. Don't revive past-session items, but "
    "DO capture status changes stated in this meeting, such as a prior item now done, shipped, or resolved.\n"
    "5. ATTRIBUTION: in the meeting minutes, a recap of an earlier meeting is attributed to the participant who reports it, and "
    "absent people never appear as actors. If Anna reports that Tom agreed last week to revise the contract, write that Anna "
    "reported Tom's agreement, not that Tom agreed.\n\n"
    "CORRECT USAGE: \"Anna reviewed the earlier call with Acme and noted that Tom had committed to sending the revised contract.\" "
    "(a present participant reports on earlier work)\n"
    "INCORRECT USAGE: \"Tom agreed to send the revised contract.\" (Tom is absent; he is presented as acting in this meeting)");

// The saved context the frozen one was taken from (none for the none snapshot or a blank id).
std::optional<QString> referenceContextIdOf(const std::optional<Json> &snapshot) {
    const std::optional<SessionContextSnapshot> frozen = snapshot ? SessionContextSnapshot::fromUnknown(*snapshot) : std::nullopt;
    return frozen ? frozen->referenceContextId() : std::nullopt;
}

// Looks at the stored type and not at whether the value could be converted: a text "42" is not a
// local id, although QVariant would turn it into 42. saveMinutes then skips the local row, and
// only the cloud write can succeed.
bool isLocalIntegerId(const QVariant &id) {
    switch (id.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

// Tests the largest limit first, so 7 duplicates give "5-19 lines". The last text stands for zero
// duplicates, which generateMinutesOnce reports only when the measurement was truncated.
QString repetitionBucket(int duplicates) {
    if (duplicates >= 20) return QStringLiteral("20+ lines");
    if (duplicates >= 5) return QStringLiteral("5-19 lines");
    if (duplicates >= 1) return QStringLiteral("1-4 lines");
    return QStringLiteral("bounded scan");
}

// The service went away while a source was awaited (the registry is being reset).
[[noreturn]] void throwStopped() {
    throw LLMException(QStringLiteral("Detailed notes generation was stopped."), false, QStringLiteral("cancelled"));
}

// The signed-in user's row condition: rows kept before sign-in carry no user.
constexpr const char *kOwnRow = "(user_id = ? OR user_id IS NULL)";

}  // namespace

MeetingMinutesService::MeetingMinutesService(std::shared_ptr<assistant::ModelRequests> models, Environment environment,
                                             QObject *parent)
    : QObject(parent), models_(std::move(models)), env_(std::move(environment)) {
    // Checks the members, because the parameters have already been moved from. The neighbours are
    // required as well, while the context, chat, calendar and topic sources may be null and are
    // tested before use.
    if (!models_) throw std::invalid_argument("MeetingMinutesService: models must not be null");
    if (!env_.neighbours) throw std::invalid_argument("MeetingMinutesService: neighbours must not be null");
}

QString MeetingMinutesService::uid() const { return env_.neighbours->currentUid(); }

// An empty expected id never matches, so someone who is signed out does not count as the same user
// even if the current id is empty too.
bool MeetingMinutesService::sameUser(const QString &expected) const { return !expected.isEmpty() && uid() == expected; }

// Carries counts, a flag and a coarse bucket, but no text from the minutes.
std::map<QString, CrashLogAttribute> MeetingMinutesService::qualityLogAttributes(const ContentRepetitionMetrics &metrics) {
    return {
        {QStringLiteral("minutes.duplicate_lines"), qint64(metrics.duplicateLines)},
        {QStringLiteral("minutes.near_duplicate_lines"), qint64(metrics.nearDuplicateLines)},
        {QStringLiteral("minutes.compared_lines"), qint64(metrics.comparedLines)},
        {QStringLiteral("minutes.truncated"), metrics.truncated},
        {QStringLiteral("minutes.repetition_bucket"), repetitionBucket(metrics.duplicateLines)},
    };
}

// Builds a short made-up exchange: the instructions as a user message, a ready reply from the
// assistant, then a user message with all the material. It reads only its arguments and not the
// live session, so loadPromptContext has to run first.
std::vector<Message> MeetingMinutesService::buildMessages(const MeetingMinutesRequest &request, const QString &typeId,
                                                          const MeetingMinutesPromptContext &context) {
    std::optional<CustomSessionTypeSnapshot> snapshot;
    if (request.customSessionTypeSnapshot) snapshot = CustomSessionTypeSnapshot::fromUnknown(*request.customSessionTypeSnapshot);
    const QString first = CustomSessionTypePromptComposer::compose(meetingMinutesPrompt(typeId), PromptSlot::detailedNotes, snapshot);

    const QString name = context.userName.trimmed();
    // The placeholder name "TEST NAME" is treated like a blank one, so the prompt does not present
    // it as a real person.
    const QString nameLine = name.isEmpty() || name == QLatin1String("TEST NAME")
                                 ? QString()
                                 : QStringLiteral("\n\nThe app user's name is ") + name + QLatin1Char('.');
    const QString leadIn = DateContextHelper::getSessionDateContext(request.date) + QLatin1Char(' ') + nameLine + QLatin1Char(' ') +
                           context.vocabularyLine + QLatin1Char(' ') + kFormattingLine + QLatin1Char(' ') +
                           meetingAiLanguageInstruction(request.languageCode) +
                           buildNameAccuracyDirective(NameDirectiveContext::Minutes, request.transcript,
                                                      request.identityResolutionAttempted);

    // Blank blocks add nothing; tagged blocks bring their own leading line breaks.
    SessionContextPromptBuilder blocks;
    blocks.addRawSegment(context.userContextBlock + renderCompanyContextBlock(context.companyContextText));
    QString chat = context.chatHistory;
    // The history in the context comes first, as loadPromptContext has already stripped it of
    // system messages when a chat source exists. The request's own text steps in only when that
    // one is blank.
    if (chat.trimmed().isEmpty() && request.chatHistory) chat = *request.chatHistory;
    blocks.addTaggedSegment(chat, kChatPreamble, QStringLiteral("conversation_history"));
    blocks.addRawSegment(context.calendarBlock);
    blocks.addTaggedSegment(context.topicContext, kTopicBundlePreamble, QStringLiteral("topic_context_bundle"));
    blocks.addRawSegment(context.sessionNotesBlock);
    blocks.addRawSegment(context.referenceDocumentsBlock);
    blocks.addRawSegment(context.companyDocumentsBlock);

    // The transcript comes after all the background, and the language reminder after the
    // transcript, so that a long transcript does not separate the reminder from the point where
    // the answer begins.
    const QString third = leadIn + QStringLiteral("\n\n") + blocks.build() + QStringLiteral("\n\n<transcript>") + request.transcript +
                          QStringLiteral("</transcript>") + meetingAiLanguageReminder(request.languageCode) +
                          QStringLiteral(" /no_think");
    return {Message{QStringLiteral("user"), first},
            Message{QStringLiteral("assistant"), QStringLiteral("I am ready to assist you. Please provide the transcript and any relevant context.")},
            Message{QStringLiteral("user"), third}};
}

// Collects the prompt material one source after another. Failures of the vocabulary, user context,
// company and chat sources are logged and leave their part empty. Errors from the calendar, topic,
// notes and reference document calls are not caught here and end the generation. The request is
// taken by value because a reference could dangle once the coroutine is suspended.
QCoro::Task<MeetingMinutesPromptContext> MeetingMinutesService::loadPromptContext(MeetingMinutesRequest request) {
    QPointer self(this);
    MeetingMinutesPromptContext out;
    out.userName = env_.neighbours->displayName();
    try {
        out.vocabularyLine = env_.neighbours->vocabularyPrompt(QStringLiteral("correctly spelled and recognized in the meeting minutes"));
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Could not add custom vocabulary to prompt"), e);
    }
    // Turns an empty cloud id into none, so that the lookups below need to test only one case.
    const std::optional<QString> lookupId =
        request.firestoreId && !request.firestoreId->isEmpty() ? request.firestoreId : std::optional<QString>();
    // Keep the sources: the service may go while a source is awaited.
    const auto context = env_.context;
    const auto chatSource = env_.chat;
    const auto calendarSource = env_.calendar;
    const auto topicSource = env_.topics;

    if (context) {
        try {
            out.userContextBlock = context->userContextBlock(request.sessionContextSnapshot);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("Error loading user session context"), e);
        }
    }
    attachments::SessionPromptContextSource::CompanyPrompt company;
    if (context) {
        try {
            QCoro::Task<attachments::SessionPromptContextSource::CompanyPrompt> asking =
                context->companyPromptForSession(QStringLiteral("minutes"), request.transcript, kRetrievalBudget);
            company = co_await std::move(asking);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("Company context for detailed notes failed"), e);
        }
        // Stands outside the try block, where the handler above cannot turn a stop into a mere
        // warning. The later checks after a wait do the same job.
        if (!self) throwStopped();
    }
    out.companyContextText = company.text;
    out.companyDocumentsBlock = company.documents;

    // A history given by the caller wins, even an empty one. Only a request with none loads the
    // session's chat, and that needs a session id and a chat source.
    std::optional<QString> chat = request.chatHistory;
    if (!chat && request.sessionId && chatSource) {
        try {
            QCoro::Task<std::optional<QString>> loading = chatSource->historyAsQaString(lookupId.value_or(QString()), request.sessionId, false);
            chat = co_await std::move(loading);
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("Error getting combined chat history"), e);
            chat.reset();
        }
        if (!self) throwStopped();
    }
    if (chat) out.chatHistory = chatSource ? chatSource->stripSystemMessages(*chat) : *chat;

    if (calendarSource) out.calendarBlock = calendarSource->promptSegmentFromJson(request.calendarContextJson);

    // Filled from the topic source and used by the reference document lookup at the end, so the
    // topic step has to come before it. It stays empty without a topic source.
    std::optional<QString> topicParentId;
    if (topicSource) {
        QCoro::Task<QString> topicReading = topicSource->sessionTopicContext(request.firestoreId, request.sessionId, topics::SessionContextPurpose::artifact,
                                                                   request.onTeamHistoryUsed);
        out.topicContext = co_await std::move(topicReading);
        if (!self) throwStopped();
        QCoro::Task<std::optional<QString>> parentReading = topicSource->topicFileParentIdForSession(lookupId, request.sessionId);
        topicParentId = co_await std::move(parentReading);
        if (!self) throwStopped();
    }
    if (context) {
        QCoro::Task<QString> notesReading = context->sessionNotesBlock(request.firestoreId, QStringLiteral("minutes"), request.sessionId);
        out.sessionNotesBlock = co_await std::move(notesReading);
        if (!self) throwStopped();
        // Reference documents are looked up by cloud id, so a session that exists only locally
        // gets none. The session notes above can still be asked for by the local id.
        if (lookupId) {
            QCoro::Task<QString> referencesReading =
                context->referenceDocumentsPrompt(*lookupId, referenceContextIdOf(request.sessionContextSnapshot), topicParentId,
                                                  QStringLiteral("minutes"), request.transcript, kRetrievalBudget);
            out.referenceDocumentsBlock = co_await std::move(referencesReading);
            if (!self) throwStopped();
        }
    }
    co_return out;
}

// Returns the notes only if the topic scope is the same before and after they were made. An
// exception from generateMinutesOnce leaves at once: a second round is for a changed scope, not
// for a failed request.
QCoro::Task<QString> MeetingMinutesService::generateMinutes(MeetingMinutesRequest request) {
    QPointer self(this);
    // A copy of the pointer, because the scope is read again after a long wait, when the service
    // and its env_ may already be gone.
    const std::shared_ptr<topics::ArtifactTopicSource> topicSource = env_.topics;
    // Notes made while the session's topic scope changed get a second round, then give up.
    for (int round = 1; round <= 2; ++round) {
        topics::SessionTopicScopeKey scope;
        if (topicSource) {
            QCoro::Task<topics::SessionTopicScopeKey> before = topicSource->sessionTopicScopeKey(request.firestoreId, request.sessionId);
            scope = co_await std::move(before);
        }
        if (!self) break;
        // Each round streams into a new buffer, so in a second round the receiver of onPartial
        // sees the text start again from the beginning.
        QCoro::Task<QString> generating = self->generateMinutesOnce(request);
        const QString minutes = co_await std::move(generating);
        if (!topicSource) co_return minutes;
        QCoro::Task<topics::SessionTopicScopeKey> after = topicSource->sessionTopicScopeKey(request.firestoreId, request.sessionId);
        const topics::SessionTopicScopeKey now = co_await std::move(after);
        // Example: the session moves from topic A to B during round 1. A and B differ, so the
        // notes are dropped, and round 2 starts with B as its scope. If the scope is still B
        // afterwards the new notes are returned, otherwise the loop ends and the exception below
        // is thrown.
        if (now == scope) co_return minutes;
        logger().w(QStringLiteral("Meeting minutes round %1 dropped: the session's topic changed").arg(round));
        if (!self) break;
    }
    // Reached after two dropped rounds, and also when the service disappeared between the steps.
    throw LLMException(QStringLiteral("The Session Topic changed while generating detailed notes."), false);
}

QCoro::Task<QString> MeetingMinutesService::generateMinutesOnce(MeetingMinutesRequest request) {
    // Thrown before the try block below, so a missing transcript reaches the caller without an
    // error log line.
    if (request.transcript.trimmed().isEmpty())
        throw LLMException(QStringLiteral("Cannot generate detailed notes without a transcript."), false, QStringLiteral("missing_transcript"));
    QPointer self(this);
    // The notes belong to the account they began for.
    const QString startUid = uid();
    // The pointer test has to come first: uid() reads a member and must not run on a destroyed
    // service. The ids are compared directly, so a generation begun while signed out may go on as
    // long as nobody signs in.
    auto stillSameUser = [&]() {
        if (!self || uid() != startUid)
            throw LLMException(QStringLiteral("The Session Topic changed while generating detailed notes."));
    };
    std::exception_ptr failure;
    QString minutes;
    try {
        // The type is settled in three steps: the request's own id, then the type of the current
        // session, then the general one. An id without a text of its own is handled later by
        // meetingMinutesPrompt.
        QString typeId = request.meetingTypeId.value_or(QString());
        if (typeId.isEmpty()) typeId = env_.neighbours->currentSessionTypeId();
        if (typeId.isEmpty()) typeId = QStringLiteral("business_meetings");

        QCoro::Task<MeetingMinutesPromptContext> loading = loadPromptContext(request);
        const MeetingMinutesPromptContext context = co_await std::move(loading);
        stillSameUser();

        Request llmRequest;
        llmRequest.maxTokens = kMaxOutputTokens;
        llmRequest.stream = true;
        llmRequest.messages = buildMessages(request, typeId, context);
        const std::optional<QString> localText =
            request.sessionId ? std::optional<QString>(QString::number(*request.sessionId)) : std::nullopt;
        llmRequest.promptCacheKey = postSessionPromptCacheKey(request.firestoreId, localText);
        const QString lookupId = request.firestoreId.value_or(QString());
        // Without any id there is no metadata. The condition also protects the next lines, since
        // an empty cloud id then means that localText has a value.
        if (!lookupId.isEmpty() || localText) {
            Json metadata = Json::object();
            // The cloud id is preferred; a session with only the local id 42 is named "local:42",
            // which keeps it apart from a cloud id "42".
            metadata["conversation_id"] = (lookupId.isEmpty() ? QStringLiteral("local:") + *localText : lookupId).toStdString();
            // A custom type is reported by a fixed text and not by its id.
            metadata["session_type"] = request.customSessionTypeSnapshot ? std::string("custom session type") : typeId.toStdString();
            llmRequest.metadata = metadata;
        }
        // Checked before the gateway is opened, so a prompt that is too long ends here without a
        // model request.
        LlmPromptSizeGuard::ensureWithinLimit(llmRequest);

        // Keeps the model access alive during the wait even if the service is destroyed, which
        // would release its own pointer.
        const std::shared_ptr<assistant::ModelRequests> models = models_;
        QCoro::Task<std::shared_ptr<assistant::ModelGateway>> making = models->openGateway();
        std::shared_ptr<assistant::ModelGateway> gateway = co_await std::move(making);
        stillSameUser();
        logger().i(QStringLiteral("Generating meeting minutes"));
        // The buffer, the stop event and the flag are shared because the stream can outlive this
        // coroutine after a timeout. As plain locals they would be gone while a late chunk still
        // wrote to them.
        auto buffer = std::make_shared<QString>();
        auto stop = std::make_shared<AsyncEvent>();
        auto timedOut = std::make_shared<bool>(false);
        std::function<void(const QString &)> onPartial = request.onPartial;
        // Passes on the whole text so far, not just the new chunk, and before any sanitizing. It
        // captures the shared pointers by value for the same reason they are shared.
        std::function<void()> onUpdate = [buffer, timedOut, onPartial] {
            if (*timedOut || !onPartial) return;
            onPartial(*buffer);
        };
        try {
            QCoro::Task<void> sending = gateway->stream(buffer, onUpdate, QStringLiteral("meeting_minutes"), llmRequest, stop, true);
            QCoro::Task<void> limited = withTimeout(std::move(sending), kGenerationLimit);
            co_await std::move(limited);
        } catch (const TimeoutError &) {
            // Later chunks are no longer passed on; the stop withdraws the stream.
            *timedOut = true;
            // The flag is set before the stop, so an update set off by the stop itself is already
            // ignored.
            stop->set();
            throw TimeoutError("Future not completed");
        }
        stillSameUser();
        try {
            minutes = MeetingMinutesSanitizer::sanitize(*buffer, request.languageCode);
        } catch (const MinutesFormatError &e) {
            // Logs the reason and the length only, so the model's text does not end up in the log.
            logger().w(QStringLiteral("Meeting minutes sanitization failed: %1. Raw response length: %2")
                           .arg(QString::fromUtf8(e.what()))
                           .arg(buffer->size()));
            throw;
        }
        // Measures the cleaned text and changes nothing in it: repeated lines lead to log entries,
        // but the minutes are still returned.
        const ContentRepetitionMetrics metrics = ContentRepetitionMetrics::measure(minutes);
        if (metrics.duplicateLines > 0 || metrics.truncated) {
            logger().w(QStringLiteral("MeetingMinutes content repetition: %1 duplicate, %2 near-duplicate line(s) across %3 compared%4")
                           .arg(metrics.duplicateLines)
                           .arg(metrics.nearDuplicateLines)
                           .arg(metrics.comparedLines)
                           .arg(metrics.truncated ? QStringLiteral(" (bounded)") : QString()));
            CrashReportClient::instance().log(CrashLogLevel::Warn, QStringLiteral("MeetingMinutes: content repetition"),
                                              qualityLogAttributes(metrics));
        }
        logger().i(QStringLiteral("Successfully generated meeting minutes"));
    } catch (...) {
        // Collects the failures of all the steps above, a stop or a change of user included, so
        // that one place decides on logging before the exception goes on unchanged.
        failure = std::current_exception();
    }
    if (failure) {
        bool tooLarge = false;
        try {
            std::rethrow_exception(failure);
        } catch (const LLMException &e) {
            // An exception type can be examined only by throwing it again. A prompt that is too
            // long is the one case kept out of the error log; the caller still receives it.
            tooLarge = e.code() == QStringLiteral("prompt_too_large");
        } catch (...) {
        }
        if (!tooLarge) logger().e(QStringLiteral("Meeting minutes generation failed"), LLMException::fromError(failure).textForm());
        std::rethrow_exception(failure);
    }
    co_return minutes;
}

// Gives none for a closed database, a signed-out user, a missing row, a null column and a failed
// query alike. A stored empty text is different and comes back as an empty string.
QCoro::Task<std::optional<QString>> MeetingMinutesService::getMinutes(qint64 sessionId) {
    const QString owner = uid();
    SQLite::Database *database = env_.neighbours->database();
    if (!database || owner.isEmpty()) co_return std::nullopt;
    try {
        // The owner condition keeps one account on a shared computer from reading another's notes,
        // while rows without a user stay readable.
        SQLite::Statement query(*database,
                                std::string("SELECT meeting_minutes FROM sessions WHERE id = ? AND ") + kOwnRow + " LIMIT 1");
        query.bind(1, static_cast<int64_t>(sessionId));
        query.bind(2, owner.toStdString());
        if (!query.executeStep() || query.getColumn(0).isNull()) co_return std::nullopt;
        co_return QString::fromStdString(query.getColumn(0).getString());
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Error getting meeting minutes"), e);
        co_return std::nullopt;
    }
}

// Throws when nothing could be stored outside a team scope. Once the local row is written, a later
// failure lowers the outcome instead of throwing. The owner is read once at the start, and the
// cloud steps compare against that id.
QCoro::Task<MinutesSaveOutcome> MeetingMinutesService::saveMinutes(QVariant sessionId, QString minutes,
                                                                   std::optional<QString> firestoreId,
                                                                   std::shared_ptr<topics::TeamArtifactScope> scope) {
    QPointer self(this);
    const QString owner = uid();
    if (firestoreId && firestoreId->trimmed().isEmpty()) firestoreId.reset();
    // A cloud id is one path segment: anything else could name another document of the user's tree.
    if (firestoreId && firestoreId->contains(QLatin1Char('/'))) {
        logger().w(QStringLiteral("Detailed notes got an unusable cloud id (length %1); the cloud copy is not written")
                       .arg(firestoreId->size()));
        firestoreId.reset();
    }

    // With a team scope neither the session row nor the user's cloud document is written here.
    // Only SessionArtifactDiscarded becomes an outcome; any other exception reaches the caller.
    if (scope) {
        bool discarded = false;
        try {
            QCoro::Task<void> saving = scope->saveTeamArtifact(std::nullopt, std::nullopt, minutes);
            co_await std::move(saving);
        } catch (const topics::SessionArtifactDiscarded &) {
            discarded = true;
        }
        co_return discarded ? MinutesSaveOutcome::discarded : MinutesSaveOutcome::saved;
    }

    const std::shared_ptr<MeetingMinutesNeighbours> neighbours = env_.neighbours;
    const bool integerId = isLocalIntegerId(sessionId);
    const std::optional<qint64> localId = integerId ? std::optional<qint64>(sessionId.toLongLong()) : std::nullopt;
    bool savedLocally = false;
    std::optional<QString> previous;
    bool cloudWriteFailed = false;
    std::exception_ptr failure;
    // Only while the same user is signed in does anything reach the cloud tree or the edit list.
    auto stillOwner = [&]() { return self && sameUser(owner); };

    try {
        if (localId) {
            SQLite::Database *database = neighbours->database();
            if (!database) throw std::runtime_error("The session database is not open");
            // The old text must be read before the update below overwrites it. An existing row
            // with a null column gives an empty text, while no matching row leaves `previous`
            // without a value, and then no pending edit is recorded.
            if (!minutes.isEmpty() && firestoreId && !owner.isEmpty()) {
                try {
                    SQLite::Statement query(*database, std::string("SELECT meeting_minutes FROM sessions WHERE id = ? AND ") + kOwnRow +
                                                           " AND firestore_id = ? LIMIT 1");
                    query.bind(1, static_cast<int64_t>(*localId));
                    query.bind(2, owner.toStdString());
                    query.bind(3, firestoreId->toStdString());
                    if (query.executeStep())
                        previous = query.getColumn(0).isNull() ? QString() : QString::fromStdString(query.getColumn(0).getString());
                } catch (const std::exception &e) {
                    // Without the previous value no kept-back edit can be recorded; the save goes on.
                    logger().w(QStringLiteral("Could not read the previous meeting minutes"), e);
                }
            }
            // Signed out, only rows without a user may change; signed in, also the user's own. The
            // first form has two placeholders and the second three, which is why the owner is
            // bound only conditionally.
            SQLite::Statement update(*database, owner.isEmpty()
                                                    ? std::string("UPDATE sessions SET meeting_minutes = ? WHERE id = ? AND user_id IS NULL")
                                                    : std::string("UPDATE sessions SET meeting_minutes = ? WHERE id = ? AND ") + kOwnRow);
            update.bind(1, minutes.toStdString());
            update.bind(2, static_cast<int64_t>(*localId));
            if (!owner.isEmpty()) update.bind(3, owner.toStdString());
            // exec() returns the number of changed rows. An unknown id or another user's row gives
            // 0, which counts as not saved although no error occurred.
            savedLocally = update.exec() > 0;
        }

        if (neighbours->cloudSyncOn() && firestoreId && !owner.isEmpty() && stillOwner()) {
            QCoro::Task<bool> asking = neighbours->mayUpload(owner, localId, *firestoreId);
            const bool allowed = co_await std::move(asking);
            // The user can change while the permission is awaited, so the owner is checked once
            // more before anything is written under that user's path.
            if (allowed && stillOwner()) {
                firebase::Firestore *cloud = neighbours->regionalDatabase(owner);
                // A missing regional database counts as a failed cloud write, just like a rejected
                // or unanswered one. The flag then lets the code after the outer handler record
                // the pending edit.
                try {
                    if (!cloud) throw std::runtime_error("The regional database is not ready");
                    // An unanswered write stays queued in the cloud client; past the limit it counts as failed.
                    SharedTask<void> writing(cloud->doc(QStringLiteral("users/") + owner + QStringLiteral("/sessions/") + *firestoreId)
                                                 .update(firebase::Map{{QStringLiteral("meeting_minutes"), firebase::Value(minutes)}}));
                    QCoro::Task<void> waiting = writing.get(kCloudWriteLimit);
                    co_await std::move(waiting);
                } catch (...) {
                    cloudWriteFailed = true;
                    throw;
                }
                logger().i(QStringLiteral("Meeting minutes saved successfully"));
                // A cloud write that succeeded is enough, even when no local row was changed, for
                // example with a session id that is not an integer.
                co_return MinutesSaveOutcome::saved;
            }
        }

        // Nothing went to the cloud: the local copy is all there is.
        if (!savedLocally) throw std::runtime_error("No local session row was updated and the cloud copy was not written");
        // Reached when sync is off, there is no usable cloud id, the upload is not allowed or the
        // user changed. The pending edit keeps the text from before this save, and is recorded
        // only while the owner is still signed in.
        if (previous && firestoreId && !owner.isEmpty() && stillOwner()) {
            firebase::Firestore *cloud = neighbours->regionalDatabase(owner);
            QCoro::Task<void> recording = neighbours->recordPendingEdit(cloud, owner, *firestoreId, previous);
            co_await std::move(recording);
        }
        logger().i(QStringLiteral("Detailed notes stay local user_id=") + owner + QStringLiteral(" local_id=") +
                   (localId ? QString::number(*localId) : sessionId.toString()) + QStringLiteral(" firestore_id=") +
                   firestoreId.value_or(QString()));
        logger().i(QStringLiteral("Meeting minutes saved successfully"));
        co_return MinutesSaveOutcome::saved;
    } catch (...) {
        // A coroutine cannot await inside a catch block, so the exception is kept and the
        // recording that may need a wait happens below.
        failure = std::current_exception();
    }

    logger().w(QStringLiteral("Error saving meeting minutes"), LogError::fromException(failure));
    if (!savedLocally) throw std::runtime_error("Failed to save meeting minutes");
    // The flag limits this to a cloud write that was tried and failed. If the recording in the try
    // block was itself what threw, the flag is false and it is not repeated.
    if (cloudWriteFailed && previous && firestoreId && stillOwner()) {
        QCoro::Task<void> recording = neighbours->recordPendingEdit(nullptr, owner, *firestoreId, previous);
        co_await std::move(recording);
    }
    // Also the result when the local row was saved but the permission question or the recording of
    // the edit threw.
    co_return MinutesSaveOutcome::savedLocallyCloudSyncFailed;
}

// Keeps the choice of texts apart from the display, so the mapping from outcome to toast can be
// used without showing anything.
std::optional<MeetingMinutesService::SaveToast> MeetingMinutesService::saveOutcomeToast(MinutesSaveOutcome outcome) {
    const AppLocalizations l10n = LocalizationManager::currentOrEnglish();
    switch (outcome) {
    case MinutesSaveOutcome::saved:
        return SaveToast{true, l10n.success(), l10n.meetingMinutesGeneratedSuccess()};
    case MinutesSaveOutcome::savedLocallyCloudSyncFailed:
        return SaveToast{false, l10n.warning(), l10n.meetingMinutesSavedLocallyCloudSyncFailed()};
    case MinutesSaveOutcome::discarded:
        // Nothing was stored, so neither a success nor a warning would fit, and the function
        // returns no toast.
        break;
    }
    return std::nullopt;
}

void meeting_ai::showMinutesSaveOutcomeToast(MinutesSaveOutcome outcome) { MeetingMinutesService::showSaveOutcomeToast(outcome); }

void MeetingMinutesService::showSaveOutcomeToast(MinutesSaveOutcome outcome) {
    const std::optional<SaveToast> toast = saveOutcomeToast(outcome);
    if (!toast) return;
    ToastService::Options options;
    options.description = toast->description;
    if (toast->success) ToastService::showSuccess(toast->title, std::move(options));
    else ToastService::showWarning(toast->title, std::move(options));
}
