// The cloud provider form of the transcription settings page over the real provider manager and
// keychain store: choosing a service without a key, the debounced save of key, form and time
// limit, the connection test, field validation and loading, and that no key reaches the log.
#include "runtime/service_registry.h"
#include "shell/speech_default_wiring.h"
#include "features/periphery/modal_prompt_host.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "features/speech/cloud/secure_storage_service.h"
#include "features/speech/cloud/stt_provider_catalog.h"
#include "features/speech/cloud/stt_provider_manager.h"
#include "features/speech/cloud/stt_provider_registry.h"
#include "features/speech/models/transcription_settings_model.h"
#include "core/session/session_health_telemetry.h"
#include "core/config/settings.h"

#include "support/log_capture.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace rozi::test;
using namespace std::chrono_literals;

namespace {

// Distinctive enough that a plain substring search of log lines or of the stored configuration
// matches only if the key itself was written there.
const QString kKey = QStringLiteral("dg-secret-key-4711");

// accept sets the connected flag at once, refuse throws at once, and silent throws only after ten
// seconds of virtual time.
enum class ConnectBehaviour { accept, refuse, silent };

// One script is shared by the fixture and every FormTestProvider its factories build, so a test
// can change the behaviour of a client that already exists, and the counts outlive the client that
// raised them.
struct ProviderScript {
    ConnectBehaviour behaviour = ConnectBehaviour::accept;
    // Virtual time the provider's validation takes (a save in flight).
    std::chrono::milliseconds validateDelay{0};
    // Counts attempts, not successes: connect() raises it before looking at the behaviour, so a
    // refused connection counts as one too.
    int connects = 0;
    int disconnects = 0;
    // The key that last reached initialize(), which lets a test compare what the client was given
    // with what the keychain holds.
    QString keyUsed;
};

// A cloud client with Deepgram's form and rules whose connection is scripted. A silent service is
// given up after the client's own connect limit, as the real clients do.
class FormTestProvider final : public STTProvider {
public:
    FormTestProvider(QString id, std::shared_ptr<ProviderScript> script) : id_(std::move(id)), script_(std::move(script)) {}
    QString id() const override { return id_; }
    QString displayName() const override {
        // Deepgram is the fallback and is not matched by id. The fields, defaults and validation
        // below branch the same way, so a further service needs its own line in all four methods.
        if (id_ == stt_catalog::kOpenAi) return QStringLiteral("OpenAI");
        if (id_ == stt_catalog::kXai) return QStringLiteral("xAI Grok");
        return QStringLiteral("Deepgram");
    }
    QString description() const override { return {}; }
    STTProviderType type() const override { return STTProviderType::cloud; }
    std::vector<ConfigField> configFields() const override {
        if (id_ == stt_catalog::kOpenAi) return stt_catalog::openAiFields();
        if (id_ == stt_catalog::kXai) return stt_catalog::xaiFields();
        return stt_catalog::deepgramFields();
    }
    ProviderConfig defaultConfig() const override {
        if (id_ == stt_catalog::kOpenAi) return stt_catalog::openAiDefaults();
        if (id_ == stt_catalog::kXai) return stt_catalog::xaiDefaults();
        return stt_catalog::deepgramDefaults();
    }
    QCoro::Task<bool> validateConfig(ProviderConfig config) const override {
        auto script = script_;
        // With the default delay of zero there is no wait here, so a save passes validation
        // without the clock being moved. A positive delay holds the save open until the test
        // advances the clock that far.
        if (script->validateDelay.count() > 0) {
            auto waiting = Clock::instance().sleep(script->validateDelay);
            co_await std::move(waiting);
        }
        if (id_ == stt_catalog::kOpenAi) co_return stt_catalog::validOpenAi(config);
        if (id_ == stt_catalog::kXai) co_return stt_catalog::validXai(config);
        co_return stt_catalog::validDeepgram(config);
    }
    QCoro::Task<void> initialize(ProviderConfig config) override {
        // Both checks come before the conversion, so a configuration without a key, or with one
        // that is not a string, leaves keyUsed as it was.
        if (config.contains("apiKey") && config["apiKey"].is_string())
            script_->keyUsed = QString::fromStdString(config["apiKey"].get<std::string>());
        initialized_ = true;
        co_return;
    }
    QCoro::Task<void> connect() override {
        // The copy in the coroutine frame keeps the script alive across the wait, and the silent
        // branch touches no member after it.
        auto script = script_;
        ++script->connects;
        if (script->behaviour == ConnectBehaviour::refuse) throw STTConnectionError(QStringLiteral("HTTP status code: 401"));
        if (script->behaviour == ConnectBehaviour::silent) {
            // Ten seconds on the injected clock, not in real time. The silent row of the
            // connection test advances by the same amount to reach the timeout.
            auto waiting = Clock::instance().sleep(10s);
            co_await std::move(waiting);
            throw STTConnectionError(QStringLiteral("Connection timeout"));
        }
        connected_ = true;
    }
    bool isConnected() const override { return connected_; }
    TranscriptionEventStream *transcribeAudioStream(PcmAudioStream *) override {
        throw STTStateError(QStringLiteral("Not used here"));
    }
    QCoro::Task<void> disconnect() override {
        // Counted whether or not a connection was open, so an expected count of 0 after a failed
        // connect shows that disconnect() was not called at all.
        ++script_->disconnects;
        connected_ = false;
        co_return;
    }
    QCoro::Task<void> dispose() override {
        connected_ = false;
        initialized_ = false;
        co_return;
    }
    // True from initialize() until dispose(). Disconnecting does not change it.
    bool hasStatusStream() const override { return initialized_; }

private:
    QString id_;
    std::shared_ptr<ProviderScript> script_;
    bool initialized_ = false;
    bool connected_ = false;
};

// A keychain that counts the writes of each entry.
class CountingKeychain final : public SecureStorage {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        auto reading = inner.read(key);
        co_return co_await std::move(reading);
    }
    QCoro::Task<void> write(QString key, QString value) override {
        // Counted before the inner write is awaited, so the number is of writes asked for. Reads
        // and removals are not counted.
        ++writes[key];
        auto writing = inner.write(key, value);
        co_await std::move(writing);
    }
    QCoro::Task<void> remove(QString key) override {
        auto removing = inner.remove(key);
        co_await std::move(removing);
    }
    // Open to the fixture, which seeds and inspects entries here directly. Going round write()
    // keeps test setup out of the counts.
    InMemorySecureStorage inner;
    // Counts add up over a whole test until it clears them. QHash::value() gives 0 for a key that
    // was never written.
    QHash<QString, int> writes;
};

