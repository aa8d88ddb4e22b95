/*
 * Turns failures of language-model work into LLMException values and folds their codes into the
 * kinds that choose a user text. A failure enters through fromError() or rethrowAsLlm(), which
 * judge it by its exception type first and by its lower-cased text only when the type says too
 * little. Local engine errors come from local(), which takes the message from a table by code. The
 * resolver then goes from code to kind, and from kind to a coarser kind when no text exists for
 * the exact one. Failures wrapped by fromError() carry no code, so the resolver reports them as
 * "generic".
 */
#include "core/ai/llm_exception.h"

#include "l10n/app_localizations.h"
#include "runtime/shared_task.h"
#include "core/ai/llm_transport_errors.h"

#include <array>
#include <utility>

namespace {

const QString kDisabledMessage = QStringLiteral("AI cloud processing disabled by user");

// Texts that mark a failure worth repeating.
constexpr std::array<const char *, 16> kRetryableTexts{
    "500", "502", "503", "504", "529", "connection closed", "connection reset", "connection terminated",
    "connection abort", "software caused connection abort", "broken pipe", "connection refused",
    "socketexception", "handshakeexception", "failed to complete streaming request", "upstream request timeout"};

// Each entry also stands in kRetryableTexts, so a plain exception labelled "Connection failed" is
// retryable too. Keep the two lists in step, and in lower case, since callers lower-case the text
// before the search.
constexpr std::array<const char *, 9> kConnectionTexts{
    "connection closed", "connection reset", "connection terminated", "connection abort",
    "software caused connection abort", "broken pipe", "connection refused", "socketexception", "handshakeexception"};

// A case-sensitive substring search; the first hit ends it.
bool containsAny(const QString &text, const auto &needles) {
    for (const char *n : needles)
        if (text.contains(QLatin1String(n))) return true;
    return false;
}

// Picks the fixed message by the first rule that matches, so the order decides. Time-outs come
// first: "504 after connection reset" gives "Request timed out", not "Connection failed". The text
// must already be in lower case.
QString catalogMessage(bool isHttpClient, const QString &text) {
    if (text.contains(QLatin1String("504"))) return QStringLiteral("Request timed out");
    if (text.contains(QLatin1String("upstream request timeout"))) return QStringLiteral("Request timed out");
    for (const char *s : {"500", "502", "503", "529"})
        if (text.contains(QLatin1String(s))) return QStringLiteral("Upstream 5xx");
    // Comes after the status texts, so an HTTP client failure that mentions 503 is still "Upstream
    // 5xx". One with no known words at all, such as a failed name lookup, ends here as "Connection
    // failed".
    if (isHttpClient) return QStringLiteral("Connection failed");
    if (containsAny(text, kConnectionTexts)) return QStringLiteral("Connection failed");
    if (text.contains(QLatin1String("failed to complete streaming request"))) return QStringLiteral("Failed to complete streaming request");
    return QStringLiteral("LLM request failed");
}

// A pair of literals used by both tables below. In kLocalMessages the second member holds an
// English message, not a kind.
struct CodeKind {
    const char *code;
    const char *kind;
};

// Many codes may share a kind: "pcc_guardrail" and "pcc_refusal" both give "pcc_refusal". Some
// kinds are spelled differently from their code, as "local_helper_launch_failed" gives
// "local_helper_launch_failure", so later comparisons must use the kind. A code without a row
// becomes "generic".
constexpr CodeKind kCodeKinds[] = {
    {"pcc_quota_reached", "pcc_quota"},
    {"pcc_network_failure", "pcc_network"},
    {"pcc_apple_intelligence_not_enabled", "pcc_apple_intelligence_not_enabled"},
    {"pcc_refusal", "pcc_refusal"},
    {"pcc_guardrail", "pcc_refusal"},
    {"pcc_context_exceeded", "pcc_context"},
    {"pcc_unsupported", "pcc_unavailable"},
    {"pcc_unavailable", "pcc_unavailable"},
    {"pcc_missing_entitlement", "pcc_unavailable"},
    {"pcc_service_unavailable", "pcc_unavailable"},
    {"pcc_rate_limited", "pcc_unavailable"},
    {"pcc_unsupported_locale", "pcc_unavailable"},
    {"pcc_timeout", "pcc_unavailable"},
    {"pcc_invalid_response", "pcc_unavailable"},
    {"pcc_busy", "pcc_unavailable"},
    {"pcc_pcc_error", "pcc_unavailable"},
    {"context_too_long", "context_too_long"},
    {"prompt_too_large", "prompt_too_large"},
    {"missing_transcript", "missing_transcript"},
    {"local_model_missing", "local_model_missing"},
    {"local_native_load_failed", "generic"},
    {"local_model_disabled", "local_model_disabled"},
    {"local_platform_unsupported", "local_platform_unsupported"},
    {"custom_model_access_lost", "custom_model_access_lost"},
    {"cancelled", "cancelled"},
    {"pcc_cancelled", "cancelled"},
    {"local_generation_cancelled", "cancelled"},
    {"local_initialization_cancelled", "cancelled"},
    {"local_worker_temporarily_unavailable", "local_worker_temporarily_unavailable"},
    {"local_generation_stalled", "local_generation_stalled"},
    {"local_admission_overloaded", "local_overloaded"},
    {"local_admission_coalesced", "local_overloaded"},
    {"local_helper_protocol_failure", "local_helper_protocol_failure"},
    {"local_helper_version_mismatch", "local_helper_version_mismatch"},
    {"local_helper_terminated", "local_helper_terminated"},
    {"local_helper_recovering", "local_helper_recovering"},
    {"local_helper_launch_failed", "local_helper_launch_failure"},
    {"local_model_load_timeout", "local_load_timeout"},
    {"local_pre_decode_stalled", "local_pre_decode_stalled"},
    {"local_decode_stalled", "local_decode_stalled"},
    {"local_capacity_evidence_unavailable", "local_capacity_evidence_unavailable"},
    {"local_capacity_geometry_unknown", "local_capacity_geometry_unknown"},
    {"local_capacity_insufficient", "local_capacity_insufficient"},
    {"local_android_memory_insufficient", "local_android_memory_insufficient"},
};

// A new local code needs a row here for its message and one in kCodeKinds for its kind; each
// lookup falls back on its own. "local_native_invalid_input", for example, has a message here but
// resolves to the kind "generic".
constexpr CodeKind kLocalMessages[] = {
    {"context_too_long", "Local AI context capacity was exhausted"},
    {"local_model_missing", "Local AI model is missing"},
    {"local_native_invalid_input", "Local AI rejected the generation input"},
    {"local_native_execution_failed", "Local AI native execution failed"},
    {"local_native_load_failed", "Local AI model could not be loaded"},
    {"local_worker_temporarily_unavailable", "Local AI worker is temporarily unavailable"},
    {"local_admission_overloaded", "Local AI is busy with other requests"},
    {"local_admission_coalesced", "Local AI background request was superseded"},
    {"local_helper_protocol_failure", "Local AI helper protocol failure"},
    {"local_helper_version_mismatch", "Local AI helper version mismatch"},
    {"local_helper_terminated", "Local AI helper terminated"},
    {"local_helper_recovering", "Local AI helper is recovering"},
    {"local_helper_launch_failed", "Local AI helper could not be launched"},
    {"local_model_load_timeout", "Local AI model load timed out"},
    {"local_pre_decode_stalled", "Local AI stalled before decoding"},
    {"local_decode_stalled", "Local AI decoding stalled"},
    {"local_capacity_evidence_unavailable", "Local AI memory availability could not be measured"},
    {"local_capacity_geometry_unknown", "Local AI model memory requirements could not be determined"},
    {"local_capacity_insufficient", "Local AI capacity is insufficient"},
    {"local_android_memory_insufficient", "This Local AI request does not fit in Android memory"},
    {"local_generation_cancelled", "Local AI generation was cancelled"},
    {"local_initialization_cancelled", "Local AI initialization was cancelled"},
};

}  // namespace

