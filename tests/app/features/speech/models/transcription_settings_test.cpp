// The transcription settings page's state: the speech options of this build with the large Whisper
// model's download chip until it is installed, the voice detection scale read from the stored
// Whisper configuration and saved normalised, the transcript speed, and the option catalogue.
#include "runtime/async_event.h"
#include "runtime/service_registry.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "features/speech/cloud/secure_storage_service.h"
#include "features/speech/cloud/stt_provider_manager.h"
#include "features/speech/cloud/stt_provider_registry.h"
#include "features/speech/engines/speech_model_assets.h"
#include "features/speech/models/speech_options.h"
#include "core/config/deployment_config.h"
#include "features/speech/models/transcription_settings_model.h"
#include "core/config/settings.h"

#include "support/run_task.h"
#include "app/features/speech/models/speech_download_twins.h"
#include "app/features/speech/models/transcription_sources_twin.h"

#include <QCryptographicHash>
#include <QFile>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Marks a copy of a function object that has been destroyed: a call through the page's own copy
// after the page is gone shows as such even without the sanitizer.
struct Liveness {
    // A new copy starts with this true whatever its source held, because the copy constructor
    // ignores its argument and leaves this initialiser to run.
    bool alive = true;
    Liveness() = default;
    // Declaring the copy operations suppresses the implicit moves as well, so moving a lambda that
    // holds one of these makes a fresh live copy and leaves the source's flag alone.
    Liveness(const Liveness &) {}
    Liveness &operator=(const Liveness &) { return *this; }
    // Writes to the copy being destroyed and to no other, so the flag tells which copy of the
    // function object a call went through.
    ~Liveness() { alive = false; }
};

// Holds the page's whole surroundings as plain fields that the scripted functions read when they
// are called. A test changes a field, then calls make() for a page that loads from the new state.
// Members are destroyed in reverse order, so settings_ goes before the store it was given and
// downloads_ before the session it points at.
class TranscriptionSettingsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The preferences live in the temporary folder, so each test starts with nothing stored.
        store_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        settings_.init(store_.get());
        STTProviderRegistry::initializeProviders();
    }
    // The provider registry is static and outlives the fixture, so what SetUp() registered is
    // cleared again after each test.
    void TearDown() override { STTProviderRegistry::clear(); }
    // Builds a page over the fixture's fields and runs load() to its end before returning, so
    // callers can check the loaded state at once. It may be called repeatedly in one test. Stored
    // preferences, provider_ and config_ then carry over from one page to the next, as they would
    // when the page is reopened.
    std::unique_ptr<TranscriptionSettingsModel> make() {
        speech_twins::TranscriptionScript e;
        e.settings = [this] { return &settings_; };
        e.selectedProvider = [this]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(provider_); };
        // Records the id and also makes it the selected provider, so a page built later sees the
        // commit.
        e.commitProvider = [this](QString id) -> QCoro::Task<void> {
            commits_ << id;
            provider_ = id;
            co_return;
        };
        e.readWhisperConfig = [this]() -> QCoro::Task<std::optional<QString>> {
            // The local copy of the pointer keeps the event alive through the wait. A null gate
            // skips the wait. config_ is read only after the gate opens, so the answer is the
            // configuration of that moment.
            if (const auto gate = readGate_) co_await *gate;  // a read held open by the test
            co_return std::optional<QString>(config_);
        };
        // The captured flag lives inside the function object itself, so its state follows the copy
        // that is being called rather than the fixture.
        e.writeWhisperConfig = [this, live = Liveness()](QString json) -> QCoro::Task<void> {
            if (!live.alive) ++callsThroughDestroyed_;  // read before the first suspension
            config_ = json;
            ++writes_;
            co_return;
        };
        // Two ways to be installed: installed_, which a test sets by hand, or the scripted
        // controller's own flag, on which the transfer test relies because it leaves installed_
        // false.
        e.isLargeModelInstalled = [this]() -> QCoro::Task<bool> { co_return installed_ || controller_->installed; };
        e.defaultService = [] { return nullptr; };
        // Null unless the test creates the download service before it calls make().
        e.downloads = [this] { return downloads_.get(); };
        e.speechModels = [this] { return speechModels_.get(); };
        e.meetingLanguage = [this] { return std::optional<QString>(meeting_); };
        // Both kinds of toast go into one list by title only, so a test checks their order but not
        // their descriptions. Warning and info toasts are left unset and are dropped.
        e.successToast = [this](const QString &title, const QString &) { toasts_ << title; };
        e.errorToast = [this](const QString &title, const QString &) { toasts_ << title; };
        e.gates = SpeechPlatformGates{};  // Apple silicon, macOS 15, Nemotron off
        auto model = std::make_unique<TranscriptionSettingsModel>(std::make_shared<speech_twins::ScriptedTranscriptionSources>(e));
        rozi::test::runTask(model->load());
        return model;
    }
    // Looks the option up in a newly fetched list and returns a copy, so a map obtained before an
    // action does not follow it and has to be fetched again. An unknown id gives an empty map,
    // whose values are all invalid.
    static QVariantMap option(const TranscriptionSettingsModel &m, const QString &id) {
        for (const QVariant &v : m.options())
            if (v.toMap().value("id") == id) return v.toMap();
        return {};
    }

    // Declared first, so the virtual clock is in place before the other members are built and
    // until they are gone. Time in these tests moves by advance().
    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> store_;
    Settings settings_;
    speech_twins::FakeSession session_;
    // Shared because the download service is handed the same controller that the tests script and
    // inspect.
    std::shared_ptr<speech_twins::ScriptedController> controller_ = std::make_shared<speech_twins::ScriptedController>();
    std::unique_ptr<DesktopSpeechDownloads> downloads_;
    std::unique_ptr<SpeechModelAssets> speechModels_;  // none: base and small ship with the program
    // Empty means no provider was ever chosen, and the page then shows a Whisper size as selected.
    std::optional<QString> provider_;
    std::optional<QString> config_;
    // Null lets configuration reads finish at once. A test sets it to hold them open.
    std::shared_ptr<AsyncEvent> readGate_;
    bool installed_ = false;
    // Polish by default, which is what makes the large model the recommended one in the first
    // test.
    QString meeting_ = QStringLiteral("pl");
    int writes_ = 0;
    int callsThroughDestroyed_ = 0;
    QStringList toasts_;
    QStringList commits_;
};

