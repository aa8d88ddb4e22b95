// The Omi settings panel offscreen over a scripted link: the countdown of a pending link request,
// the buttons that cloud sync gates, the running action's progress, and no QML warnings.
#include "features/wearable/omi_controller.h"
#include "runtime/async_event.h"
#include "runtime/service_registry.h"
#include "runtime/clock.h"

#include "support/qml_loader.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace rozi::test;
using namespace std::chrono_literals;

namespace {

// A missing item yields a marker instead of an empty string, because an empty text is a real state
// here: a button shows none while its action runs.
QString textOf(const LoadedQml &qml, const char *name) {
    QObject *item = qml.find(QString::fromLatin1(name));
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

// A missing item reads as not visible, so only a true result also shows that the item exists.
bool visible(const LoadedQml &qml, const char *name) {
    QObject *item = qml.find(QString::fromLatin1(name));
    return item && item->property("visible").toBool();
}

// Whether the progress indicator inside `button` shows.
bool spinning(QObject *button) {
    // findChildren searches all levels below the button, so the indicator may sit inside a nested
    // item. The first one found decides the result.
    for (QObject *child : button->findChildren<QObject *>())
        if (child->inherits("QQuickBusyIndicator")) return child->property("visible").toBool();
    return false;
}

// The switch that permits connecting. The controller receives it by raw pointer, so a test must
// remove the controller from the registry before its switch goes out of scope.
class CloudSyncOn final : public wearable::CloudSyncSwitch {
public:
    bool cloudSyncEnabled() const override { return true; }
};

}  // namespace

TEST(OmiSettingsPanelTest, ShowsTheCountdownOfAPendingLinkAndNeedsCloudSyncToConnect) {
    // The virtual clock is installed before anything reads the time, so the expiry and the
    // countdown share one time base that moves only on request.
    ScopedVirtualClock clock;
    QmlWarningCollector warnings;
    // A link request that expires in 9:05; no cloud sync switch.
    struct Functions final : wearable::OmiCloudFunctions {
        // Inside the initializer, the moved name is the parameter and not the member of the same
        // name.
        explicit Functions(QDateTime expiry) : expiry(std::move(expiry)) {}
        QCoro::Task<QVariantMap> call(QString name) override {
            if (name == QStringLiteral("omiCreateLinkNonce"))
                co_return QVariantMap{{"expiresAt", expiry.toString(Qt::ISODateWithMs)}};
            // Status queries get an unlinked answer, so none of them can end the pending request
            // while the countdown is read.
            co_return QVariantMap{{"isLinked", false}};
        }
        bool isSignedIn() const override { return true; }
        QDateTime expiry;
    };
    // The registry owns the controller, and the returned raw pointer is valid until removeAll. The
    // expiry lies 545 s ahead, which is 9 × 60 + 5 and so reads 9:05.
    auto *omi = registry().put<OmiController>(
        std::make_unique<OmiController>(std::make_unique<Functions>(clock->now().addSecs(545)), nullptr),
        ServiceRegistry::Kind::Permanent);
    // The controller is named before the QML loads, so the panel has it from its first bindings
    // on.
    wearable::nameAppOmiController(omi);
    {
        // The panel lives in its own block so that it is destroyed while the controller it shows
        // still exists.
        LoadedQml qml = loadQml(QStringLiteral("OmiSettingsContent {}"));
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        // No cloud sync: connecting is not offered, and the panel says why.
        EXPECT_TRUE(visible(qml, "omiCloudSyncWarning"));
        QObject *connectButton = qml.find("omiConnectButton");
        ASSERT_NE(connectButton, nullptr);
        EXPECT_FALSE(connectButton->property("enabled").toBool());

        // The request is started on the controller itself, since the button is disabled without
        // cloud sync.
        runTask(omi->startWaitingForLink());
        QCoreApplication::processEvents();
        EXPECT_TRUE(visible(qml, "omiWaitingBody"));
        EXPECT_EQ(textOf(qml, "omiExpiresIn"), "Expires in 9:05");
        // One second less leaves 544 s, which is 9:04. The displayed text has to follow the clock
        // without any new call to the cloud functions.
        clock->advance(1s);
        QCoreApplication::processEvents();
        EXPECT_EQ(textOf(qml, "omiExpiresIn"), "Expires in 9:04");
        EXPECT_FALSE(visible(qml, "omiDescription"));
    }
    // Read after the panel is gone, so warnings raised while it was being destroyed count too.
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
    registry().removeAll();
}

// With cloud sync on and nothing running, Connect is offered; while its link request runs the
// button shows progress in place of its label and takes no second press.
TEST(OmiSettingsPanelTest, ConnectIsOfferedWithCloudSyncAndShowsProgressWhileItRuns) {
    ScopedVirtualClock clock;
    QmlWarningCollector warnings;
    struct Functions final : wearable::OmiCloudFunctions {
        explicit Functions(AsyncEvent &answer) : answer(answer) {}
        QCoro::Task<QVariantMap> call(QString name) override {
            if (name == QStringLiteral("omiCreateLinkNonce")) {
                // The call is suspended here until the test sets the event, which keeps the action
                // running while the button is inspected. Other names are answered at once.
                co_await answer;
                co_return QVariantMap{{"expiresAt", Clock::instance().now().addSecs(600).toString(Qt::ISODateWithMs)}};
            }
            co_return QVariantMap{{"isLinked", false}};
        }
        bool isSignedIn() const override { return true; }
        AsyncEvent &answer;
    };
    // The event and the switch are locals that the registered controller reaches by reference and
    // pointer, so removeAll at the end must run before they leave scope.
    AsyncEvent answer;
    CloudSyncOn cloudSync;
    auto *omi = registry().put<OmiController>(std::make_unique<OmiController>(std::make_unique<Functions>(answer), &cloudSync),
                                              ServiceRegistry::Kind::Permanent);
    wearable::nameAppOmiController(omi);
    {
        LoadedQml qml = loadQml(QStringLiteral("OmiSettingsContent {}"));
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QObject *connectButton = qml.find("omiConnectButton");
        ASSERT_NE(connectButton, nullptr);
        EXPECT_FALSE(visible(qml, "omiCloudSyncWarning"));
        EXPECT_TRUE(connectButton->property("enabled").toBool());
        EXPECT_EQ(connectButton->property("text").toString(), "Connect OMI");
        EXPECT_FALSE(spinning(connectButton));

        // Emits the button's signal directly, which runs its QML handler without a simulated mouse
        // press.
        QMetaObject::invokeMethod(connectButton, "clicked");
        QCoreApplication::processEvents();
        EXPECT_FALSE(connectButton->property("enabled").toBool());
        EXPECT_EQ(connectButton->property("text").toString(), "");
        EXPECT_TRUE(spinning(connectButton));

        // Setting the event lets the link request finish. The panel then moves on to its waiting
        // body, and the indicator must stop.
        answer.set();
        QCoreApplication::processEvents();
        EXPECT_TRUE(visible(qml, "omiWaitingBody"));
        EXPECT_FALSE(spinning(connectButton));
    }
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
    registry().removeAll();
}

// A linked account offers Reconnect and Disconnect; while either runs, that button shows progress in
// place of its label and both take no second press.
TEST(OmiSettingsPanelTest, ReconnectAndDisconnectShowProgressWhileTheyRun) {
    struct Case {
        const char *button;
        const char *label;
        const char *call;  // the cloud function the action waits on
    };
    const Case cases[] = {
        {"omiReconnectButton", "Reconnect", "omiCreateLinkNonce"},
        {"omiDisconnectButton", "Disconnect", "omiUnlink"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        ScopedVirtualClock clock;
        QmlWarningCollector warnings;
        // held names the one function that blocks. The status call made during setup is not held
        // in either row, so the controller can become linked first.
        struct Functions final : wearable::OmiCloudFunctions {
            Functions(AsyncEvent &answer, const char *held) : answer(answer), held(QString::fromLatin1(held)) {}
            QCoro::Task<QVariantMap> call(QString name) override {
                // A held call falls through to its normal answer once released: omiCreateLinkNonce
                // then returns an expiry 600 s ahead, and omiUnlink returns the map at the end.
                if (name == held) co_await answer;
                if (name == QStringLiteral("omiCreateLinkNonce"))
                    co_return QVariantMap{{"expiresAt", Clock::instance().now().addSecs(600).toString(Qt::ISODateWithMs)}};
                co_return QVariantMap{{"isLinked", true}, {"omiUid", "omi-1"}};
            }
            bool isSignedIn() const override { return true; }
            AsyncEvent &answer;
            QString held;
        };
        AsyncEvent answer;
        CloudSyncOn cloudSync;
        auto *omi = registry().put<OmiController>(
            std::make_unique<OmiController>(std::make_unique<Functions>(answer, c.call), &cloudSync), ServiceRegistry::Kind::Permanent);
        wearable::nameAppOmiController(omi);
        // The status is fetched before the panel loads, because the two buttons are offered only
        // to a linked account.
        runTask(omi->refreshStatus());
        {
            LoadedQml qml = loadQml(QStringLiteral("OmiSettingsContent {}"));
            ASSERT_TRUE(qml.root) << qml.error.toStdString();
            QObject *button = qml.find(QString::fromLatin1(c.button));
            ASSERT_NE(button, nullptr);
            ASSERT_TRUE(visible(qml, c.button)) << "a linked account offers it";
            EXPECT_TRUE(button->property("enabled").toBool());
            EXPECT_EQ(button->property("text").toString(), c.label);
            EXPECT_FALSE(spinning(button));

            QMetaObject::invokeMethod(button, "clicked");
            QCoreApplication::processEvents();
            EXPECT_FALSE(button->property("enabled").toBool());
            EXPECT_EQ(button->property("text").toString(), "");
            EXPECT_TRUE(spinning(button));

            answer.set();
            QCoreApplication::processEvents();
            EXPECT_FALSE(spinning(button));
        }
        EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
        // Each row registers its own controller, so this one is removed before the next is put and
        // before the event and switch it uses go away.
        registry().removeAll();
    }
}
