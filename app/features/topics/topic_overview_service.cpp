/*
 * Asks a language model for a topic's overview and turns the answer into a TopicOverviewResponse.
 * One path waits for the whole answer, the other decodes it piece by piece and reports updates;
 * both take their prompt from buildRequest. regenerateAndCache wraps the first path: it finds the
 * topic, loads its sessions, generates and stores the result. Each of these coroutines takes an
 * account ticket at its start and tests it after waiting, so that one account's work does not
 * reach another. The two generating paths throw on failure, while regenerateAndCache logs the
 * error and returns nothing.
 */
#include "features/topics/topic_overview_service.h"

#include <QPointer>
#include <QRegularExpression>

#include "features/history/ports.h"
#include "features/local_ai/ports.h"
#include "features/topics/topic_context_text.h"
#include "runtime/account_guard.h"
#include "runtime/clock.h"
#include "runtime/logger.h"

namespace {

LLMException formatError(const QString &message) { return LLMException(message, false, QStringLiteral("invalid_response")); }

// A cancellation is an expected end of the work, so it is logged as information and not as an
// error.
void logFailure(const std::exception_ptr &error) {
    if (LlmErrorMessageResolver::isCancellation(error)) logger().i(QStringLiteral("Topic overview generation cancelled by lifecycle cleanup"));
    else logger().e(QStringLiteral("Error generating topic overview via LLMService"), LogError::fromException(error));
}

}  // namespace

// Another account signed in (or none) while an overview was made: what was made for the previous
// one goes no further. A cancellation, so that no caller retries or reports it.
LLMException TopicOverviewService::accountChangedError() {
    return LLMException(QStringLiteral("Topic overview generation cancelled: the account changed"), false, QStringLiteral("cancelled"));
}

TopicOverviewService::TopicOverviewService(std::shared_ptr<Sources> sources, QObject *parent) : QObject(parent), sources_(std::move(sources)) {
    // Tests the member because the parameter is already empty after the move. The other methods
    // use sources_ without a null check and rely on this one.
    if (!sources_) throw std::invalid_argument("TopicOverviewService needs its sources");
}

// Both paths send the same messages and token limit; only the stream flag differs.
Request TopicOverviewService::requestOf(const TopicOverviewRequestPayload &payload, bool stream) {
    Request request;
    request.maxTokens = kMaxOutputTokens;
    request.stream = stream;
    request.messages = {{QStringLiteral("system"), payload.systemMessage}, {QStringLiteral("user"), payload.userMessage}};
    return request;
}

QCoro::Task<TopicOverviewRequestPayload> TopicOverviewService::buildRequest(std::optional<QString> sessionType, int sessionCount,
                                                                            QString sessionsContext, QString topicName) {
    // Taken before the wait, so a change of account while the inputs are gathered is noticed.
    const AccountGuard::Ticket account = AccountGuard::instance().capture();
    TopicOverviewRequestInputs inputs;
    {
        QCoro::Task<TopicOverviewRequestInputs> gathering = sources_->requestInputs();
        inputs = co_await std::move(gathering);
        if (!account.stillCurrent()) throw accountChangedError();
    }
    // These fields are set after the wait because the assignment above replaces the whole struct.
    inputs.sessionType = std::move(sessionType);
    inputs.sessionCount = sessionCount;
    inputs.sessionsContext = std::move(sessionsContext);
    inputs.topicName = std::move(topicName);
    co_return buildTopicOverviewRequest(inputs);
}

// Has three outcomes: an empty answer gives an empty list, text that starts like JSON gives
// nullopt, and prose gives its paragraphs. For example "A\nB\n\n\nC" gives "A\nB" and "C", as a
// single line break does not split.
std::optional<QStringList> TopicOverviewService::salvageLegacyParagraphs(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return QStringList();
    const QString unfenced = stripTopicOverviewCodeFence(trimmed);
    if (unfenced.startsWith(QLatin1Char('{')) || unfenced.startsWith(QLatin1Char('['))) return std::nullopt;
    static const QRegularExpression blankLines(QStringLiteral("\n{2,}"));
    QStringList out;
    for (const QString &piece : trimmed.split(blankLines))
        if (const QString p = piece.trimmed(); !p.isEmpty()) out << p;
    return out;
}

