/*
 * Turns a meeting transcript into a JSON recap with title, Markdown text, to-dos and an optional
 * topic key, or into a failure object. generateSummary wraps generateForUser in rounds that
 * compare the signed-in user and the topic scope before and after. generateForUser gathers context
 * through collectContext, lets buildMessages lay out three turns, streams the answer and hands the
 * parsed JSON to buildSummaryResultFromParsedJson. An Invocation shared with the streaming
 * callback decides which partial texts still count. The service may be destroyed during an await,
 * so the coroutines copy their neighbours first and test a QPointer before using members again.
 */
#include "features/meeting_ai/meeting_summary_service.h"

#include "l10n/language_tables.h"

#include "runtime/async_event.h"
#include "runtime/shared_task.h"
#include "runtime/task_helpers.h"
#include "core/text/incremental_json_string_field_decoder.h"
#include "core/text/json_handler.h"
#include "features/local_ai/ports.h"
#include "features/assistant/ports.h"
#include "runtime/logger.h"
#include "core/text/model_output_sanitizer.h"
#include "core/models/custom_session_type_snapshot.h"
#include "core/models/session_context_snapshot.h"
#include "core/prompts/company_context_block.h"
#include "core/prompts/custom_session_type_prompt_composer.h"
#include "core/prompts/date_context_helper.h"
#include "core/prompts/llm_output_style_prompt.h"
#include "core/prompts/session_context_prompt_builder.h"
#include "core/transcript/name_accuracy_directive.h"
#include "features/attachments/ports.h"
#include "features/calendar/ports.h"
#include "features/chat/ports.h"
#include "features/meeting_ai/meeting_minutes_service.h"
#include "features/meeting_ai/meeting_summary_prompts.h"
#include "features/meeting_ai/post_session_prompt_cache_key.h"
#include "features/meeting_ai/summary_recap_cleaner.h"
#include "features/topics/ports.h"
#include "l10n/localization_manager.h"

#include <QPointer>
#include <QRegularExpression>
#include <QUuid>

namespace {

using Json = nlohmann::ordered_json;


// Accepts whatever JSON type the model wrote where text was asked for: null gives an empty text, a
// string its content without quotes, anything else its JSON form, so the number 5 becomes "5".
QString textOf(const Json &value) {
    if (value.is_null()) return QString();
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

// The space after the two marks is part of the test, so "## Key points" counts while "### Detail"
// and "##Detail" do not. generateForUser uses the count to recognise a thin recap.
int countH2Sections(const QString &recap) {
    int count = 0;
    for (const QString &line : recap.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("## "))) ++count;
    return count;
}

// One invocation: its chunks and partials count only while it is active and the attempt's token
// is the current one.
struct Invocation {
    // Cleared by finishWith once the outcome is settled; after that publish drops every text,
    // whatever its token.
    bool active = true;
    // Moves forward when an attempt starts and again when it is given up, so a chunk carrying an
    // older number is recognised as late.
    int token = 0;
    std::function<void(const QString &)> onPartial;

    // A chunk passes its attempt's token and is dropped when that token is no longer current. The
    // closing text from finishWith passes nullopt, which skips the token test but not the active
    // one.
    void publish(const QString &text, std::optional<int> attemptToken) {
        if (!active || (attemptToken && *attemptToken != token) || !onPartial) return;
        // The callback belongs to the caller, so an exception from it is logged and swallowed
        // here; otherwise a display error would travel back into the stream and end the
        // generation.
        try {
            onPartial(text);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("Summary partial callback failed (%1)").arg(QString::fromLatin1(typeid(e).name())));
        } catch (...) {
            logger().w(QStringLiteral("Summary partial callback failed (unknown)"));
        }
    }
};

// The streamed answer of one attempt, decoded as it arrives.
struct AttemptStream {
    // Shared with the gateway, which is handed this same pointer to write into, while the update
    // callback reads the text from it.
    std::shared_ptr<QString> buffer = std::make_shared<QString>();
    // Picks this one field out of the unfinished JSON, so the reader sees recap text and not
    // braces, the title or the to-dos.
    IncrementalJsonStringFieldDecoder decoder{QStringLiteral("recap_markdown")};
    // Number of buffer characters already given to the decoder. With 100 consumed and 120 in the
    // buffer, the next update passes on the last 20.
    qsizetype consumed = 0;
    // Lets an update that adds no recap text, such as one inside another field, pass without
    // calling the callback again.
    QString lastPublished;
};

}  // namespace

