// The sessions category's state: choosing the default session type (custom or built-in, a failed
// profile write puts the previous type back), turning auto-pause on when voice-activity detection
// is off, and the audio switch's toast.
#include "features/settings/meeting_settings_model.h"

#include "shell/dashboard_controller.h"
#include "features/chat/feedback_controller.h"
#include "features/live_session/local_session_settings_controller.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "shell/settings_wiring.h"

#include "support/run_task.h"

#include <QTemporaryDir>

#include "app/features/meeting_types/built_in_types_fixture.h"
#include <gtest/gtest.h>

namespace {

// The test sets the uid, failure, vadNeeded and answer; the scripted sources fill in the rest.
// Both lists hold user, base type and custom id: writes comes from storeDefault, the profile
// write, and handedOver from setSavedDefault.
struct Store {
    QString uid = "u1";
    std::vector<std::tuple<QString, QString, std::optional<QString>>> writes;
    std::vector<std::tuple<QString, QString, std::optional<QString>>> handedOver;
    QString failure;
    bool vadNeeded = false;
    bool answer = false;
    int questions = 0;
    int vadEnabled = 0;
    bool audio = false;
    QStringList toasts;
};

// The sessions category's App scripted over `Store`, with the App's own stand-ins of the dashboard,
// the session settings and the suggestions; no picker filter and no saved custom default.
class ScriptedSources final : public MeetingSettingsModel::Sources {
public:
    // The pointers are borrowed. The fixture owns what they refer to and must keep it alive as
    // long as the model.
    ScriptedSources(Store *s, settings_ports::DashboardChoice *board, settings_ports::SessionPreferences *settings,
                    settings_ports::SuggestionSettings *feedback)
        : s_(s), board_(board), settings_(settings), feedback_(feedback) {}
    QString currentUid() const override { return s_->uid; }
    settings_ports::DashboardChoice *dashboard() const override { return board_; }
    settings_ports::SessionPreferences *sessionSettings() const override { return settings_; }
    settings_ports::SuggestionSettings *feedback() const override { return feedback_; }
    void openSuggestionsHelp() override {}
    QList<CustomSessionType> customTypes() const override {
        // The stored id is "c1", but the model names this type "custom:c1", which is the form the
        // tests choose it by.
        return QList<CustomSessionType>{{.id = "c1", .name = "Pitch practice", .baseSessionType = "business_meetings"}};
    }
    std::optional<QString> savedDefaultCustomId() const override { return std::nullopt; }
    std::optional<QString> defaultSessionType() const override { return std::nullopt; }
    QStringList visibleTypeIds(QStringList ids, QString) const override { return ids; }
    void setSavedDefault(QString uid, QString type, std::optional<QString> custom) override {
        s_->handedOver.emplace_back(uid, type, custom);
    }
    QCoro::Task<void> storeDefault(QString uid, QString type, std::optional<QString> custom) override {
        Store *s = s_;
        // The throw comes before the record, so writes holds successful writes only.
        if (!s->failure.isEmpty()) throw std::runtime_error(s->failure.toStdString());
        s->writes.emplace_back(uid, type, custom);
        co_return;
    }
    bool audioRecordingEnabled() const override { return s_->audio; }
    bool setAudioRecordingEnabled(bool v) override {
        s_->audio = v;
        return true;
    }
    bool vadNeeded() const override { return s_->vadNeeded; }
    QCoro::Task<void> enableVad() override {
        ++s_->vadEnabled;
        co_return;
    }
    void successToast(QString t, QString x) override { s_->toasts << t + "|" + x; }
    void infoToast(QString t, QString x) override { s_->toasts << t + "|" + x; }
    void errorToast(QString t, QString x) override { s_->toasts << t + "|" + x; }

private:
    Store *s_;
    settings_ports::DashboardChoice *board_;
    settings_ports::SessionPreferences *settings_;
    settings_ports::SuggestionSettings *feedback_;
};

class MeetingSettingsFixture : public ::testing::Test {
protected:
    // The preferences are installed before the controllers are built, and the session types are
    // imported before importedPrompts() is indexed. Type 2 becomes the current one, which gives
    // the rollback test a known previous type. feedback_ stays null unless a test creates it.
    void SetUp() override {
        rozi::test::importBuiltInSessionTypes();
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        board_ = std::make_unique<DashboardController>(DashboardController::defaultSources());
        rozi::test::runTask(board_->setCurrentMeetingType(importedPrompts()[2]));
        settings_ = std::make_unique<LocalSessionSettingsController>();
    }
    void TearDown() override {
        // Members are destroyed in reverse order, so s_, declared last, would go before the model
        // whose sources point to it. Resetting the model here avoids that, and the preferences are
        // uninstalled while prefs_ still exists.
        model_.reset();
        PreferencesStore::setInstance(nullptr);
    }
    // Built on the first call, so a test can prepare s_ and feedback_ beforehand. The controller
    // pointers are taken once: replacing feedback_ later has no effect until model_ is reset.
    // Changes to s_ are seen at once, since the sources read it through a pointer.
    MeetingSettingsModel &model() {
        if (model_) return *model_;
        Store *s = &s_;
        settings_ports::DashboardChoice *board = settings_wiring::dashboardChoice(board_.get());  // as the App's
        settings_ports::SessionPreferences *settings = settings_wiring::sessionPreferences(settings_.get());
        settings_ports::SuggestionSettings *feedback = settings_wiring::suggestionSettings(feedback_.get());  // as the App's
        auto sources = std::make_unique<ScriptedSources>(s, board, settings, feedback);
        model_ = std::make_unique<MeetingSettingsModel>(std::move(sources));
        // The voice-activity question is answered later, through answerVad, as the dialog does.
        MeetingSettingsModel *m = model_.get();
        QObject::connect(m, &MeetingSettingsModel::vadConfirmationRequested, m, [s, m] {
            // The count rises when the question is put, whatever the answer, so a refusal still
            // counts as one question. The answer is fixed at that moment and delivered by the
            // event loop after the emit has returned.
            ++s->questions;
            const bool answer = s->answer;
            QMetaObject::invokeMethod(m, [m, answer] { m->answerVad(answer); }, Qt::QueuedConnection);
        });
        return *model_;
    }

