#include "features/meeting_ai/transcript_summary_service.h"

#include "core/prompts/llm_output_style_prompt.h"
#include "features/assistant/ports.h"
#include "features/local_ai/ports.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QPointer>
#include <QRegularExpression>

#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

const QString kBackgroundNote = QStringLiteral(
    "[The summary is background and may describe questions that later text has closed. The later transcript wins when it "
    "answers, assigns or decides an earlier item.]");

const QString kFirstChunkRules = QStringLiteral(
    "\n- State facts chronologically (who said what, what was discussed, any decisions)"
    "\n- Use past tense (\"discussed\", \"decided\", \"mentioned\")"
    "\n- Keep product/company/people names consistent and accurate"
    "\n- 250-500 words"
    "\n- No headers, no bullet points - just flowing narrative paragraphs"
    "\n- No meta-commentary (don't start with \"This segment...\" or \"In this conversation...\")"
    "\n- No closing remarks - more content will be appended later");

const QString kLaterChunkRules = QStringLiteral(
    "\n- Pick up where the existing summary left off"
    "\n- State new facts chronologically"
    "\n- Use past tense, same style as existing summary"
    "\n- Keep names consistent with how they appear in the existing summary"
    "\n- 250-500 words"
    "\n- No headers or section markers"
    "\n- Don't repeat information from the existing summary"
    "\n- No meta-commentary (don't start with \"In this segment...\" or \"Continuing...\"); never mention the segment, its "
    "boundaries or that text was cut off"
    "\n- No closing remarks - more content will be appended later");

bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

// The clean boundary at or before `end`: after the last blank line, sentence end, line break or
// blank within the 200 characters before it, else `end` itself (never inside a surrogate pair).
qint64 cleanBoundary(const QString &text, qint64 end) {
    const qint64 length = text.size();
    if (end >= length) return length;
    if (end <= 0) return 0;
    const qint64 windowStart = std::max<qint64>(0, end - TranscriptSummaryService::kBoundaryWindowChars);
    const QString window = text.mid(windowStart, end - windowStart);

    const qsizetype blankLine = window.lastIndexOf(QStringLiteral("\n\n"));
    if (blankLine >= 0) return windowStart + blankLine + 2;

    static const QRegularExpression sentenceEnd(QStringLiteral("(?:[.!?]\\s+|[。！？]\\s*)"));
    qsizetype lastSentenceEnd = -1;
    for (auto it = sentenceEnd.globalMatch(window); it.hasNext();) {
        lastSentenceEnd = it.next().capturedEnd();
    }
    if (lastSentenceEnd >= 0) return windowStart + lastSentenceEnd;

    const qsizetype lineBreak = window.lastIndexOf(QLatin1Char('\n'));
    if (lineBreak >= 0) return windowStart + lineBreak + 1;
    for (qsizetype i = window.size() - 1; i >= 0; --i) {
        if (isBlank(window.at(i))) return windowStart + i + 1;
    }
    if (text.at(end - 1).isHighSurrogate()) return end - 1;
    return end;
}

QCoro::Task<QString> sendThroughGateway(std::shared_ptr<assistant::ModelRequests> models, QString intent, Request request) {
    QCoro::Task<std::shared_ptr<assistant::ModelGateway>> opening = models->openGateway();
    const std::shared_ptr<assistant::ModelGateway> gateway = co_await std::move(opening);
    QCoro::Task<QString> sending = gateway->send(std::move(intent), std::move(request));
    co_return co_await std::move(sending);
}

TranscriptSummaryService::SendRequest sendingThrough(std::shared_ptr<assistant::ModelRequests> models) {
    if (!models) throw std::invalid_argument("TranscriptSummaryService: models must not be null");
    return [models = std::move(models)](QString intent, Request request) {
        return sendThroughGateway(models, std::move(intent), std::move(request));
    };
}

}  // namespace

