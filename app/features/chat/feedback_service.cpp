/*
 * Runs one live-suggestion cycle over the active session: a cheap pre-filter, a coach request that
 * proposes suggestions, a judge request that scores them, and the display of the best accepted
 * one. Session and transcript changes feed observeTranscript, which keeps the window of recent
 * talk that both prompts quote. A session token taken when the cycle starts is compared with the
 * current session after the long awaits, so a result for an ended or changed session is dropped.
 * The coroutines hold a QPointer to the service and check it after an await before touching
 * members again.
 */
#include "features/chat/feedback_service.h"

#include "core/prompts/company_context_block.h"
#include "core/prompts/custom_session_type_prompt_composer.h"
#include "core/prompts/live_coach_prompts.h"
#include "core/prompts/live_judge_prompts.h"
#include "core/prompts/prompt_library.h"
#include "core/transcript/name_accuracy_directive.h"
#include "features/chat/live_suggestion_rules.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QPointer>

#include <algorithm>
#include <stdexcept>

using live_suggestions::Json;

namespace {

// Failure kinds, matched exactly, that may raise a toast; kinds starting with "pcc_" are admitted
// as well by the prefix test below. Every other kind is logged without a toast.
const QStringList kNoticeKinds{QStringLiteral("local_worker_temporarily_unavailable"),
                               QStringLiteral("local_capacity_evidence_unavailable"),
                               QStringLiteral("local_capacity_geometry_unknown"), QStringLiteral("local_capacity_insufficient"),
                               QStringLiteral("local_android_memory_insufficient")};

bool isPrivateCloudKind(const QString &kind) { return kind.startsWith(QLatin1String("pcc_")); }

// A column that is absent and one that is null both read as an empty string, so callers need one
// isEmpty test for "no value".
QString rowText(const QVariantMap &row, const char *key) {
    const QVariant v = row.value(QLatin1String(key));
    if (!v.isValid() || v.isNull()) return {};
    return v.toString();
}

// Thrown inside the judge's scope so that a cancellation reaches the cycle.
struct PassedOnCancellation {
    std::exception_ptr error;
};

}  // namespace

// ---- token and gate ----

bool FeedbackSessionToken::matches(const FeedbackSessionToken &other) const {
    // The local id decides first. Cloud ids are compared only when both sides have one, because a
    // session can gain its cloud id while a cycle runs: a token {7, none} still matches {7,
    // "abc"}, while {7, "abc"} and {7, "xyz"} differ.
    if (id != other.id) return false;
    if (firestoreId && other.firestoreId) return *firestoreId == *other.firestoreId;
    return true;
}

// A row without a local id gives no token. An empty cloud id is stored as nullopt rather than as
// an empty string, since matches() would otherwise compare it with a real cloud id and report a
// different session.
std::optional<FeedbackSessionToken> FeedbackSessionToken::fromRow(const QVariantMap &row) {
    const QString id = rowText(row, "id");
    if (id.isEmpty()) return std::nullopt;
    const QString cloud = rowText(row, "firestore_id");
    return FeedbackSessionToken{id, cloud.isEmpty() ? std::nullopt : std::optional<QString>(cloud)};
}

// The kind is tested before the flag is set, so an unlisted failure does not use up the notice.
// Once a listed kind has returned true, further calls return false for as long as notified_ stays
// set.
bool LocalWorkerUnavailableNoticeGate::shouldNotify(const QString &kind) {
    if (!kNoticeKinds.contains(kind) && !isPrivateCloudKind(kind)) return false;
    if (notified_) return false;
    notified_ = true;
    return true;
}

// ---- service ----

FeedbackService::FeedbackService(std::shared_ptr<LiveSessionPort> session, std::shared_ptr<LiveSuggestionSources> sources, QObject *parent)
    : QObject(parent), session_(std::move(session)), sources_(std::move(sources)) {
    // Both pointers are checked here once; the rest of the class dereferences them without
    // testing.
    if (!session_) throw std::invalid_argument("FeedbackService needs the live session");
    if (!sources_) throw std::invalid_argument("FeedbackService needs its sources");
}

// Covers a service destroyed without onClose. After onClose the list is already empty and the loop
// does nothing.
FeedbackService::~FeedbackService() {
    for (const auto &c : connections_) QObject::disconnect(c);
}

// All four sources lead to the same observer, which reads the whole current state itself, so the
// order in which they fire does not matter. The direct call at the end picks up a session that was
// already running before the connections existed.
void FeedbackService::onInit() {
    connections_.push_back(session_->watchSessionState(this, [this] { observeTranscript(); }));
    connections_.push_back(session_->watchTranscriptBinding(this, [this] { observeTranscript(); }));
    connections_.push_back(session_->watchTranscript(this, [this] { observeTranscript(); }));
    connections_.push_back(sources_->watchCurrentRow(this, [this] { observeTranscript(); }));
    observeTranscript();
}

void FeedbackService::onClose() {
    for (const auto &c : connections_) QObject::disconnect(c);
    connections_.clear();
    window_.clear();
}

