// A saved session context end to end in the App's own start-up, against the loopback cloud:
// Settings → Personalization lists none, the editor refuses a blank name, saves once however often
// Save is pressed, the row appears as the one used for new sessions, the personalization sync
// writes the context's cloud document, and the start sheet opens on it with its snapshot ready; the
// window going away with the editor open ends the editor quietly.
#include "shell/app_frame.h"
#include "shell/app_shell.h"
#include "shell/dashboard_controller.h"
#include "shell/dev_sign_in.h"
#include "shell/initialize_app.h"

#include "features/accounts/app_navigator.h"
#include "features/assistant/ai_processing_controller.h"
#include "features/live_session/start_sheet_controller.h"
#include "features/sessions/session_context_controller.h"
#include "features/sessions/session_context_editor_state.h"
#include "features/sessions/ports.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "runtime/service_registry.h"
#include "ui/style/rozi_style.h"

#include "fake_cloud.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "support/qml_driving.h"
#include "support/run_task.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;
using firebase::fake::FakeCloud;

namespace {

// Used both to create the account in the fake cloud and to sign in, so the two sides agree.
const QString kEmail = QStringLiteral("ann@example.com");
const QString kPassword = QStringLiteral("Secret-123456");

// The start-up's platform steps that would wait on a real window or the network.
StartupSteps quietSteps() {
    // Starts from the App's own steps and replaces three of them, so the rest of the start-up runs
    // as it does in the App.
    StartupSteps steps = StartupSteps::defaults();
    // The replacements finish at once. They must still be coroutines, because the start-up awaits
    // them as tasks.
    steps.initializeWindowManager = []() -> QCoro::Task<void> { co_return; };
    steps.setLaunchAtLogin = [](bool) -> QCoro::Task<void> { co_return; };
    steps.initializeRemoteConfig = []() -> QCoro::Task<void> { co_return; };
    return steps;
}

// Scrolls the list that holds `item` to its end.
void scrollToEnd(QQuickItem *item) {
    // Walks up to the nearest flickable ancestor, list views included, and does nothing if there
    // is none.
    for (QQuickItem *p = item->parentItem(); p; p = p->parentItem()) {
        if (!p->inherits("QQuickFlickable")) continue;
        // The furthest offset is the content height less the visible height: 900 in a view of 600
        // scrolls to 300. Content that is shorter than the view would give a negative offset, so
        // it is held at 0.
        p->setProperty("contentY", std::max(0.0, p->property("contentHeight").toDouble() - p->height()));
        return;
    }
}

// Builds a signed-in user's surroundings on temporary storage and a loopback cloud. Several
// process-wide singletons are pointed at members of this fixture, so TearDown has to detach them
// before the members are destroyed.
class SessionContextEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        registry().removeAll();
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        prefs_->setBool("isFirstTime", false);
        // The test waits for the context's document in the cloud, so syncing is turned on.
        prefs_->setBool("cloudSyncEnabled", true);
        // Must come before initializeApp, which the tests run from their bodies.
        StartupSteps::install(quietSteps());
        // A function-local static is initialised once per process, so the style is applied a
        // single time however many tests use the fixture. The comma expression gives the variable
        // its value, and the cast below silences the unused warning.
        static const bool styled = (RoziStyle::apply(), true);
        (void)styled;

