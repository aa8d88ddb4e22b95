#include "shell/sidebar_topic_list.h"

#include "features/topics/topic_controller.h"
#include "runtime/service_registry.h"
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
            open = (selected->id && t.id == selected->id) || (!selected->id && cloudId && t.firestoreId == cloudId);
        }
        rows.push_back({t.name, open});
    }
    return rows;
}

SidebarTopicList::SidebarTopicList(QObject *parent) : QObject(parent) {
    auto &reg = ServiceRegistry::instance();
    connect(&reg, &ServiceRegistry::registered, this, &SidebarTopicList::bind);
    connect(&reg, &ServiceRegistry::removed, this, &SidebarTopicList::bind);
    bind();
    refresh();
}

void SidebarTopicList::bind() {
    auto *store = ServiceRegistry::instance().find<TopicController>();
    if (store == store_) return;
    if (store_) disconnect(store_, nullptr, this, nullptr);
    store_ = store;
    if (store_) {
        connect(store_, &TopicController::topicsChanged, this, &SidebarTopicList::refresh);
        connect(store_, &TopicController::selectedTopicChanged, this, &SidebarTopicList::refresh);
    }
    refresh();
}

bool SidebarTopicList::hasSelection() const { return store_ && store_->selectedTopic().has_value(); }

void SidebarTopicList::setSectionSelected(bool selected) {
    if (sectionSelected_ == selected) return;
    sectionSelected_ = selected;
    refresh();
}

void SidebarTopicList::refresh() {
    QVariantList rows;
    if (store_) {
        for (const SidebarTopicRow &row : sidebarTopicRows(store_->topics(), store_->selectedTopic(), sectionSelected_, kMaxRows))
            rows << QVariantMap{{"title", row.title}, {"open", row.open}};
    }
    rows_ = rows;
    emit changed();
}

void SidebarTopicList::tap(int index) {
    if (!store_ || index < 0 || index >= kMaxRows || size_t(index) >= store_->topics().size()) return;
    const Topic topic = store_->topics()[size_t(index)];
    if (auto *dashboard = ServiceRegistry::instance().find<DashboardController>()) dashboard->setNavigationIndex(2);
    store_->setSelectedTopic(topic);
}

void SidebarTopicList::showSection() {
    if (store_) store_->setSelectedTopic(std::nullopt);
    if (auto *dashboard = ServiceRegistry::instance().find<DashboardController>()) dashboard->setNavigationIndex(2);
}