// A remote value below 1 leaves the default from Limits in place. The token counts are capped at
// 1,000,000 before the cast, so a huge remote value cannot overflow int; the character limit stays
// qint64 and has no cap.
FeedbackService::Limits FeedbackService::limits() const {
    Limits l;
    if (const qint64 v = sources_->remoteInt(QStringLiteral("feedbackMaxTranscriptChars")); v >= 1) l.maxTranscriptChars = v;
    if (const qint64 v = sources_->remoteInt(QStringLiteral("feedbackMaxTokens")); v >= 1) l.coachTokens = int(std::min<qint64>(v, 1'000'000));
    if (const qint64 v = sources_->remoteInt(QStringLiteral("feedbackEvaluationMaxTokens")); v >= 1)
        l.judgeTokens = int(std::min<qint64>(v, 1'000'000));
    return l;
}

// Brings the recent-talk window up to date. It is called from the watchers and again just before
// the window's text is read, so a prompt does not depend on a change signal having arrived first.
void FeedbackService::observeTranscript() {
    // An inactive session empties the window, so talk from a finished session is not carried into
    // the next one. A session that is active but has no engine at the moment keeps what was
    // collected.
    if (!session_->isSessionActiveFlag()) {
        window_.clear();
        return;
    }
    const std::optional<FeedbackEngineView> engine = sources_->engine();
    if (!engine) return;
    ReferenceTranscriptWindow::Observation o;
    // The engine id and the session id go with the text so that the window can tell whose
    // transcript it is given. The session id joins both row ids: "7|" before the row has a cloud
    // id, "7|abc" afterwards.
    o.engineId = engine->id;
    if (const auto row = sources_->currentRow())
        o.sessionId = rowText(*row, "id") + u'|' + rowText(*row, "firestore_id");
    o.temporaryText = engine->temporaryText;
    // The session clock is passed along only when the engine supplies turns; otherwise both fields
    // keep their defaults.
    if (engine->turns) {
        o.turns = engine->turns;
        o.sessionSeconds = sources_->sessionSeconds();
    }
    window_.observe(engine->fullText, session_->isSessionPausedFlag(), o);
}

// There is no token unless the session is active and a current row with an id exists. Callers
// treat nullopt as "no session to work for".
std::optional<FeedbackSessionToken> FeedbackService::captureToken() const {
    if (!session_->isSessionActiveFlag()) return std::nullopt;
    const auto row = sources_->currentRow();
    if (!row) return std::nullopt;
    return FeedbackSessionToken::fromRow(*row);
}

// False as soon as the session has stopped, even if the same row is still current, because
// captureToken then returns nothing.
bool FeedbackService::sameSession(const FeedbackSessionToken &token) const {
    const auto now = captureToken();
    return now && now->matches(token);
}

// A failed lookup is logged and replaced by the business type, so that a cycle can still choose
// its prompts.
QString FeedbackService::effectiveSessionType() const {
    try {
        return sources_->sessionType();
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Error getting current session type, defaulting to business_meetings: ") +
                   QString::fromUtf8(e.what()));
    }
    return QStringLiteral("business_meetings");
}

// Decides whether the coach prompt is rewritten to ask for the extra answer fields. display()
// applies the same two provider names when it reads follow-ups, so the two tests have to change
// together.
bool FeedbackService::usesCloudFields() const {
    const QString provider = sources_->provider();
    return provider == QLatin1String("portkey") || provider == QLatin1String("pcc");
}

FeedbackTranscriptContext FeedbackService::transcriptContextFor(const QString &transcript) const {
    return sources_->transcriptContext(transcript, sources_->currentRow());
}

// Measures the context that would really be sent, not the raw transcript: a raw text of 90,000
// characters whose context is a 20,000-character summary passes a limit of 50,000.
bool FeedbackService::isTranscriptWithinAnalysisLimit(const QString &transcript, qint64 limit) const {
    return transcriptContextFor(transcript).text.size() <= limit;
}

QString FeedbackService::kindOf(const std::exception_ptr &error) const {
    return sources_->errorKind(error);
}

std::optional<QString> FeedbackService::codeOf(const std::exception_ptr &error) const {
    return sources_->errorCode(error);
}

// The screen is tested before the gate because shouldNotify marks the notice as given. In the
// reverse order a failure without a screen would use up the notice and nobody would have seen it.
void FeedbackService::runFailureNotice(const QString &kind) {
    if (!sources_->hasScreen()) return;
    if (!noticeGate_.shouldNotify(kind)) return;
    sources_->showErrorToast(sources_->failureTitle(), sources_->failureDescription(kind));
}

