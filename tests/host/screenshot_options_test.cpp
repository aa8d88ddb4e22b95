// The screenshot options of the host: taken out of the launch arguments, checked, the rest left
// for the App.
#include "screenshot_clicks.h"
#include "screenshot_options.h"

#include <gtest/gtest.h>

namespace {

// Feeds takeScreenshotOptions a table of argument lists and compares the parse with what each row
// expects. A parse ends in one of three ways: an error, no screenshot asked for, or a set of
// options, and the test body stops checking once the outcome leaves nothing more to compare. Rows
// are filled by position and lean on the defaults of the later fields, so a field added in the
// middle would shift the values of the rows that reach past it. The sentinels -1, null and an
// empty size stand for an option that was not given.
struct OptionCase {
    const char *name;
    QStringList arguments;
    // False expects a refusal; then only the presence of an error is checked, and the row's
    // remaining values are fillers.
    bool ok;
    // False together with ok is an ordinary launch: no error, no options, and the argument still
    // in rest, as in the "none" row.
    bool screenshot;
    // Left as {} when no --size is given, which equals the QSize() the test falls back to.
    QSize size;
    int settings;  // -1: none
    QStringList rest;
    // The steps given before a --drop, in command line order with repeats kept: --click b, --click
    // a, --click b gives {"b", "a", "b"}. Swipes and pulls share this list, encoded by swipeStep
    // and pullStep, so their order among the clicks survives.
    QStringList clicks = {};
    int page = -1;    // -1: none
    int select = -1;  // -1: none
    // Null expects an option that is absent, not one that is empty; the same holds for the three
    // pointers below.
    const char *type = nullptr;
    const char *tab = nullptr;
    const char *topic = nullptr;
    const char *topicTab = nullptr;
    QStringList drops = {};
    // Steps that follow a --drop land here instead of in clicks: --click tab, --drop budget.png,
    // --click toast-action gives clicks {"tab"} and this list {"toast-action"}.
    QStringList clicksAfterDrop = {};
};

// Holds no state; it only ties the rows of the table to the test body.
class HostScreenshotOptions : public ::testing::TestWithParam<OptionCase> {};

// Goes from the outcome to the details: first whether the list is accepted, then what is left for
// the App, then each option's value.
TEST_P(HostScreenshotOptions, AreTakenOutOfTheArguments) {
    const OptionCase &c = GetParam();
    const ScreenshotParse parsed = takeScreenshotOptions(c.arguments);
    // The parser's own message is printed on a mismatch, so a row that is refused by surprise
    // shows its reason.
    EXPECT_EQ(parsed.error.isEmpty(), c.ok) << parsed.error.toStdString();
    // After a refusal the test expects nothing of rest or options.
    if (!c.ok) return;
    EXPECT_EQ(parsed.options.has_value(), c.screenshot);
    EXPECT_EQ(parsed.rest, c.rest);
    // Needed for rows without a screenshot, and also when the check on has_value() above fails,
    // since EXPECT_EQ lets the test run on and the lines below dereference the optional.
    if (!parsed.options) return;
    EXPECT_EQ(parsed.options->size.value_or(QSize()), c.size);
    EXPECT_EQ(parsed.options->settingsCategory.value_or(-1), c.settings);
    EXPECT_EQ(parsed.options->clicks, c.clicks);
    EXPECT_EQ(parsed.options->page.value_or(-1), c.page);
    EXPECT_EQ(parsed.options->select.value_or(-1), c.select);
    // Compares whole optionals, so an option wrongly set to an empty text would not pass for one
    // that is absent.
    EXPECT_EQ(parsed.options->type, c.type ? std::optional<QString>(QString::fromUtf8(c.type)) : std::nullopt);
    EXPECT_EQ(parsed.options->tab, c.tab ? std::optional<QString>(QString::fromUtf8(c.tab)) : std::nullopt);
    EXPECT_EQ(parsed.options->topic, c.topic ? std::optional<QString>(QString::fromUtf8(c.topic)) : std::nullopt);
    EXPECT_EQ(parsed.options->topicTab, c.topicTab ? std::optional<QString>(QString::fromUtf8(c.topicTab)) : std::nullopt);
    EXPECT_EQ(parsed.options->drops, c.drops);
    EXPECT_EQ(parsed.options->clicksAfterDrop, c.clicksAfterDrop);
}

// Limits come in pairs, so a changed range breaks a row: settings 8 passes and 9 fails, page 5
// passes and 6 fails, item 49 passes and 50 fails. Several refused rows put an option where a
// value belongs, as in --screenshot --size 800x600. The function at the end names each test after
// its row, so row names must be unique and keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Host, HostScreenshotOptions,
    ::testing::Values(
        OptionCase{"none", {"davezuv://quickstart"}, true, false, {}, -1, {"davezuv://quickstart"}},
        OptionCase{"all", {"--screenshot", "a.png", "--size", "700x900", "--theme", "dark", "--settings", "8"}, true,
                   true, QSize(700, 900), 8, {}},
        OptionCase{"keeps_other_arguments", {"x", "--screenshot", "a.png", "y"}, true, true, {}, -1, {"x", "y"}},
        OptionCase{"missing_value", {"--screenshot"}, false, false, {}, -1, {}},
        OptionCase{"size_without_screenshot", {"--size", "800x600"}, false, false, {}, -1, {}},
        OptionCase{"size_too_small", {"--screenshot", "a.png", "--size", "100x100"}, false, false, {}, -1, {}},
        OptionCase{"size_not_a_size", {"--screenshot", "a.png", "--size", "wide"}, false, false, {}, -1, {}},
        OptionCase{"bad_theme", {"--screenshot", "a.png", "--theme", "blue"}, false, false, {}, -1, {}},
        OptionCase{"settings_out_of_range", {"--screenshot", "a.png", "--settings", "9"}, false, false, {}, -1, {}},
        OptionCase{"option_as_output", {"--screenshot", "--size", "800x600"}, false, false, {}, -1, {}},
        OptionCase{"clicks_in_order", {"--click", "b", "--screenshot", "a.png", "--click", "a", "--click", "b"}, true, true,
                   {}, -1, {}, {"b", "a", "b"}},
        OptionCase{"swipe_and_pull_among_the_clicks", {"--screenshot", "a.png", "--click", "a", "--swipe", "tile", "--pull", "tile"}, true, true,
                   {}, -1, {}, {"a", ScreenshotClicks::swipeStep("tile"), ScreenshotClicks::pullStep("tile")}},
        OptionCase{"swipe_missing_name", {"--screenshot", "a.png", "--swipe", "--pull", "x"}, false, false, {}, -1, {}},
        OptionCase{"click_without_screenshot", {"--click", "startSessionButton"}, false, false, {}, -1, {}},
        OptionCase{"click_missing_name", {"--screenshot", "a.png", "--click"}, false, false, {}, -1, {}},
        OptionCase{"click_option_as_name", {"--screenshot", "a.png", "--click", "--theme", "dark"}, false, false, {}, -1, {}},
        OptionCase{"click_empty_name", {"--screenshot", "a.png", "--click", ""}, false, false, {}, -1, {}},
        OptionCase{"page_and_item", {"--screenshot", "a.png", "--page", "1", "--select", "0"}, true, true, {}, -1, {}, {}, 1, 0},
        OptionCase{"last_page_and_item", {"--screenshot", "a.png", "--page", "5", "--select", "49"}, true, true, {}, -1, {}, {}, 5, 49},
        OptionCase{"page_out_of_range", {"--screenshot", "a.png", "--page", "6"}, false, false, {}, -1, {}},
        OptionCase{"negative_page", {"--screenshot", "a.png", "--page", "-1"}, false, false, {}, -1, {}},
        OptionCase{"item_out_of_range", {"--screenshot", "a.png", "--select", "50"}, false, false, {}, -1, {}},
        OptionCase{"item_not_a_number", {"--screenshot", "a.png", "--select", "first"}, false, false, {}, -1, {}},
        OptionCase{"page_without_screenshot", {"--page", "1"}, false, false, {}, -1, {}},
        OptionCase{"typed_after_a_click", {"--screenshot", "a.png", "--click", "searchButton", "--type", "budget review"}, true, true,
                   {}, -1, {}, {"searchButton"}, -1, -1, "budget review"},
        OptionCase{"type_without_screenshot", {"--type", "budget"}, false, false, {}, -1, {}},
        OptionCase{"type_missing_text", {"--screenshot", "a.png", "--type"}, false, false, {}, -1, {}},
        OptionCase{"type_empty_text", {"--screenshot", "a.png", "--type", ""}, false, false, {}, -1, {}},
        OptionCase{"type_option_as_text", {"--screenshot", "a.png", "--type", "--theme", "dark"}, false, false, {}, -1, {}},
        OptionCase{"type_twice", {"--screenshot", "a.png", "--type", "a", "--type", "b"}, false, false, {}, -1, {}},
        OptionCase{"overlay_tab", {"--screenshot", "a.png", "--page", "1", "--select", "1", "--tab", "settings"}, true, true, {}, -1, {},
                   {}, 1, 1, nullptr, "settings"},
        OptionCase{"unknown_tab", {"--screenshot", "a.png", "--tab", "minutes"}, false, false, {}, -1, {}},
        OptionCase{"tab_without_screenshot", {"--tab", "details"}, false, false, {}, -1, {}},
        OptionCase{"topic_and_its_tab", {"--screenshot", "a.png", "--topic", "Budget planning", "--topic-tab", "todos"}, true, true, {},
                   -1, {}, {}, -1, -1, nullptr, nullptr, "Budget planning", "todos"},
        OptionCase{"topic_alone", {"--screenshot", "a.png", "--topic", "Budget planning"}, true, true, {}, -1, {}, {}, -1, -1, nullptr,
                   nullptr, "Budget planning"},
        OptionCase{"topic_blank_name", {"--screenshot", "a.png", "--topic", " "}, false, false, {}, -1, {}},
        OptionCase{"unknown_topic_tab", {"--screenshot", "a.png", "--topic", "B", "--topic-tab", "minutes"}, false, false, {}, -1, {}},
        OptionCase{"topic_tab_without_topic", {"--screenshot", "a.png", "--topic-tab", "settings"}, false, false, {}, -1, {}},
        OptionCase{"drops_in_order", {"--drop", "plan.pdf", "--screenshot", "a.png", "--drop", "budget.png"}, true, true, {}, -1, {}, {},
                   -1, -1, nullptr, nullptr, nullptr, nullptr, {"plan.pdf", "budget.png"}},
        OptionCase{"clicks_before_and_after_the_drop",
                   {"--screenshot", "a.png", "--click", "tab", "--drop", "budget.png", "--click", "toast-action"}, true, true, {}, -1, {},
                   {"tab"}, -1, -1, nullptr, nullptr, nullptr, nullptr, {"budget.png"}, {"toast-action"}},
        OptionCase{"drop_without_screenshot", {"--drop", "plan.pdf"}, false, false, {}, -1, {}},
        OptionCase{"drop_option_as_path", {"--screenshot", "a.png", "--drop", "--theme", "dark"}, false, false, {}, -1, {}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
