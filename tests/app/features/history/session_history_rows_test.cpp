// A saved session map and its sessions row: what the row builder writes, clears and leaves out.
#include "core/session/session_custom_type_helpers.h"
#include "core/session/session_helpers.h"
#include "features/history/session_record_mapping.h"
#include "features/history/session_record_rules_ports.h"
#include "core/session/session_title.h"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>

using Json = nlohmann::ordered_json;
using session_record::prepareSessionSqliteRow;

namespace {

// One session map given to the row builder and what must come of it. The expected columns are
// checked one by one, so extra columns in the row pass unnoticed; a column that must be missing
// has to be named in absent.
struct RowCase {
    const char *name;
    Json session;
    // A null here asks for a column that is present and holds null, which clears the stored value.
    // That differs from a column left out.
    Json expected;                   // columns and their values
    std::vector<std::string> absent;  // columns left out
};

// Numbers are cut, not rounded: 12.9 gives 12. The text "42" is read as 42, but "12.5" is not a
// whole number and gives 0. For has_modern_chat, 2 and "Yes " count as 1, while "no" and a list
// count as 0. A null cleaned_transcript_segments is written as null, yet a null recap is left out,
// so null does not mean the same for each column.
const RowCase kRowCases[] = {
    {"org_topic_clears_local_topic", Json{{"topic_org_id", "org1"}, {"topic_id", 7}},
     Json{{"topic_id", nullptr}, {"topic_org_id", "org1"}}, {}},
    {"camel_org_topic", Json{{"topicOrgId", "org2"}}, Json{{"topic_id", nullptr}, {"topic_org_id", "org2"}}, {}},
    {"modern_chat_yes_with_blank", Json{{"has_modern_chat", "Yes "}}, Json{{"has_modern_chat", 1}}, {}},
    {"modern_chat_two", Json{{"has_modern_chat", 2}}, Json{{"has_modern_chat", 1}}, {}},
    {"modern_chat_no", Json{{"has_modern_chat", "no"}}, Json{{"has_modern_chat", 0}}, {}},
    {"modern_chat_list", Json{{"has_modern_chat", Json::array({1})}}, Json{{"has_modern_chat", 0}}, {}},
    {"duration_fraction_cut", Json{{"duration", 12.9}}, Json{{"duration", 12}}, {}},
    {"duration_text", Json{{"duration", "42"}}, Json{{"duration", 42}}, {}},
    {"duration_fraction_text", Json{{"duration", "12.5"}}, Json{{"duration", 0}}, {}},
    {"cleaned_segments_absent", Json::object(), Json::object(), {"cleaned_transcript_segments"}},
    {"cleaned_segments_null_clears", Json{{"cleaned_transcript_segments", nullptr}}, Json{{"cleaned_transcript_segments", nullptr}}, {}},
    {"blank_speaker_map_left_out", Json{{"speaker_map", "   "}}, Json::object(), {"speaker_map"}},
    {"undecodable_speaker_map_left_out", Json{{"speaker_map", "{not json"}}, Json::object(), {"speaker_map"}},
    {"icloud_key_trimmed_when_available", Json{{"icloudAudioAvailable", true}, {"icloudAudioKey", "  key-1 "}},
     Json{{"icloud_audio_key", "key-1"}}, {}},
    {"icloud_key_needs_exactly_true", Json{{"icloudAudioAvailable", 1}, {"icloudAudioKey", "key-1"}}, Json::object(),
     {"icloud_audio_key"}},
    {"memory_only_keys_never_written", Json{{"webConversations", Json::array()}, {"is_shared", true}, {"id", 5}, {"icloudAudioSizeBytes", 3}},
     Json::object(), {"webConversations", "is_shared", "id", "icloudAudioSizeBytes"}},
    {"todos_as_json_text", Json{{"user_todos", Json::array({Json{{"id", "t1"}}})}}, Json{{"user_todos", R"([{"id":"t1"}])"}}, {}},
    {"no_type_clears_type", Json::object(), Json{{"session_type", nullptr}, {"custom_session_type_id", nullptr}}, {}},
    {"null_recap_left_out", Json{{"recap", nullptr}}, Json::object(), {"recap"}},
};

class SessionHistoryRowBuilder : public ::testing::TestWithParam<RowCase> {};

}  // namespace