// Entry point for one cycle; true means a suggestion was shown and the session was still the same
// at the end. Exceptions from the cycle are caught here and become false, so the caller sees a
// plain yes or no.
QCoro::Task<bool> FeedbackService::analyzeFeedbackOpportunity() {
    QPointer self(this);
    bool passes = session_->isSessionActiveFlag();
    const Limits l = limits();
    if (passes) {
        observeTranscript();
        const std::optional<FeedbackEngineView> engine = sources_->engine();
        const QString full = engine ? engine->fullText : QString();
        const double seconds = sources_->sessionSeconds();
        // All of these must hold: some text in the recent window, at least 200 characters and 50
        // space-separated pieces in the full transcript, and two full minutes of session. The
        // division drops the fraction, so 119 seconds gives 1 and fails while 120 gives 2 and
        // passes.
        passes = !window_.text().trimmed().isEmpty() && full.trimmed().size() >= 200 && full.split(u' ').size() >= 50 &&
                 qint64(seconds) / 60 >= 2;
        if (passes) {
            // The limit applies to the effective context, so a long session can still qualify once
            // its transcript is summarized. The raw length appears only in the log line.
            const qint64 effective = transcriptContextFor(full).text.size();
            if (effective > l.maxTranscriptChars) {
                logger().w(QStringLiteral("Transcript too long for feedback analysis: %1 effective chars (raw: %2, limit: %3)")
                               .arg(effective)
                               .arg(full.size())
                               .arg(l.maxTranscriptChars));
                passes = false;
            }
        }
    }
    if (!passes) {
        logger().i(QStringLiteral("Feedback analysis skipped - pre-filter conditions not met"));
        co_return false;
    }
    // The session flag can be set while there is no current row yet, so passing the pre-filter
    // does not guarantee a token.
    const auto token = captureToken();
    if (!token) {
        logger().i(QStringLiteral("Feedback analysis skipped - no active session token at entry"));
        co_return false;
    }
    try {
        QCoro::Task<bool> cycle = runCycle(*token);
        const bool shown = co_await std::move(cycle);
        co_return shown;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // The service may have been destroyed while the cycle was suspended, and kindOf reads
        // sources_, so this test has to come first.
        if (!self) co_return false;
        const QString kind = kindOf(error);
        // A cancellation is a normal end of a cycle: it is logged as information and raises no
        // toast.
        if (kind == QLatin1String("cancelled")) {
            logger().i(QStringLiteral("Feedback analysis cancelled by lifecycle cleanup"));
        } else {
            logger().e(QStringLiteral("Error during feedback analysis (kind=%1)").arg(kind), LogError::fromException(error));
            runFailureNotice(kind);
        }
        co_return false;
    }
}

// The topic is optional for the prompts. A scope without a loader, or a loader that throws a
// standard exception, gives an empty block and the request goes on without it.
QCoro::Task<QString> FeedbackService::topicContextBlock(FeedbackTopicScope scope) {
    QPointer self(this);
    if (!scope.context) co_return QString();
    try {
        QCoro::Task<QString> loading = scope.context();
        const QString context = co_await std::move(loading);
        if (!self) co_return QString();
        co_return live_suggestions::buildFeedbackTopicContextBlock(context, scope.usesTopicBackground, scope.topicName);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Error getting topic context for feedback"), e);
        co_return QString();
    }
}

// The steps run strictly in turn: attachments, topic scope, coach, judge, display. The token is
// taken by value so that it lives in the coroutine frame across the awaits; after each of the
// waiting steps the session is compared with it again.
QCoro::Task<bool> FeedbackService::runCycle(FeedbackSessionToken token) {
    QPointer self(this);
    const auto row = sources_->currentRow();
    {
        // A session without a cloud id passes an empty string. The wait comes before the requests
        // because their prompts include the photo and document blocks.
        QCoro::Task<void> waiting = sources_->waitForAttachments(token.firestoreId.value_or(QString()));
        co_await std::move(waiting);
        if (!self || !sameSession(token)) co_return false;
    }
    FeedbackTopicScope scope;
    {
        QCoro::Task<FeedbackTopicScope> resolving = sources_->resolveTopicScope(row);
        scope = co_await std::move(resolving);
        if (!self || !sameSession(token)) co_return false;
    }
    // A scope may come without a validity test. Filling in one that returns true lets the later
    // checks call it directly, where an empty std::function would throw.
    if (!scope.stillCurrent) scope.stillCurrent = [] { return true; };

    QCoro::Task<std::vector<Json>> coaching = coachRequest(scope);
    const std::vector<Json> suggestions = co_await std::move(coaching);
    if (!self) co_return false;
    if (!sameSession(token)) {
        logger().i(QStringLiteral("Feedback dropped after suggestion generation - session changed"));
        co_return false;
    }
    // Summary upkeep runs before the test for an empty list, so it also happens in cycles that
    // produce no suggestion. A standard exception from it is logged and does not cost the user the
    // suggestions already generated.
    try {
        sources_->maintainSummary();
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error in _maybeGenerateSummary"), e);
    }
    if (suggestions.empty()) {
        logger().i(QStringLiteral("No feedback suggestions generated"));
        co_return false;
    }
    // Checked once more before the second model request, so that no judging is paid for when the
    // topic or the session has moved on.
    if (!scope.stillCurrent() || !sameSession(token)) co_return false;

    QCoro::Task<std::optional<Json>> judging = judgeRequest(scope, suggestions);
    const std::optional<Json> chosen = co_await std::move(judging);
    if (!self) co_return false;
    if (!sameSession(token)) {
        logger().i(QStringLiteral("Feedback dropped after evaluation - session changed"));
        co_return false;
    }
    // No choice covers both outcomes of judging that are not a cancellation: nothing passed the
    // criteria, or the request failed and was already logged.
    if (!chosen) {
        logger().i(QStringLiteral("No feedback met quality threshold"));
        co_return false;
    }
    logger().i(QStringLiteral("Feedback approved for display: %1 chars").arg(live_suggestions::messageOf(*chosen).size()));
    if (!scope.stillCurrent() || !sameSession(token)) {
        logger().i(QStringLiteral("Feedback dropped at display gate - session changed"));
        co_return false;
    }
    QCoro::Task<bool> showing = display(token, *chosen);
    const bool shown = co_await std::move(showing);
    co_return shown;
}

