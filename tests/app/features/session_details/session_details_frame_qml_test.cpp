// The details overlay's frame as QML over scripted sources: every file of the frame loads in light
// and dark without a warning; the layouts, the tab strip and the pills; the Sessions page shows the
// selected session in the overlay with its title and closing clears the selection; a link id that
// names no session ends on the failure card, whose "Close" leaves.
#include "features/session_details/session_details_overlay_host.h"
#include "core/config/deployment_config.h"
#include "features/accounts/app_navigator.h"
#include "features/recordings/session_audio_qml.h"
#include "features/sessions/transcript_screen.h"
#include "support/transcript_screen_sources_twin.h"
#include "runtime/clock.h"
#include "ui/theme/app_fonts.h"
#include "ui/theme/component_theme.h"

#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/run_task.h"

#include "scripted_sources.h"
#include "support/topic_assignment_twin.h"

#include <QQmlContext>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace rozi::test;
using Json = nlohmann::ordered_json;

namespace {

const Json kWeekly{{"id", 9}, {"firestore_id", "fs-9"}, {"title", "Weekly sync"}, {"date", "2024-03-05T14:30:00.000"},
                   {"duration", 12}, {"transcript", "words"}};

// Loads `body` with `testSources` (and `testScreen` when given) in its context.
LoadedQml loadWith(const QString &body, QObject *sources, QObject *screen = nullptr, QSize size = {1200, 800}) {
    LoadedQml out;
    out.engine = std::make_unique<QQmlEngine>();
    out.engine->addImportPath(QStringLiteral("qrc:/"));
    out.engine->rootContext()->setContextProperty(QStringLiteral("testSources"), sources);
    out.engine->rootContext()->setContextProperty(QStringLiteral("testScreen"), screen);
    out.window = std::make_unique<QQuickWindow>();
    out.window->resize(size);
    QQmlComponent component(out.engine.get());
    component.setData(("import QtQuick\nimport QtQuick.Controls\nimport Rozi\n" + body).toUtf8(), QUrl("qrc:/test.qml"));
    out.root.reset(component.beginCreate(out.engine->rootContext()));
    if (!out.root) {
        out.error = component.errorString();
        return out;
    }
    if (auto *item = out.rootItem()) {
        item->setParentItem(out.window->contentItem());
        item->setSize(QSizeF(size));
    }
    component.completeCreate();
    out.window->show();
    return out;
}

// The QML engine's own warnings (font fallbacks of the offscreen platform left out).
QStringList qmlWarnings() {
    QStringList out;
    for (const QString &w : QmlWarningCollector::warnings())
        if (w.contains("qrc:/") || w.contains("QML") || w.contains("qml")) out << w;
    return out;
}

QQuickItem *overlayItem(const LoadedQml &qml) { return findItem(qml.window.get(), QStringLiteral("sessionDetailsOverlay")); }

bool settleUntil(const LoadedQml &qml, const std::function<bool()> &condition) {
    return spinUntil([&] {
        settleLayout(qml.window.get());
        return condition();
    });
}

// The overlay of the Weekly sync session (by its cloud id), `size` big and past its loading.
LoadedQml loadWeekly(ScriptedSources &sources, QSize size) {
    sources.fullByKey[QStringLiteral("fs-9")] = kWeekly;
    LoadedQml qml = loadWith(QStringLiteral("SessionDetailsOverlay { sources: testSources; session: ({firestore_id: \"fs-9\"}) }"), &sources,
                             nullptr, size);
    if (qml.root) settleUntil(qml, [&] { return !qml.root->property("layout").toString().isEmpty(); });
    return qml;
}

SessionDetailsOverlayScreen *overlayOf(const LoadedQml &qml) {
    return qml.root ? qml.root->property("overlay").value<SessionDetailsOverlayScreen *>() : nullptr;
}

class SessionDetailsFrameFlow : public ::testing::Test {
protected:
    void SetUp() override { static const bool fonts = (registerAppFonts(), true); (void)fonts; }
    ScopedVirtualClock clock_;
    QmlWarningCollector warnings_;
};

class SessionDetailsFrameQml : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        static const bool fonts = (registerAppFonts(), true);  // the App's glyphs
        (void)fonts;
        ComponentTheme::instance()->setDark(GetParam());
    }
    void TearDown() override { ComponentTheme::instance()->setDark(false); }
    ScopedVirtualClock clock_;
    QmlWarningCollector warnings_;
};

}  // namespace

