// The form controls driven through the loaded QML: the keyboard alone, a press beside an open
// dropdown, and selection by value.
#include "ui/theme/component_theme.h"
#include "support/qml_loader.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

// An item anywhere under `item` in the item tree (rows of an open list live there, not among the
// QObject children).
QQuickItem *findItem(QQuickItem *item, const QString &name) {
    if (item->objectName() == name) return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name)) return found;
    return nullptr;
}

// A form of a dropdown (Charlie disabled), a check box and a segmented control, each showing what
// its caller keeps, with every report recorded.
const char *kForm = R"(
    Item {
        id: form
        property var reports: []
        function report(what) { reports = reports.concat([what]) }
        Column {
            x: 20; y: 20; spacing: 12
            CustomDropdown {
                id: dropdown
                objectName: "dropdown"
                width: 300
                items: ["Alpha", "Bravo", "Charlie", "Delta"]
                value: "Bravo"
                isItemEnabled: function(item) { return item !== "Charlie" }
                onActivated: (item) => { form.report("dropdown " + item); value = item }
            }
            RoziCheckbox {
                id: checkbox
                objectName: "checkbox"
                onToggled: (v) => { form.report("checkbox " + v); value = v }
            }
            RoziSegmentedControl {
                id: segments
                objectName: "segments"
                width: 300
                segments: [{value: "day", label: "Day"}, {value: "week", label: "Week"}, {value: "month", label: "Month"}]
                selected: "week"
                onActivated: (v) => { form.report("segment " + v); selected = v }
            }
        }
    })";

class AppComponentsKeyboard : public ::testing::Test {
protected:
    void SetUp() override {
        ComponentTheme::instance()->setDark(false);
        loaded = loadQml(QString::fromUtf8(kForm));
        ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
        loaded.window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(loaded.window.get()));
        dropdown = loaded.find<QQuickItem>("dropdown");
        checkbox = loaded.find<QQuickItem>("checkbox");
        segments = loaded.find<QQuickItem>("segments");
        ASSERT_TRUE(dropdown && checkbox && segments);
    }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(loaded.window.get(), k, modifiers);
        QCoreApplication::processEvents();
    }
    QStringList reports() const { return loaded.root->property("reports").toStringList(); }
    QObject *controller() const { return dropdown->property("controller").value<QObject *>(); }
    int current() const { return controller()->property("currentIndex").toInt(); }
    bool open() const { return dropdown->property("open").toBool(); }

    QmlWarningCollector warnings;
    LoadedQml loaded;
    QQuickItem *dropdown = nullptr;
    QQuickItem *checkbox = nullptr;
    QQuickItem *segments = nullptr;
};