TEST_F(TranscriptionSettingsFixture, TheLargeModelShowsItsDownloadSizeUntilInstalled) {
    auto model = make();
    QStringList ids;
    for (const QVariant &v : model->options()) ids << v.toMap().value("id").toString();
    EXPECT_EQ(ids, (QStringList{"whisperSmall", "whisperRegular", "whisperLarge", "cloud:deepgram", "cloud:openai", "cloud:xai"}));
    QVariantMap large = option(*model, "whisperLarge");
    EXPECT_EQ(large["sizeChip"], "~900 MB download");
    EXPECT_EQ(large["action"], "Download");
    EXPECT_EQ(large["recommended"], true);  // a Polish meeting
    EXPECT_EQ(option(*model, "whisperRegular")["selected"], true);  // the installation default
    EXPECT_EQ(option(*model, "cloud:deepgram")["title"], "Deepgram");

    // Installation is changed behind the page's back, so a new page is built to load it.
    installed_ = true;
    model = make();
    large = option(*model, "whisperLarge");
    EXPECT_EQ(large["sizeChip"], "");
    EXPECT_EQ(large["action"], "");
    EXPECT_EQ(large["availability"], "Downloaded");

    // With no provider stored Whisper is already in effect, so this choice stores the size without
    // a commit. The empty commits_ further down confirms it.
    rozi::test::runTask(model->choose("whisperLarge"));
    EXPECT_EQ(store_->getString("macos_model_type"), "MacOsModelType.large");
    EXPECT_EQ(option(*model, "whisperLarge")["availability"], "Downloaded · In use");
    // Set directly instead of through choose(), so it leaves no trace in commits_.
    provider_ = "deepgram";
    model = make();
    EXPECT_FALSE(model->whisperSelected());  // the Whisper sections are hidden
    EXPECT_EQ(option(*model, "cloud:deepgram")["selected"], true);
    EXPECT_TRUE(commits_.isEmpty());

    // A Whisper size while a cloud service transcribes: Whisper is committed first.
    rozi::test::runTask(model->choose("whisperSmall"));
    // The commit went through the scripted function, which also set provider_ to "whisper".
    EXPECT_EQ(commits_, QStringList{"whisper"});
    EXPECT_TRUE(model->whisperSelected());
    EXPECT_EQ(option(*model, "whisperSmall")["selected"], true);
    EXPECT_EQ(option(*model, "cloud:deepgram")["selected"], false);
    EXPECT_EQ(store_->getString("speech_engine_type"), "SpeechEngineType.whisper");
    rozi::test::runTask(model->choose("whisperRegular"));
    EXPECT_EQ(commits_, QStringList{"whisper"}) << "nothing more to commit once Whisper is chosen";
}

