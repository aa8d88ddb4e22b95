#include "features/topics/topics_screen_model.h"

#include "features/topics/topic_icons_ports.h"
#include "features/topics/topic_list_tile_ports.h"
#include "runtime/clock.h"
#include "ui/theme/app_fonts.h"

#include <QColor>
#include <QFontMetricsF>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <limits>
#include <stdexcept>

TopicsScreenModel::TopicsScreenModel(QObject *parent) : TopicsScreenModel(appSources(), parent) {}

TopicsScreenModel::TopicsScreenModel(std::unique_ptr<Sources> sources, QObject *parent)
    : QObject(parent), src_(std::move(sources)) {
    if (!src_) throw std::invalid_argument("TopicsScreenModel needs its sources");
    rows_ = new TopicsListModel(this);
    src_->subscribe(this, [this] { rebuild(); });
    src_->subscribeSort(this, [this] { publishState(); });
    rebuild();
}

TopicsScreenModel::~TopicsScreenModel() {
    for (ShareWatch &watch : shareWatches_)
        if (watch.stop) watch.stop();
}

std::vector<TopicsScreenModel::Row> TopicsScreenModel::rowsWithYearDividers(const std::vector<Topic> &topics, int currentYear) {
    QHash<qint64, int> years;
    return rowsWithYearDividers(topics, currentYear, years);
}

std::vector<TopicsScreenModel::Row> TopicsScreenModel::rowsWithYearDividers(const std::vector<Topic> &topics, int currentYear,
                                                                            QHash<qint64, int> &years) {
    std::vector<Row> rows;
    rows.reserve(topics.size() + 8);
    std::optional<int> previous;
    for (int i = 0; i < int(topics.size()); ++i) {
        const QDateTime &updated = topics[std::size_t(i)].updatedAt;
        int year;
        if (updated.timeSpec() == Qt::LocalTime) {
            // Already local (stored rows are): its year is read as it is. Its instant would cost a
            // look at the system's time zone file per topic.
            year = updated.date().year();
        } else {
            const qint64 at = updated.isValid() ? updated.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
            auto known = years.constFind(at);
            if (known == years.constEnd()) known = years.insert(at, updated.toLocalTime().date().year());
            year = *known;
        }
        if (year != currentYear && (!previous || *previous != year)) rows.push_back(Row{year, -1});
        rows.push_back(Row{std::nullopt, i});
        previous = year;
    }
    return rows;
}

namespace {

// A topic's identity in the list: its local id, else its cloud id, else its name.
QString topicKey(const Topic &t) {
    if (t.id) return QStringLiteral("id:") + QString::number(*t.id);
    if (t.firestoreId && !t.firestoreId->isEmpty()) return QStringLiteral("cloud:") + *t.firestoreId;
    return QStringLiteral("name:") + t.name;
}

// What the tile draws of a topic besides its name: its theme's colour, icon and activity line.
// The parts that cost (the theme search, the local date and its text) are kept between rebuilds:
// a sort or a refresh of a thousand topics asks for the same few again.
void fillTile(TopicsListModel::Item &item, const Topic &t, TopicsScreenModel::Sources &src, TopicsScreenModel::TileTexts &cache) {
    const QString colorKey = t.color.value_or(QString());
    auto accent = cache.accents.constFind(colorKey);
    if (accent == cache.accents.constEnd())
        accent = cache.accents.insert(colorKey, QColor::fromRgba(topic_list_tile::wallpaperByColor(t.color).baseColor).name());
    item.accent = *accent;
    const QString iconKey = t.iconName.value_or(QString());
    auto icon = cache.icons.constFind(iconKey);
    if (icon == cache.icons.constEnd()) {
        const TopicIcons::IconData data = TopicIcons::getTopicIcon(t.iconName);
        icon = cache.icons.insert(iconKey, {TopicIcons::drawnText(data), data.isEmoji});
    }
    item.iconText = icon->first;
    item.iconIsEmoji = icon->second;
    // A local date-time (as stored rows are) is known by its wall time: its instant would cost a
    // look at the system's time zone file per topic.
    const auto dateKey = [](const QDateTime &date) {
        const bool local = date.isValid() && date.timeSpec() == Qt::LocalTime;
        const qint64 at = !date.isValid() ? std::numeric_limits<qint64>::min()
                          : local ? date.date().toJulianDay() * 86'400'000 + date.time().msecsSinceStartOfDay()
                                  : date.toMSecsSinceEpoch();
        return std::pair(at, local);
    };
    const auto sessionsText = [&](int count) {
        auto text = cache.sessions.constFind(count);
        if (text == cache.sessions.constEnd())
            text = cache.sessions.insert(count, src.sessionsText(count));
        return *text;
    };
    const auto makeLine = [&] {
        return topic_list_tile::activityLine(
            t,
            [&](const QDateTime &date) {
                const auto [at, local] = dateKey(date);
                QHash<qint64, QString> &texts = local ? cache.localDates : cache.dates;
                auto text = texts.constFind(at);
                if (text == texts.constEnd()) text = texts.insert(at, src.dateText(date));
                return *text;
            },
            sessionsText);
    };
    if (t.orgId) {
        item.activity = makeLine();
    } else {
        // An own topic's line is its session count's text and its last change's date.
        const auto [at, local] = dateKey(t.updatedAt);
        const std::pair<qint64, qint64> key(at, t.sessionCount);
        const QString sessions = sessionsText(int(t.sessionCount));
        auto &lines = local ? cache.localActivities : cache.activities;
        auto known = lines.find(key);
        if (known == lines.end() || known->sessions != sessions)
            known = lines.insert(key, TopicsScreenModel::TileTexts::Activity{sessions, makeLine()});
        item.activity = known->line;
    }
    item.shared = t.isShared;
    if (t.isShared) {
        item.sharedOwner = topic_list_tile::sharedOwnerName(t, false);
        item.sharedOwnerShort = topic_list_tile::sharedOwnerName(t, true);
    }
}

}  // namespace

