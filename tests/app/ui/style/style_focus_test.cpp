// The keyboard's place in the App's controls style: Tab draws a ring around each control that
// stands out from what it covers in both themes, and closing a popup, sheet or menu gives the
// keyboard back to what opened it.
#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>

#include "ui/theme/component_theme.h"

#include "style_scene.h"

namespace {

using namespace rozi::test;

// --- The keyboard's focus is drawn where the eye finds it, in both themes. ---

// WCAG 2 contrast of two opaque colours.
double contrast(const QColor &a, const QColor &b) {
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct FocusCase {
    const char *name;
    const char *qml;  // the control has objectName "control"; the plain "away" button takes the focus after it
};

const FocusCase kFocusCases[] = {
    {"ElevatedButton", "Button { objectName: \"control\"; text: \"Save\" }"},
    {"TextButton", "Button { objectName: \"control\"; text: \"Later\"; flat: true }"},
    {"OutlinedButton", "Button { objectName: \"control\"; text: \"Cancel\"; ButtonStyle.outlined: true }"},
    {"ToolButton", "ToolButton { objectName: \"control\"; text: \"+\" }"},
    {"RoundButton", "RoundButton { objectName: \"control\"; text: \"x\" }"},
    {"TabButton", "TabBar { width: 300; TabButton { objectName: \"control\"; text: \"Notes\" } }"},
    {"Switch", "Switch { objectName: \"control\"; text: \"Launch at login\" }"},
    {"CheckBox", "CheckBox { objectName: \"control\"; text: \"Remember\" }"},
    {"RadioButton", "RadioButton { objectName: \"control\"; text: \"Daily\" }"},
    {"ItemDelegate", "ItemDelegate { objectName: \"control\"; width: 200; text: \"Meeting notes\" }"},
    {"PrimaryButton", "RoziPrimaryButton { objectName: \"control\"; label: \"Start\" }"},
    {"ToolbarIconButton", "ToolbarIconButton { objectName: \"control\"; iconText: \"x\"; tooltip: \"Close\" }"},
    {"MiniIconButton", "MiniIconButton { objectName: \"control\"; iconText: \"x\"; tooltip: \"Clear\" }"},
};

class AppStyleFocusRing : public ::testing::TestWithParam<std::tuple<FocusCase, bool>> {};

// Tab draws a ring around the control, at least as long as its outline, whose pixels differ 3:1 from
// what they show without the focus (so also in the dark theme); the focus moving on takes it away.
TEST_P(AppStyleFocusRing, TabDrawsARingThatStandsOutFromWhatItCovers) {
    const auto &[c, dark] = GetParam();
    LoadedScene scene(QStringLiteral("Item { Row { x: 40; y: 40; spacing: 40; %1 Button { objectName: \"away\"; text: \"Next\" } } }")
                          .arg(QString::fromUtf8(c.qml)),
                      dark);
    ASSERT_TRUE(scene.error().isEmpty()) << scene.error().toStdString();
    QQuickWindow *window = scene.window();
    ComponentTheme::instance()->setDark(dark);
    window->setColor(ComponentTheme::instance()->background());  // the page the controls stand on
    ComponentTheme::instance()->setDark(false);
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto *control = qobject_cast<QQuickItem *>(scene.find(QStringLiteral("control")));
    auto *away = qobject_cast<QQuickItem *>(scene.find(QStringLiteral("away")));
    ASSERT_TRUE(control && away);
    QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_TRUE(control->hasActiveFocus()) << "Tab does not reach it";
    QCoreApplication::processEvents();
    const QImage focused = window->grabWindow();
    away->forceActiveFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    const QImage rest = window->grabWindow();
    // Around the control: the pixels the focus changed 3:1 or more.
    const QRect around = control->mapRectToScene(QRectF(-6, -6, control->width() + 12, control->height() + 12)).toAlignedRect();
    int strong = 0;
    double strongest = 1;
    for (int y = std::max(0, around.top()); y <= std::min(focused.height() - 1, around.bottom()); ++y)
        for (int x = std::max(0, around.left()); x <= std::min(focused.width() - 1, around.right()); ++x) {
            const double ratio = contrast(focused.pixelColor(x, y), rest.pixelColor(x, y));
            strongest = std::max(strongest, ratio);
            if (ratio >= 3) ++strong;
        }
    const int outline = int(2 * (control->width() + control->height()));
    EXPECT_GE(strong, outline) << "the focus is drawn " << (strongest == 1 ? std::string("nowhere") : "too faintly, at best " + std::to_string(strongest) + ":1");
    EXPECT_TRUE(collectedWarnings().isEmpty()) << collectedWarnings().join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(AppStyle, AppStyleFocusRing, ::testing::Combine(::testing::ValuesIn(kFocusCases), ::testing::Bool()),
                         [](const auto &info) { return testName(std::get<0>(info.param).name, std::get<1>(info.param)); });

// --- Closing a popup gives the keyboard back to what opened it. ---

struct PopupCase {
    const char *name;
    const char *qml;  // the popup has id "popup"
};

const PopupCase kPopupCases[] = {
    {"Popup", "Popup { id: popup; modal: true; width: 200; height: 100; Button { text: \"Inside\" } }"},
    {"Dialog", "Dialog { id: popup; title: \"Rename\"; modal: true; standardButtons: Dialog.Ok | Dialog.Cancel }"},
    {"Drawer", "Drawer { id: popup; width: 600; height: 150 }"},
    {"Menu", "Menu { id: popup; MenuItem { text: \"Open\" } MenuItem { text: \"Delete\" } }"},
};

class AppStylePopupFocus : public ::testing::TestWithParam<std::tuple<PopupCase, bool>> {};

// The popup opened from a button by Space or by a click, Escape closes it: the button has the
// keyboard again (with its ring when the keyboard had brought it there), and Tab goes on from it
// instead of from the window's first control.
TEST_P(AppStylePopupFocus, EscapeGivesTheKeyboardBackToTheOpener) {
    const auto &[c, byKeyboard] = GetParam();
    LoadedScene scene(QStringLiteral("Item { Column { x: 40; y: 40; spacing: 8; Button { text: \"First\" }"
                                     " Button { objectName: \"opener\"; text: \"More\"; onClicked: popup.open() }"
                                     " Button { objectName: \"next\"; text: \"Next\" } } %1 }")
                          .arg(QString::fromUtf8(c.qml)),
                      false);
    ASSERT_TRUE(scene.error().isEmpty()) << scene.error().toStdString();
    QQuickWindow *window = scene.window();
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto *opener = qobject_cast<QQuickItem *>(scene.find(QStringLiteral("opener")));
    auto *next = qobject_cast<QQuickItem *>(scene.find(QStringLiteral("next")));
    ASSERT_TRUE(opener && next);
    if (byKeyboard) {
        QTest::keyClick(window, Qt::Key_Tab);
        QTest::keyClick(window, Qt::Key_Tab);
        ASSERT_TRUE(opener->hasActiveFocus());
        QTest::keyClick(window, Qt::Key_Space);
    } else {
        QTest::mouseClick(window, Qt::LeftButton, {}, opener->mapToScene(QPointF(opener->width() / 2, opener->height() / 2)).toPoint());
    }
    QObject *popup = nullptr;
    for (QObject *o : scene.root()->findChildren<QObject *>())
        if (o->inherits("QQuickPopup")) popup = o;
    ASSERT_TRUE(popup);
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->property("opened").toBool(); }, 2000)) << "it did not open";
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !popup->property("visible").toBool(); }, 2000)) << "Escape did not close it";
    EXPECT_TRUE(opener->hasActiveFocus()) << "the focus is on "
                                          << (window->activeFocusItem() ? window->activeFocusItem()->metaObject()->className() : "nothing");
    EXPECT_EQ(opener->property("visualFocus").toBool(), byKeyboard) << "the ring is drawn only where the keyboard had it";
    QTest::keyClick(window, Qt::Key_Tab);
    EXPECT_TRUE(next->hasActiveFocus()) << "Tab did not go on from the opener";
    EXPECT_TRUE(collectedWarnings().isEmpty()) << collectedWarnings().join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(AppStyle, AppStylePopupFocus, ::testing::Combine(::testing::ValuesIn(kPopupCases), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_ByKeyboard" : "_ByPointer");
                         });

