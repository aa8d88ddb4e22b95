// The app locale after a real start-up: it follows the user repository's language.
#include "l10n/localization_manager.h"
#include "shell/initialize_app.h"
#include "runtime/service_registry.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "support/run_task.h"
#include "features/accounts/user_repository.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>

#include <memory>

using namespace std::chrono_literals;

namespace {

// The coroutine suspends nowhere, so its task is already complete when a start-up step hands it
// back.
QCoro::Task<void> done() { co_return; }

class AppL10nStartupLocale : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before start-up runs, so preferences live in the temporary directory and one
        // test's choices do not reach the next.
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        registry().removeAll();
        StartupSteps steps = StartupSteps::defaults();  // nothing waits on a window or the network
        steps.initializeWindowManager = [] { return done(); };
        steps.setLaunchAtLogin = [](bool) { return done(); };
        steps.initializeRemoteConfig = [] { return done(); };
        StartupSteps::install(std::move(steps));
    }
    void TearDown() override {
        // What the start-up left waiting on time (retries, the navigator's wait) ends with the test.
        clock_->advance(std::chrono::minutes(1));
        // Services go while the preferences store is still installed, since one may still reach
        // for it as it is destroyed.
        registry().removeAll();
        StartupSteps::resetToDefaults();
        PreferencesStore::setInstance(nullptr);
    }

    // Members are destroyed in reverse order: the store before the directory that holds its file,
    // the clock last.
    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
};

TEST_F(AppL10nStartupLocale, ALanguageChangeAfterStartUpSwitchesBoundTexts) {
    // Virtual time stands still by itself, so the callback moves it 100 ms at a time until
    // start-up finishes; a timed wait would otherwise hang the test.
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    auto *users = registry().find<UserRepository>();
    auto *manager = registry().find<LocalizationManager>();
    ASSERT_TRUE(users && manager);
    // Sets a known language, so the first text does not depend on what start-up chose.
    users->setCurrentLanguage(u"en"_qs);

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Rozi
        Text { text: L10n.t.topicTodosOrganizeControlLabel })",
                      QUrl());
    // The same object is kept to the end: its text can change later only through the binding on
    // L10n.t, not by building the component again.
    std::unique_ptr<QObject> text(component.create());
    ASSERT_TRUE(text) << component.errorString().toStdString();
    EXPECT_EQ(text->property("text").toString(), u"Organize to-dos"_qs);

    users->setCurrentLanguage(u"en-GB"_qs);
    EXPECT_EQ(manager->localeName(), u"en_GB"_qs);
    EXPECT_EQ(text->property("text").toString(), u"Organise to-dos"_qs);

    users->setCurrentLanguage(u"xx"_qs);  // not an app language: nothing changes
    EXPECT_EQ(text->property("text").toString(), u"Organise to-dos"_qs);

    users->setCurrentLanguage(u"en"_qs);
    EXPECT_EQ(text->property("text").toString(), u"Organize to-dos"_qs);
}

}  // namespace