void TopicsScreenModel::rebuild() {
    // The topics of the rows shown so far are freed a moment later, not before the frame that
    // shows the new rows.
    auto shown = std::make_shared<std::vector<Topic>>(src_->topics());
    shown->swap(topics_);
    if (!shown->empty()) QTimer::singleShot(TopicsListModel::kFreeReplacedDelayMs, this, [shown] { shown->clear(); });
    teamTopics_ = src_->teamTopics();
    const int year = Clock::instance().now().toLocalTime().date().year();
    if (years_.size() > 4 * int(topics_.size()) + 64) years_.clear();  // instants of topics long gone
    // Relative dates change with the day; texts of topics long gone go too.
    const QDate today = Clock::instance().now().toLocalTime().date();
    // A new language of the App shows as new texts for two sample dates (a relative one and a
    // month and day): the kept texts are then of the old language.
    const QString language =
        src_->dateText(QDateTime(today, QTime(12, 0))) + QLatin1Char('\n') + src_->dateText(QDateTime(today.addDays(-40), QTime(12, 0)));
    if (tileTexts_.day != today || tileTexts_.language != language ||
        tileTexts_.dates.size() + tileTexts_.localDates.size() > 4 * int(topics_.size() + teamTopics_.size()) + 64 ||
        tileTexts_.activities.size() + tileTexts_.localActivities.size() > 4 * int(topics_.size()) + 64) {
        tileTexts_.dates.clear();
        tileTexts_.localDates.clear();
        tileTexts_.activities.clear();
        tileTexts_.localActivities.clear();
        tileTexts_.day = today;
        tileTexts_.language = language;
    }
    tileTexts_.sessions.clear();  // few, and made again in the current language
    if (tileTexts_.accents.size() > 256) tileTexts_.accents.clear();
    if (tileTexts_.icons.size() > 256) tileTexts_.icons.clear();
    if (tileTexts_.colorTexts.size() > 256) tileTexts_.colorTexts.clear();
    if (tileTexts_.yearTexts.size() > 256) tileTexts_.yearTexts.clear();
    if (tileTexts_.idKeys.size() > 4 * int(topics_.size()) + 64) tileTexts_.idKeys.clear();
    const std::vector<Row> rows = rowsWithYearDividers(topics_, year, years_);
    std::vector<TopicsListModel::Item> items;
    items.reserve(rows.size());
    // Two topics of one key (a name shared by two unsaved topics) stay apart. A key from a local
    // id ("id:" and the number) is never another topic's key from a cloud id or a name, so ids
    // are told apart by number; a divider's key is made for the topics that have one.
    std::vector<QString> keys;
    std::vector<QString> dividerKeys(topics_.size());
    keys.reserve(topics_.size());
    QHash<qint64, int> seenIds;
    seenIds.reserve(qsizetype(topics_.size()));
    QHash<QString, int> seen;
    for (std::size_t i = 0; i < topics_.size(); ++i) {
        const Topic &t = topics_[i];
        if (t.id) {
            auto known = tileTexts_.idKeys.constFind(*t.id);
            if (known == tileTexts_.idKeys.constEnd()) {
                const QString key = topicKey(t);
                known = tileTexts_.idKeys.insert(*t.id, {key, QStringLiteral("divider:") + key});
            }
            if (const int n = seenIds[*t.id]++; n > 0) {
                keys.push_back(known->first + QLatin1Char('#') + QString::number(n));
            } else {
                keys.push_back(known->first);
                dividerKeys[i] = known->second;
            }
            continue;
        }
        QString key = topicKey(t);
        if (const int n = seen[key]++; n > 0) key += QLatin1Char('#') + QString::number(n);
        keys.push_back(std::move(key));
    }
    const std::optional<Topic> selectedOwn = src_->selected();
    const std::optional<QString> selectedTeam = src_->selectedTeam();
    if (hasTeamSection()) {
        const QStringList texts = src_->teamTexts();
        const auto textAt = [&](int i, const char *fallback) { return i < texts.size() ? texts[i] : QString::fromLatin1(fallback); };
        TopicsListModel::Item heading;
        heading.key = QStringLiteral("group:team");
        heading.group = true;
        heading.label = textAt(0, "sharedTeamSection");
        items.push_back(std::move(heading));
        if (src_->teamLoadFailed()) {
            TopicsListModel::Item failed;
            failed.key = QStringLiteral("team-error");
            failed.error = true;
            failed.label = textAt(2, "sharedTopicLoadFailed");
            items.push_back(std::move(failed));
        }
        for (int i = 0; i < int(teamTopics_.size()); ++i) {
            const TeamTopicRow &row = teamTopics_[std::size_t(i)];
            TopicsListModel::Item item;
            item.key = QStringLiteral("team:") + row.topicId;
            item.topicIndex = i;
            item.team = true;
            item.restricted = row.restricted;
            item.name = row.topic.name;
            item.description = row.topic.description.value_or(QString());
            item.color = row.topic.color ? QStringLiteral("#") + *row.topic.color : QString();
            // Any member edits it; only its creator or the team's owners and admins delete it; it is
            // never pinned here.
            item.canEdit = true;
            item.canDelete = row.canDelete;
            item.canPin = false;
            fillTile(item, row.topic, *src_, tileTexts_);
            item.selected = selectedTeam && *selectedTeam == row.topicId;
            items.push_back(std::move(item));
        }
        if (!topics_.empty()) {
            TopicsListModel::Item personal;
            personal.key = QStringLiteral("group:personal");
            personal.group = true;
            personal.label = textAt(1, "sharedTopicPersonalGroup");
            items.push_back(std::move(personal));
        }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        TopicsListModel::Item item;
        // A divider heads the topic after it.
        const int topic = rows[i].year ? rows[i + 1].topic : rows[i].topic;
        const Topic &t = topics_[std::size_t(topic)];
        const QString &key = keys[std::size_t(topic)];
        if (rows[i].year) {
            const QString &known = dividerKeys[std::size_t(topic)];
            item.key = known.isNull() ? QStringLiteral("divider:") + key : known;
            item.divider = true;
            auto label = tileTexts_.yearTexts.constFind(*rows[i].year);
            if (label == tileTexts_.yearTexts.constEnd()) label = tileTexts_.yearTexts.insert(*rows[i].year, QString::number(*rows[i].year));
            item.label = *label;
        } else {
            item.key = key;
            item.topicIndex = rows[i].topic;
            item.name = t.name;
            item.description = t.description.value_or(QString());
            if (t.color) {
                auto color = tileTexts_.colorTexts.constFind(*t.color);
                if (color == tileTexts_.colorTexts.constEnd()) color = tileTexts_.colorTexts.insert(*t.color, QStringLiteral("#") + *t.color);
                item.color = *color;
            }
            item.starred = t.isStarred;
            auto text = tileTexts_.sessions.constFind(int(t.sessionCount));
            if (text == tileTexts_.sessions.constEnd())
                text = tileTexts_.sessions.insert(int(t.sessionCount), src_->sessionsText(int(t.sessionCount)));
            item.sessions = *text;
            fillTile(item, t, *src_, tileTexts_);
            item.selected = !selectedTeam && selectedOwn && isSameTopic(*selectedOwn, t);
            if (!t.isShared && !shareWatches_.isEmpty()) item.shareCount = shareWatches_.value(topic_list_tile::effectiveId(t)).count;
        }
        items.push_back(std::move(item));
    }
    rows_->setItems(std::move(items));
    refollowMovedRows();
    if (QVariantMap detail = computeDetail(); detail != detail_) {
        detail_ = std::move(detail);
        emit detailChanged();
    }
    publishState();
}