TEST_P(SessionHistoryRowBuilder, WritesClearsOrLeavesOutEachColumn) {
    const RowCase &c = GetParam();
    // The true is the flag that lets suggested_topic_id be written at all;
    // SuggestionFollowsTheTopicAndTheColumn covers both of its values.
    const Json row = prepareSessionSqliteRow(c.session, QString("cloud-1"), true, QString("u1"));
    for (auto it = c.expected.begin(); it != c.expected.end(); ++it) {
        // This has to stop the test rather than just record a failure: row is const, and reading a
        // missing key of a const JSON object with [] is undefined.
        ASSERT_TRUE(row.contains(it.key())) << it.key();
        EXPECT_EQ(row[it.key()], it.value()) << it.key();
    }
    for (const std::string &key : c.absent) EXPECT_FALSE(row.contains(key)) << key;
    // The checks from here on hold for each case, the empty session included: both ids come from
    // the arguments, not from the map.
    EXPECT_EQ(row["user_id"], "u1");
    EXPECT_EQ(row["firestore_id"], "cloud-1");
    // Written even when the session says nothing about it, unlike columns such as speaker_map that
    // are left out.
    EXPECT_TRUE(row.contains("has_modern_chat"));
}

// The case name becomes part of the test name, so it must be unique in the table and use just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(SessionHistory, SessionHistoryRowBuilder, ::testing::ValuesIn(kRowCases),
                         [](const auto &info) { return std::string(info.param.name); });

// With the flag on, the suggestion "t9" is written; with it off, the column is left out of the row
// altogether. Once the session has a topic of its own (3), the suggestion is no longer carried
// over.
TEST(SessionHistoryRows, SuggestionFollowsTheTopicAndTheColumn) {
    const Json withSuggestion{{"suggested_topic_id", "t9"}};
    EXPECT_EQ(prepareSessionSqliteRow(withSuggestion, QString("c"), true, QString("u"))["suggested_topic_id"], "t9");
    EXPECT_FALSE(prepareSessionSqliteRow(withSuggestion, QString("c"), false, QString("u")).contains("suggested_topic_id"));
    const Json withTopic{{"suggested_topic_id", "t9"}, {"topic_id", 3}};
    EXPECT_TRUE(prepareSessionSqliteRow(withTopic, QString("c"), true, QString("u"))["suggested_topic_id"].is_null());
}

TEST(SessionHistoryRows, ProvenTopicSurvivesAPlaceholderAndLocalOnlyTopicSurvivesTheCloud) {
    Json merged{{"topic_firestore_id", "local_5"}, {"topicId", "local_5"}};
    // The first map is changed in place, guided by the stored row in the second. The row's "
    // confirmed " is not a local_ placeholder, so it is trimmed and replaces "local_5" under both
    // spellings, topic_firestore_id and topicId.
    session_record::keepProvenTopicOverPlaceholder(merged, Json{{"topic_id", 5}, {"topic_firestore_id", " confirmed "}, {"topic_org_id", nullptr}});
    EXPECT_EQ(merged["topic_firestore_id"], "confirmed");
    EXPECT_EQ(merged["topicId"], "confirmed");

    Json unchanged{{"topic_firestore_id", "local_5"}};
    // A placeholder does not replace another: the row holds "local_7", which proves nothing, so
    // "local_5" stays.
    session_record::keepProvenTopicOverPlaceholder(unchanged, Json{{"topic_id", 5}, {"topic_firestore_id", "local_7"}, {"topic_org_id", nullptr}});
    EXPECT_EQ(unchanged["topic_firestore_id"], "local_5");

    // The cloud copy has a null topic, while the local row has topic 4 and no cloud id for it.
    // Taking the null would lose a topic that the cloud has not been told about.
    Json cloudCopy{{"topic_id", nullptr}};
    session_record::keepLocalOnlyTopicAfterCloudMerge(cloudCopy, Json{{"topic_id", 4}});
    EXPECT_EQ(cloudCopy["topic_id"], 4);

    // Reads a row back into a session map. The organisation topic wins over the local topic "12",
    // as it does when writing, and is handed on as topicOrgId.
    const Json row = session_record::mapLocalSession(Json{{"topic_id", "12"}, {"topic_org_id", "org"}, {"date", ""},
                                                                {"custom_session_type_id", "c1"}, {"custom_session_type_snapshot", nullptr}});
    EXPECT_TRUE(row["topic_id"].is_null());
    EXPECT_EQ(row["topicOrgId"], "org");
    // An empty stored date is replaced by some text; which text is not pinned here.
    EXPECT_FALSE(row["date"].get<std::string>().empty());
    // The id "c1" comes without a snapshot, and a custom type id is not passed on alone.
    EXPECT_FALSE(row.contains("custom_session_type_id"));
}

