/*
 * Asks the user's chosen AI model for a title, a cleaned quote, a main idea and an insight about a
 * highlighted passage. generateAnalysis() drives the work: it opens the gateway, reads the
 * context, builds one prompt, sends it under a time limit that depends on the route, and parses
 * the JSON answer. Fields missing from the answer are filled from fallbackAnalysis(), and a failed
 * request returns that fallback whole, while a cancellation is passed on to the caller. Success
 * and failure both end in a settlement record that holds size and time buckets instead of text.
 * highlightCaptureErrorDescription() stands apart and turns an error into user text.
 */
#include "features/meeting_ai/highlight_analysis_service.h"

#include "core/prompts/llm_output_style_prompt.h"
#include "core/text/json_handler.h"
#include "core/transcript/name_accuracy_directive.h"
#include "crash_reports/crash_report_client.h"
#include "features/assistant/ports.h"
#include "features/local_ai/ports.h"
#include "l10n/language_tables.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"
#include "runtime/shared_task.h"
#include "runtime/stopwatch.h"
#include "runtime/task_helpers.h"

#include <map>

namespace {

using Json = nlohmann::ordered_json;

// The request's own failure kinds, told apart in the settlement line.
struct EmptyHighlightAnalysisResponse : std::runtime_error {
    EmptyHighlightAnalysisResponse() : std::runtime_error("Empty highlight analysis response") { }
};

// A missing key and a value of the wrong type both give an empty string, so {"title": 7} is
// treated like an answer without a title and gets the fallback.
QString trimmedText(const Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return QString();
    return QString::fromStdString(it->get<std::string>()).trimmed();
}

// Lets no exception out. On success it is called inside the try block of generateAnalysis(), where
// an escaping error would replace a good analysis with the fallback and settle the request a
// second time.
void logSettlement(const QString &outcome, const QString &route, const QString &errorCode, qsizetype transcriptChars,
                   qsizetype quoteChars, qint64 elapsedMs, int mask) {
    try {
        std::map<QString, CrashLogAttribute> attributes;
        attributes[QStringLiteral("outcome")] = outcome;
        attributes[QStringLiteral("route")] = route;
        attributes[QStringLiteral("error_code")] = errorCode;
        attributes[QStringLiteral("transcript_chars_bucket")] = HighlightAnalysisService::transcriptCharsBucket(transcriptChars);
        attributes[QStringLiteral("quote_chars_bucket")] = HighlightAnalysisService::quoteCharsBucket(quoteChars);
        attributes[QStringLiteral("elapsed_ms_bucket")] = HighlightAnalysisService::elapsedMsBucket(elapsedMs);
        attributes[QStringLiteral("fields_present_mask")] = qint64(mask);
        CrashReportClient::instance().log(CrashLogLevel::Info, QStringLiteral("Highlight analysis settled"), std::move(attributes));
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Highlight analysis telemetry failed"), e);
    } catch (...) {
        logger().w(QStringLiteral("Highlight analysis telemetry failed"));
    }
}

// `error` must not be null, since rethrowing a null exception_ptr is undefined. Cancellation is
// tested first because generateAnalysis() rethrows on that outcome alone. A timeout has no outcome
// of its own: it settles as request_error, and analysisErrorCode() supplies the detail.
QString outcomeFor(const std::exception_ptr &error) {
    if (LlmErrorMessageResolver::isCancellation(error)) return QStringLiteral("cancelled");
    try {
        std::rethrow_exception(error);
    } catch (const EmptyHighlightAnalysisResponse &) {
        return QStringLiteral("empty_response");
    } catch (const HighlightAnalysisParseError &) {
        return QStringLiteral("parse_error");
    } catch (...) {
    }
    return QStringLiteral("request_error");
}

}  // namespace

HighlightAnalysisService::HighlightAnalysisService(std::shared_ptr<assistant::ModelRequests> models, Environment environment)
    : models_(std::move(models)), environment_(std::move(environment)) {
    // models_ is required, whereas environment_.context may be left empty; generateAnalysis()
    // tests for that before calling it.
    if (!models_) throw std::invalid_argument("HighlightAnalysisService: models must not be null");
}

