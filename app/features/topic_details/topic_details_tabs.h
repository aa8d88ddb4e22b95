#pragma once

#include <QString>

#include <optional>
#include <vector>

// The tabs of the topic details screen, in declaration order (their index orders the tab bars).
enum class TopicDetailsTab { overview = 0, sessions = 1, todos = 2, highlights = 3, chat = 4, settings = 5 };

enum class TopicDetailsLayoutMode { balanced, chatFocus, chatOnly };

namespace topic_details_tabs {

// "overview", "sessions", "todos", "highlights", "chat", "settings".
QString key(TopicDetailsTab tab);
std::optional<TopicDetailsTab> fromKey(const QString &key);
// "TopicDetailsTab.overview" …
QString text(TopicDetailsTab tab);

// Narrow layout: overview, sessions, to-dos, highlights (only with highlights), chat, settings.
std::vector<TopicDetailsTab> mobileTabs(bool hasHighlights);
// Medium and wide layouts: overview, chat (only in chatOnly), sessions, to-dos, highlights (only
// with highlights), settings.
std::vector<TopicDetailsTab> wideTabs(bool hasHighlights, TopicDetailsLayoutMode mode);
// A team topic has no to-dos tab.
std::vector<TopicDetailsTab> withoutTeamTodos(std::vector<TopicDetailsTab> tabs, bool teamTopic);
// `tab` when `tabs` holds it, else overview.
TopicDetailsTab resolve(TopicDetailsTab tab, const std::vector<TopicDetailsTab> &tabs);

// Window widths: under 768 narrow, 768 to 1399 medium, 1400 and more wide.
enum class Layout { narrow, medium, wide };
Layout layoutForWidth(int width);
QString layoutName(Layout layout);

}  // namespace topic_details_tabs
