/*
 * Turns one chat request into a growing answer and a single closing callback.
 * LLMController::sendRequest owns the exchange: the service appends to a shared buffer, and a
 * queued decode on the event loop reads that buffer and hands the whole answer so far to the
 * caller. ChatAnswerDecoder keeps state between those decodes, so update must see the buffer as it
 * grows and finish comes last. Failures are caught inside the coroutine and reach the caller as
 * short texts from errorMessage, never as exceptions of the exchange.
 */
#include "features/assistant/llm_controller.h"

#include <QNetworkInformation>
#include <QNetworkInterface>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <memory>

#include "l10n/localization_manager.h"
#include "runtime/task_helpers.h"
#include "core/text/json_handler.h"
#include "core/ai/llm_exception.h"
#include "features/assistant/llm_service.h"
#include "runtime/logger.h"
#include "core/text/model_output_sanitizer.h"
#include "core/config/settings.h"
#include "core/text/text_whitespace.h"
#include "runtime/json_variant.h"

using nlohmann::ordered_json;

namespace {

const QString kTimeoutPartial = QStringLiteral("Unable to complete the response due to timeout.");
const QString kTimeoutWhole = QStringLiteral("Request timed out. Please try again.");
const QString kFailedPartial = QStringLiteral("Unable to complete the response. Please try again.");
const QString kFailedWhole = QStringLiteral("An error occurred. Please try again.");

// The value must be a JSON string, as get throws for other types; the callers test is_string
// first.
QString jsonText(const ordered_json &v) { return QString::fromStdString(v.get<std::string>()); }

}  // namespace

// ---- the answer decoder

std::optional<QString> ChatAnswerDecoder::body(const QString &text) {
    const QString rest = trimLeftWhitespace(text);
    if (!rest.startsWith(QLatin1Char('`'))) return rest;
    // The text so far may be a beginning of the fence: "``" or "```js" gives nullopt, so half a
    // fence is never shown as an answer. "```json" alone also waits, because the pattern below
    // needs a whitespace character after it.
    const QString fence = QStringLiteral("```json");
    if (fence.startsWith(rest.toLower())) return std::nullopt;
    static const QRegularExpression opening(QStringLiteral("^```(?:json)?\\s"), QRegularExpression::CaseInsensitiveOption);
    if (const auto m = opening.match(rest); m.hasMatch()) return trimLeftWhitespace(QStringView(rest).mid(m.capturedLength()));
    return rest;
}

// Items that are not strings or are blank are skipped without using up a place: ["", 5, "a", "b",
// "c", "d"] gives a, b, c. A value that is not an array gives an empty list.
QStringList ChatAnswerDecoder::sanitizeFollowUps(const ordered_json &value) {
    QStringList out;
    if (!value.is_array()) return out;
    for (const auto &item : value) {
        if (!item.is_string()) continue;
        const QString text = trimWhitespace(jsonText(item));
        if (text.isEmpty()) continue;
        out << text;
        if (out.size() == 3) break;
    }
    return out;
}

// An empty text or a repeat of the last one is not published and leaves the state untouched, so
// finish yields nullopt when streaming already delivered the same final answer.
std::optional<QString> ChatAnswerDecoder::publish(const QString &s, bool grows) {
    if (s.isEmpty() || s == lastAnswer_) return std::nullopt;
    // A prefix is promised only when both this text and the last one come from the same streaming
    // string. With "Hel" published and "Hello" now, the value is 3; after a plain text or a
    // restart it is 0.
    unchangedPrefix_ = grows && lastFromStream_ ? lastAnswer_.size() : 0;
    lastFromStream_ = grows;
    lastAnswer_ = s;
    return s;
}

