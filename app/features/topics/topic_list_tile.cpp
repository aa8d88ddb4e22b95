/*
 * Turns a topic and a few caller-supplied inputs into a row's colour theme, id, text lines and
 * menu actions. The functions keep nothing between calls: today's date, the formatters and the
 * permission flags all arrive as arguments. Theme lookups hand out references to catalogue entries
 * from topicWallpapers(), not copies.
 */
#include "features/topics/topic_list_tile_ports.h"

#include "l10n/app_localizations.h"
#include "l10n/language_tables.h"

#include <limits>

namespace topic_list_tile {

// Squares are enough because distances are only compared; the largest, 3 * 255 * 255 = 195075,
// fits an int.
int colorDistance(QRgb a, QRgb b) {
    const int r = qRed(a) - qRed(b), g = qGreen(a) - qGreen(b), bl = qBlue(a) - qBlue(b);
    return r * r + g * g + bl * bl;
}

namespace {

// An unknown name gives the first catalogue entry, so the catalogue must not be empty.
const TopicWallpaper &named(const QString &name) {
    for (const TopicWallpaper &w : topicWallpapers())
        if (w.name == name) return w;
    return topicWallpapers().front();
}

}  // namespace

const TopicWallpaper &wallpaperByColor(const std::optional<QString> &color) {
    const TopicWallpaper &mint = named(QStringLiteral("mint"));
    if (!color || color->isEmpty()) return mint;
    // Upper-casing first lets the digit check test A-F alone: "#1a2b3c" becomes "1A2B3C", then
    // "FF1A2B3C".
    QString digits = color->toUpper().remove(QLatin1Char('#'));
    if (digits.size() == 6) digits.prepend(QStringLiteral("FF"));
    // Only hexadecimal digits: no sign, blanks or prefix.
    if (digits.isEmpty()) return mint;
    for (const QChar c : digits)
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) return mint;
    bool ok = false;
    const quint64 value = digits.toULongLong(&ok, 16);
    // ok turns false when the digits overflow 64 bits; the second test refuses what fits there but
    // not in the 32 bits of a QRgb.
    if (!ok || value > 0xFFFFFFFFull) return mint;
    const QRgb rgb = QRgb(value);
    const TopicWallpaper *best = &mint;
    int bestDistance = std::numeric_limits<int>::max();
    for (const TopicWallpaper &w : topicWallpapers()) {
        const int distance = colorDistance(rgb, w.baseColor);
        if (distance < bestDistance) {
            best = &w;
            bestDistance = distance;
        }
        // Being squared, 10 is a small gap: one channel off by 3 gives 9 and stops here, off by 4
        // gives 16 and goes on.
        if (distance < 10) break;
    }
    return *best;
}

QString effectiveId(const Topic &topic) {
    if (topic.firestoreId && !topic.firestoreId->isEmpty()) return *topic.firestoreId;
    if (topic.id) return QString::number(*topic.id);
    return QString();
}

QString formatTopicDate(const QDateTime &date, const QDate &today, const language_tables::LocalDateFormatter &monthDay,
                        const AppLocalizations &texts) {
    if (!date.isValid()) return QString();
    // Calendar dates are compared, not elapsed hours: 23:50 seen at 00:10 is already one day back.
    // A future date gives a negative count and falls through to the month and day.
    const qint64 days = date.toLocalTime().date().daysTo(today);
    if (days == 0) return texts.today();
    if (days == 1) return texts.yesterday();
    if (days >= 2 && days <= 7) return texts.daysAgo(days);
    return monthDay.format(date);
}

QString activityLine(const Topic &topic, const std::function<QString(const QDateTime &)> &date,
                     const std::function<QString(int)> &sessions) {
    if (topic.orgId) return topic.lastSessionDate ? date(*topic.lastSessionDate) : QString();
    return sessions(int(topic.sessionCount)) + QStringLiteral(" \u2022 ") + date(topic.updatedAt);
}

QString sharedOwnerName(const Topic &topic, bool accordion) {
    // The type checks come first because get<std::string>() throws on a value that is not a
    // string. An empty string still counts as a name.
    const auto text = [&](const char *key) -> std::optional<QString> {
        if (!topic.shareMeta || !topic.shareMeta->is_object()) return std::nullopt;
        const auto found = topic.shareMeta->find(key);
        if (found == topic.shareMeta->end() || !found->is_string()) return std::nullopt;
        return QString::fromStdString(found->get<std::string>());
    };
    if (!accordion) return text("ownerName").value_or(QStringLiteral("someone"));
    for (const char *key : {"ownerName", "owner_display_name", "ownerDisplayName"})
        if (auto name = text(key)) return *name;
    return QString();
}

QStringList menuActions(const MenuInput &input, bool contextMenu) {
    QStringList actions;
    if (input.canPin) actions << QStringLiteral("pin");
    // A topic shared by someone else stops here, so canDelete and canShare have no effect on it.
    if (input.isShared) return actions;
    actions << QStringLiteral("edit");
    if (!contextMenu && input.canShare && input.shareLinks) actions << QStringLiteral("share");
    if (input.canDelete) actions << QStringLiteral("delete");
    return actions;
}

}  // namespace topic_list_tile
