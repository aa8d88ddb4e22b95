// The AI processing choice in settings and the local model panel: the drop-down's options and texts,
// the choice flow (save failures, private cloud compute answers and consent, an account switch
// while a dialog is open), the session route record, the panel's labels, memory bar and cards over
// a real local model controller, and every new QML file loading offscreen without a warning.
#include "shell/shell_services.h"
#include "features/local_ai/app_local_ai.h"
#include "features/assistant/ai_processing_settings_model.h"
#include "features/local_ai/local_ai_device_test_model.h"
#include "features/local_ai/local_llm_settings_model.h"
#include "features/assistant/ai_processing_controller.h"
#include "features/local_ai/local_llm_controller.h"
#include "runtime/service_registry.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "features/local_ai/custom_model_access.h"
#include "core/config/package_info.h"
#include "features/local_ai/local_ai_device_test_service.h"
#include "shell/local_ai_wiring.h"
#include "features/local_ai/local_llm_catalog.h"
#include "features/local_ai/local_llm_selector.h"
#include "core/downloads/model_download_manager.h"
#include "features/local_ai/local_llm_dispatch.h"
#include "core/config/settings.h"
#include "ui/theme/component_theme.h"
#include "ui/theme/layout_qml.h"
#include "ui/theme/layout_service.h"
#include "ui/theme/theme_service.h"
#include "ui/theme/toast_service.h"

#include "fake_cloud.h"
#include "support/ai_processing_sources_twin.h"
#include "support/local_ai_device_test_sources_twin.h"
#include "support/local_llm_runtime_twin.h"
#include "support/local_llm_settings_sources_twin.h"
#include "support/qml_driving.h"
#include "support/run_task.h"
#include "fake_model_server.h"
#include "core/files/storage_checker.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using rozi::test::runTask;
using rozi::test::runTaskAdvancing;

namespace {

QCoro::Task<void> done() { co_return; }
// Stands in for an account setting that cannot be changed. The exception travels in the task, so
// the choice flow meets it at its await, as it would a failed request.
QCoro::Task<void> refused() {
    throw std::runtime_error("region unresolved");
    co_return;
}

// ---- the AI processing element

class AiSettingsFixture : public ::testing::Test {
protected:
    // The registry is emptied first so that nothing from an earlier test is found, and the
    // preferences instance is in place before the controller and the models that may ask for it.
    void SetUp() override {
        registry().removeAll();
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        // The registry takes ownership and hands back a plain pointer. controller_ is therefore
        // borrowed and valid until removeAll. The callback reads refuseCloud_ at the time of the
        // call, so a test can change the outcome between two choices.
        controller_ = ShellServicesHost::app().name(&ShellServices::ai, registry().put(std::make_unique<AiProcessingController>(
            [] { return done(); },
            [this](QString, bool) { return refuseCloud_ ? refused() : done(); })));
        localAiNamed().processing = controller_;
        AiProcessingSettingsModel::setAppChoice(controller_, nullptr);
        controller_->setPreferencesStore(prefs_.get());
    }
    void TearDown() override {
        // The controller goes before the store it points to: the registry is emptied here, the
        // instance is unset next, and prefs_ itself is freed with the fixture.
        registry().removeAll();
        PreferencesStore::setInstance(nullptr);
    }
    void load(const QString &uid, bool enabled) { runTask(controller_->acceptPermission(AiPermissionRecord{enabled, uid})); }
    // Builds the script a settings model reads its surroundings from. The controller and the
    // registration are asked for through lambdas, so they are looked up when needed, while
    // embedding support is fixed when the script is made. The private cloud compute answer and the
    // suggestion switch are left unset for the tests that need them.
    rozi::test::AiProcessingScript env(bool embedding) {
        rozi::test::AiProcessingScript e;
        e.controller = [this] { return controller_; };
        e.localControllerRegistered = [this] { return localRegistered_; };
        e.onDeviceEmbeddingSupported = embedding;
        return e;
    }

    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    AiProcessingController *controller_ = nullptr;
    bool refuseCloud_ = false;
    bool localRegistered_ = true;
};

TEST_F(AiSettingsFixture, OptionsLabelsAndTextsFollowTheMode) {
    struct Case {
        const char *stored;  // the stored mode, none for a first load with permission
        bool embedding;
        QStringList options;
        QString label;
        const char *descriptionStart;
        bool localPanel;
    };
    // Rows one and three differ in the stored mode: without embedding support Local is missing for
    // a Cloud user, yet stays listed for one who already has it. The pcc row is the opposite case,
    // since its mode is shown but not added to the options.
    const Case cases[] = {
        {nullptr, false, {"cloud", "off"}, "Cloud AI", "Get fast, high-quality summaries", false},
        {nullptr, true, {"cloud", "local", "off"}, "Cloud AI", "Get fast, high-quality summaries", false},
        {"local", false, {"cloud", "local", "off"}, "Local AI", "Run Rozi\u2019s AI entirely on this device", true},
        {"off", true, {"cloud", "local", "off"}, "Off", "Keep transcription on while pausing AI analysis", false},
        // A stored private cloud compute choice shows with its label, though it is not offered.
        {"pcc", false, {"cloud", "off"}, "Apple Private Cloud Compute", "Use Apple\u2019s powerful cloud model", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "first load");
        // The rows share one controller and one account, so the stored choice is removed and the
        // user data reset. Otherwise a row would start with the mode of the row before, and
        // "Loading..." could not be seen.
        prefs_->remove("ai_processing_v1_u1");
        // For "local" this writes {"mode":"local","pccConsentVersion":null}, the same text the
        // controller saves. Without a stored mode the load with permission ends in Cloud.
        if (c.stored) prefs_->setString("ai_processing_v1_u1", QStringLiteral(R"({"mode":"%1","pccConsentVersion":null})").arg(c.stored));
        runTask(controller_->resetUserData());
        AiProcessingSettingsModel model(env(c.embedding));
        // The model exists before the permission arrives, so it starts with no mode. The load
        // below has to reach it through the controller, because the model is not made again.
        EXPECT_EQ(model.labelFor(model.mode()), "Loading...");
        EXPECT_FALSE(model.dropdownEnabled());
        load("u1", true);
        EXPECT_EQ(model.options(), c.options);
        EXPECT_EQ(model.labelFor(model.mode()), c.label);
        EXPECT_TRUE(model.description().startsWith(c.descriptionStart)) << model.description().toStdString();
        EXPECT_EQ(model.showLocalPanel(), c.localPanel);
        EXPECT_TRUE(model.dropdownEnabled());
    }
}

TEST_F(AiSettingsFixture, ChoosingSavesAndAFailedSaveShowsTheErrorAndLoading) {
    load("u1", false);
    // A model cannot work without its sources, so a null pointer is refused in the constructor and
    // not at the first read.
    EXPECT_THROW(AiProcessingSettingsModel(std::shared_ptr<AiProcessingSettingsModel::Sources>()), std::invalid_argument);
    AiProcessingSettingsModel model(env(true));
    ASSERT_EQ(model.mode(), "off");

    runTask(model.runChoice(AiProcessingMode::Local));
    EXPECT_EQ(model.mode(), "local");
    EXPECT_TRUE(model.errorText().isEmpty());
    EXPECT_FALSE(model.busy());
    EXPECT_TRUE(model.showLocalPanel());
    EXPECT_EQ(prefs_->getString("ai_processing_v1_u1"), QStringLiteral(R"({"mode":"local","pccConsentVersion":null})"));

    // Cloud turns the account's permission on first; here that fails: nothing stored, and the
    // drop-down reads "Loading..." until the next choice.
    refuseCloud_ = true;
    runTask(model.runChoice(AiProcessingMode::Cloud));
    EXPECT_EQ(model.errorText(), "Could not save your AI processing choice. Please try again.");
    EXPECT_EQ(model.labelFor(model.mode()), "Loading...");
    EXPECT_FALSE(model.busy());
    // "Loading..." has two meanings here. Before the first permission the drop-down is disabled;
    // after a failed save it reads the same but stays enabled, as a new choice is the way out.
    EXPECT_TRUE(model.dropdownEnabled());
    // The failure comes before the preference is written, so the file still holds Local although
    // the model shows no mode.
    EXPECT_EQ(prefs_->getString("ai_processing_v1_u1"), QStringLiteral(R"({"mode":"local","pccConsentVersion":null})"));

    // The next choice clears the error.
    refuseCloud_ = false;
    runTask(model.runChoice(AiProcessingMode::Off));
    EXPECT_EQ(model.mode(), "off");
    EXPECT_TRUE(model.errorText().isEmpty());
}

TEST_F(AiSettingsFixture, PrivateCloudComputeAnswersConsentAndAccountSwitches) {
    load("u1", true);
    struct Case {
        // An empty optional leaves pccAvailability unset in the script, which differs from a
        // service that answers with a reason. Both an absent service and an unlisted reason such
        // as "model_not_ready" lead to the general text.
        std::optional<QString> availability;  // none: no service registered
        QString error;
    };
    const Case cases[] = {
        {std::nullopt, "Apple Private Cloud Compute is currently unavailable. Try again later or choose another AI processing option."},
        {"apple_intelligence_not_enabled",
         "Apple Intelligence is turned off. Open Settings > Apple Intelligence & Siri, turn on Apple Intelligence, then try Apple "
         "Private Cloud Compute again."},
        {"quota_reached",
         "Apple Private Cloud Compute has reached your usage limit. Try again later or choose another AI processing option in Settings."},
        {"model_not_ready", "Apple Private Cloud Compute is currently unavailable. Try again later or choose another AI processing option."},
    };
    for (const Case &c : cases) {
        auto e = env(true);
        // Captures of a coroutine lambda live in the closure and not in the coroutine's frame. The
        // answer is copied into the closure, and the closure is held by the script, which outlives
        // the choice run below.
        if (c.availability) e.pccAvailability = [answer = *c.availability]() -> QCoro::Task<QString> { co_return answer; };
        AiProcessingSettingsModel model(e);
        runTask(model.runChoice(AiProcessingMode::Pcc));
        EXPECT_EQ(model.errorText(), c.error);
        // The refused choice leaves Cloud in place. It is turned down before consent is asked for,
        // so no dialog has to be answered in this loop.
        EXPECT_EQ(model.mode(), "cloud");
    }

    auto available = env(true);
    available.pccAvailability = []() -> QCoro::Task<QString> { co_return QStringLiteral("available"); };
    {
        // Declined consent changes nothing; accepted consent stores version 1.
        AiProcessingSettingsModel model(available);
        int asked = 0;
        // The answer is given from inside the signal, so the flow has to be ready to take it
        // before it emits. A flow that began waiting after the signal would miss the answer and
        // not finish.
        QObject::connect(&model, &AiProcessingSettingsModel::confirmRequested, &model, [&] { ++asked; model.answerConfirm(false); });
        runTask(model.runChoice(AiProcessingMode::Pcc));
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(model.mode(), "cloud");
        // The null receiver and method remove every connection of this signal. If the first
        // handler stayed, the next request would be declined before the second handler could
        // accept it, and the count would rise by two.
        QObject::disconnect(&model, &AiProcessingSettingsModel::confirmRequested, nullptr, nullptr);
        QObject::connect(&model, &AiProcessingSettingsModel::confirmRequested, &model, [&] { ++asked; model.answerConfirm(true); });
        runTask(model.runChoice(AiProcessingMode::Pcc));
        // The count runs on from the declined attempt, so 2 means the second attempt asked again:
        // a refusal is not remembered as an answer.
        EXPECT_EQ(asked, 2);
        EXPECT_EQ(model.mode(), "pcc");
        EXPECT_EQ(prefs_->getString("ai_processing_v1_u1"), QStringLiteral(R"({"mode":"pcc","pccConsentVersion":1})"));
    }
    {
        // A dialog answered after an account switch changes nothing for the new account.
        load("u2", true);
        AiProcessingSettingsModel model(available);
        // The flow runs up to the open dialog and waits there. The task is held, not awaited,
        // because nobody has answered yet and waiting for it here would not end.
        QCoro::Task<void> flow = model.runChoice(AiProcessingMode::Pcc);
        QCoreApplication::processEvents();
        ASSERT_TRUE(model.confirmPending());
        // The account changes from u2 to u3 while the dialog opened for u2 is still up. The yes
        // below must not count as u3's consent.
        load("u3", true);
        model.answerConfirm(true);
        runTask(std::move(flow));
        EXPECT_EQ(model.mode(), "cloud");
        // This text comes from u3's own first load with permission. Had the old dialog been
        // applied, it would read "pcc" with consent version 1.
        EXPECT_EQ(prefs_->getString("ai_processing_v1_u3"), QStringLiteral(R"({"mode":"cloud","pccConsentVersion":null})"));
        EXPECT_TRUE(model.errorText().isEmpty());
        EXPECT_FALSE(model.busy());
    }
    {
        // The element goes away while its dialog is open: the flow ends without acting.
        auto model = std::make_unique<AiProcessingSettingsModel>(available);
        QCoro::Task<void> flow = model->runChoice(AiProcessingMode::Pcc);
        QCoreApplication::processEvents();
        ASSERT_TRUE(model->confirmPending());
        // Destroys the model while its coroutine waits for the answer. The flow has to be released
        // by the destruction, or the runTask below would not return, and it may not touch the
        // model afterwards.
        model.reset();
        runTask(std::move(flow));
        // Asked of the controller, since the model that would report the mode no longer exists.
        EXPECT_EQ(controller_->modeName(), "cloud");
    }
}

// After a choice of local processing while automatic suggestions run, the hint asks once and turns
// them off only on its yes; other choices, or suggestions already off, ask nothing.
TEST_F(AiSettingsFixture, LocalProcessingOffersToTurnAutomaticSuggestionsOff) {
    // A switch that remembers its state and counts the calls, so that turning off twice can be
    // told from turning off once.
    struct Suggestions final : LiveSuggestionSwitch {
        bool on = true;
        int turnedOff = 0;
        bool isOn() const override { return on; }
        void turnOff() override {
            ++turnedOff;
            on = false;
        }
    };
    struct Case {
        const char *name;
        AiProcessingMode mode;
        bool on;
        bool answer;  // the dialog's answer: true turns off
        int asked;
        int turnedOff;
    };
    // The last two rows carry a yes that would turn the suggestions off if it were asked for.
    // Their zeros therefore show that no question was put, not that it was answered with no.
    const Case cases[] = {
        {"turn_off", AiProcessingMode::Local, true, true, 1, 1},
        {"keep_on", AiProcessingMode::Local, true, false, 1, 0},
        {"suggestions_off", AiProcessingMode::Local, false, true, 0, 0},
        {"cloud_choice", AiProcessingMode::Cloud, true, true, 0, 0},
    };
    load("u1", true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The controller is shared by the rows, so it is put back to Off. Choosing Local is then a
        // real change each time and not a repeat of the row before.
        runTask(controller_->select(AiProcessingMode::Off, false));
        // Shared between the script and the test, so the count can still be read after the flow
        // has run, and in the block below after the model is gone.
        auto suggestions = std::make_shared<Suggestions>();
        suggestions->on = c.on;
        auto e = env(true);
        e.liveSuggestions = suggestions;
        AiProcessingSettingsModel model(e);
        int asked = 0;
        // The hint must already count as pending when the signal goes out, because the answer
        // comes back from inside the handler. A dialog that answers at once is treated the same as
        // one that stays open.
        QObject::connect(&model, &AiProcessingSettingsModel::localAiHintRequested, &model, [&] {
            ++asked;
            EXPECT_TRUE(model.hintPending());
            model.answerLocalAiHint(c.answer);
        });
        runTask(model.runChoice(c.mode));
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(suggestions->turnedOff, c.turnedOff);
        // Holds for the rows without a question too: neither an answered hint nor a skipped one
        // may leave the element waiting or busy.
        EXPECT_FALSE(model.hintPending());
        EXPECT_FALSE(model.busy());
    }
    {
        // The element goes away while the hint is open: the suggestions stay on.
        runTask(controller_->select(AiProcessingMode::Off, false));
        auto suggestions = std::make_shared<Suggestions>();
        auto e = env(true);
        e.liveSuggestions = suggestions;
        auto model = std::make_unique<AiProcessingSettingsModel>(e);
        QCoro::Task<void> flow = model->runChoice(AiProcessingMode::Local);
        // The hint follows the save of the choice, so the event loop is run until it is pending
        // instead of for a fixed number of turns. The model has to be at that point before it is
        // destroyed.
        ASSERT_TRUE(rozi::test::spinUntil([&] { return model->hintPending(); }));
        model.reset();
        runTask(std::move(flow));
        EXPECT_EQ(suggestions->turnedOff, 0);
    }
}

// ---- the session route record

TEST(AiSessionLlmIntent, RouteTable) {
    struct Case {
        const char *route;
        const char *selected;
        SessionLlmIntent intent;
    };
    // The selected model is recorded for the local route alone and only if it is not empty. Both
    // "portkey" and "vertex" become "cloud", and a route that is not known becomes "disabled", so
    // an unexpected name is not recorded as processing that was switched on.
    const Case cases[] = {
        {"local", "Gemma 3 4B", {"local", QStringLiteral("Gemma 3 4B")}},
        {"local", "", {"local", std::nullopt}},
        {"pcc", "Gemma 3 4B", {"pcc", std::nullopt}},
        {"portkey", "", {"cloud", std::nullopt}},
        {"vertex", "x", {"cloud", std::nullopt}},
        {"off", "x", {"disabled", std::nullopt}},
        {"something", "", {"disabled", std::nullopt}},
    };
    for (const Case &c : cases) EXPECT_EQ(sessionLlmIntentFor(c.route, c.selected), c.intent) << c.route;
}

TEST(AiSessionLlmIntent, TheRecordIsMergedIntoTheSessionsDocumentAndFailuresStayQuiet) {
    ScopedVirtualClock clock;
    QTemporaryDir dir;
    PreferencesStore prefs(dir.filePath("prefs.json"));
    // The store lives on this test's stack while the instance pointer is global, so the pointer is
    // cleared again at the end of the test.
    PreferencesStore::setInstance(&prefs);
    Settings::instance().init(&prefs);
    // The record is made from what Settings reports, so the probe answers authorised and Local.
    // The expected route "local" and the model name follow from this and from the preference set
    // next.
    Settings::instance().setAiProcessingProbe([]() -> std::optional<AiProcessingState> {
        return AiProcessingState{true, AiProcessingMode::Local};
    });
    prefs.setString("local_llm_selected_model", "Gemma 3 4B");

    firebase::fake::FakeCloud cloud;
    ASSERT_NE(cloud.start(), 0);
    // Declared before the app that is given its address, so the app is destroyed first and does
    // not hold a dangling pointer.
    InMemorySecureStorage storage;
    auto app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(dir.filePath("cache")));
    app->auth().setSecureStorage(&storage);
    const QString uid = cloud.createUser("a@rozi.dev", "secret-pw");
    runTask(app->auth().signInWithEmailAndPassword("a@rozi.dev", "secret-pw"));
    const QString path = "users/" + uid + "/sessions/s1/llm/state";
    // The document exists beforehand with a field the record does not write. If it were replaced
    // and not merged, "keep" would be gone below.
    cloud.putDocument("(default)", path, firebase::Map{{"keep", true}});

