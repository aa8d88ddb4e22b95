// The gateway's cloud proxy route: the request parts it sends (config, intent, metadata and
// headers), the diagnostic shape of an answer, and its whole and streamed exchanges.
#include "features/assistant/llm_service.h"

#include "core/ai/llm_exception.h"
#include "core/config/platform_init.h"
#include "core/config/settings.h"
#include "core/text/model_output_sanitizer.h"
#include "core/text/text_whitespace.h"
#include "features/assistant/firebase_proxy_service.h"
#include "runtime/logger.h"

#include <QCoreApplication>

#include <map>

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Sets `chunks`' cancellation off when the withdrawal event is set; never keeps the stream alive.
void cancelOnWithdrawal(const std::shared_ptr<AsyncEvent> &invalidated, const std::shared_ptr<ProxyChunkStream> &chunks) {
    // Without an event nothing can withdraw the request, so no callback is registered.
    if (!invalidated) return;
    QPointer<ProxyChunkStream> weak(chunks.get());
    // The event can outlive the stream. Qt clears a QPointer when its object is destroyed, so a
    // late withdrawal finds null and does nothing instead of calling into freed memory.
    invalidated->onSet([weak] {
        if (weak) weak->cancel();
    });
}

}  // namespace

// Picks the config id in a fixed order: the remote entry for this intent, the built-in table, the
// remote entry named "default", then a constant. A built-in entry therefore beats the remote
// default: "chat" without a remote entry of its own gets pc-chat-p-1b0147 even when a remote
// default exists, while an intent found in neither map gets that default.
QString LLMService::portkeyConfigForIntent(const QString &intent) {
    const QMap<QString, QString> remote = Settings::instance().portkeyIntentConfigs();
    // QMap::value gives an empty string for a missing key, so an absent intent and one set to an
    // empty id both go on to the choices below.
    if (const QString id = remote.value(intent); !id.isEmpty()) {
        logger().d(QStringLiteral("Using Portkey config from remote config for intent \"%1\": %2").arg(intent, id));
        return id;
    }
    logger().d(QStringLiteral("Using hardcoded Portkey config for intent \"%1\"").arg(intent));
    // The two reference intents run only with a remote entry of their own. They stop here, ahead
    // of the table and both fallbacks, so neither can go out with a config meant for other
    // intents.
    if (intent == QLatin1String("reference_pick") || intent == QLatin1String("reference_rewrite"))
        throw LLMException(QStringLiteral("Reference request configuration is unavailable"), false,
                           QStringLiteral("reference_configuration_unavailable"));
    // Built on the first call and kept. Keys match exactly, case included: "Chat" is not found
    // here and goes on to the remote default.
    static const std::map<QString, QString> kBuiltIn{
        {"speaker_app_user", "pc-speake-0c12f4"},   {"speaker_identification", "pc-speake-17d5f6"},
        {"chat", "pc-chat-p-1b0147"},               {"general", "pc-chat-p-9acd11"},
        {"session_type_setup", "pc-chat-p-9acd11"}, {"session_topic_draft", "pc-chat-p-9acd11"},
        {"summary", "pc-summar-8bca3f"},            {"meeting_minutes", "pc-meetin-7059e6"},
        {"translation", "pc-copy-o-15b226"},        {"transcript_cleanup", "pc-transc-836aad"},
        {"highlight_analysis", "pc-highli-3dcd53"}, {"feedback_analysis", "pc-feedba-5a07c1"},
        {"feedback_evaluation", "pc-feedba-4a0abe"}, {"topic_overview", "pc-topic-9da773"},
        {"transcript_summary", "pc-transc-583e25"},
    };
    if (auto it = kBuiltIn.find(intent); it != kBuiltIn.end()) return it->second;
    if (const QString id = remote.value(QStringLiteral("default")); !id.isEmpty()) {
        logger().d(QStringLiteral("Using default Portkey config from remote config: %1").arg(id));
        return id;
    }
    logger().d(QStringLiteral("Using final fallback Portkey config: pc-summar-44a05e"));
    return QStringLiteral("pc-summar-44a05e");
}

