// The chat page's stand-in with a shown live suggestion, offscreen in light and dark: the item is
// revealed progressively and read as plain text, its follow-up chips show, the earlier item loses
// its chips, the highlight button's slot is there, and no QML warning is printed. With
// ROZI_SCREENSHOT_DIR set the page is saved as PNGs to look at.
#include "features/chat/conversation_history_controller.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/service_registry.h"
#include "shell/app_frame.h"
#include "shell/app_shell.h"
#include "support/run_task.h"
#include "ui/style/rozi_style.h"
#include "ui/theme/theme_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Global because a Qt message handler is a plain function pointer that cannot carry a pointer to
// the fixture.
QStringList g_warnings;
QtMessageHandler g_previous = nullptr;
// Keeps warnings and anything graver, then passes every message on to the handler that was there
// before, so the test's output stays complete.
void collect(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (type != QtDebugMsg && type != QtInfoMsg) g_warnings << message;
    if (g_previous) g_previous(type, context, message);
}

// Depth-first over the visual children, returning the first match or null. Items made by a QML
// view are reached through childItems, while their QObject parent may be a different object, so a
// search by ownership could miss them.
QQuickItem *find(QQuickItem *item, const QString &name) {
    if (!item) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = find(child, name)) return found;
    return nullptr;
}

class LiveSuggestionsStandIn : public ::testing::Test {
protected:
    // The preferences store lives in a temporary folder, so a run neither reads nor changes the
    // real settings. The message handler goes in before the theme, the shell and the engine are
    // used, so that their warnings count too.
    void SetUp() override {
        prefs_ = std::make_unique<PreferencesStore>(dir_.path() + QStringLiteral("/prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        // A function-local static runs its initialiser once per process, so the style is applied
        // once however many tests use the fixture.
        static const bool styled = (RoziStyle::apply(), true);
        (void)styled;
        g_warnings.clear();
        g_previous = qInstallMessageHandler(collect);
        theme_ = registry().put(std::make_unique<ThemeService>());
        AppFrame::create(nullptr, nullptr);
        AppShell::create(nullptr, nullptr);
        engine_.addImportPath(QStringLiteral("qrc:/"));
        // The page then shows the same controller the test fills and inspects.
        ConversationHistoryController::setRegisteredInstance(&chat_);
    }
    // The window goes first, while the controller and services its bindings use still exist. The
    // registered pointers are cleared because the objects behind them die with the fixture.
    void TearDown() override {
        window_.reset();
        ConversationHistoryController::setRegisteredInstance(nullptr);
        qInstallMessageHandler(g_previous);
        registry().removeAll();
        PreferencesStore::setInstance(nullptr);
    }
    // Timers and Qt events can queue work for each other, hence several rounds. Advancing by zero
    // lets no virtual time pass, so a text being revealed stays partly revealed.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            clock_->advance(0ms);
            QCoreApplication::processEvents();
        }
    }
    // Builds a new window with the page inside it, or returns null if the page cannot be created;
    // callers must check.
    QQuickItem *show() {
        window_ = std::make_unique<QQuickWindow>();
        window_->resize(900, 640);
        QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/Rozi/LiveSuggestionsStandIn.qml")));
        // Expected, not asserted: gtest's fatal assertions need a function that returns void.
        EXPECT_FALSE(component.isError()) << component.errorString().toStdString();
        auto *item = qobject_cast<QQuickItem *>(component.create());
        if (!item) return nullptr;
        item->setParentItem(window_->contentItem());
        // The line above only makes the item visible in the window; this one gives the window
        // ownership, so resetting window_ deletes the page as well.
        item->setParent(window_.get());
        item->setSize(QSizeF(900, 640));
        window_->show();
        settle();
        return item;
    }

    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> window_;
    // Owned by the registry and not valid after removeAll.
    ThemeService *theme_ = nullptr;
    ConversationHistoryController chat_;
};

TEST_F(LiveSuggestionsStandIn, ShowsTheRevealedSuggestionWithItsFollowUpsAndTheHighlightSlot) {
    const QString earlier = QStringLiteral("Earlier: confirm who signs the renewal.");
    const QString message =
        QStringLiteral("Ask who owns the Q3 budget sign-off before the vote <b>today</b>; the finance lead mentioned a freeze.");
    rozi::test::runTask(chat_.addSystemMessageStreaming(earlier, {QStringLiteral("Who signs?")}, std::nullopt));
    // Added second, so it becomes entry 0 and the earlier suggestion moves to entry 1.
    rozi::test::runTask(chat_.addSystemMessageStreaming(message, {QStringLiteral("Who signs off?"), QStringLiteral("What freeze?")},
                                                        QStringLiteral("Confirm the Q3 budget owner")));
    // Light runs first and is the pass that sees the reveal. The controller outlives the window,
    // so by the dark pass the text is already complete.
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        rozi::test::runTask(theme_->updateThemeMode(dark ? ThemeMode::Dark : ThemeMode::Light));
        QQuickItem *page = show();
        ASSERT_TRUE(page);
        QQuickItem *text = find(page, QStringLiteral("liveSuggestionText_0"));
        ASSERT_TRUE(text);
        if (!dark) {
            EXPECT_LT(text->property("text").toString().size(), message.size()) << "revealed step by step";
            clock_->advance(1s);
            settle();
            // Looked up again because the view may have replaced the item while the clock moved.
            text = find(page, QStringLiteral("liveSuggestionText_0"));
            ASSERT_TRUE(text);
        }
        // The literal <b> tags are part of the expected text.
        EXPECT_EQ(text->property("text").toString(), message);
        EXPECT_EQ(find(page, QStringLiteral("liveSuggestionText_1"))->property("text").toString(), earlier);
        EXPECT_EQ(text->property("textFormat").toInt(), int(Qt::PlainText)) << "model text is never rendered as markup";
        EXPECT_TRUE(find(page, QStringLiteral("highlightButtonSlot")));
        EXPECT_EQ(chat_.conversationHistory()[1]->followUps, QStringList()) << "the earlier item's chips are cleared";
        EXPECT_EQ(chat_.conversationHistory()[0]->followUps.size(), 2);
        if (const QByteArray out = qgetenv("ROZI_SCREENSHOT_DIR"); !out.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(out));
            window_->grabWindow().save(QString::fromLocal8Bit(out) + (dark ? "/live_suggestions_dark.png" : "/live_suggestions_light.png"));
        }
        // Closed before the next pass builds its own window.
        window_.reset();
    }
    // Checked after both passes, so a warning from either theme fails the test.
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join("\n").toStdString();
}

}  // namespace