        // A result of 0 means that the server did not start; without it the rest of the set-up has
        // nothing to talk to.
        ASSERT_NE(cloud_.start(), 0);
        cloud_.installDevelopmentFunctions();
        // The documents below are keyed by this id, so the user has to be created first.
        uid_ = cloud_.createUser(kEmail, kPassword, {}, QStringLiteral("Ann"));
        cloud_.putDocument("(default)", "routing/" + uid_, firebase::Map{{"region", firebase::Value(QStringLiteral("us"))}});
        cloud_.putDocument("(default)", "users/" + uid_,
                           firebase::Map{{"email", firebase::Value(kEmail)},
                                         {"name", firebase::Value(QStringLiteral("Ann"))},
                                         {"onboardingCompleted", firebase::Value(true)},
                                         {"preferredLanguage", firebase::Value(QStringLiteral("en"))},
                                         {"preferredMeetingLanguage", firebase::Value(QStringLiteral("en"))},
                                         {"preferredMeetingType", firebase::Value(QStringLiteral("business_meetings"))}});
        SecureStorage::setInstance(&keychain_);
        // The client options come from the running fake cloud, hence its start above, and local
        // data goes into the temporary directory.
        app_ = std::make_unique<firebase::FirebaseApp>(cloud_.clientOptions(dir_.path()));
        app_->auth().setSecureStorage(&keychain_);
        firebase::FirebaseApp::setInstance(app_.get());
    }
    void TearDown() override {
        // The window goes first, while the objects its items are bound to still exist.
        window_.reset();
        AppNavigator::instance().setReady(false);
        // Lets delayed work that is due within a minute of virtual time run while the services are
        // still registered.
        clock_->advance(std::chrono::minutes(1));
        registry().removeAll();
        // The singletons hold plain pointers to members of this fixture; clearing them here keeps
        // the next test from finding destroyed objects.
        firebase::FirebaseApp::setInstance(nullptr);
        SecureStorage::setInstance(nullptr);
        StartupSteps::resetToDefaults();
        PreferencesStore::setInstance(nullptr);
    }
    // One turn of the loopback exchange and of virtual time.
    void step() {
        // The network exchange needs real event processing and the App's timers need virtual time,
        // so a turn gives a little of both: 2 ms real and 20 ms virtual.
        rozi::test::processEventsFor(2ms);
        clock_->advance(20ms);
    }
    // Takes a step before each look at the condition, so waiting is what moves the App forward.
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
        // A non-fatal check, because the fatal form cannot be used in a function that returns a
        // value. The null return lets the caller stop the test.
        EXPECT_FALSE(component.isError()) << component.errorString().toStdString();
        auto *item = qobject_cast<QQuickItem *>(component.create());
        if (!item) return nullptr;
        // The parent item gives the dashboard its place on screen and the QObject parent gives it
        // an owner. Through the second, window_.reset() destroys the dashboard too.
        item->setParentItem(window_->contentItem());
        item->setParent(window_.get());
        item->setSize(QSizeF(1280, 900));
        window_->show();
        for (int i = 0; i < 5; ++i) step();
        return item;
    }
    QString text(const QString &name) const {
        QQuickItem *found = rozi::test::findItem(window_.get(), name);
        // A missing item gives a visible marker, so a failed comparison tells it apart from an
        // item whose text is empty.
        return found ? found->property("text").toString() : QStringLiteral("<missing>");
    }
    bool enabled(const QString &name) const {
        QQuickItem *found = rozi::test::findItem(window_.get(), name);
        return found && found->isEnabled();
    }
    ScopedVirtualClock clock_;
    // Declared before the store and the Firebase app that keep files in it, so the directory is
    // removed after they are gone.
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    FakeCloud cloud_;
    QString uid_;
    InMemorySecureStorage keychain_;
    std::unique_ptr<firebase::FirebaseApp> app_;
    // Declared before window_, so the engine outlives the QML items shown in the window.
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> window_;
};