TEST(SessionHistoryRows, StoredDurationsPastTheIntegerRangeAreHeldToIt) {
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    const struct {
        double stored;
        // Fractions are cut toward zero: 61.8 gives 61, and -0.5 gives 0, where rounding down
        // would give -1.
        qint64 expected;
    } cases[] = {{7e32, kMax}, {-7e32, std::numeric_limits<qint64>::min()}, {61.8, 61}, {-0.5, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        // Reading a row and writing one are checked with the same numbers, so that a duration does
        // not change on its way through both.
        EXPECT_EQ(session_record::mapLocalSession(Json{{"duration", c.stored}, {"date", "d"}})["duration"], c.expected);
        EXPECT_EQ(prepareSessionSqliteRow(Json{{"duration", c.stored}}, QString("c"), false, QString("u"))["duration"], c.expected);
    }
}

// ---------------------------------------------------------------- titles

TEST(SessionTitles, RealTitlesAndTheTitleAFinishedSessionKeeps) {
    // Only the French title is passed in, yet "Session Summary" is refused below as well, so the
    // set also holds titles of its own.
    const QSet<QString> placeholders = session_title::placeholderTitles(QStringLiteral("Résumé de session"));
    // The blanks around the title are trimmed before it is looked up in the set.
    EXPECT_FALSE(session_title::isRealTitle(QStringLiteral("  Session Summary "), placeholders));
    EXPECT_FALSE(session_title::isRealTitle(QStringLiteral("Résumé de session"), placeholders));
    EXPECT_TRUE(session_title::isRealTitle(QStringLiteral("session summary"), placeholders));  // case matters
    EXPECT_FALSE(session_title::isRealTitle(std::nullopt, placeholders));
    EXPECT_FALSE(session_title::isRealTitle(QStringLiteral("   "), placeholders));

    // Stored calendar context is JSON text. Its title is padded on purpose: it has to be trimmed
    // before it can match the existing "Weekly sync".
    const QString calendar = QStringLiteral(R"({"title":" Weekly sync "})");
    struct Case {
        const char *name;
        // Four fields of the same type: values given in the wrong order still compile. The order
        // is that of the call below, with the expected title last.
        std::optional<QString> calendar, generated, existing, expected;
    };
    // An existing title gives way when it is a placeholder or equals the calendar's title, and
    // only to a generated title that is not blank. In the last case the calendar text cannot be
    // decoded, so nothing shows that "Weekly sync" came from there; it counts as the user's title
    // and stays.
    const std::vector<Case> cases{
        {"placeholder gives way", std::nullopt, QStringLiteral("Budget review"), QStringLiteral("Imported Audio Session"),
         QStringLiteral("Budget review")},
        {"real title stays", std::nullopt, QStringLiteral("Budget review"), QStringLiteral("My notes"), QStringLiteral("My notes")},
        {"calendar title gives way to a real one", calendar, QStringLiteral("Budget review"), QStringLiteral("Weekly sync"),
         QStringLiteral("Budget review")},
        {"calendar title stays over a blank one", calendar, QStringLiteral("  "), QStringLiteral("Weekly sync"),
         QStringLiteral("Weekly sync")},
        {"undecodable calendar counts as none", QStringLiteral("{oops"), QStringLiteral("Budget review"),
         QStringLiteral("Weekly sync"), QStringLiteral("Weekly sync")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(session_title::resolveSessionTitleForFinalize(c.calendar, c.generated, c.existing), c.expected);
    }
}

// ---------------------------------------------------------------- session types

TEST(SessionTypes, ReadsResolvesAndWritesCustomTypes) {
    using H = SessionCustomTypeHelpers;
    // Its id c-9 differs from the c-1 used for ids given directly, so each check below shows which
    // of the two sources supplied the answer.
    const Json snapshot = {{"customSessionTypeId", "c-9"}, {"name", "Standup"}};

    // The snake_case spelling is read only when the camelCase one is null.
    EXPECT_EQ(H::customSessionTypeId({{"customSessionTypeId", ""}, {"custom_session_type_id", "c-1"}}), std::nullopt);
    EXPECT_EQ(H::customSessionTypeId({{"customSessionTypeId", nullptr}, {"custom_session_type_id", "c-1"}}), QString("c-1"));
    // The snapshot may be a JSON object or that object as text; here the text form is decoded
    // before use.
    EXPECT_EQ(H::customSessionTypeSnapshot({{"custom_session_type_snapshot", snapshot.dump()}}).value()["name"], "Standup");
    EXPECT_FALSE(H::customSessionTypeSnapshot({{"customSessionTypeSnapshot", "  "}}));
    EXPECT_FALSE(H::customSessionTypeSnapshot({{"customSessionTypeSnapshot", "{broken"}}));
    // A snapshot whose time is not a time is no snapshot; odd parts of a readable one are dropped.
    EXPECT_FALSE(H::customSessionTypeSnapshot({{"customSessionTypeSnapshot", R"({"name":"x","snapshottedAt":"soon"})"}}));
    // Outline entries are trimmed and blank ones dropped: " a " and "" leave just "a". The rest of
    // the snapshot stays usable.
    EXPECT_EQ(H::customSessionTypeSnapshot({{"customSessionTypeSnapshot", Json{{"name", "x"}, {"notesOutline", {" a ", ""}}}}})
                  .value()["notesOutline"]
                  .dump(),
              R"(["a"])");

    // A stored snapshot text nested deeper than any real one is no snapshot, in every reader of it,
    // instead of being followed down the stack.
    std::string deep = R"({"customSessionTypeId":"c-9","notesOutline":)";
    // The brackets balance and the text is well-formed JSON, so its depth is the one reason to
    // refuse it. A reader that called itself once per level would need 500000 nested calls.
    deep += std::string(500000, '[') + std::string(500000, ']') + "}";
    EXPECT_FALSE(H::customSessionTypeSnapshot({{"customSessionTypeSnapshot", deep}}));
    // The writer treats the refused snapshot as no custom type and nulls both columns; the id c-9
    // inside the text is not rescued from it.
    const Json row = prepareSessionSqliteRow(Json{{"custom_session_type_snapshot", deep}}, QString("c"), false, QString("u"));
    EXPECT_TRUE(row["custom_session_type_id"].is_null() && row["custom_session_type_snapshot"].is_null());
    EXPECT_FALSE(session_record::mapLocalSession(Json{{"date", ""}, {"custom_session_type_snapshot", deep}}).contains("custom_session_type_id"));

    // A selection value is either "custom:" followed by an id or the name of a built-in type. The
    // prefix with nothing behind it gives no id.
    EXPECT_EQ(H::customIdFromSelectionValue(QStringLiteral("custom:")), std::nullopt);
    EXPECT_EQ(H::customIdFromSelectionValue(QStringLiteral("custom:c-2")), QString("c-2"));
    EXPECT_EQ(H::customIdFromSelectionValue(QStringLiteral("business_meetings")), std::nullopt);
    // The way back: a session with a custom type gives the prefix and its id, and one without
    // gives its session_type unchanged.
    EXPECT_EQ(H::selectionValueForSession({{"customSessionTypeSnapshot", snapshot}}), QString("custom:c-9"));
    EXPECT_EQ(H::selectionValueForSession({{"session_type", "interview"}}), QString("interview"));

    struct Start {
        const char *name;
        std::optional<QString> id;
        std::optional<Json> snapshot;
        std::optional<QString> requested, resolved;
        // Also decides the snapshot: id and snapshot are kept together or dropped together.
        std::optional<QString> expectId;
    };
    // An id given directly wins over the one in the snapshot: c-1 is kept beside a snapshot of
    // c-9, and c-9 is used only when no id is given. The selection is dropped when the requested
    // and resolved types differ, since it belonged to the requested one. In "no requested type"
    // both types are equal, but empty, and it is dropped as well.
    const std::vector<Start> starts{
        {"same type keeps it", QStringLiteral("c-1"), snapshot, QStringLiteral("standup"), QStringLiteral("standup"), QStringLiteral("c-1")},
        {"snapshot id stands in", std::nullopt, snapshot, QStringLiteral("standup"), QStringLiteral("standup"), QStringLiteral("c-9")},
        {"resolved type differs", QStringLiteral("c-1"), snapshot, QStringLiteral("standup"), QStringLiteral("interview"), std::nullopt},
        {"no requested type", QStringLiteral("c-1"), snapshot, QString(), QString(), std::nullopt},
        {"nothing given", std::nullopt, std::nullopt, QStringLiteral("standup"), QStringLiteral("standup"), std::nullopt},
    };
    for (const Start &c : starts) {
        SCOPED_TRACE(c.name);
        const auto [id, snap] = H::resolveStartCustomSelection(c.id, c.snapshot, c.requested, c.resolved);
        EXPECT_EQ(id, c.expectId);
        EXPECT_EQ(snap.has_value(), c.expectId.has_value());
    }

    // No id is given, so c-9 is taken from the snapshot and written under both spellings. The
    // empty name is passed on as it is, not left out.
    const Json events = H::eventFields(std::nullopt, QStringLiteral("standup"), Json{{"customSessionTypeId", "c-9"}, {"name", ""}});
    EXPECT_EQ(events["customSessionTypeId"], "c-9");
    EXPECT_EQ(events["custom_session_type_id"], "c-9");
    EXPECT_EQ(events["customSessionTypeName"], "");
    EXPECT_EQ(events["sessionType"], "standup");
    const Json cleared = H::firestoreFields(std::nullopt, std::nullopt);
    // The fields must be there and hold null; a missing field would not tell the receiver to clear
    // anything. The contains check comes first because cleared is const and must not be indexed
    // with a missing key.
    EXPECT_TRUE(cleared.contains("customSessionTypeId") && cleared["customSessionTypeId"].is_null());
    EXPECT_TRUE(cleared.contains("customSessionTypeSnapshot") && cleared["customSessionTypeSnapshot"].is_null());

    // The current session in the last argument wins over both the persisted one and the snapshot's
    // c-9.
    EXPECT_EQ(H::resolveId(Json{{"customSessionTypeId", "persisted"}}, snapshot, std::nullopt, Json{{"customSessionTypeId", "current"}}),
              QString("current"));
    // An empty id in the third argument counts as none, so the search goes on to the snapshot.
    EXPECT_EQ(H::resolveId(std::nullopt, snapshot, QString(), std::nullopt), QString("c-9"));

    // A blank snapshot name is passed over in favour of the name stored beside it.
    EXPECT_EQ(H::displaySessionTypeName({{"customSessionTypeSnapshot", Json{{"name", "  "}}}, {"customSessionTypeName", "Stored"}}),
              "Stored");
    // A type without a label is shown by its raw name rather than as nothing.
    EXPECT_EQ(H::displaySessionTypeName({{"session_type", "unheard_of"}}, {{"interview", "Interview"}}), "unheard_of");
    // The second map of labels is a fallback, used when the first has no entry for the type.
    EXPECT_EQ(H::displaySessionTypeName({{"session_type", "interview"}}, {}, {{"interview", "Interview"}}), "Interview");
    EXPECT_EQ(H::displaySessionTypeName(Json::object()), "");
    EXPECT_EQ(H::baseSessionTypeName("interview", {{"interview", " "}}, {{"interview", "Interview"}}), "Interview") << "a blank name is passed over";
    EXPECT_EQ(H::baseSessionTypeName(""), "");
}

// ---------------------------------------------------------------- identity, comparison and stuck sessions

TEST(SessionHelpers, DominantTypeComparisonLinkIdsAndMeaningfulValues) {
    const auto resolveDominantSessionType = [](const std::vector<Json> &sessions) {
        return session_record::dominantSessionType(session_record::recordsOf(sessions));
    };
    // A null date leaves the key out altogether, so these sessions are undated rather than dated
    // null.
    const auto typed = [](const char *type, const char *date) {
        Json s = {{"session_type", type}};
        if (date) s["date"] = date;
        return s;
    };
    // The count decides first: two of A against one of B. The next checks are ties of one each:
    // the later date wins, a dated session beats an undated one, and with no dates at all the
    // first in the list wins.
    EXPECT_EQ(resolveDominantSessionType({typed("A", nullptr), typed("B", nullptr), typed("A", nullptr)}), QString("A"));
    EXPECT_EQ(resolveDominantSessionType({typed("A", "2024-05-01"), typed("B", "2024-05-03")}), QString("B"));
    EXPECT_EQ(resolveDominantSessionType({typed("A", nullptr), typed("B", nullptr)}), QString("A"));
    EXPECT_EQ(resolveDominantSessionType({typed("A", nullptr), typed("B", "2024-05-03")}), QString("B"));
    EXPECT_EQ(resolveDominantSessionType({Json{{"title", "untyped"}}}), std::nullopt);
    // The cloud's spellings: its type under a blank column, its start without a date.
    EXPECT_EQ(resolveDominantSessionType({typed("A", "2024-05-01"), Json{{"session_type", " "}, {"sessionType", "B"}, {"startTime", "2024-05-03"}}}),
              QString("B"));

    // A change of is_active alone does not make two sessions different.
    EXPECT_TRUE(session_helpers::sessionMapsAreEqual({{"id", 1}, {"is_active", true}}, {{"id", 1}, {"is_active", false}}));
    // Numbers are compared by value, so 1 equals 1.0, but the text "1" is not the number 1.
    EXPECT_TRUE(session_helpers::sessionMapsAreEqual({{"duration", 1}}, {{"duration", 1.0}}));
    EXPECT_FALSE(session_helpers::sessionMapsAreEqual({{"duration", 1}}, {{"duration", "1"}}));
    EXPECT_FALSE(session_helpers::sessionMapsAreEqual({{"title", "a"}}, {{"title", "a"}, {"recap", "r"}}));
    // A null value is the same as a missing key; in the check before, the extra key holds a value
    // and so counts as a difference.
    EXPECT_TRUE(session_helpers::sessionMapsAreEqual({{"title", "a"}}, {{"title", "a"}, {"recap", nullptr}}));

    struct Link {
        const char *in, *out;
    };
    // Percent codes are decoded before the slashes are stripped, or "%2Fabc%2F" would keep its
    // own. Outer blanks go before the slashes do: " / abc" becomes "/ abc" and then " abc", whose
    // blank stays. Bytes that are not valid UTF-8 give an empty id.
    for (const Link &c : std::vector<Link>{{"/abc123/?tab=notes", "abc123"}, {"%2Fabc%2F", "abc"}, {"?x", ""},
                                          {" / abc", " abc"}, {"%FF%FE", ""}}) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(session_helpers::normalizeSessionId(QString::fromUtf8(c.in)), QString::fromUtf8(c.out));
    }

    // An empty or null update does not wipe out text that is already there.
    EXPECT_EQ(session_helpers::preferUpdatedIfMeaningful("", "kept minutes"), "kept minutes");
    EXPECT_EQ(session_helpers::preferUpdatedIfMeaningful("new", "old"), "new");
    EXPECT_EQ(session_helpers::preferUpdatedIfMeaningful(nullptr, ""), "");
}

TEST(SessionTitles, StuckSessionsAwaitingTheirPostProcessing) {
    const QSet<QString> recapPlaceholders{QStringLiteral("Unable to generate summary. Please try again.")};
    // Meets each condition for a retry. A case changes as little as it can, so when it gives no
    // id, the change it names is the reason.
    const Json stuck = {{"id", 12},
                        {"firestore_id", "c12"},
                        {"transcript", "words"},
                        {"title", "Session Summary"},
                        {"recap", "Unable to generate summary. Please try again."},
                        {"user_todos", "[]"}};
    struct Case {
        const char *name;
        Json change;
        bool live;
        // Holds the cloud id, as the keys of inFlight do: "c12" matches firestore_id, while the
        // answer is the local id 12.
        std::optional<QString> processing;
        QHash<QString, QString> inFlight;
        std::optional<qint64> expected;
    };
    // "Sync" would count as a real title by itself; it is replaceable only because the calendar
    // context, as text or as a map, has the same title. Blank minutes count as none written, but a
    // recap that is not text is not taken for a failed one.
    const std::vector<Case> cases{
        {"stuck", Json::object(), false, std::nullopt, {}, 12},
        {"one to-do", {{"user_todos", R"([{"id":"t"}])"}}, false, std::nullopt, {}, std::nullopt},
        {"active", {{"is_active", 1}}, false, std::nullopt, {}, std::nullopt},
        {"being processed", Json::object(), false, QStringLiteral("c12"), {}, std::nullopt},
        {"in flight", Json::object(), false, std::nullopt, {{QStringLiteral("c12"), QStringLiteral("running")}}, std::nullopt},
        {"live elsewhere", Json::object(), true, std::nullopt, {}, std::nullopt},
        {"real title", {{"title", "Budget review"}}, false, std::nullopt, {}, std::nullopt},
        {"calendar title is replaceable", {{"title", "Sync"}, {"calendar_context_json", R"({"title":"Sync"})"}}, false, std::nullopt, {}, 12},
        {"blank transcript", {{"transcript", "  "}}, false, std::nullopt, {}, std::nullopt},
        {"minutes written", {{"meeting_minutes", "Notes"}}, false, std::nullopt, {}, std::nullopt},
        {"blank minutes", {{"meeting_minutes", " "}}, false, std::nullopt, {}, 12},
        {"recap not text", {{"recap", 3}}, false, std::nullopt, {}, std::nullopt},
        {"calendar map title is replaceable", {{"title", "Sync"}, {"calendarContext", {{"title", "Sync"}}}}, false, std::nullopt, {}, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json session = stuck;
        // Replaces the whole value or adds a key. It works on a copy made for this case, so no
        // change reaches the next one.
        for (auto it = c.change.begin(); it != c.change.end(); ++it) session[it.key()] = it.value();
        EXPECT_EQ(session_title::sessionIdIfStuckAndRetryable(c.processing, c.inFlight, c.live, std::nullopt, recapPlaceholders, session),
                  c.expected);
    }
    // A missing or null title may be replaced, but one that is there and is not text (5) may not.
    EXPECT_TRUE(session_record::isSessionTitleReplaceable(session_record::recordOf(Json::object())));
    EXPECT_TRUE(session_record::isSessionTitleReplaceable(session_record::recordOf({{"title", nullptr}})));
    EXPECT_FALSE(session_record::isSessionTitleReplaceable(session_record::recordOf({{"title", 5}})));
}

// ---------------------------------------------------------------- session dates on the time line

namespace {

// Stored date forms and near misses: the millisecond reading of each is the general parser's,
// including the ones it refuses (none) and those it reads in the local zone (a zone with summer
// time, through its gap and its repeated hour).
struct DateCase {
    const char *name;
    Json value;
};

// No expected values are listed, because the test works them out with the parser; a new form needs
// just a name and a value. In the zone set below, 02:30 on 29 March 2026 does not exist, as clocks
// go from 02:00 to 03:00, and 02:30 on 25 October comes twice.
const DateCase kDateCases[] = {
    {"utc_ms", "2026-12-30T10:11:12.123Z"},
    {"utc_s", "2026-12-30T10:11:12Z"},
    {"blank_for_t", "2026-12-30 10:11:12.123Z"},
    {"offset_east", "2026-12-30T10:11:12.123+05:30"},
    {"offset_west", "2026-01-01T00:30:00-03:00"},
    {"offset_widest", "2026-06-01T12:00:00+14:00"},
    {"offset_beyond", "2026-06-01T12:00:00+14:30"},
    {"offset_no_colon", "2026-06-01T12:00:00+0530"},
    {"offset_hours_only", "2026-06-01T12:00:00+05"},
    {"leap_day_end", "2024-02-29T23:59:59.999Z"},
    {"no_leap_day", "2023-02-29T10:00:00Z"},
    {"before_epoch", "1969-12-31T23:59:59.999Z"},
    {"year_one", "0001-01-01T00:00:00Z"},
    {"year_zero", "0000-01-01T00:00:00Z"},
    {"midnight_24", "2026-12-30T24:00:00Z"},
    {"hour_25", "2026-12-30T25:00:00Z"},
    {"second_60", "2026-12-30T10:11:60Z"},
    {"one_digit_fraction", "2026-12-30T10:11:12.1Z"},
    {"five_digit_fraction", "2026-12-30T10:11:12.12345Z"},
    {"bare_dot", "2026-12-30T10:11:12.Z"},
    {"no_seconds", "2026-12-30T10:11"},
    {"date_only", "2026-12-30"},
    {"padded", " 2026-12-30T10:11:12Z "},
    {"trailing_text", "2026-12-30T10:11:12Zjunk"},
    {"local_ms", "2026-12-30T10:11:12.123"},
    {"local_s", "2026-07-01T10:11:12"},
    {"local_gap", "2026-03-29T02:30:00"},
    {"local_repeated_hour", "2026-10-25T02:30:00.500"},
    {"digits_out_of_place", "2026-1a-30T10:11:12Z"},
    {"words", "not a date"},
    {"empty", ""},
    {"null", nullptr},
    {"number", 1767089472},
};

// Fixes the zone for each case, so that dates without an offset do not depend on the machine. TZ
// belongs to the whole process and has to be put back for the tests that follow.
class SessionDateMsecs : public ::testing::TestWithParam<DateCase> {
protected:
    void SetUp() override {
        // Must be saved before the next line overwrites it. qgetenv gives a null array when the
        // variable is not set and an empty one when it is set to nothing.
        zone_ = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        // Makes the C library read TZ again; without it, the zone already loaded could stay in
        // use.
        tzset();
    }
    void TearDown() override {
        // Tests for null, not for empty: a TZ that was not set is removed again, and one that was
        // set to nothing gets its empty value back.
        if (zone_.isNull()) qunsetenv("TZ");
        else qputenv("TZ", zone_);
        tzset();
    }
    QByteArray zone_;
};

TEST_P(SessionDateMsecs, IsTheParsedDateOnTheTimeLine) {
    const std::optional<QDateTime> parsed = session_helpers::parseSessionDate(GetParam().value);
    // A date the parser refuses must be refused by sessionDateMsecs too, not read as 0. The qint64
    // is wrapped because the two branches need a common type, which a plain number and nullopt do
    // not have.
    const std::optional<qint64> want = parsed ? std::optional<qint64>(parsed->toMSecsSinceEpoch()) : std::nullopt;
    EXPECT_EQ(session_helpers::sessionDateMsecs(GetParam().value), want);
}

INSTANTIATE_TEST_SUITE_P(SessionHelpers, SessionDateMsecs, ::testing::ValuesIn(kDateCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Runs outside the fixture, in whatever zone the machine has. That is fine because each text here
// carries Z or an offset.
TEST(SessionHelpers, StoredDatesAreReadAsTheirInstant) {
    // A few exact instants, so that the hand reading and the parser cannot agree on a wrong one.
    EXPECT_EQ(session_helpers::sessionDateMsecs("1970-01-01T00:00:01.500Z"), 1500);
    // An offset is subtracted to reach UTC: 05:30 less 5 h 30 min is midnight. In the next check,
    // 21:00 less -3 h is midnight of the following day, so both give 0.
    EXPECT_EQ(session_helpers::sessionDateMsecs("1970-01-01T05:30:00+05:30"), 0);
    EXPECT_EQ(session_helpers::sessionDateMsecs("1969-12-31T21:00:00-03:00"), 0);
    // The day after 29 February 2000: 11017 days of 86400 seconds. The qint64 comes before the
    // multiplication because the product does not fit in 32 bits.
    EXPECT_EQ(session_helpers::sessionDateMsecs("2000-03-01T00:00:00Z"), qint64(951868800) * 1000);
}

}  // namespace