// Gives the intent name that may go out in a header, or nothing when the list for this kind of
// call lacks it. "summary" passes only when streamed, "translation" only when whole, "chat" in
// both cases and "session_topic_draft" in neither. With nothing returned, portkeyHeaders leaves
// the header out and the request still goes ahead.
std::optional<QString> LLMService::sanitizedPortkeyIntent(QString intent, bool streaming) {
    // The rename must precede the lookup, since neither list holds session_type_setup. It does not
    // affect the config id, which portkeyHeaders looks up with the original intent.
    if (intent == QLatin1String("session_type_setup")) intent = QStringLiteral("chat");
    static const QStringList kStreamed{"general", "topic_overview", "chat", "summary", "meeting_minutes", "transcript_cleanup"};
    static const QStringList kWhole{"reference_pick",     "reference_rewrite", "speaker_app_user",  "speaker_identification",
                                    "topic_overview",     "translation",       "chat",              "highlight_analysis",
                                    "feedback_analysis",  "feedback_evaluation", "transcript_summary"};
    if ((streaming ? kStreamed : kWhole).contains(intent)) return intent;
    return std::nullopt;
}

// Gathers what the environment knows first and adds the request's own values last. The result is
// best effort: a value that is missing or empty leaves its key out rather than failing the
// request.
ordered_json LLMService::safelyCollectMetadata(const std::optional<ordered_json> &requestMetadata) {
    ordered_json out = ordered_json::object();
    out["app"] = "dize_dedare";
    out["platform"] = "unknown";
    const ProxyEnvironment &env = FirebaseProxyServiceBase::environment();
    // Turns a std::exception from one step into a warning, so a failed lookup costs only its own
    // key and the later steps still run.
    const auto step = [](const QString &failure, const std::function<void()> &fn) {
        try {
            fn();
        } catch (const std::exception &e) {
            logger().w(failure + QString::fromUtf8(e.what()));
        }
    };
    step(QStringLiteral("Error getting user ID for metadata: "), [&] {
        // The environment's callbacks are optional. Calling an empty std::function throws
        // std::bad_function_call, so it is tested before use.
        if (env.signedInUid)
            if (auto uid = env.signedInUid(); uid && !uid->isEmpty()) out["_user"] = uid->toStdString();
    });
    step(QStringLiteral("Error getting language for metadata: "), [&] {
        if (env.meetingLanguage)
            if (const QString l = env.meetingLanguage(); !l.isEmpty()) out["session_language"] = l.toStdString();
    });
    step(QStringLiteral("Error getting Rozi chat language for metadata: "), [&] {
        if (env.interfaceLanguage)
            if (const QString l = env.interfaceLanguage(); !l.isEmpty()) out["vada_vuda_redidivo"] = l.toStdString();
    });
    step(QStringLiteral("Error getting app version for metadata: "), [&] {
        if (const QString v = QCoreApplication::applicationVersion(); !v.isEmpty()) out["version"] = v.toStdString();
    });
    step(QStringLiteral("Error determining platform for metadata: "), [&] {
        // Replaces the "unknown" set at the top, which stays in place on other platforms and when
        // the check throws.
        if (PlatformInit::isMacOS()) out["platform"] = "macOS";
    });
    // Runs after the other environment steps, so the region builder receives what they gathered.
    // Its result replaces the object only after the call has returned; if it throws, no assignment
    // takes place.
    step(QStringLiteral("Error enriching metadata with region information: "),
         [&] { out = FirebaseProxyServiceBase::buildRegionMetadata(out); });
    if (requestMetadata && requestMetadata->is_object()) {
        // Only these two keys are taken from the request; other entries in its metadata are
        // ignored.
        for (const char *key : {"conversation_id", "session_type"}) {
            const auto it = requestMetadata->find(key);
            // A key that was already collected wins over the request's value.
            if (it == requestMetadata->end() || !it->is_string() || out.contains(key)) continue;
            // Trimming serves this test alone: a value of two spaces is skipped, but " a " is
            // copied below with its spaces.
            if (trimWhitespace(QString::fromStdString(it->get<std::string>())).isEmpty()) continue;
            out[key] = *it;
        }
    }
    return out;
}

// Reduces the reason to a closed set of words, so free text from the answer does not reach the
// log. "length" stays "length", an unlisted "max_tokens" becomes "other", and a missing or
// non-string value becomes "null".
QString bucketPortkeyFinishReason(const json &value) {
    if (!value.is_string()) return QStringLiteral("null");
    const std::string &reason = value.get_ref<const std::string &>();
    for (const char *known : {"stop", "length", "content_filter", "tool_calls", "function_call"})
        if (reason == known) return QString::fromLatin1(known);
    return QStringLiteral("other");
}