TEST_F(TranscriptionSettingsFixture, VoiceDetectionReadsTheStoredConfigurationAndSavesItNormalised) {
    struct Case {
        // Null stands for no stored configuration, which is a different case from a stored text
        // that cannot be parsed.
        const char *stored;
        bool enabled;
        double threshold;
        const char *label;
    };
    const Case cases[] = {
        {nullptr, true, 0.4, "High sensitivity"},
        {R"({"model":"small","vadThreshold":"0.66"})", true, 0.7, "High filtering"},
        {R"({"vadEnabled":false,"vadThreshold":0.9})", false, 0.8, "Maximum filtering"},
        {R"({"vadThreshold":"loud"})", true, 0.4, "High sensitivity"},
        {R"({"vadThreshold":0.46})", true, 0.5, "Balanced"},
        {"not json", true, 0.4, "High sensitivity"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "none");
        config_ = c.stored ? std::optional<QString>(QString::fromUtf8(c.stored)) : std::nullopt;
        auto model = make();
        EXPECT_EQ(model->vadEnabled(), c.enabled);
        EXPECT_DOUBLE_EQ(model->vadThreshold(), c.threshold);
        EXPECT_EQ(model->vadLabel(), c.label);
    }

    config_ = R"({"model":"small","vadThreshold":"0.66"})";
    auto model = make();
    // The argument decides whether a success toast is shown: false here, true in the second save
    // below.
    rozi::test::runTask(model->saveWhisperVadConfig(false));
    const QJsonObject saved = QJsonDocument::fromJson(config_->toUtf8()).object();
    EXPECT_DOUBLE_EQ(saved["vadThreshold"].toDouble(), 0.7);
    EXPECT_EQ(saved["model"], "small");  // the rest of the configuration stays
    // The stored text had no such key, so the save writes the default out explicitly.
    EXPECT_EQ(saved["vadEnabled"], true);
    EXPECT_TRUE(toasts_.isEmpty());  // a slider save shows no toast
    rozi::test::runTask(model->saveWhisperVadConfig(true));
    EXPECT_EQ(toasts_, QStringList{"Settings Updated"});
}