TEST_F(SessionContextEndToEnd, PersonalizationEditorSaveTheCloudDocumentAndTheStartSheet) {
    // Start-up may wait on virtual timers, and this advances the clock while the task runs.
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    AppNavigator::instance().setReady(true);
    // Signing in talks to the loopback cloud, so it is driven with full steps and not with the
    // clock alone.
    ASSERT_TRUE(rozi::test::runTaskAdvancing(signInDevAccount({kEmail, kPassword}), [&] { step(); }));
    rozi::test::runTaskAdvancing(registry().get<AiProcessingController>().acceptPermission(AiPermissionRecord{true, uid_}),
                                 [&] { step(); });
    auto &contexts = registry().get<SessionContextController>();
    ASSERT_TRUE(waitFor([&] { return !contexts.isLoading(); })) << "the first cloud pull of the contexts";

    QQuickItem *dashboard = showMainWindow();
    ASSERT_TRUE(dashboard);
    QQuickWindow *w = window_.get();
    // Page 4 of the settings is the one that lists the session contexts, as the wait below
    // confirms.
    AppShell::instance()->openSettings(4);
    ASSERT_TRUE(waitFor([&] { return rozi::test::itemShown(w, "sessionContextsEmpty"); }));
    EXPECT_EQ(text("sessionContextsEmpty"), "No contexts yet. Add one to give Rozi background for your sessions.");

    ASSERT_TRUE(rozi::test::clickItem(w, "addSessionContextButton"));
    QObject *editors = sessions::sessionContextEditorsObject();
    step();
    // Checked apart from the dialog, so a click that did not ask for an editor is told apart from
    // a dialog that did not appear.
    ASSERT_TRUE(editors->property("current").value<QObject *>()) << "the editor was asked for";
    ASSERT_TRUE(waitFor([&] { return rozi::test::itemShown(w, "context-save"); }));
    ASSERT_TRUE(rozi::test::clickItem(w, "context-save"));
    // That nothing is written cannot be waited for, so five turns give a wrong write the time to
    // show up.
    for (int i = 0; i < 5; ++i) step();
    EXPECT_TRUE(contexts.contexts().isEmpty()) << "a blank name writes nothing";
    EXPECT_TRUE(rozi::test::itemShown(w, "context-save")) << "the editor stays open";

    ASSERT_TRUE(rozi::test::typeInto(w, "context-name-field", "roziTextFieldInput", "Sales"));
    // The outer item and the inner input have the same name here, since this field takes the text
    // itself; the name field above wraps its input.
    ASSERT_TRUE(rozi::test::typeInto(w, "context-content-field", "context-content-field", "Ann leads"));
    // "Ann leads" has nine characters, the space included.
    EXPECT_EQ(text("context-content-counter"), "9 / 20,000");
    ASSERT_TRUE(rozi::test::clickItem(w, "context-default-switch"));
    // Two quick presses on Save, scrolled into view below the files section.
    QQuickItem *save = rozi::test::findItem(w, "context-save");
    ASSERT_TRUE(save);
    scrollToEnd(save);
    // The position is read after the layout has settled; before that, mapToScene could still give
    // the place from before the scroll.
    rozi::test::settleLayout(w);
    const QPoint at = save->mapToScene(QPointF(save->width() / 2, save->height() / 2)).toPoint();
    // Virtual time does not move between the two presses, so the second one comes while the first
    // save may still be under way.
    QTest::mouseClick(w, Qt::LeftButton, {}, at);
    QTest::mouseClick(w, Qt::LeftButton, {}, at);
    // Waits for the stored context and for the editor to close, as either can come first.
    ASSERT_TRUE(waitFor([&] { return contexts.contexts().size() == 1 && !rozi::test::itemShown(w, "context-save"); }));
    // Further turns, so that a second copy from the second press would have arrived before the
    // count is taken.
    for (int i = 0; i < 5; ++i) step();
    ASSERT_EQ(contexts.contexts().size(), 1) << "stored once";
    const SessionContext saved = contexts.contexts()[0];
    EXPECT_EQ(saved.title, "Sales");
    EXPECT_EQ(saved.content, "Ann leads");
    EXPECT_TRUE(saved.isDefault);
    const QString id = *saved.id;
    ASSERT_TRUE(waitFor([&] { return rozi::test::itemShown(w, "context-row-" + id); }));
    EXPECT_EQ(text("context-usage"), "★ Used for new sessions");
    // Marking the context as default also selects it, which is what the start sheet picks up
    // below.
    EXPECT_EQ(contexts.selectedContextId(), id);

    const QString path = "users/" + uid_ + "/contexts/" + id;
    // The context is stored on this device first and synced afterwards, so its document has to be
    // waited for.
    ASSERT_TRUE(waitFor([&] { return cloud_.document("(default)", path).has_value(); })) << path.toStdString();
    const firebase::Map doc = *cloud_.document("(default)", path);
    EXPECT_EQ(doc.value(u"title").toString(), "Sales");
    EXPECT_EQ(doc.value(u"content").toString(), "Ann leads");
    EXPECT_TRUE(doc.value(u"isDefault").toBool());
    // Asks for a value that reads as a timestamp and leaves its time open.
    EXPECT_TRUE(doc.value(u"createdAt").toTimestamp());

    // The start sheet opens on it; the snapshot a start from there freezes is the saved text.
    StartSheetController *sheet = AppShell::instance()->startSheet();
    ASSERT_TRUE(sheet);
    registry().get<DashboardController>().startRozi();
    ASSERT_TRUE(waitFor([&] { return rozi::test::itemShown(w, "startSheetConfiguration"); }));
    EXPECT_EQ(sheet->contextId(), id);
    // Goes through the id the sheet has chosen, not the one saved above, so the link from sheet to
    // snapshot is tested too.
    const std::optional<SessionContextSnapshot> frozen = contexts.snapshotForSelection(sheet->contextId());
    ASSERT_TRUE(frozen);
    EXPECT_EQ(frozen->contextId, id);
    EXPECT_EQ(frozen->content, "Ann leads");
}