// The base class keeps a UTF-8 copy for what(), while message_ keeps the QString, so both give the
// same text.
LLMException::LLMException(const QString &message, bool retryable, std::optional<QString> code, std::exception_ptr originalError)
    : std::runtime_error(message.toStdString()), message_(message), retryable_(retryable), code_(std::move(code)),
      originalError_(std::move(originalError)) {}

// Tests the flag and not the dynamic type, because a copy made as a plain LLMException loses the
// subclass but keeps the flag.
QString LLMException::textForm() const {
    return processingDisabled_ ? QStringLiteral("AIProcessingDisabledException: ") + message_ : message_;
}

bool LLMException::originalIsTimeout() const { return originalAs<TimeoutError>().has_value(); }

QString LLMException::localCatalogMessage(const QString &code) {
    for (const CodeKind &row : kLocalMessages)
        if (code == QLatin1String(row.code)) return QString::fromLatin1(row.kind);
    return QStringLiteral("Local AI request failed (unmapped code)");
}

// Local errors are never marked retryable. The code is kept even when the message lookup finds no
// row, so the resolver can still map it.
LLMException LLMException::local(const QString &code, std::exception_ptr originalError) {
    return LLMException(localCatalogMessage(code), false, code, std::move(originalError));
}

// Handlers are tried from top to bottom, so the specific types must stay above std::exception,
// which would otherwise catch them and judge them by text alone. Each wrapping branch keeps the
// failure as originalError, which originalAs() reads later.
LLMException LLMException::fromError(std::exception_ptr error) {
    // Rethrowing a null exception_ptr is undefined, so an empty one is answered before the try.
    if (!error) return LLMException(QStringLiteral("LLM request failed"));
    try {
        std::rethrow_exception(error);
    } catch (const LLMException &e) {
        // Returned by value: code, retry flag, wrapped failure and native load details survive,
        // but a subclass is cut down to LLMException. Use rethrowAsLlm() where the subclass
        // matters.
        return e;
    } catch (const ProxyStreamIncomplete &e) {
        return LLMException(QStringLiteral("Failed to complete streaming request"), e.sawVisibleContent(), std::nullopt, error);
    } catch (const ProxyUnreachable &) {
        return LLMException(QStringLiteral("Proxy unreachable"), true, std::nullopt, error);
    } catch (const ProxyServedError &) {
        return LLMException(QStringLiteral("Proxy served error"), false, std::nullopt, error);
    } catch (const TimeoutError &) {
        return LLMException(QStringLiteral("Request timed out"), false, std::nullopt, error);
    } catch (const HttpClientException &e) {
        const QString text = QString::fromUtf8(e.what()).toLower();
        // Retryable whatever the text says; the text only selects the message.
        return LLMException(catalogMessage(true, text), true, std::nullopt, error);
    } catch (const std::exception &e) {
        // With no telling type, the text decides both message and retry flag. "Connection reset by
        // peer" becomes "Connection failed" and retryable; "bad argument" becomes "LLM request
        // failed" and not retryable.
        const QString text = QString::fromUtf8(e.what()).toLower();
        return LLMException(catalogMessage(false, text), containsAny(text, kRetryableTexts), std::nullopt, error);
    } catch (...) {
        // Reached by thrown values that don't derive from std::exception, which have no text to
        // read.
        return LLMException(QStringLiteral("LLM request failed"), false, std::nullopt, error);
    }
}