TranscriptSummaryService::TranscriptSummaryService(std::shared_ptr<assistant::ModelRequests> models, std::shared_ptr<LiveSession> live,
                                                   QObject *parent)
    : TranscriptSummaryService(sendingThrough(std::move(models)), std::move(live), parent) {}

TranscriptSummaryService::TranscriptSummaryService(SendRequest send, std::shared_ptr<LiveSession> live, QObject *parent)
    : QObject(parent), send_(std::move(send)), live_(std::move(live)) {
    if (!live_) throw std::invalid_argument("TranscriptSummaryService: live session must not be null");
}

TranscriptContext TranscriptSummaryService::getContextForLLM(const QString &transcript,
                                                              const std::optional<TranscriptSummaryState> &state) {
    TranscriptContext context;
    context.originalLength = transcript.size();
    if (transcript.size() > kTriggerChars && state && state->hasSummary() && state->summarizedUpToPosition < transcript.size()) {
        context.text = kBackgroundNote + QStringLiteral("\n\n<earlier_conversation_summary>\n") + state->accumulatedSummary +
                       QStringLiteral("\n</earlier_conversation_summary>\n\n<recent_verbatim_transcript>\n") +
                       transcript.mid(state->summarizedUpToPosition) + QStringLiteral("\n</recent_verbatim_transcript>");
        context.isSummarized = true;
    } else {
        context.text = transcript;
    }
    return context;
}

TranscriptContext TranscriptSummaryService::contextForCurrentSession(const QString &transcript) const {
    std::optional<TranscriptSummaryState> state;
    if (const auto row = live_->currentSession()) state = storedStateOf(*row);
    return getContextForLLM(transcript, state);
}

bool TranscriptSummaryService::shouldGenerateSummary(const std::optional<TranscriptSummaryState> &state, const QString &transcript) {
    const qint64 position = state ? state->summarizedUpToPosition : 0;
    const qint64 length = transcript.size();
    if (position > 0 && position >= length) {
        logger().w(QStringLiteral("Stale summary state detected: summarizedPosition (%1) >= transcript.length (%2). Treating as fresh "
                                  "transcript.")
                       .arg(position)
                       .arg(length));
        return length >= kTriggerChars;
    }
    return length - position >= kTriggerChars;
}

std::optional<qint64> TranscriptSummaryService::computeChunkEndPosition(const QString &transcript, qint64 startPosition) {
    const qint64 target = qint64(transcript.size()) - kMinTailChars;
    if (startPosition >= target) {
        logger().i(QStringLiteral("No new content to summarize (target: %1, already summarized: %2)").arg(target).arg(startPosition));
        return std::nullopt;
    }
    qint64 tentative = target;
    if (target - startPosition > kMaxChunkChars) {
        tentative = startPosition + kMaxChunkChars;
        logger().i(QStringLiteral("Summary backlog %1 chars exceeds maxChunkChars (%2); summarizing one chunk and leaving the rest for the "
                                  "next cycle")
                       .arg(target - startPosition)
                       .arg(kMaxChunkChars));
    }
    const qint64 boundary = cleanBoundary(transcript, tentative);
    if (boundary > startPosition) return boundary;
    logger().i(QStringLiteral("Clean boundary at %1 not past current position %2").arg(boundary).arg(startPosition));
    return std::nullopt;
}

QString TranscriptSummaryService::sessionKeyOf(const Json &row) {
    if (!row.is_object()) return {};
    if (auto it = row.find("firestore_id"); it != row.end()) {
        if (it->is_string() && !it->get_ref<const std::string &>().empty()) return QString::fromStdString(it->get<std::string>());
        if (it->is_number_integer()) return QString::number(it->get<qint64>());
    }
    if (auto it = row.find("id"); it != row.end()) {
        if (it->is_number_integer()) return QString::number(it->get<qint64>());
        if (it->is_string() && !it->get_ref<const std::string &>().empty()) return QString::fromStdString(it->get<std::string>());
    }
    return {};
}

