/*
 * Prepares topics for the pickers and works out the dropdown's geometry, without keeping any
 * state. Topics become QML maps in rowsOf(), and the two visible lists then work on those maps
 * alone, reading just the name. The placement functions are plain arithmetic on the sizes passed
 * in.
 */
#include "features/topics/topic_choices.h"

#include "features/topics/topic_color_palette_ports.h"
#include "features/topics/topic_icons_ports.h"
#include "ui/theme/theme_palette.h"

#include <algorithm>

namespace topic_choices {

using topics::AssignableTopic;

QString keyOf(const AssignableTopic &topic) { return topics::selectionKeyOf(topic); }

QVariantMap rowOf(const AssignableTopic &topic) {
    const TopicIcons::IconData icon = TopicIcons::getTopicIcon(topic.iconName);
    const QString iconText = TopicIcons::drawnText(icon);
    // Empty or unreadable colour text gives no value; the row then has hasColor false and two
    // invalid colours.
    const std::optional<QRgb> color = topic.color.isEmpty() ? std::nullopt : parseHexColor(topic.color);
    return QVariantMap{{QStringLiteral("key"), keyOf(topic)},
                       {QStringLiteral("name"), topic.name},
                       {QStringLiteral("isTeam"), topic.orgId.has_value()},
                       {QStringLiteral("iconText"), iconText},
                       {QStringLiteral("iconIsEmoji"), icon.isEmoji},
                       {QStringLiteral("hasColor"), color.has_value()},
                       {QStringLiteral("color"), color ? QColor::fromRgba(*color) : QColor()},
                       {QStringLiteral("darkColor"), color ? QColor::fromRgba(topicColorOnDarkSurface(*color)) : QColor()}};
}

QVariantList rowsOf(const std::vector<AssignableTopic> &topics) {
    QVariantList rows;
    for (const AssignableTopic &t : topics) rows.append(rowOf(t));
    return rows;
}

namespace {

QString nameOf(const QVariant &row) { return row.toMap().value(QStringLiteral("name")).toString(); }

QVariantList filtered(QVariantList rows, const QString &search) {
    // The search text is not trimmed, so a single space keeps only names that contain a space.
    const QString needle = search.toLower();
    if (needle.isEmpty()) return rows;
    rows.removeIf([&](const QVariant &row) { return !nameOf(row).toLower().contains(needle); });
    return rows;
}

}  // namespace

QVariantList chipVisible(const QVariantList &rows, const QString &search) { return filtered(rows, search); }

QVariantList dialogVisible(const QVariantList &rows, const QString &search) {
    QVariantList sorted = rows;
    // Stable, so names that differ only in case keep their given order; by character code "é"
    // comes after "z".
    std::stable_sort(sorted.begin(), sorted.end(), [](const QVariant &a, const QVariant &b) {
        return nameOf(a).toLower() < nameOf(b).toLower();  // plain character order
    });
    return filtered(std::move(sorted), search);
}

bool sameChipTopic(const std::optional<AssignableTopic> &a, const std::optional<AssignableTopic> &b) {
    if (!a && !b) return true;
    if (!a || !b) return false;
    if (a->orgId != b->orgId) return false;
    // Two missing local ids would compare equal on the next line, so the cloud ids have to decide
    // before it.
    if (!a->localId && !b->localId && a->firestoreId && b->firestoreId) return *a->firestoreId == *b->firestoreId;
    if (a->localId == b->localId) return true;
    // Reached when the local ids differ, for example 5 on one side and none on the other; an equal
    // cloud id still makes them the same topic.
    if (a->firestoreId) return a->firestoreId == b->firestoreId;
    return false;
}

Placement placeDropdown(const QRectF &chip, double width, double windowWidth, double windowHeight, double topInset,
                        double bottomInset) {
    constexpr double kMargin = 16;
    constexpr double kGap = 4;
    constexpr double kMaxHeight = 420;
    constexpr double kMinHeight = 100;
    Placement p;
    double left = chip.left();
    // Too wide to the right, it lines up with the chip's right edge: in a window of 1000 with the
    // chip at 800 to 900 and a width of 300, 1100 exceeds 984, so left becomes 600.
    if (left + width > windowWidth - kMargin) left = chip.right() - width;
    // The left margin is applied last and wins when the dropdown is too wide for both margins.
    p.x = std::max(kMargin, std::min(left, windowWidth - width - kMargin));
    const double below = windowHeight - bottomInset - kMargin - (chip.bottom() + kGap);
    const double above = (chip.top() - kGap) - kMargin - topInset;
    // With a window height of 800, no insets and the chip at 570 to 600, below is 180 and above is
    // 550, so it opens upwards with height 420 and y 146.
    p.upwards = below < kMaxHeight && (above >= kMaxHeight || above > below);
    p.maxHeight = std::clamp(p.upwards ? above : below, kMinHeight, kMaxHeight);
    p.y = p.upwards ? (chip.top() - kGap) - p.maxHeight : chip.bottom() + kGap;
    return p;
}

double dropdownWidth(const std::vector<double> &rowWidths, bool searchShown, double chipWidth, double windowWidth) {
    double widest = 0;
    for (double w : rowWidths) widest = std::max(widest, w);
    if (searchShown) widest = std::max(widest, 240.0);
    const double upper = windowWidth - 32 > 0 ? windowWidth - 32 : windowWidth;
    // Held to the upper bound because std::clamp needs its low limit not to exceed the high one.
    const double lower = std::min(chipWidth, upper);
    return std::clamp(widest, lower, std::max(lower, upper));
}

}  // namespace topic_choices