// ---- coach ----

QCoro::Task<std::vector<Json>> FeedbackService::coachRequest(FeedbackTopicScope scope) {
    QPointer self(this);
    // The callback given to withShownHistory returns no value, so the list comes back through this
    // shared object. It stays empty if the service is gone by the time the callback's coroutine
    // starts.
    auto result = std::make_shared<std::vector<Json>>();
    QCoro::Task<void> scoped = sources_->withShownHistory([this, scope, result](std::optional<FeedbackReferenceHistory> history) {
        // The inner coroutine is a lambda without captures and receives everything as parameters.
        // Parameters are copied into the coroutine frame, whereas captures would live in the
        // lambda object, which can be destroyed while the coroutine is still suspended.
        return [](QPointer<FeedbackService> service, FeedbackTopicScope s, std::optional<FeedbackReferenceHistory> h,
                  std::shared_ptr<std::vector<Json>> out) -> QCoro::Task<void> {
            if (!service) co_return;
            QCoro::Task<std::vector<Json>> inner = service->coachInScope(std::move(s), std::move(h));
            *out = co_await std::move(inner);
        }(QPointer<FeedbackService>(this), scope, std::move(history), result);
    });
    co_await std::move(scoped);
    // Reads only the shared result and no member, so it needs no test that the service still
    // exists.
    co_return *result;
}

// One coach (or judge) request: the topic block, the context messages, the answer; none when the
// service went away meanwhile.
QCoro::Task<std::optional<QString>> FeedbackService::askModel(bool coach, FeedbackTopicScope scope,
                                                              std::optional<FeedbackReferenceHistory> history,
                                                              std::vector<Json> suggestions) {
    QPointer self(this);
    QCoro::Task<QString> topic = topicContextBlock(scope);
    const QString topicBlock = co_await std::move(topic);
    if (!self) co_return std::nullopt;
    const QString type = effectiveSessionType();
    QCoro::Task<std::vector<FeedbackMessage>> building = buildContextMessages(coach, history, type, topicBlock, std::move(suggestions));
    std::vector<FeedbackMessage> messages = co_await std::move(building);
    if (!self) co_return std::nullopt;
    FeedbackModelRequest request;
    request.intent = coach ? QStringLiteral("feedback_analysis") : QStringLiteral("feedback_evaluation");
    // The limits are read again here, after the awaits, so a remote value that changed while the
    // messages were built already applies to this request.
    request.maxTokens = coach ? limits().coachTokens : limits().judgeTokens;
    request.messages = std::move(messages);
    // With a shown history the request carries the history's own validity hooks, which let the
    // sender notice that the quoted material is no longer current. Without one the request keeps
    // its defaults.
    if (history) {
        request.isCurrent = history->isCurrent;
        request.invalidated = history->invalidated;
    }
    QCoro::Task<QString> sending = sources_->send(std::move(request));
    QString answer = co_await std::move(sending);
    if (!self) co_return std::nullopt;
    // Recorded as soon as an answer arrives, for coach and judge alike and before it is parsed, so
    // an answer that yields no usable suggestion still counts as a success for the notice gate.
    noticeGate_.recordSuccess();
    co_return answer;
}