void TopicsScreenModel::warmUpTileText(const QVariantList &textFonts, const QFont &iconFont, bool rasterText) {
    auto steps = std::make_shared<std::vector<std::function<void()>>>();
    // A tile's texts start anywhere between two pixels, and the glyph cache the software renderer
    // draws from keeps a picture per quarter-pixel place: there each font at each place.
    for (const QVariant &font : textFonts)
        if (font.canConvert<QFont>())
            for (int quarter = 0; quarter < (rasterText ? 4 : 1); ++quarter)
                steps->push_back([font = font.value<QFont>(), quarter] { warmUpGlyphs(font, {}, quarter); });
    // Then the text of a topic's screen opened from the page, which draws in the application font
    // at several sizes and weights. The fonts are held while the page lives: the font cache drops
    // an engine that no font refers to after a while, and the screen would load it again (font
    // matching and its file) while it is made.
    for (const QFont &font : appTextFonts())
        steps->push_back([this, font] {
            warmUpGlyphs(font);
            QFontMetricsF(font).height();
            heldFonts_.push_back(font);
        });
    // The icons are only shaped: at the tiles' size they are drawn as outlines, not from a cache.
    steps->push_back([iconFont] {
        QString icons;
        for (const TopicIcons::Entry &entry : TopicIcons::catalogue()) icons += TopicIcons::drawnText(TopicIcons::IconData::ofIcon(entry.icon));
        QFontMetricsF(iconFont).boundingRect(icons);
    });
    const auto run = [](auto &self, QPointer<TopicsScreenModel> model, std::shared_ptr<std::vector<std::function<void()>>> steps, std::size_t next) -> void {
        if (!model || next >= steps->size()) return;
        QMetaObject::invokeMethod(
            model.data(),
            [self, model, steps, next] {
                if (!model) return;
                (*steps)[next]();
                self(self, model, steps, next + 1);
            },
            Qt::QueuedConnection);
    };
    run(run, QPointer<TopicsScreenModel>(this), steps, 0);
}