// Every file of the frame, and the stubs it hosts, over a loaded overlay in each layout.
TEST_P(SessionDetailsFrameQml, EveryFileLoadsInEachLayoutWithoutWarnings) {
    ScriptedSources sources;
    sources.fullByKey[QStringLiteral("fs-9")] = kWeekly;
    sources.highlightKeys.insert(QStringLiteral("fs-9"));
    const struct {
        const char *name;
        const char *flags;
        QSize size;
        const char *layout;
    } cases[] = {
        {"embedded_wide", "embedded: true", {1500, 900}, "wide"},
        {"full_medium", "", {1200, 900}, "medium"},
        {"modal_narrow", "presentedInModal: true", {1500, 900}, "narrow"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LoadedQml qml = loadWith(QStringLiteral("SessionDetailsOverlay { sources: testSources; session: ({id: 9, firestore_id: \"fs-9\", title: \"Weekly sync\"}); %1 }")
                                     .arg(QString::fromUtf8(c.flags)),
                                 &sources, nullptr, c.size);
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        ASSERT_TRUE(settleUntil(qml, [&] { return qml.root->property("layout").toString() == QString::fromUtf8(c.layout); }))
            << qml.root->property("layout").toString().toStdString();
        EXPECT_EQ(qml.root->property("headerTitle").toString(), "Weekly sync");
        EXPECT_TRUE(itemShown(qml.window.get(), QStringLiteral("sessionDetailsHeader")));
        const QStringList tabs = qml.root->property("tabs").toStringList();
        // Every tab of the layout, one after another, by its own button.
        for (const QString &tab : tabs) {
            ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("sessionDetailsTab_") + tab)) << tab.toStdString();
            ASSERT_TRUE(settleUntil(qml, [&] { return qml.root->property("currentTab").toString() == tab; })) << tab.toStdString();
        }
        if (QString::fromUtf8(c.layout) == "narrow")
            EXPECT_EQ(tabs, QStringList({"details", "chat", "notes", "highlights", "transcript", "settings"}));
        else
            EXPECT_EQ(tabs, QStringList({"details", "notes", "highlights", "transcript", "settings"}));
    }
    // The route's page over a refused link id, and the split's handle on its own.
    LoadedQml route = loadWith(QStringLiteral("SessionDetailsRouteScreen { arguments: ({sessionId: \"a/b\"}) }"), &sources);
    ASSERT_TRUE(route.root) << route.error.toStdString();
    LoadedQml handle = loadWith(QStringLiteral("ChatResizeHandle { height: 100 }"), &sources);
    ASSERT_TRUE(handle.root) << handle.error.toStdString();
    settleLayout(route.window.get());
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// A tab the keyboard is on draws a ring in the theme's focus colour whose pixels differ 3:1 from
// what they show without the focus, at least as long as the tab's outline, in both themes.
TEST_P(SessionDetailsFrameQml, TheKeyboardsTabIsRingedInTheFocusColour) {
    ScriptedSources sources;
    sources.fullByKey[QStringLiteral("fs-9")] = kWeekly;
    LoadedQml qml = loadWith(QStringLiteral("SessionDetailsOverlay { sources: testSources; session: ({id: 9, firestore_id: \"fs-9\", title: \"Weekly sync\"}); embedded: true }"),
                             &sources, nullptr, {1500, 900});
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    QQuickWindow *window = qml.window.get();
    window->setColor(ComponentTheme::instance()->background());
    ASSERT_TRUE(settleUntil(qml, [&] { return itemShown(window, QStringLiteral("sessionDetailsTab_notes")); }));
    QQuickItem *tab = findItem(window, QStringLiteral("sessionDetailsTab_notes"));
    QQuickItem *other = findItem(window, QStringLiteral("sessionDetailsTab_details"));
    ASSERT_TRUE(tab && other);
    tab->forceActiveFocus(Qt::TabFocusReason);
    settleLayout(window);
    const QImage focused = window->grabWindow();
    other->forceActiveFocus(Qt::TabFocusReason);
    settleLayout(window);
    const QImage rest = window->grabWindow();
    const QRect box = tab->mapRectToScene(QRectF(0, 0, tab->width(), tab->height())).toAlignedRect() & focused.rect();
    ASSERT_FALSE(box.isEmpty());
    int strong = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (contrastRatio(focused.pixelColor(x, y), rest.pixelColor(x, y)) >= 3) ++strong;
    EXPECT_GE(strong, int(2 * (tab->width() + tab->height()))) << "the focus on the tab is too faint to find";
    // Its left edge, half-way down, in the theme's focus colour.
    const QColor edge = focused.pixelColor(box.left() + 1, box.center().y());
    EXPECT_LT(contrastRatio(edge, ComponentTheme::instance()->focusAccent()), 1.2) << edge.name().toStdString();
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(SessionDetails, SessionDetailsFrameQml, ::testing::Bool(),
                         [](const auto &info) { return info.param ? std::string("dark") : std::string("light"); });

// The Sessions page builds its no-match view only while the filter leaves nothing, and its bulk
// actions bar only while sessions are ticked; each shows with its texts when built.
TEST_F(SessionDetailsFrameFlow, SessionsPageBuildsTheNoMatchViewAndTheBulkBarOnlyWhileTheyShow) {
    ScriptedSources sources;
    Json projection = kWeekly;
    projection.erase("transcript");
    std::vector<Json> sessions{projection};
    SessionFilter filter(TopicFilter::Any, {}, DurationBucket::Over120);
    TranscriptScreen::Watchers watchers;
    TranscriptScreenTwin environment;
    environment.sessions = [&]() -> const std::vector<Json> & { return sessions; };
    environment.sessionFilter = [&] { return filter; };
    environment.watch = [&](QObject *, TranscriptScreen::Watchers w) { watchers = std::move(w); };
    TranscriptScreen screen(std::move(environment));
    LoadedQml qml = loadWith(QStringLiteral("TranscriptScreen { screen: testScreen; detailsSources: testSources; actions: null }"), &sources,
                             &screen);
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    const auto shown = [&](const char *name) { return itemShown(qml.window.get(), QString::fromLatin1(name)); };
    const auto built = [&](const char *name) { return findItem(qml.window.get(), QString::fromLatin1(name)) != nullptr; };
    ASSERT_TRUE(settleUntil(qml, [&] { return shown("sessionsFilteredEmptyText"); }));
    EXPECT_EQ(findItem(qml.window.get(), QStringLiteral("sessionsFilteredEmptyText"))->property("text").toString(),
              "No sessions match these filters.");
    EXPECT_FALSE(built("sessionBulkActionsBar"));

    filter = SessionFilter();
    watchers.listChanged();
    ASSERT_TRUE(settleUntil(qml, [&] { return shown("sessionsList"); }));
    EXPECT_FALSE(built("sessionsFilteredEmptyView"));
    EXPECT_FALSE(built("sessionBulkActionsBar"));

    screen.enterMultiSelect(QStringLiteral("fs-9"));
    ASSERT_TRUE(settleUntil(qml, [&] { return shown("bulkDeleteButton"); }));
    EXPECT_TRUE(shown("sessionBulkActionsBar"));
    screen.exitMultiSelect();
    ASSERT_TRUE(settleUntil(qml, [&] { return !built("sessionBulkActionsBar"); }));
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The Sessions page: a selected session opens in the overlay (embedded beside the list on an
// extra-large window, over it below) with its title; the back button clears the selection.
TEST_F(SessionDetailsFrameFlow, SessionsPageShowsTheSelectedSessionAndCloseClearsTheSelection) {
    ScriptedSources sources;
    sources.rows[9] = kWeekly;
    sources.fullByKey[QStringLiteral("fs-9")] = kWeekly;
    // The list's projection: no transcript, so the overlay reads the row.
    Json projection = kWeekly;
    projection.erase("transcript");
    std::vector<Json> sessions{projection};
    for (const bool xl : {false, true}) {
        SCOPED_TRACE(xl ? "split" : "list");
        sources.localReads = 0;
        std::optional<Json> selected = projection;
        TranscriptScreen::Watchers watchers;
        TranscriptScreenTwin environment;
        environment.sessions = [&]() -> const std::vector<Json> & { return sessions; };
        environment.selectedSession = [&] { return selected; };
        environment.setSelectedSession = [&](std::optional<Json> s) {
            selected = std::move(s);
            if (watchers.selectionChanged) watchers.selectionChanged();
        };
        environment.isXlDesktop = [xl] { return xl; };
        environment.watch = [&](QObject *, TranscriptScreen::Watchers w) { watchers = std::move(w); };
        TranscriptScreen screen(std::move(environment));
        LoadedQml qml = loadWith(QStringLiteral("TranscriptScreen { screen: testScreen; detailsSources: testSources; actions: null }"),
                                 &sources, &screen, xl ? QSize(1600, 1000) : QSize(1200, 900));
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        ASSERT_TRUE(settleUntil(qml, [&] {
            QQuickItem *overlay = overlayItem(qml);
            return overlay && !overlay->property("layout").toString().isEmpty();
        }));
        QQuickItem *overlay = overlayItem(qml);
        // The list's local id came through QML as a number and still names the local row.
        EXPECT_GE(sources.localReads, 1);
        EXPECT_EQ(overlay->property("layout").toString(), xl ? "wide" : "medium");
        EXPECT_EQ(overlay->property("embedded").toBool(), xl);
        QQuickItem *title = findItem(qml.window.get(), QStringLiteral("sessionDetailsHeaderTitle"));
        ASSERT_TRUE(title);
        EXPECT_EQ(title->property("text").toString(), "Weekly sync");
        // Over the list, closed details leave nothing behind: the page and its screen state go.
        QPointer<QQuickItem> page = overlay;
        QPointer<QObject> state = overlay->property("overlay").value<QObject *>();
        ASSERT_TRUE(state);
        if (xl) {
            // The wide layout has no back button; the selection is cleared from the overlay's own close.
            EXPECT_FALSE(itemShown(qml.window.get(), QStringLiteral("sessionDetailsBack")));
            QMetaObject::invokeMethod(overlay->property("overlay").value<QObject *>(), "requestClose");
        } else {
            ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("sessionDetailsBack")));
        }
        ASSERT_TRUE(settleUntil(qml, [&] { return !selected.has_value(); }));
        if (!xl) EXPECT_TRUE(settleUntil(qml, [&] { return !page && !state; })) << "the closed details are still alive";
    }
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// A details panel too small for the title, the date line and the topic chip side by side (beside a
// topic's chat) gives the date line its compact wording and the chip its compact form below the
// title, so the title keeps its words and the date shows; a wide one keeps them side by side.
TEST_F(SessionDetailsFrameFlow, AHeaderTooSmallForItsChipBesideTheTitleTakesTheCompactMetadata) {
    struct Case {
        int width;
        bool tight;
        bool suggestion;  // a session without a topic whose suggested one is shown instead of the chip
    };
    for (const Case c : {Case{330, true, false}, Case{900, false, false}, Case{330, true, true}, Case{900, false, true}}) {
        SCOPED_TRACE(std::to_string(c.width) + (c.suggestion ? " with a suggestion" : " with a topic"));
        ScriptedSources sources;
        TopicAssignmentTwin topics;
        const topics::AssignableTopic budget{3, QStringLiteral("t-1"), std::nullopt, QStringLiteral("Budget")};
        topics.topicsById = {{3, budget}};
        topics.suggestions = {{QStringLiteral("t-1"), budget}};
        sources.topics = &topics;
        Json weekly = kWeekly;
        if (c.suggestion) {
            weekly["suggested_topic_id"] = "t-1";
        } else {
            weekly["topic_id"] = 3;
            weekly["topicId"] = "t-1";
        }
        sources.fullByKey[QStringLiteral("fs-9")] = weekly;
        LoadedQml qml = loadWith(QStringLiteral("Item { SessionDetailsOverlay { objectName: \"panel\"; width: %1; height: 800; "
                                                "sources: testSources; session: ({firestore_id: \"fs-9\"}) } }")
                                     .arg(c.width),
                                 &sources, nullptr, QSize(1200, 800));
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        // Where the topic shows: the chip, or the suggestion in its place or in a row of its own.
        const QString topicItem = !c.suggestion ? QStringLiteral("sessionDetailsTopicBadge")
                                  : c.tight     ? QStringLiteral("topicFilterChipSuggestion")
                                                : QStringLiteral("sessionDetailsTopicSuggestion");
        ASSERT_TRUE(settleUntil(qml, [&] {
            QQuickItem *panel = findItem(qml.window.get(), QStringLiteral("panel"));
            return panel && !panel->property("layout").toString().isEmpty() && findItem(qml.window.get(), topicItem);
        }));
        QQuickItem *header = findItem(qml.window.get(), QStringLiteral("sessionDetailsHeader"));
        QQuickItem *title = findItem(qml.window.get(), QStringLiteral("sessionDetailsHeaderTitle"));
        QQuickItem *date = findItem(qml.window.get(), QStringLiteral("sessionDetailsDate"));
        QQuickItem *meta = findItem(qml.window.get(), QStringLiteral("sessionDetailsMetadata"));
        QQuickItem *topic = findItem(qml.window.get(), topicItem);
        ASSERT_TRUE(header && title && date && meta && topic);
        EXPECT_EQ(header->property("tight").toBool(), c.tight);
        settleLayout(qml.window.get());
        EXPECT_FALSE(title->property("truncated").toBool()) << "the title is cut";
        EXPECT_EQ(title->property("lineCount").toInt(), 1) << "the title breaks inside its words";
        EXPECT_GE(date->width(), 40) << "the date is cut to nothing";
        const SessionDetailsOverlayScreen *screen = header->property("overlay").value<SessionDetailsOverlayScreen *>();
        ASSERT_TRUE(screen);
        EXPECT_EQ(date->property("text").toString(), c.tight ? screen->headerDateCompact() : screen->property("headerDate").toString());
        // Tight, the chip (or the suggestion in its place) is in the date line; wide, beside the title.
        EXPECT_EQ(meta->isAncestorOf(topic), c.tight);
        if (c.tight) EXPECT_FALSE(findItem(qml.window.get(), QStringLiteral("sessionDetailsTopicSuggestion")));
    }
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// A session opened with Return from its row gives the keyboard back to that row when its details
// close, by the back button, Escape or the screen's back (what the frame's "Sessions" runs), over
// the list or beside it on an extra-large window (whose list is made anew); a row gone meanwhile
// leaves the keyboard on the list.
TEST_F(SessionDetailsFrameFlow, ClosingTheDetailsGivesTheKeyboardBackToTheRowThatOpenedThem) {
    const Json planning{{"id", 10}, {"firestore_id", "fs-10"}, {"title", "Planning"}, {"date", "2024-03-04T10:00:00.000"},
                        {"duration", 30}, {"transcript", "words"}};
    ScriptedSources sources;
    for (const Json &s : {kWeekly, planning}) {
        sources.rows[s["id"].get<qint64>()] = s;
        sources.fullByKey[QString::fromStdString(s["firestore_id"].get<std::string>())] = s;
    }
    const struct {
        const char *name;
        bool xl;
        // "button", "escape", "screen back", "overlay close", or "background" (the selection goes
        // away by itself, as a sync or a deletion takes it)
        const char *close;
        bool rowRemoved;
        bool keyboardElsewhere = false;  // on something outside the page when the details close
    } cases[] = {
        {"back button", false, "button", false},
        {"Escape", false, "escape", false},
        {"the frame's Sessions", false, "screen back", false},
        {"split, its close", true, "overlay close", false},
        {"split, Escape", true, "escape", false},
        {"split, the frame's Sessions", true, "screen back", false},
        {"row gone meanwhile", false, "button", true},
        {"in the background, the keyboard in the details", false, "background", false},
        {"in the background, the keyboard elsewhere", false, "background", false, true},
        {"split, in the background, the keyboard elsewhere", true, "background", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Json> sessions{kWeekly, planning};
        std::optional<Json> selected;
        TranscriptScreen::Watchers watchers;
        TranscriptScreenTwin environment;
        environment.sessions = [&]() -> const std::vector<Json> & { return sessions; };
        environment.selectedSession = [&] { return selected; };
        environment.setSelectedSession = [&](std::optional<Json> s) {
            selected = std::move(s);
            if (watchers.selectionChanged) watchers.selectionChanged();
        };
        environment.isXlDesktop = [xl = c.xl] { return xl; };
        environment.watch = [&](QObject *, TranscriptScreen::Watchers w) { watchers = std::move(w); };
        TranscriptScreen screen(std::move(environment));
        LoadedQml qml = loadWith(QStringLiteral("TranscriptScreen { screen: testScreen; detailsSources: testSources; actions: null }"),
                                 &sources, &screen, c.xl ? QSize(1600, 1000) : QSize(1200, 900));
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QQuickWindow *w = qml.window.get();
        w->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        // The shown tile of the Planning session (the list's rows are items, not child objects).
        const std::function<QQuickItem *(QQuickItem *)> planningIn = [&](QQuickItem *item) -> QQuickItem * {
            if (!item->isVisible()) return nullptr;
            if (item->objectName() == "sessionTile" && item->property("shownTitle").toString() == "Planning") return item;
            for (QQuickItem *child : item->childItems())
                if (QQuickItem *found = planningIn(child)) return found;
            return nullptr;
        };
        const auto planningRow = [&] { return planningIn(w->contentItem()); };
        ASSERT_TRUE(settleUntil(qml, [&] { return planningRow() != nullptr; }));
        planningRow()->forceActiveFocus();
        QTest::keyClick(w, Qt::Key_Return);
        ASSERT_TRUE(settleUntil(qml, [&] {
            QQuickItem *overlay = overlayItem(qml);
            return selected && overlay && !overlay->property("layout").toString().isEmpty();
        }));
        ASSERT_EQ((*selected)["title"], "Planning");
        if (c.rowRemoved) {
            const int rows = screen.entries()->property("count").toInt();
            sessions = {kWeekly};
            watchers.listChanged();
            ASSERT_TRUE(settleUntil(qml, [&] { return screen.entries()->property("count").toInt() == rows - 1; }));
        }
        QQuickItem *elsewhere = nullptr;
        if (c.keyboardElsewhere) {
            elsewhere = new QQuickItem(w->contentItem());
            elsewhere->setSize({20, 20});
            elsewhere->forceActiveFocus();
            ASSERT_TRUE(elsewhere->hasActiveFocus());
        }
        const std::string close = c.close;
        if (close == "background") {
            selected.reset();
            watchers.selectionChanged();
        } else if (close == "button") ASSERT_TRUE(clickItem(w, QStringLiteral("sessionDetailsBack")));
        else if (close == "escape") QTest::keyClick(w, Qt::Key_Escape);
        else if (close == "screen back") EXPECT_TRUE(screen.back());
        else QMetaObject::invokeMethod(overlayItem(qml)->property("overlay").value<QObject *>(), "requestClose");
        ASSERT_TRUE(settleUntil(qml, [&] { return !selected.has_value() && !overlayItem(qml); }));
        const auto focusedName = [&] {
            QQuickItem *focused = w->activeFocusItem();
            return focused ? focused->objectName().toStdString() + " " + focused->metaObject()->className() : std::string("nothing");
        };
        if (elsewhere) {
            // Given time to move it, the keyboard stays where the user is.
            for (int i = 0; i < 10 && elsewhere->hasActiveFocus(); ++i) {
                settleLayout(w);
                QTest::qWait(30);
            }
            EXPECT_TRUE(elsewhere->hasActiveFocus()) << focusedName();
            delete elsewhere;
        } else if (c.rowRemoved)
            EXPECT_TRUE(settleUntil(qml, [&] { QQuickItem *list = findItem(w, QStringLiteral("sessionsList")); return list && list->hasActiveFocus(); }))
                << focusedName();
        else
            EXPECT_TRUE(settleUntil(qml, [&] { return planningRow() && planningRow()->hasActiveFocus(); })) << focusedName();
    }
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// Dragging the split's edge 100 pixels to the left widens the chat by that much of the split's width
// and stores the share at the release.
TEST_F(SessionDetailsFrameFlow, DraggingTheSplitHandleStoresTheWiderChatShare) {
    ScriptedSources sources;
    sources.fullByKey[QStringLiteral("fs-9")] = kWeekly;
    LoadedQml qml = loadWith(QStringLiteral("SessionDetailsOverlay { sources: testSources; embedded: true; session: ({firestore_id: \"fs-9\"}) }"),
                             &sources, nullptr, {1500, 900});
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    ASSERT_TRUE(settleUntil(qml, [&] { return itemShown(qml.window.get(), QStringLiteral("sessionDetailsSplitHandle")); }));
    QQuickItem *split = findItem(qml.window.get(), QStringLiteral("sessionDetailsSplit"));
    QQuickItem *handle = findItem(qml.window.get(), QStringLiteral("sessionDetailsSplitHandle"));
    ASSERT_TRUE(split && handle);
    const double available = split->width() - 1;
    const QPoint start = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
    QTest::mousePress(qml.window.get(), Qt::LeftButton, {}, start);
    for (int step = 1; step <= 10; ++step) QTest::mouseMove(qml.window.get(), start - QPoint(10 * step, 0));
    QTest::mouseRelease(qml.window.get(), Qt::LeftButton, {}, start - QPoint(100, 0));
    EXPECT_NEAR(sources.chatFraction, 0.5 + 100 / available, 1e-6);
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// In chatOnly mode the chat has its own tab: the chat-only card, whose left edge dragged more than
// 60 pixels to the right goes back to the split in chatFocus; the other tabs sit in a reading card.
TEST_F(SessionDetailsFrameFlow, ChatOnlyCardDraggedRightGoesBackToTheSplit) {
    ScriptedSources sources;
    sources.fullByKey[QStringLiteral("fs-9")] = kWeekly;
    sources.layoutMode = DesktopLayoutMode::ChatOnly;
    LoadedQml qml = loadWith(QStringLiteral("SessionDetailsOverlay { sources: testSources; embedded: true; session: ({firestore_id: \"fs-9\"}) }"),
                             &sources, nullptr, {1500, 900});
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    ASSERT_TRUE(settleUntil(qml, [&] { return qml.root->property("layout").toString() == "wide"; }));
    EXPECT_EQ(qml.root->property("tabs").toStringList(), QStringList({"details", "chat", "notes", "transcript", "settings"}));
    EXPECT_FALSE(itemShown(qml.window.get(), QStringLiteral("sessionDetailsSplit")));
    ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("sessionDetailsTab_chat")));
    ASSERT_TRUE(settleUntil(qml, [&] { return itemShown(qml.window.get(), QStringLiteral("sessionDetailsChatOnlyHandle")); }));
    EXPECT_TRUE(itemShown(qml.window.get(), QStringLiteral("layoutModePickerButton")));
    QQuickItem *handle = findItem(qml.window.get(), QStringLiteral("sessionDetailsChatOnlyHandle"));
    const QPoint start = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
    QTest::mousePress(qml.window.get(), Qt::LeftButton, {}, start);
    for (int step = 1; step <= 8; ++step) QTest::mouseMove(qml.window.get(), start + QPoint(8 * step, 0));
    QTest::mouseRelease(qml.window.get(), Qt::LeftButton, {}, start + QPoint(64, 0));
    ASSERT_EQ(sources.modeWrites, std::vector<DesktopLayoutMode>{DesktopLayoutMode::ChatFocus});
    ASSERT_TRUE(settleUntil(qml, [&] { return itemShown(qml.window.get(), QStringLiteral("sessionDetailsSplit")); }));
    EXPECT_EQ(qml.root->property("currentTab").toString(), "details");
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The header's menu offers the bookmark of a session in the cloud and copies its web link; a live
// session has no menu.
TEST_F(SessionDetailsFrameFlow, HeaderMenuCopiesTheBookmarkAndIsHiddenWhileLive) {
    DeploymentConfig config = DeploymentConfig::builtIn();
    config.webAppOrigin = QStringLiteral("https://app.rozi.example");
    DeploymentConfig::setCurrent(config);
    ScriptedSources sources;
    LoadedQml qml = loadWeekly(sources, {1200, 900});
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    auto *overlay = overlayOf(qml);
    ASSERT_TRUE(overlay);
    QStringList copied;
    overlay->setClipboardWriter([&](const QString &text) { copied << text; });
    ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("session-details-menu")));
    ASSERT_TRUE(settleUntil(qml, [&] { return itemShown(qml.window.get(), QStringLiteral("sessionDetailsMenu_copy_link")); }));
    ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("sessionDetailsMenu_copy_link")));
    ASSERT_EQ(copied.size(), 1);
    EXPECT_EQ(copied[0], QStringLiteral("https://app.rozi.example/#/session/fs-9"));
    DeploymentConfig::resetToBuiltIn();

    ScriptedSources live;
    live.running = true;
    live.current = kWeekly;
    LoadedQml liveQml = loadWith(QStringLiteral("SessionDetailsOverlay { sources: testSources; isActive: true; session: ({id: 9}) }"), &live,
                                 nullptr, {1200, 900});
    ASSERT_TRUE(liveQml.root) << liveQml.error.toStdString();
    ASSERT_TRUE(settleUntil(liveQml, [&] { return !liveQml.root->property("layout").toString().isEmpty(); }));
    EXPECT_FALSE(itemShown(liveQml.window.get(), QStringLiteral("session-details-menu")));
    EXPECT_TRUE(itemShown(liveQml.window.get(), QStringLiteral("sessionDetailsHeaderTitle")));
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The narrow layout's page follows a horizontal swipe: half a page to the left shows the next page,
// back to the right the previous one.
TEST_F(SessionDetailsFrameFlow, NarrowPageSwipesToTheNextAndBackToThePreviousPage) {
    ScriptedSources sources;
    LoadedQml qml = loadWeekly(sources, {700, 900});
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    ASSERT_TRUE(settleUntil(qml, [&] { return itemShown(qml.window.get(), QStringLiteral("sessionDetailsNarrowPage")); }));
    QQuickItem *page = findItem(qml.window.get(), QStringLiteral("sessionDetailsNarrowPage"));
    ASSERT_TRUE(page);
    const auto swipe = [&](int dx) {
        const QPoint start = page->mapToScene(QPointF(page->width() / 2 - dx / 2, page->height() / 2)).toPoint();
        QTest::mousePress(qml.window.get(), Qt::LeftButton, {}, start);
        for (int step = 1; step <= 10; ++step) QTest::mouseMove(qml.window.get(), start + QPoint(dx * step / 10, 0), 5);
        QTest::mouseRelease(qml.window.get(), Qt::LeftButton, {}, start + QPoint(dx, 0), 5);
        settleLayout(qml.window.get());
    };
    ASSERT_EQ(qml.root->property("currentTab").toString(), "details");
    swipe(-int(page->width() * 0.6));
    EXPECT_EQ(qml.root->property("currentTab").toString(), "chat");
    swipe(int(page->width() * 0.6));
    EXPECT_EQ(qml.root->property("currentTab").toString(), "details");
    ASSERT_TRUE(overlayOf(qml));
    EXPECT_DOUBLE_EQ(overlayOf(qml)->narrowSwipeOffset(), 0);
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// "Attach audio file" starts the App's attach flow, and the path the flow stored reaches the shown
// session.
TEST_F(SessionDetailsFrameFlow, AttachAudioEntryStartsTheFlowAndItsStoredPathReachesTheSession) {
    ScriptedSources sources;
    LoadedQml qml = loadWeekly(sources, {1200, 900});
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    auto *overlay = overlayOf(qml);
    ASSERT_TRUE(overlay);
    overlay->checkAudioAvailability();
    ASSERT_TRUE(settleUntil(qml, [&] { return overlay->canAttachAudio(); }));
    auto *audio = qml.engine->singletonInstance<SessionAudioQml *>(qmlTypeId("Rozi", 1, 0, "SessionAudio"));
    ASSERT_TRUE(audio);
    QSignalSpy started(audio, &SessionAudioQml::changed);
    ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("session-details-menu")));
    ASSERT_TRUE(settleUntil(qml, [&] { return itemShown(qml.window.get(), QStringLiteral("sessionDetailsMenu_attach_audio")); }));
    ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("sessionDetailsMenu_attach_audio")));
    EXPECT_GE(started.count(), 1) << "the attach flow ran";
    emit audio->audioAttached(9, QStringLiteral("/audio/picked.wav"));
    EXPECT_EQ(overlay->sessionData().value("audio_file_path", Json()), "/audio/picked.wav");
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The session link's route is this page: a link id opens that session full-window; one that cannot
// name a session ends on the failure card without a read, and its "Close" asks to leave; a session
// nothing can supply ends there too, and its "Retry" shows the spinner while the read waits.
TEST_F(SessionDetailsFrameFlow, RoutePageOpensTheLinkedSessionAndABadIdEndsOnTheFailureCard) {
    EXPECT_EQ(AppNavigator::documentFor(QStringLiteral("/SessionDetailsOverlay")), "qrc:/Rozi/SessionDetailsRouteScreen.qml");
    {
        ScriptedSources sources;
        sources.fullByKey[QStringLiteral("fs-9")] = kWeekly;
        LoadedQml qml = loadWith(QStringLiteral("SessionDetailsRouteScreen { sources: testSources; arguments: ({sessionId: \"fs-9\"}) }"), &sources,
                                 nullptr, {1500, 900});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        ASSERT_TRUE(settleUntil(qml, [&] {
            QQuickItem *overlay = overlayItem(qml);
            return overlay && overlay->property("layout").toString() == "wide";
        }));
        EXPECT_EQ(overlayItem(qml)->property("headerTitle").toString(), "Weekly sync");
        EXPECT_FALSE(overlayItem(qml)->property("embedded").toBool());
    }
    for (const QString &id : {QString(), QStringLiteral("a/b"), QString(10 * 1024, QLatin1Char('x'))}) {
        SCOPED_TRACE(id.left(8).toStdString());
        ScriptedSources sources;
        LoadedQml qml = loadWith(QStringLiteral("SessionDetailsRouteScreen { sources: testSources; arguments: ({sessionId: \"%1\"}) }").arg(id), &sources);
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        ASSERT_TRUE(settleUntil(qml, [&] { return itemShown(qml.window.get(), QStringLiteral("session_load_failed")); }));
        EXPECT_EQ(sources.localReads + sources.fullReads, 0);
        QQuickItem *overlay = overlayItem(qml);
        EXPECT_TRUE(overlay->property("layout").toString().isEmpty());
        QSignalSpy closed(overlay, SIGNAL(closeRequested()));
        ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("sessionLoadClose")));
        EXPECT_EQ(closed.count(), 1);
    }
    // A session nothing can supply: the card; its Retry shows the spinner while the read waits.
    ScriptedSources sources;
    LoadedQml qml = loadWith(QStringLiteral("SessionDetailsRouteScreen { sources: testSources; arguments: ({sessionId: \"fs-404\"}) }"),
                             &sources);
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    ASSERT_TRUE(settleUntil(qml, [&] { return itemShown(qml.window.get(), QStringLiteral("session_load_failed")); }));
    EXPECT_EQ(sources.fullReads, 1);
    sources.gate = std::make_shared<AsyncEvent>();
    ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("session_load_retry")));
    ASSERT_TRUE(settleUntil(qml, [&] { return sources.fullReads == 2; }));
    EXPECT_TRUE(itemShown(qml.window.get(), QStringLiteral("sessionDetailsLoading")));
    EXPECT_FALSE(itemShown(qml.window.get(), QStringLiteral("session_load_failed")));
    sources.gate->set();
    EXPECT_TRUE(settleUntil(qml, [&] { return itemShown(qml.window.get(), QStringLiteral("session_load_failed")); }));
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// A link page keeps the session it was opened for: a later link (whose page goes on top) changes the
// navigator's arguments, and the App's sources replaced afterwards rebuild the first page's overlay
// for its own session, not the later one.
TEST_F(SessionDetailsFrameFlow, RoutePageKeepsItsSessionWhenALaterLinkAndNewSourcesArrive) {
    struct NavigatorReset {
        ~NavigatorReset() { AppNavigator::instance().reset(); }
    } navigatorReset;
    const Json budget{{"firestore_id", "fs-7"}, {"title", "Budget review"}, {"date", "2024-03-04T10:00:00.000"},
                      {"duration", 5}, {"transcript", "more words"}};
    ScriptedSources first;
    ScriptedSources second;
    for (ScriptedSources *sources : {&first, &second}) {
        sources->fullByKey[QStringLiteral("fs-9")] = kWeekly;
        sources->fullByKey[QStringLiteral("fs-7")] = budget;
    }
    AppNavigator::instance().push(QStringLiteral("/SessionDetailsOverlay"), {{QStringLiteral("sessionId"), QStringLiteral("fs-9")}});
    LoadedQml qml = loadWith(QStringLiteral("SessionDetailsRouteScreen { sources: testSources }"), &first, nullptr, {1500, 900});
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    const auto shownTitle = [&] {
        QQuickItem *overlay = overlayItem(qml);
        return overlay && !overlay->property("layout").toString().isEmpty() ? overlay->property("headerTitle").toString() : QString();
    };
    ASSERT_TRUE(settleUntil(qml, [&] { return shownTitle() == "Weekly sync"; }));

    AppNavigator::instance().push(QStringLiteral("/SessionDetailsOverlay"), {{QStringLiteral("sessionId"), QStringLiteral("fs-7")}});
    qml.root->setProperty("sources", QVariant::fromValue<QObject *>(&second));
    ASSERT_TRUE(settleUntil(qml, [&] { return second.fullReads > 0 && !shownTitle().isEmpty(); }));
    EXPECT_EQ(shownTitle(), "Weekly sync");
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}