// Turns one coach answer into the list to be judged: parse, drop incomplete texts and numeric
// speaker labels, then drop repeats of what the chat shows. A failure becomes an empty list, which
// runCycle treats as "nothing generated".
QCoro::Task<std::vector<Json>> FeedbackService::coachInScope(FeedbackTopicScope scope, std::optional<FeedbackReferenceHistory> history) {
    QPointer self(this);
    try {
        // Must be read before history is moved into askModel. The parser needs to know whether the
        // request was made with a history.
        const bool withHistory = history.has_value();
        QCoro::Task<std::optional<QString>> asking = askModel(true, std::move(scope), std::move(history), {});
        const std::optional<QString> answer = co_await std::move(asking);
        if (!self || !answer) co_return {};
        const std::vector<Json> parsed = live_suggestions::parseSuggestionList(*answer, withHistory);
        const live_suggestions::CleanedSuggestions cleaned = live_suggestions::cleanSuggestions(parsed);
        if (cleaned.incomplete > 0)
            logger().i(QStringLiteral("Filtered out %1 incomplete/truncated suggestion(s)").arg(cleaned.incomplete));
        if (cleaned.numericSpeaker > 0)
            logger().i(QStringLiteral("Filtered out %1 suggestion(s) containing numeric speaker labels").arg(cleaned.numericSpeaker));
        // Read after the answer came back, so items added to the chat while the model was working
        // are also considered when looking for repeats.
        const std::vector<FeedbackChatItem> items = sources_->chatItems();
        QStringList shown;
        bool hasItems = false;
        // Welcome items count for nothing. Items without a question supply the texts to compare
        // with; items with a question only set hasItems. A chat holding a welcome, one question
        // with its answer and one suggestion therefore gives one text and hasItems true.
        for (const FeedbackChatItem &item : items) {
            if (item.isWelcome) continue;
            hasItems = true;
            if (item.question.isEmpty()) shown << item.answer;
        }
        const auto deduplicated = live_suggestions::filterDuplicateSuggestions(cleaned.kept, shown, hasItems);
        for (int i = 0; i < deduplicated.exact; ++i) logger().i(QStringLiteral("Filtered out duplicate suggestion"));
        for (int i = 0; i < deduplicated.nearDuplicates; ++i) logger().i(QStringLiteral("Filtered out near-duplicate suggestion"));
        co_return deduplicated.kept;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self) co_return {};
        const QString kind = kindOf(error);
        // The cancellation ends here as an empty list instead of being rethrown, unlike in
        // judgeInScope.
        if (kind == QLatin1String("cancelled")) {
            logger().i(QStringLiteral("Feedback suggestion generation cancelled by lifecycle cleanup"));
            co_return {};
        }
        const QString line = QStringLiteral("Error generating feedback suggestions (kind=%1): ").arg(kind);
        // An expired reference request is logged as information rather than as an error. It still
        // goes through runFailureNotice like the other failures, where its kind decides about a
        // toast.
        if (codeOf(error) == QStringLiteral("reference_request_expired"))
            logger().i(line + exceptionText(error));
        else
            logger().e(line + exceptionText(error), LogError::fromException(error));
        runFailureNotice(kind);
        co_return {};
    }
}

// ---- judge ----

QCoro::Task<std::optional<Json>> FeedbackService::judgeRequest(FeedbackTopicScope scope, std::vector<Json> suggestions) {
    // With nothing to judge, no model request is made.
    if (suggestions.empty()) co_return std::nullopt;
    auto result = std::make_shared<std::optional<Json>>();
    QCoro::Task<void> scoped =
        sources_->withShownHistory([this, scope, suggestions, result](std::optional<FeedbackReferenceHistory> history) {
            // Built like the coach's callback: parameters instead of captures, and the result
            // handed back through the shared object, which stays nullopt if the service is gone.
            return [](QPointer<FeedbackService> service, FeedbackTopicScope s, std::vector<Json> list,
                      std::optional<FeedbackReferenceHistory> h, std::shared_ptr<std::optional<Json>> out) -> QCoro::Task<void> {
                if (!service) co_return;
                QCoro::Task<std::optional<Json>> inner = service->judgeInScope(std::move(s), std::move(list), std::move(h));
                *out = co_await std::move(inner);
            }(QPointer<FeedbackService>(this), scope, suggestions, std::move(history), result);
        });
    co_await std::move(scoped);
    co_return *result;
}

QCoro::Task<std::optional<Json>> FeedbackService::judgeInScope(FeedbackTopicScope scope, std::vector<Json> suggestions,
                                                               std::optional<FeedbackReferenceHistory> history) {
    QPointer self(this);
    std::exception_ptr cancellation;
    try {
        const bool withHistory = history.has_value();
        // The suggestions are copied, not moved, because chooseSuggestion needs the same list in
        // the same order: the judge's evaluations refer to suggestions by their index.
        QCoro::Task<std::optional<QString>> asking = askModel(false, std::move(scope), std::move(history), suggestions);
        const std::optional<QString> answer = co_await std::move(asking);
        if (!self || !answer) co_return std::nullopt;
        const Json evaluations = live_suggestions::parseEvaluationList(*answer, withHistory);
        co_return chooseSuggestion(suggestions, evaluations);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self) co_return std::nullopt;
        const QString kind = kindOf(error);
        if (kind == QLatin1String("cancelled")) {
            logger().i(QStringLiteral("Feedback quality judgment cancelled by lifecycle cleanup"));
            cancellation = error;
        } else {
            const QString line = QStringLiteral("Error judging feedback quality (kind=%1): ").arg(kind);
            if (codeOf(error) == QStringLiteral("reference_request_expired"))
                logger().i(line + exceptionText(error));
            else
                logger().e(line + exceptionText(error), LogError::fromException(error));
            runFailureNotice(kind);
            co_return std::nullopt;
        }
    }
    // Reached only for a cancellation, since the other paths have returned, so the pointer is not
    // null here. Rethrowing keeps a cancelled judgment apart from one that approved nothing.
    std::rethrow_exception(cancellation);
}