QCoro::Task<TopicOverviewResponse> TopicOverviewService::generateOverview(std::optional<QString> sessionType, int sessionCount,
                                                                          QString sessionsContext, QString topicName) {
    try {
        // buildRequest tests a ticket of its own, but that one ends with it; this one also covers
        // the wait for the answer.
        const AccountGuard::Ticket account = AccountGuard::instance().capture();
        QCoro::Task<TopicOverviewRequestPayload> building = buildRequest(sessionType, sessionCount, sessionsContext, topicName);
        const TopicOverviewRequestPayload payload = co_await std::move(building);
        QCoro::Task<QString> sending = sources_->send(requestOf(payload, false));
        const QString answer = co_await std::move(sending);
        if (!account.stillCurrent()) throw accountChangedError();

        TopicOverviewResponse response;
        if (std::optional<TopicOverviewResponse> parsed = TopicOverviewResponse::tryParse(answer)) {
            response = *parsed;
            // The type and count of the request replace whatever the model wrote in those fields.
            if (payload.sessionType) response = response.withSessionType(*payload.sessionType);
            response = response.withSessionCount(sessionCount);
        } else {
            const std::optional<QStringList> paragraphs = salvageLegacyParagraphs(answer);
            // The text looked like JSON but did not parse. Showing it as paragraphs would put raw
            // JSON on screen, so it becomes an error.
            if (!paragraphs) {
                logger().w(QStringLiteral("Topic overview response was malformed JSON; not caching, will retry on next open"));
                throw formatError(QStringLiteral("Topic overview response was not valid JSON"));
            }
            logger().w(QStringLiteral("Topic overview payload was not valid JSON; falling back to legacy rendering"));
            response = TopicOverviewResponse::legacy(*paragraphs, sessionCount, payload.sessionType.value_or(QStringLiteral("unknown")), topicName);
        }
        // An answer with nothing to show must not be cached as a valid overview.
        if (!response.hasContent())
            throw formatError(QStringLiteral("Topic overview response was empty"));
        // A missing and an empty session type are treated alike here.
        if (!payload.sessionType || payload.sessionType->isEmpty()) response = response.withInsightsEnabled();
        co_return response.withGeneratedAt(Clock::instance().now().toLocalTime());
    } catch (...) {
        // Failures of the request, the account test and the parsing all pass through here, are
        // logged once and go on unchanged to the caller.
        logFailure(std::current_exception());
        throw;
    }
}

namespace {

// What a running stream shares with its piece handler and its timer.
struct StreamRun {
    std::unique_ptr<TopicOverviewStreamDecoder> decoder;
    // Separate from the caller's stop event, so a timeout, a decoding error or a finished answer
    // can end the stream without setting an event the caller owns.
    std::shared_ptr<AsyncEvent> upstreamStop = std::make_shared<AsyncEvent>();
    // Filled by the decoder's last update. Once set it outranks a cancellation, a timeout or an
    // error, but not a change of account.
    std::optional<TopicOverviewResponse> finished;
    // Held until the stream has ended, so that the error is not thrown through the source that
    // delivers the pieces.
    std::exception_ptr parseError;
    bool timedOut = false;
    // Set by the caller's stop or by a change of account; from then on the decoder's updates are
    // dropped.
    bool cancelled = false;
    bool sawBrace = false;
};

}  // namespace

