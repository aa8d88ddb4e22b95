#pragma once

#include <QDate>
#include <QDateTime>
#include <QRgb>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "features/topics/topic_ports.h"
#include "features/topics/topic_color_palette_ports.h"

namespace language_tables {
class LocalDateFormatter;
}
class AppLocalizations;

// What one row of the topics page shows and offers, worked out from its topic.
namespace topic_list_tile {

// The squared distance of two colours over red, green and blue (alpha is ignored).
int colorDistance(QRgb a, QRgb b);
// The colour theme a stored topic colour stands for: the nearest base colour in catalogue order
// (the earlier one on a tie, the first closer than 10 at once); "mint" for an empty or unreadable
// colour.
const TopicWallpaper &wallpaperByColor(const std::optional<QString> &color);
// The id a topic is shared under: its cloud id, else its local id, else empty.
QString effectiveId(const Topic &topic);
// "Today", "Yesterday", "N days ago" for 2 to 7 calendar days back, else the date's month and day
// (`monthDay`), also for a day after today. Empty for an invalid date.
QString formatTopicDate(const QDateTime &date, const QDate &today, const language_tables::LocalDateFormatter &monthDay,
                        const AppLocalizations &texts);
// The line under the name: an own (or shared-with-me) topic's session count and last update; a
// team topic's last session date, or nothing.
QString activityLine(const Topic &topic, const std::function<QString(const QDateTime &)> &date,
                     const std::function<QString(int)> &sessions);
// The owner of a topic shared with the user as each layout names it: the standard layout reads
// "ownerName" (else "someone"); the accordion the first of three keys (else empty).
QString sharedOwnerName(const Topic &topic, bool accordion);

// What a row's menus may offer.
struct MenuInput {
    bool isShared = false;    // a topic another user shared with this one
    bool canPin = false;      // the page passes a pin action
    bool canShare = false;
    bool shareLinks = false;  // personal share links are offered to this account
    bool canDelete = false;
};
// The actions of the more-actions menu, or of the right-click menu (no invite there), in order:
// "pin", "edit", "share", "delete".
QStringList menuActions(const MenuInput &input, bool contextMenu);

}  // namespace topic_list_tile