// A popup's control that opens a dialog as the popup closes (a menu's item; a drawer's button while
// the drawer slides away; a popup's button that opens the dialog before closing it): Escape on the
// dialog gives the keyboard back to the button that opened the popup.
TEST(AppStylePopupFocusChain, ADialogOpenedFromAClosingPopupGivesTheKeyboardBackToThePopupsOpener) {
    struct Chain {
        const char *name;
        const char *outer;  // objectName "outer", opened by the button; its "invite" opens `dialog`
        bool menu;  // a menu's item is reached by Down, any other control by Tab
    };
    const Chain chains[] = {
        {"menu", "Menu { id: outer; objectName: \"outer\"; y: 120; MenuItem { objectName: \"invite\"; text: \"Invite\"; onTriggered: dialog.open() } }",
         true},
        {"drawer", "Drawer { id: outer; objectName: \"outer\"; width: 600; height: 150; edge: Qt.BottomEdge; focus: true;"
                   " Button { objectName: \"invite\"; text: \"Invite\"; onClicked: { outer.close(); dialog.open() } } }",
         false},
        {"popup", "Popup { id: outer; objectName: \"outer\"; modal: true; y: 120; width: 200; height: 100;"
                  " Button { objectName: \"invite\"; text: \"Invite\"; onClicked: { dialog.open(); outer.close() } } }",
         false},
    };
    for (const Chain &chain : chains) {
        for (const bool byKeyboard : {true, false}) {
            SCOPED_TRACE(std::string(chain.name) + (byKeyboard ? " by keyboard" : " by pointer"));
            LoadedScene scene(QStringLiteral("Item { Column { x: 40; y: 40; spacing: 8; Button { text: \"First\" }"
                                             " Button { objectName: \"opener\"; text: \"More\"; onClicked: outer.open() } } ") +
                                  QString::fromLatin1(chain.outer) +
                                  QStringLiteral(" Dialog { id: dialog; objectName: \"dialog\"; modal: true; title: \"Share\"; standardButtons: Dialog.Close } }"),
                              false);
            ASSERT_TRUE(scene.error().isEmpty()) << scene.error().toStdString();
            QQuickWindow *window = scene.window();
            window->requestActivate();
            ASSERT_TRUE(QTest::qWaitForWindowActive(window));
            auto *opener = qobject_cast<QQuickItem *>(scene.find(QStringLiteral("opener")));
            QObject *outer = scene.find(QStringLiteral("outer"));
            QObject *dialog = scene.find(QStringLiteral("dialog"));
            ASSERT_TRUE(opener && outer && dialog);
            const auto centre = [](QQuickItem *item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); };
            if (byKeyboard) {
                QTest::keyClick(window, Qt::Key_Tab);
                QTest::keyClick(window, Qt::Key_Tab);
                ASSERT_TRUE(opener->hasActiveFocus());
                QTest::keyClick(window, Qt::Key_Space);
                ASSERT_TRUE(QTest::qWaitFor([&] { return outer->property("opened").toBool(); }, 2000));
                QTest::keyClick(window, chain.menu ? Qt::Key_Down : Qt::Key_Tab);
                QTest::keyClick(window, chain.menu ? Qt::Key_Return : Qt::Key_Space);
            } else {
                QTest::mouseClick(window, Qt::LeftButton, {}, centre(opener));
                ASSERT_TRUE(QTest::qWaitFor([&] { return outer->property("opened").toBool(); }, 2000));
                auto *invite = qobject_cast<QQuickItem *>(outer->findChild<QObject *>(QStringLiteral("invite")));
                if (!invite) invite = qobject_cast<QQuickItem *>(scene.root()->findChild<QObject *>(QStringLiteral("invite")));
                ASSERT_TRUE(invite);
                QTest::mouseMove(window, centre(invite));
                QTest::mouseClick(window, Qt::LeftButton, {}, centre(invite));
            }
            ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->property("opened").toBool() && !outer->property("visible").toBool(); }, 2000));
            QTest::keyClick(window, Qt::Key_Escape);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->property("visible").toBool(); }, 2000));
            EXPECT_TRUE(opener->hasActiveFocus()) << "the focus is on "
                                                  << (window->activeFocusItem() ? window->activeFocusItem()->metaObject()->className() : "nothing");
            EXPECT_EQ(opener->property("visualFocus").toBool(), byKeyboard);
            EXPECT_TRUE(collectedWarnings().isEmpty()) << collectedWarnings().join(QLatin1Char('\n')).toStdString();
        }
    }
}

}  // namespace
