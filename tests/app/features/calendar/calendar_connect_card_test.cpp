// The sessions list's connect card over the real connection service and connect controller with
// scripted peers: when it shows and in which mode (nothing before the server's snapshot), the
// spinner and waiting line of a connect started from it, the administrator hint exactly 20 s into
// an Outlook wait, the panels of its failures, the device-wide dismissal, and the same
// administrator actions (copy the link, the help article) in the settings section.
#include "features/calendar/calendar_connect_card_model.h"

#include "core/config/settings.h"
#include "features/calendar/calendar_connect_controller.h"
#include "features/calendar/calendar_connection_service.h"
#include "features/calendar/calendar_section_model.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/service_registry.h"
#include "ui/theme/component_theme.h"

#include "support/microsoft_calendar_connect_twin.h"
#include "support/calendar_connect_card_twin.h"
#include "support/calendar_connection_twin.h"
#include "support/calendar_connect_controller_twin.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/run_task.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Mode = CalendarConnectCardMode;

// Feeds calendarConnectCardMode directly, without the fixture, so no settings, service or event
// loop takes part. Each row gives five flags and a connection state and names the mode expected,
// with std::nullopt standing for no card at all.
TEST(CalendarConnectCardMode, DecidesFromTheLiveInputs) {
    CalendarConnectionState none;
    CalendarConnectionState primary;
    primary.connected = true;
    CalendarConnectionState outlookReconnect = primary;
    outlookReconnect.provider = CalendarProvider::microsoft;
    outlookReconnect.reconnectRequired = true;
    CalendarConnectionState extraOnly;
    // Leaves connected untouched and adds one active extra account. The last row of the table
    // expects the reminders mode for it, so an extra account counts as a connection even when the
    // primary one is absent.
    extraOnly.extraAccounts = {{"g1", CalendarProvider::google, std::nullopt, CalendarAccountStatus::active}};
    // The state is held by reference, so the four states above must outlive the vector. The bools
    // are positional and all of one type: a swapped pair would still compile, so keep rows in the
    // order reminders, dismissed, eligible, confirmed, busy.
    struct Case {
        const char *name;
        bool reminders, dismissed, eligible, confirmed, busy;
        const CalendarConnectionState &state;
        std::optional<Mode> mode;
    };
    // Neighbouring rows differ in few inputs to isolate one rule. Busy with nothing connected
    // keeps the connect mode, so the card can show its own wait, while busy with a primary account
    // gives no card. Likewise "connected, reminders off" and "reminders on" differ in the first
    // flag alone.
    const std::vector<Case> cases{
        {"no own session", false, false, false, true, false, none, std::nullopt},
        {"dismissed", false, true, true, true, false, none, std::nullopt},
        {"cache only", false, false, true, false, false, none, std::nullopt},
        {"nothing connected", false, false, true, true, false, none, Mode::connect},
        {"connect stays while busy", false, false, true, true, true, none, Mode::connect},
        {"connected, reminders off", false, false, true, true, false, primary, Mode::reminders},
        {"not while busy", false, false, true, true, true, primary, std::nullopt},
        {"reminders on", true, false, true, true, false, primary, std::nullopt},
        {"Outlook needs reconnecting", false, false, true, true, false, outlookReconnect, std::nullopt},
        {"only an extra account", false, false, true, true, false, extraOnly, Mode::reminders},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // name tells which row failed.
    for (const Case &c : cases)
        EXPECT_EQ(calendarConnectCardMode(c.reminders, c.dismissed, c.eligible, c.confirmed, c.busy, c.state), c.mode) << c.name;
}

// Wires a real connection service, connect controller and card model together through scripted
// callbacks. Tests drive the chain from its far end: document() plays the server, the service
// turns that into state, and the controller and card react to it.
class Card : public ::testing::Test {
protected:
    // Builds from the bottom up, since each layer's callbacks reach the one before it: settings
    // store, connection service, connect controller, card model. At the end the card is eligible
    // and has user u1, but no snapshot has arrived yet.
    void SetUp() override {
        store_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        Settings::instance().init(store_.get());

        CalendarConnectionTwin::Script c;
        c.currentUid = [] { return QStringLiteral("u1"); };
        c.regionalReadyFor = [](QString) { return true; };
        // Keeps the service's snapshot handler so that document() can call it later, which means
        // this must have run before any test sends a document. The returned unsubscribe function
        // does nothing.
        c.listen = [this](QString, CalendarConnectionService::SnapshotHandler onSnapshot,
                          CalendarConnectionService::ErrorHandler) -> std::function<void()> {
            snapshot_ = std::move(onSnapshot);
            return [] {};
        };
        connections_ = std::make_unique<CalendarConnectionService>(c);
        service_ = connections_.get();
        connections_->onInit();

        CalendarConnectControllerTwin::Script e;
        // Reads through service_ at call time rather than through connections_, because two tests
        // move connections_ into the registry and leave that pointer empty.
        e.state = [this] { return service_->state(); };
        e.makeMicrosoftConnect = [this] {
            MicrosoftCalendarConnectTwin::Script m;
            // Ignores the function name and arguments and answers each call with the same attempt.
            // Failure documents in the tests repeat its id, att-1, to refer to this attempt.
            m.call = [this](QString, firebase::Map) -> QCoro::Task<firebase::Map> {
                // The expiry lies 600'000 ms, ten minutes, after the clock's current time, well
                // beyond the 20 s the tests advance, so expiry does not interfere with the hint
                // checks.
                co_return firebase::Map{{"attemptId", "att-1"},
                                        {"authorizeUrl", "https://login.example.com/a"},
                                        {"expiresAt", Clock::instance().now().toMSecsSinceEpoch() + 600'000},
                                        {"adminConsentUrl", "https://consent.example/att-1"}};
            };
            // Reports a successful launch without opening a browser.
            m.launch = [](const QUrl &) { return true; };
            m.state = [this] { return service_->state(); };
            // Passing the context object to connect ties the connection to its lifetime: Qt drops
            // it when the context is destroyed, so the callback cannot run for an object that is
            // gone.
            m.watchState = [this](QObject *context, std::function<void()> changed) {
                return QObject::connect(service_, &CalendarConnectionService::stateChanged, context, std::move(changed));
            };
            // The same host as in authorizeUrl above; change the two together.
            m.signInHost = QStringLiteral("login.example.com");
            return std::make_unique<MicrosoftCalendarConnect>(std::move(m));
        };
        e.canToast = [] { return false; };
        // Writes to the real Settings, so a test can observe the change through
        // autoDetectMeetingsEnabled().
        e.setAutoDetectMeetings = [](bool on) { return Settings::instance().updateAutoDetectMeetingsEnabled(on); };
        controller_ = std::make_unique<CalendarConnectController>(e);
        controllerRaw_ = controller_.get();

        CalendarConnectCardTwin::Script env;
        env.connections = [this] { return service_; };
        env.controller = [this] { return controllerRaw_; };
        // Records "event" when there is no value and "event:value" otherwise, for example
        // "calendar_card_shown" and "calendar_card_dismissed:reminders". The co_return makes the
        // lambda a coroutine, which the Task return type needs.
        env.logEvent = [this](QString event, QString value) -> QCoro::Task<void> {
            logged_ << (value.isEmpty() ? event : event + ":" + value);
            co_return;
        };
        // Kept for the QML tests, which hand the same sources to cards created by the QML engine
        // instead of to card_.
        env_ = env;
        card_ = std::make_unique<CalendarConnectCardModel>(env);
        card_->setEligible(true);
        card_->setUserId(QStringLiteral("u1"));
    }
    // Takes the layers down in reverse order, since the card and controller reach the service
    // through raw pointers. Where a test has moved the two services into the registry, their
    // resets here do nothing, so such a test must reset card_ and empty the registry itself.
    void TearDown() override {
        card_.reset();
        controller_.reset();
        connections_.reset();
        // Settings is a singleton that outlives the fixture, so it has to let go of the store
        // before store_ is destroyed with the other members.
        Settings::instance().init(nullptr);
    }
    // Plays one server document into the service. With fromCache true it stands for locally cached
    // data, which does not count as the server's answer.
    void document(const firebase::Map &doc, bool fromCache) { snapshot_(doc, fromCache); }

    // Declared first, so it is constructed before the other members and destroyed after them. In
    // the same way dir_ precedes store_, which keeps the directory in place until the store is
    // gone.
    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> store_;
    CalendarConnectionService::SnapshotHandler snapshot_;
    std::unique_ptr<CalendarConnectionService> connections_;
    std::unique_ptr<CalendarConnectController> controller_;
    // The two services wherever they live (the fixture or, once handed over, the registry).
    CalendarConnectionService *service_ = nullptr;
    CalendarConnectController *controllerRaw_ = nullptr;
    std::unique_ptr<CalendarConnectCardModel> card_;
    CalendarConnectCardTwin::Script env_;
    QStringList logged_;
};

TEST_F(Card, ShowsOnlyAfterTheServerSnapshotAndFollowsAnOutlookConnectFromIt) {
    ASSERT_TRUE(snapshot_);
    // The same empty document is sent twice, first from the cache and then from the server, so the
    // flag alone accounts for the change from no card to the connect mode.
    document({}, true);
    EXPECT_EQ(card_->mode(), "");
    EXPECT_FALSE(card_->settled());
    document({}, false);
    EXPECT_EQ(card_->mode(), "connect") << "no user action needed once the server answered";
    EXPECT_TRUE(card_->settled());
    EXPECT_TRUE(calendarConnectCardOfferedThisRun());
    // The event is logged by a task, so the event loop has to turn before it appears in logged_.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return logged_.contains("calendar_card_shown"); }));
    EXPECT_TRUE(Settings::instance().calendarConnectCardShownLogged());

    card_->connectMicrosoft();
    // The connect runs as a coroutine. The clock must not be advanced before the wait has begun,
    // or the 20 s would not be counted from its start.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return card_->waitingInBrowser(); }));
    EXPECT_TRUE(card_->microsoftSpinner());
    EXPECT_FALSE(card_->googleSpinner());
    EXPECT_TRUE(card_->busy());
    EXPECT_EQ(card_->mode(), "connect");
    // The clock is virtual, so nothing really waits. 19 s leaves the hint hidden and one more
    // second makes exactly 20 s, which pins the boundary from both sides.
    clock_->advance(19s);
    EXPECT_FALSE(card_->showPendingHint());
    clock_->advance(1s);
    // No document or call comes between the two checks, so the card must have its own timer to
    // notice that the time has passed.
    EXPECT_TRUE(card_->showPendingHint()) << "rebuilt by itself at 20 s";
    EXPECT_EQ(card_->adminConsentUrl(), "https://consent.example/att-1");

    // The organisation blocks it: the admin panel with the reason; the other-provider line
    // only for its own reason.
    document({{"calendarConnectAttempt", firebase::Map{{"provider", "microsoft"}, {"id", "att-1"}, {"status", "failed"},
                                                       {"reason", "blocked_by_policy"}}}},
             false);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !card_->busy(); }));
    EXPECT_FALSE(card_->waitingInBrowser());
    EXPECT_FALSE(card_->showPendingHint());
    EXPECT_TRUE(card_->adminBlocked());
    // The server's spelling blocked_by_policy reaches QML as blockedByPolicy.
    EXPECT_EQ(card_->failureReason(), "blockedByPolicy");
    EXPECT_FALSE(card_->otherProviderConnected());
    EXPECT_TRUE(logged_.contains("calendar_card_connect_tapped:microsoft"));
}