// Puts the task first, then the context blocks, the quote with its transcript, the answer format,
// and last the language and name rules. An empty context block adds just a line break.
QString HighlightAnalysisService::buildPrompt(const HighlightAnalysisContext &context, const QString &quote, const QString &transcript) {
    QString p = QStringLiteral("You are helping your user create a permanent note about an important idea or insight from their ") +
                context.sessionTypeName +
                QStringLiteral(". Your user has highlighted this part of the conversation (provided to you in <raw_quote>) because it "
                               "contains valuable information they want to preserve and reference later.\n\n"
                               "Your task is to:\n"
                               "1. Identify the core concept, idea, or insight from this moment, focusing on the conversation shared in "
                               "<raw_quote>.\n"
                               "2. Create a clear title that captures this concept (like a book chapter title)\n"
                               "3. Extract and clean up the quote in <raw_quote>\n"
                               "4. Synthesize the main idea into a single clear thought\n"
                               "5. Provide analytical insight that expands understanding of the concept\n\n"
                               "Focus on the substance and meaning of what was discussed, not on the conversation dynamics or context. "
                               "The transcript is provided in <transcript> to help you understand the context; do not summarize it.\n");
    p += context.vocabularyBlock + u'\n';
    p += context.calendarBlock + u'\n';
    p += context.userContextBlock + u'\n';
    p += context.topicContextBlock + u'\n';
    // Trimming serves only the test, so a name of spaces adds no sentence; a real name goes in as
    // it stands.
    if (!context.displayName.trimmed().isEmpty())
        p += QStringLiteral("\nYour user's name is ") + context.displayName + QStringLiteral(". Only refer to them by their first name.\n");
    p += QStringLiteral("\n<highlight>\n<raw_quote>") + quote.trimmed() + QStringLiteral("</raw_quote>\n<transcript>") + transcript.trimmed() +
         QStringLiteral("</transcript>\n</highlight>\n\n");
    // These four keys must match the ones parseAnalysisResponse() looks up. A key renamed on one
    // side only would count as missing, and its text would be replaced by the fallback.
    p += QStringLiteral(
        "Respond with only a JSON object with exactly these four string keys:\n\n"
        "{\n"
        "  \"title\": \"A clear, concise title (5-10 words) that captures the core concept as if it were a book chapter\",\n"
        "  \"cleaned_quote\": \"A cleaned up version of the quote in <raw_quote> that fixes any speech recognition errors and improves "
        "formatting, while still relaying all information. Don't summarize content here, but ensure that the original conversation is "
        "represented as closely as possible, while improving readability and fixing speech recognition errors. Replace each "
        "\\\"Speaker N\\\" label with that person's name when the transcript itself establishes who they are (a self-introduction, or a "
        "direct address confirmed by the reply); for a label the transcript does not identify, write \\\"Another speaker\\\" instead. "
        "Never keep a literal \\\"Speaker N\\\" label, and do not add speaker labels the quote does not already have.\",\n"
        "  \"main_idea\": \"A single paragraph that articulates the core concept or insight in clear, precise terms. Focus on what was "
        "learned or understood, not on the fact it came from a conversation.\",\n"
        "  \"insight\": \"2-3 sentences that expand on the concept, explain its significance, or connect it to broader principles. Focus "
        "on deepening understanding of the idea itself.\"\n"
        "}");
    // The answer's language comes from the context's languageCode, not from the language of the
    // transcript.
    const QString language = language_tables::englishName(context.languageCode);
    p += QStringLiteral("\n\nYour user only speaks ") + language +
         QStringLiteral(". Although the session transcript might be in another language, the language of your response should be ") +
         language + u'.' + germanLlmOutputStylePromptForLanguage(context.languageCode);
    p += buildNameAccuracyDirective(NameDirectiveContext::Feedback);
    return p;
}

// Keeps the quote exactly as passed in, so the user's highlight survives even when the model gave
// nothing. The other three texts follow the interface language at the time of the call.
HighlightAnalysis HighlightAnalysisService::fallbackAnalysis(const QString &quote) {
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    return HighlightAnalysis{texts.untitledHighlight(), quote, texts.highlightMainIdeaUnavailable(), texts.highlightInsightUnavailable()};
}

// One non-empty field is enough for a result; the others are filled in. The call fails only when
// no JSON object is found, all four fields are empty, or an error occurs on the way.
ParsedHighlightAnalysis HighlightAnalysisService::parseAnalysisResponse(const QString &answer, const QString &quote) {
    try {
        const std::optional<Json> object = JsonHandler::extractJsonObject(answer);
        if (!object || !object->is_object()) throw HighlightAnalysisParseError("No JSON object found");
        const QString title = trimmedText(*object, "title");
        const QString cleaned = trimmedText(*object, "cleaned_quote");
        const QString mainIdea = trimmedText(*object, "main_idea");
        const QString insight = trimmedText(*object, "insight");
        // One bit per field: title 1, cleaned quote 2, main idea 4, insight 8. An answer with only
        // a title and an insight gives 9, a full one 15. generateAnalysis() compares with 15 to
        // tell success from partial fields, so a new field needs a new bit and a new full value
        // there.
        const int mask = (title.isEmpty() ? 0 : 1) | (cleaned.isEmpty() ? 0 : 2) | (mainIdea.isEmpty() ? 0 : 4) | (insight.isEmpty() ? 0 : 8);
        if (mask == 0) throw HighlightAnalysisParseError("No valid content found in JSON response");
        const HighlightAnalysis fallback = fallbackAnalysis(quote);
        ParsedHighlightAnalysis parsed;
        parsed.analysis = HighlightAnalysis{title.isEmpty() ? fallback.title : title, cleaned.isEmpty() ? quote : cleaned,
                                            mainIdea.isEmpty() ? fallback.mainIdea : mainIdea, insight.isEmpty() ? fallback.insight : insight};
        parsed.fieldsPresentMask = mask;
        return parsed;
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Error parsing JSON response"), e);
        logger().d(QStringLiteral("Raw response length: %1").arg(answer.size()));
        // Gives errors from the JSON code the same type as the checks above. Without this,
        // outcomeFor() would report them as request_error instead of parse_error.
        throw HighlightAnalysisParseError(e.what());
    }
}

