// The screenshot mode's --click: which item a name resolves to (only one a user could press, once
// scrolled into view), and the presses in order, each waiting for its item to appear, a missing
// one ending the run.
#include "screenshot_clicks.h"
#include "scroll_into_view.h"

#include "support/run_task.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct Scene {
    std::unique_ptr<QQmlEngine> engine = std::make_unique<QQmlEngine>();
    std::unique_ptr<QQuickWindow> window = std::make_unique<QQuickWindow>();
    std::unique_ptr<QObject> root;
};

// A 400×300 window holding `body` as its root item.
std::unique_ptr<Scene> show(const char *body) {
    auto scene = std::make_unique<Scene>();
    QQmlComponent component(scene->engine.get());
    component.setData(QByteArray("import QtQuick\nimport QtQuick.Controls\n") + body, QUrl("qrc:/clicks.qml"));
    scene->root.reset(component.create());
    if (!scene->root) {
        ADD_FAILURE() << component.errorString().toStdString();
        return scene;
    }
    auto *item = qobject_cast<QQuickItem *>(scene->root.get());
    item->setParentItem(scene->window->contentItem());
    scene->window->resize(400, 300);
    scene->window->show();
    return scene;
}

constexpr const char *kResolutionScene = R"(
Item {
    anchors.fill: parent
    Button { objectName: "shown"; x: 10; y: 10; width: 80; height: 30 }
    Button { objectName: "hidden"; x: 10; y: 10; visible: false }
    Item { x: 10; y: 10; width: 80; height: 30; visible: false
        Button { objectName: "insideHidden"; width: 80; height: 30 } }
    Button { objectName: "disabled"; x: 100; y: 10; enabled: false }
    Item { objectName: "noSize"; x: 10; y: 50; width: 0; height: 20 }
    Button { objectName: "beyondTheWindow"; x: 420; y: 10 }
    Flickable { x: 10; y: 100; width: 100; height: 50; clip: true; contentHeight: 500
        Button { objectName: "scrolledAway"; y: 80 }
        Button { objectName: "inView"; y: 5 } }
    Button { objectName: "twice"; x: 300; y: 10; visible: false }
    Button { objectName: "twice"; x: 200; y: 10 }
    Popup { objectName: "popup"; x: 200; y: 150; width: 120; height: 80
        Button { objectName: "inPopup"; width: 80; height: 30 } }
}
)";

TEST(HostScreenshotClicks, ANameResolvesOnlyToAnItemAUserCouldPress) {
    auto scene = show(kResolutionScene);
    ASSERT_TRUE(scene->root);
    QMetaObject::invokeMethod(scene->root->findChild<QObject *>("popup"), "open");
    ASSERT_TRUE(rozi::test::spinUntil([&] { return scene->root->findChild<QObject *>("popup")->property("opened").toBool(); }));
    const struct {
        const char *name;
        bool found;
    } cases[] = {
        {"shown", true},          {"hidden", false},          {"insideHidden", false}, {"disabled", false},
        {"noSize", false},        {"beyondTheWindow", false}, {"scrolledAway", false}, {"inView", true},
        {"inPopup", true},        {"nothingHasThisName", false}, {"", false},
        {"insi*", false},         {"inVi*", true},            {"*", false},
    };
    for (const auto &c : cases) {
        QQuickItem *item = findPressableItem({scene->window.get()}, QString::fromLatin1(c.name));
        EXPECT_EQ(item != nullptr, c.found) << c.name;
        if (item) {
            const QString name = QString::fromLatin1(c.name);
            // A name ending in "*" stands for the names it begins.
            EXPECT_TRUE(name.endsWith('*') ? item->objectName().startsWith(name.chopped(1)) : item->objectName() == name) << c.name;
        }
    }
    // An item a flickable has scrolled away is pressable once it is scrolled back into its view, as
    // a user would (the clicks scroll a shown item before they look again).
    auto *hidden = scene->root->findChild<QQuickItem *>(QStringLiteral("scrolledAway"));
    ASSERT_TRUE(hidden);
    EXPECT_TRUE(scrollIntoView(hidden));
    QQuickItem *away = findPressableItem({scene->window.get()}, QStringLiteral("scrolledAway"));
    ASSERT_TRUE(away);
    const QPointF centre = away->mapToScene(QPointF(away->width() / 2, away->height() / 2));
    EXPECT_TRUE(QRectF(10, 100, 100, 50).contains(centre)) << centre.x() << "," << centre.y();
    // Of two items with one name, the hidden one is passed over.
    QQuickItem *twice = findPressableItem({scene->window.get()}, QStringLiteral("twice"));
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->x(), 200);
}

// "open" shows "appears" a little later; "area" is a plain mouse area.
constexpr const char *kSequenceScene = R"(
Item {
    id: root
    anchors.fill: parent
    property var pressed: []
    Button { objectName: "open"; x: 10; y: 10; onClicked: { root.pressed = root.pressed.concat(["open"]); later.start() } }
    Timer { id: later; interval: 150; onTriggered: shownLater.visible = true }
    Button { id: shownLater; objectName: "appears"; x: 10; y: 60; visible: false
        onClicked: root.pressed = root.pressed.concat(["appears"]) }
    MouseArea { objectName: "area"; x: 10; y: 120; width: 60; height: 40
        onClicked: root.pressed = root.pressed.concat(["area"]) }
    Flickable { objectName: "list"; x: 200; y: 10; width: 150; height: 100; clip: true; contentHeight: 900
        Button { objectName: "belowTheFold"; y: 600; onClicked: root.pressed = root.pressed.concat(["belowTheFold"]) } }
}
)";

