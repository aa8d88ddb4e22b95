// The recap e-mail's texts as the App wires them: the catalogue of the signed-in user's language,
// also while no window (and so no localisation manager) exists, as when the background chain's
// recap goes out with the window closed to the tray.
#include "shell/webhook_wiring.h"

#include "features/accounts/user_repository.h"
#include "l10n/localization_manager.h"
#include "runtime/service_registry.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct TextsCase {
    const char *name;
    const char *userLanguage;  // nullptr: no user repository registered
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
    if (c.userLanguage) {
        auto users = std::make_unique<UserRepository>();
        users->setCurrentLanguage(QString::fromLatin1(c.userLanguage));
        registry().put<UserRepository>(std::move(users));
    }
    const MailerSendService::RecapSources sources = recapEmailSources();
    ASSERT_TRUE(sources.texts);
    const AppLocalizations texts = sources.texts();
    EXPECT_EQ(texts.color(), QString::fromUtf8(c.wantColour));
    // The e-mail's own headings come from the same table.
    EXPECT_EQ(texts.emailRecapSummaryTitle(), QStringLiteral("Summary"));
}

INSTANTIATE_TEST_SUITE_P(Wiring, RecapEmailTexts, ::testing::ValuesIn(kTextsCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
