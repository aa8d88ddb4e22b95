// The topic details screen's QML offscreen, light and dark, without QML warnings: the overlay, its
// header, and the sessions, highlights, settings and to-dos tabs over a scripted state, driven by
// clicks.
#include "features/topic_details/topic_details_overlay_state.h"
#include "../../../support/topic_details_sources_twin.h"
#include "features/topic_details/topic_settings_tab_model.h"

#include "runtime/clock.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/toast_capture.h"
#include "support/virtual_animation_driver.h"
#include "ui/style/rozi_style.h"
#include "ui/theme/app_fonts.h"
#include "ui/theme/component_theme.h"

#include <QAccessible>
#include <QDir>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickWindow>

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// Saves what the window shows at this moment as a PNG, and only when ROZI_SCREENSHOT_DIR is set;
// without it the function returns before grabbing, so no test depends on the picture. Call it once
// the layout has settled, since it does not wait for animations itself. Two calls with the same
// name write to the same path, which is why the callers put the width and the theme into the name.
void picture(QQuickWindow &window, const QString &name) {
    const QByteArray out = qgetenv("ROZI_SCREENSHOT_DIR");
    if (out.isEmpty()) return;
    // mkpath also succeeds for a directory that exists already, so each call can ask for it
    // without checking first.
    QDir().mkpath(QString::fromLocal8Bit(out));
    window.grabWindow().save(QString::fromLocal8Bit(out) + u'/' + name + QStringLiteral(".png"));
}

// Builds a session row with the keys that the state and the checks read. The number is the local
// id and the text the cloud id; tests recognise a session by the latter, as in the check for "b".
// The topic_id of 5 is the id that topic() gives its topic, so rows and topic belong together.
Json session(qint64 id, const char *cloud, const char *title, const char *date) {
    return Json{{"id", id}, {"firestore_id", cloud}, {"title", title}, {"date", date}, {"duration", 42}, {"topic_id", 5}};
}

// The common script for the sources behind the state: one signed-in user, two sessions, one
// highlight, a short chat and one quick prompt. Tests that need more take the returned value and
// replace single callbacks before they construct the state from it. Changing a text, an id or the
// order of rows here therefore reaches nearly every test below.
TopicDetailsTwin scripted() {
    TopicDetailsTwin e;
    // The same id as the userId in topic(), so the scripted topic belongs to the signed-in user.
    e.currentUid = [] { return QStringLiteral("u1"); };
    e.loadOwnSessions = [](Topic, TopicDetailsOverlayState::PageCallback) -> QCoro::Task<TopicDetailsOverlayState::SessionLoad> {
        TopicDetailsOverlayState::SessionLoad load;
        // The order matters: session "a" is expected as row 0 and session "b" as row 1, and
        // several tests open the second row and then look for "b". The dates fall in the same
        // order, newest first.
        load.rows = {session(1, "a", "Weekly sync", "2026-12-20T10:00:00.000"), session(2, "b", "Budget review", "2026-12-18T09:30:00.000")};
        co_return load;
    };
    // Hydration never ends here: the embedded session details screen is not part of this test.
    e.fullSession = [](std::optional<qint64>, std::optional<QString>, std::optional<QString>) -> QCoro::Task<std::optional<Json>> {
        // A day on the Clock lies far beyond the steps of 10 ms, 100 ms and 1 s by which the tests
        // move time, so the coroutine stays suspended here and the nullopt below is not delivered
        // while a test is checking.
        co_await Clock::instance().sleep(std::chrono::hours(24));
        co_return std::nullopt;
    };
    e.highlights = [] {
        // The highlight names session "a", one of the two scripted sessions, which gives its
        // session tag something to open. The timestamp is a fixed UTC moment, so neither the wall
        // clock nor the machine's time zone decides its value.
        Highlight h;
        h.localId = QStringLiteral("1");
        h.sessionFirestoreId = QStringLiteral("a");
        h.timestamp = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
        h.timeIndex = 125'000;
        h.title = QStringLiteral("Budget is due Friday");
        h.mainIdea = QStringLiteral("The budget goes to finance on Friday.");
        return std::vector<Highlight>{h};
    };
    // The topic's stored chat: one answered question.
    e.chat.watchHistory = [](std::optional<qint64>, std::optional<QString>, std::function<void(std::vector<TopicChatItem>)> onList,
                             std::function<void(QString)>) -> std::function<void()> {
        TopicChatItem question;
        question.id = QStringLiteral("q1");
        question.message = QStringLiteral("What was decided?");
        question.timestamp = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
        // The answer starts as a copy of the question and then replaces its id, sender, message
        // and time. The question keeps the default sender, and the answer's time is set five
        // seconds later so that the two have a definite order.
        TopicChatItem answer = question;
        answer.id = QStringLiteral("a1");
        answer.sender = ChatItemSender::ai;
        answer.message = QStringLiteral("The **budget** goes to finance on Friday.");
        answer.timestamp = question.timestamp.addSecs(5);
        // The list is delivered inside the call, before the watcher's stop function is returned,
        // and it holds the newer item first. Nothing is sent later.
        onList({answer, question});
        // Since no watch keeps running, there is nothing to stop and the returned function can be
        // empty. It still has to be a callable one, because calling an empty std::function throws.
        return [] { };
    };
    e.chat.quickPrompts = [](const Topic &, const std::vector<Json> &) {
        // One option is enough for chatSuggestedPrompt_0 to exist. The short text differs from the
        // display text, while the text to send is the display text itself.
        QuickPromptOption option;
        option.meetingTypeId = QStringLiteral("business_meetings");
        option.promptKey = QStringLiteral("v11:0:0");
        option.displayText = QStringLiteral("What are the open questions?");
        option.shortText = QStringLiteral("Open questions");
        option.sendText = option.displayText;
        return QList<QuickPromptOption>{option};
    };
    return e;
}

// Builds the user's own topic with the id that the session rows refer to. Call it after the
// virtual clock is in place: updatedAt is read from the Clock, and a topic made earlier would
// carry a time from another clock than the one the state sees. Tests change single fields on the
// returned copy.
Topic topic() {
    Topic t;
    t.id = 5;
    t.userId = QStringLiteral("u1");
    t.name = QStringLiteral("Budget planning");
    t.description = QStringLiteral("Numbers for 2027");
    // The colour is stored as six hex digits without a leading '#'. The header test relies on this
    // form: it stores "1e3a8a" and expects "#1e3a8a" to be drawn.
    t.color = QStringLiteral("fde68a");
    t.iconName = QStringLiteral("57559");
    t.updatedAt = Clock::instance().now();
    // A stored overview that is still valid: the overview tab shows it without generating.
    t.cachedOverview = QStringLiteral(
        R"({"topicName":"Budget planning","sessionType":"business_meetings","overviewParagraphs":["The budget for 2027 is taking shape: )"
        R"(finance wants the numbers by Friday.","Hiring stays frozen until the review."],"insightSections":[)"
        R"({"sectionId":"action_items","title":"Action Items","items":[{"type":"task","text":"[P1] Send the budget","owner":"Ana",)"
        R"("dueDate":"2027-01-08","additionalContext":"Finance asked twice."},{"type":"task","text":"[P2] Book a room"},)"
        R"({"type":"task","text":"Call Ben"},{"type":"task","text":"Check travel"},{"type":"task","text":"Draft memo"},)"
        R"({"type":"task","text":"Sixth item"}]},{"sectionId":"next_agenda","title":"x","items":[{"type":"bullet","text":"Budget sign-off"}]}],)"
        R"("metadata":{"sessionCount":2,"insightsEnabled":true,"generatedAt":null},"prepNote":null})");
    // Setting both times to the same moment means that the topic has not changed since its
    // overview was made. An earlier value here would describe an overview older than the topic.
    // The stored action_items section holds six entries, and the overview case at width 1000
    // expects a view-all control for it.
    t.overviewUpdatedAt = t.updatedAt;
    return t;
}

// One load of one QML file at one size. The items in `shown` must be visible once the layout has
// settled; if `click` is set, that item is then clicked and those in `shownAfter` must be visible.
// The last three fields have defaults, so a row without a click can end after `shown`.
struct Case {
    const char *file;
    // "chat" is accepted too and binds the chat object of the state. A null pointer passes no
    // initial property at all, as for the overlay, which is then checked without a screen.
    const char *property;  // "screen", "model" or none
    int width;
    std::vector<const char *> shown;
    const char *click = nullptr;
    std::vector<const char *> shownAfter = {};
    // Rows with long content raise this, to 1000 for the wide overview and 1500 for the settings,
    // so that the items they look for or click have room in the window.
    int height = 720;
};