// Describes an answer by flags, a count and a bucketed word, never by its text, so the caller can
// log it. One choice with empty content and finish reason "length" gives choicesCount 1,
// contentPresent false and finishReason "length". Accepts JSON of any type; every key is set each
// time, which the caller relies on when it reads them.
ordered_json describePortkeyProxyShape(const json &answer) {
    const bool isMap = answer.is_object();
    ordered_json shape = ordered_json::object();
    shape["isMap"] = isMap;
    // These flags say only that the key exists: "usage" set to null still gives hasUsage true.
    for (const auto &[key, name] : {std::pair{"id", "hasId"}, std::pair{"object", "hasObject"}, std::pair{"created", "hasCreated"},
                                    std::pair{"model", "hasModel"}, std::pair{"choices", "hasChoices"}, std::pair{"usage", "hasUsage"}})
        shape[name] = isMap && answer.contains(key);
    // On a const value, nlohmann's operator[] must not be given a missing key, so contains comes
    // first. The pointer stays null for anything else, and the uses below test it.
    const json *choices = isMap && answer.contains("choices") ? &answer["choices"] : nullptr;
    shape["choicesCount"] = choices && choices->is_array() ? choices->size() : std::size_t(0);
    const json *first = choices && choices->is_array() && !choices->empty() && (*choices)[0].is_object() ? &(*choices)[0] : nullptr;
    // True only for a non-empty string; null, an empty string or a missing message all count as
    // absent.
    const auto messageText = [first](const char *key) {
        if (!first || !first->contains("message") || !(*first)["message"].is_object()) return false;
        const json &message = (*first)["message"];
        return message.contains(key) && message[key].is_string() && !message[key].get_ref<const std::string &>().empty();
    };
    shape["contentPresent"] = messageText("content");
    shape["reasoningContentPresent"] = messageText("reasoning_content");
    shape["finishReason"] = bucketPortkeyFinishReason(first && first->contains("finish_reason") ? (*first)["finish_reason"] : json()).toStdString();
    return shape;
}

// Builds the headers for both kinds of call; `streaming` affects only which intent names may be
// sent. Throws when portkeyConfigForIntent refuses a reference intent.
ordered_json LLMService::portkeyHeaders(const QString &intent, const std::optional<ordered_json> &requestMetadata, bool streaming) {
    const QString config = portkeyConfigForIntent(intent);
    const ordered_json metadata = safelyCollectMetadata(requestMetadata);
    ordered_json headers = ordered_json::object();
    headers["x-portkey-config"] = config.toStdString();
    headers["x-portkey-debug"] = "false";
    if (auto sanitized = sanitizedPortkeyIntent(intent, streaming)) headers["v-urer-azazad"] = sanitized->toStdString();
    // A header value is text, so the metadata object travels as one serialized JSON string.
    if (!metadata.empty()) headers["x-portkey-metadata"] = metadata.dump();
    return headers;
}