struct Toast {
    QString kind;
    QString title;
    QString text;
    // Memberwise equality lets a test compare whole toast lists, which checks their order and
    // number as well as their text.
    friend bool operator==(const Toast &, const Toast &) = default;
    // GoogleTest prints values through this operator, so a failed comparison shows the toast's
    // words and not its raw bytes.
    friend std::ostream &operator<<(std::ostream &os, const Toast &t) {
        return os << t.kind.toStdString() << ": " << t.title.toStdString() << " / " << t.text.toStdString();
    }
};

// The App's page sources with the toasts and the opened pages kept, on the default platform gates.
class AppSourcesShown final : public TranscriptionSettingsModel::AppSources {
public:
    // The lists belong to the fixture and are only borrowed. They are declared after model_ and so
    // would be destroyed before it, but TearDown resets the model first.
    AppSourcesShown(std::vector<Toast> *toasts, QList<QUrl> *opened) : toasts_(toasts), opened_(opened) {}
    void successToast(const QString &t, const QString &d) override { toasts_->push_back({"success", t, d}); }
    void errorToast(const QString &t, const QString &d) override { toasts_->push_back({"error", t, d}); }
    void warningToast(const QString &t, const QString &d) override { toasts_->push_back({"warning", t, d}); }
    void infoToast(const QString &t, const QString &d) override { toasts_->push_back({"info", t, d}); }
    void openUrl(const QUrl &url) override { *opened_ << url; }
    SpeechPlatformGates gates() const override { return SpeechPlatformGates{}; }

private:
    std::vector<Toast> *toasts_;
    QList<QUrl> *opened_;
};

class ProviderFormFixture : public ::testing::Test {
protected:
    // The order matters: Settings is initialised on the store that was just made, and the registry
    // gets its gates before it initialises its providers. The scripted cloud clients are
    // registered last, under the ids of the real services.
    void SetUp() override {
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        Settings::instance().init(prefs_.get());
        SecureStorage::setInstance(&keychain_);
        STTProviderRegistry::clear();
        // Fixed answers in place of the platform's own, so the offered engines do not depend on
        // the machine running the test.
        STTProviderRegistry::setGates(STTProviderRegistry::Gates{[] { return false; }, [] { return false; }});
        STTProviderRegistry::initializeProviders();
        for (const QString &id : {stt_catalog::kDeepgram, stt_catalog::kOpenAi, stt_catalog::kXai}) {
            // A member cannot be captured by name, and capturing this would tie the factory to the
            // fixture. The local copy gives each factory its own share of the script.
            auto script = script_;
            // All three services use the same script, so connects and disconnects are totals over
            // all of them. The storage argument is ignored because the configuration brings the
            // key to the client.
            STTProviderRegistry::registerProvider(id, [id, script](SecureStorageService *) { return std::make_unique<FormTestProvider>(id, script); });
        }
        registry().removeAll();
    }
    // Takes things down in the reverse of their dependence: the page first, then the services it
    // was given, then the provider factories. The global pointers are cleared last, before the
    // keychain and the preferences they point to are destroyed with the fixture.
    void TearDown() override {
        model_.reset();
        registry().removeAll();
        STTProviderRegistry::clear();
        STTProviderRegistry::setGates(std::nullopt);
        SecureStorage::setInstance(nullptr);
        PreferencesStore::setInstance(nullptr);
    }

    void write(const QString &key, const QString &value) { runTask(keychain_.inner.write(key, value)); }
    // The marker tells a missing entry from one that holds an empty string, which several tests
    // need to distinguish.
    QString stored(const QString &key) { return runTask(keychain_.inner.read(key)).value_or(QStringLiteral("<absent>")); }