TEST_F(Card, RemindersModeAndDismissal) {
    document({{"calendarConnected", true}}, false);
    EXPECT_EQ(card_->mode(), "reminders");
    // Returns before the setting is written, hence the wait. Once the setting is on, the reminders
    // mode has nothing left to offer and the card goes.
    card_->enableReminders();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return Settings::instance().autoDetectMeetingsEnabled(); }));
    EXPECT_EQ(card_->mode(), "");

    // Switched off behind the card's back: the mode must come back from the settings change alone,
    // without a new document.
    rozi::test::runTask(Settings::instance().updateAutoDetectMeetingsEnabled(false));
    EXPECT_EQ(card_->mode(), "reminders");
    rozi::test::runTask(card_->runDismiss());
    EXPECT_EQ(card_->mode(), "");
    // Settled means that the decision is known, not that a card is visible: it holds for a
    // dismissed card here and for one that is not eligible below.
    EXPECT_TRUE(card_->settled());
    EXPECT_TRUE(logged_.contains("calendar_card_dismissed:reminders"));
    // Device-wide: another user of this device does not see it either.
    card_->setUserId(QStringLiteral("u2"));
    EXPECT_EQ(card_->mode(), "");

    card_->setEligible(false);
    EXPECT_TRUE(card_->settled());
}