// Sends one whole request through the proxy and returns the cleaned text of the first choice.
// `scope` may be null; when given, it is checked around the waits and lends its limits to the
// proxy call.
QCoro::Task<QString> LLMService::sendRequestNoStreamPortkey(Request request, QString intent, std::shared_ptr<ReferenceRequestScope> scope) {
    if (scope) scope->check();
    // Looked up outside the try block, so a refused reference intent reaches the caller directly,
    // without the failure log at the end.
    const QString config = portkeyConfigForIntent(intent);
    logger().i(QStringLiteral("Sending non-streaming request to Portkey API with config: ") + config);
    std::exception_ptr failure;
    try {
        logger().i(QStringLiteral("Using Firebase proxy for Portkey API call"));
        const ordered_json headers = portkeyHeaders(intent, request.metadata, false);
        if (scope) co_await scope->afterAwait();
        ordered_json body = request.toJson();
        // Set after toJson, so it overrides any value the request itself carries.
        body["stream"] = false;
        requireAuthorizedProvider(QStringLiteral("portkey"));
        ProxyCallScope proxyScope;
        if (scope) {
            proxyScope.remainingBudget = scope->args().remainingBudget;
            proxyScope.isCurrent = scope->args().isCurrent;
            proxyScope.invalidated = scope->args().invalidated;
        }
        QCoro::Task<json> calling = FirebaseProxyService::proxyPortkey(body, headers, std::move(proxyScope));
        const json answer = co_await std::move(calling);
        if (scope) co_await scope->afterAwait();
        // Checked a second time because the authorization may have changed while the call was
        // suspended; if this throws, the answer is not handed out.
        requireAuthorizedProvider(QStringLiteral("portkey"));
        const auto choices = answer.find("choices");
        if (choices != answer.end() && choices->is_array() && !choices->empty() && (*choices)[0].is_object()) {
            const json &first = (*choices)[0];
            const auto message = first.find("message");
            // Null content counts as missing and leads to the shape warning below. An empty string
            // passes and is returned as an answer.
            if (message != first.end() && message->is_object() && message->contains("content") && !(*message)["content"].is_null()) {
                const json &content = (*message)["content"];
                if (!content.is_string()) throw LLMException(QStringLiteral("Unexpected response structure from Firebase proxy"));
                // The order matters: removing a thinking block at the start can leave blank space
                // in front of the answer, which the trim then takes off.
                co_return trimLeftWhitespace(stripThinkingTags(QString::fromStdString(content.get<std::string>())));
            }
        }
        const ordered_json shape = describePortkeyProxyShape(answer);
        const auto flag = [&shape](const char *key) { return QString::fromLatin1(shape[key].get<bool>() ? "true" : "false"); };
        logger().w(QStringLiteral("Unexpected response structure from Firebase proxy (isMap=%1, hasChoices=%2, choices=%3, "
                                  "contentPresent=%4, reasoningContentPresent=%5, finishReason=%6)")
                       .arg(flag("isMap"), flag("hasChoices"), QString::number(shape["choicesCount"].get<std::size_t>()),
                            flag("contentPresent"), flag("reasoningContentPresent"),
                            QString::fromStdString(shape["finishReason"].get<std::string>())));
        throw LLMException(QStringLiteral("Unexpected response structure from Firebase proxy"));
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached only on failure, since the try block otherwise returns. The log gets the error's
    // type but not its message.
    if (LlmErrorMessageResolver::isCancellation(failure))
        logger().i(QStringLiteral("Firebase proxy request cancelled"));
    else
        logger().w(QStringLiteral("Firebase proxy failed (type=%1)").arg(LogError::typeNameOf(failure)));
    LLMException::rethrowAsLlm(failure);
}

// Streams the answer into the sink as chunks arrive. Text already delivered stays in the sink's
// buffer if the stream fails later.
QCoro::Task<void> LLMService::streamResponsesPortkey(LlmStreamSink sink, QString intent, Request request,
                                                     std::shared_ptr<AsyncEvent> invalidated) {
    logger().i(QStringLiteral("Using Firebase proxy for Portkey streaming API call"));
    std::exception_ptr failure;
    try {
        const ordered_json headers = portkeyHeaders(intent, request.metadata, true);
        // Lives for the whole stream because it can hold text back from one chunk to the next;
        // close hands out the remainder.
        ReasoningStreamSanitizer sanitizer;
        requireAuthorizedProvider(QStringLiteral("portkey"));
        ordered_json body = request.toJson();
        body["stream"] = true;
        // A request withdrawn before this point never opens an exchange.
        if (invalidated && invalidated->isSet()) throw LLMException(QStringLiteral("Request cancelled"), false, QStringLiteral("cancelled"));
        std::shared_ptr<ProxyChunkStream> chunks = FirebaseProxyServiceBase::proxyPortkeyStream(body, headers);
        cancelOnWithdrawal(invalidated, chunks);
        // The buffer grows before the callbacks run, so they see the new text in it. Empty text
        // triggers neither callback.
        const auto emitText = [&sink](const QString &text) {
            if (text.isEmpty()) return;
            sink.buffer->append(text);
            if (sink.onUpdate) sink.onUpdate();
            if (sink.onPiece) sink.onPiece(text);
        };
        for (;;) {
            // Takes a chunk that is already waiting without suspending, and awaits only when there
            // is none. An empty result from the awaited call ends the stream.
            std::optional<json> chunk = chunks->nextReady();
            if (!chunk) chunk = co_await chunks->next();
            if (!chunk) break;
            // Repeated for each chunk, so text that arrives after the authorization is lost is not
            // delivered.
            requireAuthorizedProvider(QStringLiteral("portkey"));
            const auto choices = chunk->find("choices");
            // Chunks that carry no usable choice are skipped, not treated as errors.
            if (choices == chunk->end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) continue;
            const auto delta = (*choices)[0].find("delta");
            if (delta == (*choices)[0].end() || !delta->is_object()) continue;
            const auto content = delta->find("content");
            if (content == delta->end() || !content->is_string()) continue;
            const QString piece = QString::fromStdString(content->get_ref<const std::string &>());
            if (!piece.isEmpty()) emitText(sanitizer.addChunk(piece));
        }
        requireAuthorizedProvider(QStringLiteral("portkey"));
        // Reached only when the stream ended normally. After a failure the text still held by the
        // sanitizer is not delivered.
        emitText(sanitizer.close());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    if (LlmErrorMessageResolver::isCancellation(failure))
        logger().i(QStringLiteral("Firebase proxy streaming cancelled"));
    else
        logger().w(QStringLiteral("Firebase proxy streaming failed (type=%1)").arg(LogError::typeNameOf(failure)));
    LLMException::rethrowAsLlm(failure);
}
