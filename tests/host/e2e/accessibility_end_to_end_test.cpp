// End to end, what a keyboard or screen-reader user meets in the shipped program: the development
// cloud's demo account with the seeded meetings and topics (tools/seed_meeting), and the `rozi`
// executable offscreen, driven through the UI driver plugin (ui_driver_plugin.cpp). On every screen
// and main dialog the driver's audit (accessibility_audit.h) finds each shown, enabled control in
// the accessibility tree with a plain name and reachable by Tab, and no markup in a plain text or a
// name; Tab stops only where a user sees the focus; the Settings categories take the keyboard; the
// share sheet and the search give the keyboard back to what opened them; and the sessions list
// leaves the tree and the focus chain while the live session covers it.
#include "app_process.h"
#include "driven_app.h"
#include "fake_model_server.h"
#include "served_speech_model.h"
#include "speaking_pulse_server.h"
#include "support/private_pulse_server.h"

#include <gtest/gtest.h>

namespace {

using rozi::test::DevCloud;
using namespace std::chrono_literals;

// What the driver answered to `command` after "ok COMMAND ", or nothing when it failed.
std::optional<QString> answered(rozi::test::RunningApp &app, const QString &command) {
    const QString answer = app.ask(command);
    if (!answer.startsWith("ok " + command)) return std::nullopt;
    return answer.mid(command.size() + 3).trimmed();
}

class HostAccessibility : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pulse_.start()) << "PulseAudio did not start";
        speechModels_ = rozi::test::serveSpeechModelFixture(models_);
        ASSERT_TRUE(speechModels_) << "the generated Whisper fixture is missing";
        const QString cloudState = cloudDir_.filePath("state.json");
        const std::optional<QByteArray> seeded = rozi::test::run(
            QStringLiteral(ROZI_SEED_MEETING_PATH), {"--state", cloudState, "--speakers", "--app-data-home", home_.path() + "/data"},
            QProcessEnvironment::systemEnvironment(), 120s);
        ASSERT_TRUE(seeded) << "the meetings could not be seeded";
        ASSERT_TRUE(cloud_.start(true, {"--state", cloudState, "--demo-personalization", "--demo-calendar"}));
        const QString theme = QStringLiteral(R"("theme_mode": "%1")").arg(dark_ ? "ThemeMode.dark" : "ThemeMode.light");
        ASSERT_TRUE(rozi::test::writeFirstRunSeen(home_.path(), ROZI_APP_VERSION, theme));
        QProcessEnvironment env = rozi::test::appEnvironment(cloud_, home_);
        env.insert("ROZI_DEV_SPEECH_MODELS", *speechModels_);
        env.insert("ROZI_DEV_CLOUD_SYNC", "on");
        // Pictures under a display are drawn by the window system and the GPU path, which draw the
        // dialogs' masks and shadows that the offscreen software path leaves out.
        if (!pictures_.isEmpty() && qEnvironmentVariableIsSet("DISPLAY")) {
            env.insert("QT_QPA_PLATFORM", "xcb");
            env.remove("QT_QUICK_BACKEND");
        }
        env.insert("TMPDIR", home_.path() + "/tmp");
        QDir().mkpath(home_.path() + "/tmp");
        ASSERT_TRUE(app_.startDriven(QStringLiteral(ROZI_HOST_PATH), env, QStringLiteral(ROZI_UI_DRIVER_PLUGIN_PATH)))
            << "the UI driver was not loaded\n" << app_.text().toStdString();
        ASSERT_TRUE(app_.did("resize 1400 1000")) << log();
    }

    std::string log() { return app_.text().toStdString(); }

    // A picture of the window to ROZI_E2E_PICTURES when it names a folder (ROZI_E2E_DARK=1 for the
    // dark theme).
    void picture(const char *name) {
        if (!pictures_.isEmpty())
            app_.did(QStringLiteral("shot %1/%2-%3.png").arg(pictures_, QString::fromLatin1(name), dark_ ? "dark" : "light"));
    }

    // Presses Tab until the focus is on an item whose place holds `where` (at most `presses`).
    bool tabTo(const QString &where, int presses = 80) {
        for (int i = 0; i < presses; ++i)
            if (answered(app_, "key Tab").value_or(QString()).contains(where)) return true;
        return false;
    }

    // The audit of what shows now, under `screen`'s name.
    void expectClean(const char *screen) {
        rozi::test::processEventsFor(600ms);  // a sheet or page that fades or slides in has come to rest
        const std::optional<QString> faults = answered(app_, QStringLiteral("audit"));
        ASSERT_TRUE(faults) << screen << ": the audit did not run\n" << log();
        EXPECT_EQ(faults->toStdString(), "clean") << screen << ":\n" << faults->split(" ; ").join("\n").toStdString();
    }

    // A Tab walk from where the focus is: every stop is one a user sees.
    QString expectTabStopsShown(const char *screen) {
        const std::optional<QString> walk = answered(app_, QStringLiteral("tabwalk 120"));
        if (!walk) {
            ADD_FAILURE() << screen << ": nothing has the focus to walk from";
            return {};
        }
        const qsizetype at = walk->lastIndexOf(QStringLiteral("hidden:"));
        EXPECT_EQ(walk->mid(at + 7).trimmed().toStdString(), "") << screen << ": Tab stops on items a user cannot see; the walk: " << walk->left(at).toStdString();
        return walk->left(at);
    }

    const QString pictures_ = qEnvironmentVariable("ROZI_E2E_PICTURES");
    const bool dark_ = qEnvironmentVariable("ROZI_E2E_DARK") == QLatin1String("1");
    rozi::test::PrivatePulseServer pulse_;
    FakeModelServer models_;
    std::optional<QString> speechModels_;
    QTemporaryDir cloudDir_;
    QTemporaryDir home_;
    DevCloud cloud_;
    rozi::test::RunningApp app_;
};

