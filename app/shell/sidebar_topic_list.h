#pragma once

#include "features/topics/topic_ports.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

class SharedTopicController;
class TopicController;

// One row of the expanded sidebar's topics list.
struct SidebarTopicRow {
    QString title;
    bool open = false;  // the open topic while the topics page shows
    bool operator==(const SidebarTopicRow &) const = default;
};

// The rows of `topics` (at most `maxRows`, in list order) given the open topic and whether the
// topics page is the current page; a row is open when its local id, else its cloud id, matches.
std::vector<SidebarTopicRow> sidebarTopicRows(const std::vector<Topic> &topics, const std::optional<Topic> &selected,
                                              bool sectionSelected, int maxRows);

// The topics section of the expanded sidebar over the topic controllers: the team's topics first
// (while the member may use them), then the own ones, at most 50 rows, the open row, and the taps
// that open a topic or show the page with none open.
class SidebarTopicList : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // {title, open, team} per row, at most `kMaxRows`.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY changed)
    Q_PROPERTY(bool sectionSelected READ sectionSelected WRITE setSectionSelected NOTIFY changed)
    // Whether the sidebar shows the rows. While it does not, changes of the topics are only noted
    // (a sort on the topics page costs no sidebar work) and the rows catch up when it shows again.
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
public:
    static constexpr int kMaxRows = 50;

    explicit SidebarTopicList(QObject *parent = nullptr);

    QVariantList rows() const { return rows_; }
    // Row `index` alone (none out of range): a row's delegate reads only its own row, not the whole
    // list. `count` shares the rows' signal, so a binding that reads it reads the row again on
    // every change.
    Q_INVOKABLE QVariant rowAt(int index) const { return index >= 0 && index < rows_.size() ? rows_[index] : QVariant(); }
    int count() const { return int(rows_.size()); }
    bool hasSelection() const;
    bool sectionSelected() const { return sectionSelected_; }
    void setSectionSelected(bool selected);
    bool shown() const { return shown_; }
    void setShown(bool shown);

    // Opens row `index` on the topics page.
    Q_INVOKABLE void tap(int index);
    // Shows the topics page with no topic open.
    Q_INVOKABLE void showSection();

signals:
    void changed();
    void shownChanged();

private:
    void bind();
    void refresh();
    // The team's topics as listed now (empty while unavailable).
    std::vector<Topic> teamTopics() const;

    QPointer<TopicController> store_;
    QPointer<SharedTopicController> team_;
    QVariantList rows_;
    bool sectionSelected_ = false;
    bool shown_ = true;
    // A change came while the rows were not shown.
    bool stale_ = false;
    // What the page was last told besides the rows.
    struct Told {
        bool hasSelection = false, sectionSelected = false;
        bool operator==(const Told &) const = default;
    };
    std::optional<Told> told_;
};