    runTask(recordSessionLlmIntent("s1", uid, &app->firestore()));
    const std::optional<firebase::Map> record = cloud.document("(default)", path);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->value(u"configured").toString(), "local");
    EXPECT_EQ(record->value(u"modelId").toString(), "Gemma 3 4B");
    // The type is checked and not the value: the time has to be stored as a timestamp and not as
    // text or a number.
    EXPECT_EQ(record->value(u"recordedAt").type(), firebase::ValueType::Timestamp);
    EXPECT_TRUE(record->value(u"keep").toBool());

    // Another user's tree is refused: logged, not passed on. Empty ids and no database do nothing.
    runTask(recordSessionLlmIntent("s2", "someone-else", &app->firestore()));
    // The refused write reached this line without an exception, since runTask would have passed
    // one on. What remains to check is that nothing was stored.
    EXPECT_FALSE(cloud.document("(default)", "users/someone-else/sessions/s2/llm/state"));
    runTask(recordSessionLlmIntent("", uid, &app->firestore()));
    runTask(recordSessionLlmIntent("s3", uid, nullptr));
    EXPECT_FALSE(cloud.document("(default)", "users/" + uid + "/sessions/s3/llm/state"));

    // Settings and the preferences instance are shared by the whole process. The probe and the
    // pointer are cleared so that later tests do not see this test's answer or a store that has
    // been destroyed.
    Settings::instance().setAiProcessingProbe({});
    PreferencesStore::setInstance(nullptr);
}

// ---- the local model panel

TEST(LocalLlmPanelLabels, FitLabelsLevelsOrderAndStorage) {
    struct FitCase {
        FitLevel level;
        RunMode mode;
        const char *label;
        const char *chip;
        const char *tone;
    };
    // The level and the run mode are joined independently: perfect and good share the text "Great
    // fit", and the two modes that use the processor add "Slow". The check mark belongs to the
    // label, not to the chip, and it stands before the "+ Slow" part.
    const FitCase fits[] = {
        {FitLevel::perfect, RunMode::gpu, "Great fit \u2713", "Great fit", "good"},
        {FitLevel::good, RunMode::cpuOffload, "Great fit \u2713 + Slow", "Great fit + Slow", "good"},
        {FitLevel::marginal, RunMode::gpu, "Tight fit", "Tight fit", "warning"},
        {FitLevel::tooTight, RunMode::cpuOnly, "Won't fit + Slow", "Won't fit + Slow", "bad"},
    };
    for (const FitCase &c : fits) {
        EXPECT_EQ(LocalLlmSettingsModel::fitLabel(c.level, c.mode), QString::fromUtf8(c.label));
        EXPECT_EQ(LocalLlmSettingsModel::fitChipLabel(c.level, c.mode), QString::fromUtf8(c.chip));
        EXPECT_EQ(LocalLlmSettingsModel::fitTone(c.level), c.tone);
    }
    // The lower bound belongs to the higher level: 85 gives 5 and 84.9 gives 4, 50 gives 2 and
    // 49.9 gives 1. The lowest level is 1, also for a score of 0.
    const std::pair<double, int> quality[] = {{85, 5}, {84.9, 4}, {75, 4}, {65, 3}, {50, 2}, {49.9, 1}, {0, 1}};
    for (const auto &[score, level] : quality) EXPECT_EQ(LocalLlmSettingsModel::qualityLevel(score), level) << score;
    // The same scale of five with limits at 40, 20, 10 and 5 tokens per second, again counting the
    // limit itself to the higher level.
    const std::pair<double, int> speed[] = {{40, 5}, {39.9, 4}, {20, 4}, {10, 3}, {5, 2}, {4.9, 1}};
    for (const auto &[tps, level] : speed) EXPECT_EQ(LocalLlmSettingsModel::speedLevel(tps), level) << tps;

    struct Item {
        const char *name;
        bool archived;
        double size;
    };
    const std::vector<Item> items{{"a", false, 4.5}, {"b", true, 1.1}, {"c", false, 2.5}};
    // Being archived weighs more than size. Model c at 2.5 comes before a at 4.5, and b comes last
    // although its 1.1 is the smallest of the three.
    const std::vector<Item> ordered =
        LocalLlmSettingsModel::otherModelsOrder<Item>(items, [](const Item &i) { return LocalLlmSettingsModel::OrderKey{i.archived, i.size}; });
    ASSERT_EQ(ordered.size(), 3u);
    EXPECT_STREQ(ordered[0].name, "c");
    EXPECT_STREQ(ordered[1].name, "a");
    EXPECT_STREQ(ordered[2].name, "b");

    EXPECT_EQ(LocalLlmSettingsModel::localAiStorageUsedGb({{"A", 1.5}, {"B", 2.0}}, {}), 0.0);
    // Counts the sizes whose entry in the status map is true: A and C give 1.5 + 4.0 = 5.5, while
    // B is known but not downloaded. The empty map above gives 0, so a model without a status adds
    // nothing.
    EXPECT_DOUBLE_EQ(LocalLlmSettingsModel::localAiStorageUsedGb({{"A", 1.5}, {"B", 2.0}, {"C", 4.0}}, {{"A", true}, {"B", false}, {"C", true}}), 5.5);

    CustomModelEntry entry;
    entry.absolutePath = "/models/mine.gguf";
    entry.sizeLabel = "8B";
    entry.quantization = "F16";
    EXPECT_EQ(LocalLlmSettingsModel::customModelSubtitle(entry), QString::fromUtf8("8B parameters \u2022 16-bit quantized"));
    entry.quantization = "Q4_K_M";
    EXPECT_EQ(LocalLlmSettingsModel::customModelSubtitle(entry), QString::fromUtf8("8B parameters \u2022 4-bit quantized"));
    // Without a size label there is no parameter text to show, so the subtitle falls back to the
    // path, even though the quantization is still set.
    entry.sizeLabel.reset();
    EXPECT_EQ(LocalLlmSettingsModel::customModelSubtitle(entry), "/models/mine.gguf");
}

