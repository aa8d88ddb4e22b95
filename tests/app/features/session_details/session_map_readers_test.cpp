// The session-map readers on wrongly typed and partial maps: flags, interim text, dates, the
// built-in type's id, the save identifier, link ids and the freshest copy of a session.
#include "features/session_details/session_map_readers.h"

#include "runtime/clock.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace session_details;
using Json = nlohmann::ordered_json;

TEST(SessionDetailsReaders, WronglyTypedFlagsCountOnlyWhenTheyMeanYes) {
    // Text is trimmed and compared without regard to case, so "Yes " counts, as does the number 1.
    // A list does not count even when it holds a 1, and a value that is no map at all must give
    // false and not throw.
    const struct {
        const char *name;
        Json map;
        bool want;
    } cases[] = {
        {"text_yes_with_blank", {{"has_modern_chat", "Yes "}}, true},
        {"number_zero", {{"has_modern_chat", 0}}, false},
        {"text_no", {{"has_modern_chat", "no"}}, false},
        {"number_one", {{"has_modern_chat", 1}}, true},
        {"camel_true", {{"hasModernChat", true}}, true},
        {"list", {{"has_modern_chat", Json::array({1})}}, false},
        {"absent", Json::object(), false},
        {"not_a_map", Json("x"), false},
    };
    // The case name is streamed into the failure message, because the loop carries on and one line
    // number covers all the cases.
    for (const auto &c : cases) EXPECT_EQ(hasModernChat(c.map), c.want) << c.name;
}

TEST(SessionDetailsReaders, TranscriptSplitsIntoStoredAndInterimText) {
    // The stored text loses an interim tail it already contains: "Hello wor" with interim "wor"
    // splits into "Hello" and "wor", and the completed text joins them as "Hello wor", not "Hello
    // wor wor". The word "null" and an object both count as no interim. In a list, blank, null and
    // non-text items are dropped and the rest joined with single spaces.
    const struct {
        const char *name;
        Json map;
        const char *transcript;
        const char *temp;
        const char *completed;
    } cases[] = {
        {"null_text_is_no_interim", {{"transcript", "Hello there"}, {"tempTranscript", "null"}}, "Hello there", "", "Hello there"},
        {"trailing_interim_removed", {{"transcript", "Hello wor"}, {"tempTranscript", "wor"}}, "Hello", "wor", "Hello wor"},
        {"list_drops_blank_items", {{"transcript", Json::array({"One", "  ", nullptr, "two", Json::object()})}}, "One two", "", "One two"},
        {"number_transcript_is_empty", {{"transcript", 42}, {"tempTranscript", "late"}}, "", "late", "late"},
        {"object_interim_is_none", {{"transcript", " Kept "}, {"tempTranscript", Json::object()}}, "Kept", "", "Kept"},
        {"nothing", Json::object(), "", "", ""},
    };
    for (const auto &c : cases) {
        const auto split = parseTranscriptData(c.map);
        EXPECT_EQ(split.transcript, QString::fromUtf8(c.transcript)) << c.name;
        EXPECT_EQ(split.temp, QString::fromUtf8(c.temp)) << c.name;
        // Read from the map again and not from the split above, so both readers have to agree on
        // what counts as interim text.
        EXPECT_EQ(completedTranscriptFromSession(c.map), QString::fromUtf8(c.completed)) << c.name;
    }
}