TEST_F(HostAccessibility, EveryScreenAndDialogIsNamedAndReachableByKeyboard) {
    // The sessions list with the seeded meetings.
    ASSERT_TRUE(app_.did("waitProp sessionTile title Weekly sync")) << log();
    ASSERT_TRUE(app_.did("waitGone welcomeChoiceScreen")) << log();
    expectClean("sessions list");
    expectTabStopsShown("sessions list");
    ASSERT_TRUE(tabTo("sessionTile")) << "Tab never reaches a session\n" << log();
    picture("sessions-focused-row");

    // A session's details and transcript.
    ASSERT_TRUE(app_.did("clickWhere sessionTile title Weekly sync")) << log();
    ASSERT_TRUE(app_.did("wait sessionDetailsTab_transcript")) << log();
    expectClean("session details");
    // The session's topic chip and its topics.
    ASSERT_TRUE(app_.did("click sessionDetailsTopicBadge")) << log();
    ASSERT_TRUE(app_.did("wait topicFilterList")) << log();
    expectClean("select topic");
    // Escape closes the list alone; the session stays open under it.
    ASSERT_TRUE(app_.did("key Escape")) << log();
    ASSERT_TRUE(app_.did("waitGone topicFilterList")) << log();
    EXPECT_TRUE(app_.did("wait session-details-menu")) << "Escape in the topic list closed the session";

    // The session's ⋮ menu, its share sheet and its download sheet.
    ASSERT_TRUE(app_.did("click session-details-menu")) << log();
    ASSERT_TRUE(app_.did("wait sessionDetailsMenu_download")) << log();
    expectClean("session menu");
    ASSERT_TRUE(app_.did("click sessionDetailsMenu_invite")) << log();
    ASSERT_TRUE(app_.did("wait shareSegments")) << log();
    expectClean("share sheet");
    ASSERT_TRUE(app_.did("key Escape")) << log();
    ASSERT_TRUE(app_.did("waitGone shareSegments")) << log();
    EXPECT_TRUE(answered(app_, "focused").value_or(QString()).contains("session-details-menu"))
        << "closing the share sheet left the keyboard elsewhere than on the menu's button";
    ASSERT_TRUE(app_.did("click session-details-menu")) << log();
    ASSERT_TRUE(app_.did("click sessionDetailsMenu_download")) << log();
    ASSERT_TRUE(app_.did("wait artifactFormatRows")) << log();
    expectClean("download sheet");
    ASSERT_TRUE(app_.did("key Escape")) << log();
    ASSERT_TRUE(app_.did("waitGone artifactFormatRows")) << log();

    ASSERT_TRUE(app_.did("click sessionDetailsTab_transcript")) << log();
    ASSERT_TRUE(app_.did("wait sessionTranscriptTab")) << log();
    expectClean("session transcript");
    EXPECT_TRUE(tabTo("storedTranscriptList")) << "Tab never reaches the transcript's turns";
    ASSERT_TRUE(app_.did("click sessionDetailsTab_notes")) << log();
    ASSERT_TRUE(app_.did("wait sessionDetailsNotesTab")) << log();
    expectClean("session notes and files");
    ASSERT_TRUE(app_.did("click sessionDetailsTab_highlights")) << log();
    ASSERT_TRUE(app_.did("wait sessionHighlightsTab")) << log();
    expectClean("session highlights");
    ASSERT_TRUE(app_.did("click sessionDetailsTab_settings")) << log();
    ASSERT_TRUE(app_.did("wait sessionSettingsTab")) << log();
    expectClean("session settings");

    // Topics, then a topic's details.
    ASSERT_TRUE(app_.did("click railNav_2")) << log();
    ASSERT_TRUE(app_.did("waitProp topicsListRow title Hiring")) << log();
    expectClean("topics");
    // Add Topic, from the list.
    ASSERT_TRUE(app_.did("click topicsNewTopic")) << log();
    ASSERT_TRUE(app_.did("wait topic-name-field")) << log();
    expectClean("add topic");
    ASSERT_TRUE(app_.did("key Escape")) << log();
    ASSERT_TRUE(app_.did("waitGone topic-name-field")) << log();

    ASSERT_TRUE(app_.did("clickWhere topicRowName text Budget")) << log();
    ASSERT_TRUE(app_.did("wait topicTab_overview")) << log();
    expectClean("topic details");
    for (const char *tab : {"sessions", "todos", "highlights", "settings", "overview"}) {
        ASSERT_TRUE(app_.did(QStringLiteral("click topicTab_%1").arg(QLatin1String(tab)))) << log();
        expectClean((std::string("topic ") + tab).c_str());
        if (QLatin1String(tab) == QLatin1String("settings")) EXPECT_TRUE(tabTo("topicSettingsIcons", 120)) << "Tab never reaches the topic's icons";
    }

    // Highlights.
    ASSERT_TRUE(app_.did("click railNav_3")) << log();
    ASSERT_TRUE(app_.did("wait highlightsScreen")) << log();
    expectClean("highlights");

    // Search.
    ASSERT_TRUE(app_.did("click railSearch")) << log();
    ASSERT_TRUE(app_.did("wait searchPanel")) << log();
    expectClean("search");
    ASSERT_TRUE(app_.did("type sync")) << log();
    ASSERT_TRUE(app_.did("wait searchSessionItem_0")) << log();
    expectClean("search results");
    ASSERT_TRUE(tabTo("searchSessionItem_0", 4)) << "Tab never reaches a hit";
    ASSERT_TRUE(app_.did("key Escape")) << log();
    ASSERT_TRUE(app_.did("waitGone searchPanel")) << log();
    EXPECT_TRUE(answered(app_, "focused").value_or(QString()).contains("railSearch")) << "closing the search left the keyboard elsewhere";

    // The week's plans and the plan editor, from the sessions page.
    ASSERT_TRUE(app_.did("click railNav_1")) << log();
    ASSERT_TRUE(app_.did("click planned-week-button")) << log();
    ASSERT_TRUE(app_.did("wait planned-week-list")) << log();
    expectClean("plans");
    ASSERT_TRUE(app_.did("click planned-add")) << log();
    ASSERT_TRUE(app_.did("wait planned-editor-title")) << log();
    expectClean("plan editor");
    EXPECT_TRUE(answered(app_, "focused").value_or(QString()).contains("planned-editor-title")) << "the title does not take the keyboard";
    ASSERT_TRUE(app_.did("click planned-editor-close")) << log();
    ASSERT_TRUE(app_.did("waitGone planned-editor-title")) << log();

    // The start sheet, then the live session over the sessions list: the list leaves the
    // reader's tree and the Tab chain while it is covered.
    ASSERT_TRUE(app_.did("click startSessionButton")) << log();
    ASSERT_TRUE(app_.did("wait startSheetStartButton")) << log();
    expectClean("start sheet");
    // A window narrow enough that the session's page covers the list.
    ASSERT_TRUE(app_.did("resize 900 1000")) << log();
    ASSERT_TRUE(app_.did("click startSheetStartButton")) << log();
    ASSERT_TRUE(app_.did("wait sessionEndButton")) << "no recording began\n" << log();
    rozi::test::processEventsFor(1s);
    expectClean("live session");
    EXPECT_TRUE(app_.did("waitGone sessionsList")) << "the covered list stays in the reader's tree";
    const QString liveWalk = expectTabStopsShown("live session");
    EXPECT_FALSE(liveWalk.contains(QStringLiteral("sessionTile"))) << "Tab reaches the covered list: " << liveWalk.toStdString();
    // Paused, the pill that resumes is a named Tab stop.
    ASSERT_TRUE(app_.did("click sessionEndButton")) << log();
    ASSERT_TRUE(app_.did("click stopSheetPauseButton")) << log();
    ASSERT_TRUE(app_.did("wait pausedPill")) << log();
    expectClean("paused session");
    EXPECT_TRUE(tabTo("pausedPill")) << "Tab never reaches the paused session's resume";
    ASSERT_TRUE(app_.did("click pausedEndTile")) << log();
    ASSERT_TRUE(app_.did("click stopSheetEndButton")) << log();
    ASSERT_TRUE(app_.did("waitProp startSessionButton text Start Session")) << log();
    ASSERT_TRUE(app_.did("resize 1400 1000")) << log();

    // Settings, each category, and the custom session type dialog of Personalization.
    ASSERT_TRUE(app_.did("click railSettings")) << log();
    for (const char *category : {"profile", "account", "sessions", "speech_ai", "personalization", "automation_data", "import_export",
                                 "privacy", "help"}) {
        ASSERT_TRUE(app_.did(QStringLiteral("click settingsCategory_%1").arg(QLatin1String(category)))) << log();
        rozi::test::processEventsFor(500ms);
        expectClean((std::string("settings ") + category).c_str());
    }
    // The categories are one Tab stop: Up and Down move the ring, Enter or Space opens the
    // category under it.
    ASSERT_TRUE(tabTo("settingsCategoryList")) << "Tab never reaches the categories";
    // From Help (the last opened), two up and Enter: Import & Export; one down and Space: Privacy.
    ASSERT_TRUE(app_.did("key Up")) << log();
    ASSERT_TRUE(app_.did("key Up")) << log();
    ASSERT_TRUE(app_.did("key Return")) << log();
    EXPECT_TRUE(app_.did("waitProp settingsCategories selectedIndex 6")) << log();
    ASSERT_TRUE(app_.did("key Down")) << log();
    if (!pictures_.isEmpty()) rozi::test::processEventsFor(800ms);  // the category's page fades in
    picture("settings-categories-focused");
    ASSERT_TRUE(app_.did("key Space")) << log();
    EXPECT_TRUE(app_.did("waitProp settingsCategories selectedIndex 7")) << log();
    EXPECT_TRUE(answered(app_, "focused").value_or(QString()).contains("settingsCategoryList")) << "opening a category took the focus away";
    ASSERT_TRUE(app_.did("click settingsCategory_personalization")) << log();
    ASSERT_TRUE(app_.did("click addCustomSessionTypeButton")) << log();
    ASSERT_TRUE(app_.did("wait cst-about-field")) << log();
    expectClean("custom session type");
    EXPECT_TRUE(answered(app_, "focused").value_or(QString()).contains("cst-about-field")) << "the first text does not take the keyboard";
}

}  // namespace