// Each combination of theme and case gets its own clock, state, engine and window, so no selection
// or open sheet carries over from one row of the table to the next. An ASSERT that fails ends the
// whole test, while a failed EXPECT lets the remaining cases run; the text in `what` tells which
// combination a message belongs to.
TEST(TopicDetailsQml, EachFileLoadsInBothThemesAndShowsItsContent) {
    // The comma expression runs the style and font set-up and then yields true, which gives the
    // static something to hold. As a local static it runs once, on the first pass through this
    // test and before the first engine is made. The other tests that load QML hold the same line,
    // so each can also be run alone.
    static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
    (void)styled;
    // Rows with a click but an empty `shownAfter` are not left unchecked: their effect is read
    // from the state further down, where the code compares the name of the clicked item.
    const Case cases[] = {
        {"TopicDetailsOverlay.qml", nullptr, 1000, {"topicDetailsOverlay"}},
        {"TopicDetailsHeader.qml", "screen", 1000, {"topicDetailsName", "topicDetailsMetadata", "topicTab_sessions"}},
        {"TopicDetailsHeader.qml", "screen", 700, {"topicDetailsName", "topicDetailsDescription", "topicTab_settings"}},
        {"TopicSessionsTab.qml", "screen", 1000, {"topicSessionsList", "topicSessionRow_1"}, "topicSessionRow_1", {}},
        {"TopicSessionsTab.qml", "screen", 700, {"topicSessionsList"}, "topicSessionRow_0", {"topicSessionSheet"}},
        {"TopicHighlightsTab.qml", "screen", 1000, {"topicHighlightRow_0", "topicHighlightDetail", "topicHighlightSessionTag"},
         "topicHighlightSessionTag", {}},
        {"TopicHighlightsTab.qml", "screen", 700, {"topicHighlightRow_0"}, "topicHighlightRow_0",
         {"topicHighlightSheet", "topicHighlightCard", "highlightCardShare", "highlightCardDelete"}},
        {"TopicOverviewTab.qml", "screen", 1000, {"topicOverviewHeading", "topicOverviewParagraph_0", "topicOverviewSection_next_agenda",
                                                   "topicOverviewLastGenerated", "topicOverviewViewAll_action_items"}},
        {"TopicOverviewTab.qml", "screen", 1500, {"topicOverviewParagraph_1", "topicOverviewSection_action_items"},
         "topicOverviewShareButton", {"topicOverviewCopyAsMarkdown"}, 1000},
        {"TopicChatTab.qml", "chat", 700, {"topicChatList", "topicChatItem_0", "topicChatItem_1", "topicChatInput", "chatSuggestedPrompt_0"},
         "chatMoreButton", {"promptsSheetCloseButton"}},
        {"TopicChatColumn.qml", "screen", 700, {"topicChatLayoutPicker", "topicChatTab", "topicChatItem_1"}},
        {"TopicSettingsTab.qml", "model", 1000, {"topicSettingsName", "topicSettingsColor_0", "context-attach-files", "topicSettingsDangerZone"},
         "topicSettingsEmojiMode", {"topicSettingsEmoji_0", "topicSettingsCustomEmoji"}, 1500},
    };
    for (bool dark : {false, true}) {
        for (const Case &c : cases) {
            const std::string what = std::string(c.file) + " " + std::to_string(c.width) + (dark ? " dark" : " light");
            // The order of these locals matters. The clock comes first because the scripted topic
            // and the state read the time from it, and the collector stands before the engine so
            // that warnings from loading are caught as well. Destruction runs the other way round,
            // so the state is gone before the clock it used.
            ScopedVirtualClock clock;
            QmlWarningCollector warnings;
            ScopedVirtualAnimationClock animations;
            // The state is declared before the engine and the root because the QML holds a plain
            // pointer to it. It has to outlive both, also when an ASSERT leaves the loop body
            // early.
            TopicDetailsOverlayState state(scripted());
            // No window exists yet, so the state is told the width directly. The item is later
            // given the same c.width; with two different values the state would choose its layout
            // for another size than the one being drawn.
            state.setWindowWidth(c.width);
            state.open(topic());
            // Lets the work that open() has started run before any QML is made, so the files are
            // created over loaded sessions and highlights. The full session stays pending, as its
            // sleep is a day long.
            clock->advance(10ms);
            // The tab is loaded on its own, without the header whose tab buttons would select it,
            // so the state has to be switched by hand.
            if (std::string(c.file) == "TopicSessionsTab.qml") state.selectTab(QStringLiteral("sessions"));
            QQmlEngine engine;
            engine.addImportPath(QStringLiteral("qrc:/"));
            QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Rozi/") + QString::fromLatin1(c.file)));
            ASSERT_FALSE(component.isError()) << what << component.errorString().toStdString();
            // Initial properties are set before the bindings are evaluated for the first time.
            // Setting them after creation would let the bindings run once against a missing screen
            // or model, and any warning from that would fail the check at the end.
            QVariantMap initial;
            if (c.property && std::string(c.property) == "screen") initial[QStringLiteral("screen")] = QVariant::fromValue<QObject *>(&state);
            if (c.property && std::string(c.property) == "chat") initial[QStringLiteral("chat")] = QVariant::fromValue<QObject *>(state.chat());
            if (c.property && std::string(c.property) == "model") initial[QStringLiteral("model")] = QVariant::fromValue<QObject *>(state.settings());
            std::unique_ptr<QObject> root(component.createWithInitialProperties(initial));
            ASSERT_TRUE(root) << what << component.errorString().toStdString();
            // The theme is a singleton of this engine, and its type can be looked up by now
            // because the component has loaded the module. The switch comes after creation here,
            // so the dark runs also cover bindings that have to follow a change of theme.
            if (auto *theme = engine.singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"))) theme->setDark(dark);
            QQuickWindow window;
            window.resize(c.width, c.height);
            auto *item = qobject_cast<QQuickItem *>(root.get());
            // This sets the visual parent only. The unique_ptr still owns the item, which is why
            // root.reset() further down can destroy it while the window is alive.
            item->setParentItem(window.contentItem());
            item->setSize(QSizeF(c.width, c.height));
            window.show();
            // Moves the animations on by 4 x 100 ms and then lets the layout come to rest. It
            // belongs after every input that starts a transition and before the next look at the
            // items, which might otherwise be caught half-way in or out.
            const auto settle = [&] {
                for (int i = 0; i < 4; ++i) animations.advance(100ms);
                rozi::test::settleLayout(&window);
            };
            settle();
            for (const char *name : c.shown) EXPECT_TRUE(rozi::test::itemShown(&window, QString::fromLatin1(name))) << what << ": " << name;
            // chopped(4) removes ".qml", so the sessions tab at 700 in the dark theme is saved as
            // "TopicSessionsTab-700-dark.png". The picture is taken before the click.
            picture(window, QString::fromLatin1(c.file).chopped(4) + u'-' + QString::number(c.width) + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
            if (c.click) {
                EXPECT_TRUE(rozi::test::clickItem(&window, QString::fromLatin1(c.click))) << what << ": " << c.click;
                settle();
                for (const char *name : c.shownAfter)
                    EXPECT_TRUE(rozi::test::itemShown(&window, QString::fromLatin1(name))) << what << " after the click: " << name;
            }
            // A std::string must not be made from a null pointer, and rows without a click hold
            // one, so null is turned into an empty text before the comparison. The same form is
            // used in the checks that follow.
            if (std::string(c.click ? c.click : "") == "topicSessionRow_1") {
                // The ASSERT protects the next line, which dereferences the selection. Row 1 of
                // the scripted sessions is "b", so a click that selected the first row would be
                // noticed.
                ASSERT_TRUE(state.selectedSession()) << what;
                EXPECT_EQ((*state.selectedSession())["firestore_id"], "b") << what << ": the tapped row is selected";
            }
            if (std::string(c.click ? c.click : "") == "topicHighlightSessionTag")
                EXPECT_EQ(state.currentTab(), QStringLiteral("sessions")) << what << ": the tag opens the session";
            if (std::string(c.click ? c.click : "") == "chatMoreButton") EXPECT_TRUE(state.chat()->promptsSheetOpen()) << what;
            if (std::string(c.click ? c.click : "") == "topicSettingsEmojiMode") EXPECT_TRUE(state.settings()->useEmoji()) << what;
            if (auto *theme = engine.singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"))) theme->setDark(false);
            // The root is destroyed before the warnings are read, so that warnings raised while
            // the items are torn down count as well. The theme has been put back to light by then,
            // and that change is covered in the same way.
            root.reset();
            EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << what << ": " << QmlWarningCollector::warnings().join("\n").toStdString();
        }
    }
}

// Beside the chat column of a small window the medium layout's tab is only about 330 pixels wide:
// too small for the 272-pixel list beside readable details, it shows the list across the tab and
// opens a tapped highlight over it; with room, the details stand beside the list.
TEST(TopicDetailsQml, AHighlightsTabTooSmallForTheListAndTheDetailsOpensATappedHighlightOverTheList) {
    static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
    (void)styled;
    // Describes one width of the tab and whether the highlight then opens over the list. The flag
    // steers each expectation below: the width of the list, whether the details stand beside it,
    // and whether a tap brings up the card.
    struct Width {
        int tab;
        bool overTheList;
    };
    for (const Width w : {Width{333, true}, Width{1000, false}}) {
        SCOPED_TRACE(w.tab);
        ScopedVirtualClock clock;
        QmlWarningCollector warnings;
        ScopedVirtualAnimationClock animations;
        TopicDetailsOverlayState state(scripted());
        // The state's width stays at 800 in both runs while only the tab's own width differs, so
        // the different arrangement can come from nothing but the room the tab itself has.
        state.setWindowWidth(800);  // the medium layout
        state.open(topic());
        clock->advance(10ms);
        LoadedQml qml = loadQml(QStringLiteral("TopicHighlightsTab {}"), {w.tab, 600});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        // Here the screen arrives after the tab has been created, unlike the initial properties of
        // the first test. The collector is already running, so the tab's bindings must also get
        // through the moment without a screen without a warning.
        qml.root->setProperty("screen", QVariant::fromValue<QObject *>(&state));
        QQuickWindow *window = qml.window.get();
        const auto settle = [&] {
            for (int i = 0; i < 4; ++i) animations.advance(100ms);
            rozi::test::settleLayout(window);
        };
        settle();
        auto *list = qml.find<QQuickItem>(QStringLiteral("topicHighlightsList"));
        ASSERT_TRUE(list);
        // Too narrow, the list fills the tab and is 333 wide; with a tab of 1000 it keeps its
        // fixed 272 and leaves the rest to the details.
        EXPECT_DOUBLE_EQ(list->width(), w.overTheList ? w.tab : 272);
        EXPECT_EQ(rozi::test::itemShown(window, QStringLiteral("topicHighlightDetail")), !w.overTheList);
        ASSERT_TRUE(rozi::test::clickItem(window, QStringLiteral("topicHighlightRow_0")));
        settle();
        // In the wide run the tapped highlight is shown by the details beside the list, so no card
        // may appear. The same click thus has opposite expectations in the two runs.
        EXPECT_EQ(rozi::test::itemShown(window, QStringLiteral("topicHighlightCard")), w.overTheList);
        if (w.overTheList) {
            // Widened and narrowed again, the opened highlight does not come back untapped.
            auto *tab = qobject_cast<QQuickItem *>(qml.root.get());
            ASSERT_TRUE(tab);
            // The narrow tab with its open card grows from 333 to 1000, where the card has to go,
            // and then shrinks back to 333. If the tab merely hid the card while it was wide, the
            // card would return at the last step although nobody tapped.
            tab->setWidth(1000);
            settle();
            EXPECT_FALSE(rozi::test::itemShown(window, QStringLiteral("topicHighlightCard")));
            tab->setWidth(w.tab);
            settle();
            EXPECT_FALSE(rozi::test::itemShown(window, QStringLiteral("topicHighlightCard")));
        }
        qml.root.reset();
        EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
    }
}

// The topic's lists by keyboard: the highlights and the sessions are one Tab stop each whose Up and
// Down move the focus ring over the rows, a reader hears the row the ring is on, and Space, Return
// or Enter open it; a highlight or a session opened over the narrow list takes the keyboard and
// Escape hands it back; the compact sessions drop-down opens from the keys and takes the focus back once a session
// is picked.
TEST(TopicDetailsQml, TheKeyboardWalksTheTopicsListsAndOpensARow) {
    static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
    (void)styled;
    // This local type hides the Case of the first test inside this function. The window width goes
    // to the state and picks its layout, while the tab width is the size the file is really given;
    // for the highlights over the list they differ, 800 against 333.
    struct Case {
        const char *name;
        const char *tab;
        int windowWidth;  // the layout's
        int tabWidth;
        const char *stop;  // what Tab reaches
        const char *ringOf1;  // the focus ring of the second row, or of the drop-down
        Qt::Key key;
        const char *opened;  // what the key shows
    };
    // The keys vary over Return, Enter and Space so that each of them is tried as an opener. The
    // sessions beside their details name no opened item: the embedded details never finish loading
    // with these sources, so that row is judged by the selected session alone.
    const Case cases[] = {
        {"highlights beside the details", "TopicHighlightsTab", 1000, 1000, "topicHighlightsList", "topicHighlightRowFocusRing", Qt::Key_Return,
         "topicHighlightDetail"},
        {"highlights over the list", "TopicHighlightsTab", 800, 333, "topicHighlightsList", "topicHighlightRowFocusRing", Qt::Key_Enter,
         "topicHighlightCard"},
        {"sessions beside the details", "TopicSessionsTab", 1000, 1000, "topicSessionsList", "topicSessionRowFocusRing", Qt::Key_Space, nullptr},
        {"sessions drop-down", "TopicSessionsTab", 800, 600, "topicSessionSelect", "topicSessionSelectFocusRing", Qt::Key_Space,
         "topicSessionMenuItem_1"},
        {"sessions over the list", "TopicSessionsTab", 700, 700, "topicSessionsList", "topicSessionRowFocusRing", Qt::Key_Return,
         "topicSessionSheet"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedVirtualClock clock;
        QmlWarningCollector warnings;
        ScopedVirtualAnimationClock animations;
        TopicDetailsTwin sources = scripted();
        // Wraps the scripted callback to add a second highlight. The capture copies the old
        // callback before the assignment replaces it, so calling `first` reaches the original and
        // not this lambda again. The second one is made 60 seconds older to place it after the
        // first, which is the row that Down is expected to reach.
        sources.highlights = [first = sources.highlights] {
            std::vector<Highlight> list = first();
            Highlight older = list.front();
            older.localId = QStringLiteral("2");
            older.title = QStringLiteral("Hiring stays frozen");
            older.timestamp = older.timestamp.addSecs(-60);
            list.push_back(older);
            return list;
        };
        TopicDetailsOverlayState state(std::move(sources));
        state.setWindowWidth(c.windowWidth);
        state.open(topic());
        clock->advance(10ms);
        const bool sessions = QString::fromLatin1(c.tab) == "TopicSessionsTab";
        if (sessions) state.selectTab(QStringLiteral("sessions"));
        LoadedQml qml = loadQml(QString::fromLatin1(c.tab) + QStringLiteral(" {}"), {c.tabWidth, 600});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        qml.root->setProperty("screen", QVariant::fromValue<QObject *>(&state));
        QQuickWindow *window = qml.window.get();
        window->requestActivate();
        // Key events and active focus depend on the window being the active one; without this wait
        // hasActiveFocus() could be false although the right item has the focus.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        const auto settle = [&] {
            for (int i = 0; i < 4; ++i) animations.advance(100ms);
            rozi::test::settleLayout(window);
        };
        const auto key = [&](Qt::Key k) {
            QTest::keyClick(window, k);
            settle();
        };
        settle();
        QQuickItem *stop = qml.find<QQuickItem>(QString::fromLatin1(c.stop));
        ASSERT_TRUE(stop);
        // Nothing has been given the focus so far, so this single Tab also shows that the list or
        // the drop-down is the first stop in the tab.
        key(Qt::Key_Tab);
        ASSERT_TRUE(stop->hasActiveFocus()) << "Tab does not reach " << c.stop;
        const bool dropDown = QString::fromLatin1(c.stop) == "topicSessionSelect";
        const QString secondRow = sessions ? QStringLiteral("topicSessionRow_1") : QStringLiteral("topicHighlightRow_1");
        // The row is looked up again on each call, so no pointer to a row is kept across a key
        // press. The ring is searched inside that row because the rows' rings share one object
        // name; a search from the window could return the ring of another row. For the drop-down
        // the ring belongs to the control itself.
        const auto ringShown = [&] {
            QQuickItem *holder = dropDown ? stop : rozi::test::findItem(window, secondRow);
            QQuickItem *ring = holder ? rozi::test::findItem(holder, QString::fromLatin1(c.ringOf1)) : nullptr;
            return ring && ring->isVisible();
        };
        const QString secondTitle = sessions ? QStringLiteral("Budget review") : QStringLiteral("Hiring stays frozen");
        if (!dropDown) {
            // With the focus just arrived, the second row must not have the ring yet. One Down has
            // to bring it there, which shows that the ring moved and was not drawn on that row all
            // along.
            EXPECT_FALSE(ringShown());
            key(Qt::Key_Down);
            // The reader is asked about the list and not about a row, since the list keeps the
            // focus while the ring moves. The title of the current row is therefore expected in
            // the list's description.
            QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(stop);
            ASSERT_TRUE(reader);
            EXPECT_EQ(reader->role(), QAccessible::List);
            EXPECT_EQ(reader->text(QAccessible::Description), secondTitle);
        }
        // Reached in two ways: for a list after Down has moved the ring to the second row, for the
        // drop-down directly after Tab, because its ring marks the focused control.
        EXPECT_TRUE(ringShown()) << "the focus is not drawn";
        key(c.key);
        if (c.opened) EXPECT_TRUE(rozi::test::itemShown(window, QString::fromLatin1(c.opened))) << c.opened;
        if (dropDown) {
            // The opening key only showed the menu. Two times Down and then Return must pick
            // session "b", which the check on the selected session below confirms, and the focus
            // must return from the menu to the drop-down.
            key(Qt::Key_Down);
            key(Qt::Key_Down);
            key(Qt::Key_Return);
            EXPECT_TRUE(stop->hasActiveFocus()) << "the picked session left the focus nowhere";
        }
        if (sessions) {
            ASSERT_TRUE(state.selectedSession());
            EXPECT_EQ((*state.selectedSession())["firestore_id"], "b") << "the keys opened another session";
        } else {
            EXPECT_EQ(state.selectedHighlightView().value("title").toString(), secondTitle);
        }
        if (QString::fromLatin1(c.opened ? c.opened : "") == "topicHighlightCard") {
            // The focused item is tested for null first, because the focus may have been lost
            // altogether, and only then asked for its name.
            EXPECT_TRUE(window->activeFocusItem() && window->activeFocusItem()->objectName() == "topicHighlightSheetClose")
                << "the opened highlight does not take the keyboard";
            key(Qt::Key_Escape);
            EXPECT_FALSE(rozi::test::itemShown(window, QStringLiteral("topicHighlightCard"))) << "Escape does not close it";
            EXPECT_TRUE(stop->hasActiveFocus()) << "the focus did not come back to the list";
        } else if (QString::fromLatin1(c.opened ? c.opened : "") == "topicSessionSheet") {
            // The covered list no longer takes the keys: Down moves nothing, Escape closes the session.
            QQuickItem *sheet = qml.find<QQuickItem>(QStringLiteral("topicSessionSheet"));
            ASSERT_TRUE(sheet);
            EXPECT_TRUE(sheet->hasActiveFocus()) << "the opened session does not take the keyboard";
            // Up is the key that can tell a difference. The ring stands on index 1, the last of
            // two rows, so a list that still listened would go to 0, whereas Down could leave it
            // at 1 anyway.
            key(Qt::Key_Up);
            EXPECT_EQ(stop->property("keyIndex").toInt(), 1) << "the keys still move the covered list";
            // Escape in a field of the session leaves the field and keeps the session open.
            // (A field of the session's own, as its to-do editor or title are.)
            QQmlComponent fieldType(qml.engine.get());
            // The field is compiled from this text with the tab's own engine. It belongs to `made`
            // and has the sheet only as its visual parent, so it is destroyed at the end of this
            // block, before the tab is taken down.
            fieldType.setData("import QtQuick\nTextInput { width: 100; height: 20; text: \"A new to-do\" }", QUrl());
            std::unique_ptr<QObject> made(fieldType.create());
            auto *field = qobject_cast<QQuickItem *>(made.get());
            ASSERT_TRUE(field) << fieldType.errorString().toStdString();
            field->setParentItem(sheet);
            field->forceActiveFocus(Qt::TabFocusReason);
            // The first Escape may only hand the focus from the field back to the sheet; the
            // session must still be selected afterwards. The second Escape, pressed with the focus
            // on the sheet, is the one that closes it.
            key(Qt::Key_Escape);
            EXPECT_TRUE(state.selectedSession()) << "Escape in a field closed the session";
            EXPECT_TRUE(sheet->hasActiveFocus()) << "Escape in a field did not leave it for the session";
            key(Qt::Key_Escape);
            EXPECT_FALSE(state.selectedSession()) << "Escape does not close the session";
            EXPECT_FALSE(rozi::test::itemShown(window, QStringLiteral("topicSessionSheet")));
            EXPECT_TRUE(stop->hasActiveFocus()) << "the focus did not come back to the list";
            // Tapped while the list has the keyboard, a session takes the keyboard too.
            ASSERT_TRUE(rozi::test::clickItem(window, QStringLiteral("topicSessionRow_0")));
            // The pointer to the sheet found before the close is used again after this step, so
            // the sheet has to be the same item when it is closed and opened again.
            settle();
            EXPECT_TRUE(sheet->hasActiveFocus()) << "a tapped session leaves the keys on the covered list";
        } else if (!dropDown) {
            // Beside the details nothing covers the list, so opening a row must leave the keyboard
            // where it was and let the user walk on.
            EXPECT_TRUE(stop->hasActiveFocus()) << "opening the row took the focus away";
        }
        qml.root.reset();
        EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
    }
}

// The settings tab for a reader and the keyboard: its text fields are named, Tab goes from one colour to
// the next and Space picks it, and the session-context choices are reached by Tab and read with
// their explanation.
TEST(TopicDetailsQml, TheSettingsTabsFieldsAndChoicesAreNamedAndReachedByTab) {
    static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
    (void)styled;
    ScopedVirtualClock clock;
    QmlWarningCollector warnings;
    ScopedVirtualAnimationClock animations;
    TopicDetailsOverlayState state(scripted());
    state.setWindowWidth(1000);
    state.open(topic());
    clock->advance(10ms);
    // Made with its model, as the screen makes it: the files part is built with the tab.
    LoadedQml qml = loadQml(QStringLiteral("TopicSettingsTab { model: settingsModel }"), {1000, 1500}, [&](QQmlEngine &engine) {
        // Runs before the tab is created, because the loaded text already names settingsModel in
        // its binding. The settings object belongs to the state, which is declared earlier and so
        // outlives the engine.
        engine.rootContext()->setContextProperty(QStringLiteral("settingsModel"), state.settings());
    });
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    QQuickWindow *window = qml.window.get();
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    for (int i = 0; i < 4; ++i) animations.advance(100ms);
    rozi::test::settleLayout(window);
    // Returns null for a missing item, so the caller's ASSERT can report which name was not found
    // and no null item is passed on.
    const auto readerOf = [&](const char *name) {
        QQuickItem *item = rozi::test::findItem(window, QString::fromLatin1(name));
        return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    };
    const struct {
        const char *item;
        const char *name;
    } named[] = {{"topicSettingsName", "Topic Name"}, {"topicSettingsContext", "AI context & instructions"}};
    for (const auto &n : named) {
        QAccessibleInterface *reader = readerOf(n.item);
        ASSERT_TRUE(reader) << n.item << " is not there";
        EXPECT_EQ(reader->text(QAccessible::Name), QString::fromLatin1(n.name)) << n.item;
    }
    QQuickItem *first = rozi::test::findItem(window, QStringLiteral("topicSettingsColor_0"));
    QQuickItem *second = rozi::test::findItem(window, QStringLiteral("topicSettingsColor_1"));
    ASSERT_TRUE(first && second);
    // The Tab reason makes this count as focus from the keyboard, as if the user had arrived with
    // Tab. From there one real Tab must lead to the next colour.
    first->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_TRUE(second->hasActiveFocus()) << "Tab does not go from one colour to the next";
    EXPECT_TRUE(rozi::test::findItem(second, QStringLiteral("topicSettingsColorFocusRing"))->isVisible());
    QAccessibleInterface *swatch = QAccessible::queryAccessibleInterface(second);
    ASSERT_TRUE(swatch);
    EXPECT_EQ(swatch->role(), QAccessible::RadioButton);
    // Object names count from 0 and the spoken names from 1, so topicSettingsColor_1 reads "Color
    // 2".
    EXPECT_EQ(swatch->text(QAccessible::Name), "Color 2");
    QTest::keyClick(window, Qt::Key_Space);
    rozi::test::settleLayout(window);
    // The model is asked and not the swatch, so this proves that Space reached the settings; that
    // the swatch shows the choice is checked separately through its checked state.
    EXPECT_TRUE(state.settings()->colors().at(1).toMap().value("selected").toBool()) << "Space does not pick the colour";
    // The colours are made anew: the keyboard stays on the picked one, read as chosen.
    second = rozi::test::findItem(window, QStringLiteral("topicSettingsColor_1"));
    // The swatch and its reader interface are fetched again because picking a colour replaces the
    // items. The pointers from before must not be used after that.
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->hasActiveFocus()) << "picking the colour left the focus nowhere";
    swatch = QAccessible::queryAccessibleInterface(second);
    ASSERT_TRUE(swatch);
    EXPECT_TRUE(swatch->state().checked);
    // A reader's press picks a colour as Space does, and the keyboard stays on it.
    QQuickItem *third = rozi::test::findItem(window, QStringLiteral("topicSettingsColor_2"));
    ASSERT_TRUE(third);
    QAccessibleInterface *pressed = QAccessible::queryAccessibleInterface(third);
    ASSERT_TRUE(pressed && pressed->actionInterface());
    // Goes through the accessibility interface, as a screen reader does, with neither a key nor a
    // mouse event. The focus was on the second colour until now, so finding it on the third shows
    // that the press moved it too.
    pressed->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    rozi::test::settleLayout(window);
    EXPECT_TRUE(state.settings()->colors().at(2).toMap().value("selected").toBool()) << "a reader's press does not pick the colour";
    third = rozi::test::findItem(window, QStringLiteral("topicSettingsColor_2"));
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->hasActiveFocus()) << "a reader's press left the focus nowhere";
    // The model decides whether the session-context choice exists, so these checks run only when
    // it is offered.
    if (state.settings()->showSessionContextChoice()) {
        QQuickItem *build = rozi::test::findItem(window, QStringLiteral("topicSettingsSessionContextBuild"));
        ASSERT_TRUE(build);
        // Reads the item's own Tab flag rather than pressing Tab through all the controls that
        // stand before it.
        EXPECT_TRUE(build->activeFocusOnTab());
        QAccessibleInterface *choice = QAccessible::queryAccessibleInterface(build);
        ASSERT_TRUE(choice);
        EXPECT_EQ(choice->role(), QAccessible::RadioButton);
        EXPECT_FALSE(choice->text(QAccessible::Name).isEmpty());
        EXPECT_FALSE(choice->text(QAccessible::Description).isEmpty());
    }
    qml.root.reset();
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
}

// The icons and the emojis by keyboard and for a reader: each grid is one Tab stop, the ring starts
// on the chosen tile, Right moves it by one and Down by a row, a reader hears the tile it is on,
// Space picks it and the keyboard stays on the grid; a reader's press on a tile picks that one.
TEST(TopicDetailsQml, TheIconAndEmojiGridsAreOneTabStopWalkedByTheArrows) {
    static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
    (void)styled;
    // One of the two grids, with the control from which a single Tab has to lead into it. The flag
    // selects which of the model's lists, and which tile names, belong to the grid.
    struct Grid {
        const char *grid;
        const char *before;  // the control Tab leaves for the grid
        bool emoji;
    };
    for (const Grid g : {Grid{"topicSettingsIcons", "topicSettingsIconSearch", false}, Grid{"topicSettingsEmojis", "topicSettingsEmojiMode", true}}) {
        SCOPED_TRACE(g.grid);
        ScopedVirtualClock clock;
        QmlWarningCollector warnings;
        ScopedVirtualAnimationClock animations;
        TopicDetailsOverlayState state(scripted());
        state.setWindowWidth(1000);
        state.open(topic());
        clock->advance(10ms);
        TopicSettingsTabModel *model = state.settings();
        // Picked before the tab is created, so the tab starts in emoji mode and index 3 is the
        // chosen tile on which the ring should begin. The icon run needs no such step: its start
        // is the icon that the scripted topic already has.
        if (g.emoji) model->selectEmoji(3);
        LoadedQml qml = loadQml(QStringLiteral("TopicSettingsTab { model: settingsModel }"), {1000, 1500}, [&](QQmlEngine &engine) {
            engine.rootContext()->setContextProperty(QStringLiteral("settingsModel"), model);
        });
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QQuickWindow *window = qml.window.get();
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        for (int i = 0; i < 4; ++i) animations.advance(100ms);
        rozi::test::settleLayout(window);
        QQuickItem *grid = rozi::test::findItem(window, QString::fromLatin1(g.grid));
        QQuickItem *before = rozi::test::findItem(window, QString::fromLatin1(g.before));
        ASSERT_TRUE(grid && before);
        const QString tileName = g.emoji ? QStringLiteral("topicSettingsEmoji_") : QStringLiteral("topicSettingsIcon_");
        // The list is read from the model on each call and not kept, since the `selected` flags in
        // it change with each pick.
        const auto tiles = [&] { return g.emoji ? model->emojis() : model->icons(); };
        // Returns the index of the first selected tile, or -1 if none is selected. The same
        // function serves before and after a pick, so the expectations compare plain indexes.
        const auto chosen = [&] {
            const QVariantList list = tiles();
            for (int i = 0; i < list.size(); ++i)
                if (list.at(i).toMap().value("selected").toBool()) return i;
            return -1;
        };
        // The tiles' rings share one object name, so the search starts inside the tile with this
        // index. A tile that does not exist counts as having no ring.
        const auto ringOn = [&](int index) {
            QQuickItem *tile = rozi::test::findItem(window, tileName + QString::number(index));
            QQuickItem *ring = tile ? rozi::test::findItem(tile, QStringLiteral("topicSettingsTileFocusRing")) : nullptr;
            return ring && ring->isVisible();
        };
        const int start = chosen();
        // Everything below is counted from the chosen tile. Without one, the target would be
        // worked out from -1 and point to a wrong tile.
        ASSERT_GE(start, 0);
        before->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window, Qt::Key_Tab);
        ASSERT_TRUE(grid->hasActiveFocus()) << "Tab does not reach the grid";
        EXPECT_TRUE(ringOn(start)) << "the ring does not start on the chosen tile";
        QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(grid);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->role(), QAccessible::List);
        // Taken from the grid itself, as the number of columns is the layout's affair. With a
        // single column there would be no difference between a step to the right and a step down,
        // hence the ASSERT.
        const int columns = grid->property("columns").toInt();
        ASSERT_GT(columns, 1);
        QTest::keyClick(window, Qt::Key_Right);
        QTest::keyClick(window, Qt::Key_Down);
        // The tiles are numbered row by row, so Right adds 1 and Down adds one full row. From
        // emoji 3 in a grid of 8 columns, for example, the ring has to arrive at 3 + 1 + 8 = 12.
        const int target = start + 1 + columns;
        EXPECT_TRUE(ringOn(target)) << "Right and Down do not move the ring by one and by a row";
        picture(*window, QString::fromLatin1(g.grid) + QStringLiteral("-ring"));
        EXPECT_EQ(reader->text(QAccessible::Description), tiles().at(target).toMap().value("name").toString());
        // Needed beside the comparison above: a tile without a name and a reader without a
        // description would both give an empty text and count as equal.
        EXPECT_FALSE(reader->text(QAccessible::Description).isEmpty());
        QTest::keyClick(window, Qt::Key_Space);
        rozi::test::settleLayout(window);
        EXPECT_EQ(chosen(), target) << "Space does not pick the tile";
        EXPECT_TRUE(grid->hasActiveFocus()) << "picking the tile left the focus nowhere";
        // The pick may rebuild the tiles, so the ring is looked up once more; it has to stay on
        // the picked tile and not jump back to the start.
        EXPECT_TRUE(ringOn(target));
        QQuickItem *first = rozi::test::findItem(window, tileName + QStringLiteral("0"));
        ASSERT_TRUE(first);
        QAccessibleInterface *tile = QAccessible::queryAccessibleInterface(first);
        ASSERT_TRUE(tile && tile->actionInterface());
        EXPECT_EQ(tile->role(), QAccessible::RadioButton);
        tile->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        rozi::test::settleLayout(window);
        // The tile chosen before was start + 1 + columns, which is at least 3, so index 0 can only
        // come from the reader's press.
        EXPECT_EQ(chosen(), 0) << "a reader's press does not pick the tile";
        qml.root.reset();
        EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
    }
}

