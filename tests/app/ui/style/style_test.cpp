/*
 * Loads small QML snippets through LoadedScene in a chosen theme, finds parts of the drawn
 * controls by objectName, and compares their properties, cursor, key handling or geometry with
 * expected values. Tables of cases drive most tests: the parameterised ones become one named gtest
 * case per row, the others loop over a local table and build a fresh scene where state must not
 * carry over. Warnings go into one process-wide list that the next LoadedScene clears, so a test
 * reads them while its own scene is still the latest. The tests that touch the service registry or
 * the style's environment variable put them back before they end, because the remaining tests in
 * the executable depend on both.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QCursor>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/service_registry.h"
#include "support/outside_text_checks.h"
#include "ui/style/rozi_style.h"
#include "ui/theme/theme_service.h"

#include "style_scene.h"

namespace {

using namespace rozi::test;


// --- Every styled control loads cleanly in both themes and is drawn by this style. ---

struct ControlCase {
    // Becomes part of the gtest case name with "_Dark" or "_Light" appended, so it must be unique
    // in the table and hold only letters, digits and underscores.
    const char *name;
    const char *qml;  // the control under test has objectName "control"
    // Chooses the proof that the control was drawn by this style: Themed looks for the palette
    // property, SharedToolTip for a named background part, and Fallback asks for neither, so such
    // a row checks only that the snippet loads without warnings.
    enum Drawing { Themed, SharedToolTip, Fallback } drawing;
};

// Twenty rows, each run in both themes, give forty tests. A snippet has a plain Item as its root,
// since LoadedScene gives the root the window's size; the control inside it keeps its own size and
// position.
const ControlCase kControls[] = {
    {"ElevatedButton", "Item { Button { objectName: \"control\"; text: \"Save\"; icon.name: \"document-save\" } }",
     ControlCase::Themed},
    {"TextButton", "Item { Button { objectName: \"control\"; text: \"Later\"; flat: true } }", ControlCase::Themed},
    {"OutlinedButton", "Item { Button { objectName: \"control\"; text: \"Cancel\"; ButtonStyle.outlined: true } }",
     ControlCase::Themed},
    {"ToolButton", "Item { ToolButton { objectName: \"control\"; text: \"+\"; checkable: true; checked: true } }",
     ControlCase::Themed},
    {"RoundButton", "Item { RoundButton { objectName: \"control\"; text: \"x\" } }", ControlCase::Themed},
    {"Switch", "Item { Switch { objectName: \"control\"; text: \"Launch at login\"; checked: true } }",
     ControlCase::Themed},
    {"CheckBox",
     "Item { CheckBox { objectName: \"control\"; text: \"Remember\"; tristate: true; checkState: Qt.PartiallyChecked } "
     "}",
     ControlCase::Themed},
    {"RadioButton", "Item { RadioButton { objectName: \"control\"; text: \"Daily\"; checked: true } }",
     ControlCase::Themed},
    {"ItemDelegate", "Item { ItemDelegate { objectName: \"control\"; text: \"Meeting notes\"; highlighted: true } }",
     ControlCase::Themed},
    {"Menu",
     "Item { Menu { id: menu; objectName: \"control\"; MenuItem { text: \"Open\" } MenuSeparator { objectName: "
     "\"separator\" }"
     " MenuItem { text: \"Pinned\"; checkable: true; checked: true } Menu { title: \"More\"; MenuItem { text: "
     "\"Export\" } } }"
     " Component.onCompleted: menu.open() }",
     ControlCase::Themed},
    {"TabBar",
     "Item { TabBar { objectName: \"control\"; width: 300; TabButton { text: \"Notes\" } TabButton { text: \"Chat\" } "
     "} }",
     ControlCase::Themed},
    {"TextField", "Item { TextField { objectName: \"control\"; placeholderText: \"Search\"; focus: true } }",
     ControlCase::Themed},
    {"TextArea", "Item { TextArea { objectName: \"control\"; placeholderText: \"Notes\"; text: \"One\\nTwo\" } }",
     ControlCase::Themed},
    {"LabelledTextField",
     "Item { TextField { objectName: \"control\"; InputStyle.label: \"Name\"; placeholderText: \"Ada\"; focus: true "
     "} }",
     ControlCase::Themed},
    {"LabelledTextAreaRightToLeft",
     "Item { LayoutMirroring.enabled: true; LayoutMirroring.childrenInherit: true;"
     " TextArea { objectName: \"control\"; InputStyle.label: \"Notes\"; text: \"One\" } }",
     ControlCase::Themed},
    {"Dialog",
     "Item { Dialog { objectName: \"control\"; title: \"Rename\"; standardButtons: Dialog.Ok | Dialog.Cancel; visible: "
     "true;"
     " Text { text: \"Body\" } } }",
     ControlCase::Themed},
    {"Popup", "Item { Popup { objectName: \"control\"; visible: true; width: 100; height: 50 } }", ControlCase::Themed},
    {"Drawer", "Item { Drawer { objectName: \"control\"; width: parent.width; height: 200; visible: true } }",
     ControlCase::Themed},
    {"ToolTip",
     "Item { id: host; property QtObject tip: ToolTip.toolTip; ToolTip.text: \"Copy\"; ToolTip.visible: true;"
     " Component.onCompleted: ToolTip.toolTip.objectName = \"control\" }",
     ControlCase::SharedToolTip},
    // Controls this style leaves alone come from the platform's default style.
    {"FallbackControls",
     "Item { ComboBox { objectName: \"control\"; model: [\"a\", \"b\"] } Slider { y: 40 } ProgressBar { y: 80; value: "
     "0.5 }"
     " BusyIndicator { y: 120 } ScrollView { y: 160; width: 100; height: 50; Text { text: \"long\" } } SpinBox { y: "
     "220 } }",
     ControlCase::Fallback},
};

// The parameter is a pair of table row and dark flag, filled by the Combine further down.
class AppStyleControls : public ::testing::TestWithParam<std::tuple<ControlCase, bool>> {};

// The control is looked up by objectName first. That search covers only the root's descendants,
// which the tooltip shared by the attached ToolTip property need not be, so the root's `tip`
// property is the second way to reach it.
TEST_P(AppStyleControls, LoadWithoutWarningsAndAreDrawnByTheStyle) {
    const auto &[c, dark] = GetParam();
    LoadedScene scene(QString::fromUtf8(c.qml), dark);
    ASSERT_TRUE(scene.error().isEmpty()) << scene.error().toStdString();
    QObject *control = scene.find(QStringLiteral("control"));
    if (!control) control = scene.find(QStringLiteral("@tip"));
    ASSERT_NE(control, nullptr);
    // Every themed control of this style carries the palette of the theme in effect.
    if (c.drawing == ControlCase::Themed) {
        // QObject::property gives an invalid QVariant for a property that doesn't exist, so
        // isValid() tells a control of this style, which declares `pal`, from one drawn by another
        // style.
        const QVariant palette = control->property("pal");
        ASSERT_TRUE(palette.isValid()) << "not drawn by the Rozi style";
        // rgba() packs a colour as 0xAARRGGBB: 0xFF2B2724 is opaque with red 43, green 39 and blue
        // 36. Comparing the theme's own primary colour also proves that the dark flag reached the
        // control, not merely that a palette exists.
        EXPECT_EQ(palette.toMap().value(QStringLiteral("primary")).value<QColor>().rgba(),
                  dark ? 0xFFE8E4E0u : 0xFF2B2724u);
    } else if (c.drawing == ControlCase::SharedToolTip) {
        // The shared tooltip is recognised by a part that this style names, not by its palette.
        EXPECT_NE(control->findChild<QObject *>(QStringLiteral("toolTipBackground")), nullptr)
            << "not drawn by the Rozi style";
    }
    // Work queued while the scene loaded gets its turn here, so a warning it raises is in the list
    // before the list is read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(collectedWarnings().isEmpty()) << collectedWarnings().join(QLatin1Char('\n')).toStdString();
}

// Bool() yields false and then true, so each row is run light and dark, for example as Menu_Light
// and Menu_Dark.
INSTANTIATE_TEST_SUITE_P(AppStyle, AppStyleControls,
                         ::testing::Combine(::testing::ValuesIn(kControls), ::testing::Bool()), [](const auto &info) {
                             return testName(std::get<0>(info.param).name, std::get<1>(info.param));
                         });

// --- The component settings hold on the drawn controls. ---

enum class Gesture { None, Hover, Focus };

// One expectation about one property of one part. The control that receives the gesture and the
// object that is read may differ: SwitchThumbOffHovered moves the pointer onto "control" but reads
// "switchThumb".
struct SettingCase {
    const char *name;
    bool dark;
    const char *qml;       // the control has objectName "control"
    // Hover and Focus need "control" to be a QQuickItem. A Dialog or Drawer is a popup object and
    // not an item, so rows for those must use None or the cast in the test fails.
    Gesture gesture;       // applied to "control" before reading
    // Looked up under the root, then under the window's content item, then inside the shared
    // tooltip. The last step works only if the snippet's root declares a `tip` property.
    const char *object;    // objectName of what is read (or "@property" of the root)
    const char *property;  // property path, e.g. "color" or "border.color"
    // The stored type picks the comparison: a QColor by channels, a bool as a bool, anything else
    // as a double. So 1, 1.5 and int(Qt::BottomEdge) all go the numeric way, and a plain integer
    // colour would too, which is why colours go through argb().
    QVariant want;         // a colour (compared as ARGB) or a number
};

const char *const kSwitchOn = "Item { Switch { objectName: \"control\"; checked: true } }";
const char *const kSwitchOff = "Item { Switch { objectName: \"control\"; x: 100; y: 100 } }";
const char *const kField = "Item { TextField { objectName: \"control\"; placeholderText: \"Name\"; x: 100; y: 100 } }";
const char *const kIconButton = "Item { ToolButton { objectName: \"control\" } }";
// The attached tooltip is asked to show as soon as the snippet loads, without any pointer. Storing
// it in the root's `tip` property makes it reachable as "@tip" and lets its background and text be
// read while it is still waiting for its delay.
const char *const kAttachedTip =
    "Item { property QtObject tip: ToolTip.toolTip; Rectangle { objectName: \"control\"; x: 100; y: 100; width: 40; "
    "height: 40;"
    " ToolTip.text: \"Copy\"; ToolTip.visible: true } }";

// QColor::fromRgba keeps the alpha byte, whereas constructing a QColor from the bare QRgb would
// make it opaque. Without this, 0x802B2724 (alpha 128 of 255) would turn into 0xFF2B2724 and the
// translucent rows would expect the wrong colour.
QVariant argb(QRgb value) { return QVariant::fromValue(QColor::fromRgba(value)); }

// Where a state matters, the light row and its Dark partner are written out separately, because
// the expected values differ and each row names its own theme. Rows without a partner check a
// measure or a colour in one theme only.
const SettingCase kSettings[] = {
    // Switch thumb, track and outline per state.
    {"SwitchThumbOn", false, kSwitchOn, Gesture::None, "switchThumb", "color", argb(0xFF2B2724)},
    {"SwitchThumbOnDark", true, kSwitchOn, Gesture::None, "switchThumb", "color", argb(0xFFE8E4E0)},
    {"SwitchThumbOff", false, kSwitchOff, Gesture::None, "switchThumb", "color", argb(0xFFC6C6C6)},
    {"SwitchThumbOffDark", true, kSwitchOff, Gesture::None, "switchThumb", "color", argb(0xB3FFFFFF)},
    {"SwitchThumbOffHovered", false, kSwitchOff, Gesture::Hover, "switchThumb", "color", argb(0xFF6F6F6F)},
    {"SwitchThumbOffHoveredDark", true, kSwitchOff, Gesture::Hover, "switchThumb", "color", argb(0xFFA8A8A8)},
    {"SwitchTrackOn", false, kSwitchOn, Gesture::None, "switchTrack", "color", argb(0x802B2724)},
    {"SwitchTrackOnDark", true, kSwitchOn, Gesture::None, "switchTrack", "color", argb(0x80E8E4E0)},
    {"SwitchTrackOff", false, kSwitchOff, Gesture::None, "switchTrack", "color", argb(0xFFE0E0E0)},
    {"SwitchTrackOffDark", true, kSwitchOff, Gesture::None, "switchTrack", "color", argb(0xFF525252)},
    {"SwitchOutlineOn", false, kSwitchOn, Gesture::None, "switchTrack", "border.color", argb(0x00000000)},
    {"SwitchOutlineOff", false, kSwitchOff, Gesture::None, "switchTrack", "border.color", argb(0xFFE0E0E0)},
    {"SwitchOutlineOffDark", true, kSwitchOff, Gesture::None, "switchTrack", "border.color", argb(0xFF6F6F6F)},
    // Text input: fill, border, focused border, hint, padding, radius.
    {"FieldFill", false, kField, Gesture::None, "inputBackground", "color", argb(0xFFF8F8F8)},
    {"FieldFillDark", true, kField, Gesture::None, "inputBackground", "color", argb(0xFF383838)},
    {"FieldBorder", false, kField, Gesture::None, "inputBackground", "border.color", argb(0xFFE0E0E0)},
    {"FieldBorderDark", true, kField, Gesture::None, "inputBackground", "border.color", argb(0xFF525252)},
    {"FieldFocusedBorder", false, kField, Gesture::Focus, "inputBackground", "border.color", argb(0xFF2B2724)},
    {"FieldFocusedBorderDark", true, kField, Gesture::Focus, "inputBackground", "border.color", argb(0xFFE8E4E0)},
    {"FieldBorderWidth", false, kField, Gesture::Focus, "inputBackground", "border.width", 1},
    {"FieldHint", true, kField, Gesture::None, "control", "placeholderTextColor", argb(0xFFA8A8A8)},
    // Without a label the placeholder is a plain hint: in the hint colour, kept while focused, no label.
    {"FieldPlainHint", false, kField, Gesture::None, "inputHint", "color", argb(0xFF6F6F6F)},
    {"FieldPlainHintWhileFocused", false, kField, Gesture::Focus, "inputHint", "visible", true},
    {"FieldPlainHintNoLabel", false, kField, Gesture::Focus, "inputLabel", "visible", false},
    {"FieldPaddingLeft", false, kField, Gesture::None, "control", "leftPadding", 16},
    {"FieldPaddingTop", false, kField, Gesture::None, "control", "topPadding", 8},
    {"FieldRadius", false, kField, Gesture::None, "inputBackground", "radius", 8},
    // Icon button: at least 32 × 32 with padding 6, icon 18, radius 6, hover overlay.
    {"IconButtonMinWidth", false, kIconButton, Gesture::None, "control", "width", 32},
    {"IconButtonMinHeight", false, kIconButton, Gesture::None, "control", "height", 32},
    {"IconButtonPadding", false, kIconButton, Gesture::None, "control", "padding", 6},
    {"IconButtonIcon", false, kIconButton, Gesture::None, "control", "icon.width", 18},
    {"IconButtonRadius", false, kIconButton, Gesture::None, "iconButtonBackground", "radius", 6},
    {"IconButtonOverlay", false, kIconButton, Gesture::Hover, "iconButtonBackground", "color", argb(0x0D000000)},
    {"IconButtonOverlayDark", true, kIconButton, Gesture::Hover, "iconButtonBackground", "color", argb(0x14FFFFFF)},
    {"IconButtonNoOverlayAtRest", false, kIconButton, Gesture::None, "iconButtonBackground", "color", argb(0x00000000)},
    // Buttons: elevated fill, text button padding, outlined border.
    {"ElevatedFill", false, "Item { Button { objectName: \"control\"; text: \"Go\" } }", Gesture::None,
     "buttonBackground", "color", argb(0xFF2B2724)},
    {"ElevatedRadius", false, "Item { Button { objectName: \"control\"; text: \"Go\" } }", Gesture::None,
     "buttonBackground", "radius", 8},
    {"TextButtonPadding", false, "Item { Button { objectName: \"control\"; text: \"Go\"; flat: true } }", Gesture::None,
     "control", "leftPadding", 8},
    {"TextButtonNoFill", false, "Item { Button { objectName: \"control\"; text: \"Go\"; flat: true } }", Gesture::None,
     "buttonBackground", "color", argb(0x00000000)},
    {"OutlinedBorder", true, "Item { Button { objectName: \"control\"; text: \"Go\"; ButtonStyle.outlined: true } }",
     Gesture::None, "buttonBackground", "border.color", argb(0xFFE8E4E0)},
    {"OutlinedBorderWidth", false,
     "Item { Button { objectName: \"control\"; text: \"Go\"; ButtonStyle.outlined: true } }", Gesture::None,
     "buttonBackground", "border.width", 1.5},
    // Tooltip: rest delay, placement above the target, colours.
    {"ToolTipDelay", false, kAttachedTip, Gesture::None, "@tip", "delay", 250},
    {"ToolTipWaitsForTheDelay", false, kAttachedTip, Gesture::None, "@tip", "visible", false},
    {"ToolTipBackground", true, kAttachedTip, Gesture::None, "toolTipBackground", "color", argb(0xF2303030)},
    {"ToolTipRadius", false, kAttachedTip, Gesture::None, "toolTipBackground", "radius", 6},
    {"ToolTipText", true, kAttachedTip, Gesture::None, "toolTipText", "color", argb(0xFFFFFFFF)},
    {"ToolTipTextSize", false, kAttachedTip, Gesture::None, "toolTipText", "font.pixelSize", 11},
    {"ToolTipTextWeight", false, kAttachedTip, Gesture::None, "toolTipText", "font.weight", 500},
    // Dialog, bottom sheet and divider.
    {"DialogSurface", false, "Item { Dialog { objectName: \"control\"; visible: true } }", Gesture::None,
     "dialogBackground", "color", argb(0xFFFFFFFF)},
    {"DialogSurfaceDark", true, "Item { Dialog { objectName: \"control\"; visible: true } }", Gesture::None,
     "dialogBackground", "color", argb(0xFF2A2A2A)},
    {"DialogRadius", false, "Item { Dialog { objectName: \"control\"; visible: true } }", Gesture::None,
     "dialogBackground", "radius", 12},
    {"SheetFromTheBottom", false, "Item { Drawer { objectName: \"control\" } }", Gesture::None, "control", "edge",
     int(Qt::BottomEdge)},
    {"SheetSurfaceDark", true, "Item { Drawer { objectName: \"control\"; visible: true; height: 100 } }", Gesture::None,
     "sheetBackground", "color", argb(0xFF2A2A2A)},
    {"SheetRadius", false, "Item { Drawer { objectName: \"control\"; visible: true; height: 100 } }", Gesture::None,
     "sheetBackground", "radius", 12},
    {"DividerDark", true, "Item { MenuSeparator { objectName: \"control\" } }", Gesture::None, "divider", "color",
     argb(0xFF525252)},
    {"DividerThickness", false, "Item { MenuSeparator { objectName: \"control\" } }", Gesture::None, "control",
     "height", 1},
};

// The row carries its own theme, so there is no second parameter as there is for the control
// tests.
class AppStyleSettings : public ::testing::TestWithParam<SettingCase> {};

// Loads the row's snippet, applies its gesture to "control", finds the part to read and compares
// one property by the type of the wanted value. Reading happens straight after the gesture, so the
// tested properties must have reached their final value by then.
TEST_P(AppStyleSettings, HoldOnTheDrawnControl) {
    const SettingCase &c = GetParam();
    LoadedScene scene(QString::fromUtf8(c.qml), c.dark);
    ASSERT_TRUE(scene.error().isEmpty()) << scene.error().toStdString();
    QObject *control = scene.find(QStringLiteral("control"));
    ASSERT_NE(control, nullptr);
    if (c.gesture != Gesture::None) {
        auto *item = qobject_cast<QQuickItem *>(control);
        ASSERT_NE(item, nullptr);
        // Called for its pointer movement alone; the cursor shape it returns is not needed here.
        if (c.gesture == Gesture::Hover) scene.cursorOver(item);
        if (c.gesture == Gesture::Focus) item->forceActiveFocus();
    }
    QObject *target = scene.find(QString::fromUtf8(c.object));
    // Reached when the part isn't a descendant of the root. If several objects in the window share
    // the name, the loop keeps the last one, so a part's objectName should be unique within its
    // snippet.
    if (!target) {
        // Parts of popups live in the window's overlay rather than under the root.
        for (QObject *candidate : scene.window()->contentItem()->findChildren<QObject *>(QString::fromUtf8(c.object)))
            target = candidate;
        // A tooltip that isn't open yet may not be found through the window either, so its own
        // object tree is searched. For snippets without a `tip` property find() returns null and
        // the assertion below reports the missing part.
        if (!target)
            if (QObject *tip = scene.find(QStringLiteral("@tip")))
                target = tip->findChild<QObject *>(QString::fromUtf8(c.object));
    }
    ASSERT_NE(target, nullptr) << c.object;
    // QQmlProperty follows dotted paths such as "border.color" or "font.pixelSize" into grouped
    // properties, which QObject::property can't do. A path that doesn't resolve reads as an
    // invalid QVariant.
    const QVariant got = QQmlProperty::read(target, QString::fromUtf8(c.property));
    ASSERT_TRUE(got.isValid()) << c.property;
    if (c.want.metaType() == QMetaType::fromType<QColor>()) {
        // Only alpha gets a tolerance: a fraction such as 0.7 means 178.5 of 255 and may come back
        // as 178 or 179. Red, green and blue must match even at alpha 0, so a row that wants
        // 0x00000000 rejects transparent white.
        const QRgb want = c.want.value<QColor>().rgba();
        const QRgb have = got.value<QColor>().rgba();
        // Alpha from a fraction may round either way by one step.
        EXPECT_TRUE(qRed(want) == qRed(have) && qGreen(want) == qGreen(have) && qBlue(want) == qBlue(have) &&
                    std::abs(qAlpha(want) - qAlpha(have)) <= 1)
            << QString::number(have, 16).toStdString() << " instead of " << QString::number(want, 16).toStdString();
    } else if (c.want.metaType() == QMetaType::fromType<bool>()) {
        EXPECT_EQ(got.toBool(), c.want.toBool());
    } else {
        EXPECT_DOUBLE_EQ(got.toDouble(), c.want.toDouble());
    }
}

// The row's name is the whole case name, so theme variants need distinct names, as in FieldFill
// and FieldFillDark.
INSTANTIATE_TEST_SUITE_P(AppStyle, AppStyleSettings, ::testing::ValuesIn(kSettings),
                         [](const auto &info) { return std::string(info.param.name); });

// --- The floating label of text inputs: inside while empty and unfocused, on the top edge otherwise. ---

struct LabelCase {
    // Inserted into the snippet as the QML type to create, and reused as the first part of the
    // case name.
    const char *control;  // "TextField" or "TextArea"
    bool filled;
    bool focused;
    bool rightToLeft;
    bool dark;
};

// One combination of control type, content, focus, direction and theme per test.
class AppStyleFloatingLabel : public ::testing::TestWithParam<LabelCase> {};

// Builds a labelled field 300 px wide in the wanted state, then checks the label's visibility,
// accessible name, colour, size and position, and whether the hint shows. A focused or filled
// field must float its label; an empty, unfocused one must keep it where the text goes.
TEST_P(AppStyleFloatingLabel, FloatsWhenFocusedOrFilledAndAlignsToTheStart) {
    const LabelCase &c = GetParam();
    // The three-argument form of arg() replaces all markers in one pass, so nothing inside an
    // inserted value can be taken for a later marker.
    const QString qml = QStringLiteral(
                            "Item { LayoutMirroring.enabled: %1; LayoutMirroring.childrenInherit: true;"
                            " %2 { objectName: \"control\"; x: 50; y: 50; width: 300; InputStyle.label: \"Email\";"
                            " placeholderText: \"name@example.com\"; text: \"%3\" } }")
                            .arg(c.rightToLeft ? "true" : "false", QString::fromLatin1(c.control),
                                 c.filled ? "ada@example.com" : "");
    LoadedScene scene(qml, c.dark);
    ASSERT_TRUE(scene.error().isEmpty()) << scene.error().toStdString();
    auto *field = qobject_cast<QQuickItem *>(scene.find(QStringLiteral("control")));
    ASSERT_NE(field, nullptr);
    if (c.focused) field->forceActiveFocus();
    QCoreApplication::processEvents();
    // Checked in both directions: the unfocused cases are meaningful only if the field didn't take
    // focus by itself when it loaded.
    ASSERT_EQ(field->hasActiveFocus(), c.focused);
    auto *label = field->findChild<QQuickItem *>(QStringLiteral("inputLabel"));
    auto *hint = field->findChild<QQuickItem *>(QStringLiteral("inputHint"));
    auto *background = field->findChild<QQuickItem *>(QStringLiteral("inputBackground"));
    ASSERT_TRUE(label && hint && background);
    // Three of the four combinations of text and focus float the label; only empty and unfocused
    // does not.
    const bool floats = c.filled || c.focused;

    EXPECT_TRUE(label->isVisible());
    // Accessible.name is an attached property, and resolving its type name needs the QML context
    // the field was created in, hence the context argument. The expected text is the label, not
    // the example address used as placeholder.
    EXPECT_EQ(QQmlProperty(field, QStringLiteral("Accessible.name"), qmlContext(field)).read().toString(),
              QStringLiteral("Email"));
    // The label's colour doesn't depend on whether it floats or the field has focus, only on the
    // theme.
    EXPECT_EQ(label->property("color").value<QColor>().rgba(), c.dark ? 0xFFC6C6C6u : 0xFF6F6F6Fu);
    // The label shrinks from 13 to 11 px when it floats. With a padding of 16 and a width of 300
    // it starts at x = 16 from left to right, and ends at 284 from right to left.
    EXPECT_EQ(QQmlProperty::read(label, QStringLiteral("font.pixelSize")).toInt(), floats ? 11 : 13);
    // Start of the layout direction: the content padding's edge on the left, or on the right.
    if (c.rightToLeft)
        EXPECT_DOUBLE_EQ(label->x() + label->width(), field->width() - 16);
    else
        EXPECT_DOUBLE_EQ(label->x(), 16);
    // Compared directly with the background's y, so label and background must be positioned in the
    // same parent's coordinates.
    const double labelMiddle = label->y() + label->height() / 2;
    if (floats) {
        // Centred on the top border, and still inside the field's own bounds.
        EXPECT_NEAR(labelMiddle, background->y(), 1);
        // Together with the centring above, this forces the background to begin lower than the
        // field's top edge: a label 14 px high centred on the border needs about 7 px above it.
        EXPECT_GE(label->y(), 0);
    } else {
        // In the text's place: below the border, where the first line of text goes.
        EXPECT_GE(label->y(), background->y() + 8);
        // With the lower bound above, the resting label lies wholly inside the background, at
        // least 8 px below its top edge.
        EXPECT_LE(label->y() + label->height(), background->y() + background->height());
    }
    // The hint only shows under a floated label while there is no text.
    EXPECT_EQ(hint->isVisible(), c.focused && !c.filled);
    // The colour is a property with a value even while the hint is hidden, so it is compared in
    // all cases.
    EXPECT_EQ(hint->property("color").value<QColor>().rgba(), c.dark ? 0xFFA8A8A8u : 0xFF6F6F6Fu);
    EXPECT_TRUE(collectedWarnings().isEmpty()) << collectedWarnings().join(QLatin1Char('\n')).toStdString();
}

// Builds all sixteen combinations of control type, text, focus and direction.
std::vector<LabelCase> labelCases() {
    std::vector<LabelCase> cases;
    for (const char *control : {"TextField", "TextArea"})
        for (bool filled : {false, true})
            for (bool focused : {false, true})
                for (bool rightToLeft : {false, true})
                    // Both themes over the table, half of the cases each.
                    cases.push_back({control, filled, focused, rightToLeft, filled != rightToLeft});
    // The theme is derived, not looped over: filled != rightToLeft is true for empty right-to-left
    // and for filled left-to-right fields. That makes eight dark cases and eight light ones, with
    // both themes meeting both control types and both focus states.
    return cases;
}

// All five fields go into the name, for example TextArea_Empty_Focused_RightToLeft_Dark, which
// keeps the names unique.
INSTANTIATE_TEST_SUITE_P(AppStyle, AppStyleFloatingLabel, ::testing::ValuesIn(labelCases()), [](const auto &info) {
    const LabelCase &c = info.param;
    return std::string(c.control) + (c.filled ? "_Filled" : "_Empty") + (c.focused ? "_Focused" : "_Unfocused") +
           (c.rightToLeft ? "_RightToLeft" : "_LeftToRight") + (c.dark ? "_Dark" : "_Light");
});

// A change of theme redraws the controls already on screen.
TEST(AppStyleThemeSwitch, RedrawsOpenControlsInTheNewTheme) {
    LoadedScene scene(QStringLiteral("Item { Switch { objectName: \"control\"; checked: true } }"), false);
    ASSERT_TRUE(scene.error().isEmpty()) << scene.error().toStdString();
    // The same thumb object is read before and after each switch, so the test proves that a live
    // binding updates and not that a new control gets the right colour.
    QObject *thumb = scene.find(QStringLiteral("switchThumb"));
    ASSERT_NE(thumb, nullptr);
    EXPECT_EQ(thumb->property("color").value<QColor>().rgba(), 0xFF2B2724u);

    // From here the theme comes from a registered service rather than from the preloaded mode the
    // scene set. The scene was light, and the first toggle has to turn it dark.
    auto *theme = registry().put(std::make_unique<ThemeService>());
    theme->toggle();
    QCoreApplication::processEvents();
    EXPECT_EQ(thumb->property("color").value<QColor>().rgba(), 0xFFE8E4E0u);
    // Toggling back shows that the controls follow repeated changes and not just the first one.
    theme->toggle();
    QCoreApplication::processEvents();
    EXPECT_EQ(thumb->property("color").value<QColor>().rgba(), 0xFF2B2724u);
    // Without this, later scenes would follow the leftover service instead of their own dark flag.
    // Only EXPECT checks stand between put() and here, and those don't leave the test early, so
    // the cleanup is reached even when a colour is wrong.
    registry().removeAll();
}

// A control's text may be a session title or a name someone else wrote: every control of the
// style draws it as its characters, never as markup (an image in it would be fetched).
TEST(AppStyleLabels, DrawTheirTextAsItsCharacters) {
    // The outer single quotes belong to the inserted text and delimit the QML string, which lets
    // the double quotes around the image source stay inside it.
    const QString markup = QStringLiteral("'<b>x</b><img src=\"http://127.0.0.1:9/seen.png\">'");
    const struct {
        const char *name;
        QString qml;
    } controls[] = {
        {"Button", QStringLiteral("Item { Button { text: %1 } }")},
        {"ToolButton", QStringLiteral("Item { ToolButton { text: %1 } }")},
        {"RoundButton", QStringLiteral("Item { RoundButton { text: %1 } }")},
        {"ItemDelegate", QStringLiteral("Item { ItemDelegate { width: 300; text: %1 } }")},
        {"TabButton", QStringLiteral("Item { TabBar { width: 300; TabButton { text: %1 } } }")},
        {"MenuItem", QStringLiteral("Item { Menu { id: menu; MenuItem { text: %1 } } Component.onCompleted: menu.open() }")},
        {"CheckBox", QStringLiteral("Item { CheckBox { text: %1 } }")},
        {"RadioButton", QStringLiteral("Item { RadioButton { text: %1 } }")},
        {"Switch", QStringLiteral("Item { Switch { text: %1 } }")},
        {"Dialog", QStringLiteral("Item { Dialog { title: %1; visible: true } }")},
    };
    for (const auto &c : controls) {
        LoadedScene scene(c.qml.arg(markup), false);
        ASSERT_TRUE(scene.error().isEmpty()) << c.name << ": " << scene.error().toStdString();
        QCoreApplication::processEvents();
        // Looks through the items the window draws for the text "<img". Searching from the
        // window's content item instead of the root also covers the menu and the dialog, whose
        // contents are shown in the overlay.
        const rozi::test::DrawnOutsideText drawn =
            rozi::test::drawnOutsideText(scene.window()->contentItem(), QStringLiteral("<img"));
        EXPECT_EQ(drawn.asMarkup, QStringList()) << c.name;
        // Guards the check above: a control that showed no text at all would have no markup either
        // and would pass without proving anything.
        EXPECT_FALSE(drawn.asText.isEmpty()) << c.name << ": its text is not shown";
    }
}

// A control's text keeps its "&" as a character: no Alt chord presses the control (a session named
// "Q&A" would answer Alt+A, and "End & Start Here" Alt+Space).
TEST(AppStyleLabels, AnAmpersandInTheirTextMakesNoShortcut) {
    // Each snippet counts its own clicks in root.presses, so a shortcut made from the text would
    // show up as a non-zero count.
    const struct {
        const char *name;
        QString qml;
    } controls[] = {
        {"Button", QStringLiteral("Button { text: %1; onClicked: root.presses++ }")},
        {"ToolButton", QStringLiteral("ToolButton { text: %1; onClicked: root.presses++ }")},
        {"ItemDelegate", QStringLiteral("ItemDelegate { width: 300; text: %1; onClicked: root.presses++ }")},
        {"TabButton", QStringLiteral("TabBar { width: 300; TabButton { text: \"Notes\" } TabButton { text: %1; onClicked: root.presses++ } }")},
        {"CheckBox", QStringLiteral("CheckBox { text: %1; onClicked: root.presses++ }")},
        {"Switch", QStringLiteral("Switch { text: %1; onClicked: root.presses++ }")},
    };
    const struct {
        // Carries its own double quotes, because it is inserted as a complete QML string literal.
        const char *text;
        Qt::Key key;
    } texts[] = {{"\"Q&A\"", Qt::Key_A}, {"\"End & Start Here\"", Qt::Key_Space}};
    for (const auto &c : controls)
        for (const auto &t : texts) {
            SCOPED_TRACE(std::string(c.name) + " " + t.text);
            // The inner arg() puts the text into the control, then the outer one puts the control
            // into the root that owns the counter.
            LoadedScene scene(QStringLiteral("Item { id: root; property int presses: 0; %1 }").arg(c.qml.arg(QString::fromUtf8(t.text))),
                              false);
            ASSERT_TRUE(scene.error().isEmpty()) << scene.error().toStdString();
            // Shortcuts respond only in an active window. Without this wait the count could stay 0
            // simply because the key never got that far.
            scene.window()->requestActivate();
            ASSERT_TRUE(QTest::qWaitForWindowActive(scene.window()));
            QTest::keyClick(scene.window(), t.key, Qt::AltModifier);
            QCoreApplication::processEvents();
            EXPECT_EQ(scene.root()->property("presses").toInt(), 0);
        }
}

// A list row reached by Tab is pressed by Return, Enter and Space alike, and the key goes no
// further (a checkable row toggles as Space toggles it); an owner that handles Return itself keeps
// it, and the row then answers only the others.
TEST(AppStyleListTile, EnterReturnAndSpacePressTheFocusedRowUnlessItsOwnerTakesTheKey) {
    // Each row sends one key to a focused list row and gives the expected counts of row clicks,
    // owner handling and check changes.
    const struct {
        const char *name;
        // Pasted into the ItemDelegate's body, so it can hold any declarations: a key handler in
        // two rows, the checkable setting in the last.
        const char *ownerKeys;
        Qt::Key key;
        int presses;
        int ownerPresses;
        // Rows that leave this out get 0, as aggregate initialisation zeroes missing members; only
        // the checkable row expects 1.
        int toggles;
    } cases[] = {
        {"Return", "", Qt::Key_Return, 1, 0},
        {"Enter", "", Qt::Key_Enter, 1, 0},
        {"Space", "", Qt::Key_Space, 1, 0},
        {"Return its owner handles", "Keys.onReturnPressed: root.ownerPresses++", Qt::Key_Return, 0, 1},
        {"Enter beside an owner's Return", "Keys.onReturnPressed: root.ownerPresses++", Qt::Key_Enter, 1, 0},
        {"a letter", "", Qt::Key_A, 0, 0},
        {"Return on a checkable row", "checkable: true; onCheckedChanged: root.toggles++", Qt::Key_Return, 1, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A key that the focused row doesn't accept travels on to its parent item, where the
        // root's Keys.onPressed counts it in passedOn. That handler accepts nothing on the row's
        // behalf, so it only observes what got past.
        LoadedScene scene(QStringLiteral("Item { id: root; property int presses: 0; property int ownerPresses: 0;"
                                         " property int passedOn: 0; property int toggles: 0;"
                                         " Keys.onPressed: (event) => root.passedOn++;"
                                         " ItemDelegate { objectName: \"control\"; width: 300; text: \"Weekly sync\";"
                                         " onClicked: root.presses++; %1 } }")
                              .arg(QString::fromUtf8(c.ownerKeys)),
                          false);
        ASSERT_TRUE(scene.error().isEmpty()) << scene.error().toStdString();
        scene.window()->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(scene.window()));
        // Focus is given by Tab rather than by forceActiveFocus(), so the test also proves that
        // the row can be reached from the keyboard.
        QTest::keyClick(scene.window(), Qt::Key_Tab);
        ASSERT_TRUE(qobject_cast<QQuickItem *>(scene.find(QStringLiteral("control")))->hasActiveFocus());
        QTest::keyClick(scene.window(), c.key);
        QCoreApplication::processEvents();
        EXPECT_EQ(scene.root()->property("presses").toInt(), c.presses);
        EXPECT_EQ(scene.root()->property("ownerPresses").toInt(), c.ownerPresses);
        EXPECT_EQ(scene.root()->property("toggles").toInt(), c.toggles);
        // The sum is compared first and then picks the value: for the letter A, 0 + 0 gives 1, as
        // the key must bubble up; for a Return its owner handles, 0 + 1 gives 0, as it must stop
        // there.
        EXPECT_EQ(scene.root()->property("passedOn").toInt(), c.presses + c.ownerPresses > 0 ? 0 : 1) << "the key went past the row";
        EXPECT_TRUE(collectedWarnings().isEmpty()) << collectedWarnings().join(QLatin1Char('\n')).toStdString();
    }
}

// --- A tooltip closes when its control moves on screen or hides under the resting pointer. ---

// Two buttons in a row layout; the pointer rests on the first until its tooltip shows, then the
// layout changes without the pointer moving. A layout places its items in the frame's polish,
// after the frame's hover check, so a button it moves away stays hovered where it was.
// A view of twenty 50-px rows, 100 px high: the keyboard's row is scrolled just into view.
TEST(AppStyleReveal, ScrollsTheViewJustEnoughToShowTheItemWhole) {
    // Twenty rows of 50 px stacked without spacing make 1000 px of content, so in a view 100 px
    // high contentY can reach 900 at most.
    QString rows;
    for (int i = 0; i < 20; ++i) rows += QStringLiteral(" Rectangle { objectName: \"row%1\"; width: 200; height: 50 }").arg(i);
    const QString qml = QStringLiteral("Item { Flickable { objectName: \"view\"; width: 200; height: 100; contentHeight: rows.height;"
                                       " Column { id: rows;%1 } } }")
                            .arg(rows);
    // Row 5 covers 250 to 300, so its bottom meets the view's at 300 - 100 = 200. Row 1 begins at
    // 50, above a view at 400, so the view goes to 50. Row 3 covers 150 to 200 and already fits
    // within 120 to 220. Row 19 ends at 1000, giving 900.
    const struct {
        const char *name;
        int row;
        qreal from;
        qreal to;
    } cases[] = {
        {"below: its bottom at the view's bottom", 5, 0, 200},
        {"above: its top at the view's top", 1, 400, 50},
        {"already whole: the view stays", 3, 120, 120},
        {"the last: no further than the content's end", 19, 0, 900},
    };
    LoadedScene scene(qml, false);
    ASSERT_TRUE(scene.error().isEmpty()) << scene.error().toStdString();
    QObject *view = scene.find(QStringLiteral("view"));
    ASSERT_NE(view, nullptr);
    RoziStyle style;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case sets its own starting position, so one scene serves them all and their order
        // doesn't matter.
        view->setProperty("contentY", c.from);
        // The position is read right after the call with no events processed in between, so the
        // scroll has to take effect at once and not through an animation.
        style.revealInView(qobject_cast<QQuickItem *>(scene.find(QStringLiteral("row%1").arg(c.row))));
        EXPECT_DOUBLE_EQ(view->property("contentY").toReal(), c.to);
    }
    // A null item must be accepted and do nothing; the check is simply that the call returns.
    style.revealInView(nullptr);
}

// Each case rests the pointer on the first button until the tooltip shows, changes the scene,
// waits, and then checks whether the tooltip is still open and which control it stands by.
TEST(AppStyleToolTip, ClosesWhenItsControlMovesOrHidesAndFollowsTheNextHoveredOne) {
    // LoadedScene puts this text after its own imports, so one more import may open it. The
    // buttons span x 100 to 180 and 180 to 260 at y 200 to 240, so (140, 220) is the middle of the
    // first and (220, 220) of the second. Showing the 120 px "before" item moves the first button
    // to 220, away from the resting pointer.
    const QString qml = QStringLiteral(
        "import QtQuick.Layouts\n"
        "Item { property QtObject tip: ToolTip.toolTip;"
        " RowLayout { objectName: \"row\"; x: 100; y: 200; spacing: 0;"
        "  Rectangle { objectName: \"before\"; visible: false; implicitWidth: 120; implicitHeight: 40 }"
        "  Button { objectName: \"first\"; implicitWidth: 80; implicitHeight: 40; hoverEnabled: true;"
        "   ToolTip.visible: hovered; ToolTip.text: \"Read to-dos aloud\" }"
        "  Button { objectName: \"second\"; implicitWidth: 80; implicitHeight: 40; hoverEnabled: true;"
        "   ToolTip.visible: hovered; ToolTip.text: \"Regenerate\" } } }");
    const struct {
        const char *name;
        std::function<void(const LoadedScene &)> change;
        // For the redraw case this is the same button as before: a new frame alone must not close
        // the tooltip.
        const char *tipBy;  // the control the tooltip then stands by; none: closed
    } cases[] = {
        {"a neighbour shows before it", [](const LoadedScene &s) { s.find(QStringLiteral("before"))->setProperty("visible", true); },
         nullptr},
        {"it hides", [](const LoadedScene &s) { s.find(QStringLiteral("first"))->setProperty("visible", false); }, nullptr},
        {"its row hides", [](const LoadedScene &s) { s.find(QStringLiteral("row"))->setProperty("visible", false); }, nullptr},
        {"only a redraw", [](const LoadedScene &s) { s.find(QStringLiteral("row"))->setProperty("opacity", 0.99); }, "first"},
        {"the pointer glides onto the neighbour", [](const LoadedScene &s) { QTest::mouseMove(s.window(), QPoint(220, 220)); },
         "second"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LoadedScene scene(qml, false);
        ASSERT_TRUE(scene.error().isEmpty()) << scene.error().toStdString();
        QObject *tip = scene.find(QStringLiteral("@tip"));
        ASSERT_NE(tip, nullptr);
        QTest::mouseMove(scene.window(), QPoint(139, 219));
        QTest::mouseMove(scene.window(), QPoint(140, 220));
        // The tooltip has to be open before the change, or the cases that expect it closed would
        // pass without testing anything. The limit is far above the 250 ms delay, to allow for
        // slow machines.
        ASSERT_TRUE(QTest::qWaitFor([&] { return tip->property("visible").toBool(); }, 3000)) << "no tooltip";
        c.change(scene);
        // Long enough for the change to be drawn and for the neighbour's rest delay.
        QTest::qWait(600);
        EXPECT_EQ(tip->property("visible").toBool(), c.tipBy != nullptr);
        // Both buttons use one shared tooltip object, so being visible isn't enough: its parent
        // tells which button it now belongs to.
        if (c.tipBy) EXPECT_EQ(tip->property("parent").value<QObject *>(), scene.find(QString::fromLatin1(c.tipBy)));
        EXPECT_TRUE(collectedWarnings().isEmpty()) << collectedWarnings().join(QLatin1Char('\n')).toStdString();
    }
}

// --- The pointer rule: the pointing hand over every usable clickable control, the arrow while it is disabled. ---

struct CursorCase {
    const char *name;
    // The marker may feed `enabled`, `hasAction` or `interactive`, whichever property the control
    // uses to say that it can be clicked.
    const char *qml;  // %1 is the control's enabled state; the control has objectName "control"
};

// Eighteen controls, each tried usable and unusable, make thirty-six tests, all in the light
// theme.
const CursorCase kCursorControls[] = {
    {"ElevatedButton", "Item { Button { objectName: \"control\"; text: \"Go\"; enabled: %1 } }"},
    {"TextButton", "Item { Button { objectName: \"control\"; text: \"Go\"; flat: true; enabled: %1 } }"},
    {"OutlinedButton",
     "Item { Button { objectName: \"control\"; text: \"Go\"; ButtonStyle.outlined: true; enabled: %1 } }"},
    {"IconButton", "Item { ToolButton { objectName: \"control\"; text: \"+\"; enabled: %1 } }"},
    {"RoundIconButton", "Item { RoundButton { objectName: \"control\"; text: \"+\"; enabled: %1 } }"},
    {"Switch", "Item { Switch { objectName: \"control\"; enabled: %1 } }"},
    {"CheckBox", "Item { CheckBox { objectName: \"control\"; enabled: %1 } }"},
    {"Radio", "Item { RadioButton { objectName: \"control\"; enabled: %1 } }"},
    {"ListTile", "Item { ItemDelegate { objectName: \"control\"; text: \"Row\"; width: 200; enabled: %1 } }"},
    {"MenuItem",
     "Item { Menu { id: menu; MenuItem { objectName: \"control\"; text: \"Open\"; enabled: %1 } }"
     " Component.onCompleted: menu.open() }"},
    {"TabButton",
     "Item { TabBar { width: 300; TabButton { objectName: \"control\"; text: \"Notes\"; enabled: %1 } } }"},
    // The App's own clickable controls.
    {"RoziPrimaryButton", "Item { RoziPrimaryButton { objectName: \"control\"; label: \"Start\"; hasAction: %1 } }"},
    {"ToolbarIconButton", "Item { ToolbarIconButton { objectName: \"control\"; iconText: \"s\"; hasAction: %1 } }"},
    {"MiniIconButton", "Item { MiniIconButton { objectName: \"control\"; iconText: \"x\"; enabled: %1 } }"},
    {"RoziSwitch", "Item { RoziSwitch { objectName: \"control\"; interactive: %1 } }"},
    {"RoziCheckbox", "Item { RoziCheckbox { objectName: \"control\"; interactive: %1 } }"},
    {"RoziSwitchListTile",
     "Item { RoziSwitchListTile { objectName: \"control\"; title: \"Sync\"; width: 300; interactive: %1 } }"},
    {"RoziSegmentedControl",
     "Item { RoziSegmentedControl { objectName: \"control\"; width: 300; enabled: %1;"
     " segments: [{value: 1, label: \"One\"}, {value: 2, label: \"Two\"}]; selected: 1 } }"},
};

class AppStylePointer : public ::testing::TestWithParam<std::tuple<CursorCase, bool>> {};

TEST_P(AppStylePointer, IsThePointingHandOnlyWhileEnabled) {
    const auto &[c, enabled] = GetParam();
    // The flag is inserted as the QML word true or false, so the control is created in that state
    // and never switched while the pointer is on it.
    LoadedScene scene(QString::fromUtf8(c.qml).arg(enabled ? "true" : "false"), false);
    ASSERT_TRUE(scene.error().isEmpty()) << scene.error().toStdString();
    auto *control = qobject_cast<QQuickItem *>(scene.find(QStringLiteral("control")));
    ASSERT_NE(control, nullptr);
    // The cursor is read from the window after the pointer reached the control's centre, so it is
    // the shape a user would see there, whichever item inside the control sets it.
    EXPECT_EQ(scene.cursorOver(control), enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    EXPECT_TRUE(collectedWarnings().isEmpty()) << collectedWarnings().join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(AppStyle, AppStylePointer,
                         ::testing::Combine(::testing::ValuesIn(kCursorControls), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Enabled" : "_Disabled");
                         });

}  // namespace

// The App names its style to the controls in the environment, which the programs it opens (a
// link's browser, a file's viewer) would inherit: once the controls have read it, the variable is
// as the user's session had it, set or not.
TEST(AppStyleEnvironment, ProgramsTheAppStartsGetTheSessionsStyleBackOnceTheControlsHaveReadIt) {
    // Declared before the control it creates, so it is destroyed after it. Creating a control
    // loads the Controls module, which is what makes it read the style variable; the restores
    // below rely on that having happened.
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick.Controls\nControl {}", QUrl());
    std::unique_ptr<QObject> control(component.create());
    ASSERT_TRUE(control) << component.errorString().toStdString();

    // A session that had its own style and one that had none: restoring must bring back a value in
    // the first case and remove the variable in the second.
    const std::optional<QByteArray> sessions[] = {QByteArray("Fusion"), std::nullopt};
    for (const std::optional<QByteArray> &session : sessions) {
        if (session) qputenv("QT_QUICK_CONTROLS_STYLE", *session);
        else qunsetenv("QT_QUICK_CONTROLS_STYLE");
        // Has to run after the session's value is set, since that is the value a restore must give
        // back.
        RoziStyle::apply();
        EXPECT_EQ(qgetenv("QT_QUICK_CONTROLS_STYLE"), RoziStyle::name().toUtf8());
        EXPECT_TRUE(RoziStyle::restoreEnvironment());
        // qgetenv returns an empty array for an unset variable as well as for an empty one, so
        // whether it is set is asked separately.
        EXPECT_EQ(qEnvironmentVariableIsSet("QT_QUICK_CONTROLS_STYLE"), session.has_value());
        if (session) EXPECT_EQ(qgetenv("QT_QUICK_CONTROLS_STYLE"), *session);
        // A second restore has nothing left to give back.
        EXPECT_TRUE(RoziStyle::restoreEnvironment());
        // The repeated call must neither bring the style's own name back nor clear the value the
        // session had.
        EXPECT_EQ(qEnvironmentVariableIsSet("QT_QUICK_CONTROLS_STYLE"), session.has_value());
    }
    RoziStyle::apply();  // as the rest of this executable expects
}
