/*
 * Maps topic tabs to stable text keys and back, builds the ordered tab lists for narrow and wider
 * windows, and classifies window widths. A caller picks a list by layout, may pass it through
 * withoutTeamTodos(), and then uses resolve() to keep the selected tab within it. Everything here
 * is a pure function over its arguments and one constant table.
 */
#include "features/topic_details/topic_details_tabs.h"

#include <algorithm>
#include <optional>

namespace topic_details_tabs {

namespace {
constexpr std::pair<TopicDetailsTab, const char *> kKeys[] = {
    {TopicDetailsTab::overview, "overview"}, {TopicDetailsTab::sessions, "sessions"}, {TopicDetailsTab::todos, "todos"},
    {TopicDetailsTab::highlights, "highlights"}, {TopicDetailsTab::chat, "chat"}, {TopicDetailsTab::settings, "settings"},
};
}  // namespace

QString key(TopicDetailsTab tab) {
    for (const auto &[value, name] : kKeys)
        if (value == tab) return QString::fromLatin1(name);
    return QStringLiteral("overview");
}

std::optional<TopicDetailsTab> fromKey(const QString &text) {
    // The match is exact and case-sensitive, so "Chat" or an empty text gives nullopt instead of a
    // default tab.
    for (const auto &[value, name] : kKeys)
        if (text == QLatin1String(name)) return value;
    return std::nullopt;
}

QString text(TopicDetailsTab tab) { return QStringLiteral("TopicDetailsTab.") + key(tab); }

std::vector<TopicDetailsTab> mobileTabs(bool hasHighlights) {
    std::vector<TopicDetailsTab> tabs{TopicDetailsTab::overview, TopicDetailsTab::sessions, TopicDetailsTab::todos};
    if (hasHighlights) tabs.push_back(TopicDetailsTab::highlights);
    tabs.push_back(TopicDetailsTab::chat);
    tabs.push_back(TopicDetailsTab::settings);
    return tabs;
}

std::vector<TopicDetailsTab> wideTabs(bool hasHighlights, TopicDetailsLayoutMode mode) {
    std::vector<TopicDetailsTab> tabs{TopicDetailsTab::overview};
    if (mode == TopicDetailsLayoutMode::chatOnly) tabs.push_back(TopicDetailsTab::chat);
    tabs.push_back(TopicDetailsTab::sessions);
    tabs.push_back(TopicDetailsTab::todos);
    if (hasHighlights) tabs.push_back(TopicDetailsTab::highlights);
    tabs.push_back(TopicDetailsTab::settings);
    return tabs;
}

std::vector<TopicDetailsTab> withoutTeamTodos(std::vector<TopicDetailsTab> tabs, bool teamTopic) {
    // std::remove keeps the order of the remaining tabs, and the list was taken by value, so the
    // caller's own copy keeps its to-dos.
    if (teamTopic) tabs.erase(std::remove(tabs.begin(), tabs.end(), TopicDetailsTab::todos), tabs.end());
    return tabs;
}

TopicDetailsTab resolve(TopicDetailsTab tab, const std::vector<TopicDetailsTab> &tabs) {
    // Overview is a usable fallback because both list builders put it first and withoutTeamTodos()
    // never removes it.
    return std::find(tabs.begin(), tabs.end(), tab) != tabs.end() ? tab : TopicDetailsTab::overview;
}

Layout layoutForWidth(int width) {
    // The widest bound is tested first: 1400 is wide, 1399 falls through to medium, and 767 fails
    // both tests and is narrow.
    if (width >= 1400) return Layout::wide;
    if (width >= 768) return Layout::medium;
    return Layout::narrow;
}

QString layoutName(Layout layout) {
    switch (layout) {
    case Layout::narrow: return QStringLiteral("narrow");
    case Layout::medium: return QStringLiteral("medium");
    case Layout::wide: return QStringLiteral("wide");
    }
    return QStringLiteral("narrow");
}

}  // namespace topic_details_tabs
