// A custom session type end to end in the App's own start-up, against the loopback cloud with its
// model proxy: Settings → Personalization lists none, the dialog describes, interprets through the
// proxy's stream, previews and saves, the card appears, and the personalization sync writes the
// type's cloud document.
#include "shell/app_frame.h"
#include "shell/app_shell.h"
#include "shell/dashboard_controller.h"
#include "shell/dev_sign_in.h"
#include "shell/initialize_app.h"

#include "core/config/deployment_config.h"
#include "features/accounts/app_navigator.h"
#include "features/assistant/ai_processing_controller.h"
#include "features/calendar/planned_session_editor.h"
#include "features/live_session/start_sheet_controller.h"
#include "features/meeting_types/custom_session_type_controller.h"
#include "features/meeting_types/session_configuration_selector.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "runtime/service_registry.h"
#include "ui/style/rozi_style.h"

#include "fake_cloud.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "fake_stream.h"
#include "support/qml_driving.h"
#include "support/run_task.h"

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;
using firebase::fake::FakeCloud;
using firebase::fake::StreamedExchange;

namespace {

// The same address and password create the account in the fake cloud in SetUp and sign in through
// signInDevAccount in the test, so the sign-in fails if one use is changed without the other.
const QString kEmail = QStringLiteral("ann@example.com");
const QString kPassword = QStringLiteral("Secret-123456");
// SetUp uses this path twice over: as the route the fake cloud answers with a stream, and as the
// end of the proxy address written into the deployment configuration. Both must match or the model
// request finds no answer.
const QString kProxyPath = QStringLiteral("/us-central1/proxyPortkeyHttp");
// Plain ASCII on purpose of the halving in SetUp: the split counts bytes, and a cut through a
// multi-byte character would leave invalid UTF-8 that the JSON library refuses to dump.
const QByteArray kAnswer =
    R"({"name":"Therapy session","icon_key":"heart_handshake","base_session_type":"coaching_mentoring",)"
    R"("notes_outline":["Data","Assessment","Plan"],"quick_prompts":[{"label":"Risk check","prompt":"Did the client mention any risk?"}]})";

// Builds one chunk in the streaming chat shape, {"choices":[{"delta":{"content":"..."}}]}. The
// text goes in as a JSON string, so the quotes inside half an answer are escaped and the chunk
// stays valid JSON even though the text itself is an unfinished object.
QByteArray deltaEvent(const QByteArray &text) {
    const nlohmann::json chunk = {{"choices", nlohmann::json::array({{{"delta", {{"content", text.toStdString()}}}}})}};
    return QByteArray::fromStdString(chunk.dump());
}

// The start-up's platform steps that would wait on a real window or the network.
StartupSteps quietSteps() {
    // Starting from the defaults keeps the remaining steps real. The replacements finish at once,
    // and the co_return is what makes their bodies coroutines that yield a Task.
    StartupSteps steps = StartupSteps::defaults();
    steps.initializeWindowManager = []() -> QCoro::Task<void> { co_return; };
    steps.setLaunchAtLogin = [](bool) -> QCoro::Task<void> { co_return; };
    steps.initializeRemoteConfig = []() -> QCoro::Task<void> { co_return; };
    return steps;
}

// Start-up finds its collaborators through process-wide pointers, and SetUp aims these at members
// of the fixture. TearDown therefore has to withdraw them before the members are destroyed.
// Between the two, step() drives real sockets and virtual time together, and the waiting helpers
// are built on it.
class CustomSessionTypeEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        registry().removeAll();
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        prefs_->setBool("isFirstTime", false);
        prefs_->setBool("cloudSyncEnabled", true);
        StartupSteps::install(quietSteps());
        // The static initialiser applies the style once per process, however many tests use the
        // fixture. The comma expression gives the variable its value after the call.
        static const bool styled = (RoziStyle::apply(), true);
        (void)styled;

