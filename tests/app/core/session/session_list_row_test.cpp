#include "core/session/session_list_row.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using Json = SessionListRow::Json;

// Every kind of value a list entry may hold, under the list's own keys and keys it has never seen,
// comes back as it went in: same keys, same order, same types.
TEST(SessionListRow, GivesBackTheMapItWasMadeFrom) {
    const Json cases[] = {
        Json::object(),
        Json{{"id", 7}, {"firestore_id", "f-1"}, {"title", "Weekly sync"}, {"date", "2026-12-31T09:00:00.000"}},
        Json{{"zeta", 1}, {"id", -3}, {"alpha", nullptr}},  // order kept, unknown keys inline
        Json{{"duration", 0.5}, {"topic_id", std::numeric_limits<std::int64_t>::min()},
             {"big", std::numeric_limits<std::uint64_t>::max()}, {"neg", std::numeric_limits<std::int64_t>::max()}},
        Json{{"has_transcript", true}, {"has_cleaned_transcript", false}, {"title", ""}, {"ünïcødé key", "wörds 🎙"}},
        Json{{"speakers", Json::array({"Ana", 2, nullptr})}, {"meta", Json{{"nested", Json{{"deep", 1.25}}}}}},
        Json{{std::string(300, 'k'), std::string(70000, 'v')}},  // lengths past one varint byte
    };
    for (const Json &map : cases) {
        const SessionListRow row(map);
        const Json back = row.toJson();
        EXPECT_EQ(back.dump(), map.dump());
        ASSERT_EQ(row.size(), map.size());
        for (auto it = map.begin(); it != map.end(); ++it) {
            EXPECT_TRUE(row.contains(it.key())) << it.key();
            EXPECT_EQ(row[it.key()].type(), it.value().type()) << it.key();
            EXPECT_EQ(row[it.key()], it.value()) << it.key();
        }
        EXPECT_EQ(SessionListRow(back), row);
    }
    EXPECT_TRUE(SessionListRow(Json::array({1, 2})).empty()) << "only a map makes a row";
}

// Reads follow a map's: value() converts as the map's value() does and throws where it throws.
TEST(SessionListRow, ReadsAsAMapReads) {
    const SessionListRow row(Json{{"id", 12}, {"title", "Budget"}, {"topic_id", nullptr}, {"duration", 95}});
    EXPECT_EQ(row.value("title", ""), "Budget");
    EXPECT_EQ(row.value("missing", "fallback"), "fallback");
    EXPECT_EQ(row.value("duration", 0), 95);
    EXPECT_EQ(row.value("id", std::int64_t(0)), 12);
    EXPECT_THROW(row.value("title", 0), Json::type_error);
    EXPECT_THROW(row.value("topic_id", std::string()), Json::type_error);
    EXPECT_TRUE(row["missing"].is_null());
    EXPECT_FALSE(row.contains("missing"));
    EXPECT_THROW(row.at("missing"), Json::out_of_range);
    EXPECT_EQ(row.at("id"), 12);
    EXPECT_EQ(row.textView("title"), "Budget");
    EXPECT_TRUE(row.textView("id").empty());
    EXPECT_TRUE(row.holdsText("title"));
    EXPECT_FALSE(row.holdsText("topic_id"));
    EXPECT_EQ(row.pick({"duration", "id", "absent"}).dump(), R"({"id":12,"duration":95})") << "the row's order, only keys it has";
}

// set() keeps a key in its place, appends a new one; erase() removes only the key named.
TEST(SessionListRow, ChangesKeepTheOtherKeysAndTheirOrder) {
    SessionListRow row(Json{{"id", 1}, {"title", "Old"}, {"date", "d"}});
    row.set("title", "A much longer title than before");
    row.set("audio_file_path", nullptr);
    row.set("custom", Json{{"x", 1}});
    EXPECT_EQ(row.toJson().dump(), R"({"id":1,"title":"A much longer title than before","date":"d","audio_file_path":null,"custom":{"x":1}})");
    EXPECT_TRUE(row.erase("date"));
    EXPECT_FALSE(row.erase("date"));
    row.set("id", 2);
    EXPECT_EQ(row.toJson().dump(), R"({"id":2,"title":"A much longer title than before","audio_file_path":null,"custom":{"x":1}})");
    SessionListRow copy = row;
    copy.set("id", 3);
    EXPECT_EQ(row["id"], 2) << "a copy owns its bytes";
    EXPECT_FALSE(copy == row);
    row = Json{{"id", 9}};
    EXPECT_EQ(row.toJson().dump(), R"({"id":9})");
    while (!copy.empty()) copy.erase(copy.toJson().begin().key());
    EXPECT_EQ(copy.toJson(), Json::object());
    // A row moved from is an empty row, as a moved-from map is, and may be read and reused.
    SessionListRow taken = std::move(row);
    EXPECT_EQ(taken["id"], 9);
    EXPECT_TRUE(row.empty());               // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(row.toJson(), Json::object());  // NOLINT(bugprone-use-after-move)
    EXPECT_FALSE(row.contains("id"));         // NOLINT(bugprone-use-after-move)
    row = std::move(taken);
    EXPECT_TRUE(taken.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(row.dump(), R"({"id":9})");
}

}  // namespace
