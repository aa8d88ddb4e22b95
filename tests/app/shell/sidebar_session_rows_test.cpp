// The expanded sidebar's session rows: the live row found by either identifier, paused only while
// live, open only while the sessions page shows the selected session, titles trimmed.
#include "shell/sidebar_session_list.h"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

struct RowCase {
    const char *name;
    Json session;
    std::optional<QString> activeId;
    bool paused;
    std::optional<QString> selectedId;
    bool sectionSelected;
    SidebarSessionRow expected;
};

TEST(AppComponentsSidebarSessionRows, LiveOpenAndTitle) {
    const Json synced = {{"id", 7}, {"firestore_id", "fs-7"}, {"title", "  Weekly sync  "}};
    const Json local = {{"id", 9}, {"firestore_id", ""}, {"title", "   "}};
    const RowCase cases[] = {
        {"plain_row", synced, std::nullopt, false, std::nullopt, true, {"7", "Weekly sync", false, false, false}},
        {"live_by_cloud_id", synced, QString("fs-7"), false, std::nullopt, true, {"7", "Weekly sync", true, false, false}},
        {"live_by_local_id_text", synced, QString("7"), true, std::nullopt, true, {"7", "Weekly sync", true, true, false}},
        {"local_session_keyed_by_its_id", local, QString("9"), false, std::nullopt, true, {"9", "", true, false, false}},
        {"another_session_is_live", synced, QString("fs-8"), true, std::nullopt, true, {"7", "Weekly sync", false, false, false}},
        {"empty_active_id_is_none", local, QString(""), true, std::nullopt, true, {"9", "", false, false, false}},
        {"open_while_the_page_shows", synced, std::nullopt, false, QString("7"), true, {"7", "Weekly sync", false, false, true}},
        {"not_open_on_another_page", synced, std::nullopt, false, QString("7"), false, {"7", "Weekly sync", false, false, false}},
        {"another_selected", synced, std::nullopt, false, QString("9"), true, {"7", "Weekly sync", false, false, false}},
        {"title_not_text", Json{{"id", 3}, {"title", 42}}, std::nullopt, false, std::nullopt, true, {"3", "", false, false, false}},
        {"no_id", Json{{"title", "x"}}, QString(""), false, QString(""), true, {"", "x", false, false, false}},
    };
    for (const auto &c : cases) {
        const SidebarSessionRow row = sidebarSessionRow(c.session, c.activeId, c.paused, c.selectedId, c.sectionSelected);
        EXPECT_EQ(row.id, c.expected.id) << c.name;
        EXPECT_EQ(row.title, c.expected.title) << c.name;
        EXPECT_EQ(row.live, c.expected.live) << c.name;
        EXPECT_EQ(row.paused, c.expected.paused) << c.name;
        EXPECT_EQ(row.open, c.expected.open) << c.name;
    }
}

TEST(AppComponentsSidebarSessionRows, TheKeyIsTheCloudIdWhenThereIsOne) {
    EXPECT_EQ(sidebarSessionKey(Json{{"id", 7}, {"firestore_id", "fs-7"}}), "fs-7");
    EXPECT_EQ(sidebarSessionKey(Json{{"id", 7}, {"firestore_id", ""}}), "7");
    EXPECT_EQ(sidebarSessionKey(Json{{"id", 7}, {"firestore_id", nullptr}}), "7");
    EXPECT_EQ(sidebarSessionKey(Json{{"id", "local-1"}}), "local-1");
    EXPECT_EQ(sidebarSessionKey(Json::array()), "");
}

}  // namespace