// Picks the accepted suggestion that meets the most criteria, or none. Evaluations whose index
// does not fit the list are dropped first; at() below would throw on such an index and end the
// judgment as a failure.
std::optional<Json> FeedbackService::chooseSuggestion(const std::vector<Json> &suggestions, const Json &evaluations) {
    const int count = int(suggestions.size());
    const live_suggestions::SanitizedEvaluations sanitized = live_suggestions::sanitizeEvaluations(evaluations, count);
    if (sanitized.dropped > 0)
        logger().w(QStringLiteral("Judge returned %1 evaluations for %2 suggestions; dropped %3 out-of-range")
                       .arg(sanitized.received)
                       .arg(count)
                       .arg(sanitized.dropped));
    logger().i(QStringLiteral("Judge evaluated %1 suggestions").arg(sanitized.kept.size()));
    const auto token = captureToken();
    // True when the last suggestion displayed by this service belonged to the current session.
    // Only the local id is compared. effectiveEvaluation uses it to treat the first suggestion of
    // a session differently from later ones.
    const bool hasPrior = lastDisplayedSessionId_ && token && *lastDisplayedSessionId_ == token->id;
    const int threshold = sources_->threshold();
    const QString userName = sources_->userDisplayName();
    struct Accepted {
        int index;
        int score;
    };
    std::vector<Accepted> accepted;
    for (const live_suggestions::KeptEvaluation &kept : sanitized.kept) {
        const Json effective = live_suggestions::effectiveEvaluation(kept.evaluation, hasPrior);
        const int score = live_suggestions::calculateCriteriaScore(effective);
        const QString message = live_suggestions::messageOf(suggestions.at(std::size_t(kept.index)));
        // A rejection may carry an empty log text, in which case the suggestion is passed over
        // silently.
        if (const auto rejection = live_suggestions::rejectionFor(effective, message, threshold, userName)) {
            if (!rejection->log.isEmpty()) logger().i(rejection->log);
            continue;
        }
        accepted.push_back({kept.index, score});
    }
    logger().i(QStringLiteral("Judge approval rate: %1/%2").arg(accepted.size()).arg(sanitized.kept.size()));
    if (accepted.empty()) {
        logger().i(QStringLiteral("No feedback met strict criteria"));
        return std::nullopt;
    }
    // The sort is stable, so equal scores keep the order of the judge's list. With index 2 scoring
    // 3, index 0 scoring 4 and index 1 scoring 4, the order becomes 0, 1, 2 and suggestion 0 is
    // chosen.
    std::stable_sort(accepted.begin(), accepted.end(), [](const Accepted &a, const Accepted &b) { return a.score > b.score; });
    logger().i(QStringLiteral("Selected feedback with score %1/%2 criteria met").arg(accepted.front().score).arg(live_suggestions::kCriteriaCount));
    return suggestions.at(std::size_t(accepted.front().index));
}

// ---- messages ----