    // Builds storage, manager and page afresh over the same keychain, so whatever the new page
    // shows must have come from stored entries. Each call destroys the previous page and services:
    // references returned earlier and old values of storage_ and manager_ must not be used
    // afterwards.
    TranscriptionSettingsModel &open() {
        model_.reset();
        registry().removeAll();
        // The registry owns the service and hands back a plain pointer. Storage has to exist
        // before the manager, which is built on it.
        storage_ = registry().put(std::make_unique<SecureStorageService>(&keychain_));
        manager_ = registry().put(std::make_unique<STTProviderManager>(storage_));
        TranscriptionSettingsModel::setAppServices({.providers = manager_, .storage = storage_});  // as start-up installs them
        // The stored selection must be loaded before the page is built on the manager, or the page
        // could start from a selection that is not yet known.
        runTask(manager_->waitUntilLoaded());
        model_ = std::make_unique<TranscriptionSettingsModel>(std::make_shared<AppSourcesShown>(&toasts_, &opened_));
        runTask(model_->load());
        return *model_;
    }
    // Moves virtual time on, letting the coroutines it wakes run to their next wait.
    void advance(std::chrono::milliseconds by) {
        // Moving the clock makes due waits ready, and the two calls below deliver the events that
        // resume them. This is a single pass, so work that needs several turns of the event loop
        // is awaited with spinUntil afterwards.
        clock_->advance(by);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    // An id that is not offered gives an empty map, and indexing that yields an invalid QVariant
    // instead of crashing.
    QVariantMap option(const QString &id) {
        for (const QVariant &v : model_->options())
            if (v.toMap().value("id") == id) return v.toMap();
        return {};
    }
    // Searches only the fields the page lists for the service. The key and the time limit are not
    // among them, so asking for "apiKey" gives an empty map.
    QVariantMap field(const QString &key) {
        for (const QVariant &v : model_->configFields())
            if (v.toMap().value("key") == key) return v.toMap();
        return {};
    }

    // Declared first, so virtual time is in force before the other members are built and until
    // after they are destroyed.
    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    CountingKeychain keychain_;
    std::shared_ptr<ProviderScript> script_ = std::make_shared<ProviderScript>();
    // Borrowed from the registry, as is the manager below. Both are replaced on every open().
    SecureStorageService *storage_ = nullptr;
    STTProviderManager *manager_ = nullptr;
    std::unique_ptr<TranscriptionSettingsModel> model_;
    std::vector<Toast> toasts_;
    QList<QUrl> opened_;
};

TEST_F(ProviderFormFixture, ACloudServiceChosenWithoutAKeyIsCommittedOnceItsKeyIsSaved) {
    ScopedLogCapture logs;
    auto &model = open();
    QStringList keyNeeded;
    // Connected after open(), because each open() makes a new model and a connection to an earlier
    // one would be lost with it.
    QObject::connect(&model, &TranscriptionSettingsModel::cloudKeyNeeded, [&](const QString &id) { keyNeeded << id; });
    EXPECT_EQ(option("cloud:deepgram")["action"], "Set up");
    EXPECT_EQ(option("cloud:deepgram")["hasApiKey"], false);

    // Without a key the choice is only pending: the form switches to Deepgram while the stored and
    // the active selection stay as they were.
    runTask(model.choose("cloud:deepgram"));
    EXPECT_EQ(stored("selected_stt_provider"), "<absent>");
    EXPECT_EQ(manager_->selectedProviderId(), "whisper");
    EXPECT_EQ(model.pendingCloudProvider(), "deepgram");
    EXPECT_EQ(model.formProviderId(), "deepgram");
    EXPECT_TRUE(model.formIsCloud());
    EXPECT_EQ(model.formProviderName(), "Deepgram");
    EXPECT_EQ(keyNeeded, QStringList{"deepgram"});
    EXPECT_TRUE(model.apiKeyText().isEmpty());
    EXPECT_TRUE(model.hasProviderSpecificSettings());
    EXPECT_EQ(option("whisperRegular")["selected"], true) << "the selected provider is unchanged";

    model.setApiKeyText(kKey);
    // True from the first keystroke, so the flag covers the debounce as well as the write that
    // follows it.
    EXPECT_TRUE(model.savingConfig());
    model.setShowApiKey(true);
    EXPECT_TRUE(model.showApiKey()) << "a key being typed may be shown";
    // Pins the debounce at 1200 ms: nothing is stored after 1199, and one more millisecond starts
    // the save.
    advance(1199ms);
    EXPECT_EQ(stored("stt_provider_deepgram_api_key"), "<absent>");
    advance(1ms);
    // The save goes on over further turns of the event loop after its timer fires, so its end is
    // awaited and not assumed.
    ASSERT_TRUE(spinUntil([&] { return model.configSaved(); }));
    EXPECT_EQ(stored("stt_provider_deepgram_api_key"), kKey);
    // The key has an entry of its own and must not also appear in the service's stored
    // configuration.
    EXPECT_FALSE(stored("stt_provider_deepgram_config").contains(kKey));
    EXPECT_EQ(stored("selected_stt_provider"), "deepgram");
    EXPECT_EQ(manager_->selectedProviderId(), "deepgram");
    // The default limit is written with the first save although nothing was typed into its field.
    EXPECT_EQ(stored("stt_max_session_duration"), "120");
    EXPECT_TRUE(model.pendingCloudProvider().isEmpty());
    EXPECT_EQ(model.formProviderId(), "deepgram");
    EXPECT_FALSE(model.showApiKey()) << "a saved key is masked";
    EXPECT_FALSE(model.apiKeyRevealAllowed());
    EXPECT_EQ(option("cloud:deepgram")["selected"], true);
    EXPECT_EQ(option("cloud:deepgram")["action"], "");
    EXPECT_TRUE(model.providerChangeNotice());
    // Both notices are temporary and have gone by three seconds after the save.
    advance(3000ms);
    EXPECT_FALSE(model.configSaved());
    EXPECT_FALSE(model.providerChangeNotice());

    // Reopened: the stored key is loaded masked and cannot be revealed.
    open();
    // Uses model_ from here on: the reference taken at the top refers to the page that open() has
    // just destroyed.
    EXPECT_EQ(model_->formProviderId(), "deepgram");
    EXPECT_EQ(model_->apiKeyText(), kKey);
    model_->setShowApiKey(true);
    EXPECT_FALSE(model_->showApiKey());
    // Only a key typed into an emptied field can be shown again.
    model_->setApiKeyText("");
    // Emptying the field ends the protection of the stored key. The new text shows without another
    // call to setShowApiKey(true).
    model_->setApiKeyText("new");
    EXPECT_TRUE(model_->showApiKey());

    EXPECT_FALSE(logs->contains(kKey));
    // Goes through the lines one by one so that a failure names the line concerned.
    for (const QString &line : logs->lines) EXPECT_FALSE(line.contains(kKey)) << line.toStdString();
}

TEST_F(ProviderFormFixture, ConnectionTestSavesOnceThenConnectsAndDisconnects) {
    struct Case {
        ConnectBehaviour behaviour;
        std::chrono::milliseconds wait;
        Toast expected;
    };
    // The expected text carries the error's type name before its message: the client throws "HTTP
    // status code: 401" and the toast reads "STTConnectionError: HTTP status code: 401".
    const Case cases[] = {
        {ConnectBehaviour::accept, 0ms, {"success", "Success", "Connection successful!"}},
        {ConnectBehaviour::refuse, 0ms, {"error", "Connection Failed", "STTConnectionError: HTTP status code: 401"}},
        {ConnectBehaviour::silent, 10s, {"error", "Connection Failed", "STTConnectionError: Connection timeout"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.behaviour));
        // Every round must start with no key and no selection, or the service would already be
        // committed by the round before. Removing through inner leaves the counts alone.
        runTask(keychain_.inner.remove("selected_stt_provider"));
        runTask(keychain_.inner.remove("stt_provider_deepgram_api_key"));
        keychain_.writes.clear();
        toasts_.clear();
        *script_ = ProviderScript{};
        // The script was reset by assigning through the pointer, not by replacing it, so the
        // registered factories still share the object changed here.
        script_->behaviour = c.behaviour;
        ScopedLogCapture logs;
        auto &model = open();
        runTask(model.choose("cloud:deepgram"));
        // The spaces around the key check that it is trimmed both in the keychain and in what the
        // client receives.
        model.setApiKeyText("  " + kKey + " ");
        advance(500ms);  // still inside the debounce
        // The test has to save the typed key itself, and it must also cancel the timer that has
        // 700 ms left.
        model.testConnection();
        EXPECT_TRUE(model.testingConnection());
        if (c.wait.count() > 0) {
            // A silent service must show nothing until its connect limit has passed.
            EXPECT_TRUE(toasts_.empty());
            advance(c.wait);
        }
        ASSERT_TRUE(spinUntil([&] { return !model.testingConnection(); }));
        // At least 2500 ms after the keystroke, well past the 1200 ms at which the debounce was
        // due. A timer left running would raise the write count below to 2.
        advance(2000ms);  // the cancelled debounce would have fired by now
        EXPECT_EQ(keychain_.writes.value("stt_provider_deepgram_config"), 1) << "saved once";
        EXPECT_EQ(stored("stt_provider_deepgram_api_key"), kKey) << "saved trimmed";
        EXPECT_EQ(script_->keyUsed, kKey);
        EXPECT_EQ(manager_->selectedProviderId(), "deepgram") << "the first key commits the pending service";
        EXPECT_EQ(script_->connects, 1);
        // Only a connection that was made needs closing. After a refusal or a timeout there is
        // nothing to disconnect.
        EXPECT_EQ(script_->disconnects, c.behaviour == ConnectBehaviour::accept ? 1 : 0);
        EXPECT_FALSE(manager_->isConnected()) << "a test leaves no connection open";
        ASSERT_EQ(toasts_.size(), 1u);
        EXPECT_EQ(toasts_[0], c.expected);
        EXPECT_FALSE(logs->contains(kKey));
        for (const QString &line : logs->lines) EXPECT_FALSE(line.contains(kKey)) << line.toStdString();
    }
}

TEST_F(ProviderFormFixture, ConnectionTestRefusesBlankKeysAndRunningSavesAndStopsOnAClosedPage) {
    auto &model = open();
    runTask(model.choose("cloud:deepgram"));

    // Three spaces trim to nothing, so this counts as no key and the service is not contacted.
    model.setApiKeyText("   ");
    runTask(model.runConnectionTest());
    EXPECT_EQ(toasts_.back(), (Toast{"warning", "API Key Required", "Please enter an API key first"}));
    EXPECT_EQ(script_->connects, 0);

    // A save in flight (its debounce already fired): the test waits for it.
    script_->validateDelay = 1000ms;
    // The key is typed at 0 ms, the save starts at 1200 and its validation ends at 2200. The
    // connection test below is asked for at 1200, in the middle of that save.
    model.setApiKeyText(kKey);
    advance(1200ms);
    EXPECT_TRUE(model.savingConfig());
    // Returns at once with the notice. It does not queue behind the running save, so the user has
    // to ask again.
    runTask(model.runConnectionTest());
    EXPECT_EQ(toasts_.back(), (Toast{"info", "Please Wait", "Settings are being saved. Please try again in a moment."}));
    advance(1000ms);
    ASSERT_TRUE(spinUntil([&] { return model.configSaved(); }));
    EXPECT_EQ(manager_->selectedProviderId(), "deepgram");

    // The page closes while the test's save runs: nothing is connected or shown.
    toasts_.clear();
    // The validation delay is still 1000 ms, so this test's own save is waiting when the page is
    // disposed on the next line.
    model.testConnection();
    model.dispose();
    advance(1000ms);
    // The first write came from the debounced save and the second from this test. Closing the page
    // lets a started save finish but stops what would follow it.
    ASSERT_TRUE(spinUntil([&] { return keychain_.writes.value("stt_provider_deepgram_config") == 2; }));
    // One more turn of the event loop gives the code after the save a chance to run, so the
    // absence of a connection and of toasts means something.
    QCoreApplication::processEvents();
    EXPECT_EQ(script_->connects, 0);
    EXPECT_TRUE(toasts_.empty());
}

TEST_F(ProviderFormFixture, RefusedConfigurationShowsTheSaveErrorAndStoresNothingMore) {
    auto &model = open();
    runTask(model.choose("cloud:deepgram"));
    model.setApiKeyText(kKey);
    model.setFieldValue("model", "whisper-9");  // not a model the service offers
    advance(1200ms);
    // Waits for the saving flag to fall, because configSaved never becomes true for a refused
    // form.
    ASSERT_TRUE(spinUntil([&] { return !model.savingConfig(); }));
    EXPECT_EQ(toasts_.back(), (Toast{"error", "Error", "Failed to save settings. Please try again."}));
    EXPECT_FALSE(model.configSaved());
    // The key is good by itself, yet it is not stored: the form is validated as a whole before
    // anything is written.
    EXPECT_EQ(stored("stt_provider_deepgram_api_key"), "<absent>");
    EXPECT_EQ(stored("selected_stt_provider"), "<absent>");
    // The service stays pending, so the user can correct the model without choosing it again.
    EXPECT_EQ(model.pendingCloudProvider(), "deepgram");

    // The test of a refused form ends quietly after the save's own toast.
    toasts_.clear();
    // The connection test saves first and stops when that save is refused. The one toast is the
    // save's; no second one reports a failed connection.
    runTask(model.runConnectionTest());
    EXPECT_EQ(toasts_, (std::vector<Toast>{{"error", "Error", "Failed to save settings. Please try again."}}));
    EXPECT_EQ(script_->connects, 0);
}

TEST_F(ProviderFormFixture, ChangingTheProviderWithinTheDebounceStoresNothingForThePreviousOne) {
    auto &model = open();
    runTask(model.choose("cloud:deepgram"));
    model.setApiKeyText(kKey);
    // Half of the 1200 ms debounce has passed when the service is changed.
    advance(600ms);
    runTask(model.choose("cloud:openai"));
    EXPECT_EQ(model.formProviderId(), "openai");
    EXPECT_TRUE(model.apiKeyText().isEmpty());
    // The pending save is dropped along with the text. Were it kept, it could store Deepgram's key
    // under the newly chosen service.
    EXPECT_FALSE(model.savingConfig());
    // 2600 ms after the keystroke, so a timer that was still running would have fired.
    advance(2000ms);
    EXPECT_EQ(stored("stt_provider_deepgram_api_key"), "<absent>");
    EXPECT_EQ(stored("stt_provider_deepgram_config"), "<absent>");

    // A Whisper size gives the pending service up and shows Whisper's page again.
    runTask(model.choose("whisperSmall"));
    EXPECT_TRUE(model.pendingCloudProvider().isEmpty());
    EXPECT_FALSE(model.formIsCloud());
    EXPECT_TRUE(model.configFields().isEmpty());
}

TEST_F(ProviderFormFixture, TimeLimitIsClampedWhileTypingAndOnSave) {
    struct Case {
        QString typed;
        std::chrono::milliseconds wait;  // before the save
        QString fieldAfter;
        QString stored;
        std::vector<Toast> toasts;
    };
    // Empty and zero both mean the default of 120. The limit is inclusive: 1440 passes without a
    // toast, while 2000 becomes 1440 with exactly one.
    const std::vector<Case> cases{
        {"", 1200ms, "120", "120", {}},
        {"0", 1200ms, "120", "120", {}},
        {"1440", 1200ms, "1440", "1440", {}},
        {"45", 1200ms, "45", "45", {}},
        {"2000", 1200ms, "1440", "1440",
         {{"warning", "Duration Adjusted", "Maximum session duration is 24 hours (1440 minutes)"}}},
    };
    // With a key and a selection already stored, the page opens on Deepgram and no row has to
    // choose it first.
    write("stt_provider_deepgram_api_key", kKey);
    write("selected_stt_provider", "deepgram");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        toasts_.clear();
        auto &model = open();
        EXPECT_EQ(model.formProviderId(), "deepgram");
        // An earlier keystroke that the next line replaces within the debounce. Only the last text
        // may be saved, so 7 must not turn up in the store.
        model.setMaxDurationText("7");
        model.setMaxDurationText(c.typed);
        advance(c.wait);
        ASSERT_TRUE(spinUntil([&] { return model.configSaved(); }));
        EXPECT_EQ(model.maxDurationText(), c.fieldAfter);
        EXPECT_EQ(stored("stt_max_session_duration"), c.stored);
        EXPECT_EQ(manager_->maxSessionDuration(), c.stored.toInt());
        EXPECT_EQ(toasts_, c.toasts);
    }