TEST(LocalLlmPanelLabels, MemoryBar) {
    ModelFit fit;
    fit.memoryRequiredGb = 4.4;
    fit.fitLevel = FitLevel::good;
    fit.runMode = RunMode::gpu;
    // The weights are thousandths of the total memory. Of 16 GB, 10 are free, so the system holds
    // 6/16 = 375. The requirement of 4.4 GB is drawn as a 4.0 GB model, 4/16 = 250, which leaves
    // 6/16 = 375.
    const auto bar = LocalLlmSettingsModel::memoryBarOf(LiveMemory{10, 16}, fit);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->systemWeight, 375);
    EXPECT_EQ(bar->modelWeight, 250);
    EXPECT_EQ(bar->remainingWeight, 375);
    EXPECT_EQ(bar->legend, (QStringList{"System", "AI model (4.0 GB)", "Remaining (6.0 GB)", "16 GB total"}));
    EXPECT_EQ(bar->headerValue, QString::fromUtf8("Great fit \u2713"));
    EXPECT_EQ(bar->remainingTone, "good");

    // A model larger than the free memory: its segment stops at what is free, nothing remains.
    fit.memoryRequiredGb = 12;
    fit.fitLevel = FitLevel::tooTight;
    const auto tight = LocalLlmSettingsModel::memoryBarOf(LiveMemory{10, 16}, fit);
    // The requirement of 12 GB is cut to the 10 GB that are free: 10/16 = 625. With the system's
    // 375 this makes exactly 1000, so the bar does not run past its end.
    EXPECT_EQ(tight->modelWeight, 625);
    EXPECT_EQ(tight->remainingWeight, 0);
    EXPECT_EQ(tight->remainingTone, "bad");

    // Without a fit the bar still shows system and free memory, and the header gives the amount
    // instead of a verdict. 3.25 is rounded to one decimal as 3.3.
    const auto noFit = LocalLlmSettingsModel::memoryBarOf(LiveMemory{3.25, 8}, std::nullopt);
    EXPECT_EQ(noFit->modelWeight, 0);
    EXPECT_EQ(noFit->headerValue, "3.3 GB available");
    EXPECT_EQ(noFit->legend, (QStringList{"System", "Available", "8 GB total"}));
    EXPECT_FALSE(LocalLlmSettingsModel::memoryBarOf(std::nullopt, fit));
    // A total of 0 gives no bar: the weights are shares of the total, so there would be nothing to
    // divide by.
    EXPECT_FALSE(LocalLlmSettingsModel::memoryBarOf(LiveMemory{0, 0}, fit));
}

// Resolves every user-added file as it is.
class OpenAccess final : public CustomModelAccess {
public:
    // The bookmark is a made-up text that contains the path. It has to have a value because the
    // controller is set up to require one for an added file.
    QCoro::Task<std::optional<QString>> createBookmark(QString path) override { co_return QStringLiteral("bm:") + path; }
    QCoro::Task<std::optional<QString>> resolveAccess(CustomModelEntry entry) override { co_return entry.absolutePath; }
    QCoro::Task<void> releaseAccess(QString) override { co_return; }
};

// Makes an entry that small machines can run: 1 GB minimum and 2 GB recommended. The digest "00"
// matters for being present, as an entry without one is not offered for download, and the device
// test's record has to name the same text. Tests change single fields on the returned copy.
CatalogEntry catalogEntry(const QString &name, const QString &file, double gib, bool archived = false) {
    CatalogEntry e;
    e.model.name = name;
    e.model.parameterCount = QStringLiteral("1B");
    e.model.quantization = QStringLiteral("Q4_K_M");
    e.model.useCase = QStringLiteral("Analysis");
    e.model.minRamGb = 1;
    e.model.recommendedRamGb = 2;
    e.url = QStringLiteral("https://models.test/llm/") + file;
    e.fileSizeGb = gib;
    e.sha256 = QStringLiteral("00");
    e.archived = archived;
    return e;
}

// A registered local model controller over an injected catalogue, a scripted probe and files the
// test writes; the panel model reads it through the registry.
class LocalPanelFixture : public ::testing::Test {
protected:
    // Downloads, catalogue and selector are put in place before the controller that works with
    // them. Much of this is process-wide state, so it is set anew for each test and undone in
    // TearDown.
    void SetUp() override {
        registry().removeAll();
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        Settings::instance().init(prefs_.get());
        QDir().mkpath(modelsDir());
        ModelDownloadManager::Options options;
        options.modelsDirectory = modelsDir();
        localAiNamed().downloads = registry().put(std::make_unique<ModelDownloadManager>(options));
        // The three entries cover a small model, a large one and an archived one. At 0.000001 GB,
        // about 1 KB, Small and Old are shown as "0.0 GB", which the texts below rely on.
        LlmModelCatalog::setEntriesForTesting(std::vector<CatalogEntry>{
            catalogEntry("Small", "small.gguf", 0.000001),
            catalogEntry("Large", "large.gguf", 4.4),
            catalogEntry("Old", "old.gguf", 0.000001, true),
        });
        LocalLlmDispatch::instance().reset();
        // Plenty of memory and a GPU, so that the entries made with catalogEntry's low limits fit.
        // A test that needs a weaker machine registers a selector of its own.
        SystemHardware roomy;
        roomy.totalRamGb = 64;
        roomy.availableRamGb = 48;
        roomy.cpuCores = 16;
        roomy.hasGpu = true;
        roomy.gpuVramGb = 48;
        roomy.unifiedMemory = true;
        roomy.backend = GpuBackend::metal;
        localAiNamed().selector = registry().put(std::make_unique<LocalLlmSelector>(roomy));
        LocalLlmController::Collaborators c;
        rozi::test::LocalLlmRuntimeScript r;
        // Answers with the map as it is at the time of the probe. A test can therefore replace
        // probeAnswer_ first and have the controller see a different machine.
        r.runtimeProbe = [this]() -> QCoro::Task<QVariantMap> {
            QVariantMap copy = probeAnswer_;
            co_return copy;
        };
        // The same pair is returned throughout a test, so the runtime keeps one identity and does
        // not look replaced between two probes.
        r.probeIdentity = [this]() -> LocalLlmController::ProbeIdentity { return std::make_pair(static_cast<const void *>(this), int64_t(1)); };
        c.access = std::make_shared<OpenAccess>();
        // No metadata is read from files. The test files hold a header and zeros, so there would
        // be no real figures to find in them.
        r.readMetadata = [](QString) -> QCoro::Task<std::optional<GgufMetadata>> { co_return std::nullopt; };
        c.runtime = r;
        c.requireBookmark = true;
        controller_ = registry().put(std::make_unique<LocalLlmController>(appLocalLlmControllerServices(), c), ServiceRegistry::Kind::Permanent);
        local_ai::appLocalAi().controller = controller_;
        AiProcessingSettingsModel::setLocalControllerRegistered(true);  // as start-up reports it
    }
    // Undoes the process-wide settings: the registry with its services, the dispatch, the test
    // catalogue and the probe some tests set. The preferences instance is unset last, while prefs_
    // still exists, so that services taken down before it have a store to write to.
    void TearDown() override {
        AiProcessingSettingsModel::setLocalControllerRegistered(false);
        registry().removeAll();
        LocalLlmDispatch::instance().reset();
        LlmModelCatalog::setEntriesForTesting(std::nullopt);
        Settings::instance().setAiProcessingProbe({});
        PreferencesStore::setInstance(nullptr);
    }
    QString modelsDir() const { return dir_.filePath("models"); }
    // Writes the four bytes "GGUF" and fills up with zeros to the wanted size, which must be at
    // least 4. The default gives 4 + 4092 bytes. The file is closed when the function returns, so
    // a caller can look at it straight away.
    QString writeGguf(const QString &path, qint64 size = 4096) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray bytes("GGUF");
        bytes.append(QByteArray(int(size - 4), '\0'));
        file.write(bytes);
        return path;
    }
    // Waits for a task while moving the virtual clock on by 100 ms at a time. Under a virtual
    // clock a delay inside the task would not run out by itself, so a plain wait could hang.
    template <typename T>
    T run(QCoro::Task<T> task) {
        return runTaskAdvancing(std::move(task), [this] { clock_->advance(100ms); });
    }
    // The panel's sources; the tests start its work themselves.
    rozi::test::LocalLlmSettingsScript env() {
        // The controller is looked up in the registry and the memory read from memory_ when the
        // model asks, so changes made by a test are seen. Error toasts are collected in toasts_
        // instead of being shown.
        rozi::test::LocalLlmSettingsScript e;
        e.controller = [] { return registry().find<LocalLlmController>(); };
        e.liveMemory = [this]() -> std::optional<LiveMemory> { return memory_; };
        e.errorToast = [this](const QString &m) { toasts_ << m; };
        return e;
    }
    // Answers an empty map when no card has the key. The tests use isEmpty() both to require a
    // card and to require its absence.
    static QVariantMap cardNamed(const QVariantList &cards, const QString &key) {
        for (const QVariant &c : cards)
            if (c.toMap().value("key").toString() == key) return c.toMap();
        return {};
    }
    // Keeps the order of the chips, on which the tests depend: the first is the download size for
    // a catalogue model, and the third is the fit.
    static QStringList chipLabels(const QVariantMap &card) {
        QStringList out;
        for (const QVariant &c : card.value("chips").toList()) out << c.toMap().value("label").toString();
        return out;
    }

    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    LocalLlmController *controller_ = nullptr;
    QVariantMap probeAnswer_{{"nativeRuntimeAvailable", true}, {"hasGpu", true}, {"unsupported", 0}};
    // Free and total memory for the bar. It is separate from the selector's hardware, which has 64
    // GB, so the panel's "16 GB total" comes from here and the ratings do not.
    std::optional<LiveMemory> memory_ = LiveMemory{10, 16};
    QStringList toasts_;
};