TEST_F(AppComponentsKeyboard, TheFormIsOperatedFromTheKeyboardAlone) {
    key(Qt::Key_Tab);
    ASSERT_TRUE(dropdown->hasActiveFocus());

    key(Qt::Key_Space);
    ASSERT_TRUE(open());
    EXPECT_EQ(current(), 1);  // starts on the selected item
    key(Qt::Key_Down);
    EXPECT_EQ(current(), 3);  // Charlie is disabled and skipped
    key(Qt::Key_Down);
    EXPECT_EQ(current(), 3);  // nothing further down
    key(Qt::Key_Up);
    key(Qt::Key_Up);
    EXPECT_EQ(current(), 0);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    EXPECT_FALSE(open());
    EXPECT_EQ(reports(), QStringList{"dropdown Delta"});
    EXPECT_TRUE(dropdown->hasActiveFocus());

    key(Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(open());
    EXPECT_EQ(current(), 3);  // the new choice
    key(Qt::Key_Up);
    key(Qt::Key_Escape);
    EXPECT_FALSE(open());
    EXPECT_TRUE(dropdown->hasActiveFocus());
    key(Qt::Key_Enter);
    ASSERT_TRUE(open());
    key(Qt::Key_Escape);
    EXPECT_FALSE(open());
    EXPECT_EQ(reports(), QStringList{"dropdown Delta"});  // Escape picks nothing

    key(Qt::Key_Tab);
    ASSERT_TRUE(checkbox->hasActiveFocus());
    key(Qt::Key_Space);
    EXPECT_TRUE(checkbox->property("value").toBool());

    key(Qt::Key_Tab);
    ASSERT_TRUE(segments->hasActiveFocus());
    key(Qt::Key_Right);
    key(Qt::Key_Space);
    EXPECT_EQ(segments->property("selected").toString(), u"month"_qs);
    key(Qt::Key_Left);
    key(Qt::Key_Left);
    key(Qt::Key_Left);  // stays on the first segment
    key(Qt::Key_Return);
    EXPECT_EQ(segments->property("selected").toString(), u"day"_qs);

    key(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(checkbox->hasActiveFocus());
    key(Qt::Key_Space);
    EXPECT_FALSE(checkbox->property("value").toBool());

    EXPECT_EQ(reports(), (QStringList{"dropdown Delta", "checkbox true", "segment month", "segment day",
                                      "checkbox false"}));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

// Tab on an open list closes it and moves on, as a combo box does: one key, not two.
TEST_F(AppComponentsKeyboard, TabOnTheOpenListClosesItAndMovesOn) {
    key(Qt::Key_Tab);
    ASSERT_TRUE(dropdown->hasActiveFocus());
    key(Qt::Key_Space);
    ASSERT_TRUE(open());
    key(Qt::Key_Tab);
    EXPECT_FALSE(open());
    EXPECT_TRUE(checkbox->hasActiveFocus());
    EXPECT_TRUE(reports().isEmpty());  // nothing picked on the way out
}

TEST_F(AppComponentsKeyboard, ADisabledControlIsLeftOutOfTheTabOrder) {
    dropdown->setProperty("fieldEnabled", false);
    checkbox->setProperty("interactive", false);
    key(Qt::Key_Tab);
    EXPECT_TRUE(segments->hasActiveFocus());
    key(Qt::Key_Space);  // Space on the segmented control reports the selected segment
    EXPECT_EQ(reports(), QStringList{"segment week"});
    EXPECT_FALSE(open());
}

TEST(AppComponentsDropdownPress, APressBesideTheOpenListOnlyClosesIt) {
    ComponentTheme::instance()->setDark(false);
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(R"(
        Item {
            property int clicks: 0
            property var picked: []
            Button { objectName: "beneath"; x: 20; y: 90; width: 300; height: 200; onClicked: parent.clicks++ }
            Button { objectName: "beside"; x: 400; y: 20; width: 100; height: 44; onClicked: parent.clicks++ }
            CustomDropdown {
                objectName: "dd"; x: 20; y: 20; width: 300
                items: ["Alpha", "Bravo"]; value: "Alpha"
                onActivated: (item) => { parent.picked = parent.picked.concat([item]) }
            }
        })");
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(loaded.window.get()));
    auto *dropdown = loaded.find<QQuickItem>("dd");
    const auto clickAt = [&](QPoint at) {
        QTest::mouseClick(loaded.window.get(), Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
    };
    const QPoint field(40, 35), beside(450, 40), beneathTheList(160, 270);

    clickAt(field);
    ASSERT_TRUE(dropdown->property("open").toBool());
    clickAt(beside);
    EXPECT_FALSE(dropdown->property("open").toBool());
    EXPECT_EQ(loaded.root->property("clicks").toInt(), 0);

    clickAt(field);
    ASSERT_TRUE(dropdown->property("open").toBool());
    clickAt(beneathTheList);  // below the two rows, over the other button
    EXPECT_FALSE(dropdown->property("open").toBool());
    EXPECT_EQ(loaded.root->property("clicks").toInt(), 0);
    EXPECT_TRUE(loaded.root->property("picked").toList().isEmpty());

    clickAt(beside);  // with the list closed the button works as usual
    EXPECT_EQ(loaded.root->property("clicks").toInt(), 1);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

// Items given as records or dates, and the current value as an equal but separate object.
struct ValueCase {
    const char *name;
    const char *items;
    const char *value;
    int selected;
};

const ValueCase kValueCases[] = {
    {"record", R"([{id: "a", name: "Ann"}, {id: "b", name: "Ben"}])", R"(({id: "b", name: "Ben"}))", 1},
    {"record_differing_in_a_field", R"([{id: "a", name: "Ann"}, {id: "b", name: "Ben"}])", R"(({id: "b", name: "Bo"}))", -1},
    {"date", "[new Date(2026, 0, 5), new Date(2026, 0, 6)]", "new Date(2026, 0, 6)", 1},
    {"number", "[1, 2.5, 3]", "2.5", 1},
    {"text", R"(["x", "y"])", R"("x")", 0},
    {"no_value", R"(["x", "y"])", "undefined", -1},
};

class AppComponentsDropdownSelection : public ::testing::TestWithParam<ValueCase> {};

TEST_P(AppComponentsDropdownSelection, MarksTheItemEqualToTheValue) {
    const ValueCase &c = GetParam();
    ComponentTheme::instance()->setDark(false);
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(QStringLiteral(R"(
        Item {
            CustomDropdown {
                objectName: "dd"; x: 20; y: 20; width: 300
                itemLabel: function(item) { return item && item.name ? item.name : String(item) }
                items: %1
                value: %2
            }
        })").arg(QString::fromUtf8(c.items), QString::fromUtf8(c.value)));
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(loaded.window.get()));
    auto *dropdown = loaded.find<QQuickItem>("dd");
    QObject *controller = dropdown->property("controller").value<QObject *>();
    EXPECT_EQ(controller->property("selectedIndex").toInt(), c.selected);
    QTest::mouseClick(loaded.window.get(), Qt::LeftButton, {}, QPoint(40, 35));
    QCoreApplication::processEvents();
    ASSERT_TRUE(dropdown->property("open").toBool());
    for (int i = 0; i < 2; ++i) {
        auto *row = findItem(loaded.window->contentItem(), QStringLiteral("customDropdownItem%1").arg(i));
        ASSERT_TRUE(row) << i;
        EXPECT_EQ(row->property("selected").toBool(), i == c.selected) << i;
    }
    EXPECT_EQ(controller->property("currentIndex").toInt(), c.selected < 0 ? 0 : c.selected);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(AppComponents, AppComponentsDropdownSelection, ::testing::ValuesIn(kValueCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Focus kept in sight: a list with a header above its first row (its content starts above 0) and
// margins scrolls only as far as the newly focused item needs, within its own range.
struct FocusScrollCase {
    const char *name;
    double startAt;     // contentY before the focus moves; NaN: the list's top
    const char *focus;  // the objectName given the focus
    double expected;    // contentY after; NaN: the list's top
};

const double kTop = std::numeric_limits<double>::quiet_NaN();
const FocusScrollCase kFocusScrollCases[] = {
    // A focus handed back to a shown header button (a page over the list closing) moves nothing.
    {"shown_header_button_stays", kTop, "headerButton", kTop},
    // The fourth row's button (ending 400 below the header) needs 12 more than the view's 0 to 400.
    {"row_below_scrolls_just_enough", 0, "row3", 12},
    // Above the view: up to 12 above the header's button (20 into the header), past the first row.
    {"header_above_scrolls_back_up", 500, "headerButton", -292},
};

class AppComponentsFocusInView : public ::testing::TestWithParam<FocusScrollCase> {};

TEST_P(AppComponentsFocusInView, ScrollsWithinTheListsOwnRange) {
    const FocusScrollCase &c = GetParam();
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(QStringLiteral(R"(
        Item {
            FocusInView {}
            ListView {
                objectName: "list"
                width: 400; height: 400
                topMargin: 8; bottomMargin: 8
                model: 20
                header: Item {
                    width: 400; height: 300
                    Button { objectName: "headerButton"; y: 20; text: "Plan" }
                }
                delegate: Item {
                    required property int index
                    width: 400; height: 100
                    Button { objectName: "row" + index; anchors.bottom: parent.bottom; text: "Open" }
                }
            }
        })"), {400, 400});
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    loaded.window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(loaded.window.get()));
    auto *list = loaded.find<QQuickItem>("list");
    ASSERT_TRUE(list);
    QCoreApplication::processEvents();
    const double top = list->property("originY").toDouble() - 8;
    ASSERT_EQ(top, -308) << "the header lies above the first row";
    list->setProperty("contentY", std::isnan(c.startAt) ? top : c.startAt);
    QCoreApplication::processEvents();
    QQuickItem *focus = findItem(loaded.window->contentItem(), QString::fromLatin1(c.focus));
    ASSERT_TRUE(focus) << c.focus;
    focus->forceActiveFocus();
    QCoreApplication::processEvents();
    ASSERT_EQ(loaded.window->activeFocusItem(), focus);
    EXPECT_DOUBLE_EQ(list->property("contentY").toDouble(), std::isnan(c.expected) ? top : c.expected);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(AppComponents, AppComponentsFocusInView, ::testing::ValuesIn(kFocusScrollCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