    // Saved at once by a test before the typing clamp: the save clamps and says so.
    toasts_.clear();
    auto &model = open();
    // Left by the last row above, which typed 2000 and stored 1440.
    EXPECT_EQ(model.maxDurationText(), "1440");
    model.setMaxDurationText("2000");
    // No time passes between typing and testing, so the save meets the raw 2000 and clamps it
    // itself. Its toast is worded differently from the one shown while typing, which tells the two
    // paths apart.
    runTask(model.runConnectionTest());
    EXPECT_EQ(model.maxDurationText(), "1440");
    // The adjustment is reported before the result of the connection, hence first and last in the
    // list.
    EXPECT_EQ(toasts_.front(),
              (Toast{"warning", "Duration Adjusted", "Maximum session duration has been set to 24 hours (1440 minutes)"}));
    EXPECT_EQ(toasts_.back(), (Toast{"success", "Success", "Connection successful!"}));
}

TEST_F(ProviderFormFixture, FormLoadsStoredValuesAndValidatesTypedOnes) {
    // A stored model that is no longer offered loads as the default.
    write("stt_provider_deepgram_api_key", kKey);
    // Each stored value is checked on its own: "nova-1" gives way to the default model, while the
    // language "de" is kept.
    write("stt_provider_deepgram_config", R"({"model":"nova-1","language":"de"})");
    write("selected_stt_provider", "deepgram");
    auto &model = open();
    EXPECT_EQ(model.fieldValue("model"), "nova-3");
    EXPECT_EQ(model.fieldValue("language"), "de");
    QStringList keys;
    for (const QVariant &v : model.configFields()) keys << v.toMap().value("key").toString();
    // The key and the time limit are edited through their own properties, so listing them here
    // would show them twice.
    EXPECT_FALSE(keys.contains("apiKey"));
    EXPECT_FALSE(keys.contains("maxDuration"));
    const QVariantList languages = field("language")["options"].toList();
    ASSERT_FALSE(languages.isEmpty());
    bool german = false;
    // Stays false both when German is missing and when its label is just the bare code.
    for (const QVariant &o : languages)
        if (o.toMap()["value"] == "de") german = o.toMap()["label"].toString() != "de";
    EXPECT_TRUE(german) << "language codes read as names";

    // OpenAI: its voice detection sits in a card; language modes read as words.
    runTask(model.choose("cloud:openai"));
    EXPECT_EQ(field("vadEnabled")["group"], "vad");
    EXPECT_EQ(field("vadThreshold")["group"], "vad");
    QStringList modes;
    for (const QVariant &o : field("languageMode")["options"].toList()) modes << o.toMap()["label"].toString();
    // Compared as a list, so the order in which the modes are offered is fixed too.
    EXPECT_EQ(modes, (QStringList{"Auto-detect language", "Use meeting language"}));
    // xAI has nothing beyond its key and time limit.
    runTask(model.choose("cloud:xai"));
    EXPECT_FALSE(model.hasProviderSpecificSettings());
    EXPECT_TRUE(model.configFields().isEmpty());

    struct Case {
        ConfigFieldType type;
        bool required;
        QString text;
        QString error;
    };
    // Emptiness is judged before the number format: an empty number field is an error only when it
    // is required. "12a" is refused outright and not read as 12, and "1.5" is refused because only
    // whole numbers pass.
    const Case cases[] = {
        {ConfigFieldType::number, true, "", "This field is required"},
        {ConfigFieldType::number, false, "", ""},
        {ConfigFieldType::number, false, "12a", "Please enter a valid number"},
        {ConfigFieldType::number, false, "1.5", "Please enter a valid number"},
        {ConfigFieldType::number, true, "90", ""},
        {ConfigFieldType::text, true, "", "This field is required"},
        {ConfigFieldType::text, false, "abc", ""},
    };
    for (const Case &c : cases) {
        ConfigField f;
        f.key = "k";
        f.type = c.type;
        f.required = c.required;
        // A static check on a field description and a text, so it needs no open page.
        EXPECT_EQ(TranscriptionSettingsModel::fieldError(f, c.text), c.error) << c.text.toStdString();
    }
}