TEST_F(LocalPanelFixture, CardsFollowTheSelectionDownloadsAndFits) {
    writeGguf(modelsDir() + "/small.gguf");
    controller_->setEnabled(true);
    EXPECT_THROW(LocalLlmSettingsModel(std::shared_ptr<LocalLlmSettingsModel::Sources>()), std::invalid_argument);
    // The false keeps the model from starting its own work, so checking() can be seen as true
    // before the probe is run by hand.
    LocalLlmSettingsModel model(env(), false);
    EXPECT_TRUE(model.checking());
    run(model.probeAndScore());
    // The file was written behind the download manager's back, so the status has to be read from
    // the directory again before Small counts as downloaded.
    run(controller_->refreshDownloadedStatus());
    EXPECT_FALSE(model.checking());
    EXPECT_FALSE(model.blocked());
    ASSERT_FALSE(controller_->modelFits().empty());

    controller_->selectModel("Small");
    // Selecting only records the choice. Whether its file is there and usable is found out by this
    // check, and the "In use" card depends on the result.
    run(controller_->checkModelReadyForSelection());
    ASSERT_TRUE(controller_->isModelReady());
    EXPECT_FALSE(model.modelNeeded());
    EXPECT_EQ(model.inUseKind(), "catalog");
    const QVariantMap inUse = model.inUseCard();
    EXPECT_EQ(inUse.value("key"), "Small");
    EXPECT_EQ(inUse.value("availability"), "inUse");
    EXPECT_EQ(inUse.value("availabilityLabel"), "In use");
    // The model in use has no action of its own, as there is nothing left to download or to
    // select. Deleting it is offered through the remove tooltip.
    EXPECT_EQ(inUse.value("action"), "");
    EXPECT_EQ(inUse.value("removeTooltip"), "Delete download: Small");
    EXPECT_TRUE(inUse.value("deviceTest").toBool());
    EXPECT_EQ(inUse.value("subtitle"), "1B parameters");
    EXPECT_EQ(chipLabels(inUse).first(), "0.0 GB download");

    // The other fits: not the selection, the archived model (not downloaded) left out by the scorer.
    const QVariantList others = model.otherCards();
    const QVariantMap large = cardNamed(others, "Large");
    ASSERT_FALSE(large.isEmpty());
    // The selection is shown in its own section, so it must not appear a second time among the
    // other options.
    EXPECT_TRUE(cardNamed(others, "Small").isEmpty());
    EXPECT_EQ(large.value("availability"), "notDownloaded");
    EXPECT_EQ(large.value("action"), "download");
    EXPECT_TRUE(large.value("actionEnabled").toBool());
    // Large has no file yet, so a tap on the card may not select it. The button is the way to get
    // it, and there is nothing to remove.
    EXPECT_FALSE(large.value("tappable").toBool());
    EXPECT_EQ(large.value("removeLabel"), "");
    EXPECT_EQ(chipLabels(large).first(), "4.4 GB download");

    // A user-added file: listed under the other options, tappable, and in the manage view with Remove.
    writeGguf(dir_.filePath("Mine.gguf"), 2'000'000'000 / 1000);
    ASSERT_TRUE(run(controller_->addCustomModel(dir_.filePath("Mine.gguf"))));
    const QString customId = controller_->customModels().first().id;
    const QVariantMap custom = cardNamed(model.otherCards(), customId);
    EXPECT_TRUE(custom.value("tappable").toBool());
    // The file holds 2'000'000'000 / 1000 = 2'000'000 bytes, about 0.002 GB, so the size chip
    // reads 0.0 GB. The chip says nothing of a download because the file is already there.
    EXPECT_EQ(chipLabels(custom), (QStringList{"Custom", "0.0 GB"}));
    EXPECT_EQ(custom.value("tooltip"), dir_.filePath("Mine.gguf"));
    const QVariantList manageCards = model.customCards();
    ASSERT_EQ(manageCards.size(), 1);
    EXPECT_EQ(manageCards.first().toMap().value("removeLabel"), "Remove");
    EXPECT_EQ(model.removeCustomBody(customId), "Remove \"Mine\" from your custom models list? The file on your disk will not be deleted.");

    // Selecting it moves it to "In use" and every catalogue fit to the other options.
    controller_->selectModel(customId);
    // Readiness is worked out again for the added file. From here the section "In use" has the
    // kind "custom", and a card that is already in use is no longer tappable.
    run(controller_->checkModelReadyForSelection());
    EXPECT_EQ(model.inUseKind(), "custom");
    EXPECT_EQ(model.inUseCard().value("tappable"), false);
    EXPECT_EQ(model.inUseCard().value("removeLabel"), "");
    EXPECT_FALSE(cardNamed(model.otherCards(), "Small").isEmpty());
    EXPECT_FALSE(cardNamed(model.otherCards(), "Large").isEmpty());

    // The manage view: the storage of downloaded catalogue models only, and the delete texts.
    EXPECT_EQ(model.storageUsedText(), "Models use 0.0 GB");
    // The added file is in use and on the disk, yet it is not a downloaded row, as it belongs to
    // the user and the app would not delete it.
    ASSERT_EQ(model.downloadedRows().size(), 1);
    EXPECT_EQ(model.downloadedRows().first().toMap().value("name"), "Small");
    EXPECT_EQ(model.deleteConfirmTitle("Large"), "Delete Large?");
    EXPECT_EQ(model.deleteConfirmBody("Large"), "Removes the 4.4 GB model file. You can re-download it later.");
    controller_->selectModel("Large");
    // The same model, now selected, gets a different text: deleting it also changes what local AI
    // runs on, and the user is told so beforehand.
    EXPECT_EQ(model.deleteConfirmBody("Large"),
              "Removes the 4.4 GB model file. Local AI switches to another downloaded model, or asks you to pick one if none is left.");
    run(controller_->checkModelReadyForSelection());
    // Large is selected but has no file, so the panel asks for a model even though Small is still
    // downloaded.
    EXPECT_TRUE(model.modelNeeded());
}

// A machine without a GPU, whose processor is the accelerator: the catalogue is rated by the
// memory it has free, the cards show what fits, and a machine that holds no model shows the block
// banner with local AI off and nothing offered.
TEST_F(LocalPanelFixture, OnAProcessorTheCatalogueIsRatedByItsFreeMemory) {
    // The memory limits are what the rows differ by. The minimum is set for graphics memory too,
    // so that the rating does not depend on which of the two is read.
    auto model = [](const char *name, const char *params, double minRam, double recommended) {
        CatalogEntry e = catalogEntry(QString::fromLatin1(name), QString::fromLatin1(name) + ".gguf", 1.0);
        e.model.parameterCount = QString::fromLatin1(params);
        e.model.minRamGb = minRam;
        e.model.recommendedRamGb = recommended;
        e.model.minVramGb = minRam;
        e.model.contextLength = 8192;
        return e;
    };
    struct Case {
        const char *name;
        double totalGb;
        double availableGb;
        bool blocked;
        const char *recommended;          // "" for none
        std::vector<const char *> fitChips;  // of Two, Nine and ThirtyFive, "" for a card not shown
    };
    // With 20 GB free, Nine has its recommended 11 GB and ThirtyFive lacks its minimum of 25. With
    // 5.5 GB free, Two has its recommended 5 and Nine lacks its minimum of 8. With 1 GB free not
    // even Two's 3 GB are there, so the machine is blocked.
    const Case cases[] = {
        {"24 GB, 20 free", 24, 20, false, "Nine", {"Great fit + Slow", "Great fit + Slow", "Won't fit + Slow"}},
        {"8 GB, 5.5 free", 8, 5.5, false, "Two", {"Great fit + Slow", "Won't fit + Slow", "Won't fit + Slow"}},
        {"4 GB, 1 free", 4, 1, true, "", {"", "", ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One test body stands for three machines, so the fixture is taken down and set up again
        // for each row. The directory stays the same, which is why the stored selection has to be
        // deleted between the two calls.
        TearDown();
        QFile::remove(dir_.filePath("prefs.json"));  // each machine starts with nothing selected
        SetUp();
        LlmModelCatalog::setEntriesForTesting(std::vector<CatalogEntry>{
            model("Two", "2B", 3, 5), model("Nine", "9B", 8, 11), model("ThirtyFive", "35B", 25, 31)});
        SystemHardware processor;
        processor.totalRamGb = c.totalGb;
        processor.availableRamGb = c.availableGb;
        processor.cpuCores = 8;
        processor.backend = GpuBackend::cpuX86;
        // Makes the missing GPU acceptable: the processor counts as the accelerator, and the free
        // memory decides what can run. The "+ Slow" in the expected chips still tells the user
        // that no GPU is at work.
        processor.processorIsAccelerator = true;
        // Registered under its own name beside the selector SetUp made, and then put in its place.
        // The controller already exists at this point, so the results below depend on its asking
        // for the selector when it scores.
        localAiNamed().selector = registry().put(std::make_unique<LocalLlmSelector>(processor), ServiceRegistry::Kind::Plain, "processor");
        Settings::instance().setAiProcessingProbe([] { return std::optional(AiProcessingState{true, AiProcessingMode::Local}); });
        controller_->setEnabled(true);
        LocalLlmSettingsModel panel(env(), false);
        run(panel.probeAndScore());
        EXPECT_EQ(panel.blocked(), c.blocked);
        // The switch was turned on by hand above, so on the blocked machine it is the probe that
        // turns it off again.
        EXPECT_EQ(controller_->isEnabled(), !c.blocked);
        EXPECT_EQ(controller_->recommendedFit() ? controller_->recommendedFit()->model.name : QString(), QString::fromLatin1(c.recommended));
        const char *names[] = {"Two", "Nine", "ThirtyFive"};
        QVariantList cards = panel.otherCards();
        // The recommended model becomes the selection and may sit in the "In use" section. Both
        // sections are searched together, so a row need not say where its card is.
        if (!panel.inUseCard().isEmpty()) cards.prepend(panel.inUseCard());
        for (int i = 0; i < 3; ++i) {
            const QVariantMap card = cardNamed(cards, QString::fromLatin1(names[i]));
            // The chip at index 2 is the fit. A card that is not shown gives an empty text, which
            // matches the "" in the table.
            const QString chip = card.isEmpty() ? QString() : chipLabels(card).value(2);
            EXPECT_EQ(chip, QString::fromLatin1(c.fitChips[size_t(i)])) << names[i];
        }
        // What fits and is recommended is the selection, and the start asks for its download.
        if (!c.blocked) EXPECT_EQ(controller_->selectedModel(), QString::fromLatin1(c.recommended));
        EXPECT_EQ(run(controller_->assertReady()).reason,
                  c.blocked ? LocalLlmReadinessReason::platformUnsupported : LocalLlmReadinessReason::notDownloaded);
    }
}

// A pinned model fetched through the panel's Download action from a loopback server: the free
// space is checked first, a failed transfer leaves no model file and says why, an interrupted one
// resumes by range, and the finished file is the ready selection. A model without a pinned file
// is listed with the reason and no Download action.
TEST_F(LocalPanelFixture, TheDownloadActionFetchesThePinnedFileAndEveryFailureSaysWhy) {
    FakeModelServer server;
    QByteArray body("GGUF");
    body.append(QByteArray(200'000, 'w'));
    // The digest is taken from the very bytes the server sends, so a transfer that arrives whole
    // passes the integrity check.
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
    const QString path = QStringLiteral("/owner/repo/resolve/r1/Pinned.gguf");
    // Only the digest varies; address and size stay the same. A case can thus make the check fail
    // while the server sends the right file. The body is 4 + 200'000 = 200'004 bytes, and the size
    // in GB is worked out from it.
    auto pinned = [&](const QString &sha) {
        CatalogEntry e = catalogEntry("Pinned", "Pinned.gguf", double(body.size()) / (1024.0 * 1024.0 * 1024.0));
        e.url = server.url(path);
        e.sha256 = sha;
        e.fileBytes = body.size();
        return e;
    };
    CatalogEntry unpinned = catalogEntry("Unpinned", "Unpinned.gguf", 2.4);
    unpinned.model.parameterCount = "9B";  // rated above the pinned 1B model
    // Without a digest the file cannot be verified, so the entry counts as not downloadable and is
    // passed over in the recommendation.
    unpinned.sha256.clear();
    auto useCatalogue = [&](const QString &sha) {
        LlmModelCatalog::setEntriesForTesting(std::vector<CatalogEntry>{pinned(sha), unpinned});
    };
    auto modelFiles = [this] { return QDir(modelsDir()).entryList({"*.gguf"}, QDir::Files); };
    controller_->setEnabled(true);
    LocalLlmSettingsModel model(env(), false);
    // The catalogue has to be set before the scoring, as the scoring picks the recommended model
    // and makes it the selection.
    useCatalogue(digest);
    run(model.probeAndScore());

    // The larger model would be the better fit, but it cannot be downloaded: the pinned one is chosen.
    ASSERT_TRUE(controller_->recommendedFit());
    EXPECT_EQ(controller_->recommendedFit()->model.name, "Pinned");
    EXPECT_EQ(controller_->selectedModel(), "Pinned");
    const QVariantMap unpinnedCard = cardNamed(model.otherCards(), "Unpinned");
    EXPECT_EQ(unpinnedCard.value("action"), "");
    EXPECT_EQ(unpinnedCard.value("note"), "No verified download of this model is available.");
    // Asking for the download by name meets the same refusal as the card shows, so the rule does
    // not rest on the missing button alone.
    model.download("Unpinned");
    EXPECT_EQ(model.statusText(), "No verified download of this model is available.");

    // Too little room: refused before a byte is asked for.
    StorageChecker::setFreeSpaceQueryForTesting([](const QString &) { return std::optional<qint64>(1024); });
    run(controller_->downloadSelectedModel());
    controller_->selectModel("Pinned");
    run(controller_->downloadSelectedModel());
    EXPECT_EQ(model.statusText().toStdString(), "Not enough free space for this model: 0.05 GB needed, 0.00 GB free.");
    // The space is checked before the first request. A refusal after the transfer had begun would
    // have left an entry here.
    EXPECT_TRUE(server.requests().empty());
    // The query is shared by the process; the transfers that follow need the real free space
    // again.
    StorageChecker::setFreeSpaceQueryForTesting({});

    // A case alters the file the server gives, the pinned digest, or both, and names the exact
    // text the user should see.
    struct Failure {
        const char *name;
        std::function<void(FakeModelServer::File &)> serve;
        QString sha;
        const char *status;
    };
    // In "wrong_digest" the server sends the right bytes and the pin is the part that differs. In
    // "html_page" the digest would not match either, yet the text speaks of the GGUF magic, so the
    // header is looked at before the digest.
    const Failure failures[] = {
        {"not_found", [](FakeModelServer::File &f) { f.status = 404; }, digest, "Download failed: The server answered HTTP 404"},
        {"wrong_digest", [](FakeModelServer::File &) {}, QString(64, QLatin1Char('0')),
         "Download failed integrity check: SHA-256 mismatch. Downloaded file may be corrupt."},
        {"short_body",
         [](FakeModelServer::File &f) {
             // The connection ends after 1000 of 200'004 bytes, and without ranges the rest cannot
             // be asked for, so the attempt has to fail.
             f.dropAt = 1000;
             f.acceptRanges = false;
         },
         digest, "Download failed: The download ended before the whole file arrived"},
        {"html_page", [](FakeModelServer::File &f) { f.body = "<!DOCTYPE html><html><body>Sign in</body></html>"; }, digest,
         "Downloaded file is not a valid GGUF model: Invalid GGUF magic. File is not a valid GGUF model."},
        {"redirect_loop",
         [&](FakeModelServer::File &f) {
             // The address redirects to itself, so the transfer would go round for ever if the
             // number of redirects had no limit.
             f.status = 302;
             f.location = server.url(path).toUtf8();
         },
         digest, "Download failed: The server redirected too many times"},
    };
    for (const Failure &f : failures) {
        SCOPED_TRACE(f.name);
        // A new file object for each row, so a status, a redirect or a cut set by one case does
        // not carry over to the next.
        FakeModelServer::File file;
        file.body = body;
        f.serve(file);
        server.setFile(path, file);
        useCatalogue(f.sha);
        model.download("Pinned");
        // The download runs on its own after the call, over a real socket and with waits on the
        // virtual clock. Both the event loop and the clock have to move until it ends.
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            clock_->advance(100ms);
            return !controller_->isDownloading();
        }));
        EXPECT_EQ(model.statusText().toStdString(), f.status);
        EXPECT_TRUE(modelFiles().isEmpty()) << modelFiles().join(", ").toStdString();
        EXPECT_FALSE(controller_->isModelReady());
        // The count comes first because at() throws for a name the map does not have, and a
        // missing entry is as good as false here.
        EXPECT_FALSE(controller_->downloadedModels().count("Pinned") && controller_->downloadedModels().at("Pinned"));
    }
    // Files without the .gguf ending may remain from the failed tries. They are removed so that
    // the resumed transfer below starts from bytes of its own and not from those of an earlier
    // case.
    for (const QString &left : QDir(modelsDir()).entryList(QDir::Files)) QFile::remove(modelsDir() + "/" + left);

    // Cut half-way by a server that answers ranges: the bytes stay and the next try resumes them.
    FakeModelServer::File cut;
    cut.body = body;
    cut.etag = "\"v1\"";
    // The first try gets 100'000 of 200'004 bytes. The tag names the version of the file, by which
    // a client can tell that the rest still belongs to the part it has.
    cut.dropAt = 100'000;
    server.setFile(path, cut);
    useCatalogue(digest);
    // Forgets the requests of the failure cases, so the last one recorded below belongs to this
    // transfer.
    server.clearRequests();
    model.download("Pinned");
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        clock_->advance(100ms);
        return !controller_->isDownloading();
    }));
    // The bytes received so far are not stored under the model's name, so an unfinished file
    // cannot be taken for a model.
    EXPECT_TRUE(modelFiles().isEmpty());
    EXPECT_FALSE(model.statusText().isEmpty());
    model.download("Pinned");
    // A second click while it runs changes nothing: the running transfer keeps its state.
    ASSERT_TRUE(controller_->isDownloading());
    model.download("Pinned");
    EXPECT_TRUE(controller_->isDownloading());
    // The text of the earlier failure is gone once the new transfer runs, and the second click
    // does not put an error in its place.
    EXPECT_TRUE(model.statusText().isEmpty()) << model.statusText().toStdString();
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        clock_->advance(100ms);
        return !controller_->isDownloading();
    }));
    ASSERT_FALSE(server.requests().empty());
    EXPECT_TRUE(server.requests().back().header("range").startsWith("bytes=")) << "the second try asks for the rest";
    EXPECT_EQ(modelFiles(), QStringList{"Pinned.gguf"});
    // The list above looks for *.gguf, this one for files of whatever name, so a partial file
    // under another ending would show here.
    EXPECT_EQ(QDir(modelsDir()).entryList(QDir::Files), QStringList{"Pinned.gguf"}) << "no partial left behind";
    EXPECT_EQ(controller_->downloadTotalBytes(), body.size());
    // The progress counts the resumed part as well: 200'004 bytes in all and not just those of the
    // second request. In the text both numbers become 0.2 MB.
    EXPECT_EQ(controller_->downloadedBytes(), body.size());
    EXPECT_TRUE(controller_->downloadDetail().startsWith("0.2 MB of 0.2 MB")) << controller_->downloadDetail().toStdString();
    run(controller_->checkModelReadyForSelection());
    EXPECT_TRUE(controller_->isModelReady());
    EXPECT_EQ(model.inUseCard().value("availability"), "inUse");
    EXPECT_TRUE(model.statusText().isEmpty());
}