// Narrow, a tapped highlight opens as its detail card: its title, time and sections; share copies
// the title and the main idea (an empty text only tells there is nothing to share) and closes the
// card; delete closes it and asks first, and only "Delete" deletes.
TEST(TopicDetailsQml, TheNarrowHighlightsTabOpensATappedHighlightAsItsDetailCard) {
    static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
    (void)styled;
    // The second run empties both texts of the highlight. It shares the whole path with the first
    // one, so opening, sharing and deleting must also work when there is no text.
    for (const bool emptyTexts : {false, true}) {
        SCOPED_TRACE(emptyTexts ? "empty title and main idea" : "with texts");
        ScopedVirtualClock clock;
        QmlWarningCollector warnings;
        ScopedVirtualAnimationClock animations;
        rozi::test::ToastCapture toasts;
        QStringList copied;
        std::vector<Highlight> deleted;
        TopicDetailsTwin e = scripted();
        // The lambdas write to locals by reference. Both are declared before the state and so
        // still exist whenever the state calls them.
        e.copyText = [&](QString text) { copied << text; };
        e.deleteHighlight = [&](Highlight h) { deleted.push_back(std::move(h)); };
        if (emptyTexts) {
            // The capture takes a copy of the scripted callback before the member is replaced, so
            // the inner call reaches the original list. Only the two texts are cleared; id, time
            // and session stay as they were.
            e.highlights = [highlights = e.highlights] {
                std::vector<Highlight> list = highlights();
                list.front().title.clear();
                list.front().mainIdea.clear();
                return list;
            };
        }
        TopicDetailsOverlayState state(e);
        state.setWindowWidth(700);
        state.open(topic());
        clock->advance(10ms);
        LoadedQml qml = loadQml(QStringLiteral("TopicHighlightsTab {}"), {700, 720});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        // Loading the tab can make another toast overlay current: the toasts go to the capture's.
        ToastOverlay::setCurrent(&toasts.overlay);
        // The screen is set after the capture's overlay has been made the current one, so whatever
        // the tab does with its data from here on reports to the capture.
        qml.root->setProperty("screen", QVariant::fromValue<QObject *>(&state));
        QQuickWindow *window = qml.window.get();
        const auto settle = [&] {
            for (int i = 0; i < 4; ++i) animations.advance(100ms);
            rozi::test::settleLayout(window);
        };
        settle();
        EXPECT_FALSE(rozi::test::itemShown(window, QStringLiteral("topicHighlightCard")));
        ASSERT_TRUE(rozi::test::clickItem(window, QStringLiteral("topicHighlightRow_0")));
        settle();
        ASSERT_TRUE(rozi::test::itemShown(window, QStringLiteral("topicHighlightCard")));
        // A missing item gives a text that no highlight has. With an empty string in its place,
        // the run with empty texts would take a card without a title item for a correct, empty
        // title.
        const auto textOf = [&](const char *name) {
            QQuickItem *item = rozi::test::findItem(window, QString::fromLatin1(name));
            return item ? item->property("text").toString() : QStringLiteral("<missing>");
        };
        EXPECT_EQ(textOf("highlightCardTitle"), emptyTexts ? QString() : QStringLiteral("Budget is due Friday"));
        // The time index of 125'000 is in milliseconds: 125 seconds, that is 2 minutes and 5
        // seconds, shown as "02:05". It is the place in the recording and has nothing to do with
        // the highlight's timestamp.
        EXPECT_EQ(textOf("highlightCardTime"), "02:05");

        ASSERT_TRUE(rozi::test::clickItem(window, QStringLiteral("highlightCardShare")));
        // Read before the layout settles: settling runs the Clock on, and the toast's time ends.
        const QStringList shownToasts = toasts.texts();
        // The toast texts were copied just before this call; the comparison below uses that copy,
        // because the toast may be gone once settling is done.
        settle();
        EXPECT_FALSE(rozi::test::itemShown(window, QStringLiteral("topicHighlightCard"))) << "share closes the card";
        if (emptyTexts) {
            // The card's share text of an empty title and main idea is the blank line alone.
            EXPECT_EQ(copied, QStringList{QStringLiteral("\n\n")});
        } else {
            // The shared text is the title, a blank line and the main idea. With both parts empty
            // the two line breaks remain, so the text is not empty, it is copied, and the success
            // toast is expected in both runs.
            EXPECT_EQ(copied, QStringList{QStringLiteral("Budget is due Friday\n\nThe budget goes to finance on Friday.")});
        }
        EXPECT_EQ(shownToasts, QStringList{QStringLiteral("Success: Content copied to clipboard")});

        // Share has closed the card, so it has to be opened again for the second half, which also
        // shows that a highlight can be reopened after sharing.
        ASSERT_TRUE(rozi::test::clickItem(window, QStringLiteral("topicHighlightRow_0")));
        settle();
        // By keyboard: from the card's close button Tab reaches share, then delete; Space presses it.
        QQuickItem *close = rozi::test::findItem(window, QStringLiteral("topicHighlightSheetClose"));
        ASSERT_TRUE(close);
        close->forceActiveFocus(Qt::TabFocusReason);
        for (const char *next : {"highlightCardShare", "highlightCardDelete"}) {
            QTest::keyClick(window, Qt::Key_Tab);
            // Guards the access to the name in the next line; the focus item is null if Tab has
            // led nowhere.
            ASSERT_TRUE(window->activeFocusItem());
            EXPECT_EQ(window->activeFocusItem()->objectName(), QString::fromLatin1(next));
        }
        // After the loop the focus is on the delete button, so this Space presses delete. The card
        // has to close and the question must stand there before anything reaches deleteHighlight.
        QTest::keyClick(window, Qt::Key_Space);
        settle();
        EXPECT_FALSE(rozi::test::itemShown(window, QStringLiteral("topicHighlightCard")));
        // Looked up as a plain QObject in the object tree of the tab, since only its `visible`
        // property and its `confirmed` signal are needed here.
        auto *confirmation = qml.root->findChild<QObject *>(QStringLiteral("topicHighlightDeleteConfirmation"));
        ASSERT_TRUE(confirmation);
        EXPECT_TRUE(confirmation->property("visible").toBool()) << "delete asks first";
        EXPECT_TRUE(deleted.empty()) << "nothing is deleted before the answer";
        // Emits the dialog's answer by name and so tests what the tab does with it, not the
        // dialog's own buttons.
        QMetaObject::invokeMethod(confirmation, "confirmed");
        settle();
        // Exactly one call: a handler connected twice would delete the highlight two times. The
        // ASSERT also protects front() from an empty vector.
        ASSERT_EQ(deleted.size(), 1u);
        EXPECT_EQ(deleted.front().localId, QStringLiteral("1"));
        qml.root.reset();
        EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
    }
}

