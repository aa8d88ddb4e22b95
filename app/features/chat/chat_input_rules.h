#pragma once

// The rules of the chat input panel that do not need a screen: how many suggested prompt chips fit
// in its two rows beside the more button, and what a key press in the message field does.
#include <QString>

#include <functional>

#include <vector>

// The rows of suggested chips, as indices into `chipWidths`, for the available width and the more
// button's width. At most two rows; an entry wider than the row is placed alone and shrinks; when
// all fit in one row but the more button does not, an empty second row holds it.
std::vector<std::vector<int>> placePromptChipRows(const std::vector<double> &chipWidths, double available,
                                                  double moreButtonWidth);

enum class ChatInputKey {
    Default,  // the field handles the key (Shift+Enter inserts a line break)
    Ignore,   // swallowed, nothing sent
    Submit,   // the text is sent
};

// Enter, Control+Enter and Command+Enter (no other modifier) submit non-blank text, unless an input
// method is composing or Shift is held.
ChatInputKey chatInputKeyAction(int key, int modifiers, bool composing, const QString &text);

// A set of follow-ups: its source and its first three questions, NUL-separated.
QString followUpSetKey(const QString &source, const QStringList &followUps);

// Where follow-up chip taps are counted (index, surface "suggestion" or "chat"); the App sends them
// to product analytics. Taps of an index outside 0 to 2 are not counted.
using FollowUpTapRecorder = std::function<void(int index, const QString &surface)>;
void setFollowUpTapRecorder(FollowUpTapRecorder recorder);
void recordFollowUpTap(int index, bool fromSuggestion);
