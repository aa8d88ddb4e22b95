// The model upgrade offer after a meeting: which model the meeting language earns, what the answers
// store, and the download choice that switches only when the user stayed on Whisper; the repair of
// a missing Nemotron model and its telemetry.
#include "features/speech/models/model_upgrade_prompt_service.h"

#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "features/speech/models/desktop_speech_downloads.h"
#include "model_upgrade_surroundings_twin.h"
#include "speech_download_twins.h"
#include "core/config/settings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using namespace speech_twins;

// Runs the real prompt service, settings, preferences store and download manager over scripted
// controllers and scripted surroundings. Tests change the members below, and the service sees the
// new values at its next question.
class ModelUpgradePromptFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here also skips the test body, so no test runs without a usable folder
        // for its preferences file.
        ASSERT_TRUE(dir_.isValid());
        store_ = std::make_unique<PreferencesStore>(dir_.filePath("preferences.json"));
        settings_.init(store_.get());
        whisper_ = std::make_shared<ScriptedController>();
        nemotron_ = std::make_shared<ScriptedController>();
        // Both targets share one download manager, which is what lets a Nemotron download make a
        // Whisper choice find it busy.
        downloads_ = std::make_unique<DesktopSpeechDownloads>(
            DesktopSpeechDownloadControllers{{DesktopSpeechTarget::WhisperLarge, whisper_},
                                             {DesktopSpeechTarget::NemotronEnglish, nemotron_}},
            &session_);
        // Most of these callbacks capture this and read the members when called. That is why a
        // test can switch provider_ or language_ long after the service was built.
        ModelUpgradeScript e;
        e.settings = [this] { return &settings_; };
        e.selectedProviderId = [this] { return provider_; };
        e.setSelectedProviderId = [this](const QString &id) { provider_ = id; };
        // Saving is recorded apart from selecting, so a test can tell whether the service did
        // both.
        e.saveSelectedProvider = [this](QString id) -> QCoro::Task<void> {
            savedProvider_ = id;
            co_return;
        };
        e.desktopSpeechDefault = [] { return nullptr; };
        e.downloads = [this] { return downloads_.get(); };
        e.meetingLanguage = [this]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(language_); };
        e.nemotronPromotable = [this] { return nemotronPromotable_; };
        e.whisperLargePromotable = [] { return true; };
        e.macOS = [] { return true; };
        e.whisperRegistered = [] { return true; };
        e.whisperDownloading = [] { return false; };
        // The answer comes from the same flag the scripted controller carries, so the service and
        // the download manager agree on whether the model is there.
        e.isWhisperLargeDownloaded = [this]() -> QCoro::Task<bool> { co_return whisper_->installed; };
        // Only the tag "nemotron" has an engine. The repair test relies on "nemotron_multilingual"
        // being unregistered.
        e.nemotronRegistered = [](const QString &tag) { return tag == QLatin1String("nemotron"); };
        e.nemotronDownloading = [](const QString &) { return false; };
        e.isNemotronDownloaded = [this](QString) -> QCoro::Task<bool> { co_return nemotron_->installed; };
        e.nemotronIdle = [](QString) -> QCoro::Task<void> { co_return; };
        e.presentPrompt = [this](PromotedModel) -> QCoro::Task<std::optional<ModelPromptResult>> {
            // The count goes up for each prompt presented, also when it is closed without an
            // answer.
            ++shown_;
            co_return std::optional<ModelPromptResult>(answer_);
        };
        e.openSpeechAndAiSettings = [this] { ++settingsOpened_; };
        e.successToast = [this](const QString &title, const QString &) { toasts_ << title; };
        e.errorToast = [this](const QString &title, const QString &) { toasts_ << title; };
        e.recordRepair = [this](const QVariantMap &data) { repairs_.push_back(data); };
        service_ = std::make_unique<ModelUpgradePromptService>(std::make_unique<ScriptedModelUpgradeSurroundings>(e));
    }
    // One flush can resume a coroutine that queues further work, so several passes are made. A
    // longer chain of awaits in the service may need more passes.
    void settle() {
        for (int i = 0; i < 5; ++i) clock_->flush();
    }
    // Asks the service for its offer and returns it once the task has finished. The coroutine
    // lambda takes its values as parameters, which are copied into the coroutine frame; captures
    // would die with the temporary lambda. It writes to a local variable, so it must be done
    // before this method returns.
    std::optional<PromotedModel> recommended(bool transcript = true) {
        std::optional<PromotedModel> out;
        auto run = start([](ModelUpgradePromptService *s, bool t, std::optional<PromotedModel> *o) -> QCoro::Task<void> {
            auto asking = s->recommendedModel(t);
            *o = co_await std::move(asking);
        }(service_.get(), transcript, &out));
        settle();
        // Without this check an unfinished question would look the same as "no offer", since both
        // leave the result empty.
        EXPECT_TRUE(run->done);
        return out;
    }

    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> store_;
    Settings settings_;
    FakeSession session_;
    std::shared_ptr<ScriptedController> whisper_;
    std::shared_ptr<ScriptedController> nemotron_;
    std::unique_ptr<DesktopSpeechDownloads> downloads_;
    // Declared after the store, settings and downloads it works with, so it is destroyed before
    // them.
    std::unique_ptr<ModelUpgradePromptService> service_;
    QString provider_ = QStringLiteral("whisper");
    std::optional<QString> savedProvider_;
    QString language_ = QStringLiteral("pl");
    bool nemotronPromotable_ = false;
    // Empty means the user closed the prompt without choosing.
    std::optional<ModelPromptResult> answer_;
    int shown_ = 0;
    int settingsOpened_ = 0;
    QStringList toasts_;
    std::vector<QVariantMap> repairs_;
};