TEST_F(ProviderFormFixture, StoredChoicesThatCannotRunFallBackToWhisper) {
    write("selected_stt_provider", "parakeet");  // not offered without Apple silicon
    write("stt_provider_deepgram_api_key", "");
    // Loading replaces the unusable choice in the keychain as well as on the page, so the next
    // start finds "whisper" there.
    auto &model = open();
    EXPECT_EQ(model.formProviderId(), "whisper");
    EXPECT_EQ(stored("selected_stt_provider"), "whisper");
    EXPECT_EQ(model.maxDurationText(), "120");
    EXPECT_FALSE(model.formIsCloud());
    // An empty stored key counts as none.
    EXPECT_EQ(option("cloud:deepgram")["action"], "Set up");

    // The key pages of the three services.
    struct Case {
        const char *provider;
        const char *url;
    };
    for (const Case &c : {Case{"deepgram", "https://console.deepgram.com/signup"},
                          Case{"openai", "https://platform.openai.com/api-keys"},
                          Case{"xai", "https://console.x.ai/team/default/api-keys"}}) {
        // No service has a usable key here, so each choice stays pending. The page opened must
        // therefore follow the form and not the active selection.
        runTask(model.choose(QStringLiteral("cloud:") + c.provider));
        // Cleared after the choice, so the list holds only what openProviderWebsite() opens.
        opened_.clear();
        model.openProviderWebsite();
        EXPECT_EQ(opened_, QList<QUrl>{QUrl(c.url)});
    }
    runTask(model.choose("whisperRegular"));
    opened_.clear();
    model.openProviderWebsite();
    EXPECT_TRUE(opened_.isEmpty());
    runTask(model.runConnectionTest());  // nothing to test for an on-device engine
    EXPECT_EQ(script_->connects, 0);
}