// Base and small fetched by the platform: "In use" only while the selected one's file is in place
// and is the published one; otherwise its size and Download, which puts the file in place first.
TEST_F(TranscriptionSettingsFixture, BaseAndSmallAreInUseOnlyWhenTheirFileIsThere) {
    // The body is 4 + 2,400,000 = 2,400,004 bytes, which the card shows as "~2 MB download".
    QByteArray body("lmgg");
    body.append(QByteArray(2'400'000, 'w'));
    // Starts from the built-in configuration and replaces only the list of model files. The
    // current configuration is shared by the whole process, so the test puts the built-in one back
    // at its end.
    DeploymentConfig config = DeploymentConfig::builtIn();
    // Only the small file is published, with its exact length and SHA-256. That file belongs to
    // the option "whisperRegular", while "whisperSmall" uses the base file, which has no entry
    // here.
    config.speechModelFiles = {
        {QStringLiteral("ggml-small-q8_0.bin"),
         {body.size(), QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex())}}};
    DeploymentConfig::setCurrent(config);
    SpeechModelAssets::Options options;
    // The working directory is where a model must lie to count as present. The installed folder is
    // only a source to fetch it from, and it stays empty until later in the test.
    options.workingDirectory = dir_.filePath("models");
    options.installedFolders = QStringList{dir_.filePath("installed")};
    speechModels_ = std::make_unique<SpeechModelAssets>(options);

    auto model = make();
    QVariantMap regular = option(*model, "whisperRegular");
    EXPECT_EQ(regular["selected"], true);
    EXPECT_EQ(regular["availability"], "") << "not in use without its file";
    EXPECT_EQ(regular["sizeChip"], "~2 MB download");
    EXPECT_EQ(regular["action"], "Download");
    EXPECT_EQ(option(*model, "whisperSmall")["availability"], "") << "base is not provided here: it counts as shipped";

    // A file of the right name that is not the published one changes nothing.
    QFile bad(dir_.filePath("models/ggml-small-q8_0.bin"));
    // QFile creates no missing folders, so this also needs the models folder to exist by now.
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // One byte differs and the length stays 2,400,004, so a check of name and size alone would
    // accept the file. Only the hash tells them apart.
    bad.write(QByteArray(body).replace(10, 1, "x"));
    bad.close();
    model = make();
    EXPECT_EQ(option(*model, "whisperRegular")["availability"], "");

    // Download: here from the installed data folder, so no network is needed.
    QDir().mkpath(dir_.filePath("installed/assets/models"));
    QFile installed(dir_.filePath("installed/assets/models/ggml-small-q8_0.bin"));
    ASSERT_TRUE(installed.open(QIODevice::WriteOnly));
    installed.write(body);
    // Closing flushes the data, so the whole file is on disk before choose() looks for it.
    installed.close();
    // The option is already the selected one. Choosing it again still has work to do, because its
    // file is not in place, and it has to replace the bad copy from above.
    rozi::test::runTask(model->choose("whisperRegular"));
    regular = option(*model, "whisperRegular");
    EXPECT_EQ(regular["availability"], "In use");
    EXPECT_EQ(regular["sizeChip"], "");
    EXPECT_EQ(regular["action"], "");
    EXPECT_EQ(option(*make(), "whisperRegular")["availability"], "In use") << "and after the page opens again";
    DeploymentConfig::resetToBuiltIn();
}

