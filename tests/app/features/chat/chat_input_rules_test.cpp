// The chat input panel's rules: how the suggested chips share two rows with the more button, what
// Enter does in the message field, and when a set of follow-ups counts as new.
#include <gtest/gtest.h>

#include "features/chat/chat_input_rules.h"

#include <QStringList>

namespace {

using Rows = std::vector<std::vector<int>>;

// One layout to check. The wanted rows hold indices into widths, and an empty inner row is a row
// without chips, left to the more button.
struct RowsCase {
    const char *name;
    std::vector<double> widths;
    double available;
    double more;
    Rows want;
};

// In the second case 150 + 150 + 60 is 360, over 340, so the button moves down alone. In the third
// the bare widths add up to exactly 450 and the last chip still wraps. In the fourth 200 + 150 +
// 60 is 410, over 400, so chip 2 is dropped, and the small chip 3 is not pulled forward in its
// place. A row's first chip is placed even when it is too wide, and no chips give one empty row.
const RowsCase kRows[] = {
    {"all_fit_with_more", {100, 100}, 400, 60, {{0, 1}}},
    {"more_alone_on_second_row", {150, 150}, 340, 60, {{0, 1}, {}}},
    {"overflow_starts_second_row", {200, 200, 50}, 450, 60, {{0, 1}, {2}}},
    {"second_row_leaves_room_for_more", {300, 200, 150, 10}, 400, 60, {{0}, {1}}},
    {"later_entries_left_out", {390, 390, 390}, 400, 60, {{0}, {1}}},
    {"one_chip_wider_than_the_panel", {900}, 400, 60, {{0}, {}}},
    {"no_chips", {}, 400, 60, {{}}},
};

class PromptChipRows : public ::testing::TestWithParam<RowsCase> {};

TEST_P(PromptChipRows, FitTwoRowsBesideTheMoreButton) {
    const RowsCase &c = GetParam();
    EXPECT_EQ(placePromptChipRows(c.widths, c.available, c.more), c.want);
}

// The name field becomes part of the test name, so it must be unique in the table and use letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(ChatInput, PromptChipRows, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

struct KeyCase {
    const char *name;
    int key;
    int modifiers;
    bool composing;
    const char *text;
    ChatInputKey want;
};

// Shift and Alt leave Enter to the field, while Control, Command and the keypad flag still send.
// Composing or blank text gives Ignore rather than Default, so that Enter does not fall through to
// the field.
const KeyCase kKeys[] = {
    {"enter_sends", Qt::Key_Return, Qt::NoModifier, false, "hi", ChatInputKey::Submit},
    {"keypad_enter_sends", Qt::Key_Enter, Qt::KeypadModifier, false, "hi", ChatInputKey::Submit},
    {"control_enter_sends", Qt::Key_Return, Qt::ControlModifier, false, "hi", ChatInputKey::Submit},
    {"command_enter_sends", Qt::Key_Return, Qt::MetaModifier, false, "hi", ChatInputKey::Submit},
    {"shift_enter_adds_a_line", Qt::Key_Return, Qt::ShiftModifier, false, "hi", ChatInputKey::Default},
    {"composing_sends_nothing", Qt::Key_Return, Qt::NoModifier, true, "hi", ChatInputKey::Ignore},
    {"only_spaces_send_nothing", Qt::Key_Return, Qt::NoModifier, false, "   ", ChatInputKey::Ignore},
    {"alt_enter_is_the_fields", Qt::Key_Return, Qt::AltModifier, false, "hi", ChatInputKey::Default},
    {"other_keys_are_the_fields", Qt::Key_A, Qt::NoModifier, false, "hi", ChatInputKey::Default},
};

class ChatInputKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ChatInputKeys, EnterSendsOnlyPlainNonBlankText) {
    const KeyCase &c = GetParam();
    EXPECT_EQ(chatInputKeyAction(c.key, c.modifiers, c.composing, QString::fromUtf8(c.text)), c.want);
}

INSTANTIATE_TEST_SUITE_P(ChatInput, ChatInputKeys, ::testing::ValuesIn(kKeys),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ChatInput, AFollowUpSetIsItsSourceAndFirstThreeQuestions) {
    const QStringList four{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    const QStringList three{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    // The fourth question does not enter the key, so a longer set with the same start does not
    // count as new.
    EXPECT_EQ(followUpSetKey(QStringLiteral("r1"), four), followUpSetKey(QStringLiteral("r1"), three));
    EXPECT_NE(followUpSetKey(QStringLiteral("r1"), three), followUpSetKey(QStringLiteral("r2"), three));
    // The separator keeps "ab" + "c" apart from "a" + "bc".
    EXPECT_NE(followUpSetKey(QStringLiteral("s"), {QStringLiteral("ab"), QStringLiteral("c")}),
              followUpSetKey(QStringLiteral("s"), {QStringLiteral("a"), QStringLiteral("bc")}));
}

}  // namespace

namespace {

TEST(ChatInput, FollowUpTapsAreCountedBySurfaceForTheFirstThreeChips) {
    std::vector<std::pair<int, QString>> taps;
    // The recorder is shared by the whole process and holds a reference to the local vector, so it
    // must be cleared before this test returns.
    setFollowUpTapRecorder([&](int index, const QString &surface) { taps.emplace_back(index, surface); });
    recordFollowUpTap(0, true);
    recordFollowUpTap(2, false);
    // Indices 3 and -1 lie outside 0 to 2 and are dropped, which leaves two of the four taps made
    // so far.
    recordFollowUpTap(3, false);
    recordFollowUpTap(-1, true);
    setFollowUpTapRecorder({});
    recordFollowUpTap(1, true);  // nobody counts: nothing happens
    const std::vector<std::pair<int, QString>> want{{0, QStringLiteral("suggestion")}, {2, QStringLiteral("chat")}};
    EXPECT_EQ(taps, want);
}

}  // namespace