TEST_F(LocalPanelFixture, MemoryRefreshSwitchesOffAMachineWithoutGpuAndAFailedAddShowsItsToast) {
    // The probe's answer decides here: the selector still describes the roomy machine with a GPU,
    // but the runtime reports none.
    probeAnswer_ = {{"nativeRuntimeAvailable", true}, {"hasGpu", false}, {"unsupported", 0}};
    controller_->setEnabled(true);
    LocalLlmSettingsModel model(env(), false);
    run(model.probeAndScore());
    EXPECT_TRUE(model.blocked());
    // No scoring on an ineligible machine.
    EXPECT_TRUE(controller_->modelFits().empty());
    // Switched on again by hand, the next memory reading turns it off.
    controller_->setEnabled(true);
    ASSERT_TRUE(controller_->isEnabled());
    // Reading the memory also applies the block again. Without this, a switch turned on by hand
    // would stay on for a machine that cannot run a model.
    model.refreshMemory();
    EXPECT_FALSE(controller_->isEnabled());
    EXPECT_EQ(model.memoryBar().value("legend").toStringList().last(), "16 GB total");

    QFile notGguf(dir_.filePath("notes.txt"));
    ASSERT_TRUE(notGguf.open(QIODevice::WriteOnly));
    notGguf.write("hello world, not a model");
    notGguf.close();
    // The path is passed as a file URL, the form a QML file dialog gives, so the model has to turn
    // it into a local path before it opens the file.
    EXPECT_FALSE(run(model.addCustomModel(QUrl::fromLocalFile(dir_.filePath("notes.txt")).toString())));
    ASSERT_EQ(toasts_.size(), 1);
    EXPECT_TRUE(toasts_.first().startsWith("File is not a valid GGUF: ")) << toasts_.first().toStdString();
    EXPECT_TRUE(controller_->customModels().isEmpty());
}

// ---- QML

QStringList g_warnings;
// A Qt message handler is a plain function and cannot capture a fixture, so the list of messages
// and the handler to restore are globals.
QtMessageHandler g_previous = nullptr;
// Keeps warnings and worse, and passes each message on to the handler that was there before, so
// the normal test output is still written.
void collect(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (type != QtDebugMsg && type != QtInfoMsg) g_warnings << message;
    if (g_previous) g_previous(type, context, message);
}

// The parameter is a QML file and whether the theme is dark. Only the TEST_P cases have one; the
// TEST_F cases on this fixture must not call GetParam().
class AiSettingsQml : public LocalPanelFixture, public ::testing::WithParamInterface<std::pair<const char *, bool>> {
protected:
    void SetUp() override {
        // The base comes first: it empties the registry and makes the preferences that the theme
        // service and the processing controller below rely on.
        LocalPanelFixture::SetUp();
        theme_ = registry().put(std::make_unique<ThemeService>());
        ComponentTheme::instance()->follow(theme_, nullptr);  // as start-up makes the controls follow it
        ai_ = ShellServicesHost::app().name(&ShellServices::ai, registry().put(std::make_unique<AiProcessingController>([] { return done(); }, [](QString, bool) { return done(); })));
        localAiNamed().processing = ai_;
        AiProcessingSettingsModel::setAppChoice(ai_, nullptr);
        ai_->setPreferencesStore(prefs_.get());
        g_warnings.clear();
        // Installed after the services are made and the list is cleared, so messages from the
        // set-up are not counted against the QML files.
        g_previous = qInstallMessageHandler(collect);
        engine_.addImportPath("qrc:/");
    }
    void TearDown() override {
        // The window goes while the services its items are bound to still exist. The message
        // handler is restored afterwards, so it still sees what is reported during the
        // destruction.
        window_.reset();
        qInstallMessageHandler(g_previous);
        ToastService::dismissAll();
        LocalPanelFixture::TearDown();
    }
    // Other parts of the program may warn for reasons of their own, so only messages that mention
    // QML or a qrc path are reported.
    QStringList qmlWarnings() const {
        QStringList out;
        for (const QString &w : g_warnings)
            if (w.contains("qrc:/") || w.contains("QML") || w.contains("qml")) out << w;
        return out;
    }
    // Shows `file` in a window; a popup (no item) is only created. Answers the created object.
    QObject *show(const QString &file) {
        // Replacing the window destroys the one before it, together with the object shown in it.
        window_ = std::make_unique<QQuickWindow>();
        window_->resize(900, 900);
        QQmlComponent component(&engine_, QUrl("qrc:/Rozi/" + file));
        EXPECT_FALSE(component.isError()) << component.errorString().toStdString();
        QObject *object = component.create();
        auto *item = qobject_cast<QQuickItem *>(object);
        // A dialog is a QObject but not an item, so the cast gives null and there is nothing to
        // put into the scene. It is still given the window as its parent, so that it is destroyed
        // with it.
        if (!item) {
            if (object) object->setParent(window_.get());
            settle();
            return object;
        }
        // Two parents are needed: the item parent places it in the scene, and the QObject parent
        // owns it. The item parent alone would not delete it when the window goes.
        item->setParentItem(window_->contentItem());
        item->setParent(window_.get());
        item->setSize(QSizeF(900, 900));
        window_->show();
        settle();
        return object;
    }
    // The Speech & AI page as it ships, with local processing chosen and allowed.
    QQuickItem *showPageWithTheLocalPanel() {
        controller_->setEnabled(true);
        // The stored choice has to be there before the permission arrives, because accepting the
        // permission is what reads it. In the other order the account would start with Cloud and
        // the local panel would stay hidden.
        prefs_->setString("ai_processing_v1_u1", R"({"mode":"local","pccConsentVersion":null})");
        runTask(ai_->acceptPermission(AiPermissionRecord{true, "u1"}));
        return qobject_cast<QQuickItem *>(show("TranscriptionSettingsScreen.qml"));
    }
    // Six rounds move the virtual clock on by 600 ms in all. Events are handled after each step,
    // so that a timer can fire, its follow-up run, and the layout catch up before the next step.
    void settle() {
        for (int i = 0; i < 6; ++i) {
            clock_->advance(100ms);
            QCoreApplication::processEvents();
        }
    }
    // Searches depth-first through the visual children, which also reaches items a Repeater made,
    // whose QObject parent may be another object. A null item gives null, so one search can be
    // passed straight into another.
    static QQuickItem *find(QQuickItem *item, const QString &name) {
        if (!item) return nullptr;
        if (item->objectName() == name) return item;
        for (QQuickItem *child : item->childItems())
            if (QQuickItem *found = find(child, name)) return found;
        return nullptr;
    }

    ThemeService *theme_ = nullptr;
    AiProcessingController *ai_ = nullptr;
    // Declared before window_, so the window and its items are destroyed before the engine they
    // were created by.
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> window_;
};