        // The steps below need the running server's origin. A fatal failure in SetUp makes
        // GoogleTest skip the test body, but TearDown still runs.
        ASSERT_NE(cloud_.start(), 0);
        cloud_.installDevelopmentFunctions();
        // The cloud hands out the uid, so the account has to exist before the routing and profile
        // documents that carry the uid in their paths.
        uid_ = cloud_.createUser(kEmail, kPassword, {}, QStringLiteral("Ann"));
        cloud_.putDocument("(default)", "routing/" + uid_, firebase::Map{{"region", firebase::Value(QStringLiteral("us"))}});
        cloud_.putDocument("(default)", "users/" + uid_,
                           firebase::Map{{"email", firebase::Value(kEmail)},
                                         {"name", firebase::Value(QStringLiteral("Ann"))},
                                         {"onboardingCompleted", firebase::Value(true)},
                                         {"preferredLanguage", firebase::Value(QStringLiteral("en"))},
                                         {"preferredMeetingLanguage", firebase::Value(QStringLiteral("en"))},
                                         {"preferredMeetingType", firebase::Value(QStringLiteral("business_meetings"))}});
        // The model proxy answers every request with the interpretation, streamed in two pieces.
        cloud_.setStreamRoute(kProxyPath, [](StreamedExchange &e) {
            // The halves meet without gap or overlap for odd lengths too: 7 bytes split into 3 and
            // 4. Neither half parses alone, so the dialog reaches its preview only if the pieces
            // are joined in order.
            e.event(deltaEvent(kAnswer.left(kAnswer.size() / 2)));
            e.event(deltaEvent(kAnswer.mid(kAnswer.size() / 2)));
            // The end marker is a bare word and not a JSON chunk, so a reader has to recognise it
            // before parsing.
            e.event("[DONE]");
            e.finish();
        });
        DeploymentConfig config = DeploymentConfig::builtIn();
        // The default and the EU table both get the loopback address, so the model request stays
        // local whichever table the user's region selects. This needs origin(), hence a started
        // cloud.
        config.httpFunctionsDefault[QStringLiteral("proxyPortkeyHttp")] = cloud_.origin().toString() + kProxyPath;
        config.httpFunctionsEu[QStringLiteral("proxyPortkeyHttp")] = cloud_.origin().toString() + kProxyPath;
        DeploymentConfig::setCurrent(config);

        // One in-memory store serves both the static instance and the auth object below, so no
        // credentials reach the machine's real keychain.
        SecureStorage::setInstance(&keychain_);
        app_ = std::make_unique<firebase::FirebaseApp>(cloud_.clientOptions(dir_.path()));
        // The auth object gets its storage before the app is published as the instance, so code
        // that finds the app through instance() meets it fully set up.
        app_->auth().setSecureStorage(&keychain_);
        firebase::FirebaseApp::setInstance(app_.get());
    }
    void TearDown() override {
        // The window goes first, while the QML engine and the registered services its items were
        // built on still exist.
        window_.reset();
        AppNavigator::instance().setReady(false);
        // A minute of virtual time lets short timers that are still pending run out while their
        // services are alive. The registry is emptied next, with the Firebase app still in place
        // for destructors that reach for it.
        clock_->advance(std::chrono::minutes(1));
        registry().removeAll();
        firebase::FirebaseApp::setInstance(nullptr);
        SecureStorage::setInstance(nullptr);
        DeploymentConfig::resetToBuiltIn();
        StartupSteps::resetToDefaults();
        PreferencesStore::setInstance(nullptr);
    }
    // One turn of the loopback exchange and of virtual time.
    void step() {
        // Both halves are needed: real time lets bytes cross the loopback sockets, and the virtual
        // clock ends the App's own delays. Virtual time moves 20 ms for about 2 ms of real time.
        rozi::test::processEventsFor(2ms);
        clock_->advance(20ms);
    }
    // The step comes before the check, so even a condition that already holds costs one turn. A
    // wait that gives up returns false, which the callers turn into a failure with ASSERT_TRUE.
    bool waitFor(const std::function<bool()> &condition) {
        return rozi::test::spinUntil([&] {
            step();
            return condition();
        });
    }
    // The signed-in user's main window, as the App shows it after start-up.
    QQuickItem *showMainWindow() {
        AppFrame::create(nullptr, nullptr);
        AppShell::create(nullptr, nullptr);
        engine_.addImportPath("qrc:/");
        window_ = std::make_unique<QQuickWindow>();
        window_->resize(1280, 900);
        QQmlComponent component(&engine_, QUrl("qrc:/Rozi/AdaptiveDashboard.qml"));
        // EXPECT and not ASSERT, because the fatal macros return without a value and do not
        // compile in a function that returns a pointer. The caller asserts on the null result
        // instead.
        EXPECT_FALSE(component.isError()) << component.errorString().toStdString();
        auto *item = qobject_cast<QQuickItem *>(component.create());
        if (!item) return nullptr;
        // The visual parent puts the item into the scene, while the QObject parent makes the
        // window its owner. window_.reset() in TearDown thus deletes the dashboard as well.
        item->setParentItem(window_->contentItem());
        item->setParent(window_.get());
        item->setSize(QSizeF(1280, 900));
        window_->show();
        for (int i = 0; i < 5; ++i) step();
        return item;
    }
    // The marker text tells an item that is absent from one whose text is empty, and it shows up
    // in the failure message.
    QString text(const QString &name) const {
        QQuickItem *found = rozi::test::findItem(window_.get(), name);
        return found ? found->property("text").toString() : QStringLiteral("<missing>");
    }
    // A missing item reads as disabled, so a false result alone does not prove that the button
    // exists. The test follows its negative check with a positive one on the same name.
    bool enabled(const QString &name) const {
        QQuickItem *found = rozi::test::findItem(window_.get(), name);
        return found && found->isEnabled();
    }
    // The proxy's request carries the model call in an inner "body" object, so the prompt sits two
    // levels down, in the first message.
    QString requestPrompt(const StreamedExchange &e) const {
        const nlohmann::json body = nlohmann::json::parse(e.request().body.toStdString());
        return QString::fromStdString(body["body"]["messages"][0]["content"].get<std::string>());
    }

    // Members are destroyed from the bottom up: the window before its engine, the Firebase app
    // before the keychain and the cloud it uses, and the clock after everything else. Keep that
    // order when adding one.
    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    FakeCloud cloud_;
    QString uid_;
    InMemorySecureStorage keychain_;
    std::unique_ptr<firebase::FirebaseApp> app_;
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> window_;
};