std::optional<QString> ChatAnswerDecoder::update(const QString &fullText) {
    // The shown text only grows while one answer streams; a shorter text is a replaced answer.
    // No copy of the whole text is kept: it would make every later append of the caller's buffer
    // copy it again.
    if (fullText.size() < lastSize_) {
        // The replaced text is not decoded in this call. The state returns to undecided, and the
        // next call examines the new text from its start.
        fieldDecoder_.reset();
        streaming_ = false;
        lastFromStream_ = false;
        fed_ = 0;
        lastSize_ = fullText.size();
        return std::nullopt;
    }
    lastSize_ = fullText.size();
    if (streaming_) {
        // The answer object is being decoded: only the new tail is read.
        if (fullText.size() > fed_) fieldDecoder_.addChunk(fullText.mid(fed_));
        fed_ = fullText.size();
        return publish(fieldDecoder_.value(), true);
    }
    const std::optional<QString> b = body(fullText);
    if (!b || b->isEmpty()) return std::nullopt;
    // Plain text is published as it came, with leading whitespace and fence included; the stripped
    // body serves only to choose the case.
    if (!b->startsWith(QLatin1Char('{'))) return publish(fullText);
    // Only an object whose first key is "answer" can be shown while it streams. With another key
    // first, nothing is published until finish parses the whole object.
    static const QRegularExpression answerFirst(QStringLiteral("^\\{\\s*\"answer\"\\s*:"));
    if (answerFirst.match(*b).hasMatch()) {
        fieldDecoder_.reset();
        // lastAnswer_ may stem from an earlier text, so the first value of this stream must not
        // count as a continuation of it.
        lastFromStream_ = false;
        fieldDecoder_.addChunk(*b);
        // The decoder was given the body, yet fed_ counts in the full text, because later calls
        // cut the new tail out of the full text.
        fed_ = fullText.size();
        streaming_ = true;
        return publish(fieldDecoder_.value(), true);
    }
    return std::nullopt;
}

std::optional<QString> ChatAnswerDecoder::finish(const QString &fullText) {
    const std::optional<QString> b = body(fullText);
    if (!b) return std::nullopt;
    if (!b->startsWith(QLatin1Char('{'))) {
        // The model may have put prose before the object. If an object with a string "answer" can
        // be extracted, only that answer is shown; otherwise the whole text is the answer.
        if (auto object = JsonHandler::extractJsonObject(*b); object && object->contains("answer") && (*object)["answer"].is_string()) {
            if (object->contains("followups")) followUps_ = sanitizeFollowUps((*object)["followups"]);
            return publish(jsonText((*object)["answer"]));
        }
        return publish(fullText);
    }
    // Only a fence at the very end is removed, since the JSON parser would reject it. Backticks
    // inside the answer string stay.
    static const QRegularExpression closingFence(QStringLiteral("\\s*```\\s*\\z"));
    QString unfenced = *b;
    unfenced.remove(closingFence);
    // A parse failure becomes a discarded value, so the failed case goes on to the cut-off
    // handling below instead of throwing.
    const ordered_json decoded = JsonVariant::parseText(unfenced.toStdString()).value_or(ordered_json(ordered_json::value_t::discarded));
    if (!decoded.is_discarded() && decoded.is_object()) {
        if (decoded.contains("answer") && decoded["answer"].is_string()) {
            if (decoded.contains("followups")) followUps_ = sanitizeFollowUps(decoded["followups"]);
            return publish(jsonText(decoded["answer"]));
        }
        // Valid JSON without a string "answer" has nothing to show, and raw JSON is not passed on
        // in its place.
        return std::nullopt;
    }
    // The object did not parse, for instance because the stream broke off. A fresh decoder reads
    // the body again and recovers the part of the answer that arrived.
    IncrementalJsonStringFieldDecoder cutOff(QStringLiteral("answer"));
    cutOff.addChunk(*b);
    if (cutOff.hasStarted()) return publish(cutOff.value());
    static const QRegularExpression objectStart(QStringLiteral("^\\{\\s*\""));
    // Text such as "{x} is a set" begins with a brace but not with a quoted key, so it is shown as
    // plain text. A lone "{" or an object cut off before its answer string gives nullopt.
    if (!objectStart.match(*b).hasMatch() && trimWhitespace(*b) != QLatin1String("{")) return publish(fullText);
    return std::nullopt;
}

// ---- the controller

LLMController::LLMController(QObject *parent) : QObject(parent), connectivity_(&LLMController::systemHasConnection) {}

void LLMController::onInit() { logger().i(QStringLiteral("LLM Controller initialized with provider: ") + Settings::instance().llmAPI()); }

bool LLMController::systemHasConnection() {
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        if (QNetworkInformation *info = QNetworkInformation::instance()) {
            const auto reachability = info->reachability();
            // Any known state other than Disconnected counts as connected, even one that reaches
            // only the local network. Unknown falls through to the interface list.
            if (reachability == QNetworkInformation::Reachability::Disconnected) return false;
            if (reachability != QNetworkInformation::Reachability::Unknown) return true;
        }
    }
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &i : interfaces) {
        const auto flags = i.flags();
        // An interface counts when it is up, running, not loopback and has at least one address.
        // This shows a usable link, not that a server can be reached.
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        if (!i.addressEntries().isEmpty()) return true;
    }
    return false;
}

Clock::Duration LLMController::requestTimeoutForProvider(const QString &provider) {
    return provider == QLatin1String("local") ? Clock::Duration(kLocalTimeout) : Clock::Duration(kCloudTimeout);
}

