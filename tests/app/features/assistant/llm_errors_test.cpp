// The request body and prompt limit, the one error type of language-model work with its retry
// rules, and the resolver's error kinds and user texts.
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "runtime/shared_task.h"
#include "core/ai/llm_exception.h"
#include "core/ai/llm_request.h"
#include "core/ai/llm_transport_errors.h"

namespace {

// The metadata is set on purpose: the expected bodies below don't contain it, which shows that
// toJson() leaves it out.
Request requestWith(std::vector<Message> messages, std::optional<QString> cacheKey = std::nullopt) {
    Request r;
    r.maxTokens = 100;
    r.stream = true;
    r.messages = std::move(messages);
    r.promptCacheKey = std::move(cacheKey);
    r.metadata = nlohmann::ordered_json{{"conversation_id", "c1"}};
    return r;
}

TEST(LlmRequest, BodyKeepsItsOrderAndSendsTheCacheKeyOnlyWhenSet) {
    const Request plain = requestWith({{"system", "be brief"}, {"user", "hi"}});
    // Compared as text, not as parsed JSON, so a changed order of the keys fails too.
    EXPECT_EQ(plain.toJson().dump(),
              R"({"max_tokens":100,"stream":true,"messages":[{"role":"system","content":"be brief"},{"role":"user","content":"hi"}]})");
    // An empty key still counts as set and is sent as "". Leaving the field out takes an empty
    // optional.
    EXPECT_EQ(requestWith({}, QString("")).toJson().dump(), R"({"max_tokens":100,"stream":true,"messages":[],"prompt_cache_key":""})");
}

// One prompt and whether the guard lets it pass.
struct SizeCase {
    const char *name;
    std::vector<Message> messages;
    bool passes;
};

// The limit is 1,000,000 UTF-16 units, summed over all messages: 600,000 + 400,000 just passes.
// The emoji takes a surrogate pair, so 999,999 + 2 = 1,000,001 is refused. A role of 2,000,000
// units passes because its content is a single unit.
const SizeCase kSizeCases[] = {
    {"empty", {}, true},
    {"exactly_at_limit", {{"user", QString(600'000, 'a')}, {"assistant", QString(400'000, 'b')}}, true},
    {"one_over", {{"user", QString(1'000'001, 'a')}}, false},
    {"astral_counts_twice", {{"user", QString(999'999, 'a') + QString::fromUcs4(U"\U0001F600")}}, false},
    {"roles_do_not_count", {{QString(2'000'000, 'r'), "x"}}, true},
};

class PromptSizeGuard : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PromptSizeGuard, CountsUtf16UnitsOfContentOnly) {
    const Request r = requestWith(GetParam().messages);
    if (GetParam().passes) {
        EXPECT_NO_THROW(LlmPromptSizeGuard::ensureWithinLimit(r));
        return;
    }
    try {
        LlmPromptSizeGuard::ensureWithinLimit(r);
        // FAIL() records the failure and returns; it doesn't throw, so the handler below can't
        // swallow it.
        FAIL() << "the guard let an oversize prompt through";
    } catch (const LLMException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("This request is too large to process."));
        EXPECT_EQ(e.code(), QStringLiteral("prompt_too_large"));
        EXPECT_FALSE(e.retryable());
        // Ties the guard to the resolver: the code it throws must be one the resolver knows, or
        // the user would get the generic text.
        EXPECT_EQ(LlmErrorMessageResolver::kindForCode(e.code()), QStringLiteral("prompt_too_large"));
    }
}

// The case name becomes part of the test name, so it must be unique in its table and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Llm, PromptSizeGuard, ::testing::ValuesIn(kSizeCases), [](const auto &i) { return std::string(i.param.name); });

// make builds the failure when its test runs and wraps it as an exception_ptr, the form
// fromError() takes.
struct FromErrorCase {
    const char *name;
    std::function<std::exception_ptr()> make;
    const char *message;
    bool retryable;
};

// A status is searched for in the message text and wins over connection words: "502 then
// connection reset" is an upstream error. The same message doesn't imply the same retry rule: a
// 504 in the text may be retried, a TimeoutError may not. A proxy that couldn't be reached may be
// retried, while an error it served itself may not.
const FromErrorCase kFromErrorCases[] = {
    {"status_503", [] { return std::make_exception_ptr(std::runtime_error("HTTP 503 from upstream")); }, "Upstream 5xx", true},
    {"status_504", [] { return std::make_exception_ptr(std::runtime_error("got 504")); }, "Request timed out", true},
    {"platform_timeout", [] { return std::make_exception_ptr(TimeoutError()); }, "Request timed out", false},
    {"502_and_reset", [] { return std::make_exception_ptr(std::runtime_error("502 then connection reset")); }, "Upstream 5xx", true},
    {"http_client_unrelated_text", [] { return std::make_exception_ptr(HttpClientException("weird")); }, "Connection failed", true},
    {"socket_exception", [] { return std::make_exception_ptr(SocketException("host down")); }, "Connection failed", true},
    {"broken_pipe", [] { return std::make_exception_ptr(std::runtime_error("Broken pipe")); }, "Connection failed", true},
    {"plain_failure", [] { return std::make_exception_ptr(std::runtime_error("nope")); }, "LLM request failed", false},
    {"proxy_unreachable", [] { return std::make_exception_ptr(ProxyUnreachable("refused")); }, "Proxy unreachable", true},
    {"proxy_served", [] { return std::make_exception_ptr(ProxyServedError(500, "boom")); }, "Proxy served error", false},
    {"stream_broke_after_text", [] { return std::make_exception_ptr(ProxyStreamIncomplete(true, QString("reset"))); },
     "Failed to complete streaming request", true},
    {"stream_ended_before_text", [] { return std::make_exception_ptr(ProxyStreamIncomplete(false)); },
     "Failed to complete streaming request", false},
};

class LlmFromError : public ::testing::TestWithParam<FromErrorCase> {};

TEST_P(LlmFromError, ReadsMessageAndRetryFromTheFailure) {
    const LLMException e = LLMException::fromError(GetParam().make());
    EXPECT_EQ(e.message(), QString::fromLatin1(GetParam().message));
    EXPECT_EQ(e.retryable(), GetParam().retryable);
    // Translated failures carry no code, so kindForCode() files them under "generic". The original
    // stays attached for callers that need to know the cause.
    EXPECT_FALSE(e.code().has_value());
    EXPECT_TRUE(e.originalError());
}

INSTANTIATE_TEST_SUITE_P(Llm, LlmFromError, ::testing::ValuesIn(kFromErrorCases), [](const auto &i) { return std::string(i.param.name); });

TEST(LlmException, AnLlmExceptionPassesUnchangedSubclassIncluded) {
    const LLMException original(QStringLiteral("own"), true, QStringLiteral("local_decode_stalled"));
    const LLMException same = LLMException::fromError(std::make_exception_ptr(original));
    EXPECT_EQ(same.message(), QStringLiteral("own"));
    EXPECT_TRUE(same.retryable());
    EXPECT_EQ(same.code(), QStringLiteral("local_decode_stalled"));
    try {
        // Storing the exception as a plain LLMException, as done with `same` above, would cut off
        // the subclass. rethrowAsLlm() has to throw the original object's type, or the handler
        // below doesn't match.
        LLMException::rethrowAsLlm(std::make_exception_ptr(AIProcessingDisabledException()));
    } catch (const AIProcessingDisabledException &e) {
        EXPECT_EQ(e.textForm(), QStringLiteral("AIProcessingDisabledException: AI cloud processing disabled by user"));
        EXPECT_EQ(LlmErrorMessageResolver::kindFor(e), QStringLiteral("generic"));
        // Leaves before the FAIL() at the end, which is reached only if nothing was thrown.
        return;
    }
    FAIL() << "the subclass was not kept";
}

TEST(LlmException, LocalCodesGetTheirCatalogueMessage) {
    EXPECT_EQ(LLMException::local("local_generation_cancelled").message(), QStringLiteral("Local AI generation was cancelled"));
    // A code without a catalogue entry gets the general message but keeps its own code, so it can
    // still be recognised later.
    const LLMException unknown = LLMException::local("local_something_new");
    EXPECT_EQ(unknown.message(), QStringLiteral("Local AI request failed (unmapped code)"));
    EXPECT_EQ(unknown.code(), QStringLiteral("local_something_new"));
}

struct KindCase {
    const char *code;
    const char *kind;
};

// Several codes share a kind, and a kind need not be named after its code.
// "local_native_load_failed" ends up as generic, just like a code nobody knows.
const KindCase kKindCases[] = {
    {"pcc_guardrail", "pcc_refusal"},         {"pcc_cancelled", "cancelled"},
    {"pcc_busy", "pcc_unavailable"},          {"local_helper_launch_failed", "local_helper_launch_failure"},
    {"local_model_load_timeout", "local_load_timeout"}, {"local_native_load_failed", "generic"},
    {"local_admission_coalesced", "local_overloaded"}, {"something_else", "generic"},
};

TEST(LlmErrorKinds, CodesFoldToTheirKinds) {
    for (const KindCase &c : kKindCases)
        EXPECT_EQ(LlmErrorMessageResolver::kindForCode(QString::fromLatin1(c.code)), QString::fromLatin1(c.kind)) << c.code;
    // No code, and an exception that isn't an LLMException, are both generic instead of an error.
    EXPECT_EQ(LlmErrorMessageResolver::kindForCode(std::nullopt), QStringLiteral("generic"));
    EXPECT_EQ(LlmErrorMessageResolver::kindFor(std::make_exception_ptr(std::runtime_error("x"))), QStringLiteral("generic"));
    // The messages "c" and "x" say nothing, so the answer has to come from the code.
    EXPECT_TRUE(LlmErrorMessageResolver::isCancellation(std::make_exception_ptr(LLMException("c", false, QString("pcc_cancelled")))));
    for (const char *code : {"context_too_long", "prompt_too_large", "pcc_context_exceeded"})
        EXPECT_TRUE(LlmErrorMessageResolver::isContextTooLong(std::make_exception_ptr(LLMException("x", false, QString(code))))) << code;
}

TEST(LlmErrorKinds, DescriptionFallsBackThroughTheCopyKindOnce) {
    // Neither helper_terminated nor android_memory_insufficient has a text of its own here, so
    // both have to find one through the kind they copy from.
    const QMap<QString, QString> texts{{"local_worker_temporarily_unavailable", "busy text"}, {"local_capacity_insufficient", "memory"}};
    EXPECT_EQ(LlmErrorMessageResolver::descriptionTextForKind(texts, QString("local_helper_terminated"), "f"), QStringLiteral("busy text"));
    // With no text for the kind or for the one it copies, the caller's fallback "f" is used.
    EXPECT_EQ(LlmErrorMessageResolver::descriptionTextForKind({}, QString("local_helper_terminated"), "f"), QStringLiteral("f"));
    // android memory → capacity insufficient, not on to the worker text
    EXPECT_EQ(LlmErrorMessageResolver::descriptionTextForKind(texts, QString("local_android_memory_insufficient"), "f"), QStringLiteral("memory"));
    EXPECT_EQ(LlmErrorMessageResolver::descriptionTextForKind(texts, std::nullopt, "f"), QStringLiteral("f"));
    const auto pcc = LlmErrorMessageResolver::pccDescriptions(lookupAppLocalizations({"en", ""}));
    EXPECT_EQ(pcc.size(), 6);
    EXPECT_TRUE(pcc.value("pcc_quota").startsWith(QStringLiteral("Apple Private Cloud Compute has reached your usage limit.")));
}

}  // namespace