QCoro::Task<std::vector<FeedbackMessage>> FeedbackService::buildContextMessages(bool coach, std::optional<FeedbackReferenceHistory> history,
                                                                               QString sessionType, QString topicContext,
                                                                               std::vector<Json> suggestions) {
    // Several sources are awaited one after another, and the service can disappear during each
    // wait. An empty list is returned in that case; askModel makes the same test before it uses
    // the messages.
    QPointer self(this);
    using namespace live_suggestions;
    const QString userName = sources_->userDisplayName();
    QString preferred;
    {
        QCoro::Task<QString> reading = sources_->preferredLanguageName();
        preferred = co_await std::move(reading);
        if (!self) co_return {};
    }
    std::optional<QString> transcriptLanguage;
    {
        QCoro::Task<std::optional<QString>> reading = sources_->transcriptLanguageName();
        transcriptLanguage = co_await std::move(reading);
        if (!self) co_return {};
    }
    const QString language = buildFeedbackLanguagePrompt(preferred, transcriptLanguage);
    const QString name = buildFeedbackNamePrompt(userName);
    const bool active = session_->isSessionActiveFlag();
    const QString completed = buildFeedbackCompletedSessionBlock(active);
    const std::vector<FeedbackChatItem> items = sources_->chatItems();
    const QString chatHistory = buildFeedbackChatHistoryBlock(items) + (history ? history->prompt : QString());
    QString userContext;
    // The user context is an extra: a standard exception leaves it empty and the prompt is built
    // without it.
    try {
        userContext = session_->userContextBlock();
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Error loading user session context"), e);
    }
    const QString vocabulary = sources_->vocabularyBlock();
    QString notes;
    if (sources_->currentRow()) {
        QCoro::Task<QString> reading = sources_->notesBlock();
        notes = co_await std::move(reading);
        if (!self) co_return {};
    }
    // The transcript is read after the language and notes lookups, so it includes what was said
    // during those waits. The window is refreshed right after it, which keeps the recent talk and
    // the full text close to the same moment.
    const std::optional<FeedbackEngineView> engine = sources_->engine();
    const QString full = engine ? engine->fullText : QString();
    const FeedbackTranscriptContext context = transcriptContextFor(full);
    observeTranscript();
    const QString recent = window_.text();
    const QString liveContext = buildFeedbackLiveContextPrompt(coach, recent, coach && sources_->provider() == QLatin1String("portkey"));
    const qint64 minutes = qint64(sources_->sessionSeconds()) / 60;
    // The savings are estimated at four characters per token: 40,000 original characters and 8,000
    // summarized ones give 10,000 - 2,000 = about 8,000 tokens.
    if (context.isSummarized)
        logger().i(QStringLiteral("Using summarized transcript context: %1 chars (original: %2 chars, savings: ~%3 tokens)")
                       .arg(context.text.size())
                       .arg(context.originalLength)
                       .arg(context.originalLength / 4 - context.text.size() / 4));
    const QString transcript = feedbackTranscriptText(context.text, context.isSummarized);

    // The photo and document blocks share a third each of what the transcript, the notes and the
    // recent talk leave of the request's limit.
    const qint64 remainder = limits().maxTranscriptChars - context.text.size();
    // With a history, its recorder is passed to both the photo and the document block so that the
    // passages they show are retained. Without one an empty recorder is passed.
    const attachments::ShownPassagesRecorder record = history ? history->retainSources : attachments::ShownPassagesRecorder();
    const std::optional<QVariantMap> liveRow = sources_->currentRow();
    const std::optional<FeedbackSessionToken> live = liveRow ? FeedbackSessionToken::fromRow(*liveRow) : std::nullopt;
    const QString cloudId = live && live->firestoreId ? *live->firestoreId : QString();
    {
        // With a remainder of 5,000, notes of 600 and recent talk of 1,400 characters, the share
        // is 3,000 / 3 = 1,000. A larger share stops at 1,200, and a negative one, when the
        // transcript has used up the limit, becomes 0.
        const qint64 budget = std::clamp<qint64>((remainder - notes.size() - liveContext.size()) / 3, 0, 1200);
        QCoro::Task<QString> reading = sources_->photosBlock(cloudId, int(budget), record);
        notes += co_await std::move(reading);
        if (!self) co_return {};
    }
    // The company context: its text joins the user context, its passages follow the documents.
    attachments::SessionPromptContextSource::CompanyPrompt company;
    {
        QCoro::Task<attachments::SessionPromptContextSource::CompanyPrompt> reading = sources_->companyContext(recent, sessionType, kCompanyContextChars);
        company = co_await std::move(reading);
        if (!self) co_return {};
        userContext += renderCompanyContextBlock(company.text);
    }
    QString documents;
    {
        // By now notes also contains the photo block, so photos reduce what the documents may
        // take, as do the characters reserved for the file directives. If 6,000 characters are
        // left, the third is 2,000 and the cap makes it 1,500.
        const qint64 budget =
            std::clamp<qint64>((remainder - notes.size() - kFileFactDirectivesChars - liveContext.size()) / 3, 0, 1500);
        QCoro::Task<QString> reading = sources_->documentsBlock(cloudId, recent, sessionType, int(budget), record);
        documents = co_await std::move(reading);
        if (!self) co_return {};
    }
    documents += company.documents;
    const QString calendar = session_->calendarBlock();
    const QString typeName = getSessionTypeDisplayName(sessionType);
    const std::optional<CustomSessionTypeSnapshot> custom = sources_->customSessionType();

    // Both branches add four messages and the final instruction is the fifth, so the roles
    // alternate and the list ends with a user message. The assistant messages are fixed text
    // written here, not earlier model answers.
    std::vector<FeedbackMessage> messages;
    FinalInstructionParts final;
    final.notes = notes;
    final.documents = documents;
    final.chatHistory = chatHistory;
    final.minutes = minutes;
    final.liveContext = liveContext;
    if (coach) {
        QString prompt = getAnalyzerPrompt(sessionType);
        // The rewritten prompt asks for the fields that display() later reads for these same
        // providers.
        if (usesCloudFields()) prompt = rewriteCoachPromptForCloudFields(prompt);
        const QString extended = userContext + CustomSessionTypePromptComposer::suggestionRoleBlock(custom);
        messages.push_back({QStringLiteral("user"), prompt + completed + language + buildNameAccuracyDirective(NameDirectiveContext::Feedback) +
                                                        calendar + topicContext + extended + vocabulary + name});
        messages.push_back({QStringLiteral("assistant"),
                            QStringLiteral("I understand. I will analyze ") + typeName +
                                QStringLiteral(" transcripts and generate valuable feedback suggestions in the specified JSON "
                                               "format. Please provide the transcript for analysis.")});
        messages.push_back({QStringLiteral("user"), buildFeedbackTranscriptMessageContent(typeName, transcript)});
        messages.push_back({QStringLiteral("assistant"),
                            QStringLiteral("I've reviewed the transcript. Please provide any session notes and the conversation "
                                           "history so I can ensure my suggestions are relevant and don't repeat previous "
                                           "feedback.")});
    } else {
        // The judge gets the calibration text instead of the coach's name-accuracy, vocabulary and
        // custom-role parts. The suggestions travel in its transcript message below, next to the
        // talk they are measured against.
        messages.push_back({QStringLiteral("user"), getJudgePrompt(sessionType) + feedbackJudgeCalibration() + language + calendar +
                                                        topicContext + userContext + name});
        messages.push_back({QStringLiteral("assistant"),
                            QStringLiteral("I understand. I will evaluate feedback suggestions and determine if they should be "
                                           "displayed to help the user be more effective. Please provide the suggestions to "
                                           "evaluate.")});
        messages.push_back({QStringLiteral("user"), buildFeedbackJudgeTranscriptContent(typeName, transcript, suggestions)});
        messages.push_back({QStringLiteral("assistant"),
                            QStringLiteral("I've reviewed the transcript and suggestions. Please provide any session notes and the "
                                           "conversation history so I can check for repetition.")});
    }
    messages.push_back({QStringLiteral("user"), buildFeedbackFinalInstructionContent(coach, typeName, final)});
    co_return messages;
}