std::optional<TranscriptSummaryState> TranscriptSummaryService::storedStateOf(const Json &row) {
    if (!row.is_object()) return std::nullopt;
    const auto it = row.find("transcript_summary_state");
    if (it == row.end() || !it->is_string()) return std::nullopt;
    return TranscriptSummaryState::fromDatabaseString(QString::fromStdString(it->get<std::string>()));
}

bool TranscriptSummaryService::isGenerationInProgress(const QString &sessionKey) const { return inProgress_.contains(sessionKey); }

QString TranscriptSummaryService::buildPrompt(const QString &segment, const QString &summarySoFar, const QString &language) {
    QString prompt;
    if (summarySoFar.isEmpty()) {
        prompt = QStringLiteral("Summarize this conversation segment as a factual narrative.\n\n<segment>\n") + segment +
                 QStringLiteral("\n</segment>\n\nWrite a narrative summary of what happened in this segment:") + kFirstChunkRules;
    } else {
        prompt = QStringLiteral("Continue this rolling conversation summary with the new segment.\n\n<summary_so_far>\n") + summarySoFar +
                 QStringLiteral("\n</summary_so_far>\n\n<new_segment>\n") + segment +
                 QStringLiteral("\n</new_segment>\n\nContinue the narrative summary with what happened in the new segment:") +
                 kLaterChunkRules;
    }
    prompt += QStringLiteral("\n\nIMPORTANT: Write your response in ") + language +
              QStringLiteral(". Do not respond in any other language.") + germanLlmOutputStylePromptForLanguage(language);
    return prompt;
}

QCoro::Task<QString> TranscriptSummaryService::requestSummary(QString segment, QString summarySoFar, QString language) {
    try {
        Request request;
        request.maxTokens = kMaxOutputTokens;
        request.stream = false;
        request.messages.push_back(Message{QStringLiteral("user"), buildPrompt(segment, summarySoFar, language)});
        QCoro::Task<QString> sending = send_(QStringLiteral("transcript_summary"), std::move(request));
        const QString answer = co_await std::move(sending);
        co_return answer.trimmed();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (LlmErrorMessageResolver::isCancellation(error)) {
            logger().i(QStringLiteral("Transcript summary generation cancelled by lifecycle cleanup"));
        } else {
            logger().e(QStringLiteral("LLM summary generation failed (kind=%1)").arg(LlmErrorMessageResolver::kindFor(error)),
                       LogError::fromException(error));
        }
    }
    co_return QString();
}

QCoro::Task<std::optional<TranscriptSummaryState>> TranscriptSummaryService::generateSummaryChunk(
    std::optional<TranscriptSummaryState> state, QString transcript, QString language, StateCallback onStateUpdated,
    QString sessionKey) {
    if (inProgress_.contains(sessionKey)) {
        logger().i(QStringLiteral("Summary generation already in progress for session %1, skipping").arg(sessionKey));
        co_return std::nullopt;
    }
    inProgress_.insert(sessionKey);
    QPointer self(this);
    // The mark goes on every way out, also when the service is gone.
    struct Unmark {
        QPointer<TranscriptSummaryService> service;
        QString key;
        ~Unmark() {
            if (service) service->inProgress_.remove(key);
        }
    } unmark{self, sessionKey};

    try {
        qint64 start = state ? state->summarizedUpToPosition : 0;
        QString summary = state ? state->accumulatedSummary : QString();
        const qint64 length = transcript.size();
        if (start > 0 && start >= length) {
            logger().w(QStringLiteral("Stale summary state in generateSummaryChunk: summarizedPosition (%1) >= fullTranscript.length (%2). "
                                      "Resetting to fresh state.")
                           .arg(start)
                           .arg(length));
            start = 0;
            summary.clear();
        }
        const std::optional<qint64> end = computeChunkEndPosition(transcript, start);
        if (!end) co_return std::nullopt;
        logger().i(QStringLiteral("Generating summary chunk: chars %1 to %2 (transcript length: %3)").arg(start).arg(*end).arg(length));

        QCoro::Task<QString> requesting = requestSummary(transcript.mid(start, *end - start), summary, language);
        const QString answer = co_await std::move(requesting);
        if (!self) co_return std::nullopt;
        if (answer.isEmpty()) {
            logger().w(QStringLiteral("Summary generation returned empty, will retry next cycle"));
            co_return std::nullopt;
        }
        QString combined = summary.isEmpty() ? answer : summary + QStringLiteral("\n\n") + answer;
        logger().i(QStringLiteral("Summary updated: %1 chars total, covers up to position %2").arg(combined.size()).arg(*end));
        TranscriptSummaryState next = TranscriptSummaryState::make(std::move(combined), *end, Clock::instance().now());
        if (onStateUpdated) {
            QCoro::Task<void> storing = onStateUpdated(next);
            co_await std::move(storing);
        }
        co_return next;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (LlmErrorMessageResolver::isCancellation(error)) {
            logger().i(QStringLiteral("Transcript summary chunk cancelled by lifecycle cleanup"));
        } else {
            logger().e(QStringLiteral("Error generating summary chunk (kind=%1)").arg(LlmErrorMessageResolver::kindFor(error)),
                       LogError::fromException(error));
        }
    }
    co_return std::nullopt;
}