QCoro::Task<TopicOverviewResponse> TopicOverviewService::streamOverview(std::optional<QString> sessionType, int sessionCount,
                                                                        QString sessionsContext, QString topicName,
                                                                        std::function<void(const TopicOverviewStreamUpdate &)> onUpdate,
                                                                        std::shared_ptr<AsyncEvent> stop) {
    const AccountGuard::Ticket account = AccountGuard::instance().capture();
    QCoro::Task<TopicOverviewRequestPayload> building = buildRequest(sessionType, sessionCount, sessionsContext, topicName);
    const TopicOverviewRequestPayload payload = co_await std::move(building);
    // Read once, so each update and the final response carry the same time.
    const QDateTime generatedAt = Clock::instance().now().toLocalTime();

    auto run = std::make_shared<StreamRun>();
    // The callbacks hold the run weakly. A strong reference in the decoder's callback would form a
    // cycle, as the run owns the decoder, and neither would be freed. Once this coroutine has
    // ended, lock() gives null and a late callback does nothing.
    std::weak_ptr<StreamRun> weak = run;
    run->decoder = std::make_unique<TopicOverviewStreamDecoder>(
        payload.sessionType, sessionCount, [weak, onUpdate, generatedAt](const TopicOverviewStreamUpdate &decoded) {
            auto state = weak.lock();
            if (!state || state->cancelled) return;
            TopicOverviewStreamUpdate update = decoded;
            update.response = decoded.response.withGeneratedAt(generatedAt);
            // The last update always counts as a metadata change, so a listener that refreshes
            // only on this flag still sees the final values.
            update.metadataUpdated = decoded.metadataUpdated || decoded.done;
            // Recorded before the caller's handler runs, so an exception from that handler cannot
            // lose a finished overview.
            if (update.done) state->finished = update.response;
            if (onUpdate) onUpdate(update);
        });
    // The caller's stop is only passed on: this coroutine returns once the source's stream has
    // ended, not at the moment of the stop.
    if (stop)
        stop->onSet([weak] {
            if (auto state = weak.lock()) {
                state->cancelled = true;
                state->upstreamStop->set();
            }
        });

    // The inactivity limit: from the start, then from each piece.
    std::unique_ptr<ClockTimer> idle(Clock::instance().createTimer());
    idle->setSingleShot(true);
    QObject::connect(idle.get(), &ClockTimer::timeout, [weak] {
        if (auto state = weak.lock()) {
            logger().w(QStringLiteral("Topic overview streaming timed out after 120 seconds"));
            state->timedOut = true;
            state->upstreamStop->set();
        }
    });
    idle->start(kStreamInactivityLimit);
    // A plain pointer, because the unique_ptr cannot be copied into the handler. The handler uses
    // it only after locking the run, which lives in the same coroutine as the timer.
    ClockTimer *idleTimer = idle.get();

    auto onPiece = [weak, idleTimer, account](const QString &piece) {
        auto state = weak.lock();
        // Pieces that still arrive after a stop are ignored, so they neither restart the timer nor
        // reach the decoder.
        if (!state || state->upstreamStop->isSet()) return;
        if (!account.stillCurrent()) {
            state->cancelled = true;
            state->upstreamStop->set();
            return;
        }
        // Restarted before the search for the brace, so leading prose also counts as activity.
        idleTimer->start(kStreamInactivityLimit);
        // Anything before the answer's first "{" (prose, an opening code fence) is dropped.
        QString text = piece;
        if (!state->sawBrace) {
            const qsizetype brace = text.indexOf(QLatin1Char('{'));
            if (brace < 0) return;
            state->sawBrace = true;
            // With the pieces "Sure, " and "here: {", the first is dropped and the second is fed
            // as "{"; later pieces are fed whole.
            text = text.mid(brace);
        }
        try {
            state->decoder->feed(text);
        } catch (...) {
            state->parseError = std::current_exception();
            state->upstreamStop->set();
            return;
        }
        // The overview is complete, so the stream is stopped without waiting for any text after
        // it.
        if (state->decoder->isDone()) state->upstreamStop->set();
    };

    // Not rethrown at once: a stream that was stopped on purpose may also end with an exception,
    // and the checks below find the real reason first.
    std::exception_ptr streamError;
    try {
        QCoro::Task<void> streaming = sources_->stream(requestOf(payload, true), onPiece, run->upstreamStop);
        co_await std::move(streaming);
    } catch (...) {
        streamError = std::current_exception();
    }
    idle->stop();
    // The order of these checks decides the outcome. The account comes first, so even a finished
    // overview is withheld after a change. A finished overview comes next: if the closing brace
    // arrived and the source then threw because it was stopped, the overview is still returned.
    if (!account.stillCurrent()) throw accountChangedError();
    if (run->finished) co_return *run->finished;
    if (run->cancelled) throw LLMException(QStringLiteral("Topic overview generation cancelled"), false, QStringLiteral("cancelled"));
    if (run->parseError) {
        logger().e(QStringLiteral("Topic overview stream decoder failed"), LogError::fromException(run->parseError));
        std::rethrow_exception(run->parseError);
    }
    // Tested before streamError, since the timeout itself stops the stream and an exception from
    // that stop would hide the cause.
    if (run->timedOut) throw LLMException(QStringLiteral("Topic overview generation timed out"), true, QStringLiteral("timeout"));
    if (streamError) {
        logger().e(QStringLiteral("Topic overview stream decoder failed"), LogError::fromException(streamError));
        std::rethrow_exception(streamError);
    }
    // The answer ended before the overview closed: an error, never a finished overview.
    try {
        run->decoder->finish();
    } catch (...) {
        logger().e(QStringLiteral("Topic overview stream decoder failed"), LogError::fromException(std::current_exception()));
        throw;
    }
    // Reached only if finish() returns normally, so this coroutine never ends without a value or
    // an exception.
    throw TopicOverviewParseError("Failed to parse topic overview JSON: unexpected end of input");
}

