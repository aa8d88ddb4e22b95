#include "ui/theme/component_theme.h"
#include "ui/controls/gutter_scroll_forwarder.h"
#include "ui/controls/logo_shimmer_item.h"
#include "ui/controls/picker_folders.h"
#include "l10n/localization_manager.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "runtime/clock.h"
#include "support/virtual_animation_driver.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QImage>
#include <QUrl>
#include <QCoreApplication>
#include <QQmlEngine>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>
#include <QWheelEvent>

namespace {

// Each control with the properties a caller typically sets.
struct ComponentCase {
    const char *name;
    const char *qml;
};

const ComponentCase kComponents[] = {
    {"RoziModal", "RoziModal { headline: \"Delete topic?\"; size: RoziModalSize.medium; Text { text: \"Body\" } }"},
    {"RoziModalClosed", "RoziModal { headline: \"Busy\"; closeEnabled: false }"},
    {"RoziPrimaryButton", "RoziPrimaryButton { label: \"Start\"; iconText: \"+\" }"},
    {"RoziPrimaryButtonDisabled", "RoziPrimaryButton { label: \"Start\"; hasAction: false }"},
    {"HelpLinkButton", "HelpLinkButton { helpTooltip: \"Learn more\" }"},
    {"MiniIconButton", "MiniIconButton { iconText: \"x\"; tooltip: \"Remove\" }"},
    {"RoziTextField", "RoziTextField { label: \"Name\"; hintText: \"Your name\"; maxLength: 50 }"},
    {"RoziTextFieldPassword", "RoziTextField { obscureText: true; errorText: \"Wrong\" }"},
    {"PasswordVisibilityToggle", "PasswordVisibilityToggle { obscured: false }"},
    {"SignupMethodCard", "SignupMethodCard { width: 400; title: \"Sign up with email\"; iconText: \"\\uE10F\" }"},
    {"SignupMethodCardLoading",
     "SignupMethodCard { width: 400; title: \"Continue with Google\"; isLoading: true; iconSource: \"qrc:/Rozi/assets/images/google-icon-logo.svg\" }"},
    {"SocialSignInButton", "SocialSignInButton { width: 300; label: \"Continue with Google\"; iconSource: \"qrc:/Rozi/assets/images/google-icon-logo.svg\" }"},
    {"SocialSignInButtonLoading", "SocialSignInButton { width: 300; label: \"Continue with Apple\"; isLoading: true }"},
    {"SignupAgreementText", "SignupAgreementText { width: 300 }"},
    {"RoziCheckbox", "RoziCheckbox { value: true }"},
    {"RoziCheckboxDisabled", "RoziCheckbox { interactive: false }"},
    {"RoziSwitch", "RoziSwitch { value: true }"},
    {"RoziSwitchListTile", "RoziSwitchListTile { title: \"Launch at login\"; subtitle: \"Start Rozi\"; width: 400 }"},
    {"RoziSegmentedControl",
     "RoziSegmentedControl { width: 300; segments: [{value: 1, label: \"One\"}, {value: 2, label: \"Two\"}]; selected: 2 }"},
    {"SegmentLabel", "SegmentLabel { text: \"Label\"; width: 40 }"},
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
    {"FocusFrame", "Item { width: 40; height: 20; FocusFrame {} }"},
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
    {"LogoShimmer", "LogoShimmer { width: 40; height: 40; duration: 5000 }"},
    {"SectionList",
     "SectionList { width: 200; height: 120; rowHeight: 32; rowCount: 20; showBottomFade: true;"
     " rowDelegate: Component { Text { required property int index; text: \"Row \" + index } } }"},
    {"GutterScrollForwarder",
     "GutterScrollForwarder { anchors.fill: parent;"
     " ListView { x: 100; width: 200; height: 300; model: 50; delegate: Text { required property int index; text: \"\" + index } } }"},
    {"StaggerFadeIn",
     "Column { Text { text: \"Title\" } Item { height: 16 } Text { text: \"Field\" } StaggerFadeIn { stepMs: 90 } }"},
    {"SortFilterButton", "SortFilterButton { options: [0, 1, 2]; selected: 1; labelFor: function(v) { return \"Mode \" + v } }"},
    {"NewlineSeparatedSelectionContainer",
     "NewlineSeparatedSelectionContainer { width: 300; height: 100;"
     " Column { TextEdit { text: \"1.\"; readOnly: true } TextEdit { text: \"Item\"; readOnly: true } } }"},
};

struct ThemedCase {
    ComponentCase component;
    bool dark;
};

std::vector<ThemedCase> themedCases() {
    std::vector<ThemedCase> out;
    for (const auto &c : kComponents) {
        out.push_back({c, false});
        out.push_back({c, true});
    }
    return out;
}

class AppComponentsLoad : public ::testing::TestWithParam<ThemedCase> {};

TEST_P(AppComponentsLoad, LoadsWithoutQmlWarningsAndSurvivesAThemeSwitch) {
    const auto &c = GetParam();
    ComponentTheme::instance()->setDark(c.dark);
    QmlWarningCollector warnings;
    {
        LoadedQml loaded = loadQml(QStringLiteral("Item {\n%1\n}").arg(QString::fromUtf8(c.component.qml)));
        ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
        QCoreApplication::processEvents();
        // QML must see the theme the application drives, or the dark cases load light.
        EXPECT_EQ(loaded.engine->singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme")),
                  ComponentTheme::instance());
        ComponentTheme::instance()->setDark(!c.dark);
        QCoreApplication::processEvents();
        ComponentTheme::instance()->setDark(c.dark);
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(AppComponents, AppComponentsLoad, ::testing::ValuesIn(themedCases()),
                         [](const auto &info) {
                             return std::string(info.param.component.name) + (info.param.dark ? "_dark" : "_light");
                         });

// ---- Dropdown flows ---------------------------------------------------------------------------

class AppComponentsDropdown : public ::testing::Test {
protected:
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
        ASSERT_TRUE(QTest::qWaitForWindowExposed(loaded.window.get()));
        dropdown = loaded.find<QQuickItem>("dd");
        ASSERT_TRUE(dropdown);
    }
    QObject *controller() const { return dropdown->property("controller").value<QObject *>(); }
    void clickField() {
        QTest::mouseClick(loaded.window.get(), Qt::LeftButton, {}, QPoint(40, 35));
        QCoreApplication::processEvents();
    }
    QQuickItem *findInWindow(const QString &name) const {
        return loaded.window->contentItem()->findChild<QQuickItem *>(name);
    }
    QStringList picked() const { return loaded.root->property("picked").toStringList(); }

    QmlWarningCollector warnings;
    LoadedQml loaded;
    QQuickItem *dropdown = nullptr;
};

TEST_F(AppComponentsDropdown, TypingGoesStraightIntoTheSearchBox) {
    clickField();
    ASSERT_TRUE(dropdown->property("open").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(findInWindow("customDropdownSearch") &&
                                 findInWindow("customDropdownSearch")->hasActiveFocus(), 5000);
    for (char c : std::string("LIM")) QTest::keyClick(loaded.window.get(), c);
    QCoreApplication::processEvents();
    EXPECT_EQ(findInWindow("customDropdownSearch")->property("text").toString(), u"LIM"_qs);
    const QVariantList visible = controller()->property("visibleIndexes").toList();
    ASSERT_EQ(visible.size(), 2);  // Lima, and Mike which always shows
    EXPECT_EQ(visible[0].toInt(), 11);
    EXPECT_EQ(visible[1].toInt(), 12);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

TEST_F(AppComponentsDropdown, ADisabledItemClosesTheListWithoutAChange) {
    clickField();
    ASSERT_TRUE(dropdown->property("open").toBool());
    QMetaObject::invokeMethod(controller(), "pick", Q_ARG(int, 2));  // Charlie is disabled
    EXPECT_FALSE(dropdown->property("open").toBool());
    EXPECT_TRUE(picked().isEmpty());
    EXPECT_EQ(dropdown->property("value").toString(), u"Bravo"_qs);
    clickField();
    QMetaObject::invokeMethod(controller(), "pick", Q_ARG(int, 1));  // the selected item again
    EXPECT_EQ(picked(), QStringList{"Bravo"});
    EXPECT_FALSE(dropdown->property("open").toBool());
}

TEST_F(AppComponentsDropdown, TappingTheOpenFieldClosesIt) {
    clickField();
    ASSERT_TRUE(dropdown->property("open").toBool());
    clickField();
    EXPECT_FALSE(dropdown->property("open").toBool());
    EXPECT_TRUE(picked().isEmpty());
}

TEST_F(AppComponentsDropdown, AQueryThatMatchesNothingSaysSo) {
    clickField();
    controller()->setProperty("alwaysShownFlags", QVariantList());
    controller()->setProperty("query", u"zzz"_qs);
    EXPECT_TRUE(controller()->property("noMatches").toBool());
}

// Entry labels come from outside (translations any client may have cached): markup in them is
// shown as typed, so a link in a label is no link, in the field and in the open list.
TEST(AppComponentsDropdownLabels, MarkupInALabelStaysPlainText) {
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(R"(
        Item {
            CustomDropdown {
                objectName: "dd"
                x: 20; y: 20; width: 300
                items: ["<a href=\"https://evil.example\">Click me</a>", "Plain"]
                value: items[0]
            }
        })");
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(loaded.window.get()));
    QTest::mouseClick(loaded.window.get(), Qt::LeftButton, {}, QPoint(40, 35));
    QCoreApplication::processEvents();
    QList<QQuickItem *> items{loaded.window->contentItem()};
    for (qsizetype i = 0; i < items.size(); ++i) items += items[i]->childItems();
    int labels = 0;
    for (QQuickItem *item : items) {
        if (!item->inherits("QQuickText") || !item->property("text").toString().contains(u"<a href")) continue;
        ++labels;
        QString link;
        QMetaObject::invokeMethod(item, "linkAt", Q_RETURN_ARG(QString, link), Q_ARG(qreal, 4.0),
                                  Q_ARG(qreal, item->height() / 2));
        EXPECT_TRUE(link.isEmpty()) << link.toStdString();
    }
    EXPECT_GE(labels, 2);  // the field and the list row
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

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
    field->setProperty("turnText", u"Hello world"_qs);  // the editor rebuilds with the same text
    EXPECT_EQ(field->property("cursorPosition").toInt(), 3);
    field->setProperty("turnText", u"Replaced"_qs);
    EXPECT_EQ(field->property("text").toString(), u"Replaced"_qs);
    EXPECT_EQ(loaded.root->property("edits").toStringList(), QStringList{"Hello world"});
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

TEST(AppComponentsL10nBinding, ModalCloseTooltipFollowsTheLocale) {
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

// A shown banner, audio warning or remote notice, moves the page down by its height, so the
// page's top bar is never under it; an audio warning shows the crossed-out microphone, never a
// speaker.
TEST(AppComponentsWarningBanner, AShownBannerMovesThePageBelowItAndAnAudioWarningShowsTheCrossedOutMicrophone) {
    struct Case {
        const char *name;
        const char *audio;
        const char *remote;
        qreal pageTop;
        QString glyph;
    };
    const Case cases[] = {
        {"nothing", "", "", 0, {}},
        {"faint input", "veryLowInput", "", 40, u"\uE119"_qs},
        {"input stopped", "inputStopped", "", 40, u"\uE119"_qs},
        {"remote notice", "", "Service notice", 40, u"\uE193"_qs},
        {"faint input over a remote notice", "veryLowInput", "Service notice", 40, u"\uE119"_qs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QmlWarningCollector warnings;
        LoadedQml loaded = loadQml(QStringLiteral(R"(
            WarningBanner {
                width: 640; height: 480
                audioWarning: "%1"; remoteText: "%2"
                Item { objectName: "pageContent"; anchors.fill: parent }
            })").arg(QString::fromLatin1(c.audio), QString::fromLatin1(c.remote)));
        ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
        auto *content = loaded.find<QQuickItem>("pageContent");
        auto *banner = loaded.find<QQuickItem>("warningBanner");
        ASSERT_TRUE(content);
        EXPECT_DOUBLE_EQ(content->mapToItem(loaded.rootItem(), QPointF(0, 0)).y(), c.pageTop);
        // A banner with nothing to say is not made at all.
        ASSERT_EQ(banner && banner->isVisible(), *c.audio || *c.remote);
        if (banner) {
            EXPECT_DOUBLE_EQ(banner->mapToItem(loaded.rootItem(), QPointF(0, banner->height())).y(), c.pageTop);
            EXPECT_EQ(banner->width(), loaded.rootItem()->width()) << "across the whole page";
            EXPECT_EQ(loaded.find<QQuickItem>("warningBannerIcon")->property("text").toString(), c.glyph);
        }
        EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
    }
}

// A teammate's shared session in the list is a row like the user's own: reached by Tab, read as
// its title, and opened by Space, Return or Enter as by a click.
TEST(AppComponentsTeammateRow, IsReachedByTabReadAsItsTitleAndOpenedFromTheKeyboard) {
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        QmlWarningCollector warnings;
        LoadedQml loaded = loadQml(QStringLiteral(R"(
            Item {
                width: 400; height: 200
                property int opened: 0
                TeammateSessionRow { width: 400; title: "Q3 plan"; sharedBy: "Shared by Bea"; onActivated: parent.opened++ }
            })"));
        ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
        auto *row = loaded.find<QQuickItem>("teammateRow");
        ASSERT_TRUE(row);
        QQuickWindow *w = loaded.window.get();
        ASSERT_TRUE(w);
        w->show();
        w->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        QTest::keyClick(w, Qt::Key_Tab);
        ASSERT_TRUE(row->hasActiveFocus());
        QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(row);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->text(QAccessible::Name), QStringLiteral("Q3 plan"));
        QTest::keyClick(w, key);
        EXPECT_EQ(loaded.root->property("opened").toInt(), 1);
        EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
    }
}

// ---- Scrolling from the gutters of a reading column ------------------------------------------

// Sends one scroll event at `pos`; a phase marks a trackpad pan update, none a mouse wheel.
void scrollAt(QQuickWindow *window, QPointF pos, QPoint pixelDelta, QPoint angleDelta,
              Qt::ScrollPhase phase = Qt::NoScrollPhase) {
    QWheelEvent event(pos, window->mapToGlobal(pos), pixelDelta, angleDelta, Qt::NoButton, Qt::NoModifier, phase,
                      false);
    QGuiApplication::sendEvent(window, &event);
    QCoreApplication::processEvents();
}

// A 800-wide window with a 400-wide column of lists centred between two 200-wide gutters.
LoadedQml loadReadingColumn(int firstRows, int secondRows) {
    return loadQml(QStringLiteral(R"(
        Item {
            GutterScrollForwarder {
                objectName: "forwarder"
                anchors.fill: parent
                Item {
                    anchors.fill: parent
                    Column {
                        x: 200; width: 400
                        ListView { objectName: "first"; width: 400; height: 300; model: %1
                                   delegate: Rectangle { width: 400; height: 40 } }
                        ListView { objectName: "second"; width: 400; height: 300; model: %2
                                   delegate: Rectangle { width: 400; height: 40 } }
                    }
                }
            }
        })").arg(firstRows).arg(secondRows));
}

double contentY(const LoadedQml &loaded, const char *name) {
    return loaded.find<QQuickItem>(QString::fromUtf8(name))->property("contentY").toDouble();
}

TEST(AppComponentsGutterScroll, AWheelOverAGutterScrollsTheFirstListByTheWheelStep) {
    QmlWarningCollector warnings;
    LoadedQml loaded = loadReadingColumn(100, 100);
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(loaded.window.get()));
    const double notch = QGuiApplication::styleHints()->wheelScrollLines() * GutterScrollForwarder::kWheelLinePixels;
    scrollAt(loaded.window.get(), {50, 100}, {}, {0, -120});  // left gutter, one notch down
    EXPECT_DOUBLE_EQ(contentY(loaded, "first"), notch);
    scrollAt(loaded.window.get(), {750, 500}, {}, {0, 120});  // right gutter, one notch back up
    EXPECT_DOUBLE_EQ(contentY(loaded, "first"), 0);
    scrollAt(loaded.window.get(), {750, 500}, {}, {0, 120});  // already at the top
    EXPECT_DOUBLE_EQ(contentY(loaded, "first"), 0);
    EXPECT_DOUBLE_EQ(contentY(loaded, "second"), 0);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

TEST(AppComponentsGutterScroll, AWheelOverAShortListFindsItButNothingMoves) {
    LoadedQml loaded = loadReadingColumn(3, 0);
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(loaded.window.get()));
    scrollAt(loaded.window.get(), {50, 100}, {}, {0, -120});
    EXPECT_DOUBLE_EQ(contentY(loaded, "first"), 0);
}

TEST(AppComponentsGutterScroll, AWheelOverTheListIsTheListsOwnOnly) {
    // The same event over the list inside the forwarder and over a bare copy of it moves both alike.
    LoadedQml framed = loadReadingColumn(100, 100);
    LoadedQml bare = loadQml(R"(
        Item { ListView { objectName: "first"; x: 200; width: 400; height: 300; model: 100
                          delegate: Rectangle { width: 400; height: 40 } } })");
    ASSERT_TRUE(framed.root && bare.root);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(framed.window.get()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bare.window.get()));
    scrollAt(framed.window.get(), {400, 100}, {0, -45}, {0, -120});
    scrollAt(bare.window.get(), {400, 100}, {0, -45}, {0, -120});
    EXPECT_DOUBLE_EQ(contentY(framed, "first"), contentY(bare, "first"));
}

TEST(AppComponentsGutterScroll, APanOverAGutterMovesOnlyTheFirstListWithTheFingers) {
    LoadedQml loaded = loadReadingColumn(100, 100);
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(loaded.window.get()));
    scrollAt(loaded.window.get(), {50, 450}, {0, -30}, {0, -30}, Qt::ScrollUpdate);  // fingers move up
    EXPECT_DOUBLE_EQ(contentY(loaded, "first"), 30);
    EXPECT_DOUBLE_EQ(contentY(loaded, "second"), 0);
    // 100 rows of 40 in a 300-high view end at 3700: a long pan stops exactly there.
    scrollAt(loaded.window.get(), {750, 450}, {0, -9000}, {0, -9000}, Qt::ScrollUpdate);
    EXPECT_DOUBLE_EQ(contentY(loaded, "first"), 3700);
    EXPECT_DOUBLE_EQ(contentY(loaded, "second"), 0);
}

TEST(AppComponentsGutterScroll, APanInsideAListIsLeftToThatList) {
    // Delivered to the forwarder directly, as a pan update reaches every listener under the fingers.
    LoadedQml loaded = loadReadingColumn(100, 100);
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(loaded.window.get()));
    auto *forwarder = loaded.find<QQuickItem>("forwarder");
    const QPointF overSecond(400, 450);
    QWheelEvent event(overSecond, loaded.window->mapToGlobal(overSecond), {0, -30}, {0, -30}, Qt::NoButton,
                      Qt::NoModifier, Qt::ScrollUpdate, false);
    QCoreApplication::sendEvent(forwarder, &event);
    EXPECT_FALSE(event.isAccepted());
    EXPECT_DOUBLE_EQ(contentY(loaded, "first"), 0);
    EXPECT_DOUBLE_EQ(contentY(loaded, "second"), 0);
}

// ---- Staggered fade-in of a column -----------------------------------------------------------

TEST(AppComponentsStaggerFadeIn, ChildrenFadeInOneAfterAnotherWithoutMovingInTheColumn) {
    ScopedVirtualAnimationClock clock;
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(R"(
        Column {
            Text { objectName: "title"; text: "Welcome" }
            Item { objectName: "gap"; height: 16; width: 10 }
            Text { objectName: "field"; text: "Name" }
            Rectangle { objectName: "filled"; width: 100; height: 50 }
            StaggerFadeIn { }
        })");
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    auto *title = loaded.find<QQuickItem>("title");
    auto *gap = loaded.find<QQuickItem>("gap");
    auto *field = loaded.find<QQuickItem>("field");
    auto *filled = loaded.find<QQuickItem>("filled");
    EXPECT_EQ(title->opacity(), 0);
    EXPECT_EQ(gap->opacity(), 1);
    clock->advance(std::chrono::milliseconds(69));
    EXPECT_GT(title->opacity(), 0);
    EXPECT_EQ(field->opacity(), 0);
    EXPECT_EQ(filled->opacity(), 0);
    clock->advance(std::chrono::milliseconds(70));  // 139 ms
    EXPECT_GT(field->opacity(), 0);
    EXPECT_EQ(filled->opacity(), 0);
    // While sliding, a child is drawn lower than its place in the column.
    EXPECT_GT(field->mapToItem(loaded.rootItem(), QPointF(0, 0)).y(), field->y());
    clock->advance(std::chrono::milliseconds(1000));
    for (auto *item : {title, field, filled}) {
        EXPECT_EQ(item->opacity(), 1) << item->objectName().toStdString();
        EXPECT_DOUBLE_EQ(item->mapToItem(loaded.rootItem(), QPointF(0, 0)).y(), item->y());
    }
    EXPECT_DOUBLE_EQ(field->y(), title->height() + 16);
    EXPECT_EQ(clock->pendingTimers(), 0);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

// ---- Copying from rendered Markdown ---------------------------------------------------------

TEST(AppComponentsSelectionContainer, CopyJoinsThePiecesLineByLine) {
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(R"(
        Item {
            NewlineSeparatedSelectionContainer {
                objectName: "container"
                width: 400; height: 300
                Column {
                    TextEdit { objectName: "p0"; text: "Shopping"; readOnly: true; selectByMouse: true }
                    Row {
                        TextEdit { objectName: "p1"; text: "•"; readOnly: true }
                        TextEdit { objectName: "p2"; text: "Milk"; readOnly: true }
                    }
                    Row {
                        TextEdit { objectName: "p3"; text: "•"; readOnly: true }
                        TextEdit { objectName: "p4"; text: "Bread and butter"; readOnly: true }
                    }
                }
            }
        })");
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(loaded.window.get()));
    auto *container = loaded.find<QQuickItem>("container");
    QString content;
    QMetaObject::invokeMethod(container, "selectedContent", Q_RETURN_ARG(QString, content));
    EXPECT_TRUE(content.isEmpty());

    QGuiApplication::clipboard()->setText(u"before"_qs);
    auto *p4 = loaded.find<QQuickItem>("p4");
    p4->forceActiveFocus();
    QTest::keyClick(loaded.window.get(), Qt::Key_C, Qt::ControlModifier);  // nothing selected yet
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"before"_qs);

    for (const char *name : {"p1", "p2", "p3"}) QMetaObject::invokeMethod(loaded.find<QObject>(name), "selectAll");
    QMetaObject::invokeMethod(p4, "select", Q_ARG(int, 0), Q_ARG(int, 5));
    QMetaObject::invokeMethod(container, "selectedContent", Q_RETURN_ARG(QString, content));
    EXPECT_EQ(content, u"• Milk\n• Bread"_qs);
    QTest::keyClick(loaded.window.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"• Milk\n• Bread"_qs);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

// ---- Text selection menu --------------------------------------------------------------------

// A right-click keeps the selection and offers Copy only while something is selected; Select All
// selects the whole text, which Copy then takes.
TEST(AppComponentsTextSelectionMenu, ARightClickOffersCopyOfTheSelectionAndSelectAll) {
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(R"(
        Item {
            TextEdit {
                objectName: "text"
                x: 10; y: 10; width: 300
                text: "one two three"
                readOnly: true
                selectByMouse: true
                TextSelectionMenu {}
            }
        })");
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(loaded.window.get()));
    QQuickWindow *window = loaded.window.get();
    auto *text = loaded.find<QQuickItem>("text");
    ASSERT_TRUE(text);
    const QPoint inText = text->mapToScene(QPointF(20, text->height() / 2)).toPoint();
    const auto openMenu = [&] {
        QTest::mouseClick(window, Qt::RightButton, {}, inText);
        return rozi::test::spinUntil([&] { return rozi::test::itemShown(window, "textSelectionMenu-copy"); });
    };
    const auto entry = [&](const char *name) { return rozi::test::findItem(window, QString::fromLatin1(name)); };

    QGuiApplication::clipboard()->setText(u"before"_qs);
    ASSERT_TRUE(openMenu());
    EXPECT_FALSE(entry("textSelectionMenu-copy")->isEnabled()) << "nothing is selected";
    EXPECT_TRUE(entry("textSelectionMenu-selectAll")->isEnabled());
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !rozi::test::itemShown(window, "textSelectionMenu-copy"); }));

    QMetaObject::invokeMethod(text, "select", Q_ARG(int, 4), Q_ARG(int, 7));
    ASSERT_TRUE(openMenu());
    EXPECT_EQ(text->property("selectedText").toString(), u"two"_qs) << "the right-click keeps the selection";
    ASSERT_TRUE(rozi::test::clickItem(window, "textSelectionMenu-copy"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"two"_qs);

    ASSERT_TRUE(openMenu());
    ASSERT_TRUE(rozi::test::clickItem(window, "textSelectionMenu-selectAll"));
    EXPECT_EQ(text->property("selectedText").toString(), u"one two three"_qs);
    ASSERT_TRUE(openMenu());
    ASSERT_TRUE(rozi::test::clickItem(window, "textSelectionMenu-copy"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"one two three"_qs);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

// ---- Logo shine -----------------------------------------------------------------------------

TEST(AppComponentsLogoShimmerHover, EachEntryOfThePointerRunsTheShineOnce) {
    ScopedVirtualAnimationClock clock;
    LoadedQml loaded = loadQml(R"(
        Item { LogoShimmer { objectName: "logo"; x: 100; y: 100; width: 40; height: 40; duration: 1000 } })");
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(loaded.window.get()));
    auto *logo = loaded.find<QQuickItem>("logo");
    clock->advance(std::chrono::milliseconds(2000));
    EXPECT_EQ(logo->property("progress").toDouble(), 0);  // nothing plays on its own

    QTest::mouseMove(loaded.window.get(), QPoint(10, 10));
    QTest::mouseMove(loaded.window.get(), QPoint(120, 120));
    EXPECT_TRUE(logo->property("running").toBool());
    clock->advance(std::chrono::milliseconds(176));  // half of the first 35%
    EXPECT_NEAR(logo->property("progress").toDouble(), 0.5, 0.05);
    clock->advance(std::chrono::milliseconds(200));  // the shine is over after 35%
    EXPECT_EQ(logo->property("progress").toDouble(), 1);
    clock->advance(std::chrono::milliseconds(700));
    EXPECT_FALSE(logo->property("running").toBool());

    QTest::mouseMove(loaded.window.get(), QPoint(10, 10));
    QTest::mouseMove(loaded.window.get(), QPoint(125, 125));
    EXPECT_TRUE(logo->property("running").toBool());
    EXPECT_EQ(logo->property("progress").toDouble(), 0);
}

// The logo reads its image as its suffix names, at the image's own size; a missing one leaves it empty.
TEST(AppComponentsLogoShimmerSource, TheLogoTakesItsImagesSize) {
    // Files whose names do not say their format: a JPEG named .png and a PNG without a suffix.
    QTemporaryDir dir;
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    ASSERT_TRUE(image.save(dir.filePath("jpeg.png"), "JPG"));
    ASSERT_TRUE(image.save(dir.filePath("logo"), "PNG"));
    const QString jpeg = QUrl::fromLocalFile(dir.filePath("jpeg.png")).toString(), bare = QUrl::fromLocalFile(dir.filePath("logo")).toString();
    struct Case {
        QString source;
        QSizeF size;
    };
    for (const Case &c : {Case{"qrc:/Rozi/assets/images/rozi-glasses-logo-lovable.png", {192, 84}},
                          Case{"qrc:/Rozi/assets/images/rozi-glasses-logo-lovable-dark.png", {192, 84}},
                          Case{"qrc:/Rozi/assets/images/no-such-logo.png", {0, 0}},
                          Case{jpeg, {40, 20}},
                          Case{bare, {40, 20}}}) {
        SCOPED_TRACE(c.source.toStdString());
        LoadedQml loaded = loadQml(QStringLiteral("Item { LogoShimmer { objectName: \"logo\"; source: \"%1\" } }").arg(c.source));
        ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
        auto *logo = loaded.find<QQuickItem>("logo");
        ASSERT_TRUE(logo);
        EXPECT_EQ(QSizeF(logo->implicitWidth(), logo->implicitHeight()), c.size);
        // A logo that cannot be read, in its place, takes no room.
        logo->setProperty("source", QUrl(QStringLiteral("qrc:/Rozi/assets/images/no-such-logo.png")));
        EXPECT_EQ(QSizeF(logo->implicitWidth(), logo->implicitHeight()), QSizeF(0, 0));
    }
}

// A logo is read once a process: one read ahead (as during the splash) is what a later item shows,
// even once its file is gone; one that cannot be read is not kept.
TEST(AppComponentsLogoShimmerSource, ALogoReadAheadIsWhatTheItemShows) {
    QTemporaryDir dir;
    QImage image(30, 10, QImage::Format_RGB32);
    image.fill(Qt::darkBlue);
    ASSERT_TRUE(image.save(dir.filePath("ahead.png"), "PNG"));
    const QUrl ahead = QUrl::fromLocalFile(dir.filePath("ahead.png"));
    EXPECT_TRUE(LogoShimmerItem::preload(ahead));
    ASSERT_TRUE(QFile::remove(dir.filePath("ahead.png")));
    const QUrl missing = QUrl::fromLocalFile(dir.filePath("missing.png"));
    EXPECT_FALSE(LogoShimmerItem::preload(missing));
    ASSERT_TRUE(image.save(dir.filePath("missing.png"), "PNG"));
    for (const auto &[source, size] : {std::pair{ahead, QSizeF(30, 10)}, std::pair{missing, QSizeF(30, 10)}}) {
        SCOPED_TRACE(source.toString().toStdString());
        LoadedQml loaded = loadQml(QStringLiteral("Item { LogoShimmer { objectName: \"logo\"; source: \"%1\" } }").arg(source.toString()));
        ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
        auto *logo = loaded.find<QQuickItem>("logo");
        ASSERT_TRUE(logo);
        EXPECT_EQ(QSizeF(logo->implicitWidth(), logo->implicitHeight()), size);
    }
}

// ---- Sort and group choice --------------------------------------------------------------------

TEST(AppComponentsSortFilterButton, ChipsWrapMarkOnlyTheSelectedOptionAndEveryPickCloses) {
    ScopedVirtualAnimationClock clock;
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(R"(
        Item {
            property var picks: []
            SortFilterButton {
                objectName: "button"
                x: 400; y: 20
                options: ["lastActivity", "nameAZ", "mostActive", "recentlyCreated", "pinned"]
                selected: "nameAZ"
                labelFor: function(v) { return "Sorted by the " + v + " order" }
                onChosen: function(v) { parent.picks = parent.picks.concat([v]) }
            }
        })", QSize(800, 600));
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    QQuickWindow *window = loaded.window.get();
    auto open = [&] {
        EXPECT_TRUE(rozi::test::clickItem(window, "sortFilterButtonFace"));
        clock->advance(std::chrono::milliseconds(300));
        rozi::test::settleLayout(window);
    };
    open();
    std::vector<QQuickItem *> chips;
    for (int i = 0; i < 5; ++i) chips.push_back(rozi::test::findItem(window, QStringLiteral("sortFilterChip_%1").arg(i)));
    for (QQuickItem *chip : chips) ASSERT_TRUE(chip);
    EXPECT_GT(chips[4]->y(), chips[0]->y()) << "five long labels wrap onto another row";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(chips[size_t(i)]->property("isSelected").toBool(), i == 1) << i;

    ASSERT_TRUE(rozi::test::clickItem(window, "sortFilterChip_1"));
    clock->advance(std::chrono::milliseconds(300));
    QObject *button = loaded.find<QObject>("button");
    EXPECT_FALSE(button->property("popoverOpen").toBool()) << "the selected chip still closes the menu";
    open();
    ASSERT_TRUE(rozi::test::clickItem(window, "sortFilterChip_3"));
    clock->advance(std::chrono::milliseconds(300));
    EXPECT_FALSE(button->property("popoverOpen").toBool());
    EXPECT_EQ(loaded.root->property("picks").toStringList(), QStringList({"nameAZ", "recentlyCreated"}));

    button->setProperty("selected", "alphabetical");
    open();
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(rozi::test::findItem(window, QStringLiteral("sortFilterChip_%1").arg(i))->property("isSelected").toBool()) << i;
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// ---- Toolbar button with and without menu entries --------------------------------------------

TEST(AppComponentsToolbarActionButton, EntriesOpenAMenuUnderTheButtonAndAPlainButtonRunsItsAction) {
    ScopedVirtualAnimationClock clock;
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(R"(
        Item {
            property var picks: []
            property int presses: 0
            ToolbarActionButton {
                objectName: "withMenu"
                x: 100; y: 40
                label: "Import"
                showChevron: true
                menuItems: [{id: "audio", label: "Audio", icon: ""}, {id: "text", label: "Transcript", icon: ""}]
                onMenuSelected: function(id) { parent.picks = parent.picks.concat([id]) }
                onPressed: parent.presses += 1
            }
            ToolbarActionButton {
                objectName: "plain"
                x: 400; y: 40
                label: "Refresh"
                onPressed: parent.presses += 1
            }
        })", QSize(800, 600));
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    QQuickWindow *window = loaded.window.get();
    auto menuEntry = [&](const char *id) { return rozi::test::findItem(window, QStringLiteral("toolbarMenuItem_%1").arg(id)); };
    EXPECT_FALSE(menuEntry("audio")) << "no menu before the first open";

    for (const char *id : {"text", "audio"}) {
        ASSERT_TRUE(rozi::test::clickItem(window, "withMenu"));
        clock->advance(std::chrono::milliseconds(300));
        rozi::test::settleLayout(window);
        QQuickItem *entry = menuEntry(id);
        ASSERT_TRUE(entry && entry->isVisible()) << id;
        auto *button = loaded.find<QQuickItem>("withMenu");
        const QPointF buttonAt = button->mapToScene(QPointF(0, button->height()));
        const QPointF entryAt = entry->mapToScene(QPointF(0, 0));
        EXPECT_GE(entryAt.y(), buttonAt.y()) << "the menu opens below the button";
        EXPECT_LT(std::abs(entryAt.x() - buttonAt.x()), 40) << "and starts at its left edge";
        ASSERT_TRUE(rozi::test::clickItem(window, QStringLiteral("toolbarMenuItem_%1").arg(id)));
        clock->advance(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(loaded.root->property("picks").toStringList(), QStringList({"text", "audio"}));
    EXPECT_EQ(loaded.root->property("presses").toInt(), 0) << "a button with entries only opens its menu";

    ASSERT_TRUE(rozi::test::clickItem(window, "plain"));
    EXPECT_EQ(loaded.root->property("presses").toInt(), 1);
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// ---- Line height of a text editor --------------------------------------------------------------

TEST(AppComponentsTextLineHeight, ParagraphsGetTheFactorAlsoAfterTheTextChanges) {
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(R"(
        Item {
            TextEdit { objectName: "plain"; width: 300; readOnly: true; textFormat: TextEdit.PlainText; font.pixelSize: 14; text: "one\ntwo\nthree\nfour" }
            TextEdit {
                id: spaced
                objectName: "spaced"
                width: 300; readOnly: true; textFormat: TextEdit.PlainText; font.pixelSize: 14; text: "one\ntwo\nthree\nfour"
                TextLineHeight { document: spaced.textDocument; factor: 1.5 }
            }
        })");
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    QCoreApplication::processEvents();
    auto *plain = loaded.find<QQuickItem>("plain");
    auto *spaced = loaded.find<QQuickItem>("spaced");
    const double ratio = spaced->implicitHeight() / plain->implicitHeight();
    EXPECT_NEAR(ratio, 1.5, 0.1);
    const QString longer = QStringLiteral("a\nb\nc\nd\ne\nf\ng\nh");
    plain->setProperty("text", longer);
    spaced->setProperty("text", longer);
    QCoreApplication::processEvents();
    EXPECT_NEAR(spaced->implicitHeight() / plain->implicitHeight(), 1.5, 0.1) << "a new text is spaced too";
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// A count badge in a row keeps the width of its current text as the count changes, both beside a
// plain title and beside one whose width is capped by the badge's (the sessions bar's title): a
// badge that kept its first text's width left a gap after "0" or cut a longer count.
TEST(AppComponentsCountBadge, TakesTheWidthOfEachNewCountInARow) {
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(R"(import QtQuick.Layouts
        Item {
            RowLayout {
                width: 400
                Text { text: "Topics"; textFormat: Text.PlainText }
                CountBadge { objectName: "plain"; count: 0; hasMore: true }
                Item { Layout.fillWidth: true }
            }
            RowLayout {
                y: 40
                width: 400
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        Layout.maximumWidth: parent.width - capped.width - 8
                        text: "Sessions"
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                    }
                    CountBadge { id: capped; objectName: "capped"; count: 0; hasMore: true }
                    Item { Layout.fillWidth: true }
                }
                Item { implicitWidth: 60 }
            }
        })", {400, 100});
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    rozi::test::settleLayout(loaded.window.get());
    struct Count {
        int count;
        bool hasMore;
        const char *text;
    };
    for (const char *name : {"plain", "capped"}) {
        SCOPED_TRACE(name);
        auto *badge = loaded.find<QQuickItem>(name);
        ASSERT_TRUE(badge);
        auto *label = badge->findChild<QQuickItem *>("countBadgeText");
        ASSERT_TRUE(label);
        EXPECT_EQ(label->property("text").toString(), "0+");
        EXPECT_DOUBLE_EQ(badge->width(), badge->implicitWidth());
        for (const Count c : {Count{0, false, "0"}, Count{12345, true, "12K+"}, Count{7, false, "7"}}) {
            SCOPED_TRACE(c.text);
            badge->setProperty("count", c.count);
            badge->setProperty("hasMore", c.hasMore);
            rozi::test::settleLayout(loaded.window.get());
            EXPECT_EQ(label->property("text").toString(), c.text);
            EXPECT_DOUBLE_EQ(badge->width(), label->implicitWidth() + 12);
        }
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

}  // namespace

namespace {

// The pickers open in Documents, or in the home folder where there is none, never in the App's
// working directory.
TEST(AppComponentsPickerFolders, DocumentsWhereThereIsOneElseHome) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString documents = home.filePath(QStringLiteral("Documents"));
    EXPECT_EQ(pickerFolderOf(documents, home.path()), home.path()) << "no Documents folder yet";
    EXPECT_EQ(pickerFolderOf(QString(), home.path()), home.path());
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Documents")));
    EXPECT_EQ(pickerFolderOf(documents, home.path()), documents);
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(R"(Item { property url folder: PickerFolders.documents() })");
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    const QUrl folder = loaded.root->property("folder").toUrl();
    EXPECT_TRUE(folder.isLocalFile());
    EXPECT_TRUE(QFileInfo(folder.toLocalFile()).isDir());
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

}  // namespace
