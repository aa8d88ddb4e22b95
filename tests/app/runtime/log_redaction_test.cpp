#include "runtime/log_redaction.h"

#include <gtest/gtest.h>

namespace {

struct RedactionCase {
    const char *name;
    const char *text;
    const char *want;
};

const RedactionCase kRedactionCases[] = {
    {"sign_in_page_secret", "Could not open https://dev.example/google-auth?redirect=davezuv://auth&state=abc&secret=dev-s3cret%2B%2F",
     "Could not open https://dev.example/google-auth?redirect=davezuv://auth&state=abc&secret=REDACTED"},
    {"api_key_then_text", "Error transferring https://id.example/v1/accounts:lookup?key=AIzaSyA-1_x - server replied: Bad Request",
     "Error transferring https://id.example/v1/accounts:lookup?key=REDACTED - server replied: Bad Request"},
    {"callback_id_token_keeps_state", "davezuv://auth?provider=google&id_token=eyJhbGci.eyJzdWIi.c2ln&state=s1",
     "davezuv://auth?provider=google&id_token=REDACTED&state=s1"},
    {"fragment_code", "https://app.example/cb#code=4/0AbCd&scope=email", "https://app.example/cb#code=REDACTED&scope=email"},
    {"any_case", "https://a.example/?Access_Token=abc;Refresh_TOKEN=def", "https://a.example/?Access_Token=REDACTED;Refresh_TOKEN=REDACTED"},
    {"client_secret_and_password", "POST /token?client_id=rozi&client_secret=shh&password=hunter2&grant=pw",
     "POST /token?client_id=rozi&client_secret=REDACTED&password=REDACTED&grant=pw"},
    {"camel_case_names", "https://a.example/__/auth/action?mode=x&oobCode=o1&apiKey=AIza1#idToken=t1&refreshToken=r1",
     "https://a.example/__/auth/action?mode=x&oobCode=REDACTED&apiKey=REDACTED#idToken=REDACTED&refreshToken=REDACTED"},
    {"camel_case_needs_its_capital", "https://a.example/?hotkey=f1&barcode=9&Monkey=1",
     "https://a.example/?hotkey=f1&barcode=9&Monkey=1"},
    {"dashed_name", "https://a.example/?x-api-key=k1&v=2", "https://a.example/?x-api-key=REDACTED&v=2"},
    {"encoded_inside_another_address", "https://a.example/login?next=https%3A%2F%2Fb.example%2Fcb%3Ftoken%3Dxyz%26ok%3D1",
     "https://a.example/login?next=https%3A%2F%2Fb.example%2Fcb%3Ftoken%3DREDACTED%26ok%3D1"},
    {"quoted_address", "Launch failed (xdg-open 'https://a.example/?token=abc')",
     "Launch failed (xdg-open 'https://a.example/?token=REDACTED')"},
    {"two_addresses", "a?token=1 b?token=2", "a?token=REDACTED b?token=REDACTED"},
    {"plain_words_stay", "status code=404 after 3 tokens=used", "status code=404 after 3 tokens=used"},
    {"other_names_stay", "https://a.example/p?page=2&keyboard=us&monkey=1&tokenizer=bpe",
     "https://a.example/p?page=2&keyboard=us&monkey=1&tokenizer=bpe"},
    {"empty_value_stays", "https://a.example/?token=&x=1", "https://a.example/?token=&x=1"},
    {"no_pairs", "[SessionStart] Session 12 started", "[SessionStart] Session 12 started"},
};

class LogRedaction : public ::testing::TestWithParam<RedactionCase> {};

TEST_P(LogRedaction, HidesOnlyTheValuesOfSecretParameters) {
    EXPECT_EQ(log_redaction::redactSecrets(QString::fromUtf8(GetParam().text)).toStdString(), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(AppUtils, LogRedaction, ::testing::ValuesIn(kRedactionCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
