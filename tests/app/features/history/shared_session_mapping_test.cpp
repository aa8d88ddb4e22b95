// A session shared with the user, as the cloud functions answer it, becomes a saved-session map:
// dates from milliseconds, the shared marks always set, and the rules of its optional fields.
#include <gtest/gtest.h>

#include "features/history/shared_session_mapping.h"
#include "runtime/clock.h"

using firebase::Map;
using firebase::Value;
using Json = nlohmann::ordered_json;

namespace {

TEST(SharedSessionMapping, TheSharedMarksIdsAndDatesFollowTheirRules) {
    // The second half compares the fallback date with the clock's now down to the millisecond; on
    // a running clock the two readings could differ.
    ScopedVirtualClock clock;
    const qint64 start = 1'767'000'000'000;
    // The first half passes a full answer, the share's own JSON and a topic resolver; the second
    // half leaves the last two arguments out.
    const Json mapped = mapCallableSessionData(Map{{"startTime", Value(start)}, {"duration", Value(90.9)}, {"title", Value("Weekly sync")},
                                                   {"recap", Value("Budget review.")}, {"cloudSyncEnabled", Value(false)},
                                                   {"topicId", Value("topic-c")}},
                                               "owner-1", "cloud-7", Json{{"title", "Weekly sync"}},
                                               [](const std::optional<QString> &topic) -> std::optional<qint64> {
                                                   // The resolver knows a single topic and answers 4,
                                                   // so topic_id 4 below shows that the cloud id was
                                                   // handed over for lookup, while topic_firestore_id
                                                   // keeps that id as it came.
                                                   return topic == QStringLiteral("topic-c") ? std::optional<qint64>(4) : std::nullopt;
                                               });
    EXPECT_EQ(mapped["id"], "cloud-7");
    EXPECT_EQ(mapped["firestore_id"], "cloud-7");
    EXPECT_EQ(mapped["user_id"], "owner-1");
    EXPECT_EQ(mapped["owner_id"], "owner-1");
    EXPECT_EQ(mapped["is_shared"], true);
    EXPECT_EQ(mapped["is_active"], false);
    // The fraction is cut off, not rounded: 90.9 seconds become 90, where rounding would give 91.
    EXPECT_EQ(mapped["duration"], 90);
    EXPECT_EQ(mapped["date"], QDateTime::fromMSecsSinceEpoch(start).toLocalTime().toString(Qt::ISODateWithMs).toStdString());
    EXPECT_EQ(mapped["date"].get<std::string>().find('Z'), std::string::npos) << "local time without a zone";
    EXPECT_EQ(mapped["cloudSyncEnabled"], false);
    EXPECT_EQ(mapped["topic_id"], 4);
    EXPECT_EQ(mapped["topic_firestore_id"], "topic-c");
    EXPECT_EQ(mapped["share_meta"]["title"], "Weekly sync");
    // The answer holds neither a device nor minutes, and both keys are still written, as empty
    // strings.
    EXPECT_EQ(mapped["device_id"], "");
    EXPECT_EQ(mapped["meeting_minutes"], "");

    // Zero, a negative number and a null value count as no start time, and the session is then
    // dated now.
    for (const Value startTime : {Value(0), Value(-5), Value()}) {
        const Json now = mapCallableSessionData(Map{{"startTime", startTime}}, "o", "s");
        EXPECT_EQ(now["date"], Clock::instance().now().toLocalTime().toString(Qt::ISODateWithMs).toStdString());
        EXPECT_EQ(now["cloudSyncEnabled"], true) << "missing sync reads as on";
        EXPECT_FALSE(now.contains("topic_id")) << "no resolver, no local topic";
    }
}

TEST(SharedSessionMapping, OptionalFieldsAreWrittenOnlyWhenTheyRead) {
    struct Case {
        const char *name;
        Map data;
        const char *key;
        Json want;  // null: the key is absent
    };
    const Case cases[] = {
        {"modern chat text True", Map{{"hasModernChat", Value("True")}}, "has_modern_chat", 1},
        {"modern chat text 1", Map{{"hasModernChat", Value("1")}}, "has_modern_chat", 1},
        {"modern chat number", Map{{"hasModernChat", Value(1)}}, "has_modern_chat", 1},
        {"modern chat other text", Map{{"hasModernChat", Value("yes")}}, "has_modern_chat", 0},
        {"web chat, no legacy text", Map{{"webConversations", Value(firebase::Array{Value(Map{})})}, {"conversations", Value("  ")}},
         "has_modern_chat", 1},
        {"web chat beside legacy text", Map{{"webConversations", Value(firebase::Array{Value(Map{})})}, {"conversations", Value("Q: a")}},
         "has_modern_chat", 0},
        {"todos as text", Map{{"userTodos", Value(R"([{"text":"Send"},3])")}}, "user_todos", Json::array({Json{{"text", "Send"}}})},
        {"todos not json", Map{{"userTodos", Value("not json")}}, "user_todos", nullptr},
        {"blank session type", Map{{"sessionType", Value("   ")}}, "session_type", nullptr},
        {"session type", Map{{"session_type", Value(" business ")}}, "sessionType", "business"},
        {"custom type without snapshot", Map{{"customSessionTypeId", Value("ct-1")}}, "custom_session_type_id", nullptr},
        {"segments list", Map{{"transcriptSegments", Value(firebase::Array{Value(1)})}}, "transcript_segments", "[1]"},
        {"segments text", Map{{"transcriptSegments", Value("[1]")}}, "transcript_segments", nullptr},
        {"calendar map", Map{{"calendarContext", Value(Map{{"a", Value(1)}})}}, "calendar_context_json", R"({"a":1})"},
        {"cleaned at", Map{{"cleanedAt", Value(0)}}, "cleaned_at", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Json mapped = mapCallableSessionData(c.data, "o", "s");
        // The map is const, and operator[] on a const JSON object requires the key to exist.
        // Looking it up through value() with a null default turns a missing key into an ordinary
        // mismatch that prints the whole map.
        if (c.want.is_null()) EXPECT_FALSE(mapped.contains(c.key)) << mapped.dump();
        else EXPECT_EQ(mapped.value(c.key, Json()), c.want) << mapped.dump();
    }
}

}  // namespace
