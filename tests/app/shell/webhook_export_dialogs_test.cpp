// The session details export's dialogs in the main window, light and dark: several webhooks are
// chosen from (a dismissal chooses none), the confirmation answers Export or Cancel, a newer
// request ends an older one unanswered, and the progress cannot be dismissed.
#include "shell/shell_services.h"
#include "shell/session_webhook_export.h"

#include "features/notifications/webhook_event_service.h"
#include "runtime/service_registry.h"

#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/run_task.h"
#include "support/webhook_event_sources_twin.h"
#include "ui/style/rozi_style.h"
#include "ui/theme/app_fonts.h"
#include "ui/theme/component_theme.h"
#include "ui/theme/layout_qml.h"
#include "ui/theme/layout_service.h"

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

namespace {

void picture(QQuickWindow &window, const QString &name) {
    const QByteArray out = qgetenv("ROZI_SCREENSHOT_DIR");
    if (out.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(out));
    window.grabWindow().save(QString::fromLocal8Bit(out) + u'/' + name + QStringLiteral(".png"));
}

class WebhookExportDialogsQml : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
        (void)styled;
        layout_.init(1000);
        RoziLayout::setSharedService(&layout_);
        SessionWebhookExportHost::Controller controller;
        controller.row = [](const QString &id) {
            return QVariantMap{{"id", id}, {"displayName", id == "w1" ? "Zapier" : "Make"}, {"shortUrl", "hooks.test/" + id}};
        };
        host()->setController(std::move(controller));
    }
    void TearDown() override {
        host()->setController({});
        RoziLayout::setSharedService(nullptr);
    }
    static SessionWebhookExportHost *host() { return SessionWebhookExportHost::instance(); }
    QString theme() const { return GetParam() ? QStringLiteral("dark") : QStringLiteral("light"); }
    LayoutService layout_;
};

const std::vector<SessionWebhookExport::Webhook> kTwo{{"w1", true, {"session.exported"}}, {"w2", true, {"session.exported"}}};

TEST_P(WebhookExportDialogsQml, AnswerTheExportAndKeepTheProgressOnScreen) {
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(QStringLiteral("Item { WebhookExportDialogs {} }"), {1000, 800});
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    if (auto *theme = loaded.engine->singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"))) theme->setDark(GetParam());
    QQuickWindow *w = loaded.window.get();

    // Untick the second webhook: only the first is chosen.
    auto choosing = rozi::test::startTask(host()->chooseWebhooks(kTwo));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return rozi::test::itemShown(w, "webhookSelectionConfirm"); }));
    picture(*w, "webhook-export-choice-" + theme());
    ASSERT_TRUE(rozi::test::clickItem(w, "webhookSelectionCheck-1"));
    ASSERT_TRUE(rozi::test::clickItem(w, "webhookSelectionConfirm"));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return choosing->done(); }));
    EXPECT_EQ(choosing->result(), QStringList{"w1"});

    // Cancel chooses none; a newer request ends an older one with none.
    auto cancelled = rozi::test::startTask(host()->chooseWebhooks(kTwo));
    ASSERT_TRUE(rozi::test::clickItem(w, "webhookSelectionCancel"));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return cancelled->done(); }));
    EXPECT_TRUE(cancelled->result().isEmpty());
    auto older = rozi::test::startTask(host()->chooseWebhooks(kTwo));
    rozi::test::processEventsFor(std::chrono::milliseconds(20));
    auto newer = rozi::test::startTask(host()->chooseWebhooks(kTwo));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return older->done(); }));
    EXPECT_TRUE(older->result().isEmpty());
    ASSERT_TRUE(rozi::test::clickItem(w, "webhookSelectionConfirm"));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return newer->done(); }));
    EXPECT_EQ(newer->result(), (QStringList{"w1", "w2"}));

    // The confirmation: Export answers true, Cancel false.
    struct Case {
        const char *button;
        bool want;
    } cases[] = {{"webhookExportConfirm", true}, {"webhookExportCancel", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        auto confirming = rozi::test::startTask(host()->confirmExport());
        ASSERT_TRUE(rozi::test::spinUntil([&] { return rozi::test::itemShown(w, c.button); }));
        if (c.want) picture(*w, "webhook-export-confirm-" + theme());
        ASSERT_TRUE(rozi::test::clickItem(w, c.button));
        ASSERT_TRUE(rozi::test::spinUntil([&] { return confirming->done(); }));
        EXPECT_EQ(confirming->result(), c.want);
    }

    // The progress stays through Escape until the export ends.
    host()->showProgress(true);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return rozi::test::itemShown(w, "webhookExportProgressBody"); }));
    QTest::keyClick(w, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_TRUE(rozi::test::itemShown(w, "webhookExportProgressBody"));
    picture(*w, "webhook-export-progress-" + theme());
    host()->showProgress(false);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !rozi::test::itemShown(w, "webhookExportProgressBody"); }));

    if (auto *theme = loaded.engine->singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"))) theme->setDark(false);
    loaded.root.reset();
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
}