// The topic's empty share text of a highlight card: only the information toast.
TEST(TopicDetailsQml, AnEmptyHighlightShareTextCopiesNothing) {
    ScopedVirtualClock clock;
    rozi::test::ToastCapture toasts;
    QStringList copied;
    TopicDetailsTwin e = scripted();
    e.copyText = [&](QString text) { copied << text; };
    TopicDetailsOverlayState state(e);
    // Called on a state that has not been opened and without any QML. The truly empty text has to
    // stop before copyText and bring the information toast, unlike the two line breaks of an empty
    // card in the test above, which are copied.
    state.shareHighlightText(QString());
    EXPECT_TRUE(copied.isEmpty());
    EXPECT_EQ(toasts.texts(), QStringList{QStringLiteral("Info: Overview is empty. Nothing to share.")});
}

namespace {

// One file of the module over `state`, made in its own engine with the theme dark or light; close()
// puts the theme back to light and destroys the part.
struct ThemedPart {
    // The members are destroyed in reverse order, so the root goes before the engine that made it,
    // even if a failed ASSERT skips close(). The theme pointer is borrowed from the engine and
    // must not be used once the part is gone.
    QQmlEngine engine;
    ComponentTheme *theme = nullptr;
    std::unique_ptr<QObject> root;
    QString error;
    // Either `root` is set or `error` says why not, so callers assert on `root` and print `error`.
    // The state is passed in by reference and must outlive the part, since the created item keeps
    // a pointer to it.
    ThemedPart(TopicDetailsOverlayState &state, const char *file, bool dark) {
        engine.addImportPath(QStringLiteral("qrc:/"));
        // Compiled first: that loads the module whose theme is then set.
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Rozi/") + QString::fromLatin1(file)));
        theme = component.isError() ? nullptr : engine.singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"));
        if (!theme) {
            error = component.isError() ? component.errorString() : QStringLiteral("no theme");
            return;
        }
        // The theme is set before the item is created, so its bindings see the wanted theme from
        // their first evaluation; no change of theme has to pass through them.
        theme->setDark(dark);
        root.reset(component.createWithInitialProperties({{QStringLiteral("screen"), QVariant::fromValue<QObject *>(&state)}}));
        if (!root) error = component.errorString();
    }
    // Call this before reading the collected warnings, so that the change back to light and the
    // destruction of the item are covered by them. It also works on a part whose construction
    // failed: the theme is then tested for null, and resetting an empty root does nothing.
    void close() {
        if (theme) theme->setDark(false);
        root.reset();
    }
};

}  // namespace