void TranscriptSummaryService::maybeGenerateSummary() {
    fireAndForget(runMaintenance(), QStringLiteral("Error in _maybeGenerateSummary"), FailureLogLevel::Error);
}

QCoro::Task<void> TranscriptSummaryService::runMaintenance() {
    const std::optional<Json> row = live_->currentSession();
    if (!row) co_return;
    const QString key = sessionKeyOf(*row);
    if (key.isEmpty() || inProgress_.contains(key)) co_return;

    const QString transcript = live_->liveTranscript();
    const std::optional<TranscriptSummaryState> state = storedStateOf(*row);
    if (!state) {
        const auto stored = row->find("transcript_summary_state");
        if (stored != row->end() && !stored->is_null() && !(stored->is_string() && stored->get_ref<const std::string &>().empty())) {
            logger().w(QStringLiteral("Error getting summary state: "),
                       LogError(QStringLiteral("unreadable stored state (%1 bytes)").arg(stored->dump().size())));
        }
    }
    if (!shouldGenerateSummary(state, transcript)) co_return;
    logger().i(QStringLiteral("Triggering transcript summary generation (length: %1, position: %2)")
                   .arg(transcript.size())
                   .arg(state ? state->summarizedUpToPosition : 0));

    QPointer self(this);
    QCoro::Task<QString> reading = live_->preferredLanguage();
    const QString language = co_await std::move(reading);
    if (!self) co_return;
    // The chunk is for the session whose transcript was read; a switch while the language was read ends it.
    const std::optional<Json> after = live_->currentSession();
    if (!after || sessionKeyOf(*after) != key) co_return;

    StateCallback store = [self, key](TranscriptSummaryState next) -> QCoro::Task<void> {
        if (!self) return []() -> QCoro::Task<void> { co_return; }();
        return self->storeIfStillCurrent(key, std::move(next));
    };
    fireAndForget(generateSummaryChunk(state, transcript, language, std::move(store), key),
                  QStringLiteral("Error in background summary generation"), FailureLogLevel::Error);
}

QCoro::Task<void> TranscriptSummaryService::storeIfStillCurrent(QString sessionKey, TranscriptSummaryState state) {
    const std::optional<Json> row = live_->currentSession();
    if (!row || sessionKeyOf(*row) != sessionKey) {
        logger().w(QStringLiteral("Dropping transcript summary chunk of session %1: the live session changed while it ran").arg(sessionKey));
        co_return;
    }
    QCoro::Task<void> storing = live_->storeCurrentState(state.toDatabaseString());
    co_await std::move(storing);
}
