/*
 * Decides how prompt chips wrap, what Enter does in the message field, how a follow-up set is
 * identified, and whether a chip tap is reported. The layout, key and set-key functions depend on
 * their arguments alone. Tap recording is the exception: it shares one process-wide recorder, so a
 * tap made before setFollowUpTapRecorder installs a callback is dropped.
 */
#include "features/chat/chat_input_rules.h"

#include <QStringList>
#include <Qt>

std::vector<std::vector<int>> placePromptChipRows(const std::vector<double> &chipWidths, double available,
                                                  double moreButtonWidth) {
    constexpr double kGap = 8;
    std::vector<std::vector<int>> rows(1);
    double x = 0;
    for (int i = 0; i < int(chipWidths.size()); ++i) {
        std::vector<int> &row = rows.back();
        const bool secondRow = rows.size() == 2;
        const double gap = row.empty() ? 0 : kGap;
        // The second row reserves room for the more button and its gap. With chips of 100, 100,
        // 100 and 100, available 220 and a button of 40, row one ends at 208; row two then has a
        // limit of 172, so it takes one chip and the fourth is left out.
        const double limit = secondRow ? available - moreButtonWidth - kGap : available;
        if (x + gap + chipWidths[size_t(i)] > limit && !row.empty()) {
            if (secondRow) break;
            // Growing `rows` can move its elements and leave `row` dangling, so the loop continues
            // without touching it again.
            rows.push_back({i});
            x = chipWidths[size_t(i)];
            continue;
        }
        row.push_back(i);
        x += gap + chipWidths[size_t(i)];
    }
    // With no chips x stays 0, so the result is still one empty row when the button fits.
    if (rows.size() == 1 && x + kGap + moreButtonWidth > available) rows.emplace_back();
    return rows;
}

ChatInputKey chatInputKeyAction(int key, int modifiers, bool composing, const QString &text) {
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return ChatInputKey::Default;
    // Enter on the number pad carries the keypad flag, which would fail the exact comparisons
    // below.
    const int mods = modifiers & ~int(Qt::KeypadModifier);
    if (mods & Qt::ShiftModifier) return ChatInputKey::Default;
    // These are equality tests, so Control and Meta held together fall through to the field.
    if (mods != Qt::NoModifier && mods != Qt::ControlModifier && mods != Qt::MetaModifier)
        return ChatInputKey::Default;
    if (composing || text.trimmed().isEmpty()) return ChatInputKey::Ignore;
    return ChatInputKey::Submit;
}

QString followUpSetKey(const QString &source, const QStringList &followUps) {
    QStringList parts{source};
    parts << followUps.mid(0, 3);
    // A NUL is unlikely in text, so different splits such as "a b", "c" and "a", "b c" give
    // different keys.
    return parts.join(QChar(0));
}

namespace {
FollowUpTapRecorder &followUpTapRecorder() {
    static FollowUpTapRecorder recorder;
    return recorder;
}
}  // namespace

void setFollowUpTapRecorder(FollowUpTapRecorder recorder) { followUpTapRecorder() = std::move(recorder); }

void recordFollowUpTap(int index, bool fromSuggestion) {
    // Calling an empty std::function throws, hence the check for an installed recorder.
    if (index < 0 || index > 2 || !followUpTapRecorder()) return;
    followUpTapRecorder()(index, fromSuggestion ? QStringLiteral("suggestion") : QStringLiteral("chat"));
}