    ScopedVirtualClock clock_;
    // The directory is declared before the store whose file lies in it, so it is removed after the
    // store is gone.
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    std::unique_ptr<DashboardController> board_;
    std::unique_ptr<LocalSessionSettingsController> settings_;
    std::unique_ptr<FeedbackController> feedback_;
    std::unique_ptr<MeetingSettingsModel> model_;
    Store s_;
};

using AppSettingsMeeting = MeetingSettingsFixture;

TEST_F(AppSettingsMeeting, ChoosingADefaultTypeStoresBaseAndCustomIdOrDeletesTheCustomId) {
    struct Case {
        QString chosen;
        QString current;
        // For "custom:c1" the dashboard and the profile get the base type "business_meetings", and
        // the prefix is cut off to leave "c1" as the custom id. A built-in type is stored under
        // its own name with nullopt as the custom id.
        std::optional<QString> customId;
    } cases[] = {{"custom:c1", "business_meetings", QString("c1")}, {importedPrompts()[4].meetingType, importedPrompts()[4].meetingType, std::nullopt}};
    // Both rows run on the same model, so the records are cleared each time and the second row
    // also shows a custom choice being replaced by a built-in one.
    for (const Case &c : cases) {
        s_.writes.clear();
        s_.handedOver.clear();
        s_.toasts.clear();
        rozi::test::runTask(model().updateMeetingType(c.chosen));
        EXPECT_EQ(board_->currentMeetingType().meetingType, c.current);
        ASSERT_EQ(s_.writes.size(), 1u);
        EXPECT_EQ(s_.writes[0], std::make_tuple(QString("u1"), c.current, c.customId));
        ASSERT_EQ(s_.handedOver.size(), 1u);
        EXPECT_EQ(std::get<2>(s_.handedOver[0]), c.customId);
        EXPECT_EQ(s_.toasts, QStringList{"Setting Saved|Your preferred session type has been updated."});
    }
    // Custom types are listed ahead of the built-in ones.
    EXPECT_EQ(model().sessionTypes().first().toMap().value("id").toString(), "custom:c1");
    s_.writes.clear();
    // An id with the custom prefix but no matching type, and an empty choice, both end without a
    // write.
    rozi::test::runTask(model().updateMeetingType("custom:unknown"));
    rozi::test::runTask(model().updateMeetingType(""));
    EXPECT_TRUE(s_.writes.empty());
}

TEST_F(AppSettingsMeeting, AFailedProfileWritePutsThePreviousTypeBackWithAnErrorToast) {
    s_.failure = "permission denied";
    rozi::test::runTask(model().updateMeetingType(importedPrompts()[7].meetingType));
    EXPECT_EQ(board_->currentMeetingType().meetingType, importedPrompts()[2].meetingType);
    // The new default is handed over only after the profile write succeeds, so a failed write
    // leaves nothing to take back here. The dashboard does have to return, from type 7 to type 2.
    EXPECT_TRUE(s_.handedOver.empty());
    EXPECT_EQ(s_.toasts, QStringList{"Error|Failed to save preference. Please try again."});
}

TEST_F(AppSettingsMeeting, AutoPauseAsksForVoiceActivityDetectionFirst) {
    struct Case {
        bool vadNeeded;
        bool answer;
        int questions;
        int vadEnabled;
        bool autoPause;
    } cases[] = {{true, false, 1, 0, false}, {true, true, 1, 1, true}, {false, false, 0, 0, true}};
    for (const Case &c : cases) {
        // The second row leaves auto-pause on. Without this reset the third row would pass even if
        // turnAutoPause did nothing.
        rozi::test::runTask(settings_->setAutoPauseOnInactivityEnabled(false));
        s_.vadNeeded = c.vadNeeded;
        s_.answer = c.answer;
        s_.questions = s_.vadEnabled = 0;
        rozi::test::runTask(model().turnAutoPause(true));
        EXPECT_EQ(s_.questions, c.questions);
        EXPECT_EQ(s_.vadEnabled, c.vadEnabled);
        EXPECT_EQ(model().autoPause(), c.autoPause);
    }
    rozi::test::runTask(model().turnAutoPause(false));
    EXPECT_FALSE(model().autoPause());
}

TEST_F(AppSettingsMeeting, TheAudioSwitchStoresAndSaysSo) {
    // The switch starts off in Store, so both calls are real changes and each one adds its own
    // toast, in order.
    model().setAudioRecording(true);
    EXPECT_TRUE(model().audioRecording());
    model().setAudioRecording(false);
    EXPECT_EQ(s_.toasts, (QStringList{"Audio Recording|Audio recording enabled", "Audio Recording|Audio recording disabled"}));
}

}  // namespace