TEST(HostScreenshotClicks, PressesInOrderWaitingForEachItemAndStopAtAMissingOne) {
    const struct {
        const char *name;
        QStringList clicks;
        QStringList pressed;
        const char *errorNames;  // "" when the run ends well
    } cases[] = {
        {"all_in_order", {"open", "appears", "area"}, {"open", "appears", "area"}, ""},
        {"same_item_twice", {"area", "area"}, {"area", "area"}, ""},
        {"missing_stops_the_run", {"open", "missing", "area"}, {"open"}, "missing"},
        {"not_yet_opened", {"appears", "open"}, {}, "appears"},
        {"scrolled_to_first", {"belowTheFold", "area"}, {"belowTheFold", "area"}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto scene = show(kSequenceScene);
        ASSERT_TRUE(scene->root);
        ScreenshotClicks clicks(scene->window.get(), c.clicks, std::chrono::milliseconds(600));
        std::optional<QString> error;
        QObject::connect(&clicks, &ScreenshotClicks::finished, [&](const QString &e) { error = e; });
        clicks.start();
        ASSERT_TRUE(rozi::test::spinUntil([&] { return error.has_value(); }));
        EXPECT_EQ(scene->root->property("pressed").toStringList(), c.pressed);
        if (*c.errorNames) {
            EXPECT_TRUE(error->contains(QStringLiteral("--click %1:").arg(QString::fromLatin1(c.errorNames))))
                << error->toStdString();
        } else {
            EXPECT_TRUE(error->isEmpty()) << error->toStdString();
        }
    }
}

// A page that follows horizontal drags under a popup opened by "open", whose "far" button lies
// well away from "open": the pointer arrives at each item before it presses, as a mouse does, so
// no drag of the page below takes the press from the popup's button.
constexpr const char *kDragUnderPopupScene = R"(
Item {
    id: root
    anchors.fill: parent
    property var pressed: []
    Item {
        anchors.fill: parent
        DragHandler { target: null; yAxis.enabled: false }
    }
    Button { objectName: "open"; x: 300; y: 10; onClicked: { root.pressed = root.pressed.concat(["open"]); menu.open() } }
    Popup { id: menu; x: 10; y: 150; width: 160; height: 80
        Button { objectName: "far"; width: 120; height: 30; onClicked: root.pressed = root.pressed.concat(["far"]) } }
}
)";

TEST(HostScreenshotClicks, APressFarFromTheLastOneIsNoDragOfThePageBelow) {
    auto scene = show(kDragUnderPopupScene);
    ASSERT_TRUE(scene->root);
    ScreenshotClicks clicks(scene->window.get(), {QStringLiteral("open"), QStringLiteral("far")}, std::chrono::milliseconds(600));
    std::optional<QString> error;
    QObject::connect(&clicks, &ScreenshotClicks::finished, [&](const QString &e) { error = e; });
    clicks.start();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return error.has_value(); }));
    EXPECT_TRUE(error->isEmpty()) << error->toStdString();
    EXPECT_EQ(scene->root->property("pressed").toStringList(), (QStringList{"open", "far"}));
}

// "search" gives the field the focus, as a search button does; "plain" takes none.
constexpr const char *kTypingScene = R"(
Item {
    anchors.fill: parent
    Button { objectName: "search"; x: 10; y: 10; focusPolicy: Qt.NoFocus; onClicked: field.forceActiveFocus() }
    Button { objectName: "plain"; x: 10; y: 60; focusPolicy: Qt.NoFocus }
    TextField { id: field; objectName: "field"; x: 150; y: 10; width: 200 }
}
)";

TEST(HostScreenshotClicks, TypesIntoTheItemThePressesFocused) {
    const struct {
        const char *name;
        const char *click;
        QString text;
        bool typed;
    } cases[] = {
        {"word", "search", QStringLiteral("budget"), true},
        {"spaces_capitals_punctuation", "search", QStringLiteral("Q3 budget, v2!"), true},
        {"beyond_ascii", "search", QStringLiteral("Café \U0001F600"), true},
        {"nothing_focused", "plain", QStringLiteral("budget"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto scene = show(kTypingScene);
        ASSERT_TRUE(scene->root);
        ASSERT_TRUE(rozi::test::spinUntil([&] { return scene->window->isExposed(); }));
        QQuickItem *button = findPressableItem({scene->window.get()}, QString::fromLatin1(c.click));
        ASSERT_TRUE(button);
        pressItem(button);
        EXPECT_EQ(typeIntoFocusedItem(scene->window.get(), c.text), c.typed);
        EXPECT_EQ(scene->root->findChild<QObject *>("field")->property("text").toString(), c.typed ? c.text : QString());
    }
}

}  // namespace
