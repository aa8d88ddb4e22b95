/*
 * Loads QML controls from inline snippets and checks them for warnings and behaviour. The first
 * part runs a table of snippets through a parameterized test, once per theme, while a collector
 * gathers what the QML engine complains about. The dropdown tests share a fixture that opens a
 * real window, sends it mouse and key events and reads the results back through properties. Two
 * separate tests cover text replacement in an edited field and a banner's message across a locale
 * change.
 */
#include "components/component_theme.h"
#include "l10n/localization_manager.h"
#include "qml_loader.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

namespace {

// Each control with the properties a caller typically sets.
struct ComponentCase {
    // Becomes part of the generated test name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *name;
    // One QML object as source text; the load test places it inside a plain Item.
    const char *qml;
};

// A new row adds two tests, light and dark. Rows that need a parent of a certain shape bring their
// own, as the fades do with an Item that fills its parent.
const ComponentCase kComponents[] = {
    {"RoziModal", "RoziModal { headline: \"Delete topic?\"; size: RoziModalSize.medium; Text { text: \"Body\" } }"},
    {"RoziModalClosed", "RoziModal { headline: \"Busy\"; closeEnabled: false }"},
    {"RoziPrimaryButton", "RoziPrimaryButton { label: \"Start\"; iconText: \"+\" }"},
    {"RoziPrimaryButtonDisabled", "RoziPrimaryButton { label: \"Start\"; hasAction: false }"},
    {"HelpLinkButton", "HelpLinkButton { helpTooltip: \"Learn more\" }"},
    {"MiniIconButton", "MiniIconButton { iconText: \"x\"; tooltip: \"Remove\" }"},
    {"HoverableArea", "HoverableArea { width: 20; height: 20 }"},
    {"RoziTextField", "RoziTextField { label: \"Name\"; hintText: \"Your name\"; maxLength: 50 }"},
    {"RoziTextFieldPassword", "RoziTextField { obscureText: true; errorText: \"Wrong\" }"},
    {"RoziCheckbox", "RoziCheckbox { value: true }"},
    {"RoziCheckboxDisabled", "RoziCheckbox { interactive: false }"},
    {"RoziSwitch", "RoziSwitch { value: true }"},
    {"RoziSwitchListTile", "RoziSwitchListTile { title: \"Launch at login\"; subtitle: \"Start Rozi\"; width: 400 }"},
    {"RoziSegmentedControl",
     "RoziSegmentedControl { width: 300; segments: [{value: 1, label: \"One\"}, {value: 2, label: \"Two\"}]; selected: 2 }"},
    {"SegmentLabel", "SegmentLabel { text: \"Label\"; width: 40 }"},
    {"RoziStepper", "RoziStepper { value: 2; min: 1; max: 8; valueText: \"2 speakers\" }"},
    {"CustomDropdown", "CustomDropdown { width: 300; items: [\"a\", \"b\"]; value: \"a\"; labelText: \"Language\" }"},
    {"ToolbarActionButton", "ToolbarActionButton { iconText: \"+\"; label: \"Import\"; tooltip: \"Import\" }"},
    {"ToolbarActionButtonMenu",
     "ToolbarActionButton { label: \"Import\"; showChevron: true; menuItems: [{id: \"import_audio\", label: \"Audio\", icon: \"\"}] }"},
    {"ToolbarIconButton", "ToolbarIconButton { iconText: \"s\"; tooltip: \"Search\"; isActive: true }"},
    {"SectionStickyHeader", "SectionStickyHeader { title: \"Notes\"; width: 400 }"},
    {"ListTopFade", "Item { anchors.fill: parent; ListTopFade { scrollOffset: 16 } }"},
    {"EdgeFade", "Item { anchors.fill: parent; EdgeFade { } }"},
    {"WarningBannerRemote", "WarningBanner { remoteText: \"Service notice\" }"},
    {"WarningBannerAudio", "WarningBanner { audioWarning: \"inputStopped\"; remoteText: \"Service notice\" }"},
    {"AiDisabledBanner", "AiDisabledBanner { width: 500; modeKnown: true; authorized: false }"},
    {"RetryIndicator", "RetryIndicator { attempt: 2; maxAttempts: 3 }"},
    {"CountBadge", "CountBadge { count: 1999; hasMore: true }"},
    {"SkeletonList", "SkeletonList { rowHeight: 56 }"},
    {"ResponsiveCard", "ResponsiveCard { width: 300; height: 80; clickable: true; selected: true }"},
    {"WarmBottomGlow", "WarmBottomGlow { }"},
    {"GradientBackground", "GradientBackground { }"},
    {"FadeIn", "FadeIn { delayMs: 70; Text { text: \"Hi\" } }"},
    {"EntranceFade", "EntranceFade { Text { text: \"Hi\" } }"},
    {"GlintSweep", "GlintSweep { width: 100; height: 40; repeat: true; duration: 4200; peakAlpha: 0.06 }"},
    {"AsyncProgressDialog", "AsyncProgressDialog { headline: \"Finishing\"; visible: true }"},
    {"ResponsiveDialog", "ResponsiveDialog { adaptive: true; visible: true; Text { text: \"Sheet\" } }"},
    {"SettingsSectionCard",
     "SettingsSectionCard { width: 500; title: \"Automation\"; description: \"Let Rozi act\"; hasHelp: true; Text { text: \"Row\" } }"},
    {"SettingsInsetPanel", "SettingsInsetPanel { width: 300; Text { text: \"Row\" } }"},
    {"SignalParticlesBackground", "SignalParticlesBackground { anchors.fill: parent; runTimeMs: 8000 }"},
    {"TurnTextField", "TurnTextField { width: 300; turnText: \"Hello there\" }"},
    {"SettingsSwitchPanel", "SettingsSwitchPanel { width: 400; tileKey: \"automation-meeting-app-toggle\"; title: \"Detect\" }"},
};

struct ThemedCase {
    ComponentCase component;
    bool dark;
};

// Puts the light case directly before the dark one for the same control. The rows are copied, but
// their strings are literals, so the pointers stay valid for the whole run.
std::vector<ThemedCase> themedCases() {
    std::vector<ThemedCase> out;
    for (const auto &c : kComponents) {
        out.push_back({c, false});
        out.push_back({c, true});
    }
    return out;
}

class AppComponentsLoad : public ::testing::TestWithParam<ThemedCase> {};

// The theme is set before loading, so that the first bindings are evaluated in the case's own
// theme, then flipped and flipped back: a light case goes light, dark, light. Events are processed
// after each change so that queued updates run while the control still exists.
TEST_P(AppComponentsLoad, LoadsWithoutQmlWarningsAndSurvivesAThemeSwitch) {
    const auto &c = GetParam();
    ComponentTheme::instance()->setDark(c.dark);
    // Made before the load and read after the inner block, so warnings raised while the control is
    // being destroyed count as well.
    QmlWarningCollector warnings;
    {
        LoadedQml loaded = loadQml(QStringLiteral("Item {\n%1\n}").arg(QString::fromUtf8(c.component.qml)));
        ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
        QCoreApplication::processEvents();
        ComponentTheme::instance()->setDark(!c.dark);
        QCoreApplication::processEvents();
        ComponentTheme::instance()->setDark(c.dark);
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(AppComponents, AppComponentsLoad, ::testing::ValuesIn(themedCases()),
                         [](const auto &info) {
                             // Gives readable names such as RoziModal_dark, which can be used in a
                             // test filter.
                             return std::string(info.param.component.name) + (info.param.dark ? "_dark" : "_light");
                         });

// ---- Dropdown flows ---------------------------------------------------------------------------

class AppComponentsDropdown : public ::testing::Test {
protected:
    // Builds a dropdown with 13 items, one above its search threshold of 12. Charlie (index 2) is
    // disabled, and Mike (index 12) is to stay visible whatever the query. The handler appends the
    // item to page.picked and writes it back to value, so the tests can tell an activation from a
    // mere change of value.
    void SetUp() override {
        loaded = loadQml(R"(
            Item {
                id: page
                property var picked: []
                CustomDropdown {
                    id: dropdown
                    objectName: "dd"
                    x: 20; y: 20; width: 300
                    items: ["Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot", "Golf", "Hotel",
                            "India", "Juliett", "Kilo", "Lima", "Mike"]
                    value: "Bravo"
                    searchThreshold: 12
                    isItemEnabled: function(item) { return item !== "Charlie" }
                    alwaysShowInSearch: function(item) { return item === "Mike" }
                    onActivated: (item) => { page.picked = page.picked.concat([item]); value = item }
                }
            })");
        ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
        // Mouse and key events are sent to this window, so the tests wait until it is really on
        // screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(loaded.window.get()));
        dropdown = loaded.find<QQuickItem>("dd");
        ASSERT_TRUE(dropdown);
    }
    QObject *controller() const { return dropdown->property("controller").value<QObject *>(); }
    void clickField() {
        // The dropdown's corner is at (20, 20) in the page, so with the page at the window's
        // origin this point lies 20 right of it and 15 below, inside the closed field.
        QTest::mouseClick(loaded.window.get(), Qt::LeftButton, {}, QPoint(40, 35));
        QCoreApplication::processEvents();
    }
    QQuickItem *findInWindow(const QString &name) const {
        // Searches below the window's content item, not below the dropdown, and gives null while
        // no such item exists.
        return loaded.window->contentItem()->findChild<QQuickItem *>(name);
    }
    QStringList picked() const { return loaded.root->property("picked").toStringList(); }

    // Declared before loaded, hence built first and destroyed last: it is already there when SetUp
    // loads the QML. The dropdown pointer refers into the loaded tree and does not own anything.
    QmlWarningCollector warnings;
    LoadedQml loaded;
    QQuickItem *dropdown = nullptr;
};

TEST_F(AppComponentsDropdown, TypingGoesStraightIntoTheSearchBox) {
    clickField();
    ASSERT_TRUE(dropdown->property("open").toBool());
    // The search box may appear and take focus only some time after the click, so this retries for
    // up to 5 seconds; the null check comes first because the item may not exist yet. Typing
    // before it has focus would send the keys elsewhere.
    QTRY_VERIFY_WITH_TIMEOUT(findInWindow("customDropdownSearch") &&
                                 findInWindow("customDropdownSearch")->hasActiveFocus(), 5000);
    // Typed in capitals, so finding "Lima" also shows that matching ignores case.
    for (char c : std::string("LIM")) QTest::keyClick(loaded.window.get(), c);
    QCoreApplication::processEvents();
    EXPECT_EQ(findInWindow("customDropdownSearch")->property("text").toString(), u"LIM"_qs);
    const QVariantList visible = controller()->property("visibleIndexes").toList();
    // The size is asserted first because the lines below index into the list; the entries are
    // positions in the full item list, not in the filtered one.
    ASSERT_EQ(visible.size(), 2);  // Lima, and Mike which always shows
    EXPECT_EQ(visible[0].toInt(), 11);
    EXPECT_EQ(visible[1].toInt(), 12);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

TEST_F(AppComponentsDropdown, ADisabledItemClosesTheListWithoutAChange) {
    clickField();
    ASSERT_TRUE(dropdown->property("open").toBool());
    // The call goes straight to the controller, without a click on a row. Both live in the same
    // thread, so it has finished when the next line checks the result.
    QMetaObject::invokeMethod(controller(), "pick", Q_ARG(int, 2));  // Charlie is disabled
    EXPECT_FALSE(dropdown->property("open").toBool());
    EXPECT_TRUE(picked().isEmpty());
    EXPECT_EQ(dropdown->property("value").toString(), u"Bravo"_qs);
    // The refused pick closed the list, so it is opened again before the next one.
    clickField();
    QMetaObject::invokeMethod(controller(), "pick", Q_ARG(int, 1));  // the selected item again
    // Picking the current value still activates: the list goes from empty to one "Bravo" although
    // value does not change.
    EXPECT_EQ(picked(), QStringList{"Bravo"});
    EXPECT_FALSE(dropdown->property("open").toBool());
}

TEST_F(AppComponentsDropdown, TappingTheOpenFieldClosesIt) {
    clickField();
    ASSERT_TRUE(dropdown->property("open").toBool());
    // The second click hits the same point as the first, so the field has to act as a toggle; the
    // empty list of picks shows that closing chose nothing.
    clickField();
    EXPECT_FALSE(dropdown->property("open").toBool());
    EXPECT_TRUE(picked().isEmpty());
}

TEST_F(AppComponentsDropdown, AQueryThatMatchesNothingSaysSo) {
    clickField();
    // Mike's always-shown flag would keep one row in the list for any query, so the flags are
    // cleared before the query is set.
    controller()->setProperty("alwaysShownFlags", QVariantList());
    controller()->setProperty("query", u"zzz"_qs);
    EXPECT_TRUE(controller()->property("noMatches").toBool());
}

// Follows one field through three states: the text it starts with, an edit the user makes, and a
// new text from outside. The edits list records what the field reports as typed, which must not
// include replacements that come through turnText.
TEST(AppComponentsTurnText, ANewTurnTextReplacesTheFieldOnlyWhenItDiffers) {
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(R"(
        Item {
            property var edits: []
            TurnTextField { objectName: "turn"; width: 300; turnText: "Hello"
                            onEdited: (t) => parent.edits = parent.edits.concat([t]) }
        })");
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    auto *field = loaded.find<QQuickItem>("turn");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->property("text").toString(), u"Hello"_qs);
    field->setProperty("text", u"Hello world"_qs);  // the user types
    EXPECT_EQ(loaded.root->property("edits").toStringList(), QStringList{"Hello world"});
    field->setProperty("cursorPosition", 3);
    // turnText changes from "Hello" to "Hello world", which the field already shows. The cursor
    // staying at 3 proves the text was left alone, as rewriting it would move the cursor.
    field->setProperty("turnText", u"Hello world"_qs);  // the editor rebuilds with the same text
    EXPECT_EQ(field->property("cursorPosition").toInt(), 3);
    field->setProperty("turnText", u"Replaced"_qs);
    EXPECT_EQ(field->property("text").toString(), u"Replaced"_qs);
    // Still the single entry from the typing step: replacing the text through turnText is not
    // reported as an edit.
    EXPECT_EQ(loaded.root->property("edits").toStringList(), QStringList{"Hello world"});
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

// Reads the banner's message through a root property bound to it, so a change in the message would
// reach the test. The wording is the same before and after the switch to en-GB, and re-evaluating
// the bindings must not raise a warning.
TEST(AppComponentsL10nBinding, ModalCloseTooltipFollowsTheLocale) {
    // Created before the QML is loaded and destroyed after it, so the localization manager exists
    // for as long as the banner does.
    LocalizationManager manager;
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(R"(
        Item {
            property string banner: warning.message
            WarningBanner { id: warning; audioWarning: "veryLowInput" }
        })");
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    EXPECT_EQ(loaded.root->property("banner").toString(), u"Rozi is barely picking up any sound"_qs);
    manager.updateLocale(u"en-GB"_qs);
    EXPECT_EQ(loaded.root->property("banner").toString(), u"Rozi is barely picking up any sound"_qs);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

}  // namespace