QString LLMController::errorMessage(const std::exception_ptr &error, bool isPartial) {
    const QString timeoutText = isPartial ? kTimeoutPartial : kTimeoutWhole;
    const QString failedText = isPartial ? kFailedPartial : kFailedWhole;
    // The exception is copied out of the handler so that the mapping below can run after the try
    // block. The pointer must hold an exception, as rethrowing a null one is undefined.
    std::optional<LLMException> llm;
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError &) {
        return timeoutText;
    } catch (const LLMException &e) {
        llm = e;
    } catch (...) {
        return failedText;
    }
    const QString kind = LlmErrorMessageResolver::kindForCode(llm->code());
    LocalizationManager *context = LocalizationManager::current();
    // With a localization context the kind picks a translated text. Without one, the listed kinds
    // show the exception's own message. A kind matched by neither branch goes on to the timeout
    // test.
    if (context) {
        const AppLocalizations l = context->localizations();
        if (LlmErrorMessageResolver::isPccKind(kind)) return LlmErrorMessageResolver::pccDescriptions(l).value(kind);
        if (kind == QLatin1String("context_too_long")) return l.localAiContextTooLongError();
        if (kind == QLatin1String("prompt_too_large")) return l.aiRequestTooLargeError();
        // The selected user-added local model's name comes with the local model catalogue.
        if (kind == QLatin1String("custom_model_access_lost")) return l.localAiCustomModelLostAccessDescription(QString());
        if (kind == QLatin1String("local_model_missing") || kind == QLatin1String("local_model_disabled")) return l.localAiModelNotReady();
        if (kind == QLatin1String("local_worker_temporarily_unavailable")) return l.localAiTemporarilyUnavailableError();
        if (kind == QLatin1String("local_generation_stalled")) return l.localAiGenerationStalledError();
        if (kind == QLatin1String("local_capacity_insufficient")) return l.localAiModelNeedsMoreMemory();
        if (kind == QLatin1String("local_android_memory_insufficient")) return l.localAiAndroidMemoryRefusalError();
        if (kind == QLatin1String("local_capacity_evidence_unavailable")) return l.localAiMemoryCouldNotBeDetermined();
    } else {
        static const QStringList ownMessage{
            "custom_model_access_lost",         "local_model_missing",         "local_model_disabled",
            "local_worker_temporarily_unavailable", "local_generation_stalled", "local_capacity_insufficient",
            "local_android_memory_insufficient", "local_capacity_evidence_unavailable"};
        if (ownMessage.contains(kind)) return llm->message();
    }
    // Last resort for errors that carry a timeout only in their wording: "Connection timed out"
    // gets the timeout text, and anything else the general one.
    const QString lower = llm->message().toLower();
    if (lower.contains(QLatin1String("timed out")) || lower.contains(QLatin1String("timeout"))) return timeoutText;
    return failedText;
}

namespace {

// State of one exchange, held by shared_ptr because the queued timer and the service's callbacks
// may outlive a step of the coroutine.
struct ChatCall {
    std::shared_ptr<QString> buffer = std::make_shared<QString>();
    ChatAnswerDecoder decoder;
    bool useDecoder = false;
    bool finished = false;
    bool hasVisibleText = false;
    // The last text passed on: its length and whether it holds a '<' (every prompt tag starts
    // with one), so a streamed answer that only grew needs only its new part searched.
    qsizetype passedSize = -1;
    bool passedHasAngle = false;
    bool updateQueued = false;  // a decode waits for the next turn of the event loop
};

}  // namespace