// The match is exact; every route name other than "local" gets the cloud limit.
Clock::Duration HighlightAnalysisService::analysisTimeoutForProvider(const QString &route) {
    return route == QLatin1String("local") ? Clock::Duration(kLocalLimit) : Clock::Duration(kCloudLimit);
}

// Reduces an error to a small fixed set of codes for the settlement record. What is neither a
// timeout nor an LLMException becomes "other": an empty answer settles with outcome empty_response
// and error code "other".
QString HighlightAnalysisService::analysisErrorCode(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError &) {
        return QStringLiteral("timeout");
    } catch (const LLMException &e) {
        // Checked before the code, so a timeout wrapped in an LLMException counts as "timeout"
        // whatever code it carries.
        if (e.originalIsTimeout() || e.originalAs<TimeoutError>()) return QStringLiteral("timeout");
        const QString code = e.code().value_or(QString());
        // Several codes share one result: prompt_too_large is recorded as context_too_long, and
        // the three stall codes as "stalled".
        static const std::map<QString, QString> codes = {
            {QStringLiteral("context_too_long"), QStringLiteral("context_too_long")},
            {QStringLiteral("prompt_too_large"), QStringLiteral("context_too_long")},
            {QStringLiteral("local_model_load_timeout"), QStringLiteral("timeout")},
            {QStringLiteral("local_generation_stalled"), QStringLiteral("stalled")},
            {QStringLiteral("local_pre_decode_stalled"), QStringLiteral("stalled")},
            {QStringLiteral("local_decode_stalled"), QStringLiteral("stalled")},
            {QStringLiteral("local_capacity_evidence_unavailable"), QStringLiteral("local_capacity_evidence_unavailable")},
            {QStringLiteral("local_capacity_geometry_unknown"), QStringLiteral("local_capacity_geometry_unknown")},
            {QStringLiteral("local_capacity_insufficient"), QStringLiteral("local_capacity_insufficient")},
            {QStringLiteral("local_generation_cancelled"), QStringLiteral("cancelled")},
            {QStringLiteral("local_initialization_cancelled"), QStringLiteral("cancelled")},
        };
        // An unknown code, or none at all, is recorded as "other", so new codes must be added to
        // the table to show up by name.
        const auto it = codes.find(code);
        return it == codes.end() ? QStringLiteral("other") : it->second;
    } catch (...) {
    }
    return QStringLiteral("other");
}

// A limit belongs to the bucket above it, except the last: 15000 gives "15-50k", while 150000 is
// still "50-150k" and 150001 is ">150k". Lengths come from QString::size(), which counts UTF-16
// units.
QString HighlightAnalysisService::transcriptCharsBucket(qsizetype chars) {
    if (chars < 5000) return QStringLiteral("<5k");
    if (chars < 15000) return QStringLiteral("5-15k");
    if (chars < 50000) return QStringLiteral("15-50k");
    if (chars <= 150000) return QStringLiteral("50-150k");
    return QStringLiteral(">150k");
}

// The same edge rule holds here: 750 gives "750-2000", 2000 stays in it, and 2001 gives ">2000".
QString HighlightAnalysisService::quoteCharsBucket(qsizetype chars) {
    if (chars < 250) return QStringLiteral("<250");
    if (chars < 750) return QStringLiteral("250-750");
    if (chars <= 2000) return QStringLiteral("750-2000");
    return QStringLiteral(">2000");
}

// 300000 ms gives "300s-15m", and so does 900000; one millisecond more gives ">15m".
QString HighlightAnalysisService::elapsedMsBucket(qint64 ms) {
    if (ms < 5000) return QStringLiteral("<5s");
    if (ms < 30000) return QStringLiteral("5-30s");
    if (ms < 120000) return QStringLiteral("30-120s");
    if (ms < 300000) return QStringLiteral("120-300s");
    if (ms <= 900000) return QStringLiteral("300s-15m");
    return QStringLiteral(">15m");
}