// ---- display ----

QCoro::Task<bool> FeedbackService::display(FeedbackSessionToken token, Json suggestion) {
    // Adds the suggestion to the chat first, then counts it, emits the event and sends the
    // notification, comparing the session between the steps. A false result can therefore also
    // mean that the suggestion was added but the session changed before the end.
    QPointer self(this);
    try {
        const QString provider = sources_->provider();
        const bool cloudFields = provider == QLatin1String("portkey") || provider == QLatin1String("pcc");
        const QString message = live_suggestions::messageOf(suggestion);
        // The short form is read for one provider only, follow-ups for two; for others the fields
        // are left out even if the answer contains them.
        const std::optional<QString> shortText =
            provider == QLatin1String("portkey") ? live_suggestions::shortFormOf(suggestion) : std::nullopt;
        const QStringList followups = cloudFields ? live_suggestions::followUpsOf(suggestion) : QStringList{};
        QCoro::Task<QString> adding = sources_->addSuggestion(message, followups, shortText);
        const QString suggestionId = co_await std::move(adding);
        if (!self) co_return false;

        // Only the last session is remembered. A different id restarts the count, and so does the
        // very first display, because an empty optional differs from every id. chooseSuggestion
        // reads the same field to see whether the session already had a suggestion.
        if (lastDisplayedSessionId_ != token.id) displayedInSessionCount_ = 0;
        lastDisplayedSessionId_ = token.id;
        const int before = displayedInSessionCount_;
        ++displayedInSessionCount_;
        // The first suggestion of a session is "first", the second and third are "2_3", and from
        // the fourth on it is "4_plus". The count before the increment picks out the first, the
        // count after it separates the other two.
        const QString bucket = before == 0                    ? QStringLiteral("first")
                               : displayedInSessionCount_ <= 3 ? QStringLiteral("2_3")
                                                               : QStringLiteral("4_plus");
        if (const auto analyticsId = sources_->analyticsSessionId()) sources_->logSuggestionShown(*analyticsId, bucket);

        logger().i(QStringLiteral("Feedback streaming display started"));
        if (!sameSession(token)) {
            logger().i(QStringLiteral("Notification skipped - session changed during display"));
            co_return false;
        }
        {
            FeedbackSuggestionEvent event;
            bool numeric = false;
            const qint64 localId = token.id.toLongLong(&numeric);
            // An id such as "42" sets the numeric field; one that does not parse as a whole number
            // leaves it at its default, and the event is still sent.
            if (numeric) event.localSessionId = localId;
            event.message = message;
            event.cloudSessionId = token.firestoreId.value_or(QString());
            event.sessionType = effectiveSessionType();
            event.suggestionId = suggestionId;
            // A failed event is logged and must not keep the user from getting the notification,
            // so this exception is handled here and not by the outer catch.
            try {
                QCoro::Task<void> emitting = sources_->createSuggestionEvent(std::move(event));
                co_await std::move(emitting);
            } catch (const std::exception &e) {
                logger().w(QStringLiteral("Failed to emit suggestion.created webhook event: ") + QString::fromUtf8(e.what()));
            }
            if (!self) co_return false;
        }
        // A session that is being stopped can still count as the same session, so stopping is
        // tested separately before the user is notified.
        if (!sameSession(token) || sources_->isSessionStopping()) {
            logger().i(QStringLiteral("Notification skipped - session changed during webhook await"));
            co_return false;
        }
        // The setting is read at this point, so switching notifications off while the event was
        // being sent still takes effect. A failed send is logged and the suggestion still counts
        // as shown.
        if (sources_->notificationsEnabled()) {
            try {
                QCoro::Task<void> sending = sources_->sendNotification(message);
                co_await std::move(sending);
                logger().i(QStringLiteral("Feedback notification sent"));
            } catch (const std::exception &e) {
                logger().w(QStringLiteral("Failed to send feedback notification: ") + QString::fromUtf8(e.what()));
            }
            if (!self) co_return false;
        }
        // The notification was awaited too, so the session is compared a last time. Returning
        // false here keeps a suggestion from the previous session from being reported as shown for
        // the present one.
        if (!sameSession(token)) {
            logger().i(QStringLiteral("Skipping markFeedbackDisplayed - session changed during notification await"));
            co_return false;
        }
        co_return true;
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error displaying feedback"), e);
        co_return false;
    }
}