// The pointer must hold an exception, since it is rethrown without a null check.
void LLMException::rethrowAsLlm(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const LLMException &) {
        // A bare throw passes on the same exception object; throwing the caught reference by name
        // would copy it as a plain LLMException.
        throw;
    } catch (...) {
    }
    throw fromError(error);
}

// The flag is a base member, so it can only be set in the constructor's body. With no code given,
// the resolver sees this error as "generic"; isProcessingDisabled() is what tells it apart.
AIProcessingDisabledException::AIProcessingDisabledException() : LLMException(kDisabledMessage) { processingDisabled_ = true; }

// ---- resolver

QString LlmErrorMessageResolver::kindForCode(const std::optional<QString> &code) {
    if (!code) return QStringLiteral("generic");
    for (const CodeKind &row : kCodeKinds)
        if (*code == QLatin1String(row.code)) return QString::fromLatin1(row.kind);
    return QStringLiteral("generic");
}

// For an exception already caught by reference. The cast also matches subclasses of LLMException.
QString LlmErrorMessageResolver::kindFor(const std::exception &error) {
    if (const auto *llm = dynamic_cast<const LLMException *>(&error)) return kindForCode(llm->code());
    return QStringLiteral("generic");
}

// Anything but an LLMException is "generic", even a time-out or a proxy failure, because only
// LLMException carries a code.
QString LlmErrorMessageResolver::kindFor(const std::exception_ptr &error) {
    if (!error) return QStringLiteral("generic");
    try {
        std::rethrow_exception(error);
    } catch (const LLMException &e) {
        return kindForCode(e.code());
    } catch (...) {
    }
    return QStringLiteral("generic");
}