TEST_F(ModelUpgradePromptFixture, TheMeetingLanguageAndTheCurrentChoiceDecideTheOffer) {
    struct Case {
        const char *name;
        const char *language;
        const char *provider;
        bool nemotron;
        bool transcript;
        MacOsModelType size;
        std::optional<PromotedModel> expected;
    };
    // Each row differs from a neighbour in few inputs, so a failure points to one rule. The two
    // German rows differ only in whether Nemotron can be promoted: with it the multilingual model
    // is offered, without it nothing is. The "pt-BR" row gets no offer even with Nemotron
    // available, while "zh-HK" does earn Whisper Large.
    const Case cases[] = {
        {"polish_meeting", "pl", "whisper", false, true, MacOsModelType::Regular, PromotedModel::WhisperLarge},
        {"already_large", "pl", "whisper", false, true, MacOsModelType::Large, std::nullopt},
        {"no_transcript", "pl", "whisper", false, false, MacOsModelType::Regular, std::nullopt},
        {"cloud_provider", "pl", "deepgram", false, true, MacOsModelType::Regular, std::nullopt},
        {"cantonese", "zh-HK", "whisper", false, true, MacOsModelType::Regular, PromotedModel::WhisperLarge},
        {"regional_code_matches_neither", "pt-BR", "whisper", true, true, MacOsModelType::Regular, std::nullopt},
        {"german_with_nemotron", "de", "whisper", true, true, MacOsModelType::Regular, PromotedModel::NemotronMultilingual},
        {"german_without_nemotron", "de", "whisper", false, true, MacOsModelType::Regular, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        language_ = c.language;
        provider_ = c.provider;
        nemotronPromotable_ = c.nemotron;
        // The settings live on across the rows, so each pass sets all its inputs again and a Large
        // left by one row cannot affect the next.
        settings_.updateMacOsSelectedModel(c.size);
        EXPECT_EQ(recommended(c.transcript), c.expected);
    }
}

TEST_F(ModelUpgradePromptFixture, DontAskAgainEndsEveryOfferAndClosingStoresNothing) {
    auto closed = start([](ModelUpgradePromptService *s) -> QCoro::Task<void> {
        auto showing = s->showPrompt(PromotedModel::WhisperLarge);
        co_await std::move(showing);
    }(service_.get()));
    settle();
    EXPECT_FALSE(settings_.hasSeenNemotronPrompt());
    EXPECT_EQ(recommended(), PromotedModel::WhisperLarge);  // may come again

    // From here on the prompt is answered with Never; the first showing above had no answer.
    answer_ = ModelPromptResult::Never;
    start([](ModelUpgradePromptService *s) -> QCoro::Task<void> {
        auto showing = s->showPrompt(PromotedModel::WhisperLarge);
        co_await std::move(showing);
    }(service_.get()));
    settle();
    // The raw keys are read from the store, so renaming one fails here. A renamed key would also
    // lose the answer users have already given.
    EXPECT_EQ(store_->getBool("has_seen_nemotron_prompt"), true);
    EXPECT_EQ(store_->getBool("nemotron_prompt_dismissed"), true);
    // Language, provider and model size are the same as when Whisper Large was offered above, so
    // only the stored answer can have ended the offer.
    EXPECT_EQ(recommended(), std::nullopt);
    // Two showPrompt() calls make two prompts; asking for a recommendation presents none.
    EXPECT_EQ(shown_, 2);
}

TEST_F(ModelUpgradePromptFixture, TheWhisperLargeChoiceSwitchesOnlyWhenTheUserStayedOnWhisper) {
    // The transfer waits on this event, which holds the download open until the test sets it.
    auto gate = std::make_shared<AsyncEvent>();
    whisper_->transfer = [gate](std::shared_ptr<SpeechModelDownloadControl>) -> QCoro::Task<void> { co_await *gate; };
    auto choice = start(service_->handleDownloadChoice(PromotedModel::WhisperLarge));
    settle();
    // The choice itself finishes while the transfer is still waiting, so the caller is not held up
    // for the length of the download.
    ASSERT_TRUE(choice->done);
    EXPECT_EQ(store_->getString("macos_model_type"), "MacOsModelType.large");  // chosen before the download ends
    EXPECT_EQ(settingsOpened_, 1);
    EXPECT_EQ(downloads_->snapshot().state, DesktopSpeechDefaultState::Downloading);
    gate->set();
    settle();
    EXPECT_TRUE(settings_.hasSeenNemotronPrompt());
    EXPECT_EQ(toasts_, QStringList{"Large model on"});

    // Second time round the user moves to a cloud provider while the model downloads.
    whisper_->installed = false;
    toasts_.clear();
    // The first round left the size at Large, so it is put back for the second round to start from
    // the same state.
    settings_.updateMacOsSelectedModel(MacOsModelType::Regular);
    auto gate2 = std::make_shared<AsyncEvent>();
    whisper_->transfer = [gate2](std::shared_ptr<SpeechModelDownloadControl>) -> QCoro::Task<void> { co_await *gate2; };
    start(service_->handleDownloadChoice(PromotedModel::WhisperLarge));
    settle();
    // The provider changes after the choice has returned but before the transfer ends. The service
    // must therefore look at the provider when the download finishes; a value remembered from the
    // start would still say "whisper".
    provider_ = "deepgram";
    gate2->set();
    settle();
    EXPECT_TRUE(toasts_.isEmpty());
    // The user's later choice stands: the finished download does not move the provider back to
    // Whisper.
    EXPECT_EQ(provider_, "deepgram");

    // A busy download manager ends a choice with the busy toast only.
    whisper_->installed = false;
    // This transfer sleeps on the virtual clock, so it occupies the manager until the test
    // advances the time.
    nemotron_->transfer = [](std::shared_ptr<SpeechModelDownloadControl>) -> QCoro::Task<void> {
        co_await Clock::instance().sleep(1h);
    };
    start(downloads_->download(DesktopSpeechTarget::NemotronEnglish, DesktopSpeechTrigger::SettingsRestart));
    settle();
    start(service_->handleDownloadChoice(PromotedModel::WhisperLarge));
    settle();
    EXPECT_TRUE(toasts_.isEmpty());  // the busy toast goes through the shared toast service
    // The two downloads are those of the first two rounds, so the refused choice never started a
    // Whisper transfer.
    EXPECT_EQ(whisper_->downloads, 2);
    // Only virtual time passes, so the hour costs the test no real waiting.
    clock_->advance(1h);  // the download that kept the manager busy ends with the test
    settle();
}

TEST_F(ModelUpgradePromptFixture, RepairReportsEachStepAndSelectsTheRepairedModel) {
    // The scripted transfer will succeed without marking the model as installed, which makes the
    // check after the download fail and not the download itself.
    nemotron_->installsOnDownload = false;
    start(service_->repairNemotronModel("nemotron"));
    settle();
    // The size is asserted first because the lines below index both records.
    ASSERT_EQ(repairs_.size(), 2u);
    EXPECT_EQ(repairs_[0]["action"], "tapped");
    EXPECT_EQ(repairs_[1]["action"], "failed");
    EXPECT_EQ(repairs_[1]["reason"], "verify");  // the download ended without a model: nothing verified
    EXPECT_EQ(repairs_[1]["target"], "nemotron_english");
    EXPECT_EQ(toasts_, QStringList{"Download Error"});

    // Cleared so that the indexes below count from the start of the next repair.
    repairs_.clear();
    toasts_.clear();
    nemotron_->installsOnDownload = true;
    start(service_->repairNemotronModel("nemotron"));
    settle();
    ASSERT_EQ(repairs_.size(), 2u);
    EXPECT_EQ(repairs_[1]["action"], "completed");
    // A completed repair both saves the provider and selects it, starting here from "whisper".
    EXPECT_EQ(savedProvider_, "nemotron");
    EXPECT_EQ(provider_, "nemotron");
    EXPECT_FALSE(settings_.hasSeenNemotronPrompt());  // a repair is no answer to the offer

    repairs_.clear();
    start(service_->repairNemotronModel("nemotron_multilingual"));  // no engine under that tag
    settle();
    // Even a repair that cannot run leaves two records, the second of which gives the outcome.
    ASSERT_EQ(repairs_.size(), 2u);
    EXPECT_EQ(repairs_[1]["action"], "skipped");
    EXPECT_EQ(repairs_[1]["reason"], "unknown");
    start(service_->repairNemotronModel("whisper"));
    settle();
    // The records were not cleared before this call, so a count still at two means that the tag
    // "whisper" reported nothing at all.
    EXPECT_EQ(repairs_.size(), 2u);
}

}  // namespace