TEST(WebhookExportHost, WithNoDialogsOnScreenAChoiceAndAConfirmationAnswerNothing) {
    EXPECT_TRUE(rozi::test::runTask(SessionWebhookExportHost::instance()->chooseWebhooks(kTwo)).isEmpty());
    EXPECT_FALSE(rozi::test::runTask(SessionWebhookExportHost::instance()->confirmExport()));
}

// The webhook controller keeps its list across a sign-out: the export offers it only to the account
// it was loaded under; for another one it reads as none, so the export loads that account's own.
TEST(WebhookExportHost, AWebhookListLoadedUnderAnotherAccountReadsAsNone) {
    SessionWebhookExportHost *host = SessionWebhookExportHost::instance();
    QString account = QStringLiteral("user-a");
    std::vector<SessionWebhookExport::Webhook> list = kTwo;
    SessionWebhookExportHost::Controller controller;
    controller.webhooks = [&list] { return list; };
    controller.account = [&account] { return account; };
    host->setController(std::move(controller));

    host->webhooksLoaded();
    EXPECT_EQ(host->webhooks().size(), 2u);
    account = QStringLiteral("user-b");  // signed out, then in as another account
    EXPECT_TRUE(host->webhooks().empty());
    account.clear();  // nobody signed in
    EXPECT_TRUE(host->webhooks().empty());
    account = QStringLiteral("user-b");
    list = {{"w9", true, {"session.exported"}}};
    host->webhooksLoaded();  // the export's fetch for the new account
    ASSERT_EQ(host->webhooks().size(), 1u);
    EXPECT_EQ(host->webhooks().front().id, "w9");
    host->setController({});
}

// The progress popup is modal and cannot be dismissed, and the host outlives the screen that showed
// it: a send that ends after that screen has gone (a sign-out replaces the dashboard) still takes
// the progress down, whatever its result.
TEST(WebhookExportHost, TheProgressEndsWithTheSendEvenWhenItsScreenHasGone) {
    struct Case {
        const char *name;
        bool withEventService;
        SessionWebhookExport::Result want;
    } cases[] = {
        {"no event queue", false, SessionWebhookExport::Result::Error},
        {"cloud sync off", true, SessionWebhookExport::Result::CloudSyncDisabled},
    };
    SessionWebhookExportHost *host = SessionWebhookExportHost::instance();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.withEventService) {
            WebhookEventSourcesTwin::Script env;
            env.currentUid = [] { return QStringLiteral("user-a"); };
            env.cloudSyncEnabled = [] { return false; };
            ShellServicesHost::app().name(&ShellServices::webhookEvents, registry().put<WebhookEventService>(std::make_unique<WebhookEventService>(env)));
        }
        host->showProgress(true);
        const auto result = rozi::test::runTask(
            host->createSessionExportedEvent(nlohmann::ordered_json{{"id", 3}, {"firestore_id", "s-3"}}, QStringList{"w1"}));
        EXPECT_EQ(result, c.want);
        EXPECT_FALSE(host->progressShown());
        registry().removeAll();
    }
}

INSTANTIATE_TEST_SUITE_P(Themes, WebhookExportDialogsQml, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "Dark" : "Light"); });

}  // namespace