QCoro::Task<void> LLMController::sendRequest(std::vector<Message> messages, ChatCallbacks callbacks) {
    const QString route = Settings::instance().llmAPI();
    // The local provider needs no network, so the probe is not even called for it. An empty probe
    // counts as connected.
    if (route != QLatin1String("local") && !(connectivity_ ? connectivity_() : true)) {
        if (callbacks.onError) callbacks.onError(QStringLiteral("No internet connection available. Please check your network settings."), std::nullopt);
        co_return;
    }
    auto call = std::make_shared<ChatCall>();
    // Only these two routes have their answers decoded as JSON objects; for the others the buffer
    // itself is the answer.
    call->useDecoder = route == QLatin1String("portkey") || route == QLatin1String("pcc");
    const auto passOn = [call, callbacks](const std::optional<QString> &text, qsizetype unchanged) {
        if (call->finished || !text) return;
        // The shortcut holds only if the unchanged prefix is exactly the text passed on last.
        // After "Hello" (5 units), "Hello you" with prefix 5 needs only " you" searched for '<'.
        // The initial passedSize of -1 never matches.
        const bool grew = unchanged > 0 && unchanged == call->passedSize;
        const bool hasAngle = grew ? call->passedHasAngle || QStringView(*text).sliced(unchanged).contains(QLatin1Char('<'))
                                   : text->contains(QLatin1Char('<'));
        call->passedSize = text->size();
        call->passedHasAngle = hasAngle;
        const QString result = hasAngle ? stripPromptTags(*text) : *text;
        if (!result.isEmpty()) call->hasVisibleText = true;
        if (callbacks.onAnswer) callbacks.onAnswer(result);
    };
    const auto decodeNow = [call, passOn] {
        // Cleared before decoding, so a chunk that arrives from here on can queue the next decode.
        call->updateQueued = false;
        if (!call->useDecoder) return passOn(*call->buffer, 0);
        const std::optional<QString> answer = call->decoder.update(*call->buffer);
        passOn(answer, call->decoder.unchangedPrefix());
    };
    // Every update hands the caller the whole answer so far. The chunks of one network read come
    // in one go, so they are decoded and passed on once, on the next turn of the event loop: once
    // per chunk would copy the growing answer once per chunk.
    const QPointer<LLMController> self(this);
    const auto update = [call, decodeNow, self] {
        if (call->updateQueued || call->finished || !self) return;
        call->updateQueued = true;
        // The controller is the timer's context object, so a decode still waiting when the
        // controller is destroyed does not run.
        QTimer::singleShot(0, self.data(), decodeNow);
    };
    auto invalidated = std::make_shared<AsyncEvent>();
    std::exception_ptr failure;
    bool timedOut = false;
    try {
        // Creating the service can throw too and lands in the same handlers, but its duration is
        // not part of the time limit, which covers only the request below.
        std::shared_ptr<LLMService> service = co_await LLMService::create();
        Request request;
        request.maxTokens = 4096;
        request.stream = true;
        request.messages = std::move(messages);
        const QString intent = QStringLiteral("chat");
        // The limit follows the provider the service was built with, not the route read at the
        // start.
        const Clock::Duration limit = requestTimeoutForProvider(service->provider());
        QCoro::Task<void> work = service->sendRequest(call->buffer, update, intent, std::move(request), invalidated);
        QCoro::Task<void> limited = withTimeout(std::move(work), limit);
        co_await std::move(limited);
    } catch (const TimeoutError &) {
        timedOut = true;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    // Chunks may have arrived since the last turn of the event loop. The timer still fires later,
    // but finds finished set and passes nothing on.
    if (call->updateQueued) decodeNow();  // the last chunks, before the answer is finished
    if (!failure) {
        if (call->useDecoder) {
            passOn(call->decoder.finish(*call->buffer), 0);
            // Follow-ups are delivered after the final answer text and before onComplete, and only
            // when there are some.
            if (!call->decoder.followUps().isEmpty() && callbacks.onFollowUps) callbacks.onFollowUps(call->decoder.followUps());
        }
        call->finished = true;
        if (callbacks.onComplete) callbacks.onComplete();
        co_return;
    }
    // The time limit withdraws the request: the exchange closes and a local generation ends.
    if (timedOut) invalidated->set();
    // A failed answer is finished as well, so that a cut-off JSON answer shows what arrived. This
    // must precede finished, which blocks passOn, and the reading of hasVisibleText.
    if (call->useDecoder) passOn(call->decoder.finish(*call->buffer), 0);
    call->finished = true;
    const bool partial = call->hasVisibleText;
    if (timedOut) {
        logger().e(QStringLiteral("Request timed out"));
        if (callbacks.onError) callbacks.onError(errorMessage(failure, partial), partial);
        co_return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const LLMException &e) {
        // A cancelled generation is reported through onCancelled instead of onError, so the user
        // sees no error text for it.
        if (LlmErrorMessageResolver::kindForCode(e.code()) == QLatin1String("cancelled")) {
            logger().i(QStringLiteral("Local LLM request cancelled by lifecycle cleanup"));
            if (callbacks.onCancelled) callbacks.onCancelled();
            co_return;
        }
        logger().e(QStringLiteral("LLM request failed: ") + e.message());
        if (callbacks.onError) callbacks.onError(errorMessage(failure, partial), partial);
        co_return;
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Unexpected error in LLMController"), LogError(e));
    } catch (...) {
        logger().e(QStringLiteral("Unexpected error in LLMController"));
    }
    // Reached only for exceptions that are neither a timeout nor an LLMException.
    if (callbacks.onError) callbacks.onError(QStringLiteral("An unexpected error occurred. Please try again."), partial);
}