TEST_F(Card, TheCardOnScreenFollowsAnOutlookWaitToTheAdministratorHint) {
    using rozi::test::itemShown;
    QmlWarningCollector warnings;
    // Must come before the load: the QML text names no sources, so the card it creates depends on
    // these. That card has its own model, separate from card_, but shares the service and
    // controller with it.
    CalendarConnectCardModel::setAppSources(env_);
    LoadedQml qml = loadQml(QStringLiteral("CalendarConnectCard { width: 600; eligible: true; userId: \"u1\" }"));
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    QQuickWindow *window = qml.window.get();
    EXPECT_FALSE(itemShown(window, "calendar-connect-card")) << "nothing before the server's snapshot";
    document({}, false);
    rozi::test::settleLayout(window);
    ASSERT_TRUE(itemShown(window, "calendar-card-google"));
    ASSERT_TRUE(itemShown(window, "calendar-card-microsoft"));
    EXPECT_FALSE(itemShown(window, "calendar-card-reminders"));

    ASSERT_TRUE(rozi::test::clickItem(window, "calendar-card-microsoft"));
    // The click starts an asynchronous connect, so the cancel button appears after some turns of
    // the event loop.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return itemShown(window, "calendar-card-cancel"); }));
    EXPECT_TRUE(itemShown(window, "calendar-card-waiting"));
    clock_->advance(19s);
    rozi::test::settleLayout(window);
    EXPECT_FALSE(itemShown(window, "calendar-admin-hint"));
    clock_->advance(1s);
    rozi::test::settleLayout(window);
    EXPECT_TRUE(itemShown(window, "calendar-admin-hint"));
    EXPECT_TRUE(itemShown(window, "calendar-admin-copy-link"));
    EXPECT_FALSE(itemShown(window, "calendar-admin-try-again")) << "the waiting hint offers no Try again";

    ASSERT_TRUE(rozi::test::clickItem(window, "calendar-card-cancel"));
    // Cancelling also finishes asynchronously. Waiting for the controller to be idle makes sure
    // the checks below see the card after the wait, not during it.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !controller_->busy(); }));
    rozi::test::settleLayout(window);
    EXPECT_FALSE(itemShown(window, "calendar-admin-hint"));
    EXPECT_TRUE(itemShown(window, "calendar-card-google"));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
    // Destroys the window and its card while their sources are still set; the shared sources are
    // cleared afterwards so that no later test inherits callbacks into this fixture.
    qml = {};
    CalendarConnectCardModel::setAppSources({});
}

