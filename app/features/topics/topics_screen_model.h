#pragma once

#include <QObject>
#include <QDate>
#include <QFont>
#include <QHash>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "features/topics/topic_ports.h"
#include "features/topics/topic_list_order.h"
#include "features/topics/topics_list_model.h"

class QTimer;

// The topics page: for a member of an organisation the team's topics under a "Team" heading, then
// the own topics (under "Personal" when both show) with their year dividers in the chosen order,
// the loading and empty states, and the open topic, own or team (at most one of them). Thin QML
// binds to it.
class TopicsScreenModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool showSkeleton READ showSkeleton NOTIFY changed)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY changed)
    // The rows, kept up to date in place (see TopicsListModel).
    Q_PROPERTY(QAbstractItemModel *rows READ rows CONSTANT)
    Q_PROPERTY(QStringList sortNames READ sortNames NOTIFY changed)
    Q_PROPERTY(int sortIndex READ sortIndex NOTIFY changed)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY changed)
    Q_PROPERTY(QVariantMap detail READ detail NOTIFY detailChanged)
    // Set by the page: an extra-large window shows the open topic beside the list.
    Q_PROPERTY(bool extraLarge READ extraLarge WRITE setExtraLarge NOTIFY changed)
    Q_PROPERTY(QString layoutKey READ layoutKey NOTIFY changed)
public:
    // One team topic of the list: as a `Topic`, with what its row may offer.
    struct TeamTopicRow {
        QString topicId;
        Topic topic;
        bool restricted = false;
        bool canDelete = false;  // the member created it or moderates the team
    };
    // What the page reads and asks of the App: the own topics, the team's topics, the texts it
    // shows and the share counts.
    class Sources {
    public:
        virtual ~Sources() = default;

        virtual std::vector<Topic> topics() const = 0;
        virtual bool isLoading() const = 0;
        virtual std::optional<Topic> selected() const = 0;
        virtual void select(std::optional<Topic> topic) = 0;
        virtual TopicSortType sortType() const = 0;
        virtual void setSortType(TopicSortType type) = 0;
        virtual void refresh() = 0;
        virtual void togglePin(Topic topic) = 0;
        virtual void remove(Topic topic) = 0;
        // The titles of the topic's sessions, newest first.
        virtual QStringList sessionTitles(const Topic &topic) const = 0;
        // Calls back whenever the topics, the loading flag or the selection changed.
        virtual void subscribe(QObject *context, std::function<void()> changed) = 0;
        // Calls back when the chosen order changed. The rows come in the topics' own order, which
        // changes with a topicsChanged of its own, so an order change alone rebuilds no row.
        virtual void subscribeSort(QObject *context, std::function<void()> changed) = 0;

        // The team's topics in the team controller's order; empty while team topics are unavailable.
        virtual std::vector<TeamTopicRow> teamTopics() const = 0;
        virtual bool teamLoadFailed() const = 0;
        // The open team topic's id; selecting one (or none) clears the own selection's meaning.
        virtual std::optional<QString> selectedTeam() const = 0;
        virtual void selectTeam(std::optional<QString> topicId) = 0;
        // Deletes the team topic of that id (the member was asked first).
        virtual void removeTeam(QString topicId) = 0;

        // The "Team" and "Personal" headings and the team list's error line.
        virtual QStringList teamTexts() const = 0;
        // The display names of the orders, in the order of TopicSortType.
        virtual QStringList sortNames() const = 0;
        virtual QString sessionsText(int count) const = 0;
        // A row's relative date ("Today", "3 days ago", "Mar 4").
        virtual QString dateText(const QDateTime &date) = 0;

        // Whether personal share links are offered (the menu's "Invite to Topic").
        virtual bool shareLinksAvailable() const = 0;
        // Follows how many people a topic was shared with under its id; the answer stops it.
        // Gives no stop when there is no share service (then no count is shown).
        virtual std::function<void()> watchShareCount(QString type, QString targetId, std::function<void(qint64)> onCount) = 0;
    };
    // The App's sources, for the page the QML engine makes.
    static std::unique_ptr<Sources> appSources();
    // What tiles show that costs to work out, kept between rebuilds (see fillTile).
    struct TileTexts {
        QDate day;
        QString language;                   // a date's text today and months ago, in the language shown
        QHash<qint64, QString> dates;       // by instant
        QHash<qint64, QString> localDates;  // of local date-times, by wall time
        QHash<int, QString> sessions;
        QHash<QString, QString> accents;
        QHash<QString, std::pair<QString, bool>> icons;
        // A stored colour as the row gives it ("#" and the colour), and a divider's year as text.
        QHash<QString, QString> colorTexts;
        QHash<int, QString> yearTexts;
        // An own topic's activity line by its date (as `dates` and `localDates` key it) and
        // session count, with the session count's text it was made with: the line stands only
        // while that text does. Cleared with the dates.
        struct Activity {
            QString sessions, line;
        };
        QHash<std::pair<qint64, qint64>, Activity> activities, localActivities;
        // A topic's row key and its divider's key by the topic's local id.
        QHash<qint64, std::pair<QString, QString>> idKeys;
    };
    // How long a tile is shown before its share count is followed (and kept after it went).
    static constexpr int kShareWatchDelayMs = 150;

    // One row of the list: a divider (`year`) or a topic (`topic`, index into the topic list).
    struct Row {
        std::optional<int> year;
        int topic = -1;
    };
    // Year dividers before topics whose last activity is not in the current year, whenever the year
    // differs from the previous topic's.
    static std::vector<Row> rowsWithYearDividers(const std::vector<Topic> &topics, int currentYear);
    // The same, with the local years of instants seen before taken from `years` (the conversion to
    // local time is the costly part).
    static std::vector<Row> rowsWithYearDividers(const std::vector<Topic> &topics, int currentYear, QHash<qint64, int> &years);

    explicit TopicsScreenModel(QObject *parent = nullptr);
    // Throws std::invalid_argument when `sources` is missing.
    explicit TopicsScreenModel(std::unique_ptr<Sources> sources, QObject *parent = nullptr);
    ~TopicsScreenModel() override;

    int count() const { return int(topics_.size() + teamTopics_.size()); }
    bool isLoading() const;
    bool hasTeamSection() const { return !teamTopics_.empty(); }
    bool showSkeleton() const { return isLoading() && topics_.empty() && !hasTeamSection(); }
    bool isEmpty() const { return !isLoading() && topics_.empty() && !hasTeamSection(); }
    QAbstractItemModel *rows() const { return rows_; }
    const std::vector<TopicsListModel::Item> &rowItems() const { return rows_->items(); }
    QStringList sortNames() const;
    int sortIndex() const;
    bool hasSelection() const;
    QVariantMap detail() const { return detail_; }
    // The open own topic's session titles, newest first, and their count as shown ("3 sessions").
    // Made on request, not on each rebuild of the list: they walk the whole history.
    QStringList detailSessionTitles() const;
    QString detailSessionsText() const;
    bool extraLarge() const { return extraLarge_; }
    void setExtraLarge(bool value);
    QString layoutKey() const { return extraLarge_ && hasSelection() ? QStringLiteral("topics-split") : QStringLiteral("topics-list"); }

    // Loads, an event-loop turn per step, what a new order's tiles would otherwise load while they
    // are laid out and drawn for the first time: the glyphs of the tiles' text fonts (with
    // `rasterText`, a font at a quarter-pixel place a step) and, in the icon font, the catalogue's
    // glyphs with any fallback font they need. For an idle moment after the page's first frame.
    // `rasterText`: the window's text is drawn by the software renderer, from the font engines'
    // glyph caches (a GPU window draws it from a cache of its own, by glyph alone).
    Q_INVOKABLE void warmUpTileText(const QVariantList &textFonts, const QFont &iconFont, bool rasterText = true);
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void setSortIndex(int index);
    Q_INVOKABLE void open(int topicIndex);
    // Opens the team topic of that index of the team list, or closes it when it is the open one.
    Q_INVOKABLE void openTeam(int teamIndex);
    Q_INVOKABLE void close();
    Q_INVOKABLE void togglePin(int topicIndex);
    Q_INVOKABLE void remove(int topicIndex);
    // Deletes the topic of the row with that key (a row's `key`): the topic the user was asked
    // about, wherever the list has moved it meanwhile; nothing when it is no longer listed.
    Q_INVOKABLE void removeListed(const QString &key);
    // The actions a row's more-actions menu (or, with `contextMenu`, its right-click menu) offers,
    // in order: "pin", "edit", "share", "delete"; none for a row no longer listed.
    Q_INVOKABLE QStringList menuActions(const QString &key, bool contextMenu) const;
    // The id a row's topic is shared under (empty when none or not listed).
    Q_INVOKABLE QString shareId(const QString &key) const;
    // The outgoing-share count of a row's topic is followed while a tile shows it: a tile follows
    // its row's key when it shows and lets go when it goes (counted, so two tiles may hold one).
    Q_INVOKABLE void followShareCount(const QString &key);
    Q_INVOKABLE void unfollowShareCount(const QString &key);
    // The index (into the own or the team list) of the row with that key; -1 when not listed.
    Q_INVOKABLE int listedIndex(const QString &key) const;
    // Whether two topics are the same: the same organisation, then the same cloud id when both
    // have one, else the same local id.
    static bool isSameTopic(const Topic &a, const Topic &b);

