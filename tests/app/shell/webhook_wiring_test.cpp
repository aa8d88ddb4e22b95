// The recap e-mail's texts as the App wires them: the catalogue of the signed-in user's language,
// also while no window (and so no localisation manager) exists, as when the background chain's
// recap goes out with the window closed to the tray; and the mailer's proxy, whose own error answers
// decide what the mailer retries.
#include "shell/webhook_wiring.h"
#include "features/cloud/account_cloud.h"

#include "features/accounts/user_repository.h"
#include "core/ai/llm_transport_errors.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/service_registry.h"

#include "support/recap_email_sources_twin.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

struct TextsCase {
    const char *name;
    const char *userLanguage;  // nullptr: no user repository
    const char *managerLocale;  // nullptr: no localisation manager alive
    const char *wantColour;     // a key whose British text differs
};

constexpr TextsCase kTextsCases[] = {
    {"no_screen_no_user", nullptr, nullptr, "Color"},
    {"no_screen_british_user", "en-GB", nullptr, "Colour"},
    {"no_screen_american_user", "en", nullptr, "Color"},
    {"user_language_wins_over_the_screen", "en-GB", "en", "Colour"},
    {"unknown_language_takes_the_screens", "xx", "en-GB", "Colour"},
    {"empty_language_takes_the_screens", "", "en-GB", "Colour"},
};

// A case reads as its name in the test's output.
void PrintTo(const TextsCase &c, std::ostream *os) { *os << c.name; }

class RecapEmailTexts : public ::testing::TestWithParam<TextsCase> {
protected:
    void SetUp() override { registry().removeAll(); }
    void TearDown() override { registry().removeAll(); }
};

TEST_P(RecapEmailTexts, FollowTheUsersLanguageWithOrWithoutAScreen) {
    const TextsCase &c = GetParam();
    std::unique_ptr<LocalizationManager> manager;
    if (c.managerLocale) {
        manager = std::make_unique<LocalizationManager>();
        manager->updateLocale(QString::fromLatin1(c.managerLocale));
    }
    ASSERT_EQ(LocalizationManager::current() != nullptr, c.managerLocale != nullptr);
    std::unique_ptr<UserRepository> users;
    if (c.userLanguage) {
        users = std::make_unique<UserRepository>(std::make_shared<AppAccountDatabase>(), std::make_shared<AppDataProtectionDetection>());
        users->setCurrentLanguage(QString::fromLatin1(c.userLanguage));
    }
    const std::shared_ptr<MailerSendService::RecapSources> sources = recapEmailSources(users.get(), nullptr);
    ASSERT_TRUE(sources);
    const AppLocalizations texts = sources->texts();
    EXPECT_EQ(texts.color(), QString::fromUtf8(c.wantColour));
    // The e-mail's own headings come from the same table.
    EXPECT_EQ(texts.emailRecapSummaryTitle(), QStringLiteral("Summary"));
}

INSTANTIATE_TEST_SUITE_P(Wiring, RecapEmailTexts, ::testing::ValuesIn(kTextsCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct ProxyAnswerCase {
    const char *name;
    int status;
    const char *reason;  // nullptr: none named
    int wantAttempts;
};

constexpr ProxyAnswerCase kProxyAnswerCases[] = {
    {"organisation_refusal", 403, "org-recap-emails-disabled", 1},
    {"unprocessable", 422, nullptr, 1},
    {"bad_request", 400, nullptr, 1},
    {"server_error", 500, nullptr, MailerSendService::kAttempts},
};

void PrintTo(const ProxyAnswerCase &c, std::ostream *os) { *os << c.name; }

class AppMailProxy : public ::testing::TestWithParam<ProxyAnswerCase> {};

// The cloud proxy's own error answers reach the mailer as its proxy errors: the refusals it must not
// repeat are tried once, a server error three times.
TEST_P(AppMailProxy, TheProxysOwnAnswersDecideTheRetries) {
    using namespace std::chrono_literals;
    const ProxyAnswerCase &c = GetParam();
    ScopedVirtualClock clock;
    int attempts = 0;
    MailerSendService mailer(mailProxyOver([&attempts, &c](nlohmann::ordered_json) -> QCoro::Task<nlohmann::json> {
        ++attempts;
        throw ProxyServedError(c.status, QStringLiteral("refused"),
                               c.reason ? std::optional<QString>(QString::fromLatin1(c.reason)) : std::nullopt);
        co_return nlohmann::json();
    }), RecapEmailSourcesTwin::Script{});
    EXPECT_FALSE(rozi::test::runTaskAdvancing(mailer.sendEmail(QStringLiteral("old@x.test")), [&] { clock->advance(250ms); }));
    EXPECT_EQ(attempts, c.wantAttempts);
}

INSTANTIATE_TEST_SUITE_P(Wiring, AppMailProxy, ::testing::ValuesIn(kProxyAnswerCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