void TopicsScreenModel::followShareCount(const QString &key) {
    if (auto held = followedKeys_.find(key); held != followedKeys_.end()) {
        ++held->second;
        return;
    }
    const TopicsListModel::Item *item = listed(key);
    if (!item || item->team || item->shared) return;
    const std::optional<Topic> topic = topicAt(item->topicIndex);
    if (!topic) return;
    const QString id = topic_list_tile::effectiveId(*topic);
    followedKeys_.insert(key, {id, 1});
    ++shareWatches_[id].holders;
    scheduleShareWatches();
}

void TopicsScreenModel::scheduleShareWatches() {
    // Counts start and stop a moment after the tiles asked: a sort or a fast scroll that replaces
    // the tiles on screen starts no count for tiles that were gone again by then, and the frame
    // that shows the new tiles waits for no listener.
    if (!shareTimer_) {
        shareTimer_ = new QTimer(this);
        shareTimer_->setSingleShot(true);
        shareTimer_->setInterval(kShareWatchDelayMs);
        connect(shareTimer_, &QTimer::timeout, this, &TopicsScreenModel::applyShareWatches);
    }
    if (!shareTimer_->isActive()) shareTimer_->start();
}

void TopicsScreenModel::applyShareWatches() {
    std::vector<std::function<void()>> stops;
    QStringList starting;
    for (auto it = shareWatches_.begin(); it != shareWatches_.end();) {
        if (it->holders <= 0) {
            if (it->stop) stops.push_back(std::move(it->stop));
            it = shareWatches_.erase(it);
            continue;
        }
        if (!it->started) starting << it.key();
        ++it;
    }
    for (const std::function<void()> &stop : stops) stop();
    QPointer<TopicsScreenModel> self(this);
    for (const QString &id : starting) {
        shareWatches_[id].started = true;
        std::function<void()> stop = src_->watchShareCount(QStringLiteral("topic"), id, [self, id](qint64 count) {
            if (!self) return;
            auto found = self->shareWatches_.find(id);
            const int shown = int(std::clamp<qint64>(count, 0, std::numeric_limits<int>::max()));
            if (found == self->shareWatches_.end() || found->count == shown) return;
            found->count = shown;
            // A count may come while the view makes a tile: the rows change after.
            if (self->rebuildQueued_) return;
            self->rebuildQueued_ = true;
            QMetaObject::invokeMethod(self, [self] {
                if (!self) return;
                self->rebuildQueued_ = false;
                self->rebuild();
            }, Qt::QueuedConnection);
        });
        if (!self) return;
        if (auto found = shareWatches_.find(id); found != shareWatches_.end()) found->stop = std::move(stop);
        else if (stop) stop();
    }
}