// The chat pane beside the tab: in light themes the window under its card is tinted by the topic's
// colour; in the dark theme it is not, so two topics of other colours get the same pane.
TEST(TopicDetailsQml, TheChatPaneTakesTheTopicsTintOnlyInTheLightTheme) {
    static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
    (void)styled;
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QStringList panes;
        // A light and a dark colour, far enough apart for a tint to show. The panes are collected
        // over both runs and compared with each other only after the loop, so the test does not
        // fix any exact tint.
        for (const char *colour : {"fde68a", "1e3a8a"}) {
            ScopedVirtualClock clock;
            QmlWarningCollector warnings;
            TopicDetailsOverlayState state(scripted());
            state.setWindowWidth(1500);
            Topic t = topic();
            t.color = QString::fromLatin1(colour);
            state.open(t);
            clock->advance(10ms);
            ThemedPart part(state, "TopicChatColumn.qml", dark);
            ASSERT_TRUE(part.root) << part.error.toStdString();
            // The form with alpha is needed because two tints may differ only in their opacity;
            // the plain name of a colour would leave that out and call them equal. The value is
            // copied into a string here, before close() changes the theme.
            panes << part.root->property("paneBackground").value<QColor>().name(QColor::HexArgb);
            part.close();
            EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
        }
        // Makes sure that both colours delivered a value before the two entries are accessed by
        // index.
        ASSERT_EQ(panes.size(), 2);
        if (dark) EXPECT_EQ(panes[0], panes[1]) << "no tint of the topic's colour in the dark theme";
        else EXPECT_NE(panes[0], panes[1]) << "each topic tints its pane";
    }
}

// The header's topic icon stands out from the dark theme's background also in a dark topic colour
// (the dark brown of a topic without one, a navy), where it had been drawn in that colour and all
// but vanished; the light theme and a light colour keep the topic's own colour.
TEST(TopicDetailsQml, TheHeadersTopicIconCanBeSeenInTheDarkThemeAlsoInADarkColour) {
    static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
    (void)styled;
    // The relative luminance of an sRGB colour, from 0 for black to 1 for white. Each channel is
    // first made linear and then weighted; the three weights add up to 1, with green counting most
    // and blue least.
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    struct Case {
        std::optional<QString> colour;
        bool dark;
        const char *drawn;  // none: any colour that stands out from the background
    };
    // In the light theme the topic's colour is drawn unchanged, and a topic without one gets the
    // brown "#2b2724". In the dark theme the light yellow also stays as it is. For the two dark
    // colours no exact result is demanded, only enough contrast.
    const Case cases[] = {
        {std::nullopt, false, "#2b2724"}, {QStringLiteral("1e3a8a"), false, "#1e3a8a"}, {QStringLiteral("fde68a"), true, "#fde68a"},
        {std::nullopt, true, nullptr},    {QStringLiteral("1e3a8a"), true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.colour.value_or(QStringLiteral("none")).toStdString() + (c.dark ? " dark" : " light"));
        ScopedVirtualClock clock;
        QmlWarningCollector warnings;
        TopicDetailsOverlayState state(scripted());
        state.setWindowWidth(1000);
        Topic t = topic();
        t.color = c.colour;
        state.open(t);
        clock->advance(10ms);
        ThemedPart part(state, "TopicDetailsHeader.qml", c.dark);
        ASSERT_TRUE(part.root) << part.error.toStdString();
        auto *icon = part.root->findChild<QObject *>(QStringLiteral("topicDetailsIcon"));
        ASSERT_TRUE(icon);
        const QColor drawn = icon->property("color").value<QColor>();
        if (c.drawn) {
            // QColor::name() gives '#' and lower-case digits without alpha, so the table has to
            // spell its colours in the same way.
            EXPECT_EQ(drawn.name(), QString::fromLatin1(c.drawn));
        } else {
            // The background is read from the part's own theme while it is still dark. After
            // close() the theme would be light, and the icon would be compared with the wrong
            // background.
            const double a = luminance(drawn), b = luminance(part.theme->property("background").value<QColor>());
            // The contrast ratio with the lighter colour on top, so it does not matter which of
            // the two is the icon. It runs from 1 for equal luminance to 1.05 / 0.05 = 21 for
            // white on black; 3 is the least accepted here.
            EXPECT_GE((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05), 3.0) << drawn.name().toStdString();
        }
        part.close();
        EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
    }
}