signals:
    // The count, loading, order or selection changed (not sent for changes of the rows alone).
    void changed();
    void detailChanged();

private:
    // The text fonts warmed up for the topic's screen, held so that their engines stay cached.
    std::vector<QFont> heldFonts_;
    // What the page's bindings read besides the rows and the detail.
    struct State {
        int count = 0;
        bool loading = false, selection = false;
        int sortIndex = 0;
        bool operator==(const State &) const = default;
    };
    void rebuild();
    // Tells the page when its count, loading flag, selection or order changed since it was told last.
    void publishState();
    State state() const;
    QVariantMap computeDetail() const;
    std::optional<Topic> topicAt(int index) const;

    std::unique_ptr<Sources> src_;
    std::optional<TeamTopicRow> selectedTeamRow() const;

    std::vector<Topic> topics_;
    std::vector<TeamTopicRow> teamTopics_;
    TopicsListModel *rows_ = nullptr;
    QVariantMap detail_;
    QHash<qint64, int> years_;
    TileTexts tileTexts_;
    // Share counts followed per shared-under id of own topics, and how to stop each.
    struct ShareWatch {
        std::function<void()> stop;
        int count = 0;
        int holders = 0;
        bool started = false;
    };
    QTimer *shareTimer_ = nullptr;
    void scheduleShareWatches();
    void applyShareWatches();
    QHash<QString, ShareWatch> shareWatches_;
    // The shared-under id each followed row key was followed by, and how many tiles hold it.
    QHash<QString, std::pair<QString, int>> followedKeys_;
    bool rebuildQueued_ = false;
    // A followed row whose topic is now shared under another id (its upload gave it a cloud id)
    // follows the new id; a row no longer listed lets go.
    void refollowMovedRows();
    const TopicsListModel::Item *listed(const QString &key) const;
    std::optional<State> shown_;
    bool extraLarge_ = false;
};