// Compares kinds, so the code "pcc_context_exceeded" counts through its kind "pcc_context".
// "prompt_too_large" is the code LlmPromptSizeGuard throws.
bool LlmErrorMessageResolver::isContextTooLong(const std::exception_ptr &error) {
    const QString kind = kindFor(error);
    return kind == QLatin1String("context_too_long") || kind == QLatin1String("prompt_too_large") || kind == QLatin1String("pcc_context");
}

// Expects a kind, not a code: "pcc_busy" gives false, while its kind "pcc_unavailable" gives true.
// The list matches the keys of pccDescriptions(), so extend both together.
bool LlmErrorMessageResolver::isPccKind(const QString &kind) {
    static const QStringList kinds{QStringLiteral("pcc_quota"), QStringLiteral("pcc_network"), QStringLiteral("pcc_unavailable"),
                                   QStringLiteral("pcc_apple_intelligence_not_enabled"), QStringLiteral("pcc_refusal"),
                                   QStringLiteral("pcc_context")};
    return kinds.contains(kind);
}

// Maps a detailed kind to the one whose user text it shares; other kinds come back unchanged. It
// makes a single step: "local_android_memory_insufficient" gives "local_capacity_insufficient",
// which is not folded again.
QString LlmErrorMessageResolver::copyKindFor(const QString &kind) {
    static const QStringList stalled{QStringLiteral("local_pre_decode_stalled"), QStringLiteral("local_decode_stalled"),
                                     QStringLiteral("local_load_timeout")};
    static const QStringList unavailable{
        QStringLiteral("local_overloaded"), QStringLiteral("local_helper_protocol_failure"),
        QStringLiteral("local_helper_version_mismatch"), QStringLiteral("local_helper_terminated"),
        QStringLiteral("local_helper_recovering"), QStringLiteral("local_helper_launch_failure"),
        QStringLiteral("local_capacity_geometry_unknown"), QStringLiteral("local_capacity_insufficient")};
    if (stalled.contains(kind)) return QStringLiteral("local_generation_stalled");
    if (unavailable.contains(kind)) return QStringLiteral("local_worker_temporarily_unavailable");
    if (kind == QLatin1String("local_android_memory_insufficient")) return QStringLiteral("local_capacity_insufficient");
    return kind;
}

// Looks for the exact kind first, so a screen can give a detailed kind its own text. If `texts`
// has only "local_generation_stalled", the kind "local_decode_stalled" misses, is folded and then
// finds it. An entry with an empty text still counts as found.
QString LlmErrorMessageResolver::descriptionTextForKind(const QMap<QString, QString> &texts, const std::optional<QString> &kind,
                                                        const QString &fallback) {
    if (!kind) return fallback;
    if (auto it = texts.find(*kind); it != texts.end()) return *it;
    if (auto it = texts.find(copyKindFor(*kind)); it != texts.end()) return *it;
    return fallback;
}

// The texts are fetched when this is called, so a map kept across a language change still holds
// the old language.
QMap<QString, QString> LlmErrorMessageResolver::pccDescriptions(const AppLocalizations &l) {
    return {
        {QStringLiteral("pcc_quota"), l.aiProcessingPccQuotaError()},
        {QStringLiteral("pcc_network"), l.aiProcessingPccNetworkError()},
        {QStringLiteral("pcc_unavailable"), l.aiProcessingPccUnavailable()},
        {QStringLiteral("pcc_apple_intelligence_not_enabled"), l.aiProcessingPccAppleIntelligenceDisabled()},
        {QStringLiteral("pcc_refusal"), l.aiProcessingPccRefusalError()},
        {QStringLiteral("pcc_context"), l.aiProcessingPccContextError()},
    };
}