// Ticking a to-do in the to-dos tab shows at once and stores the completion of that session's
// to-do; when storing fails, the tick is taken back and the failure is told.
// A restricted team topic: the header's team badge shows the lock and tells who can see it, a tap
// opens the settings; the sessions tab lists the members' sessions with their owners.
TEST(TopicDetailsQml, ATeamTopicShowsItsBadgeAndItsMembersSessions) {
    static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
    (void)styled;
    for (bool dark : {false, true}) {
        for (const char *file : {"TopicDetailsHeader.qml", "TopicSessionsTab.qml"}) {
            const std::string what = std::string(file) + (dark ? " dark" : " light");
            ScopedVirtualClock clock;
            QmlWarningCollector warnings;
            ScopedVirtualAnimationClock animations;
            TopicDetailsTwin e = scripted();
            // Returns the same topic for any key. Its user is "u1", the signed-in one, while its
            // organisation id sets it apart from the topic of the other tests.
            e.teamTopic = [](QString) -> std::optional<Topic> {
                Topic t;
                t.firestoreId = QStringLiteral("t1");
                t.orgId = QStringLiteral("acme");
                t.userId = QStringLiteral("u1");
                t.name = QStringLiteral("Launch");
                t.updatedAt = Clock::instance().now();
                return t;
            };
            e.teamRestricted = [](QString) { return true; };
            // Gives the user the right to manage the topic, on which the "Delete" entry in the
            // actions menu depends.
            e.teamCanManage = [](QString) { return true; };
            e.loadTeamSessions = [](QString, std::shared_ptr<topics::TeamTopicVisit>) -> QCoro::Task<std::vector<Json>> {
                // Ben's session is first and is the newer one, Ann's the second. The ids put the
                // owner before the session. Ann's row has the signed-in user's id and is also
                // marked as a former member, so the second row covers both the removal entry and
                // the added label.
                co_return std::vector<Json>{
                    Json{{"id", "ben/s2"}, {"firestore_id", "s2"}, {"owner_id", "ben"}, {"_team_owner_label", "Ben"}, {"_team_former_member", false},
                         {"title", "Retro"}, {"date", "2026-12-21T10:00:00.000"}, {"duration", 30}},
                    Json{{"id", "u1/s1"}, {"firestore_id", "s1"}, {"owner_id", "u1"}, {"_team_owner_label", "Ann"}, {"_team_former_member", true},
                         {"title", "Kickoff"}, {"date", "2026-12-20T10:00:00.000"}, {"duration", 30}}};
            };
            // Every session of the topic is read-only here (sync off, none on this device).
            e.teamSessionReadOnly = [](QString, const Json &) { return true; };
            // Only the user's own session may be taken out of the topic, so with these rows the
            // actions menu is expected for Ann's session and not for Ben's.
            e.canRemoveTeamSession = [](QString, const Json &s) { return s.value("owner_id", std::string()) == "u1"; };
            // The session is taken by value, so the coroutine owns its copy and can extend and
            // return it. The to-dos and transcript segments are given as JSON text and not as
            // arrays.
            e.hydrateTeamSession = [](QString, Json s) -> QCoro::Task<std::optional<Json>> {
                s["recap"] = "## Overview\nThe launch moves to **May**.\n\n- Press kit\n- Pricing";
                s["meeting_minutes"] = "1. Dates\n2. Budget\n\n![Seating plan](https://example.com/plan.png) and ![](https://example.com/map.png)";
                s["user_todos"] = R"([{"id":"a","text":"Send the press kit","completed":false,"dueDate":"Friday"},{"id":"b","text":"Book the venue","completed":true}])";
                s["transcript_segments"] = R"([{"speakerId":0,"speakerName":"Ben","text":"Shall we move the launch?"}])";
                // A teammate's session with a recording; the member's own without one.
                if (s.value("owner_id", std::string()) != "u1") s["audio_file_path"] = "/recordings/launch.m4a";
                // Only Ben's session leaves here with an audio path. The fade over the details is
                // later expected for his session and must be missing for Ann's.
                co_return s;
            };
            TopicDetailsOverlayState state(std::move(e));
            state.setWindowWidth(1000);
            // This takes the place of open() in the other tests. The part after the colon is the
            // id that the scripted team topic carries.
            state.setTopicKey(QStringLiteral("team:t1"));
            clock->advance(10ms);
            if (std::string(file) == "TopicSessionsTab.qml") state.selectTab(QStringLiteral("sessions"));
            QQmlEngine engine;
            engine.addImportPath(QStringLiteral("qrc:/"));
            QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Rozi/") + QString::fromLatin1(file)));
            ASSERT_FALSE(component.isError()) << what << component.errorString().toStdString();
            std::unique_ptr<QObject> root(component.createWithInitialProperties({{QStringLiteral("screen"), QVariant::fromValue<QObject *>(&state)}}));
            ASSERT_TRUE(root) << what << component.errorString().toStdString();
            if (auto *theme = engine.singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"))) theme->setDark(dark);
            QQuickWindow window;
            window.resize(1000, 600);
            auto *item = qobject_cast<QQuickItem *>(root.get());
            item->setParentItem(window.contentItem());
            item->setSize(QSizeF(1000, 600));
            window.show();
            for (int i = 0; i < 4; ++i) animations.advance(100ms);
            rozi::test::settleLayout(&window);
            if (std::string(file) == "TopicDetailsHeader.qml") {
                QQuickItem *badge = rozi::test::findItem(&window, QStringLiteral("shared-topic-details-badge"));
                ASSERT_TRUE(badge && badge->isVisible()) << what;
                // Checks the height of the area that takes the tap, not that of the text inside
                // it.
                EXPECT_GE(badge->height(), 44) << what;
                EXPECT_TRUE(rozi::test::itemShown(&window, QStringLiteral("shared-topic-details-lock"))) << what;
                EXPECT_EQ(badge->property("status").toString(), QStringLiteral("Only people added")) << what << ": its tooltip";
                picture(window, QStringLiteral("TopicDetailsHeader-team-") + (dark ? QStringLiteral("dark") : QStringLiteral("light")));
                EXPECT_TRUE(rozi::test::clickItem(&window, QStringLiteral("shared-topic-details-badge"))) << what;
                EXPECT_EQ(state.currentTab(), QStringLiteral("settings")) << what << ": the badge opens the settings";
                // The value is a counter and not a flag. It makes a second request visible even
                // when the settings are already open, and so the menu's "People" has to raise it
                // to 2 further down.
                EXPECT_EQ(state.peopleFocusRequest(), 1) << what << ": at its people, read afresh";
                // The actions menu beside the badge: "People" and, for one who manages the topic, "Delete" (asked first).
                QQuickItem *menu = rozi::test::findItem(&window, QStringLiteral("topic-details-team-actions"));
                ASSERT_TRUE(menu && menu->isVisible()) << what;
                QStringList entries;
                // Only the ids are compared, in order; the texts of the entries can change without
                // touching this check.
                for (const QVariant &entry : menu->property("menuItems").toList()) entries << entry.toMap().value("id").toString();
                EXPECT_EQ(entries, QStringList({"people", "delete_topic"})) << what;
                QSignalSpy asked(&state, &TopicDetailsOverlayState::deleteConfirmationRequested);
                // The badge has already led to the settings. Going back to the overview first
                // makes sure that the next change of tab is the work of the menu entry.
                state.selectTab(QStringLiteral("overview"));
                // Emits the menu's signal by name with the id of the entry, as if it had been
                // chosen, without opening the popup. The argument has to be a QString to match the
                // signal.
                QMetaObject::invokeMethod(menu, "menuSelected", Q_ARG(QString, QStringLiteral("people")));
                EXPECT_EQ(state.currentTab(), QStringLiteral("settings")) << what;
                EXPECT_EQ(state.peopleFocusRequest(), 2) << what;
                QMetaObject::invokeMethod(menu, "menuSelected", Q_ARG(QString, QStringLiteral("delete_topic")));
                // The entry only asks for the confirmation: one signal from the state.
                EXPECT_EQ(asked.count(), 1) << what;
            } else {
                EXPECT_TRUE(rozi::test::itemShown(&window, QStringLiteral("topicSessionsList"))) << what;
                const QVariantList rows = state.sessionRows();
                ASSERT_EQ(rows.size(), 2) << what;
                // The metadata must end in a bullet and the owner's name; a former member gets a
                // middle dot and the label after it. Only the ending is compared, so the format of
                // date and duration stays open.
                EXPECT_TRUE(rows[0].toMap().value(QStringLiteral("metadata")).toString().endsWith(QStringLiteral(" \u2022 Ben"))) << what;
                EXPECT_TRUE(rows[1].toMap().value(QStringLiteral("metadata")).toString().endsWith(QStringLiteral(" \u2022 Ann \u00b7 Former member")))
                    << what;
                picture(window, QStringLiteral("TopicSessionsTab-team-") + (dark ? QStringLiteral("dark") : QStringLiteral("light")));
                // A teammate's session opens in the read-only panel, without a session menu.
                EXPECT_TRUE(rozi::test::clickItem(&window, QStringLiteral("topicSessionRow_0"))) << what;
                // Opening the row starts hydrateTeamSession, and this step lets it finish. Without
                // it the panel would be examined before the recap, minutes and to-dos have
                // arrived.
                clock->advance(10ms);
                rozi::test::settleLayout(&window);
                ASSERT_TRUE(rozi::test::itemShown(&window, QStringLiteral("topicReadOnlySession"))) << what;
                EXPECT_FALSE(rozi::test::itemShown(&window, QStringLiteral("topicSessionDetails"))) << what;
                EXPECT_TRUE(rozi::test::itemShown(&window, QStringLiteral("topicReadOnlyRecap"))) << what;
                EXPECT_TRUE(rozi::test::itemShown(&window, QStringLiteral("topicReadOnlyMinutes"))) << what;
                EXPECT_TRUE(rozi::test::itemShown(&window, QStringLiteral("topicReadOnlyTodo_a#0"))) << what;
                EXPECT_FALSE(rozi::test::itemShown(&window, QStringLiteral("topic-session-actions"))) << what;
                {
                    // The bodies sit 16 in from the sections' edges and under their headers, as on the
                    // session details screen, not flush against the header's edge.
                    QQuickItem *details = rozi::test::findItem(&window, QStringLiteral("topicReadOnlyDetails"));
                    QQuickItem *recap = rozi::test::findItem(&window, QStringLiteral("topicReadOnlyRecap"));
                    ASSERT_TRUE(details && recap) << what;
                    // Brings the recap's rectangle into the coordinates of the details, so that
                    // the distances from their edges can be read off directly, however deeply the
                    // recap is nested.
                    const QRectF body = recap->mapRectToItem(details, QRectF(0, 0, recap->width(), recap->height()));
                    EXPECT_DOUBLE_EQ(body.left(), 16) << what;
                    EXPECT_DOUBLE_EQ(body.right(), details->width() - 16) << what;
                    // 48 is taken up by the section's header and 16 by the inset below it, so the
                    // text starts at 64 at the earliest.
                    EXPECT_GE(body.top(), 48 + 16) << what;
                }
                {
                    // Images in the notes are never loaded: each reads as its alt text, else its address.
                    QQuickItem *minutes = rozi::test::findItem(&window, QStringLiteral("topicReadOnlyMinutes"));
                    // The rendered document is examined, not the Markdown given to it, since only
                    // the former shows what became of the images.
                    QQuickItem *text = minutes ? minutes->findChild<QQuickItem *>(QStringLiteral("sessionArtifactMarkdownText")) : nullptr;
                    ASSERT_TRUE(text) << what;
                    auto *document = text->property("textDocument").value<QQuickTextDocument *>();
                    ASSERT_TRUE(document && document->textDocument()) << what;
                    const QString shown = document->textDocument()->toPlainText();
                    // The first image has an alt text and reads as that. The second has none and
                    // reads as its address. The "and" between them proves that both replacements
                    // stand in the line in the right order.
                    EXPECT_TRUE(shown.contains(QStringLiteral("Seating plan and https://example.com/map.png"))) << what << ": " << shown.toStdString();
                }
                picture(window, QStringLiteral("TopicReadOnlySessionPanel-") + (dark ? QStringLiteral("dark") : QStringLiteral("light")));
                // Ticking a shown to-do changes nothing.
                EXPECT_TRUE(rozi::test::clickItem(&window, QStringLiteral("topicReadOnlyTodo_a#0")));
                // The click itself must find the item, yet the row's to-do must still be open
                // afterwards: the panel shows to-dos without letting anyone change them.
                EXPECT_FALSE(state.readOnlySessionTodoRows()[0].toMap().value("todo").toMap().value("completed").toBool()) << what;
                // The visit to tab 0 comes last. It shows that one can return to the details, and
                // it leaves them open for the checks that follow.
                for (int tab : {1, 2, 0}) {
                    EXPECT_TRUE(rozi::test::clickItem(&window, QStringLiteral("topicReadOnlyTab_%1").arg(tab))) << what;
                    rozi::test::settleLayout(&window);
                    EXPECT_EQ(state.sessionDetailTabIndex(), tab) << what;
                }
                EXPECT_TRUE(rozi::test::itemShown(&window, QStringLiteral("topicReadOnlyDetails"))) << what;
                {
                    // A recorded session's details fade into the card over their bottom 104 pixels.
                    QQuickItem *details = rozi::test::findItem(&window, QStringLiteral("topicReadOnlyDetails"));
                    QQuickItem *fade = rozi::test::findItem(&window, QStringLiteral("topicReadOnlyDetailsFade"));
                    ASSERT_TRUE(details && fade && fade->isVisible()) << what;
                    // The fade is measured in the coordinates of the details: 104 high, as wide as
                    // they are and with its lower edge on theirs.
                    const QRectF edge = fade->mapRectToItem(details, QRectF(0, 0, fade->width(), fade->height()));
                    EXPECT_DOUBLE_EQ(edge.height(), 104) << what;
                    EXPECT_DOUBLE_EQ(edge.bottom(), details->height()) << what;
                    EXPECT_DOUBLE_EQ(edge.width(), details->width()) << what;
                }
                // The member's own session shown read-only offers "Remove from Topic".
                EXPECT_TRUE(rozi::test::clickItem(&window, QStringLiteral("topicSessionRow_1"))) << what;
                // The same two steps as for the first row: the clock lets the second session load,
                // then the layout follows. The panel now has to show Ann's session without
                // anything left over from Ben's.
                clock->advance(10ms);
                rozi::test::settleLayout(&window);
                EXPECT_TRUE(rozi::test::itemShown(&window, QStringLiteral("topic-session-actions"))) << what;
                EXPECT_FALSE(rozi::test::itemShown(&window, QStringLiteral("topicReadOnlyDetailsFade"))) << what << ": no recording, no fade";
            }
            if (auto *theme = engine.singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"))) theme->setDark(false);
            root.reset();
            EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << what << ": " << QmlWarningCollector::warnings().join("\n").toStdString();
        }
    }
}

// Follows one tick through its three stages: shown at once, stored after a delay, and then kept or
// taken back. The two runs differ only in whether the store throws, so everything up to the end of
// the delay must look the same in both.
TEST(TopicDetailsTodos, TickingStoresTheCompletionAndAFailurePutsTheOldValueBack) {
    static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
    (void)styled;
    struct TickCase {
        // The outcome of the store and what must be left of the tick afterwards. A success is
        // expected to show no toast at all.
        bool storeFails;
        bool completedAfter;
        QStringList toasts;
    };
    const TickCase cases[] = {
        {false, true, {}},
        {true, false, {QStringLiteral("Error: Failed to update to-do status.")}},
    };
    for (const TickCase &c : cases) {
        const std::string what = c.storeFails ? "store fails" : "store succeeds";
        QmlWarningCollector warnings;
        ScopedVirtualAnimationClock animations;  // also the clock of the store's delay
        rozi::test::ToastCapture toasts;
        // A record of one call to the store. The session id stays a QVariant so that its type can
        // be compared along with its value.
        struct Call {
            QVariant sessionId;
            QString todoId;
            bool completed;
        };
        // Shared between the test and the callback. The lambda holds its own reference, so the
        // vector lives as long as either of them needs it.
        auto calls = std::make_shared<std::vector<Call>>();
        TopicDetailsTwin e = scripted();
        e.loadOwnSessions = [](Topic, TopicDetailsOverlayState::PageCallback) -> QCoro::Task<TopicDetailsOverlayState::SessionLoad> {
            TopicDetailsOverlayState::SessionLoad load;
            Json weekly = session(1, "a", "Weekly sync", "2026-12-20T10:00:00.000");
            // Stored as text, as the session store keeps it.
            weekly["user_todos"] = Json::array({{{"id", "t1"}, {"text", "Send the budget"}, {"completed", false}}}).dump();
            // Only session "a" has a to-do, which makes the expected count of completed ones 0 or
            // 1 and leaves a single checkbox to click.
            load.rows = {weekly, session(2, "b", "Budget review", "2026-12-18T09:30:00.000")};
            co_return load;
        };
        const bool fails = c.storeFails;
        e.setTodoCompletion = [calls, fails](QVariant sessionId, QString todoId, bool completed) -> QCoro::Task<void> {
            // Noted before the delay, so the test can see the call while the store is still at
            // work. The second of waiting is the gap in which the tick has to show already.
            calls->push_back({sessionId, todoId, completed});
            co_await Clock::instance().sleep(1s);
            // Thrown inside the coroutine, so it reaches the code that awaits the task and not the
            // place that called the function. The toast expected for this run has its own wording
            // and does not repeat this text.
            if (fails) throw std::runtime_error("disk full");
        };
        TopicDetailsOverlayState state(std::move(e));
        state.setWindowWidth(1000);
        state.open(topic());
        animations.advance(10ms);
        state.selectTab(QStringLiteral("todos"));
        animations.advance(10ms);
        // Reads the to-do from the state's first session, not from the QML. The list may be there
        // as JSON text or as an array, so both forms are accepted and the text is parsed first.
        const auto completedNow = [&] {
            const Json &stored = state.sessions().front()["user_todos"];
            const Json list = stored.is_string() ? Json::parse(stored.get<std::string>()) : stored;
            return list.at(0).value("completed", false);
        };

        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Rozi/TopicTodosTab.qml")));
        ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
        std::unique_ptr<QObject> root(
            component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue<QObject *>(state.todos())}}));
        ASSERT_TRUE(root) << component.errorString().toStdString();
        QQuickWindow window;
        window.resize(1000, 720);
        auto *item = qobject_cast<QQuickItem *>(root.get());
        item->setParentItem(window.contentItem());
        item->setSize(QSizeF(1000, 720));
        window.show();
        const auto settle = [&] {
            for (int i = 0; i < 4; ++i) animations.advance(100ms);
            rozi::test::settleLayout(&window);
        };
        settle();
        ASSERT_TRUE(rozi::test::itemShown(&window, QStringLiteral("topic-todo-a:id:t1"))) << what;
        EXPECT_TRUE(rozi::test::itemShown(&window, QStringLiteral("topic-todos-section-TopicTodoSectionKind.session-a"))) << what;

        ASSERT_TRUE(rozi::test::clickItem(&window, QStringLiteral("todoItemCheckbox"))) << what;
        settle();
        // The 400 ms of animation time in settle() are less than the store's one second, so at
        // this point the store has not answered. A tick that waited for the answer would fail
        // here.
        EXPECT_TRUE(completedNow()) << what << ": the tick shows before it is stored";
        EXPECT_EQ(state.todos()->completedCount(), 1) << what;
        ASSERT_EQ(calls->size(), 1u) << what;
        // The store is addressed by the local id, a 64-bit 1, and not by the cloud id "a" that
        // appears in the row's object name.
        EXPECT_EQ(calls->front().sessionId, QVariant::fromValue<qint64>(1)) << what;
        EXPECT_EQ(calls->front().todoId, QStringLiteral("t1")) << what;
        EXPECT_TRUE(calls->front().completed) << what;

        // Carries the time past the end of the store's delay, so it now returns or throws. The
        // settle() after it lets the rows follow the result.
        animations.advance(1s);
        settle();
        EXPECT_EQ(completedNow(), c.completedAfter) << what;
        // Count and row have to agree with the stored value: after the failure there are 0
        // completed ones and the open row with its checkbox is back.
        EXPECT_EQ(state.todos()->completedCount(), c.completedAfter ? 1 : 0) << what;
        EXPECT_EQ(rozi::test::itemShown(&window, QStringLiteral("todoItemCheckbox")), !c.completedAfter)
            << what << ": an open to-do shows its row, a completed one is folded away";
        EXPECT_EQ(toasts.texts(), c.toasts) << what;
        root.reset();
        EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << what << ": " << QmlWarningCollector::warnings().join("\n").toStdString();
    }
}

}  // namespace