TEST(SessionDetailsReaders, UnreadableDateIsNow) {
    rozi::test::ScopedLogCapture logs;
    // The caller passes the current time in, so the fallback can be compared exactly with a fixed
    // instant.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    EXPECT_EQ(sessionDateOrNow({{"date", "yesterday-ish"}}, now), now);
    EXPECT_EQ(sessionDateOrNow({{"date", 12}}, now), now);
    EXPECT_EQ(sessionDateOrNow(Json::object(), now), now);
    // A text of 100'000 digits is handled like any other unreadable date and falls back to now.
    EXPECT_EQ(sessionDateOrNow({{"date", std::string(100'000, '2')}}, now), now);
    // The text names no time zone, so only the calendar date is compared, which holds wherever the
    // test runs.
    EXPECT_EQ(sessionDateOrNow({{"date", "2024-03-05T14:30:00.000"}}, now).date(), QDate(2024, 3, 5));
}

TEST(SessionDetailsReaders, SessionTypeBecomesItsId) {
    // Each candidate is an id followed by its display name; a match on the name, trimmed and in
    // any case, yields the id.
    const std::vector<MeetingTypeCandidate> dashboard{{"business_meetings", "Business Meetings"}, {"interview", "Interview"}};
    // A type that matches no candidate is turned into a slug: lower case, with other characters
    // replaced by underscores. "Team Sync!" becomes "team_sync_" with its trailing underscore
    // kept, and "!!" shrinks to a single "_". The snake-case key decides as soon as it is present:
    // a number there means no type, even with a usable "sessionType" beside it.
    const struct {
        const char *name;
        Json map;
        std::optional<QString> want;
    } cases[] = {
        {"display_name", {{"sessionType", "Business Meetings"}}, QStringLiteral("business_meetings")},
        {"name_any_case", {{"session_type", " INTERVIEW "}}, QStringLiteral("interview")},
        {"unknown_slug_keeps_edges", {{"session_type", "Team Sync!"}}, QStringLiteral("team_sync_")},
        {"accents_become_underscores", {{"session_type", "Réunion"}}, QStringLiteral("r_union")},
        {"camel_key_when_snake_absent", {{"sessionType", "sales"}}, QStringLiteral("sales")},
        {"number_is_no_type", {{"session_type", 3}, {"sessionType", "sales"}}, std::nullopt},
        {"blank_is_no_type", {{"session_type", "   "}}, std::nullopt},
        {"only_symbols", {{"session_type", "!!"}}, QStringLiteral("_")},
    };
    for (const auto &c : cases) EXPECT_EQ(extractSessionType(c.map, dashboard), c.want) << c.name;
}

TEST(SessionDetailsReaders, SaveIdentifierPrefersTheLocalId) {
    // The identifier keeps its JSON type, so a local id of 7 stays a number. An empty local text
    // is passed over for the cloud id, and a cloud id that is not text does not count at all.
    const struct {
        const char *name;
        Json map;
        std::optional<Json> want;
    } cases[] = {
        {"integer_local", {{"id", 7}, {"firestore_id", "abc"}}, Json(7)},
        {"empty_local_text", {{"id", ""}, {"firestore_id", "abc"}}, Json("abc")},
        {"text_local", {{"id", "abc"}}, Json("abc")},
        {"numeric_cloud_only", {{"firestore_id", 12}}, std::nullopt},
        {"nothing", Json::object(), std::nullopt},
    };
    for (const auto &c : cases) EXPECT_EQ(resolveSessionIdentifierForUpdate(c.map), c.want) << c.name;
}

TEST(SessionDetailsReaders, LinkIdsThatCannotNameASessionAreRefused) {
    EXPECT_FALSE(isUsableLinkSessionId(QString()));
    EXPECT_FALSE(isUsableLinkSessionId(QStringLiteral("users/x")));
    // Ids that would leave the sessions collection in a document path, or that the cloud keeps for itself.
    for (const char *outOfCollection : {".", "..", "__name__", "____"})
        EXPECT_FALSE(isUsableLinkSessionId(outOfCollection)) << outOfCollection;
    // Only the exact names "." and ".." and names with two underscores at both ends are refused.
    // Dots inside a name, underscores at one end, or three underscores in total are still usable.
    for (const char *plain : {"...", "a..b", "__x", "x__", "___"}) EXPECT_TRUE(isUsableLinkSessionId(plain)) << plain;
    EXPECT_FALSE(isUsableLinkSessionId(QString(10 * 1024, u'a')));
    // Each é takes two bytes in UTF-8, so half the limit plus one characters is already over it in
    // bytes, though well under it in characters.
    EXPECT_FALSE(isUsableLinkSessionId(QString(kMaxLinkSessionIdBytes / 2 + 1, QChar(0x00e9))));  // bytes, not characters
    EXPECT_TRUE(isUsableLinkSessionId(QStringLiteral("s-123")));
    // The limit is inclusive: an id of exactly that many bytes is accepted.
    EXPECT_TRUE(isUsableLinkSessionId(QString(kMaxLinkSessionIdBytes, u'a')));
}

TEST(SessionDetailsReaders, IdentityMatchComparesCloudIdsBeforeLocalIds) {
    const Json shown{{"id", 4}, {"firestore_id", "abc"}};
    EXPECT_TRUE(matchesSessionIdentity(&shown, Json(4), Json("abc")));
    EXPECT_FALSE(matchesSessionIdentity(&shown, Json(4), Json("other")));  // same local id, other cloud id
    // A null cloud id in the query hands the decision to the local ids, where the number 4 and the
    // text "4" are equal.
    EXPECT_TRUE(matchesSessionIdentity(&shown, Json("4"), Json()));         // local ids compare as text
    EXPECT_FALSE(matchesSessionIdentity(nullptr, Json(4), Json("abc")));
    const Json noIds{{"title", "x"}};
    // Ids absent on both sides are no match; otherwise any two sessions without ids would pass for
    // the same one.
    EXPECT_FALSE(matchesSessionIdentity(&noIds, Json(), Json()));
}

TEST(SessionDetailsReaders, FreshestMapLetsTheListMetadataWinAndIgnoresABodilessSelection) {
    // The four copies of session "abc" carry different titles and texts, so each expected value
    // below shows which copy it came from.
    const Json kept{{"firestore_id", "abc"}, {"id", 3}, {"title", "Kept"}, {"transcript", "kept words"}, {"recap", "old"}};
    const std::vector<Json> maps{{{"firestore_id", "zzz"}, {"title", "Other"}},
                                 {{"firestore_id", "abc"}, {"id", 3}, {"title", "From list"}, {"recap", "list recap"}}};
    const SessionList list = toRowList(maps);
    SessionMapSources sources;
    // Only a pointer is stored, so the list must outlive every call that uses these sources.
    sources.sessionList = &list;
    sources.selectedSession = Json{{"firestore_id", "abc"}, {"title", "Selected"}, {"duration", 9}};  // no body key
    sources.followedSession = Json{{"firestore_id", "abc"}, {"transcript", "followed words"}, {"title", "Followed"}};
    const auto fresh = freshestSessionMap(QStringLiteral("abc"), false, kept, sources);
    ASSERT_TRUE(fresh);
    // The list's title beats both the kept and the followed one, while the transcript, a body key,
    // comes from the followed copy.
    EXPECT_EQ((*fresh)["title"], "From list");
    EXPECT_EQ((*fresh)["transcript"], "followed words");
    EXPECT_EQ((*fresh)["recap"], "old");  // a body key the projection does not carry
    // Only the selection has a duration, so its absence proves that a selection without a body key
    // was left out entirely.
    EXPECT_FALSE(fresh->contains("duration"));
    // The marker that flags a row as a list projection must not leak into the merged session.
    EXPECT_FALSE(fresh->contains("_is_session_list_projection"));

    // A selection with a body takes part; the live row only for a live overlay.
    sources.selectedSession = Json{{"firestore_id", "abc"}, {"meeting_minutes", "notes"}};
    sources.currentSession = Json{{"firestore_id", "abc"}, {"recap", "live recap"}};
    sources.sessionList = nullptr;
    const auto stored = freshestSessionMap(QStringLiteral("abc"), false, kept, sources);
    EXPECT_EQ((*stored)["meeting_minutes"], "notes");
    EXPECT_EQ((*stored)["recap"], "old");
    // Same sources with only the live flag changed: the recap goes from "old" to the live row's,
    // so that flag alone decides whether the live row is merged.
    EXPECT_EQ((*freshestSessionMap(QStringLiteral("abc"), true, kept, sources))["recap"], "live recap");
    // No identity: the live row when live, else the kept copy.
    EXPECT_EQ(freshestSessionMap(std::nullopt, true, kept, sources), sources.currentSession);
    EXPECT_EQ(freshestSessionMap(std::nullopt, false, kept, sources), kept);
}