TEST_P(AiSettingsQml, LoadsWithoutWarnings) {
    // The theme is set before the file is loaded, so the first bindings already see the right
    // colours.
    runTask(theme_->updateThemeMode(GetParam().second ? ThemeMode::Dark : ThemeMode::Light));
    writeGguf(modelsDir() + "/small.gguf");
    controller_->setEnabled(true);
    controller_->selectModel("Small");
    prefs_->setString("ai_processing_v1_u1", R"({"mode":"local","pccConsentVersion":null})");
    runTask(ai_->acceptPermission(AiPermissionRecord{true, "u1"}));
    ASSERT_TRUE(show(GetParam().first));
    run(controller_->refreshDownloadedStatus());
    settle();
    // The window is closed before the check, so that warnings given while the items are destroyed
    // count as well.
    window_.reset();
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    AiSettings, AiSettingsQml,
    ::testing::Values(std::pair("AiProcessingSettingsWidget.qml", false), std::pair("AiProcessingSettingsWidget.qml", true),
                      std::pair("LocalLlmSettingsWidget.qml", false), std::pair("LocalLlmSettingsWidget.qml", true),
                      std::pair("LocalAiManageView.qml", false), std::pair("LocalAiMemoryBar.qml", true),
                      std::pair("LocalAiConfirmDialog.qml", false), std::pair("ModelPickerCard.qml", true),
                      std::pair("ModelPickerSection.qml", false), std::pair("ModelScoreBars.qml", true),
                      std::pair("ModelRemoveAction.qml", false),
                      std::pair("LocalAiDeviceTestWidget.qml", false), std::pair("LocalAiDeviceTestWidget.qml", true),
                      std::pair("TranscriptionSettingsScreen.qml", false),
                      std::pair("TranscriptionSettingsScreen.qml", true)),
    [](const auto &info) {
        // Turns "LocalAiMemoryBar.qml" with dark into "LocalAiMemoryBar_qml_dark": a test name may
        // hold letters, digits and underscores, so the dot has to go. The cast is needed because
        // isalnum is undefined for negative char values.
        std::string name = std::string(info.param.first) + (info.param.second ? "_dark" : "_light");
        for (char &c : name)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// Deleting the downloaded model in use asks first, in a dialog whose red button says "Delete";
// Cancel keeps the model.
TEST_F(AiSettingsQml, DeletingTheModelInUseAsksFirstWithADeleteButton) {
    writeGguf(modelsDir() + "/small.gguf");
    controller_->setEnabled(true);
    controller_->selectModel("Small");
    prefs_->setString("ai_processing_v1_u1", R"({"mode":"local","pccConsentVersion":null})");
    runTask(ai_->acceptPermission(AiPermissionRecord{true, "u1"}));
    auto *panel = qobject_cast<QQuickItem *>(show("LocalLlmSettingsWidget.qml"));
    ASSERT_TRUE(panel);
    // The delete action belongs to a downloaded model, so the status is read first and the card is
    // searched for after the bindings have followed.
    run(controller_->refreshDownloadedStatus());
    settle();
    QQuickItem *remove = find(panel, "local-ai-delete-Small");
    ASSERT_TRUE(remove);
    ASSERT_TRUE(remove->isVisible());
    // Emits the signal directly, which runs the handler without a mouse event and without
    // depending on where the button is drawn.
    QMetaObject::invokeMethod(remove, "clicked");
    settle();
    // A dialog is not among the visual children that find() walks through, so it is looked up in
    // the QObject tree instead.
    QObject *dialog = panel->findChild<QObject *>("localAiConfirmDialog");
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->property("opened").toBool());
    QObject *accept = dialog->findChild<QObject *>("localAiConfirmAccept");
    ASSERT_TRUE(accept);
    EXPECT_EQ(accept->property("text").toString(), "Delete");
    QObject *cancel = dialog->findChild<QObject *>("localAiConfirmCancel");
    ASSERT_TRUE(cancel);
    QMetaObject::invokeMethod(cancel, "clicked");
    settle();
    EXPECT_FALSE(dialog->property("opened").toBool());
    // The file itself is checked, since the dialog closing would look the same if the model had
    // been deleted.
    EXPECT_TRUE(QFile::exists(modelsDir() + "/small.gguf"));
    window_.reset();
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The page's AI section shows the element with the local panel, and the panel's cards.
TEST_F(AiSettingsQml, ThePageShowsTheLocalPanelWithItsCardsAndAnEmptyManageView) {
    auto *page = showPageWithTheLocalPanel();
    ASSERT_TRUE(page);
    QQuickItem *section = find(page, "ai-processing-section");
    ASSERT_TRUE(section);
    EXPECT_TRUE(section->isVisible());
    QQuickItem *panel = find(section, "localLlmSettingsWidget");
    ASSERT_TRUE(panel);
    // The panel probes and scores when it is shown; the larger model offers its download.
    settle();
    run(controller_->refreshDownloadedStatus());
    settle();
    QQuickItem *download = find(panel, "local-ai-download-Large");
    ASSERT_TRUE(download);
    EXPECT_TRUE(download->isVisible());
    // Nothing has been downloaded in this test, so the panel asks for a model at the same time as
    // it offers Large.
    EXPECT_TRUE(find(panel, "localAiModelNeededBanner")->isVisible());

    // The manage view with nothing downloaded.
    QQmlComponent component(&engine_, QUrl("qrc:/Rozi/LocalAiManageView.qml"));
    // The model is passed in at creation, so the view's first bindings already have it and do not
    // read null. The window is its parent and therefore frees it.
    auto *manage = qobject_cast<QQuickItem *>(component.createWithInitialProperties(
        {{"model", QVariant::fromValue<QObject *>(new LocalLlmSettingsModel(env(), false, window_.get()))}}));
    ASSERT_TRUE(manage);
    manage->setParentItem(window_->contentItem());
    manage->setParent(window_.get());
    settle();
    auto *storage = find(manage, "localAiStorageUsed");
    ASSERT_TRUE(storage);
    EXPECT_EQ(storage->property("text").toString(), "Models use 0.0 GB");
    EXPECT_TRUE(find(manage, "localAiNoDownloadedModels")->isVisible());
    window_.reset();
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The manage view's rows are made anew each time the model changes: downloaded models and added
// files there before it loads, then both lists replaced round by round while the view flips
// between two widths. A freed row must never be read, and each row must keep its place and text.
TEST_F(AiSettingsQml, ManageRowsReplacedWhileTheViewIsLaidOutAgainAreNeverReadOnceFreed) {
    // The number of added files runs 1, 2, 3, 4 and starts again, so most rounds add a row and
    // every fourth removes three at once. Round 10 gives 1 + 2 = 3.
    const auto customCount = [](int round) { return 1 + round % 4; };
    const auto setRound = [&](int round) {
        if (round % 2 == 0) writeGguf(modelsDir() + "/small.gguf");
        else QFile::remove(modelsDir() + "/small.gguf");
        run(controller_->refreshDownloadedStatus());
        // Files are removed from the end, so those left stay Mine0, Mine1 and so on without a gap.
        // The loop below can then go on from the current number, and the final check can derive
        // the names from the index.
        while (controller_->customModels().size() > customCount(round))
            run(controller_->removeCustomModel(controller_->customModels().last().id));
        for (int i = controller_->customModels().size(); i < customCount(round); ++i) {
            writeGguf(dir_.filePath(QStringLiteral("Mine%1.gguf").arg(i)));
            // ASSERT_TRUE returns from the lambda and not from the test, which is why the lambda
            // has to return void.
            ASSERT_TRUE(run(controller_->addCustomModel(dir_.filePath(QStringLiteral("Mine%1.gguf").arg(i))))) << i;
        }
    };
    // Round 0 is in place before the view loads, so it starts with a downloaded model and one
    // added file instead of with empty lists.
    setRound(0);
    auto *model = new LocalLlmSettingsModel(env(), false, nullptr);
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(680, 900);
    // The window owns the model, as the view is only given a pointer to it.
    model->setParent(window_.get());
    QQmlComponent component(&engine_, QUrl("qrc:/Rozi/LocalAiManageView.qml"));
    auto *manage = qobject_cast<QQuickItem *>(component.createWithInitialProperties({{"model", QVariant::fromValue<QObject *>(model)}}));
    ASSERT_TRUE(manage) << component.errorString().toStdString();
    manage->setParentItem(window_->contentItem());
    manage->setParent(window_.get());
    manage->setSize(QSizeF(640, 900));
    window_->show();
    settle();
    // Hooked to the model's change signal, so the view is laid out at 640 and 600 wide just as its
    // rows are being replaced. That is the moment at which a row already freed could still be in
    // the layout.
    const QMetaObject::Connection churn = rozi::test::layOutAgainOnReplace(model, &LocalLlmSettingsModel::changed, manage, 640, 600);
    const int last = 10;  // ends with the small model downloaded and three added files
    for (int round = 1; round <= last; ++round) {
        setRound(round);
        settle();
        // Checked in each round, so that the rows are known to be exchanged and the churn does not
        // run over an unchanged list.
        ASSERT_EQ(model->customCards().size(), customCount(round)) << round;
    }
    // The flipping stops before the places are measured, so the last layout can settle.
    QObject::disconnect(churn);
    settle();
    QQuickItem *column = manage->property("contentItem").value<QQuickItem *>();
    ASSERT_TRUE(column);
    QStringList rows{"local-ai-downloaded-Small"};
    for (const QVariant &card : model->customCards()) rows << "local-ai-custom-" + card.toMap().value("key").toString();
    // The helper answers a text that describes what is wrong, and an empty one when the rows lie
    // as they should. Comparing the text shows the reason in the test's output.
    EXPECT_EQ(rozi::test::rowsLaidOutIn(column, rows).toStdString(), "");
    QQuickItem *add = find(column, "local_ai_add_custom_model");
    ASSERT_TRUE(add);
    // Brings positions into the column's own coordinates. The items may sit in different
    // containers, and their own y values could not be compared.
    const auto inColumn = [column](QQuickItem *item) { return item->mapRectToItem(column, QRectF(0, 0, item->width(), item->height())); };
    EXPECT_GE(inColumn(add).top(), inColumn(find(column, rows.last())).bottom()) << "the add button is drawn over the last file";
    EXPECT_TRUE(rozi::test::showsText(find(column, "local-ai-downloaded-Small"), "Small"));
    // rows starts with the downloaded model, so the added file with index i is found at 1 + i.
    for (int i = 0; i < customCount(last); ++i)
        EXPECT_TRUE(rozi::test::showsText(find(column, rows[1 + i]), QStringLiteral("Mine%1").arg(i))) << i;
    window_.reset();
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The panel's other model cards, on the page as it ships, are made anew each time the model
// changes: added files come and go round by round while the page flips between two widths. A freed
// card must never be read, and the cards must lie one below the other in their box, with their names.
TEST_F(AiSettingsQml, OtherCardsReplacedWhileThePageIsLaidOutAgainAreNeverReadOnceFreed) {
    auto *page = showPageWithTheLocalPanel();
    ASSERT_TRUE(page);
    QQuickItem *panel = find(page, "localLlmSettingsWidget");
    ASSERT_TRUE(panel);
    settle();
    run(controller_->refreshDownloadedStatus());
    settle();
    // The page made this model itself, so it is taken from the panel. Its signal and its cards are
    // those the shown page uses.
    auto *model = panel->property("model").value<LocalLlmSettingsModel *>();
    ASSERT_TRUE(model);
    const auto customCount = [](int round) { return 1 + round % 4; };
    const QMetaObject::Connection churn = rozi::test::layOutAgainOnReplace(model, &LocalLlmSettingsModel::changed, page, 900, 860);
    const int last = 10;  // ends with three added files
    for (int round = 1; round <= last; ++round) {
        while (controller_->customModels().size() > customCount(round))
            run(controller_->removeCustomModel(controller_->customModels().last().id));
        // Goes on from the current number, so a round that adds files writes and adds just the
        // missing ones.
        for (int i = controller_->customModels().size(); i < customCount(round); ++i) {
            writeGguf(dir_.filePath(QStringLiteral("Mine%1.gguf").arg(i)));
            ASSERT_TRUE(run(controller_->addCustomModel(dir_.filePath(QStringLiteral("Mine%1.gguf").arg(i))))) << i;
        }
        settle();
    }
    QObject::disconnect(churn);
    // The last flip may have left the page 860 wide, so the width is set explicitly before the
    // cards are measured.
    page->setWidth(900);
    settle();
    // Searched for inside the section of the other models, because the name of the list belongs to
    // the section type and other sections on the page can have one as well.
    QQuickItem *box = find(find(panel, "localAiOtherSection"), "model-picker-section-list");
    ASSERT_TRUE(box);
    QStringList cards, titles;
    for (const QVariant &card : model->otherCards()) {
        cards << "localAiOtherCard-" + card.toMap().value("key").toString();
        titles << card.toMap().value("title").toString();
    }
    // Makes sure the added files are among the cards; otherwise the checks below could pass with
    // the catalogue cards alone.
    ASSERT_GE(titles.filter("Mine").size(), 2) << titles.join(", ").toStdString();
    EXPECT_EQ(rozi::test::rowsLaidOutIn(box, cards).toStdString(), "");
    for (int i = 0; i < cards.size(); ++i) EXPECT_TRUE(rozi::test::showsText(find(box, cards[i]), titles[i])) << titles[i].toStdString();
    // The picture is taken only when the environment names a directory, so a normal run writes no
    // file.
    if (const QString out = qEnvironmentVariable("ROZI_SCREENSHOT_DIR"); !out.isEmpty()) {
        // The page scrolled so that the other cards show.
        for (QQuickItem *up = box->parentItem(); up; up = up->parentItem())
            if (auto *flick = qobject_cast<QQuickItem *>(up); flick && flick->property("contentY").isValid()) {
                // The box's place in the content becomes the scroll position, less 80 so that some
                // of what stands above it remains visible.
                flick->setProperty("contentY", box->mapToItem(flick->property("contentItem").value<QQuickItem *>(), QPointF(0, 0)).y() - 80);
                break;
            }
        settle();
        window_->grabWindow().save(out + "/local-ai-other-cards-replaced.png");
    }
    window_.reset();
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// "Manage" opens its dialog over the middle of the window however far the page is scrolled, and
// the dialog's scrolling view stays inside the dialog on a short window, narrow and wide.
TEST_F(AiSettingsQml, TheManageDialogOpensInsideTheWindowAndHoldsItsView) {
    controller_->setEnabled(true);
    prefs_->setString("ai_processing_v1_u1", R"({"mode":"local","pccConsentVersion":null})");
    runTask(ai_->acceptPermission(AiPermissionRecord{true, "u1"}));
    // Dialogs take their width from the layout type.
    auto *layout = registry().put(std::make_unique<LayoutService>(), ServiceRegistry::Kind::Permanent);
    // Set before the page is created, so the page's width bindings use this service from their
    // first evaluation.
    RoziLayout::setSharedService(layout);
    layout->init(700);
    auto *page = qobject_cast<QQuickItem *>(show("TranscriptionSettingsScreen.qml"));
    ASSERT_TRUE(page);
    settle();
    // Scene coordinates, because the dialog and its view sit in different parts of the item tree
    // and have to be compared with the window.
    const auto sceneBox = [](const QQuickItem *item) { return QRectF(item->mapToScene(QPointF(0, 0)), item->size()); };
    for (const int width : {700, 1440})
        for (const bool scrolledDown : {false, true}) {
            SCOPED_TRACE(std::to_string(width) + (scrolledDown ? " scrolled down" : " at the top"));
            // The layout service does not follow the window by itself here, so it is told the
            // width along with the window and the page.
            layout->checkScreenSize(width);
            window_->resize(width, 560);
            page->setSize(QSizeF(width, 560));
            settle();
            // The lowest scroll position is the content height less the visible height, and 0 if
            // the content is shorter than the page.
            page->setProperty("contentY", scrolledDown ? std::max(0.0, page->property("contentHeight").toReal() - page->height()) : 0.0);
            settle();
            QObject *dialog = page->findChild<QObject *>("localAiManageDialog");
            ASSERT_TRUE(dialog);
            QMetaObject::invokeMethod(dialog, "open");
            settle();
            ASSERT_TRUE(dialog->property("opened").toBool());
            // The content item leaves out the dialog's padding, so the search goes up to the
            // popup's own item, which is the whole frame. That class is not public, hence the
            // comparison by name.
            QQuickItem *frame = dialog->property("contentItem").value<QQuickItem *>();
            while (frame && !frame->inherits("QQuickPopupItem")) frame = frame->parentItem();
            ASSERT_TRUE(frame);
            const QRectF window(0, 0, width, 560);
            const QRectF box = sceneBox(frame);
            EXPECT_TRUE(window.contains(box)) << "dialog at " << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
            QQuickItem *view = find(frame, "localAiManageView");
            ASSERT_TRUE(view);
            // The half pixel allows for rounding when the dialog is centred.
            EXPECT_LE(sceneBox(view).bottom(), sceneBox(frame).bottom() + 0.5) << "view ends at " << sceneBox(view).bottom();
            // A view squeezed to nothing would also lie inside the dialog, so it must have a
            // usable height.
            EXPECT_GT(view->height(), 100);
            // Closed before the next size, so that each round opens the dialog afresh and its
            // place is worked out for the new window.
            QMetaObject::invokeMethod(dialog, "close");
            settle();
        }
    window_.reset();
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// A section made while its cards are hidden (the panel before the scoring, or before a model is
// chosen) shows them in its box once they are shown, and lies flat again when they go.
TEST_F(AiSettingsQml, ASectionShowsCardsThatAppearAfterItWasMade) {
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(700, 400);
    QQmlComponent component(&engine_);
    // The probe is written inline with an address inside the module's directory. The card reaches
    // the section's "shown" property through three parents, because the section puts its children
    // into containers of its own.
    component.setData("import QtQuick\nimport QtQuick.Layouts\nimport Rozi\n"
                      "ModelPickerSection { width: 600; height: implicitHeight; title: \"In use\"; property bool shown: false\n"
                      "  Rectangle { objectName: \"card\"; Layout.fillWidth: true; implicitHeight: 40; visible: parent.parent.parent.shown } }",
                      QUrl("qrc:/Rozi/SectionProbe.qml"));
    auto *section = qobject_cast<QQuickItem *>(component.create());
    ASSERT_TRUE(section) << component.errorString().toStdString();
    section->setParentItem(window_->contentItem());
    window_->show();
    settle();
    QQuickItem *box = find(section, "model-picker-section-list");
    ASSERT_TRUE(box);
    // The card exists but is hidden, so the section must go by visible cards and not by the number
    // of its children.
    EXPECT_FALSE(section->property("hasCards").toBool());
    EXPECT_FALSE(box->property("border").value<QObject *>()->property("width").toInt());
    // Goes through both directions and shows the card a second time, so a section that reacts only
    // to the first change would fail.
    for (const bool shown : {true, false, true}) {
        SCOPED_TRACE(shown ? "shown" : "hidden");
        section->setProperty("shown", shown);
        settle();
        EXPECT_EQ(section->property("hasCards").toBool(), shown);
        EXPECT_EQ(find(section, "card")->isVisible(), shown);
        EXPECT_EQ(box->property("border").value<QObject *>()->property("width").toInt(), shown ? 1 : 0);
    }
    // The section was given an item parent but no QObject parent, so nobody else frees it, and it
    // has to go before the window.
    delete section;
    window_.reset();
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// A picker card lays its trailing area beside the content from 480 wide, shows the extra "In use"
// label only for a selected card whose own label is another one, and has no trailing area without
// label, action and remove action.
TEST_F(AiSettingsQml, PickerCardLayoutAndLabels) {
    struct Case {
        const char *name;
        qreal width;
        QVariantMap card;
        bool wide;
        bool trailing;
        bool extraInUse;
        bool availability;
    };
    // The four cards lead to the trailing parts: a label other than "In use" on a selected card,
    // the "In use" label itself, no label and no action, and an action without a label.
    const QVariantMap downloadedSelected{{"title", "A"}, {"selected", true}, {"availability", "downloaded"}, {"availabilityLabel", "Downloaded"}};
    const QVariantMap inUse{{"title", "A"}, {"selected", true}, {"availability", "inUse"}, {"availabilityLabel", "In use"}};
    const QVariantMap bare{{"title", "A"}, {"availability", "notDownloaded"}};
    const QVariantMap withAction{{"title", "A"}, {"availability", "notDownloaded"}, {"action", "download"}, {"key", "A"}};
    // The limit of 480 belongs to the wide layout, and 479.9 is already narrow. The width does not
    // decide whether there is a trailing area: "nothing at the end" is wide and has none.
    const Case cases[] = {
        {"exactly 480 is wide", 480, withAction, true, true, false, false},
        {"just under 480 is narrow", 479.9, withAction, false, true, false, false},
        {"selected and downloaded shows both labels", 600, downloadedSelected, true, true, true, true},
        {"selected and in use shows one label", 600, inUse, true, true, false, true},
        {"nothing at the end", 600, bare, true, false, false, false},
    };
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(700, 400);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QQmlComponent component(&engine_, QUrl("qrc:/Rozi/ModelPickerCard.qml"));
        auto *card = qobject_cast<QQuickItem *>(component.createWithInitialProperties({{"card", c.card}}));
        ASSERT_TRUE(card) << component.errorString().toStdString();
        card->setParentItem(window_->contentItem());
        // The width is set after the creation, so the card has to take on the right layout through
        // its bindings.
        card->setWidth(c.width);
        settle();
        EXPECT_EQ(card->property("wide").toBool(), c.wide);
        EXPECT_EQ(find(card, "modelPickerTrailing")->isVisible(), c.trailing);
        EXPECT_EQ(find(card, "model-picker-in-use")->isVisible(), c.extraInUse);
        EXPECT_EQ(find(card, "model-picker-availability")->isVisible(), c.availability);
        delete card;
    }
    window_.reset();
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// On the page as it ships, an added file's card, wide enough for its labels beside the content,
// is laid out in one pass at each width: the content's column takes what the labels leave, so
// giving it its width never changes the width it asked for (the grid gave up after two rounds and
// left the card as it was then).
TEST_F(AiSettingsQml, AnAddedFilesCardIsLaidOutInOnePassAtEveryWidth) {
    auto *page = showPageWithTheLocalPanel();
    ASSERT_TRUE(page);
    QQuickItem *panel = find(page, "localLlmSettingsWidget");
    ASSERT_TRUE(panel);
    settle();
    // The long name makes the content ask for more width than is left beside the labels, which is
    // the situation the two columns compete in.
    writeGguf(dir_.filePath("Mine with a long name.gguf"));
    ASSERT_TRUE(run(controller_->addCustomModel(dir_.filePath("Mine with a long name.gguf"))));
    settle();
    auto *model = panel->property("model").value<LocalLlmSettingsModel *>();
    ASSERT_TRUE(model);
    ASSERT_EQ(model->customCards().size(), 1);
    const QString cardName = "localAiOtherCard-" + model->customCards().first().toMap().value("key").toString();
    for (const int width : {552, 600, 680, 800}) {
        SCOPED_TRACE(width);
        // Cleared for each width, so a polish loop is reported for the width that caused it.
        g_warnings.clear();
        window_->resize(width, 860);
        page->setWidth(width);
        settle();
        // Looked up again at each width, since a pointer kept from the round before might belong
        // to a card that has been replaced.
        QQuickItem *card = find(find(page, cardName), "modelPickerCard");
        ASSERT_TRUE(card);
        ASSERT_TRUE(card->property("wide").toBool()) << card->width();
        QQuickItem *trailing = find(card, "modelPickerTrailing");
        ASSERT_TRUE(trailing);
        const QRectF box = trailing->mapRectToItem(card, QRectF(0, 0, trailing->width(), trailing->height()));
        EXPECT_LE(box.right(), card->width()) << "the labels run past the card";
        // The labels may take two fifths of the card at most. A card 500 wide leaves them 200,
        // plus half a pixel for rounding.
        EXPECT_LE(box.width(), card->width() / 2.5 + 0.5);
        // The unfiltered list is searched, because this message need not contain a QML path and
        // qmlWarnings() could leave it out.
        EXPECT_TRUE(g_warnings.filter("Polish loop").isEmpty()) << g_warnings.join("\n").toStdString();
    }
    window_.reset();
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// ---- the device self-test card

// A native self-test run that holds the engine until it is cancelled.
struct HeldNativeRun {
    bool running = false;
    int runs = 0;
    // The events are shared, so a coroutine that waits on one keeps it alive even when the next
    // run puts a new event in its place.
    std::shared_ptr<AsyncEvent> cancelled = std::make_shared<AsyncEvent>();
    std::shared_ptr<AsyncEvent> settled = std::make_shared<AsyncEvent>();
};

// Reports the decode phase once and then waits, so the test stays running until it is cancelled.
// Each run gets new events, as the old ones stay set and would end it at once. Local copies are
// awaited, since the members can be replaced. running is cleared before settled is set, so whoever
// waits for the end finds the run stopped.
QCoro::Task<LocalAiDeviceTestExecution> heldNative(std::shared_ptr<HeldNativeRun> run, LocalAiProgressCallback progress) {
    run->running = true;
    ++run->runs;
    run->cancelled = std::make_shared<AsyncEvent>();
    run->settled = std::make_shared<AsyncEvent>();
    auto cancelled = run->cancelled;
    auto settled = run->settled;
    progress(LocalAiProgressEvent{LocalAiProgressPhase::decode, 1, std::nullopt});
    co_await *cancelled;
    run->running = false;
    settled->set();
    LocalAiDeviceTestExecution e;
    e.status = LocalAiDeviceTestStatus::cancelled;
    co_return e;
}

// Returns at once when nothing runs, because without a run nobody would set the event it waits
// for. Otherwise it finishes only after the run has let go, so a cancel that has been awaited
// means the engine is free.
QCoro::Task<void> cancelHeld(std::shared_ptr<HeldNativeRun> run) {
    if (!run->running) co_return;
    run->cancelled->set();
    auto settled = run->settled;
    co_await *settled;
}

// A machine that may run the test, of a fixed build.
struct HeldMachine final : LocalAiDeviceTestService::Machine {
    bool platformSupported() const override { return true; }
    bool foreground() const override { return true; }
    // The version "1.0", the build "1" and the system "os" are part of the fingerprint of a stored
    // result. The restored record below has to name the same values, or it would not describe this
    // device.
    QCoro::Task<PackageInfo> packageInfo() override { co_return PackageInfo{QStringLiteral("1.0"), QStringLiteral("1")}; }
    QString osVersion() const override { return QStringLiteral("os"); }
};

// The native run held until the test releases it.
struct HeldRunner final : LocalAiDeviceTestService::Runner {
    explicit HeldRunner(std::shared_ptr<HeldNativeRun> run) : run_(std::move(run)) {}
    bool nativeRunning() const override { return run_->running; }
    // The preparation and the number are not used: the run does no work and ends by being
    // cancelled.
    QCoro::Task<LocalAiDeviceTestExecution> runNative(LocalAiDeviceTestPrepare, int, LocalAiProgressCallback progress) override {
        return heldNative(run_, std::move(progress));
    }
    QCoro::Task<void> cancelNative() override { return cancelHeld(run_); }
    std::shared_ptr<HeldNativeRun> run_;
};

class DeviceTestCard : public AiSettingsQml {
protected:
    // Registered once the model is ready: choosing a model invalidates whatever the service shows.
    void registerService() {
        // The App's view of the local model and the live session, over a scripted machine and native run.
        LocalAiDeviceTestService::Environment e = localAiDeviceTestEnvironment(nullptr, controller_);
        e.machine = std::make_shared<HeldMachine>();
        e.runner = std::make_shared<HeldRunner>(native_);
        // The same directory storeRecord writes to, so the service finds the record a test has put
        // there.
        e.cacheDirectory = cacheDir();
        service_ = registry().put(std::make_unique<LocalAiDeviceTestService>(e), ServiceRegistry::Kind::Permanent);
        local_ai::appLocalAi().deviceTest = service_;
    }
    QString cacheDir() const { return dir_.filePath("cache"); }
    // Writes the record in the file and form the service reads. A test calls it before the card's
    // model is made, since the outcome is expected to be restored by the time that model has
    // settled.
    void storeRecord(const LocalAiDeviceTestRecord &record) {
        QDir().mkpath(cacheDir());
        QFile file(cacheDir() + "/local_ai_device_test.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(record.toJson()));
    }
    // The service and the controller are looked up when asked for, so the script can be used
    // whatever the registry holds at that time. The platform flag is copied, because the parameter
    // is gone when the lambda runs.
    rozi::test::LocalAiDeviceTestScript modelEnv(bool platform = true) {
        rozi::test::LocalAiDeviceTestScript e;
        e.service = [this] { return service_; };
        e.controller = [this] { return controller_; };
        e.platformSupported = [platform] { return platform; };
        e.localeName = [] { return QStringLiteral("en"); };
        return e;
    }
    // Takes the steps a user's selection needs to be ready: file, switch, choice and check. A test
    // calls it before registerService, as a choice made later would invalidate the service's
    // result.
    void makeReady() {
        writeGguf(modelsDir() + "/small.gguf");
        controller_->setEnabled(true);
        controller_->selectModel("Small");
        run(controller_->checkModelReadyForSelection());
        ASSERT_TRUE(controller_->isModelReady());
    }

    std::shared_ptr<HeldNativeRun> native_ = std::make_shared<HeldNativeRun>();
    LocalAiDeviceTestService *service_ = nullptr;
};

TEST_F(DeviceTestCard, TextsOfPhasesOutcomesAndFigures) {
    using S = LocalAiDeviceTestStatus;
    // 75'400 ms are 75 whole seconds, so 1 min 15 s; below a minute the minutes are left out, and
    // 59'400 ms read 59 s.
    EXPECT_EQ(LocalAiDeviceTestModel::duration(75'400), "1 min 15 s");
    EXPECT_EQ(LocalAiDeviceTestModel::duration(59'400), "59 s");
    // The second argument says that the test is being stopped, and it wins over the phase the run
    // is still in.
    EXPECT_EQ(LocalAiDeviceTestModel::phaseLabel(S::generating, true), "Stopping…");
    EXPECT_EQ(LocalAiDeviceTestModel::phaseLabel(S::processingSample, false), "Processing sample…");
    EXPECT_EQ(LocalAiDeviceTestModel::phaseLabel(S::running, false), "Testing…");
    // Without a record the text names the limit of 600 seconds. With one it gives the time
    // measured, 75'400 ms, as 75 seconds.
    EXPECT_EQ(LocalAiDeviceTestModel::resultLabel(S::timedOut, std::nullopt, "en"), "The test timed out after 600 seconds.");
    LocalAiDeviceTestRecord finished;
    finished.status = S::completed;
    finished.finishedAt = QDateTime(QDate(2026, 12, 18), QTime(12, 0), Qt::UTC);
    finished.totalMs = 75'400;
    EXPECT_EQ(LocalAiDeviceTestModel::resultLabel(S::timedOut, finished, "en"), "The test timed out after 75 seconds.");
    EXPECT_EQ(LocalAiDeviceTestModel::resultLabel(S::completed, finished, "en"), "Your device can run this model. · Dec 18, 2026");
    // A stale outcome shows no text; a restored record shows its own status when nothing runs.
    EXPECT_EQ(LocalAiDeviceTestModel::resultTextFor(S::staleConfiguration, finished, "en"), "");
    EXPECT_EQ(LocalAiDeviceTestModel::resultTextFor(S::generating, finished, "en"), "");
    EXPECT_EQ(LocalAiDeviceTestModel::resultTextFor(S::notTested, finished, "en"), "Your device can run this model. · Dec 18, 2026");
    finished.promptTokens = 9000;
    EXPECT_EQ(LocalAiDeviceTestModel::counts(finished), "") << "no counts without both figures";
    finished.generatedTokens = 1250;
    EXPECT_EQ(LocalAiDeviceTestModel::counts(finished), "(9000 prompt + 1250 generated tokens)");
}

TEST_F(DeviceTestCard, TheRestoredOutcomeShowsItsFiguresAndNotesWhileTheModelIsReady) {
    makeReady();
    registerService();
    LocalAiDeviceTestRecord record;
    // The parts match what the fixture provides: the digest "00" and the name "Small" come from
    // the catalogue entry, and the other three from HeldMachine. A difference would make the
    // result stale.
    record.fingerprint = LocalAiDeviceTestFingerprint{"00", "Small", "1.0", "1", "os"};
    record.status = LocalAiDeviceTestStatus::completed;
    record.startedAt = Clock::instance().now().toUTC();
    record.finishedAt = record.startedAt.addSecs(75);
    record.workMs = record.totalMs = 75'400;
    record.promptTokens = 9000;
    record.generatedTokens = 1250;
    record.totalTokens = 10'250;
    record.effectiveMaxTokens = 1250;
    // An incomplete answer does not make the test a failure. The 1250 generated tokens equal the
    // limit, so the note explains the cut while the result still says that the device can run the
    // model.
    record.responseValid = false;
    storeRecord(record);

    LocalAiDeviceTestModel model(modelEnv());
    settle();
    EXPECT_TRUE(model.shown());
    EXPECT_FALSE(model.running());
    EXPECT_EQ(service_->status(), LocalAiDeviceTestStatus::completed);
    EXPECT_TRUE(model.resultText().startsWith("Your device can run this model. · ")) << model.resultText().toStdString();
    EXPECT_EQ(model.noteText(), "The sample response reached the test's output limit before the recap was complete.");
    EXPECT_EQ(model.durationText(), "Duration: 1 min 15 s");
    // The record holds a total time but no time for the decoding alone. Dividing the tokens by the
    // total would give a wrong speed, so the text stays empty.
    EXPECT_EQ(model.speedText(), "") << "no generation speed without a measured decode";
    EXPECT_EQ(model.countsText(), "(9000 prompt + 1250 generated tokens)");
    EXPECT_FALSE(LocalAiDeviceTestModel(modelEnv(false)).shown()) << "no on-device support";
    EXPECT_THROW(LocalAiDeviceTestModel(std::shared_ptr<LocalAiDeviceTestModel::Sources>()), std::invalid_argument);

    // Local AI switched off: no card, and the stored result no longer describes the choice.
    controller_->setEnabled(false);
    // The same model object follows the switch without being made again. The texts vanish with it,
    // although the record is still on the disk.
    EXPECT_FALSE(model.shown());
    EXPECT_EQ(service_->status(), LocalAiDeviceTestStatus::staleConfiguration);
    EXPECT_EQ(model.resultText(), "");
    EXPECT_EQ(model.durationText(), "");
}

TEST_F(DeviceTestCard, TheCardStartsShowsThePhaseCancelsAndLeavingItStopsTheTest) {
    makeReady();
    registerService();
    auto *card = qobject_cast<QQuickItem *>(show("LocalAiDeviceTestWidget.qml"));
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->isVisible());
    QQuickItem *button = find(card, "localAiDeviceTestButton");
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(button->property("text").toString(), "Test on this device");
    QMetaObject::invokeMethod(button, "clicked");
    settle();
    // One run shows that the click reached the runner. From here the run is held, so the card can
    // be looked at in the middle of a test.
    ASSERT_EQ(native_->runs, 1);
    EXPECT_FALSE(button->isVisible());
    // The text comes from the decode event the held run reported before it began to wait.
    EXPECT_EQ(find(card, "localAiDeviceTestPhase")->property("text").toString(), "Generating…");
    EXPECT_TRUE(find(card, "localAiDeviceTestCancel")->isVisible());
    EXPECT_TRUE(find(card, "localAiDeviceTestElapsed")->property("text").toString().startsWith("Duration: "));

    QMetaObject::invokeMethod(find(card, "localAiDeviceTestCancel"), "clicked");
    // The cancel passes through the service to the runner and back, so the event loop has to run
    // before the result can be read.
    settle();
    EXPECT_EQ(service_->status(), LocalAiDeviceTestStatus::cancelled);
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(find(card, "localAiDeviceTestResult")->property("text").toString(), "Device test cancelled.");

    // Leaving the panel while a test runs cancels it.
    QMetaObject::invokeMethod(button, "clicked");
    settle();
    ASSERT_EQ(native_->runs, 2);
    ASSERT_TRUE(service_->isRunning());
    // Destroys the card with the window. The service lives on in the registry, so the test would
    // go on holding the engine if the card did not cancel it on leaving.
    window_.reset();
    // Cancelling goes on after the card is gone, so the event loop is run before the native run is
    // expected to have ended.
    settle();
    EXPECT_FALSE(native_->running);
    EXPECT_EQ(service_->status(), LocalAiDeviceTestStatus::cancelled);
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

TEST_F(DeviceTestCard, TheSelectedReadyCatalogueCardCarriesTheTestCard) {
    makeReady();
    registerService();
    prefs_->setString("ai_processing_v1_u1", R"({"mode":"local","pccConsentVersion":null})");
    runTask(ai_->acceptPermission(AiPermissionRecord{true, "u1"}));
    auto *panel = qobject_cast<QQuickItem *>(show("LocalLlmSettingsWidget.qml"));
    ASSERT_TRUE(panel);
    settle();
    // The card carries the test only for a model that is downloaded and in use, so the status is
    // read again and the bindings are given time to follow.
    run(controller_->refreshDownloadedStatus());
    settle();
    QQuickItem *test = find(panel, "localAiDeviceTestCard");
    ASSERT_TRUE(test);
    EXPECT_TRUE(test->isVisible());
    controller_->setEnabled(false);
    settle();
    // The card may be gone or merely hidden, so a null result is accepted and tested before its
    // visibility is read.
    EXPECT_FALSE(find(panel, "localAiDeviceTestCard") && find(panel, "localAiDeviceTestCard")->isVisible());
    window_.reset();
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

}  // namespace