// Quitting (the window going away) with the editor open ends the editor, stores nothing and does
// not crash in the dialog's tear-down.
TEST_F(SessionContextEndToEnd, TheWindowGoingAwayWithTheEditorOpenEndsItQuietly) {
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    AppNavigator::instance().setReady(true);
    ASSERT_TRUE(rozi::test::runTaskAdvancing(signInDevAccount({kEmail, kPassword}), [&] { step(); }));
    auto &contexts = registry().get<SessionContextController>();
    ASSERT_TRUE(waitFor([&] { return !contexts.isLoading(); }));
    ASSERT_TRUE(showMainWindow());
    QQuickWindow *w = window_.get();
    AppShell::instance()->openSettings(4);
    ASSERT_TRUE(waitFor([&] { return rozi::test::itemShown(w, "addSessionContextButton"); }));
    ASSERT_TRUE(rozi::test::clickItem(w, "addSessionContextButton"));
    ASSERT_TRUE(waitFor([&] { return rozi::test::itemShown(w, "context-save"); }));
    EXPECT_TRUE(rozi::test::itemShown(w, "context-editor-files")) << "the editor shows the context's files section";
    // With a name typed in, the editor holds something that could be saved. An empty list at the
    // end then shows that closing discards it, and not that a blank name was refused.
    ASSERT_TRUE(rozi::test::typeInto(w, "context-name-field", "roziTextFieldInput", "Sales"));
    auto *editor = qobject_cast<SessionContextEditorState *>(sessions::sessionContextEditorsObject()->property("current").value<QObject *>());
    ASSERT_TRUE(editor);
    bool finished = false;
    // Connected before the window goes away, because the signal is expected during that tear-down
    // or in the turns after it.
    QObject::connect(editor, &SessionContextEditorState::finished, [&finished] { finished = true; });

    // Destroys the dashboard with the window that owns it. The editor pointer is not used after
    // this line, as its object may be gone; the flag carries the result.
    window_.reset();
    for (int i = 0; i < 5; ++i) step();
    EXPECT_TRUE(finished) << "the editor's state ended with its dialog";
    EXPECT_TRUE(contexts.contexts().isEmpty()) << "an abandoned editor stores nothing";
}

}  // namespace