void TopicsScreenModel::refollowMovedRows() {
    std::vector<std::pair<QString, int>> moved;
    for (auto it = followedKeys_.cbegin(); it != followedKeys_.cend(); ++it) {
        const TopicsListModel::Item *item = listed(it.key());
        const std::optional<Topic> topic = item && !item->team && !item->shared ? topicAt(item->topicIndex) : std::nullopt;
        if (!topic || topic_list_tile::effectiveId(*topic) != it->first) moved.emplace_back(it.key(), it->second);
    }
    for (const auto &[key, holders] : moved) {
        for (int i = 0; i < holders; ++i) unfollowShareCount(key);
        for (int i = 0; i < holders; ++i) followShareCount(key);
    }
}

void TopicsScreenModel::unfollowShareCount(const QString &key) {
    auto held = followedKeys_.find(key);
    if (held == followedKeys_.end()) return;
    if (--held->second > 0) return;
    const QString id = held->first;
    followedKeys_.erase(held);
    if (auto watch = shareWatches_.find(id); watch != shareWatches_.end() && --watch->holders <= 0) scheduleShareWatches();
}

const TopicsListModel::Item *TopicsScreenModel::listed(const QString &key) const {
    for (const TopicsListModel::Item &item : rows_->items())
        if (!item.divider && !item.group && !item.error && item.key == key) return &item;
    return nullptr;
}

QStringList TopicsScreenModel::menuActions(const QString &key, bool contextMenu) const {
    const TopicsListModel::Item *item = listed(key);
    if (!item) return {};
    topic_list_tile::MenuInput input;
    input.isShared = item->shared;
    input.canPin = item->canPin;
    // Team topics are never shared from here.
    input.canShare = !item->team;
    input.shareLinks = src_->shareLinksAvailable();
    input.canDelete = item->canDelete;
    return topic_list_tile::menuActions(input, contextMenu);
}

int TopicsScreenModel::listedIndex(const QString &key) const {
    const TopicsListModel::Item *item = listed(key);
    return item ? item->topicIndex : -1;
}

bool TopicsScreenModel::isSameTopic(const Topic &a, const Topic &b) {
    if (a.orgId != b.orgId) return false;
    if (a.firestoreId && !a.firestoreId->isEmpty() && b.firestoreId && !b.firestoreId->isEmpty()) return *a.firestoreId == *b.firestoreId;
    return a.id && b.id && *a.id == *b.id;
}

QString TopicsScreenModel::shareId(const QString &key) const {
    const TopicsListModel::Item *item = listed(key);
    if (!item || item->team) return QString();
    const std::optional<Topic> topic = topicAt(item->topicIndex);
    return topic ? topic_list_tile::effectiveId(*topic) : QString();
}

void TopicsScreenModel::publishState() {
    if (State now = state(); !shown_ || *shown_ != now) {
        shown_ = std::move(now);
        emit changed();
    }
}

TopicsScreenModel::State TopicsScreenModel::state() const {
    return State{count(), isLoading(), hasSelection(), sortIndex()};
}

bool TopicsScreenModel::isLoading() const { return src_->isLoading(); }

QStringList TopicsScreenModel::sortNames() const {
    return src_->sortNames();
}

int TopicsScreenModel::sortIndex() const {
    const TopicSortType current = src_->sortType();
    for (int i = 0; i < int(std::size(topic_list_order::kAllSortTypes)); ++i)
        if (topic_list_order::kAllSortTypes[i] == current) return i;
    return 0;
}

bool TopicsScreenModel::hasSelection() const { return selectedTeamRow() || src_->selected().has_value(); }