TEST_F(AppSettingsMeeting, SuggestionFrequencyTakesOnlyItsFourValuesAndIsKeptAcrossRestarts) {
    // Stored values of the wrong type or range read as the defaults, and nothing stored is lost.
    struct Stored {
        const char *name;
        PreferencesStore::Value frequency;
        PreferencesStore::Value opacity;
        int expectedFrequency;
        int expectedOpacity;
    } stored[] = {
        {"valid", PreferencesStore::Value(qint64(5)), PreferencesStore::Value(qint64(40)), 5, 40},
        {"out of range", PreferencesStore::Value(qint64(2)), PreferencesStore::Value(qint64(250)), 4, 100},
        {"wrong type", PreferencesStore::Value(QString("often")), PreferencesStore::Value(QString("half")), 4, 100},
    };
    for (const Stored &c : stored) {
        prefs_->set("feedback_frequency", c.frequency);
        prefs_->set("automatic_suggestion_opacity", c.opacity);
        FeedbackController read;
        EXPECT_EQ(read.feedbackFrequency(), c.expectedFrequency) << c.name;
        EXPECT_EQ(read.suggestionOpacity(), c.expectedOpacity) << c.name;
        // Reading must not write the default back: the stored 2 is still there although the
        // controller reports 4.
        EXPECT_EQ(prefs_->get("feedback_frequency"), std::optional(c.frequency)) << c.name;
    }
    prefs_->remove("feedback_frequency");
    // The controller has to exist before the first call of model() in this test, because that call
    // takes the pointer.
    feedback_ = std::make_unique<FeedbackController>();
    EXPECT_EQ(model().feedbackFrequency(), 4);
    EXPECT_FALSE(model().suggestionAlerts());

    int changes = 0;
    QObject::connect(&model(), &MeetingSettingsModel::changed, [&] { ++changes; });
    // 1, 2, 6 and -1 are not choices. 4 is one, but it is already the current value, so it neither
    // signals a change nor writes the default into the preferences.
    for (int ignored : {1, 2, 6, -1, 4}) model().setFeedbackFrequency(ignored);
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(prefs_->contains("feedback_frequency"));
    model().setFeedbackFrequency(0);
    EXPECT_EQ(model().feedbackFrequency(), 0);
    EXPECT_EQ(changes, 1);
    model().setSuggestionAlerts(true);
    // setSuggestionAlerts gives no task to wait for, so the event loop is run until the new value
    // shows.
    rozi::test::spinUntil([&] { return model().suggestionAlerts(); });
    rozi::test::runTask(feedback_->setSuggestionDisplayMode(SuggestionDisplayMode::RoziWindow));
    // An opacity below the range is brought to its edge: -20 is kept as 0, as the restarted
    // controller shows, and not replaced by the default 100.
    rozi::test::runTask(feedback_->setSuggestionOpacity(-20));

    // A second controller over the same preferences stands for the next start. It shares nothing
    // else with feedback_, so what it reports must have been stored.
    FeedbackController restarted;
    EXPECT_EQ(restarted.feedbackFrequency(), 0);
    EXPECT_TRUE(restarted.notificationsEnabled());
    EXPECT_EQ(restarted.suggestionDisplayMode(), SuggestionDisplayMode::RoziWindow);
    EXPECT_EQ(restarted.suggestionOpacity(), 0);

    // Without a suggestion controller the section shows no choice and changes nothing.
    feedback_.reset();
    model_.reset();
    // -1 means that there is no choice to show. It has to differ from 0, which is a real frequency
    // and the one stored above.
    EXPECT_EQ(model().feedbackFrequency(), -1);
    model().setFeedbackFrequency(3);
    // The 0 from before is still stored, so the 3 went nowhere.
    EXPECT_EQ(prefs_->getInt("feedback_frequency"), std::optional<qint64>(0));
}