namespace {

// A row's menu offers the export of a to-do with an id: "Re-export to Cloud" with a check mark once
// it was sent; a to-do without an id has no export entry.
TEST(TopicDetailsTodos, TheRowMenuOffersTheExportOnlyForAToDoWithAnId) {
    static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
    (void)styled;
    for (bool dark : {false, true}) {
        const std::string what = dark ? "dark" : "light";
        QmlWarningCollector warnings;
        ScopedVirtualAnimationClock animations;
        TopicDetailsTwin e = scripted();
        // A shared counter, as the callback lives inside the state while the test reads the value
        // from outside.
        auto exports = std::make_shared<int>(0);
        e.currentUid = [] { return QStringLiteral("u1"); };
        e.exportSingleTodo = [exports](std::optional<QString>, QVariant, Json, QString) -> QCoro::Task<bool> {
            // Counting is all that is needed here; the returned true reports the export as done.
            ++*exports;
            co_return true;
        };
        e.loadOwnSessions = [](Topic, TopicDetailsOverlayState::PageCallback) -> QCoro::Task<TopicDetailsOverlayState::SessionLoad> {
            TopicDetailsOverlayState::SessionLoad load;
            Json weekly = session(1, "a", "Weekly sync", "2026-12-20T10:00:00.000");
            // The to-do without an id is also without an export mark. Its place in the array,
            // index 1, takes the id's part in the object name of its row.
            weekly["user_todos"] = Json::array({{{"id", "t1"}, {"text", "Send the budget"}, {"completed", false}, {"is_exported", true}},
                                                {{"text", "Book the room"}, {"completed", false}}})
                                       .dump();
            load.rows = {weekly};
            co_return load;
        };
        TopicDetailsOverlayState state(std::move(e));
        state.setWindowWidth(1000);
        state.open(topic());
        animations.advance(10ms);
        state.selectTab(QStringLiteral("todos"));
        animations.advance(10ms);

        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Rozi/TopicTodosTab.qml")));
        ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
        std::unique_ptr<QObject> root(
            component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue<QObject *>(state.todos())}}));
        ASSERT_TRUE(root) << component.errorString().toStdString();
        if (auto *theme = engine.singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"))) theme->setDark(dark);
        QQuickWindow window;
        window.resize(700, 420);
        auto *item = qobject_cast<QQuickItem *>(root.get());
        item->setParentItem(window.contentItem());
        item->setSize(QSizeF(700, 420));
        window.show();
        const auto settle = [&] {
            for (int i = 0; i < 4; ++i) animations.advance(100ms);
            rozi::test::settleLayout(&window);
        };
        settle();
        QQuickItem *exportedRow = rozi::test::findItem(&window, QStringLiteral("topic-todo-a:id:t1"));
        ASSERT_TRUE(exportedRow) << what;
        // The name of a row consists of the session, then "id" with the to-do's id or "index" with
        // its position. The first row is therefore "a:id:t1" and this one "a:index:1".
        QQuickItem *idlessRow = rozi::test::findItem(&window, QStringLiteral("topic-todo-a:index:1"));
        ASSERT_TRUE(idlessRow) << what;
        // Each row has an actions button of the same name, so the search has to start in the row
        // whose menu is meant.
        const auto menuButton = [](QQuickItem *row) { return rozi::test::findItem(row, QStringLiteral("todo-item-actions")); };
        ASSERT_TRUE(menuButton(exportedRow) && menuButton(idlessRow)) << what;
        // Emits the button's signal directly, so the result does not depend on where the button
        // lies or on whether it shows only under the pointer.
        QMetaObject::invokeMethod(menuButton(exportedRow), "clicked");
        settle();
        QQuickItem *entry = rozi::test::findItem(&window, QStringLiteral("todoItemExport"));
        ASSERT_TRUE(entry && entry->isVisible()) << what;
        EXPECT_EQ(entry->property("text").toString(), QStringLiteral("Re-export to Cloud")) << what;
        EXPECT_TRUE(rozi::test::itemShown(&window, QStringLiteral("todo-item-exported-indicator"))) << what;
        picture(window, QStringLiteral("TopicTodosTab-export-menu-") + (dark ? QStringLiteral("dark") : QStringLiteral("light")));
        QMetaObject::invokeMethod(entry, "triggered");
        settle();
        // One export for one choice of the entry, although this to-do was sent before: the
        // existing mark changes the entry's text but does not block a new export.
        EXPECT_EQ(*exports, 1) << what << ": the entry sends the row's to-do";
        // The stored mark rebuilds the rows.
        idlessRow = rozi::test::findItem(&window, QStringLiteral("topic-todo-a:index:1"));
        // The row is looked up again because the old pointer may belong to an item that has been
        // replaced.
        ASSERT_TRUE(idlessRow) << what;
        QMetaObject::invokeMethod(menuButton(idlessRow), "clicked");
        settle();
        int offered = 0;
        // All entries of this name are collected and only the visible ones counted. An entry from
        // the other row's menu may still exist while hidden, and a search for a single item might
        // return that one.
        for (QQuickItem *found : window.contentItem()->findChildren<QQuickItem *>(QStringLiteral("todoItemExport")))
            if (found->isVisible()) ++offered;
        EXPECT_EQ(offered, 0) << what << ": a to-do without an id offers no export";
        if (auto *theme = engine.singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"))) theme->setDark(false);
        root.reset();
        EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << what << ": " << QmlWarningCollector::warnings().join("\n").toStdString();
    }
}

}  // namespace