// Maps English headings, in lower case and with their "## " marks, to the language's labels
// without marks. A language with no table gives nullopt rather than a map of blank labels.
std::optional<QMap<QString, QString>> meeting_ai::recapHeadingsFromCatalogue(const QString &languageCode) {
    const std::optional<AppLocalizations> table = LocalizationManager::localizationsFor(languageCode);
    if (!table) return std::nullopt;
    return QMap<QString, QString>{{QStringLiteral("## overview"), table->overview()},
                                  {QStringLiteral("## key points"), table->keyPoints()},
                                  {QStringLiteral("## action items"), table->actionItems()}};
}

MeetingSummaryService::MeetingSummaryService(std::shared_ptr<assistant::ModelRequests> models, Environment environment,
                                             QObject *parent)
    : QObject(parent), models_(std::move(models)), env_(std::move(environment)) {
    // The tests read the members because the parameters have already been moved from. Models and
    // neighbours are required; the other four sources are optional and get a "No…" implementation,
    // so later code calls through env_ without null checks.
    if (!models_) throw std::invalid_argument("MeetingSummaryService: models must not be null");
    if (!env_.neighbours) throw std::invalid_argument("MeetingSummaryService: neighbours must not be null");
    if (!env_.topics) env_.topics = std::make_shared<topics::NoArtifactTopics>();
    if (!env_.chat) env_.chat = std::make_shared<session_chat::NoChatHistory>();
    if (!env_.calendar) env_.calendar = std::make_shared<calendar::NoCalendarPrompt>();
    if (!env_.context) env_.context = std::make_shared<attachments::NoSessionPromptContext>();
}

MeetingSummaryService::~MeetingSummaryService() = default;

// Keeps the title, recap and user_todos keys of a normal result, so a reader can handle both
// alike; generation_failed is what tells them apart. error_kind is present even when unknown, as
// null, while error_code appears only when one is given.
Json MeetingSummaryService::buildFailureSummary(const std::optional<QString> &errorKind, const std::optional<QString> &errorCode) {
    Json out = Json::object();
    out["title"] = "";
    out["recap"] = "";
    out["user_todos"] = Json::array();
    out["generation_failed"] = true;
    out["error_kind"] = errorKind ? Json(errorKind->toStdString()) : Json(nullptr);
    if (errorCode) out["error_code"] = errorCode->toStdString();
    return out;
}

