// The webhook page and its dialogs, driven offscreen in both themes over a registered controller
// with a scripted callable client: the body's four states, the form's URL check, the secret
// dialog that only Close ends, and the selection dialog's count and refusal.
#include "features/notifications/webhook_controller.h"

#include "runtime/clock.h"
#include "support/webhook_controller_twin.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/run_task.h"
#include "support/virtual_animation_driver.h"
#include "ui/style/rozi_style.h"
#include "ui/theme/app_fonts.h"
#include "ui/theme/component_theme.h"
#include "ui/theme/layout_qml.h"
#include "ui/theme/layout_service.h"

#include <firebase/errors.h>

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

using firebase::Map;
using firebase::Value;
using namespace std::chrono_literals;

namespace {

// Pictures go to ROZI_SCREENSHOT_DIR when it is set.
void picture(QQuickWindow &window, const QString &name) {
    // qgetenv gives an empty array both for an unset variable and for one set to nothing, so
    // either way the window is not grabbed at all.
    const QByteArray out = qgetenv("ROZI_SCREENSHOT_DIR");
    if (out.isEmpty()) return;
    // mkpath also succeeds when the directory is already there, so every picture can ask for it
    // again.
    QDir().mkpath(QString::fromLocal8Bit(out));
    // The result of save is dropped: a picture that cannot be written does not fail the test.
    window.grabWindow().save(QString::fromLocal8Bit(out) + u'/' + name + QStringLiteral(".png"));
}

// The answers of the scripted client. Both lambdas capture this struct by address and read its
// fields at each call, so a test changes the next answer by changing a field. It must outlive the
// controller built from it and must not be moved after environment(), which is why the tests
// declare it before the controller.
struct Scripted {
    firebase::Array webhooks;
    bool failFetch = false;
    bool syncOn = false;
    WebhookControllerTwin::Script environment() {
        WebhookControllerTwin::Script env;
        env.call = [this](QString name, Map) -> QCoro::Task<Map> {
            if (name == QLatin1String("getWebhooks")) {
                // Thrown inside the coroutine, so it reaches the controller where the call is
                // awaited. It is checked before the list is returned, so a failing fetch wins
                // whatever webhooks holds.
                if (failFetch) throw firebase::FirebaseFunctionsException("permission-denied", "no");
                co_return Map{{"webhooks", Value(webhooks)}};
            }
            co_return Map{};
        };
        env.cloudSyncEnabled = [this] { return syncOn; };
        return env;
    }
};

Value webhook(const char *id, const char *name, const char *url, QStringList events, bool enabled) {
    Map m{{"id", Value(id)}, {"url", Value(url)}, {"events", Value(events)}, {"enabled", Value(enabled)},
          {"createdAt", Value(qint64(1'700'000'000'000))}};
    // A null name leaves the key out altogether, which is not the same as sending an empty name.
    if (name) m.set("name", Value(name));
    return Value(m);
}

// The parameter is the theme, true for dark, so each test body runs twice.
class WebhookScreensQml : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // The static's initializer runs once per process: the comma expressions apply the style
        // and register the fonts, and the last operand gives the bool its value.
        static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
        (void)styled;
        layout_.init(1000);
        // Only the address is shared, so TearDown has to take it back before layout_ goes away
        // with the fixture.
        RoziLayout::setSharedService(&layout_);
    }
    // Runs after the locals of the test body, the controller among them, are destroyed. Clearing
    // both pointers keeps the next test from starting with objects of this one.
    void TearDown() override {
        WebhookController::setRegisteredInstance(nullptr);
        RoziLayout::setSharedService(nullptr);
    }
    // The members are destroyed in reverse order: first the root, then the window it is shown in,
    // then the engine that made it. Keep the engine first, because objects made from QML must not
    // outlive it.
    struct Shown {
        std::unique_ptr<QQmlEngine> engine;
        std::unique_ptr<QQuickWindow> window;
        std::unique_ptr<QObject> root;
    };
    // Loads one QML file from the resources into a new engine and a 1000 by 800 window, sets the
    // theme under test and shows the window. Tests that need a controller register it before
    // calling this, so bindings find it while the root is being created.
    Shown show(const char *file, QVariantMap properties = {}) {
        Shown s;
        s.engine = std::make_unique<QQmlEngine>();
        s.engine->addImportPath(QStringLiteral("qrc:/"));
        s.window = std::make_unique<QQuickWindow>();
        s.window->resize(1000, 800);
        QQmlComponent component(s.engine.get(), QUrl(QStringLiteral("qrc:/Rozi/") + file));
        // EXPECT and not ASSERT, because ASSERT returns without a value and this method has to
        // return one.
        EXPECT_FALSE(component.isError()) << component.errorString().toStdString();
        // The parent goes in as an initial property, so bindings on it already have a value during
        // creation instead of first being evaluated against null.
        properties.insert("parent", QVariant::fromValue<QObject *>(s.window->contentItem()));
        s.root.reset(component.createWithInitialProperties(properties));
        EXPECT_TRUE(s.root) << component.errorString().toStdString();
        // Only an item is stretched to the window. A root that is not an item, as a Popup is not,
        // gives null here and keeps its own size.
        if (auto *item = qobject_cast<QQuickItem *>(s.root.get())) item->setSize(QSizeF(1000, 800));
        if (auto *theme = s.engine->singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme")))
            theme->setDark(GetParam());
        s.window->show();
        return s;
    }
    // Moves virtual animation time on by 4 x 100 ms without waiting for it. Events are handled
    // after each step, so a transition started by one step can still run in the next ones.
    void settle(QQuickWindow *window) {
        for (int i = 0; i < 4; ++i) {
            animations_.advance(100ms);
            QCoreApplication::processEvents();
        }
        rozi::test::settleLayout(window);
    }
    // Ends a test by destroying the root before the warnings are read, so bindings that complain
    // on the way back to the light theme or during destruction are caught too. The test's
    // QmlWarningCollector has to exist before show for the warnings of loading to count.
    void finish(Shown &s) {
        if (auto *theme = s.engine->singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"))) theme->setDark(false);
        s.root.reset();
        EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
    }
    // Goes into the picture names, so the light and dark runs do not overwrite each other.
    QString theme() const { return GetParam() ? QStringLiteral("dark") : QStringLiteral("light"); }

    LayoutService layout_;
    // Members are built before SetUp and destroyed after TearDown, so virtual time covers loading,
    // running and teardown.
    ScopedVirtualAnimationClock animations_;
    ScopedVirtualClock clock_;
};

TEST_P(WebhookScreensQml, ThePageShowsTheListUnderTheBannerTheEmptyStateOrTheError) {
    QmlWarningCollector warnings;
    Scripted cloud;
    // The second webhook has no name and is disabled, so the list has to cope with both kinds of
    // row.
    cloud.webhooks = {webhook("w1", "Zapier", "https://hooks.zapier.test/abc", {"session.ended", "todo.exported"}, true),
                      webhook("w2", nullptr, "https://example.test/webhook", {"highlight.created"}, false)};
    WebhookController controller(cloud.environment());
    WebhookController::setRegisteredInstance(&controller);
    Shown s = show("WebhookManagementScreen.qml");
    QQuickWindow *w = s.window.get();
    settle(w);
    EXPECT_TRUE(rozi::test::itemShown(w, "webhooksList"));
    EXPECT_TRUE(rozi::test::itemShown(w, "webhooksCloudSyncBanner"));
    EXPECT_TRUE(rozi::test::itemShown(w, "webhookRow-1"));
    picture(*w, "webhooks-list-" + theme());

    // The controller cannot notice that the script's answer changed, so the test emits the signal
    // itself; the refresh then brings in the emptied list.
    cloud.syncOn = true;
    cloud.webhooks.clear();
    emit controller.cloudSyncChanged();
    rozi::test::runTask(controller.refresh());
    settle(w);
    EXPECT_TRUE(rozi::test::itemShown(w, "webhooksEmpty"));
    EXPECT_FALSE(rozi::test::itemShown(w, "webhooksCloudSyncBanner"));
    picture(*w, "webhooks-empty-" + theme());

    // Sync stays on from the step before, so the banner has to remain hidden in the error state as
    // well.
    cloud.failFetch = true;
    rozi::test::runTask(controller.refresh());
    settle(w);
    EXPECT_TRUE(rozi::test::itemShown(w, "webhooksError"));
    // The text comes from the error code permission-denied; the exception's own message, "no", is
    // not what the page shows.
    EXPECT_EQ(rozi::test::findItem(w, "webhooksErrorText")->property("text").toString(), "You do not have permission to fetch webhooks");
    EXPECT_FALSE(rozi::test::itemShown(w, "webhooksCloudSyncBanner"));
    picture(*w, "webhooks-error-" + theme());
    finish(s);
}

TEST_P(WebhookScreensQml, TheFormRefusesAPlainHttpUrlAndTheSecretDialogOnlyClosesByClose) {
    QmlWarningCollector warnings;
    Scripted cloud;
    // The script holds no webhooks, so the page opens on its empty state, whose create button
    // leads to the form.
    WebhookController controller(cloud.environment());
    WebhookController::setRegisteredInstance(&controller);
    Shown s = show("WebhookManagementScreen.qml");
    QQuickWindow *w = s.window.get();
    settle(w);
    ASSERT_TRUE(rozi::test::clickItem(w, "webhooksEmptyCreate"));
    settle(w);
    ASSERT_TRUE(rozi::test::itemShown(w, "webhookUrlField"));
    rozi::test::findItem(w, "webhookUrlField")->setProperty("text", "http://x");
    // With an event ticked, the URL is the one thing left that can hold Save back.
    ASSERT_TRUE(rozi::test::clickItem(w, "webhookEvent-session.ended"));
    settle(w);
    EXPECT_TRUE(rozi::test::itemShown(w, "webhookUrlError"));
    EXPECT_FALSE(rozi::test::findItem(w, "webhookFormSave")->property("enabled").toBool());
    picture(*w, "webhook-form-" + theme());
    // An empty field is not scolded with an error line, yet it still keeps Save disabled.
    rozi::test::findItem(w, "webhookUrlField")->setProperty("text", "");
    settle(w);
    EXPECT_FALSE(rozi::test::itemShown(w, "webhookUrlError"));
    EXPECT_FALSE(rozi::test::findItem(w, "webhookFormSave")->property("enabled").toBool());
    // The capital scheme shows that https is matched without regard to case.
    rozi::test::findItem(w, "webhookUrlField")->setProperty("text", "HTTPS://hooks.test/webhook");
    settle(w);
    EXPECT_TRUE(rozi::test::findItem(w, "webhookFormSave")->property("enabled").toBool());
    ASSERT_TRUE(rozi::test::clickItem(w, "webhookFormCancel"));
    settle(w);

    // The signal is emitted by hand, so the secret dialog is tested without creating a webhook
    // first.
    emit controller.secretReady("https://hooks.test/webhook", "whsec_shown_once");
    settle(w);
    ASSERT_TRUE(rozi::test::itemShown(w, "webhookSecretText"));
    EXPECT_EQ(rozi::test::findItem(w, "webhookSecretText")->property("text").toString(), "whsec_shown_once");
    picture(*w, "webhook-secret-" + theme());
    // A Popup closes on Escape by default, so this fails if the dialog loses its own close policy.
    QTest::keyClick(w, Qt::Key_Escape);
    settle(w);
    EXPECT_TRUE(rozi::test::itemShown(w, "webhookSecretText")) << "back does not close it";
    ASSERT_TRUE(rozi::test::clickItem(w, "webhookSecretClose"));
    settle(w);
    EXPECT_FALSE(rozi::test::itemShown(w, "webhookSecretText"));
    finish(s);
}

TEST_P(WebhookScreensQml, TheSelectionCountsItsTicksAndRefusesNone) {
    QmlWarningCollector warnings;
    // No controller is registered here: the dialog gets its rows through choose alone.
    Shown s = show("WebhookSelectionDialog.qml");
    QQuickWindow *w = s.window.get();
    QVariantList rows{QVariantMap{{"id", "w1"}, {"displayName", "Zapier"}, {"shortUrl", "hooks.zapier.test/abc"}},
                      QVariantMap{{"id", "w2"}, {"displayName", "https://example.test/webhook"}, {"shortUrl", "example.test/webhook"}}};
    // Untyped parameters of a QML function are QVariants, so the list is wrapped in one to match
    // the signature.
    QMetaObject::invokeMethod(s.root.get(), "choose", Q_ARG(QVariant, QVariant(rows)));
    settle(w);
    // Every row starts out ticked, hence the count of 2 before any click.
    EXPECT_EQ(rozi::test::findItem(w, "webhookSelectionConfirm")->property("text").toString(), "Export (2)");
    picture(*w, "webhook-selection-" + theme());
    // The two clicks untick both rows: the count goes from 2 to 0, the label drops its number,
    // Save's counterpart is disabled and the error line appears.
    ASSERT_TRUE(rozi::test::clickItem(w, "webhookSelectionCheck-0"));
    ASSERT_TRUE(rozi::test::clickItem(w, "webhookSelectionCheck-1"));
    settle(w);
    EXPECT_EQ(rozi::test::findItem(w, "webhookSelectionConfirm")->property("text").toString(), "Export");
    EXPECT_FALSE(rozi::test::findItem(w, "webhookSelectionConfirm")->property("enabled").toBool());
    EXPECT_TRUE(rozi::test::itemShown(w, "webhookSelectionError"));
    finish(s);
}

// The dialog is made once and chosen from again on each export, so its rows are replaced at run
// time: here 12 choices of one to five webhooks, each laid out again at once (the freed rows
// deleted, the dialog's width flipped) must never read a freed row, and the last rows keep their
// place and names with the error line and the buttons below them.
TEST_P(WebhookScreensQml, RowsReplacedByANewChoiceWhileTheDialogIsLaidOutAgainAreNeverReadOnceFreed) {
    QmlWarningCollector warnings;
    Shown s = show("WebhookSelectionDialog.qml");
    QQuickWindow *w = s.window.get();
    // Round r gives 1 + r % 5 rows: one for round 0, five for round 4, one again for round 5 and
    // two for round 11. The round is part of each name, so a row left over from an earlier choice
    // can be told apart.
    const auto rows = [](int round) {
        QVariantList out;
        for (int i = 0; i < 1 + round % 5; ++i)
            out << QVariantMap{{"id", QStringLiteral("w%1").arg(i)}, {"displayName", QStringLiteral("Hook %1 of round %2").arg(i).arg(round)},
                               {"shortUrl", QStringLiteral("hooks.example.test/%1").arg(i)}};
        return out;
    };
    QMetaObject::invokeMethod(s.root.get(), "choose", Q_ARG(QVariant, QVariant(rows(1))));
    settle(w);
    const qreal wide = s.root->property("width").toReal();
    // A width that is still zero would make the narrower one below negative and the flips
    // meaningless.
    ASSERT_GT(wide, 100);
    for (int round = 0; round < 12; ++round) {
        QMetaObject::invokeMethod(s.root.get(), "choose", Q_ARG(QVariant, QVariant(rows(round))));
        for (int i = 0; i < 2; ++i) {
            // Plain processEvents leaves deferred deletions waiting here, so they are sent
            // explicitly; the old rows are really gone before the width changes.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // Setting an equal width would lay nothing out, so it alternates between wide and wide
            // - 60. Two passes per round give two real changes and end at wide again.
            s.root->setProperty("width", s.root->property("width").toReal() == wide ? wide - 60 : wide);
        }
        QCoreApplication::processEvents();
    }
    s.root->setProperty("width", wide);
    settle(w);
    // Has to stay the final round of the loop above, as the row count and the names expected below
    // are worked out from it: 1 + 11 % 5 = 2 rows.
    const int last = 11;
    QStringList names;
    for (int i = 0; i < 1 + last % 5; ++i) names << QStringLiteral("webhookSelectionRow-%1").arg(i);
    auto *content = s.root->property("contentItem").value<QQuickItem *>();
    ASSERT_TRUE(content);
    // The helper's answer is compared as text, so a failure prints what it found instead of a bare
    // false.
    EXPECT_EQ(rozi::test::rowsLaidOutIn(content, names).toStdString(), "");
    for (int i = 0; i < names.size(); ++i)
        EXPECT_TRUE(rozi::test::showsText(rozi::test::findItem(content, names[i]), QStringLiteral("Hook %1 of round %2").arg(i).arg(last))) << i;
    // Both rows of the last choice start ticked, so one click leaves a count of 1.
    ASSERT_TRUE(rozi::test::clickItem(w, "webhookSelectionCheck-1"));
    settle(w);
    EXPECT_EQ(rozi::test::findItem(w, "webhookSelectionConfirm")->property("text").toString(), "Export (1)");
    QQuickItem *confirm = rozi::test::findItem(w, "webhookSelectionConfirm");
    QQuickItem *lastRow = rozi::test::findItem(content, names.last());
    // Both points are mapped into the content item so that they can be compared: the top edge of
    // the button must not lie above the bottom edge of the last row.
    EXPECT_GE(confirm->mapToItem(content, QPointF(0, 0)).y(), lastRow->mapToItem(content, QPointF(0, lastRow->height())).y())
        << "the buttons are drawn over the rows";
    picture(*w, "webhook-selection-replaced-" + theme());
    finish(s);
}

// The names replace the default index, so a failing run says which theme it was.
INSTANTIATE_TEST_SUITE_P(App, WebhookScreensQml, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? std::string("dark") : std::string("light"); });

}  // namespace
