// End to end, a new user in the shipped program: the development cloud, and the `rozi` executable
// offscreen in a temporary home, signed out, driven through the UI driver plugin
// (ui_driver_plugin.cpp). "Get started" leads through the first-run questions to the sign-up
// method screen and back to the region step, then an e-mail sign-up: the account's profile holds
// the answers and its onboarding record is complete, and the next start of the App opens the
// dashboard without asking anything again.
#include "app_process.h"
#include "cloud_state.h"
#include "driven_app.h"

#include <gtest/gtest.h>

namespace {

using rozi::test::cloudDocuments;
using rozi::test::DevCloud;
using rozi::test::spinUntil;
using namespace std::chrono_literals;

QString stringField(const QJsonObject &fields, const QString &key) {
    return fields.value(key).toObject().value("stringValue").toString();
}

class HostOnboardingEndToEnd : public ::testing::Test {
protected:
    // Signed out, or signed in as `account` ("email:password") at the start.
    void startApp(rozi::test::RunningApp &app, const QString &account = {}) {
        QProcessEnvironment env = rozi::test::appEnvironment(cloud_, home_);
        env.remove("ROZI_DEV_ACCOUNT");  // the demo account only gives the cloud its state file
        if (!account.isEmpty()) env.insert("ROZI_DEV_ACCOUNT", account);
        ASSERT_TRUE(app.startDriven(QStringLiteral(ROZI_HOST_PATH), env, QStringLiteral(ROZI_UI_DRIVER_PLUGIN_PATH)))
            << "the UI driver was not loaded\n" << app.text().toStdString();
    }
    QString cloudState() const { return cloudDir_.filePath("state.json"); }
    // The one document of the state file whose name ends with `suffix`, once written.
    QJsonObject documentEndingWith(const QString &suffix) const {
        QJsonObject found;
        spinUntil([&] {
            for (const auto &[name, fields] : cloudDocuments(cloudState(), "/users/"))
                if (name.endsWith(suffix)) found = fields;
            return !found.isEmpty();
        }, 10s);
        return found;
    }

    QTemporaryDir cloudDir_;
    DevCloud cloud_;
    QTemporaryDir home_;
};

TEST_F(HostOnboardingEndToEnd, ANewUserAnswersTheQuestionsSignsUpAndIsNotAskedAgain) {
    ASSERT_TRUE(cloud_.start(true, {"--state", cloudState()}));
    ASSERT_TRUE(rozi::test::writeFirstRunSeen(home_.path(), ROZI_APP_VERSION));
    {
        rozi::test::RunningApp app;
        startApp(app);
        ASSERT_TRUE(app.did("wait welcomeChoiceScreen")) << app.text().toStdString();
        for (const char *step : {"click welcomeGetStarted", "click languageCard-en", "click onboardingNameField", "type Eve",
                                 "click onboardingNameContinue", "click languageCard-en", "click useCase-learning",
                                 "click challenge-coaching", "click data-residency-eu-card", "click data-residency-continue-button",
                                 "wait signupMethodScreen", "click onboardingBack", "wait dataResidencySelectionScreen",
                                 "click data-residency-continue-button", "click signupWithEmail", "click signupEmail",
                                 "type eve@example.com", "click signupPassword", "type Secret-pw-123", "click signupSubmit",
                                 "click cloud-sync-option-sync", "wait adaptiveDashboard"})
            ASSERT_TRUE(app.did(step)) << app.text().toStdString();
        const QJsonObject record = documentEndingWith("/settings/onboarding");
        ASSERT_FALSE(record.isEmpty()) << app.text().toStdString();
        EXPECT_TRUE(record.value("completed").toObject().value("booleanValue").toBool());
        EXPECT_EQ(stringField(record, "version"), "2.0");
        EXPECT_EQ(stringField(record, "primaryUseCase"), "learning");
        EXPECT_EQ(stringField(record, "specificChallenge"), "coaching");
        EXPECT_FALSE(record.value("contextCreationOffered").toObject().value("booleanValue").toBool(true));
        QJsonObject profile;
        spinUntil([&] {
            for (const auto &[name, fields] : cloudDocuments(cloudState(), "/users/"))
                if (stringField(fields, "email") == "eve@example.com") profile = fields;
            return !profile.isEmpty();
        }, 10s);
        EXPECT_EQ(stringField(profile, "name"), "Eve");
        EXPECT_EQ(stringField(profile, "preferredMeetingType"), "coaching_mentoring");
    }
    // The next start (signed in again: a test home has no keyring to keep the sign-in) goes straight
    // to the dashboard.
    rozi::test::RunningApp again;
    startApp(again, "eve@example.com:Secret-pw-123");
    ASSERT_TRUE(again.did("wait adaptiveDashboard")) << again.text().toStdString();
    const QString log = again.text();
    EXPECT_TRUE(log.contains("Use case completed: 1, Show use case: 0")) << log.toStdString();
}

}  // namespace