std::optional<Json> MeetingSummaryService::buildSummaryResultFromParsedJson(
    const Json &answer, const QString &actionItemsLabel, const QString &keyPointsLabel, const QString &sessionSummaryLabel,
    const std::function<std::optional<QString>(const Json &)> &resolveTopic, const std::optional<QMap<QString, QString>> &headings) {
    // The recap is the one part an answer cannot do without. nullopt here makes generateForUser
    // treat the answer as unusable, even if it carries a title and to-dos.
    std::optional<QString> recap = recapMarkdownFromGeneratedEnvelope(answer, actionItemsLabel, keyPointsLabel);
    if (!recap || recap->isEmpty()) return std::nullopt;
    Json todos = Json::array();
    if (answer.contains("user_todos") && !answer["user_todos"].is_null()) {
        const Json &list = answer["user_todos"];
        // To-dos are secondary: a value that is no list, or an entry that is no object, is logged
        // and left out, and the recap survives. A list of one object and one bare string therefore
        // yields one to-do.
        if (!list.is_array()) {
            logger().w(QStringLiteral("Ignoring non-list user_todos (%1)").arg(QString::fromLatin1(list.type_name())));
        } else {
            for (const Json &item : list) {
                if (!item.is_object()) {
                    logger().w(QStringLiteral("Skipping non-map item in user_todos"));
                    continue;
                }
                Json todo = Json::object();
                // The id is made here and not taken from the model, so entries with the same text
                // stay distinct. It also means that parsing the same answer twice gives different
                // ids.
                todo["id"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
                todo["text"] = cleanSummaryRecapText(item.contains("text") ? textOf(item["text"]) : QString()).toStdString();
                if (item.contains("dueDate") && !item["dueDate"].is_null())
                    todo["dueDate"] = cleanSummaryRecapText(textOf(item["dueDate"])).toStdString();
                else
                    todo["dueDate"] = nullptr;
                // Both flags start false whatever the model wrote, since a fresh to-do has been
                // neither done nor exported.
                todo["completed"] = false;
                todo["is_exported"] = false;
                todos.push_back(std::move(todo));
            }
        }
    }
    // Runs on the finished Markdown, after the labels above were applied. Without headings, as for
    // English, the model's own headings stay.
    if (headings) *recap = MeetingMinutesSanitizer::rewriteTemplateHeadings(*recap, *headings);
    std::optional<QString> topicKey;
    // An absent suggestion is passed on as null, so the resolver decides in one place what counts
    // as no topic.
    if (resolveTopic) topicKey = resolveTopic(answer.contains("suggested_topic") ? answer["suggested_topic"] : Json(nullptr));
    Json out = Json::object();
    // The session summary label stands in only when the answer has no title key at all.
    out["title"] = (answer.contains("title") ? cleanSummaryRecapText(textOf(answer["title"])) : sessionSummaryLabel).toStdString();
    out["suggested_topic_key"] = topicKey ? Json(topicKey->toStdString()) : Json(nullptr);
    out["recap"] = recap->toStdString();
    out["user_todos"] = std::move(todos);
    return out;
}

std::vector<Message> MeetingSummaryService::buildMessages(const MeetingSummaryRequest &request, const QString &typeId,
                                                          const RecapPromptContext &context) {
    // The order of the three turns matters to callers: dropTopicList in generateForUser edits the
    // third by its index.
    QString first = meeting_summary_prompts::typePrompt(typeId) + meeting_summary_prompts::jsonRules();
    // The custom type is composed onto the finished built-in prompt, JSON rules included, so its
    // answers are still read by the same parser.
    if (request.customSessionTypeSnapshot)
        first = CustomSessionTypePromptComposer::compose(first, PromptSlot::summary,
                                                         CustomSessionTypeSnapshot::fromUnknown(*request.customSessionTypeSnapshot));

    const QString dateLine = request.date ? DateContextHelper::getSessionDateContext(*request.date) : QString();
    // A duration of 45 gives "This meeting was 45 minutes long." in a paragraph of its own;
    // without a duration the line is empty and only the joining spaces remain.
    const QString durationLine =
        request.durationMinutes ? QStringLiteral("\n\nThis meeting was %1 minutes long.").arg(*request.durationMinutes) : QString();
    const QString space = QStringLiteral(" ");
    QString third = dateLine + space + meeting_summary_prompts::nameLine(context.displayName) + space + context.vocabularyLine + space + durationLine + space +
                    meetingAiLanguageInstruction(request.languageCode) +
                    buildNameAccuracyDirective(NameDirectiveContext::Summary, request.transcript, request.identityResolutionAttempted);
    // The rule speaks of the calendar invite's name, so a block of mere whitespace must not bring
    // it in.
    if (!context.calendarBlock.trimmed().isEmpty()) third += meeting_summary_prompts::sessionTitleRule();

    SessionContextPromptBuilder blocks;
    blocks.addRawSegment(context.userContextBlock);
    blocks.addRawSegment(context.companyContextBlock);
    // The chat and the topic bundle go in tagged, each with a preamble telling the model how to
    // read it; the other blocks are added as they are.
    if (request.chatHistory) blocks.addTaggedSegment(*request.chatHistory, meeting_summary_prompts::chatPreamble(), QStringLiteral("conversation_history"));
    blocks.addRawSegment(context.calendarBlock);
    blocks.addRawSegment(context.topicListBlock);
    blocks.addTaggedSegment(context.topicContext, meeting_summary_prompts::topicBundlePreamble(), QStringLiteral("topic_context_bundle"));
    blocks.addRawSegment(context.sessionNotesBlock);
    blocks.addRawSegment(context.referenceDocumentsBlock);
    blocks.addRawSegment(context.companyDocumentsBlock);
    third += QStringLiteral("\n\n") + blocks.build();

    // The transcript comes after all background and is fenced in tags, so the model can tell what
    // was said in the meeting from the material around it.
    third += QStringLiteral("\n\n<transcript>") + request.transcript + QStringLiteral("</transcript>");
    // The language is demanded a second time after the transcript, because a long text in another
    // language would otherwise be the last thing the model reads.
    third += meetingAiLanguageReminder(request.languageCode) + QStringLiteral(" /no_think");
    return {Message{QStringLiteral("user"), first}, Message{QStringLiteral("assistant"), meeting_summary_prompts::assistantReady()},
            Message{QStringLiteral("user"), third}};
}

namespace {

// Accepts the hyphen and the underscore form, as callers may pass either; the comparison is
// case-sensitive.
bool isBritishEnglish(const QString &code) { return code == QLatin1String("en-GB") || code == QLatin1String("en_GB"); }

// Starts with a space because it is appended directly behind a finished sentence.
const QString kBritishSpelling = QStringLiteral(" Use British spelling and vocabulary (for example organise, colour, programme).");

}  // namespace

// British English is named plain "English" here; the variant is carried by the spelling sentence
// that the two functions below add.
QString meetingAiResponseLanguageName(const QString &languageCode) {
    if (isBritishEnglish(languageCode)) return QStringLiteral("English");
    return language_tables::englishName(languageCode);
}

// One argument fills all three %1 places, so the language is named the same way throughout. The
// style prompt is added last and receives the original code, not the name.
QString meetingAiLanguageInstruction(const QString &languageCode) {
    const QString name = meetingAiResponseLanguageName(languageCode);
    QString text = QStringLiteral("\n\nYour user only speaks %1. Although the session transcript might be in another language, the language of "
                                  "your response should be %1. Do not provide your response in any other language than %1. Please also translate "
                                  "the section headers to the user's language.")
                       .arg(name);
    if (isBritishEnglish(languageCode)) text += kBritishSpelling;
    return text + germanLlmOutputStylePromptForLanguage(languageCode);
}

QString meetingAiLanguageReminder(const QString &languageCode) {
    QString text = QStringLiteral("\n\nReminder: write your entire response in %1, including the title and every section header, even if the "
                                  "transcript above is in another language.")
                       .arg(meetingAiResponseLanguageName(languageCode));
    if (isBritishEnglish(languageCode)) text += kBritishSpelling;
    return text;
}

// With a team scope the recap goes to the team artifact alone and the session itself is not
// updated. The parameters are taken by value so they live in the coroutine while it waits. A
// failed save is not caught here and reaches the caller.
QCoro::Task<void> MeetingSummaryService::saveManualRecap(qint64 sessionId, QString recap, std::shared_ptr<topics::TeamArtifactScope> scope,
                                                        std::optional<QString> title) {
    if (scope) {
        QCoro::Task<void> saving = scope->saveTeamArtifact(std::move(title), std::move(recap), std::nullopt);
        co_await std::move(saving);
        co_return;
    }
    const std::shared_ptr<MeetingSummaryNeighbours> neighbours = env_.neighbours;
    QCoro::Task<void> saving = neighbours->updateSession(sessionId, std::move(title), std::move(recap));
    co_await std::move(saving);
}

// Chat is a bonus for the recap, so a read error is logged and answered with nullopt, and
// generation goes on without it. The source is copied out of env_ before the await, which lets the
// read finish even if the service is destroyed.
QCoro::Task<std::optional<QString>> MeetingSummaryService::getCombinedChatHistory(std::optional<qint64> sessionId,
                                                                                  std::optional<QString> firestoreId) {
    std::shared_ptr<session_chat::ChatHistorySource> chat = env_.chat;
    try {
        QCoro::Task<std::optional<QString>> reading = chat->historyAsQaString(firestoreId.value_or(QString()), sessionId, false);
        std::optional<QString> history = co_await std::move(reading);
        co_return history;
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error getting combined chat history"), e);
    }
    co_return std::nullopt;
}

// The request and lookupId are references, so the caller must keep both alive until this task
// ends; generateForUser does so by holding them in its own frame while awaiting.
QCoro::Task<RecapPromptContext> MeetingSummaryService::collectContext(const MeetingSummaryRequest &request, const QString &lookupId,
                                                                      bool withCandidates) {
    // The neighbours are held here: the service may go while a read is awaited.
    const Environment env = env_;
    RecapPromptContext context;
    context.displayName = env.neighbours->userDisplayName();
    context.vocabularyLine = env.neighbours->vocabularyPrompt();
    // From here the optional sources are read in separate try blocks: a failure leaves that one
    // block empty and the recap is made from the rest.
    try {
        context.userContextBlock = env.context->userContextBlock(request.sessionContextSnapshot);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Error loading user session context"), e);
    }
    // Declared outside the try so that a failed read leaves the default value, which the two lines
    // after the catch can still use.
    attachments::SessionPromptContextSource::CompanyPrompt company;
    try {
        QCoro::Task<attachments::SessionPromptContextSource::CompanyPrompt> reading =
            env.context->companyPromptForSession(QStringLiteral("recap"), request.transcript, kRetrievalBudget);
        company = co_await std::move(reading);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Company context unavailable for the recap"), e);
    }
    context.companyContextBlock = renderCompanyContextBlock(company.text);
    context.companyDocumentsBlock = company.documents;
    context.calendarBlock = env.calendar->promptSegmentFromJson(request.calendarContextJson);
    // Left empty without candidates, and the emptiness matters later: generateForUser takes an
    // empty block to mean there is no topic list to drop.
    if (withCandidates && request.topicCandidates) context.topicListBlock = env.topics->promptSegment(*request.topicCandidates);
    try {
        QCoro::Task<QString> reading = env.topics->sessionTopicContext(request.firestoreId, request.sessionId, topics::SessionContextPurpose::artifact,
                                                                   request.onTeamHistoryUsed);
        context.topicContext = co_await std::move(reading);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Topic context unavailable for the recap"), e);
    }
    try {
        QCoro::Task<QString> reading = env.context->sessionNotesBlock(request.firestoreId, QStringLiteral("summary"), request.sessionId);
        context.sessionNotesBlock = co_await std::move(reading);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Session notes unavailable for the recap"), e);
    }
    try {
        // A blank id is turned into nullopt, so the lookup then has the local session id alone to
        // go by.
        QCoro::Task<std::optional<QString>> finding = env.topics->topicFileParentIdForSession(
            lookupId.isEmpty() ? std::nullopt : std::optional<QString>(lookupId), request.sessionId);
        const std::optional<QString> topicParent = co_await std::move(finding);
        // The saved context the frozen one was taken from (none for the none snapshot or a blank id).
        const std::optional<SessionContextSnapshot> frozen =
            request.sessionContextSnapshot ? SessionContextSnapshot::fromUnknown(*request.sessionContextSnapshot) : std::nullopt;
        const std::optional<QString> referenceContextId = frozen ? frozen->referenceContextId() : std::nullopt;
        QCoro::Task<QString> reading = env.context->referenceDocumentsPrompt(lookupId, referenceContextId, topicParent, QStringLiteral("recap"),
                                                                             request.transcript, kRetrievalBudget);
        context.referenceDocumentsBlock = co_await std::move(reading);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Reference documents unavailable for the recap"), e);
    }
    co_return context;
}

QCoro::Task<Json> MeetingSummaryService::generateSummary(MeetingSummaryRequest request) {
    // Whitespace counts as no transcript. The answer is given before any await, so no round starts
    // and no model is called.
    if (request.transcript.trimmed().isEmpty()) co_return buildFailureSummary(QStringLiteral("missing_transcript"), QStringLiteral("missing_transcript"));
    // A result is kept only for the user it was made for.
    const std::shared_ptr<MeetingSummaryNeighbours> neighbours = env_.neighbours;
    // Read once for all rounds. Signing in or out changes the optional as well, so that is noticed
    // just like a switch to another account.
    const std::optional<QString> uid = neighbours->signedInUid();
    // A recap is kept only while the session's topic scope is the one it was made under: a change
    // meanwhile gets a second round, a second change the failure recap.
    QPointer self(this);
    const std::shared_ptr<topics::ArtifactTopicSource> topicSource = env_.topics;
    // If the topic scope is A before and B after round one, that recap is dropped and round two
    // starts from B. If it is still B afterwards the result is returned; a further change leaves
    // the loop and gives the failure object.
    for (int round = 1; round <= 2; ++round) {
        QCoro::Task<topics::SessionTopicScopeKey> before = topicSource->sessionTopicScopeKey(request.firestoreId, request.sessionId);
        const topics::SessionTopicScopeKey scope = co_await std::move(before);
        if (!self) co_return buildFailureSummary();
        // The request goes in as a copy. generateForUser fills in chat history on its own copy, so
        // a second round reads the chat afresh.
        QCoro::Task<Json> generating = self->generateForUser(request);
        Json result = co_await std::move(generating);
        // Checked before the scope and regardless of it: a recap made for one account must not be
        // handed over under another, and no second round is tried.
        if (neighbours->signedInUid() != uid) {
            logger().w(QStringLiteral("Summary generation dropped: the signed-in user changed"));
            co_return buildFailureSummary();
        }
        QCoro::Task<topics::SessionTopicScopeKey> after = topicSource->sessionTopicScopeKey(request.firestoreId, request.sessionId);
        const topics::SessionTopicScopeKey now = co_await std::move(after);
        if (now == scope) co_return result;
        // The service is needed only to start another round, which is why a matching scope returns
        // its result above without this test.
        if (!self) co_return buildFailureSummary();
        logger().w(QStringLiteral("Summary generation round %1 dropped: the session's topic changed").arg(round));
    }
    co_return buildFailureSummary();
}

QCoro::Task<Json> MeetingSummaryService::generateForUser(MeetingSummaryRequest request) {
    QPointer self(this);
    const Environment env = env_;
    const std::shared_ptr<assistant::ModelRequests> models = models_;
    const QString lookupId = request.firestoreId && !request.firestoreId->isEmpty() ? *request.firestoreId : QString();
    const std::optional<QString> localIdText = request.sessionId ? std::optional<QString>(QString::number(*request.sessionId)) : std::nullopt;

    // These labels follow the app's language, while the heading table further down follows the
    // language of the request.
    const AppLocalizations labels = LocalizationManager::currentOrEnglish();
    const QString keyPointsLabel = labels.keyPoints();
    const QString actionItemsLabel = labels.actionItems();
    const QString sessionSummaryLabel = labels.sessionSummary();
    logger().i(QStringLiteral("MeetingSummaryService.generateSummary called - sessionId: %1, firestoreId: %2")
                   .arg(localIdText.value_or(QStringLiteral("null")), request.firestoreId.value_or(QStringLiteral("null"))));
    // The request's type wins, then the currently selected one, then the business meeting, so the
    // prompt is built for a type that is never blank.
    QString typeId = request.meetingTypeId.value_or(QString());
    if (typeId.isEmpty()) typeId = env.neighbours->currentSessionTypeId();
    if (typeId.isEmpty()) typeId = QStringLiteral("business_meetings");

    // The chat: the caller's without system messages, else the session's own.
    if (request.chatHistory) {
        request.chatHistory = env.chat->stripSystemMessages(*request.chatHistory);
    } else if (request.sessionId) {
        QCoro::Task<std::optional<QString>> loading = getCombinedChatHistory(request.sessionId, request.firestoreId);
        request.chatHistory = co_await std::move(loading);
        // Members may be used again only after this test; the copies made at the top stay valid
        // either way.
        if (!self) co_return buildFailureSummary();
    }
    QCoro::Task<RecapPromptContext> collecting = collectContext(request, lookupId, true);
    RecapPromptContext context = co_await std::move(collecting);
    if (!self) co_return buildFailureSummary();

    std::optional<Json> candidates = request.topicCandidates;
    Request llmRequest;
    llmRequest.maxTokens = kMaxOutputTokens;
    llmRequest.stream = true;
    llmRequest.messages = buildMessages(request, typeId, context);
    llmRequest.promptCacheKey = env.neighbours->promptCacheKey(request.firestoreId, localIdText);
    // A session with neither id gets no metadata. One known only locally, say with id 12, is named
    // "local:12", which keeps it apart from cloud ids.
    if (!lookupId.isEmpty() || localIdText) {
        Json metadata = Json::object();
        metadata["conversation_id"] = (lookupId.isEmpty() ? QStringLiteral("local:") + *localIdText : lookupId).toStdString();
        metadata["session_type"] = request.customSessionTypeSnapshot ? std::string("custom session type") : typeId.toStdString();
        llmRequest.metadata = metadata;
    }
    // Without room for the topic list no topic can be suggested.
    auto dropTopicList = [&] {
        QString &third = llmRequest.messages[2].content;
        const qsizetype at = third.indexOf(context.topicListBlock);
        if (at >= 0) third.remove(at, context.topicListBlock.size());
        context.topicListBlock.clear();
        candidates.reset();
    };
    // The topic list is the first thing given up for room. The size is measured again afterwards,
    // so the limit check and the log use the shortened prompt.
    if (!context.topicListBlock.isEmpty() && LlmPromptSizeGuard::promptChars(llmRequest) > LlmPromptSizeGuard::kMaxPromptChars)
        dropTopicList();
    const qint64 promptChars = LlmPromptSizeGuard::promptChars(llmRequest);
    try {
        LlmPromptSizeGuard::ensureWithinLimit(llmRequest);
    } catch (const LLMException &e) {
        // Any other code is passed on. Past this test the code is known to hold a value, so it can
        // be dereferenced for the log.
        if (e.code() != QStringLiteral("prompt_too_large")) throw;
        logger().w(QStringLiteral("Summary generation rejected (code=%1, promptChars=%2, limit=%3)")
                       .arg(*e.code())
                       .arg(promptChars)
                       .arg(LlmPromptSizeGuard::kMaxPromptChars));
        co_return buildFailureSummary(LlmErrorMessageResolver::kindFor(e), QStringLiteral("prompt_too_large"));
    }

    std::optional<QMap<QString, QString>> headings;
    // Both separators are brought to one form: "de_DE" becomes "de-DE", whose first part "de" asks
    // for headings. "en_GB" yields "en" and keeps the English ones.
    const QString languageCode = QString(request.languageCode).replace(QLatin1Char('_'), QLatin1Char('-'));
    if (languageCode.section(QLatin1Char('-'), 0, 0) != QLatin1String("en")) headings = env.neighbours->headingsForLanguage(languageCode);

    auto invocation = std::make_shared<Invocation>();
    invocation->onPartial = request.onPartial;
    // Holds the thin but valid recap of the first attempt while the second runs, so a failed retry
    // cannot cost the user a usable result.
    std::optional<Json> fallback;
    // Closes the invocation. The last text must go out before active is cleared, since publish
    // refuses everything afterwards. nullopt sends nothing, whereas an empty text is sent and
    // replaces the partial shown so far.
    auto finishWith = [&](const std::optional<QString> &partial) {
        if (partial) invocation->publish(*partial, std::nullopt);
        invocation->active = false;
        ++invocation->token;
    };
    auto fallbackRecap = [&]() -> QString { return fallback ? QString::fromStdString((*fallback)["recap"].get<std::string>()) : QString(); };

    std::shared_ptr<assistant::ModelGateway> gateway;
    // A gateway that cannot be opened is stored instead of thrown: the loop is then skipped and
    // the error gets the same mapping as a failed request.
    std::exception_ptr failure;
    try {
        QCoro::Task<std::shared_ptr<assistant::ModelGateway>> making = models->openGateway();
        gateway = co_await std::move(making);
        if (!gateway) throw std::runtime_error("LLMService not available");
        logger().i(QStringLiteral("LLMService initialized successfully"));
    } catch (...) {
        failure = std::current_exception();
    }
    const QString provider = gateway ? gateway->provider() : QString();

    // The loop is left only with failure set. A second attempt either returns or records an
    // exception, because both retries below require attempt 1 and the topic list can be dropped
    // just once.
    for (int attempt = 1; !failure && attempt <= 2; ++attempt) {
        const int token = ++invocation->token;
        logger().i(attempt == 1 ? QStringLiteral("Generating summary") : QStringLiteral("Retrying summary generation after incomplete response"));
        auto stream = std::make_shared<AttemptStream>();
        auto stop = std::make_shared<AsyncEvent>();
        // Holds its state through shared pointers, captured by value, because a late chunk may
        // still call it after this coroutine has moved on or ended.
        std::function<void()> onUpdate = [invocation, stream, token] {
            if (!invocation->active || invocation->token != token) return;
            const QString &all = *stream->buffer;
            // A buffer shorter than what was already read cannot be a continuation, so the decoder
            // and the last text start over.
            if (all.size() < stream->consumed) {
                stream->decoder.reset();
                stream->lastPublished.clear();
                stream->consumed = all.size();
                return;
            }
            const QString decoded = stream->decoder.addChunk(all.mid(stream->consumed));
            stream->consumed = all.size();
            if (decoded != stream->lastPublished) {
                stream->lastPublished = decoded;
                invocation->publish(decoded, token);
            }
        };
        try {
            QCoro::Task<void> sending = gateway->stream(stream->buffer, onUpdate, QStringLiteral("summary"), llmRequest, stop, true);
            // The limit applies to one attempt, so a retry gets the full time again.
            QCoro::Task<void> limited = withTimeout(std::move(sending), kGenerationLimit);
            co_await std::move(limited);
        } catch (const TimeoutError &) {
            // Tells the abandoned stream to stop. A timeout is not retried: the thin recap is
            // returned if there is one, else a generic failure.
            stop->set();
            logger().e(QStringLiteral("Summary generation timed out after 900 seconds"));
            finishWith(fallbackRecap());
            if (fallback) co_return *fallback;
            co_return buildFailureSummary(QStringLiteral("generic"));
        } catch (const LLMException &e) {
            // A local model without room for the topic list tries once more without it.
            if (e.code() == QStringLiteral("context_too_long") && provider == QLatin1String("local") && candidates &&
                !context.topicListBlock.isEmpty()) {
                dropTopicList();
                // Undoes the loop's increment, so sending the shortened prompt does not use up one
                // of the two attempts.
                --attempt;
                continue;
            }
            failure = std::current_exception();
            break;
        } catch (...) {
            failure = std::current_exception();
            break;
        }
        const JsonExtractionResult extracted = JsonHandler::extractJsonDetailed(*stream->buffer);
        logger().i(QStringLiteral("Raw response received: %1 characters").arg(stream->buffer->size()));
        std::optional<Json> result;
        // A lossy extraction is refused even if it holds a recap, as text may have been lost on
        // the way; it leads to the retry below.
        if (!extracted.data.empty() && !extracted.wasLossy) {
            // With the topic list dropped the resolver is offered an empty array, in keeping with
            // the prompt that was sent.
            const Json offered = candidates ? *candidates : Json::array();
            const std::shared_ptr<topics::ArtifactTopicSource> topicSource = env.topics;
            result = buildSummaryResultFromParsedJson(
                extracted.data, actionItemsLabel, keyPointsLabel, sessionSummaryLabel,
                [&](const Json &value) { return topicSource->resolve(value, offered); }, headings);
        }
        if (result) {
            const QString recap = QString::fromStdString((*result)["recap"].get<std::string>());
            // Asks for a fuller recap once, and only for a long transcript. With the option on and
            // this provider, 12000 characters and a single "## " heading cause a retry, while 7999
            // characters are accepted as they are. A second thin answer is accepted too, since
            // attempt is then 2.
            if (request.retryThinRecap && attempt == 1 && provider == QLatin1String("portkey") && request.transcript.size() >= 8000 &&
                countH2Sections(recap) <= 1) {
                logger().w(QStringLiteral("Summary recap has only an overview section; retrying (attempt=%1, transcriptLength=%2)")
                               .arg(attempt)
                               .arg(request.transcript.size()));
                // Silences the first attempt at once. If it held token 1 this makes 2 and the next
                // attempt takes 3, so its late chunks match neither.
                ++invocation->token;
                fallback = std::move(result);
                continue;
            }
            // No closing text is sent, because the caller receives the full recap in the returned
            // result.
            finishWith(std::nullopt);
            co_return *result;
        }
        const QString method = jsonExtractionMethodName(extracted.method);
        if (attempt == 1) {
            logger().w(QStringLiteral("Summary JSON extraction incomplete; retrying (attempt=%1, method=%2, wasLossy=%3, responseLength=%4)")
                           .arg(attempt)
                           .arg(method, extracted.wasLossy ? QStringLiteral("true") : QStringLiteral("false"))
                           .arg(stream->buffer->size()));
            ++invocation->token;
            continue;
        }
        // The retry gave nothing usable, so the first attempt's thin recap is shown again in place
        // of the broken partial and returned as a success.
        if (fallback) {
            finishWith(fallbackRecap());
            co_return *fallback;
        }
        logger().w(QStringLiteral("Summary JSON extraction terminal failure (method=%1, wasLossy=%2, responseLength=%3)")
                       .arg(method, extracted.wasLossy ? QStringLiteral("true") : QStringLiteral("false"))
                       .arg(stream->buffer->size()));
        // An empty text clears the partial, so no half recap stays on display beside the failure.
        finishWith(QString());
        co_return buildFailureSummary(QStringLiteral("generic"));
    }

    // A failed request (or gateway): mapped to a failure summary; a lifecycle cancellation is raised.
    const QString kind = LlmErrorMessageResolver::kindFor(failure);
    try {
        // Throwing the stored exception again lets the typed handlers sort it. failure must not be
        // null here, which the ways out of the loop ensure.
        std::rethrow_exception(failure);
    } catch (const LLMException &e) {
        // Cancellation is no result: the display is cleared and the exception travels on through
        // generateSummary, even when a thin recap is at hand.
        if (LlmErrorMessageResolver::isCancellationKind(kind)) {
            logger().i(QStringLiteral("Summary generation cancelled by lifecycle cleanup"));
            finishWith(QString());
            throw;
        }
        if (e.code() == QStringLiteral("prompt_too_large")) {
            logger().w(QStringLiteral("Summary generation rejected (code=%1, promptChars=%2, limit=%3)")
                           .arg(*e.code())
                           .arg(promptChars)
                           .arg(LlmPromptSizeGuard::kMaxPromptChars));
            // Without a thin recap nothing is published, unlike the general ending below, which
            // then sends an empty text.
            finishWith(fallback ? std::optional<QString>(fallbackRecap()) : std::nullopt);
            if (fallback) co_return *fallback;
            co_return buildFailureSummary(kind, QStringLiteral("prompt_too_large"));
        }
        logger().e(QStringLiteral("Summary generation failed with LLM error: %1 (code=%2)").arg(e.message(), e.code().value_or(QStringLiteral("null"))));
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Summary generation failed: %1").arg(QString::fromUtf8(e.what())));
    }
    // Common ending for the failures that were only logged above: the thin recap wins over the
    // error, otherwise the mapped kind tells the caller what went wrong.
    finishWith(fallbackRecap());
    if (fallback) co_return *fallback;
    co_return buildFailureSummary(kind);
}