TEST_F(ProviderFormFixture, AChoiceMadeElsewhereShowsThatProvidersOwnKey) {
    write("stt_provider_deepgram_api_key", kKey);
    write("stt_provider_openai_api_key", "sk-openai-key");
    write("selected_stt_provider", "deepgram");
    auto &model = open();
    EXPECT_EQ(model.apiKeyText(), kKey);
    // One character longer than the stored key, so the comparison at the end of this part would
    // notice if the edit had been saved.
    model.setApiKeyText(kKey + "x");  // an unsaved edit
    manager_->setSelectedProviderId("openai");
    // The other service's key is read asynchronously after the selection changes, so the field is
    // watched until it arrives.
    ASSERT_TRUE(spinUntil([&] { return model.apiKeyText() == "sk-openai-key"; }));
    EXPECT_EQ(model.formProviderId(), "openai");
    EXPECT_FALSE(model.savingConfig()) << "the edit for the previous provider is dropped";
    // Outlasts the 1200 ms debounce that the edit had started.
    advance(2000ms);
    EXPECT_EQ(stored("stt_provider_deepgram_api_key"), kKey);

    // While a service is being set up, its form stays.
    runTask(model.choose("cloud:xai"));
    model.setApiKeyText("xai-typed");
    // A pending service takes precedence over the active selection, so a change made elsewhere
    // does not discard a key that is being typed.
    manager_->setSelectedProviderId("whisper");
    QCoreApplication::processEvents();
    EXPECT_EQ(model.formProviderId(), "xai");
    EXPECT_EQ(model.apiKeyText(), "xai-typed");
}

