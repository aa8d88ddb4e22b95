/*
 * Builds the sidebar's topic rows from two controllers, team topics before own ones, and turns
 * taps back into selections on those controllers. Controller signals, a rebind and a changed
 * section flag all lead to refresh(), which emits changed() only when the rows or the flags told
 * with them differ. While the rows are hidden, refresh() only marks them stale. tap() works out a
 * row's topic from the same team-first order that refresh() uses, so the two must change together.
 */
#include "shell/sidebar_topic_list.h"

#include "features/topics/shared_topic_controller.h"
#include "features/topics/shared_topic_delegate.h"
#include "features/topics/topic_controller.h"
#include "shell/shell_services.h"
#include "shell/dashboard_controller.h"

#include <QVariantMap>

std::vector<SidebarTopicRow> sidebarTopicRows(const std::vector<Topic> &topics, const std::optional<Topic> &selected,
                                              bool sectionSelected, int maxRows) {
    std::vector<SidebarTopicRow> rows;
    for (size_t i = 0; i < topics.size() && int(i) < maxRows; ++i) {
        const Topic &t = topics[i];
        bool open = false;
        if (sectionSelected && selected) {
            const auto cloudId = Topic::normalizedId(selected->firestoreId);
            // A selection with a local id is compared by that id alone; the cloud id decides only
            // when the selection has no local id. With local id 7 selected, a topic with local id
            // 8 stays closed even if both cloud ids agree.
            open = (selected->id && t.id == selected->id) || (!selected->id && cloudId && t.firestoreId == cloudId);
        }
        rows.push_back({t.name, open});
    }
    return rows;
}

SidebarTopicList::SidebarTopicList(QObject *parent) : QObject(parent) {
    connect(&ShellServicesHost::app(), &ShellServicesHost::changed, this, &SidebarTopicList::bind);
    bind();
    // bind() returns early while neither controller exists, so this call is what records the first
    // state in that case.
    refresh();
}

void SidebarTopicList::bind() {
    const ShellServices &named = ShellServicesHost::app().services();
    TopicController *store = named.topics;
    SharedTopicController *team = named.teamTopics;
    // The host's signal does not say which service changed. With the same two controllers the
    // connections stay, since connecting again would run refresh() twice per signal.
    if (store == store_ && team == team_) return;
    if (store_) disconnect(store_, nullptr, this, nullptr);
    if (team_) disconnect(team_, nullptr, this, nullptr);
    store_ = store;
    team_ = team;
    if (store_) {
        connect(store_, &TopicController::topicsChanged, this, &SidebarTopicList::refresh);
        connect(store_, &TopicController::selectedTopicChanged, this, &SidebarTopicList::refresh);
    }
    if (team_) {
        for (auto signal : {&SharedTopicController::topicsChanged, &SharedTopicController::accessChanged,
                            &SharedTopicController::selectedTopicChanged, &SharedTopicController::overviewsChanged})
            connect(team_, signal, this, &SidebarTopicList::refresh);
    }
    refresh();
}

std::vector<Topic> SidebarTopicList::teamTopics() const {
    std::vector<Topic> out;
    // An unavailable team adds no rows here and no selection in hasSelection(), even if its
    // controller still holds topics.
    if (!team_ || !team_->available()) return out;
    for (const SharedTopic &topic : team_->topics()) out.push_back(SharedTopicDelegate(team_.data(), topic).presentation());
    return out;
}

bool SidebarTopicList::hasSelection() const {
    return (store_ && store_->selectedTopic().has_value()) || (team_ && team_->available() && team_->selectedTopic().has_value());
}

void SidebarTopicList::setSectionSelected(bool selected) {
    if (sectionSelected_ == selected) return;
    sectionSelected_ = selected;
    refresh();
}

void SidebarTopicList::setShown(bool shown) {
    if (shown_ == shown) return;
    shown_ = shown;
    emit shownChanged();
    if (shown_ && stale_) refresh();
}

void SidebarTopicList::refresh() {
    if (!shown_) {
        stale_ = true;
        return;
    }
    stale_ = false;
    QVariantList rows;
    const std::vector<Topic> team = teamTopics();
    const std::optional<QString> openTeam =
        sectionSelected_ && team_ && team_->selectedTopic() ? std::optional(team_->selectedTopic()->topicId) : std::nullopt;
    for (const Topic &t : team) {
        if (rows.size() >= kMaxRows) break;
        // The check of openTeam matters: two empty optionals compare equal, so without it a topic
        // with no cloud id would read as open whenever no team topic is.
        rows << QVariantMap{{"title", t.name}, {"open", openTeam && t.firestoreId == openTeam}, {"team", true}};
    }
    if (store_ && rows.size() < kMaxRows) {
        // The own topics get only the room the team left: 12 team rows leave 38 of the 50.
        for (const SidebarTopicRow &row : sidebarTopicRows(store_->topics(), store_->selectedTopic(), sectionSelected_, kMaxRows - int(rows.size())))
            rows << QVariantMap{{"title", row.title}, {"open", row.open}, {"team", false}};
    }
    // Most topic changes (a count, a date, an order past the rows shown) leave the rows as they
    // were: then the sidebar's rows are not read again.
    const Told now{hasSelection(), sectionSelected_};
    // told_ is empty until the first full pass, so that pass emits even with no rows. The flags
    // are compared too because hasSelection and sectionSelected notify through the same signal.
    if (told_ && *told_ == now && rows == rows_) return;
    rows_ = rows;
    told_ = now;
    emit changed();
}

void SidebarTopicList::tap(int index) {
    if (index < 0 || index >= rows_.size()) return;
    const std::vector<Topic> team = teamTopics();
    if (size_t(index) < team.size()) {
        // A team topic opens under "Team"; the own selection gives way to it.
        const std::optional<SharedTopic> found = team_->topicById(team[size_t(index)].firestoreId.value_or(QString()));
        if (!found) return;
        if (DashboardController *dashboard = ShellServicesHost::app().services().dashboard) dashboard->setNavigationIndex(2);
        if (store_) store_->setSelectedTopic(std::nullopt);
        team_->setSelectedTopic(found);
        return;
    }
    // Own rows follow the team's: with 3 team topics, index 4 is own topic 1. The lists are read
    // afresh here, so the bounds are checked again.
    const size_t own = size_t(index) - team.size();
    if (!store_ || own >= store_->topics().size()) return;
    // The topic is held as a value, so it stays usable whatever the navigation and the cleared
    // team selection set off.
    const Topic topic = store_->topics()[own];
    if (DashboardController *dashboard = ShellServicesHost::app().services().dashboard) dashboard->setNavigationIndex(2);
    if (team_) team_->setSelectedTopic(std::nullopt);
    store_->setSelectedTopic(topic);
}

void SidebarTopicList::showSection() {
    if (team_) team_->setSelectedTopic(std::nullopt);
    if (store_) store_->setSelectedTopic(std::nullopt);
    if (DashboardController *dashboard = ShellServicesHost::app().services().dashboard) dashboard->setNavigationIndex(2);
}