// The provider buttons stand side by side with 280 pixels and an ordinary text scale; a narrower
// card or a text scale that renders 14-point text above 18 points stacks them.
TEST_F(Card, TheProviderButtonsStackByWidthAndByTextScale) {
    QmlWarningCollector warnings;
    CalendarConnectCardModel::setAppSources(env_);
    // At scale 1.25, 14-point text renders at 17.5, under 18, so the row stays; at 1.3 it renders
    // at 18.2 and the buttons stack. The 300-pixel card stacks although it is wider than 280, so
    // the limit does not apply to the card's outer width.
    const struct {
        int width;
        double scale;
        bool sideBySide;
    } cases[] = {{600, 1.0, true}, {600, 1.25, true}, {600, 1.3, false}, {300, 1.0, false}, {200, 1.0, false}};
    for (const auto &c : cases) {
        // The theme is a shared singleton, which is why the scale is put back to 1.0 after the
        // loop.
        ComponentTheme::instance()->setTextScale(c.scale);
        LoadedQml qml = loadQml(
            QStringLiteral("Item { CalendarConnectCard { objectName: \"cardUnderTest\"; width: %1; eligible: true; userId: \"u1\" } }")
                .arg(c.width));
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        document({}, false);
        rozi::test::settleLayout(qml.window.get());
        QQuickItem *google = rozi::test::findItem(qml.window.get(), "calendar-card-google");
        QQuickItem *outlook = rozi::test::findItem(qml.window.get(), "calendar-card-microsoft");
        ASSERT_TRUE(google && outlook);
        // Scene coordinates make the two tops comparable whatever items the buttons are nested in.
        // qFuzzyCompare works relative to the size of its arguments and is unfit for values at
        // zero, so 1 is added to both sides: tops at 0 and 0 compare as 1 and 1.
        const bool inRow = qFuzzyCompare(google->mapToScene({0, 0}).y() + 1, outlook->mapToScene({0, 0}).y() + 1);
        EXPECT_EQ(inRow, c.sideBySide) << c.width << " " << c.scale;
        // Checks the property as well as the geometry, so the flag and the real placement cannot
        // drift apart.
        EXPECT_EQ(qml.find("cardUnderTest")->property("sideBySide").toBool(), c.sideBySide) << c.width << " " << c.scale;
    }
    ComponentTheme::instance()->setTextScale(1.0);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
    CalendarConnectCardModel::setAppSources({});
}

