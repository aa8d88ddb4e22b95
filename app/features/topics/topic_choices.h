#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>
#include <vector>

#include "features/topics/topic_assignment_port.h"

// The topic pickers' shared pieces: one topic as the QML rows show it, the two pickers' visible
// lists, and where the chip's dropdown opens.
namespace topic_choices {

// Pickers show a search field only above this many topics.
inline constexpr int kSearchThreshold = 12;

// The topic's selection key: "team-topic:<org>:<id>" for a team topic, else its cloud id, else its
// local id in decimal, else empty text.
QString keyOf(const topics::AssignableTopic &topic);
// One row: key, name, isTeam, iconText (the glyph or emoji to draw), iconIsEmoji, hasColor and
// color (the topic's colour; hasColor false when it cannot be read) with darkColor, the colour the
// dark theme draws it in.
QVariantMap rowOf(const topics::AssignableTopic &topic);
QVariantList rowsOf(const std::vector<topics::AssignableTopic> &topics);

// The chip's rows: in the given order, filtered by lower-cased name containment.
QVariantList chipVisible(const QVariantList &rows, const QString &search);
// The dialog's rows: sorted by lower-cased name (the input is never reordered), then filtered.
QVariantList dialogVisible(const QVariantList &rows, const QString &search);

// Whether two chip entries are the same topic (no organisation on both, or the same one; then
// equal local ids, or cloud ids when local ids are missing).
bool sameChipTopic(const std::optional<topics::AssignableTopic> &a, const std::optional<topics::AssignableTopic> &b);

struct Placement {
    double x = 0;
    double y = 0;
    double maxHeight = 0;
    bool upwards = false;
};
// Where a dropdown of `width` opens beside `chip` in a window of that size, keeping 16 from the
// window's edges and 4 from the chip; up only when the room below is short of 420 and the room
// above is enough or larger; its height limit is the room clamped to 100..420.
Placement placeDropdown(const QRectF &chip, double width, double windowWidth, double windowHeight, double topInset,
                        double bottomInset);
// The dropdown's width: the widest row (text + 64, + 16 with a check mark, + 21 for a team
// marker), at least 240 with a search field, between the chip's width and the window width - 32.
double dropdownWidth(const std::vector<double> &rowWidths, bool searchShown, double chipWidth, double windowWidth);

}  // namespace topic_choices