// The page closes while the voice detection save waits for the stored configuration: the save
// still lands with the user's choice and nothing touches the page that is gone (run under the
// sanitizer build, a use of the page after it is gone fails the run).
TEST_F(TranscriptionSettingsFixture, VoiceDetectionSaveOutlivesThePage) {
    config_ = R"({"model":"small","vadThreshold":0.5})";
    auto model = make();
    // The gate is set only after make(), because load() reads the configuration too and would wait
    // on it without end.
    readGate_ = std::make_shared<AsyncEvent>();
    // Starts the save and returns without a task to wait for, so the test drives it by processing
    // events.
    model->setVadEnabled(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(writes_, 0) << "the save waits for the read";
    // Destroys the page while its save is still suspended in the configuration read.
    model.reset();
    // Lets the read finish. The events processed next carry the save on to its write.
    readGate_->set();
    QCoreApplication::processEvents();
    EXPECT_EQ(writes_, 1);
    EXPECT_EQ(callsThroughDestroyed_, 0) << "the save called into the page that is gone";
    const QJsonObject saved = QJsonDocument::fromJson(config_->toUtf8()).object();
    // The stored text has no such key, so false can only come from the choice made before the page
    // closed.
    EXPECT_EQ(saved["vadEnabled"], false);
    EXPECT_EQ(saved["model"], "small");
    EXPECT_DOUBLE_EQ(saved["vadThreshold"].toDouble(), 0.5);
    EXPECT_TRUE(toasts_.isEmpty()) << "no toast for a page that is gone";
}

TEST_F(TranscriptionSettingsFixture, TranscriptSpeedStoresTheChoiceAndTheRealtimeFlag) {
    auto model = make();
    // Index 2 is the faster speed and turns the realtime flag on. Index 1 below is normal and
    // turns it off, so the two preferences have to change together.
    model->setTranscriptSpeed(2);
    EXPECT_EQ(store_->getString("transcript_speed"), "TranscriptSpeed.faster");
    EXPECT_EQ(store_->getBool("use_realtime_transcript"), true);
    EXPECT_EQ(model->transcriptSpeedDescription(), "Transcripts will update every 1 second. This uses more power.");
    model->setTranscriptSpeed(1);
    EXPECT_EQ(store_->getBool("use_realtime_transcript"), false);
    model->setTranscriptSpeed(7);  // out of range: nothing changes
    EXPECT_EQ(store_->getString("transcript_speed"), "TranscriptSpeed.normal");
}

// The large model's card through a transfer the user started: download first, then the size is
// stored; progress with Cancel, held during a session, a cancel that marks nothing, a failure with
// Retry, and one action at a time.
TEST_F(TranscriptionSettingsFixture, TheLargeModelCardFollowsTheUsersTransfer) {
    using namespace std::chrono_literals;
    // Has to exist before make(), so that the page finds the service when it loads. Only the large
    // model has a controller here.
    downloads_ = std::make_unique<DesktopSpeechDownloads>(
        DesktopSpeechDownloadControllers{{DesktopSpeechTarget::WhisperLarge, controller_}}, &session_);
    // Both switches are shared pointers captured by value, because the controller is a fixture
    // member and keeps the transfer function after this test's locals are gone.
    auto release = std::make_shared<AsyncEvent>();
    auto fail = std::make_shared<bool>(false);
    // A plain pointer, since the function is stored in the controller itself: a shared one would
    // make the controller own itself and never be freed.
    auto *ctl = controller_.get();
    controller_->transfer = [release, fail, ctl](std::shared_ptr<SpeechModelDownloadControl> control) -> QCoro::Task<void> {
        // Each round passes the checkpoint, reports 0.426, which the card rounds to 43%, fails if
        // told to, and then sleeps one virtual second. Once release is set before the start, the
        // loop is skipped and the transfer completes at once.
        while (!release->isSet()) {
            // The transfer can be held or cancelled here, so every round goes through it before it
            // reports progress.
            auto step = control->checkpoint();
            co_await std::move(step);
            ctl->report(0.426);
            if (*fail) throw std::runtime_error("network is unreachable");
            auto waiting = Clock::instance().sleep(1s);
            co_await std::move(waiting);
        }
    };
    // Advances five virtual seconds in single steps and processes events after each, because the
    // next sleep begins only once the transfer has resumed from the last.
    auto settle = [this] {
        for (int i = 0; i < 5; ++i) {
            clock_->advance(1s);
            QCoreApplication::processEvents();
        }
    };
    auto model = make();
    auto large = [&] { return option(*model, "whisperLarge"); };
    EXPECT_EQ(large()["action"], "Download");
    EXPECT_EQ(large()["tappable"], false);

    struct Step {
        const char *what;
        std::function<void()> act;
        QString status;
        QString action;
        bool showProgress;
    };
    // The steps build on each other and must stay in this order: each starts from the card the
    // previous one left, such as the retry, which needs the failed transfer before it.
    const std::vector<Step> steps{
        {"download starts", [&] { model->chooseOption("whisperLarge"); }, "Downloading 43%", "Cancel", true},
        {"a second tap does nothing", [&] { model->chooseOption("whisperLarge"); }, "Downloading 43%", "Cancel", true},
        {"a session holds it", [&] { session_.setActive(true); }, "Paused during your session", "", false},
        {"the session ends", [&] { session_.setActive(false); }, "Downloading 43%", "Cancel", true},
        {"the user cancels", [&] { model->cancelOption("whisperLarge"); }, "", "Download", false},
        {"a failed transfer", [&] { *fail = true; model->chooseOption("whisperLarge"); },
         "Failed to download model. Please check your network connection and try again.", "Retry", false},
        {"retried to the end", [&] { *fail = false; release->set(); model->chooseOption("whisperLarge"); }, "", "", false},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        settle();
        EXPECT_EQ(large()["status"], step.status);
        EXPECT_EQ(large()["action"], step.action);
        EXPECT_EQ(large()["showProgress"], step.showProgress);
        if (QString(step.what) != "retried to the end") {
            // No value at all, rather than an empty one: starting, pausing, cancelling and failing
            // leave the preference unwritten.
            EXPECT_EQ(store_->getString("macos_model_type"), std::nullopt) << "the size is stored only after the download";
        }
    }
    // The three are the first start, the one that fails and the retry. Resuming after the session
    // continues the first and adds none.
    EXPECT_EQ(controller_->downloads, 3) << "the second tap started nothing";
    // "Error" comes from the failed transfer and "Success" from the retry.
    EXPECT_EQ(toasts_, (QStringList{"Error", "Success"})) << "a cancel shows nothing";
    EXPECT_EQ(store_->getString("macos_model_type"), "MacOsModelType.large");
    EXPECT_EQ(large()["selected"], true);
    EXPECT_EQ(large()["availability"], "Downloaded · In use");
}

TEST(SpeechOptionCatalogue, OptionsAndRecommendationFollowTheGates) {
    using namespace speech_options;
    SpeechPlatformGates streaming;
    streaming.nemotronSupported = true;
    std::vector<SpeechProviderInfo> providers{{"whisper", "Whisper", {}, false, false},
                                              {"nemotron", "Nemotron", {}, false, false},
                                              {"nemotron_multilingual", "Nemotron M", {}, false, false},
                                              {"parakeet", "Parakeet", "Archived: no longer offered", false, true},
                                              {"deepgram", "Deepgram", {}, true, false}};
    // Flattens each option to "id=size", with "-" where there is nothing to download, so one
    // comparison checks order, ids and sizes together.
    auto sizes = [](const std::vector<SpeechOption> &options) {
        QStringList out;
        for (const auto &o : options) out << o.id() + "=" + (o.downloadSizeMB ? QString::number(*o.downloadSizeMB) : "-");
        return out;
    };
    EXPECT_EQ(sizes(buildSpeechOptions(streaming, providers, "whisper")),
              (QStringList{"nemotronEnglish=600", "nemotronMultilingual=700", "whisperSmall=-", "whisperRegular=-",
                           "whisperLarge=900", "cloud:deepgram=-"}));
    // Two conditions have to hold for Parakeet to appear: this gate, and its being the current
    // provider passed to the next call.
    streaming.parakeetSupported = true;
    const auto withParakeet = buildSpeechOptions(streaming, providers, "parakeet");
    // The six options from above plus Parakeet, which goes in at index 5, after the Whisper sizes
    // and before the cloud services. The size is asserted first because the lines below index into
    // the list.
    ASSERT_EQ(withParakeet.size(), 7u);
    EXPECT_EQ(withParakeet[5].id(), "parakeet");  // only while it is the current provider
    EXPECT_EQ(withParakeet[5].archivedNote, "Archived: no longer offered");
    // The space required is more than the 700 MB shown as the download size.
    EXPECT_EQ(desktopSpeechRequiredSpaceMB(DesktopSpeechTarget::NemotronMultilingual, true), 850);
    EXPECT_THROW(desktopSpeechModelName(DesktopSpeechTarget::None, true), std::invalid_argument);

    struct Case {
        bool appleSilicon;
        int macOS;
        bool nemotron;
        std::optional<QString> meeting;
        std::optional<SpeechOptionId> expected;
    };
    // The same language gives different answers as the gates change. German gets Nemotron where it
    // is supported, the small size without Apple silicon, the regular size on macOS 14, and
    // nothing on 13 or on 15 without Nemotron. Without a meeting language nothing is recommended.
    const Case cases[] = {
        {true, 15, true, QString("de"), SpeechOptionId::NemotronMultilingual},
        {true, 15, false, QString("pl"), SpeechOptionId::WhisperLarge},
        {false, 15, false, QString("de"), SpeechOptionId::WhisperSmall},
        {true, 14, false, QString("de"), SpeechOptionId::WhisperRegular},
        {true, 15, false, QString("de"), std::nullopt},
        {true, 13, false, QString("de"), std::nullopt},
        {false, 15, false, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SpeechPlatformGates g;
        g.isAppleSilicon = c.appleSilicon;
        g.macOsMajorVersion = c.macOS;
        g.nemotronSupported = c.nemotron;
        // Tied to Apple silicon, so the rows without it also test a machine where the large model
        // may not be promoted.
        g.whisperLargePromotable = c.appleSilicon;
        EXPECT_EQ(recommendedSpeechOption(g, c.meeting, std::nullopt), c.expected)
            << c.appleSilicon << " " << c.macOS << " " << c.meeting.value_or("-").toStdString();
    }
}

}  // namespace

// The App's page over the registered provider manager: it shows the manager's choice and follows
// its changes, commits Whisper through it, and stores the Whisper settings through it.
TEST(TranscriptionSettingsApp, ProviderChoiceAndWhisperSettingsGoThroughTheProviderManager) {
    ScopedVirtualClock clock;
    QTemporaryDir dir;
    PreferencesStore prefs(dir.filePath("prefs.json"));
    // The instances set here are process-wide and point at locals of this test, so they are set
    // back to null before those locals go out of scope.
    PreferencesStore::setInstance(&prefs);
    Settings::instance().init(&prefs);
    InMemorySecureStorage keychain;
    SecureStorage::setInstance(&keychain);
    STTProviderRegistry::initializeProviders();
    // Written before the manager is created, so the manager finds Deepgram as the stored choice
    // when it loads.
    rozi::test::runTask(keychain.write("selected_stt_provider", "deepgram"));
    registry().removeAll();
    // The registry takes ownership and hands back a plain pointer, which is valid until
    // removeAll().
    auto *storage = registry().put(std::make_unique<SecureStorageService>(&keychain));
    auto *manager = registry().put(std::make_unique<STTProviderManager>(storage));
    TranscriptionSettingsModel::setAppServices({.providers = manager, .storage = storage});  // as start-up installs them
    // The page is loaded only after the manager has its stored choice. Otherwise the first check
    // could see a provider that is not settled yet.
    rozi::test::runTask(manager->waitUntilLoaded());

    TranscriptionSettingsModel model(std::make_shared<TranscriptionSettingsModel::AppSources>());
    rozi::test::runTask(model.load());
    EXPECT_FALSE(model.whisperSelected());
    manager->setSelectedProviderId("whisper");
    // No events are processed between the two lines, so the page has to follow the manager's
    // change synchronously.
    EXPECT_TRUE(model.whisperSelected()) << "a choice made elsewhere shows at once";
    manager->setSelectedProviderId("deepgram");
    EXPECT_FALSE(model.whisperSelected());

    rozi::test::runTask(model.choose("whisperSmall"));
    EXPECT_EQ(manager->selectedProviderId(), "whisper");
    // Read from the storage itself, which shows that the choice was persisted and not just changed
    // in the manager.
    EXPECT_EQ(rozi::test::runTask(keychain.read("selected_stt_provider")), std::optional<QString>("whisper"));
    EXPECT_TRUE(model.whisperSelected());

    model.setVadThreshold(0.66, true);
    // The setter returns before its save is done, so the test runs the event loop until the
    // manager has the value. The comparison is exact, so normalising 0.66 has to give the very
    // double that 0.7 denotes.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return manager->whisperVadThreshold() == 0.7; }));
    const auto stored = rozi::test::runTask(keychain.read("stt_provider_whisper_config"));
    ASSERT_TRUE(stored);
    EXPECT_DOUBLE_EQ(QJsonDocument::fromJson(stored->toUtf8()).object()["vadThreshold"].toDouble(), 0.7);
    model.setVadEnabled(false);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !manager->whisperVadEnabled(); }));

    registry().removeAll();
    STTProviderRegistry::clear();
    SecureStorage::setInstance(nullptr);
    PreferencesStore::setInstance(nullptr);
}