TEST_F(Card, TheSettingsSectionOffersTheCardsAdminActionsForABlockedOutlookConnect) {
    using rozi::test::itemShown;
    QmlWarningCollector warnings;
    int helpOpened = 0;
    // A copy, so that the counter replaces the help action for this test while env_ keeps its own.
    CalendarConnectCardTwin::Script env = env_;
    env.openAdminHelp = [&helpOpened] { ++helpOpened; };
    CalendarConnectCardModel::setAppSources(env);
    // The section reads the services start-up installs for it.
    CalendarConnectionService *connections = registry().put(std::move(connections_));
    CalendarConnectController *controller = registry().put(std::move(controller_));
    CalendarSectionModel::setAppServices(connections, controller);
    document({}, false);
    LoadedQml qml = loadQml(QStringLiteral("CalendarSettingsSection { width: 600 }"));
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    QQuickWindow *window = qml.window.get();

    // Starts the connect without waiting for it, because it can finish only after the test has
    // sent the failure below.
    auto connecting = rozi::test::startTask(controller->connectMicrosoft(CalendarConnectSource::settings));
    // The failure document names att-1, so the controller must know its attempt id before that
    // document arrives.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return controller->outlookAttemptId().has_value(); }));
    document({{"calendarConnectAttempt", firebase::Map{{"provider", "microsoft"},
                                                        {"id", "att-1"},
                                                        {"status", "failed"},
                                                        {"reason", "admin_consent_required"}}}},
             false);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return connecting->done(); }));
    rozi::test::settleLayout(window);
    ASSERT_TRUE(itemShown(window, "calendar-admin-consent-panel"));
    QQuickItem *panel = rozi::test::findItem(window, "calendar-admin-consent-panel");
    // The waiting rows hold hidden hint panels with the same buttons: click the ones of this panel.
    const auto click = [&](const char *name) {
        QQuickItem *button = rozi::test::findItem(panel, QString::fromLatin1(name));
        if (!button || !button->isVisible()) return false;
        QTest::mouseClick(window, Qt::LeftButton, {},
                          button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        QCoreApplication::processEvents();
        return true;
    };
    EXPECT_TRUE(rozi::test::findItem(panel, "calendar-admin-try-again")->isVisible());
    ASSERT_TRUE(click("calendar-admin-copy-link"));
    // The link is the adminConsentUrl from the scripted answer in SetUp, so it has travelled
    // through the controller to the panel's button.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://consent.example/att-1"));
    ASSERT_TRUE(click("calendar-admin-learn-more"));
    EXPECT_EQ(helpOpened, 1);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
    // The order matters: first the window that shows the services, then the fixture's card that
    // still points to them, and then the services themselves through the registry. The TearDown
    // resets then find empty pointers.
    qml = {};
    card_.reset();
    registry().removeAll();
    CalendarConnectCardModel::setAppSources({});
    CalendarSectionModel::setAppServices(nullptr, nullptr);
}