TEST_F(CustomSessionTypeEndToEnd, PersonalizationDialogInterpretationSaveAndTheCloudDocument) {
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    AppNavigator::instance().setReady(true);  // the main window's navigator is up
    ASSERT_TRUE(rozi::test::runTaskAdvancing(signInDevAccount({kEmail, kPassword}), [&] { step(); }));
    rozi::test::runTaskAdvancing(registry().get<AiProcessingController>().acceptPermission(AiPermissionRecord{true, uid_}),
                                 [&] { step(); });
    auto &types = registry().get<CustomSessionTypeController>();
    // Without this wait the empty list checked below could be one that has not been loaded yet.
    ASSERT_TRUE(waitFor([&] { return !types.isLoading(); })) << "the first cloud pull of the types";

    QQuickItem *dashboard = showMainWindow();
    ASSERT_TRUE(dashboard);
    QQuickWindow *w = window_.get();
    AppShell::instance()->openSettings(4);
    ASSERT_TRUE(waitFor([&] { return rozi::test::itemShown(w, "customSessionTypesEmpty"); }));
    EXPECT_EQ(text("customSessionTypesEmpty"), "No custom session types yet.");

    ASSERT_TRUE(rozi::test::clickItem(w, "addCustomSessionTypeButton"));
    // Three spaces and 9 characters make 12 typed, so a check on the raw length would already pass
    // the limit of 10. The next key moves the trimmed length from 9 to 10, the exact boundary.
    ASSERT_TRUE(rozi::test::typeInto(w, "cst-about-field", "cstTextArea", "   Weekly th"));
    EXPECT_FALSE(enabled("cst-continue")) << "9 characters once trimmed";
    rozi::test::typeKeys(w, "e");
    EXPECT_TRUE(enabled("cst-continue")) << "10 characters once trimmed";
    // The rest of the description, then the notes request.
    rozi::test::typeKeys(w, "rapy sessions with individual clients.");
    ASSERT_TRUE(rozi::test::typeInto(w, "cst-notes-field", "cstTextArea", "DAP format."));
    ASSERT_TRUE(rozi::test::clickItem(w, "cst-continue"));
    ASSERT_TRUE(waitFor([&] { return rozi::test::itemShown(w, "cst-preview-step"); }));

    // Two streamed pieces still belong to one exchange. The size is asserted first because the
    // next line takes element 0.
    ASSERT_EQ(cloud_.streamedExchanges().size(), 1u) << "one model request";
    const StreamedExchange &request = *cloud_.streamedExchanges()[0];
    const QString prompt = requestPrompt(request);
    // The line breaks on both sides pin the whole line, so leading spaces that survived would fail
    // the check. The text joins the three typed parts: "Weekly th", "e" and the rest.
    EXPECT_TRUE(prompt.contains(u"\nabout_these_conversations: Weekly therapy sessions with individual clients.\n")) << "trimmed";
    EXPECT_TRUE(prompt.contains(u"\nnotes_request: DAP format.\n"));
    EXPECT_EQ(text("cst-treated-like-text"), "Treated like: Coaching & Mentoring");

    rozi::test::processEventsFor(300ms);  // the buttons' colour change has ended
    rozi::test::settleLayout(w);
    const QString shot = dir_.filePath("custom-session-type-preview.png");
    ASSERT_TRUE(w->grabWindow().save(shot, "PNG"));
    // Reading the file back proves that it holds a picture, since an image that cannot be loaded
    // has width 0. The file goes away with the temporary directory.
    EXPECT_GT(QImage(shot).width(), 0);

    ASSERT_TRUE(rozi::test::clickItem(w, "cst-save"));
    ASSERT_TRUE(waitFor([&] { return rozi::test::itemShown(w, "cst-card-0"); }));
    EXPECT_EQ(text("cst-card-name"), "Therapy session");
    ASSERT_EQ(types.customSessionTypes().size(), 1);
    // The App chooses the id, so it is read back here. It then names the cloud document and,
    // behind "custom:", the selector entry.
    const QString id = types.customSessionTypes()[0].id;

    const QString path = "users/" + uid_ + "/customSessionTypes/" + id;
    // The document reaches the cloud through further requests after the save, so the test has to
    // keep stepping until it is there. Only then is the optional below dereferenced.
    ASSERT_TRUE(waitFor([&] { return cloud_.document("(default)", path).has_value(); })) << path.toStdString();
    const firebase::Map doc = *cloud_.document("(default)", path);
    const QStringList keys = doc.keys();
    for (const char *key : {"name", "iconKey", "baseSessionType", "conversationDescription", "notesRequest", "notesOutline",
                            "quickPrompts", "interpretationVersion", "createdAt", "updatedAt"})
        EXPECT_TRUE(keys.contains(QString::fromLatin1(key))) << key << " in " << keys.join(',').toStdString();
    EXPECT_EQ(doc.value(u"interpretationVersion").toInteger(), 2);
    EXPECT_EQ(doc.value(u"baseSessionType").toString(), "coaching_mentoring");
    EXPECT_EQ(doc.value(u"notesRequest").toString(), "DAP format.");

    // The start sheet's configuration selector offers the new type first.
    StartSheetController *sheet = AppShell::instance()->startSheet();
    ASSERT_TRUE(sheet);
    registry().get<DashboardController>().startRozi();  // the dashboard's Start Session
    ASSERT_TRUE(waitFor([&] { return rozi::test::itemShown(w, "startSheetConfiguration"); }));
    const QVariantList entries = qobject_cast<SessionConfigurationSelectorModel *>(sheet->configuration())->typeEntries();
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_EQ(entries[0].toMap().value("key").toString(), "custom:" + id);
    EXPECT_EQ(entries[0].toMap().value("label").toString(), "Therapy session");

    // A planned session's settings offer it as well, through the App's neighbours of the editor.
    PlannedSessionEditor editor(PlannedSessionEditor::Inputs{});
    const QVariantList planned = qobject_cast<SessionConfigurationSelectorModel *>(editor.sessionSettingsModel())->typeEntries();
    ASSERT_FALSE(planned.isEmpty());
    EXPECT_EQ(planned[0].toMap().value("key").toString(), "custom:" + id);
    // The create entry shares the "custom:" prefix with real types but carries no type id, so the
    // prefix alone does not identify a stored type. Its presence is checked here, not its
    // position.
    const QStringList plannedKeys = [&] {
        QStringList out;
        for (const QVariant &entry : planned) out << entry.toMap().value("key").toString();
        return out;
    }();
    EXPECT_TRUE(plannedKeys.contains("custom:create")) << plannedKeys.join(',').toStdString();
}

}  // namespace