namespace {

// The first topic in list order that matches by either id wins, even if a later one matches the
// other id. The tests for a present id matter because two empty optionals compare equal: without
// them, a missing id would match the first topic that lacks one too.
std::optional<Topic> findTopic(const std::vector<Topic> &topics, const std::optional<QString> &cloudId, const std::optional<qint64> &id) {
    for (const Topic &topic : topics) {
        if (id && topic.id == id) return topic;
        if (cloudId && !cloudId->isEmpty() && (topic.firestoreId == cloudId || topic.syncDocId == cloudId)) return topic;
    }
    return std::nullopt;
}

}  // namespace

QCoro::Task<std::optional<Topic>> TopicOverviewService::regenerateAndCache(std::optional<QString> topicCloudId, std::optional<qint64> topicId) {
    // The service may be destroyed during a wait. self is tested after each one, before sources_,
    // a member, is used again.
    QPointer<TopicOverviewService> self(this);
    // The topic, its sessions and its cache all belong to the account signed in now.
    const AccountGuard::Ticket account = AccountGuard::instance().capture();
    try {
        // The list at hand is tried first, and a miss leads to a single reload. A second miss is
        // logged and is not an error.
        std::optional<Topic> topic = findTopic(sources_->topics(), topicCloudId, topicId);
        if (!topic) {
            QCoro::Task<void> reloading = sources_->loadTopics();
            co_await std::move(reloading);
            if (!self) co_return std::nullopt;
            if (!account.stillCurrent()) throw accountChangedError();
            topic = findTopic(sources_->topics(), topicCloudId, topicId);
        }
        if (!topic) {
            logger().i(QStringLiteral("[TopicInsights] Topic not found for auto-regeneration"));
            co_return std::nullopt;
        }
        const QString localId = topic->id ? QString::number(*topic->id) : QStringLiteral("null");
        // Read once and used for the session load, the type, the count and the stored overview, so
        // that they all describe the same choice of sessions.
        const bool uploadableOnly = sources_->uploadableOnly(*topic);
        QCoro::Task<std::vector<nlohmann::ordered_json>> loading = sources_->contextSessions(*topic, uploadableOnly);
        std::vector<nlohmann::ordered_json> sessions = co_await std::move(loading);
        if (!self) co_return std::nullopt;
        if (!account.stillCurrent()) throw accountChangedError();
        if (sessions.empty()) {
            logger().i(QStringLiteral("[TopicInsights] Skipping ") + localId + QStringLiteral(" regeneration (no sessions)"));
            // The skips return the topic unchanged, which a caller can tell from the nullopt of an
            // unknown topic or a failure.
            co_return topic;
        }
        std::optional<QString> sessionType;
        const QString storedType = topic->dominantSessionType.value_or(QString()).trimmed();
        // When the load reached its limit and the topic has more sessions, the loaded ones are
        // only a part, so the stored type is preferred. With a limit of N, a count of N + 1 uses
        // the stored type, while a count of exactly N works it out from the sessions.
        if (!uploadableOnly && sessions.size() >= std::size_t(topic_context_text::kSessionsLoaded) &&
            topic->sessionCount > topic_context_text::kSessionsLoaded && !storedType.isEmpty())
            sessionType = storedType;
        else
            sessionType = session_record::dominantSessionType(session_record::recordsOf(sessions));
        if (!sessionType || sessionType->trimmed().isEmpty()) {
            logger().i(QStringLiteral("[TopicInsights] Skipping ") + localId + QStringLiteral(" regeneration (no typed sessions)"));
            co_return topic;
        }
        // Must come before the next statement, which moves sessions away. The topic's own count
        // can be larger than the number of sessions loaded.
        const int sessionCount = uploadableOnly ? int(sessions.size()) : int(topic->sessionCount);
        const QString context = topic_context_text::combine(topic_context_text::limitContext(std::move(sessions), std::nullopt, std::nullopt),
                                                            topic->topicContext.value_or(QString()), topic->description.value_or(QString()),
                                                            topic->name);
        if (context.trimmed().isEmpty()) {
            logger().i(QStringLiteral("[TopicInsights] Skipping ") + localId + QStringLiteral(" regeneration (empty context)"));
            co_return topic;
        }
        QCoro::Task<TopicOverviewResponse> generating = generateOverview(sessionType, sessionCount, context, topic->name);
        const TopicOverviewResponse overview = co_await std::move(generating);
        if (!self) co_return std::nullopt;
        if (!account.stillCurrent()) throw accountChangedError();
        const QString json = overview.copyWith(std::nullopt, std::nullopt, uploadableOnly).toJsonText();
        // The same time goes to the store and into the returned topic, so the two agree.
        const QDateTime time = Clock::instance().now().toLocalTime();
        QCoro::Task<bool> storing = sources_->storeOverview(*topic, json, time);
        const bool stored = co_await std::move(storing);
        // Unlike the earlier tests this one does not throw: the store call has already finished,
        // and the result is just not handed on.
        if (!self || !account.stillCurrent()) co_return std::nullopt;
        if (!stored) {
            logger().w(QStringLiteral("[TopicInsights] Failed to cache regenerated insights for ") + localId);
            // Without a successful store the topic goes back without the new overview, so the
            // caller is not given one that was not saved.
            co_return topic;
        }
        // The returned copy carries what was just stored, so the caller can show it without
        // reloading the list.
        Topic::Changes changes;
        changes.cachedOverview = json;
        changes.overviewUpdatedAt = time;
        co_return topic->copyWith(changes);
    } catch (...) {
        // No exception leaves this method; the caller sees a failure only as nullopt. An error
        // from generateOverview was already logged there, and this entry adds its kind.
        const std::exception_ptr error = std::current_exception();
        const QString kind = LlmErrorMessageResolver::kindFor(error);
        if (LlmErrorMessageResolver::isCancellationKind(kind))
            logger().i(QStringLiteral("[TopicInsights] Auto regeneration cancelled by lifecycle cleanup"));
        else
            logger().w(QStringLiteral("[TopicInsights] Auto regeneration failed (kind=") + kind + u')', LogError::fromException(error));
    }
    co_return std::nullopt;
}