// Every change of the connections makes the settings section's account tiles anew. Each time, the
// freed tiles are deleted at once and the page is laid out again at another width: a layout still
// holding a freed tile would read it (the process crashes). The section stands in a layout, as on
// the settings page, with accounts there before it loads: there a list that kept no height had the
// chooser drawn over the tiles. After it the tiles are a list again, each as wide as the section's
// content and showing its account, and the card after the section starts below it.
TEST_F(Card, TheSettingsSectionsAccountTilesReplacedWhileItIsLaidOutAgainAreNeverReadOnceFreed) {
    QmlWarningCollector warnings;
    CalendarConnectCardModel::setAppSources(env_);
    CalendarSectionModel::setAppServices(registry().put(std::move(connections_)), registry().put(std::move(controller_)));
    // Builds a primary account plus round % 5 extras. Round 3 gives c1 and c3 from microsoft and
    // c2 from google, while rounds 0, 5 and 10 give no extras. The round is part of each address,
    // so a tile left over from an earlier round shows the wrong text.
    const auto accounts = [](int round) {
        firebase::Array extra;
        for (int i = 1; i < 1 + round % 5; ++i)
            extra.push_back(firebase::Value(firebase::Map{{"id", QStringLiteral("c%1").arg(i)},
                                                          {"provider", i % 2 ? "microsoft" : "google"},
                                                          {"email", QStringLiteral("c%1-r%2@example.com").arg(i).arg(round)},
                                                          {"status", "active"}}));
        return firebase::Map{{"calendarConnected", true}, {"calendarProvider", "google"},
                             {"calendarAccountEmail", QStringLiteral("r%1@example.com").arg(round)},
                             {"calendarExtraAccounts", firebase::Value(extra)}};
    };
    // Sent before the load, so the section starts with two tiles: the primary account and c1.
    document(accounts(1), false);
    LoadedQml qml = loadQml(QStringLiteral("import QtQuick.Layouts\nColumnLayout { width: 600; spacing: 24\n"
                                           "  CalendarSettingsSection { Layout.fillWidth: true }\n"
                                           "  Rectangle { objectName: \"next-card\"; Layout.fillWidth: true; implicitHeight: 40 } }"),
                            {640, 1000});
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    QQuickItem *section = rozi::test::findItem(qml.rootItem(), "calendarSection");
    ASSERT_TRUE(section);
    auto *model = section->property("model").value<CalendarSectionModel *>();
    ASSERT_TRUE(model);
    // Hooks into the model's change signal, so the new layout happens as part of each replacement,
    // with 600 and 520 as the widths to lay out at.
    const QMetaObject::Connection churn = rozi::test::layOutAgainOnReplace(model, &CalendarSectionModel::changed, qml.rootItem(), 600, 520);
    // The account counts run 1, 2, 3, 4, 5 twice and then 1, 2, so the list grows in single steps
    // and also drops from five tiles to one.
    for (int round = 0; round < 12; ++round) {
        document(accounts(round), false);
        QCoreApplication::processEvents();
        // The primary account is counted as well, hence the 1. An ASSERT stops at the first wrong
        // round instead of carrying on with a list that is out of step.
        ASSERT_EQ(model->accounts().size(), 1 + round % 5) << round;
    }
    // Stops the forced layouts so that the final checks look at a page at rest.
    QObject::disconnect(churn);
    rozi::test::settleLayout(qml.window.get());
    const int last = 11;
    QStringList tiles{QStringLiteral("calendar-connected-account")};
    QStringList emails{QStringLiteral("r%1@example.com").arg(last)};
    for (int i = 1; i < 1 + last % 5; ++i) {
        tiles << QStringLiteral("calendar-account-c%1").arg(i);
        emails << QStringLiteral("c%1-r%2@example.com").arg(i).arg(last);
    }
    // The helper answers with text that is empty when the rows are in order. Comparing it with ""
    // rather than testing a bool puts its description into the failure message.
    EXPECT_EQ(rozi::test::rowsLaidOutIn(section, tiles).toStdString(), "");
    EXPECT_EQ(rozi::test::rowsLaidOutIn(qml.rootItem(), {"calendarSection", "next-card"}).toStdString(), "");
    // The switch panels below the chooser hold their whole tile (a wrapped subtitle is not cut off).
    EXPECT_EQ(rozi::test::rowsLaidOutIn(section, {"automation-calendar-context-toggle", "automation-scheduled-meetings-toggle"}).toStdString(), "");
    for (int i = 0; i < tiles.size(); ++i)
        EXPECT_TRUE(rozi::test::showsText(rozi::test::findItem(section, tiles[i]), emails[i])) << emails[i].toStdString();
    // Saves pictures only when the variable names a directory; an ordinary run skips this block.
    // The layout is settled after each theme change so that the grabbed image shows the new
    // colours.
    if (const QByteArray out = qgetenv("ROZI_SCREENSHOT_DIR"); !out.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(out));
        for (const bool dark : {false, true}) {
            ComponentTheme::instance()->setDark(dark);
            qml.window->setColor(dark ? QColor("#1E1E1E") : QColor(Qt::white));
            rozi::test::settleLayout(qml.window.get());
            qml.window->grabWindow().save(QString::fromLocal8Bit(out) + (dark ? "/calendar-accounts-dark.png" : "/calendar-accounts-light.png"));
        }
        // Back to the light theme, since later tests in the same process share this singleton.
        ComponentTheme::instance()->setDark(false);
    }
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
    // The window goes first, then card_, then the registry's services, because the first two still
    // refer to the services.
    qml = {};
    card_.reset();
    registry().removeAll();
    CalendarConnectCardModel::setAppSources({});
    CalendarSectionModel::setAppServices(nullptr, nullptr);
}

// The null pointer is given its full type so that the constructor taking shared sources is the one
// called. It has to throw at once, so a missing setup shows up at construction rather than at some
// later use.
TEST(CalendarConnectCardSources, ACardWithoutSourcesIsRefused) {
    EXPECT_THROW(CalendarConnectCardModel(std::shared_ptr<CalendarConnectCardModel::Sources>()), std::invalid_argument);
}

}  // namespace