// The App shows the speech model offer through its prompt view; "Don't ask again" is remembered
// and a prompt closed without an answer stores nothing.
TEST_F(ProviderFormFixture, TheUpgradeOfferIsShownThroughThePromptView) {
    // The host is shared by the whole process. It is reset here and at the end so that no prompt
    // or attached view passes between tests.
    ModalPromptHost::instance().resetForTesting();
    ModalPromptHost::instance().attachView();
    ModelUpgradePromptService service(modelUpgradePromptSurroundings(nullptr, nullptr, nullptr, std::make_shared<ModelUpgradeLaterServices>()));
    struct Case {
        PromotedModel model;
        QString answer;
        std::optional<ModelPromptResult> result;
        bool dismissed;
    };
    // The "never" row has to come last: its dismissal is remembered in Settings for the rest of
    // the test, and a row after it could no longer expect false.
    const Case cases[] = {
        {PromotedModel::WhisperLarge, "", std::nullopt, false},
        {PromotedModel::NemotronMultilingual, "download", ModelPromptResult::Download, false},
        {PromotedModel::WhisperLarge, "never", ModelPromptResult::Never, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        // The outer optional is empty until showPrompt() returns, and the inner one is empty when
        // the prompt closed without an answer. With a single optional, the first row could not
        // tell a finished prompt from one still open.
        std::optional<std::optional<ModelPromptResult>> result;
        // The coroutine reaches result, service and c through the closure's references, so the
        // closure is kept in a named variable that lasts until the prompt has been answered.
        auto driving = [&]() -> QCoro::Task<void> {
            auto showing = service.showPrompt(c.model);
            result = co_await std::move(showing);
        };
        auto task = driving();
        // The prompt must be open before it can be answered. The coroutine stays suspended in
        // showPrompt() until then.
        ASSERT_TRUE(spinUntil([] { return ModalPromptHost::instance().isOpen(); }));
        EXPECT_EQ(ModalPromptHost::instance().kind(), "modelUpgrade");
        EXPECT_EQ(ModalPromptHost::instance().arguments().value("model"), promotedModelName(c.model));
        ModalPromptHost::instance().answer(c.answer);
        ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
        EXPECT_EQ(*result, c.result);
        EXPECT_EQ(Settings::instance().nemotronPromptDismissed(), c.dismissed);
    }
    ModalPromptHost::instance().resetForTesting();
}

// This build has no streaming host engines: their choices are never offered, a stored one falls
// back to Whisper, and asking for one changes nothing.
TEST_F(ProviderFormFixture, StreamingEnginesStayOffThePageWithoutTheirEngines) {
    // SetUp registered the engines under fixed answers. The registry is emptied and filled again
    // so that the platform's own answers decide what is registered.
    STTProviderRegistry::clear();
    STTProviderRegistry::setGates(std::nullopt);  // the platform's own answers
    STTProviderRegistry::initializeProviders();
    const SpeechPlatformGates gates = SpeechPlatformGates::fromPlatform("en");
    EXPECT_FALSE(gates.nemotronSupported);
    EXPECT_FALSE(gates.parakeetSupported);
    for (const char *choice : {"nemotron", "nemotron_multilingual", "parakeet"}) {
        SCOPED_TRACE(choice);
        // Written anew for each choice, because open() replaces it with "whisper".
        write("selected_stt_provider", choice);
        auto &model = open();
        EXPECT_EQ(model.formProviderId(), "whisper");
        EXPECT_EQ(stored("selected_stt_provider"), "whisper");
        QStringList ids;
        for (const QVariant &v : model.options()) ids << v.toMap().value("id").toString();
        // Only the first three places are compared, so the order of the Whisper sizes is fixed and
        // whatever follows them is left free.
        EXPECT_EQ(ids.mid(0, 3), (QStringList{"whisperSmall", "whisperRegular", "whisperLarge"}));
        for (const char *streaming : {"nemotronEnglish", "nemotronMultilingual", "parakeet"})
            EXPECT_FALSE(ids.contains(streaming)) << streaming;
        // Reaches past the page's list with an id it does not offer. The request must leave the
        // stored selection untouched.
        runTask(model.choose("nemotronMultilingual"));
        EXPECT_EQ(stored("selected_stt_provider"), "whisper");
    }
}

// The speech services' health events reach the session-health telemetry under their own kinds.
TEST(SpeechHealthEvents, ReachTheSessionHealthTelemetryUnderTheirKinds) {
    // Keeps breadcrumbs only. Captured and logged messages are ignored, so an event sent by one of
    // those routes would be missing from the list below.
    struct Sink : SessionHealthTelemetrySink {
        QStringList messages;
        // Filled in step with messages, so the same index in both belongs to one event.
        std::vector<Json> data;
        void addBreadcrumb(const QString &message, const Json &d, CrashLevel) override {
            messages << message;
            data.push_back(d);
        }
        void captureMessage(const QString &, const Json &, CrashLevel) override {}
        void logMessage(const QString &, const Json &, CrashLevel) override {}
    };
    auto sink = std::make_shared<Sink>();
    SessionHealthTelemetry::setSink(sink);
    // The sink is installed first, so that it is in place when the session begins and the events
    // arrive.
    SessionHealthTelemetry::beginSession();
    const auto record = speechHealthRecorder();
    record("model_download", {{"platform", "macos"}, {"target", "whisper_large"}, {"action", "started"}});
    record("speech_default_evaluated", {{"target", "whisper_large"}, {"eligibility", "managed"}});
    record("speech_default_switched", {{"fromEngine", "whisper"}, {"toEngine", "whisper"}});
    record("nemotron_model_repair", {{"platform", "macos"}, {"target", "nemotron_english"}, {"source", "auto"},
                                     {"action", "skipped"}, {"reason", "metered"}});
    // An unknown kind is dropped without an error: five events are recorded and four arrive.
    record("no_such_kind", {{"action", "started"}});
    // The sink is global and is detached before the checks. The local shared pointer keeps what it
    // collected readable.
    SessionHealthTelemetry::setSink(nullptr);
    EXPECT_EQ(sink->messages, (QStringList{"session_health.model_download", "session_health.speech_default_evaluated",
                                           "session_health.speech_default_switched",
                                           "session_health.nemotron_model_repair"}));
    // An assertion and not an expectation, because the next lines index elements 0 and 3.
    ASSERT_EQ(sink->data.size(), 4u);
    // The empty default makes a missing field fail the comparison instead of throwing.
    EXPECT_EQ(sink->data[0].value("target", ""), "whisper_large");
    EXPECT_EQ(sink->data[3].value("reason", ""), "metered");
}

}  // namespace