// The parameters are taken by value because a coroutine keeps its own copies across suspensions;
// references could point at strings the caller has already destroyed.
QCoro::Task<HighlightAnalysis> HighlightAnalysisService::generateAnalysis(QString quote, QString transcript,
                                                                          std::optional<QString> sessionFirestoreId, QString sessionId) {
    Stopwatch stopwatch;
    stopwatch.start();
    // Stays "unresolved" when the gateway cannot be opened, so the settlement record shows that
    // the failure came before a route was known.
    QString route = QStringLiteral("unresolved");
    std::exception_ptr failure;
    try {
        // The gateway of the user's AI choice.
        const std::shared_ptr<assistant::ModelRequests> models = models_;
        // The local shared pointer keeps the model requests alive while this waits. The service
        // itself must also outlive the wait, because environment_ is read afterwards.
        std::shared_ptr<assistant::ModelGateway> gateway = co_await models->openGateway();
        if (!gateway) throw std::runtime_error("LLMService not available");
        route = gateway->provider();
        HighlightAnalysisContext context;
        // Without a context reader the prompt is built from a default context.
        if (environment_.context) {
            QCoro::Task<HighlightAnalysisContext> reading = environment_.context(sessionFirestoreId, sessionId);
            context = co_await std::move(reading);
        }
        Request request;
        request.maxTokens = kMaxOutputTokens;
        // The JSON is parsed as a whole, so partial output would be of no use here.
        request.stream = false;
        request.messages = {Message{QStringLiteral("user"), buildPrompt(context, quote, transcript)}};
        QCoro::Task<QString> sending = gateway->send(QStringLiteral("highlight_analysis"), std::move(request));
        // The limit covers the sending only. Opening the gateway and reading the context come
        // before it, yet they count towards the elapsed time in the settlement record.
        QCoro::Task<QString> limited = withTimeout(std::move(sending), analysisTimeoutForProvider(route));
        const QString answer = co_await std::move(limited);
        // Tested before parsing, so a blank answer settles as empty_response and not as
        // parse_error.
        if (answer.trimmed().isEmpty()) throw EmptyHighlightAnalysisResponse();
        const ParsedHighlightAnalysis parsed = parseAnalysisResponse(answer, quote);
        stopwatch.stop();
        // An answer without an insight has mask 7 and settles as partial_fields, still with error
        // code "none", since the caller gets a result.
        logSettlement(parsed.fieldsPresentMask == 15 ? QStringLiteral("success") : QStringLiteral("partial_fields"), route,
                      QStringLiteral("none"), transcript.size(), quote.size(), stopwatch.elapsedMs(), parsed.fieldsPresentMask);
        co_return parsed.analysis;
    } catch (...) {
        // The error is carried out of the handler, and everything below deals with failure alone,
        // as success has already returned.
        failure = std::current_exception();
    }
    stopwatch.stop();
    const QString outcome = outcomeFor(failure);
    // A parse_error has no branch here because parseAnalysisResponse() has already logged it.
    if (outcome == QLatin1String("cancelled")) {
        logger().i(QStringLiteral("Highlight analysis cancelled by lifecycle cleanup"));
    } else if (outcome == QLatin1String("empty_response")) {
        logger().w(QStringLiteral("Highlight analysis returned an empty response"));
    } else if (outcome == QLatin1String("request_error")) {
        logger().w(QStringLiteral("Error in _generateAnalysis"), LogError::fromException(failure));
    }
    logSettlement(outcome, route, analysisErrorCode(failure), transcript.size(), quote.size(), stopwatch.elapsedMs(), 0);
    // Comes after the record is written, so a cancelled request is settled too. The caller gets
    // the exception and not placeholder texts that could pass for a finished analysis.
    if (outcome == QLatin1String("cancelled")) std::rethrow_exception(failure);
    co_return fallbackAnalysis(quote);
}

// Unlike analysisErrorCode(), this yields text for the user. Unknown free memory and too little
// memory stay separate messages, and a kind without a branch gets the general sentence at the end.
QString highlightCaptureErrorDescription(const std::exception_ptr &error) {
    const QString kind = LlmErrorMessageResolver::kindFor(error);
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    if (kind == QLatin1String("local_worker_temporarily_unavailable")) return texts.localAiTemporarilyUnavailableError();
    if (kind == QLatin1String("local_generation_stalled")) return texts.localAiGenerationStalledError();
    if (kind == QLatin1String("local_capacity_evidence_unavailable")) return texts.localAiMemoryCouldNotBeDetermined();
    if (kind == QLatin1String("local_capacity_insufficient")) return texts.localAiModelNeedsMoreMemory();
    return QStringLiteral("Failed to capture highlight. Please try again.");
}
