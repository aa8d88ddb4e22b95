// End to end, a new user in the shipped program: the development cloud, and the `rozi` executable
// offscreen in a temporary home, signed out, driven through the UI driver plugin
// (ui_driver_plugin.cpp). "Get started" leads through the first-run questions to the sign-up
// method screen and back to the region step, then an e-mail sign-up: the account's profile holds
// the answers and its onboarding record is complete, and the next start of the App opens the
// dashboard without asking anything again. A returning user signs in from the welcome choice of a
// signed-out start and reaches the dashboard; the main window's screens (and the effect library
// they load) are not loaded while the App waits at the welcome screen.
#include "app_process.h"
#include "cloud_state.h"
#include "driven_app.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

using rozi::test::cloudDocuments;
using rozi::test::DevCloud;
using rozi::test::spinUntil;
using namespace std::chrono_literals;

// Whether the process `pid` has a file whose name contains `name` mapped.
bool maps(qint64 pid, const char *name) {
    QFile file(QStringLiteral("/proc/%1/maps").arg(pid));
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(name);
}

constexpr const char *kMainWindowEffects = "libqtgraphicaleffectsplugin";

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

TEST_F(HostOnboardingEndToEnd, AReturningUserSignsInRightAfterASignedOutStartAndReachesTheDashboard) {
    ASSERT_TRUE(cloud_.start(true));
    ASSERT_TRUE(rozi::test::writeFirstRunSeen(home_.path(), ROZI_APP_VERSION));
    rozi::test::RunningApp app;
    startApp(app);
    ASSERT_TRUE(app.did("wait welcomeChoiceScreen")) << app.text().toStdString();
    QElapsedTimer idle;
    idle.start();
    spinUntil([&] {
        app.pump();
        return idle.elapsed() > 1500;
    }, 5s);
    EXPECT_FALSE(maps(app.process.processId(), kMainWindowEffects)) << "the main window was loaded for the welcome screen";
    for (const QString &step : {QStringLiteral("click welcomeSignIn"), QStringLiteral("click signInEmail"),
                                "type " + cloud_.email, QStringLiteral("click signInPassword"), "type " + cloud_.password,
                                QStringLiteral("click signInLogin"), QStringLiteral("click cloud-sync-option-sync"),
                                QStringLiteral("wait adaptiveDashboard"),
                                QStringLiteral("waitProp startSessionButton text Start Session")})
        ASSERT_TRUE(app.did(step)) << step.toStdString() << "\n" << app.text().toStdString();
    EXPECT_TRUE(maps(app.process.processId(), kMainWindowEffects));
}

}  // namespace