std::optional<TopicsScreenModel::TeamTopicRow> TopicsScreenModel::selectedTeamRow() const {
    const std::optional<QString> id = src_->selectedTeam();
    if (!id) return std::nullopt;
    for (const TeamTopicRow &row : teamTopics_)
        if (row.topicId == *id) return row;
    return std::nullopt;
}

QVariantMap TopicsScreenModel::computeDetail() const {
    QVariantMap detail;
    if (const std::optional<TeamTopicRow> team = selectedTeamRow()) {
        // The details screen finds a team topic by this key; it never equals an own topic's.
        detail[QStringLiteral("name")] = team->topic.name;
        detail[QStringLiteral("key")] = QStringLiteral("team:") + team->topicId;
        detail[QStringLiteral("team")] = true;
        detail[QStringLiteral("index")] = -1;
        return detail;
    }
    const std::optional<Topic> topic = src_->selected();
    if (!topic) return detail;
    detail[QStringLiteral("name")] = topic->name;
    // What the topic details screen opens the topic by: its cloud id, else its local id.
    detail[QStringLiteral("key")] = topic->firestoreId && !topic->firestoreId->isEmpty() ? *topic->firestoreId
                                                                                         : (topic->id ? QString::number(*topic->id) : QString());
    detail[QStringLiteral("description")] = topic->description.value_or(QString());
    detail[QStringLiteral("color")] = topic->color ? QStringLiteral("#") + *topic->color : QString();
    // Where the open topic is in the list (for its edit button), -1 when it is not listed.
    int index = -1;
    for (int i = 0; i < int(topics_.size()) && index < 0; ++i) {
        const Topic &t = topics_[std::size_t(i)];
        if (topic->id ? t.id == topic->id : (topic->firestoreId && t.firestoreId == topic->firestoreId)) index = i;
    }
    detail[QStringLiteral("index")] = index;
    return detail;
}

QStringList TopicsScreenModel::detailSessionTitles() const {
    if (selectedTeamRow()) return {};
    const std::optional<Topic> topic = src_->selected();
    return topic ? src_->sessionTitles(*topic) : QStringList();
}

QString TopicsScreenModel::detailSessionsText() const {
    const int count = int(detailSessionTitles().size());
    return src_->sessionsText(count);
}

void TopicsScreenModel::setExtraLarge(bool value) {
    if (extraLarge_ == value) return;
    extraLarge_ = value;
    emit changed();
}

std::optional<Topic> TopicsScreenModel::topicAt(int index) const {
    if (index < 0 || index >= int(topics_.size())) return std::nullopt;
    return topics_[std::size_t(index)];
}

void TopicsScreenModel::refresh() {
    src_->refresh();
}

void TopicsScreenModel::setSortIndex(int index) {
    if (index < 0 || index >= int(std::size(topic_list_order::kAllSortTypes))) return;
    src_->setSortType(topic_list_order::kAllSortTypes[index]);
}

void TopicsScreenModel::open(int topicIndex) {
    const auto topic = topicAt(topicIndex);
    if (!topic) return;
    src_->selectTeam(std::nullopt);
    src_->select(topic);
}

void TopicsScreenModel::openTeam(int teamIndex) {
    if (teamIndex < 0 || teamIndex >= int(teamTopics_.size())) return;
    const QString id = teamTopics_[std::size_t(teamIndex)].topicId;
    const std::optional<TeamTopicRow> open = selectedTeamRow();
    src_->select(std::nullopt);
    src_->selectTeam(open && open->topicId == id ? std::nullopt : std::optional<QString>(id));
}

void TopicsScreenModel::close() {
    src_->selectTeam(std::nullopt);
    src_->select(std::nullopt);
}

void TopicsScreenModel::togglePin(int topicIndex) {
    if (const auto topic = topicAt(topicIndex); topic) src_->togglePin(*topic);
}

void TopicsScreenModel::remove(int topicIndex) {
    if (const auto topic = topicAt(topicIndex); topic) src_->remove(*topic);
}

void TopicsScreenModel::removeListed(const QString &key) {
    for (const TopicsListModel::Item &item : rows_->items())
        if (!item.divider && item.key == key) {
            if (!item.team) return remove(item.topicIndex);
            if (item.canDelete) src_->removeTeam(teamTopics_[std::size_t(item.topicIndex)].topicId);
            return;
        }
}