// An own topic's sharing in the header: narrow, the "Shared" badge and the actions menu; medium,
// the invite button and the badge; wide, the share count and the invite button. An organisation
// account gets none of the invite controls. The invite button asks the screen for the share sheet.
TEST(TopicDetailsQml, AnOwnTopicsHeaderOffersTheInviteAndShowsItsShares) {
    static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
    (void)styled;
    // One width and kind of account, with the controls that must be visible and those that must
    // not. The second list is what proves the layouts apart, since a control left over from
    // another width would pass the first.
    struct HeaderCase {
        int width;
        bool shareLinks;
        std::vector<const char *> shown;
        std::vector<const char *> hidden;
        const char *invite;  // the invite button to click, if any
    };
    // The three layouts are tried for an account with share links; the narrow and the wide one are
    // repeated without. The badge or the share count stays in those rows as well, because the
    // topic is shared either way and only the invitations fall away.
    const HeaderCase cases[] = {
        {700, true, {"topic-details-mobile-actions", "topicDetailsOutgoingShareBadge"},
         {"topicDetailsInvite", "topicDetailsInviteWide", "topicDetailsShareCountChip"}, nullptr},
        {1000, true, {"topicDetailsInvite", "topicDetailsOutgoingShareBadgeMedium"},
         {"topic-details-mobile-actions", "topicDetailsInviteWide", "topicDetailsShareCountChip"}, "topicDetailsInvite"},
        {1600, true, {"topicDetailsInviteWide", "topicDetailsShareCountChip"},
         {"topic-details-mobile-actions", "topicDetailsInvite", "topicDetailsOutgoingShareBadgeMedium"}, "topicDetailsInviteWide"},
        {700, false, {"topicDetailsOutgoingShareBadge"}, {"topic-details-mobile-actions", "topicDetailsInvite", "topicDetailsInviteWide"}, nullptr},
        {1600, false, {"topicDetailsShareCountChip"}, {"topicDetailsInvite", "topicDetailsInviteWide"}, nullptr},
    };
    for (bool dark : {false, true}) {
        for (const HeaderCase &c : cases) {
            const std::string what = std::to_string(c.width) + (c.shareLinks ? " personal" : " organisation") + (dark ? " dark" : " light");
            ScopedVirtualClock clock;
            QmlWarningCollector warnings;
            ScopedVirtualAnimationClock animations;
            TopicDetailsTwin e = scripted();
            // The reference points to the entry of the table, which outlives the state made in
            // this pass of the loop.
            e.shareLinksAvailable = [&c] { return c.shareLinks; };
            e.watchShareCount = [](QString, QString, std::function<void(qint64)> onCount) -> std::function<void()> {
                // Reports two shares inside the call and never again, so the header has its count
                // before the QML is created. As nothing goes on running, the returned stop
                // function is empty.
                onCount(2);
                return [] {};
            };
            TopicDetailsOverlayState state(std::move(e));
            state.setWindowWidth(c.width);
            state.open(topic());
            clock->advance(10ms);
            // Counts the signals from the state. The share sheet itself is not opened here: the
            // header's part ends with the request.
            int invites = 0;
            QObject::connect(&state, &TopicDetailsOverlayState::inviteRequested, [&] { ++invites; });
            QQmlEngine engine;
            engine.addImportPath(QStringLiteral("qrc:/"));
            QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Rozi/TopicDetailsHeader.qml")));
            ASSERT_FALSE(component.isError()) << what << component.errorString().toStdString();
            std::unique_ptr<QObject> root(component.createWithInitialProperties({{QStringLiteral("screen"), QVariant::fromValue<QObject *>(&state)}}));
            ASSERT_TRUE(root) << what << component.errorString().toStdString();
            if (auto *theme = engine.singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"))) theme->setDark(dark);
            QQuickWindow window;
            window.resize(c.width, 300);
            auto *item = qobject_cast<QQuickItem *>(root.get());
            item->setParentItem(window.contentItem());
            item->setSize(QSizeF(c.width, 300));
            window.show();
            for (int i = 0; i < 4; ++i) animations.advance(100ms);
            rozi::test::settleLayout(&window);
            for (const char *name : c.shown) EXPECT_TRUE(rozi::test::itemShown(&window, QString::fromLatin1(name))) << what << ": " << name;
            // Checked after the layout has settled, so a control that is merely fading out does
            // not count as visible.
            for (const char *name : c.hidden) EXPECT_FALSE(rozi::test::itemShown(&window, QString::fromLatin1(name))) << what << ": " << name;
            picture(window, QStringLiteral("TopicDetailsHeader-shared-%1-%2-%3")
                                .arg(c.width)
                                .arg(c.shareLinks ? QStringLiteral("personal") : QStringLiteral("org"), dark ? QStringLiteral("dark") : QStringLiteral("light")));
            if (c.invite) {
                EXPECT_TRUE(rozi::test::clickItem(&window, QString::fromLatin1(c.invite))) << what;
                // Exactly one request per click. At 1000 and at 1600 it comes from different
                // buttons, and both have to lead to the same signal.
                EXPECT_EQ(invites, 1) << what << ": the invite button opens the share sheet";
            }
            if (auto *theme = engine.singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"))) theme->setDark(false);
            // The item goes before the warnings are read and while the state it points to still
            // exists.
            root.reset();
            EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << what << ": " << QmlWarningCollector::warnings().join("\n").toStdString();
        }
    }
}
