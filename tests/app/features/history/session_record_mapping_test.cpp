// A saved session's changes become the columns of its row and the fields of its cloud document
// under the names stored rows and other devices read; a row or a held session reads back as a
// typed record whatever spelling it carries.
#include <gtest/gtest.h>

#include "features/history/session_record_mapping.h"
#include "features/history/session_record_rules_ports.h"
#include "features/history/session_row_statement.h"
#include "core/transcript/transcript_write_guard.h"
#include "support/scoped_time_zone.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

using Json = nlohmann::ordered_json;
using session_record::PatchReads;

namespace {

// The stored session as a patch sees it; counts what it was asked.
struct ScriptedReads final : PatchReads {
    StoredTurns turns;
    std::optional<QString> topicCloud;
    // The counters let a test prove that a read did not happen, or happened once, which the
    // returned values alone cannot show.
    int turnReads = 0;
    int topicReads = 0;
    StoredTurns storedTurns() override {
        ++turnReads;
        return turns;
    }
    // Gives the same answer whatever topic is asked for, so a test can check the number of lookups
    // but not the id passed.
    std::optional<QString> topicCloudId(qint64) override {
        ++topicReads;
        return topicCloud;
    }
};

// An absent field, given as a null pointer, counts as no deletion. A true result therefore proves
// that the field is present and carries a delete transform; a false one may mean absent or an
// ordinary value.
bool isDeletion(const firebase::Value *value) {
    return value && value->isTransform() && value->transform()->kind == firebase::FieldTransform::Kind::Delete;
}

// One patched field and where it must land. The setter runs on an empty patch, so whatever
// mapPatch writes comes from that field.
struct WireCase {
    const char *name;
    std::function<void(SessionPatch &)> set;
    const char *column;  // nullptr: nothing written to the row
    Json columnValue;
    const char *cloudField;  // nullptr: nothing written to the document
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of WireCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const WireCase &c, std::ostream *os) { *os << c.name; }

class SessionPatchWireNames : public ::testing::TestWithParam<WireCase> {};

TEST_P(SessionPatchWireNames, LandInTheirColumnAndCloudField) {
    const WireCase &c = GetParam();
    SessionPatch patch;
    c.set(patch);
    ScriptedReads reads;
    const session_record::PatchWrite write = session_record::mapPatch(patch, reads, true);
    if (c.column) {
        // An ASSERT and not an EXPECT: write is const, and operator[] of a const nlohmann map must
        // not be given a missing key, so the next line may run only when the column exists.
        ASSERT_TRUE(write.row.contains(c.column)) << write.row.dump();
        EXPECT_EQ(write.row[c.column], c.columnValue);
        // Exactly one column, so a field that also touched a neighbouring column would fail here
        // even with the right value in its own.
        EXPECT_EQ(write.row.size(), 1u) << write.row.dump();
    } else {
        EXPECT_TRUE(write.row.empty()) << write.row.dump();
    }
    // Just the presence of the field is checked here; the kind of a cloud value, such as a
    // timestamp or a deletion, is tested further down for the fields where it matters.
    if (c.cloudField) EXPECT_TRUE(write.cloud.contains(QString::fromLatin1(c.cloudField)));
    else EXPECT_TRUE(write.cloud.isEmpty());
}

// Row and cloud names differ for some fields, such as cleaned_transcript and cleanedTranscript,
// and agree for others, such as meeting_minutes, so neither can be derived from the other. A to-do
// list goes into the row as JSON text.
const WireCase kWireCases[] = {
    {"title", [](SessionPatch &p) { p.title = QStringLiteral("Budget"); }, "title", "Budget", "title"},
    {"recap", [](SessionPatch &p) { p.recap = QStringLiteral("Agreed."); }, "recap", "Agreed.", "recap"},
    {"minutes", [](SessionPatch &p) { p.meetingMinutes = QStringLiteral("1. Budget"); }, "meeting_minutes", "1. Budget", "meeting_minutes"},
    {"notes", [](SessionPatch &p) { p.sessionNotes = QStringLiteral("bring slides"); }, "session_notes", "bring slides", "session_notes"},
    {"duration", [](SessionPatch &p) { p.duration = 42; }, "duration", 42, "duration"},
    {"cleaned", [](SessionPatch &p) { p.cleanedTranscript = QStringLiteral("Hi."); }, "cleaned_transcript", "Hi.", "cleanedTranscript"},
    {"calendar", [](SessionPatch &p) { p.calendarContextJson = QStringLiteral("{\"event\":\"e1\"}"); }, "calendar_context_json",
     "{\"event\":\"e1\"}", "calendarContext"},
    {"todos", [](SessionPatch &p) { p.userTodosData = Json::array({Json{{"text", "Send"}}}); }, "user_todos", "[{\"text\":\"Send\"}]",
     "user_todos"},
    {"type", [](SessionPatch &p) { p.sessionType = QStringLiteral("interview"); }, "session_type", "interview", "sessionType"},
    {"audio_stays_local", [](SessionPatch &p) { p.audioFilePath = QStringLiteral("/a.m4a"); }, "audio_file_path", "/a.m4a", nullptr},
    {"chat_kept_from_the_row", [](SessionPatch &p) {
         p.conversations = QStringLiteral("Q: A:");
         // Turning local persistence off keeps the text out of the row while the cloud document
         // still receives it, so the case expects an empty row and a conversations field.
         p.persistConversationsLocally = false;
     },
     nullptr, nullptr, "conversations"},
    {"custom_type", [](SessionPatch &p) { p.customSessionTypeId = QStringLiteral("ct-1"); }, "custom_session_type_id", "ct-1",
     "customSessionTypeId"},
};
// The case name becomes part of the test's name, where GoogleTest accepts letters, digits and
// underscores, so a new case must not have spaces in its name.
INSTANTIATE_TEST_SUITE_P(SessionRecordMapping, SessionPatchWireNames, ::testing::ValuesIn(kWireCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SessionRecordMapping, AnEditedTranscriptDropsTheLiveTextAndADateMovesTheStart) {
    SessionPatch patch;
    patch.transcript = QStringLiteral("Hello there");
    patch.date = QStringLiteral("2026-03-04T10:15:00.000");
    ScriptedReads reads;
    const session_record::PatchWrite write = session_record::mapPatch(patch, reads, true);
    EXPECT_EQ(write.row["transcript"], "Hello there");
    EXPECT_EQ(write.row["date"], "2026-03-04T10:15:00.000");
    // The live text goes in two ways: a delete transform in the cloud and a null in the held map.
    // Without them an outdated tempTranscript would stay beside the edited transcript.
    EXPECT_TRUE(isDeletion(write.cloud.find(u"tempTranscript")));
    EXPECT_EQ(write.memory["tempTranscript"], nullptr);
    ASSERT_TRUE(write.cloud.contains(u"startTime"));
    // The row keeps the start as the text it was given, whereas the cloud document gets a
    // Timestamp under another name, startTime.
    EXPECT_EQ(write.cloud.find(u"startTime")->type(), firebase::ValueType::Timestamp);
    EXPECT_EQ(reads.turnReads, 0) << "the stored turns are read only for new turns";
}

TEST(SessionRecordMapping, NewTurnsDropACleanupMadeFromOtherTurnsAndKeepItForTheSameTurns) {
    const QString turns = QStringLiteral(R"([{"speaker":"A","text":"Hi"}])");
    for (const bool same : {true, false}) {
        SCOPED_TRACE(same ? "same turns" : "other turns");
        SessionPatch patch;
        patch.transcriptSegments = turns;
        ScriptedReads reads;
        // Both runs write the same new turns, and the stored side decides. With an equal list the
        // cleanup survives; with B saying Bye it was made from other turns and must go.
        reads.turns.segments = same ? turns.toStdString() : std::string(R"([{"speaker":"B","text":"Bye"}])");
        const session_record::PatchWrite write = session_record::mapPatch(patch, reads, true);
        EXPECT_EQ(reads.turnReads, 1);
        EXPECT_EQ(write.row["transcript_segments"], turns.toStdString());
        // Present in both runs: new turns bring the speaker map column along whether or not the
        // cleanup survives.
        EXPECT_TRUE(write.row.contains("speaker_map"));
        EXPECT_TRUE(write.cloud.contains(u"transcriptSegments"));
        // A dropped cleanup shows as a cleaned_transcript key in the row and two delete transforms
        // in the cloud. For the same turns the key is absent altogether, which leaves the stored
        // column as it is.
        EXPECT_EQ(write.row.contains("cleaned_transcript"), !same);
        EXPECT_EQ(isDeletion(write.cloud.find(u"cleanedTranscript")), !same);
        EXPECT_EQ(isDeletion(write.cloud.find(u"cleanedAt")), !same);
    }
    SessionPatch broken;
    // Text that does not parse as a list is refused with an exception, so no half-made result
    // comes back to be written.
    broken.transcriptSegments = QStringLiteral("{not a list");
    ScriptedReads reads;
    EXPECT_THROW(session_record::mapPatch(broken, reads, true), std::invalid_argument);
}

TEST(SessionRecordMapping, ATopicNamesItsCloudIdAndATeamTopicNeedsBothIds) {
    SessionPatch local;
    local.topicId = 7;
    ScriptedReads reads;
    reads.topicCloud = QStringLiteral("topic-7");
    // The false here goes with a table that has no suggested_topic_id column, so the clearing of
    // the suggestion shows in the held map but not in the row.
    session_record::PatchWrite write = session_record::mapPatch(local, reads, false);
    EXPECT_TRUE(write.topicChange);
    // One lookup resolves the local topic 7 to topic-7, which then serves the row, the cloud
    // document and the held map alike.
    EXPECT_EQ(reads.topicReads, 1);
    EXPECT_EQ(write.row["topic_id"], 7);
    EXPECT_EQ(write.row["topic_firestore_id"], "topic-7");
    // A topic without a team clears the team id instead of leaving it out: null in the row, a
    // delete transform in the cloud. Otherwise a session moved out of a team's topic would keep
    // naming the team.
    EXPECT_EQ(write.row["topic_org_id"], nullptr);
    EXPECT_FALSE(write.row.contains("suggested_topic_id")) << "the table has no suggestion column";
    EXPECT_EQ(write.memory["suggested_topic_id"], nullptr) << "a filing clears the suggestion";
    EXPECT_EQ(write.cloud.find(u"topicId")->toString(), QStringLiteral("topic-7"));
    EXPECT_TRUE(isDeletion(write.cloud.find(u"topicOrgId")));
    // Both spellings come out side by side with equal values, so a reader of the column names and
    // a reader of the cloud names see the same filing.
    EXPECT_EQ(session_record::topicFilingOf(write.memory),
              (Json{{"topic_firestore_id", "topic-7"}, {"topicId", "topic-7"}, {"topic_org_id", nullptr}, {"topicOrgId", nullptr}}));

    SessionPatch team;
    // The team is named but no topic, so the filing is incomplete and mapPatch has to throw
    // instead of writing half of it.
    team.topicOrgId = QStringLiteral("org-1");
    EXPECT_THROW(session_record::mapPatch(team, reads, true), std::invalid_argument);
}

TEST(SessionRecordMapping, TheLiveSessionsChangesNameTheirColumns) {
    CurrentSessionPatch patch;
    patch.transcript = QStringLiteral("Hi");
    patch.transcriptSegments = QStringLiteral("[]");
    patch.duration = 3;
    patch.transcriptSummaryState = QStringLiteral("{}");
    const Json columns = session_record::currentSessionColumns(patch, Json{{"id", 1}});
    std::vector<std::string> names;
    for (auto it = columns.begin(); it != columns.end(); ++it) names.push_back(it.key());
    // The segments bring speaker_map along even though the patch does not name it, and it takes
    // the place right after them.
    EXPECT_EQ(names, (std::vector<std::string>{"transcript", "transcript_segments", "speaker_map", "duration", "transcript_summary_state"}));
    // One placeholder per column, in the map's own order. The values have to be bound in that same
    // order, or they would land in their neighbours' columns.
    EXPECT_EQ(session_record::columnAssignments(columns),
              "transcript = ?, transcript_segments = ?, speaker_map = ?, duration = ?, transcript_summary_state = ?");
    // An empty patch yields an empty map, which a caller can test for before it builds an UPDATE
    // without assignments.
    EXPECT_TRUE(session_record::currentSessionColumns(CurrentSessionPatch{}, Json::object()).empty());
}

TEST(SessionRecordMapping, TheRowGuardHoldsWhatThePatchExpects) {
    SessionPatch patch;
    EXPECT_EQ(session_record::rowWriteGuard(patch, false), "id = ?");
    patch.expectedTranscript = QStringLiteral("old");
    patch.expectedTopicFirestoreId = QStringLiteral("topic-1");
    // The team column is compared with IS because no team means NULL, and NULL = NULL is not true
    // in SQL; an equals sign would then match no row. The clause is there although this patch
    // names no expected team. The order of the clauses also fixes the order in which values are
    // bound.
    EXPECT_EQ(session_record::rowWriteGuard(patch, true),
              "id = ? AND topic_firestore_id = ? AND topic_org_id IS ? AND user_id = ? AND firestore_id = ? AND transcript = ?");
}

TEST(SessionRecordMapping, OnlyRealEditsOfTheKeptBackFieldsCount) {
    SessionPatch patch;
    patch.title = QString();           // an emptied title is no edit to keep back
    patch.sessionNotes = QString();    // emptied notes are
    patch.recap = QStringLiteral("R");
    ScriptedReads reads;
    const session_record::PatchWrite write = session_record::mapPatch(patch, reads, true);
    std::vector<std::string> columns;
    // The notes come back before the recap although mapPatch fills the cloud map with the recap
    // first, so the order is that of the kept-back fields and not of the patch.
    for (const session_record::SyncOffFieldInfo &info : session_record::editedSyncOffFields(write.cloud)) columns.emplace_back(info.column);
    EXPECT_EQ(columns, (std::vector<std::string>{"session_notes", "recap"}));
}

// Relies on ordered_json handing its keys back in insertion order; plain nlohmann::json would sort
// them and hide a change of order.
std::vector<std::string> keysOf(const Json &map) {
    std::vector<std::string> keys;
    for (auto it = map.begin(); it != map.end(); ++it) keys.push_back(it.key());
    return keys;
}

// Stored rows, the held session and other devices see the keys in this order.
TEST(SessionRecordMapping, ThePatchAndTheRowKeepTheirKeyOrder) {
    // The fields are set in the reverse of the expected order, so the order that comes out can
    // stem just from the mapping and not from the assignments.
    SessionPatch patch;
    patch.duration = 5;
    patch.sessionNotes = QStringLiteral("n");
    patch.meetingMinutes = QStringLiteral("m");
    patch.recap = QStringLiteral("r");
    patch.title = QStringLiteral("t");
    patch.conversations = QStringLiteral("c");
    patch.transcript = QStringLiteral("x");
    ScriptedReads reads;
    const session_record::PatchWrite write = session_record::mapPatch(patch, reads, true);
    const std::vector<std::string> columns{"transcript", "conversations", "title", "recap", "meeting_minutes", "session_notes", "duration"};
    EXPECT_EQ(keysOf(write.row), columns);
    QStringList cloud;
    for (const auto &entry : write.cloud) cloud << entry.first;
    // tempTranscript comes second although the patch does not set it: the edited transcript adds
    // the deletion right behind itself.
    EXPECT_EQ(cloud, QStringList({"transcript", "tempTranscript", "conversations", "title", "recap", "meeting_minutes",
                                  "session_notes", "duration"}));

    const Json session = {{"device_id", "d"}, {"source_url", "https://a.example/v"}, {"session_notes", "n"},
                          {"calendar_context_json", "{}"}, {"meeting_minutes", "m"}, {"recap", "r"}, {"title", "t"},
                          {"conversations", "c"}, {"transcript", "x"}, {"duration", 5}, {"date", "2026-01-01T10:00:00"}};
    const Json row = session_record::prepareSessionSqliteRow(session, QStringLiteral("c1"), false, QStringLiteral("u1"));
    // The session names no topic, type or chat version, yet those columns are still in the row.
    // The date, source and device move to fixed places although the session lists them the other
    // way round.
    EXPECT_EQ(keysOf(row), (std::vector<std::string>{"user_id", "firestore_id", "date", "duration", "transcript", "conversations", "title",
                                                     "recap", "meeting_minutes", "calendar_context_json", "session_notes", "source_url",
                                                     "device_id", "topic_id", "topic_firestore_id", "topic_org_id", "session_type",
                                                     "custom_session_type_id", "custom_session_type_snapshot", "has_modern_chat"}));
}

TEST(SessionRecordMapping, ARowAndAHeldSessionReadBackAsOneRecord) {
    // Several values have a looser type than their field: the topic id is text, the duration a
    // fraction, the active flag a number and the to-do list JSON text.
    const Json row = {{"id", 12},
                      {"firestore_id", "cloud-12"},
                      {"user_id", "u1"},
                      {"title", "Weekly sync"},
                      {"date", "2026-03-04T10:15:00.000"},
                      {"duration", 30.7},
                      {"transcript", "Hi"},
                      {"transcript_segments", "[]"},
                      {"recap", "Agreed."},
                      {"meeting_minutes", "1."},
                      {"user_todos", R"([{"text":"Send"}])"},
                      {"topic_id", "4"},
                      {"topic_firestore_id", "topic-4"},
                      {"session_type", "interview"},
                      {"session_context_snapshot", nullptr},
                      {"calendar_context_json", nullptr},
                      {"audio_file_path", "/a.m4a"},
                      {"is_active", 1}};
    const SessionRecord fromRow = session_record::recordOf(row);
    EXPECT_EQ(fromRow.localId, 12);
    EXPECT_EQ(fromRow.firestoreId, QStringLiteral("cloud-12"));
    EXPECT_EQ(fromRow.title, QStringLiteral("Weekly sync"));
    // The fraction is cut off and not rounded: 30.7 reads as 30, where rounding would give 31.
    EXPECT_EQ(fromRow.duration, 30);
    EXPECT_EQ(fromRow.transcriptSegments, QStringLiteral("[]"));
    EXPECT_EQ(fromRow.meetingMinutes, QStringLiteral("1."));
    ASSERT_TRUE(fromRow.userTodos);
    EXPECT_EQ((*fromRow.userTodos)[0]["text"], "Send");
    EXPECT_EQ(fromRow.topicId, 4);
    EXPECT_EQ(fromRow.topicFirestoreId, QStringLiteral("topic-4"));
    EXPECT_EQ(fromRow.sessionType, QStringLiteral("interview"));
    // A column that is present but null reads the same as one that is missing.
    EXPECT_FALSE(fromRow.sessionContextSnapshot);
    EXPECT_FALSE(fromRow.calendarContextJson);
    EXPECT_TRUE(fromRow.isActive);

    // A session known from the cloud only: its cloud id in "id", the cloud's spellings.
    const Json held = {{"id", "cloud-9"},
                       {"firestore_id", "cloud-9"},
                       {"topicId", "topic-9"},
                       {"topicOrgId", "org-9"},
                       {"sessionType", "lecture"},
                       {"transcriptSegments", Json::array()},
                       {"user_todos", "not a list"}};
    const SessionRecord fromMemory = session_record::recordOf(held);
    // The id is text, so it cannot be a row id, and the session is known by its cloud id alone.
    EXPECT_FALSE(fromMemory.localId);
    EXPECT_EQ(fromMemory.firestoreId, QStringLiteral("cloud-9"));
    EXPECT_EQ(fromMemory.topicFirestoreId, QStringLiteral("topic-9"));
    EXPECT_EQ(fromMemory.topicOrgId, QStringLiteral("org-9"));
    EXPECT_EQ(fromMemory.sessionType, QStringLiteral("lecture"));
    // A list held in memory is written out as JSON text, so a caller gets the same form as from a
    // stored row.
    EXPECT_EQ(fromMemory.transcriptSegments, QStringLiteral("[]"));
    // Text that does not parse as a list gives no list instead of an exception, so one damaged
    // field does not cost the whole record.
    EXPECT_FALSE(fromMemory.userTodos);
    EXPECT_EQ(fromMemory.duration, 0);
    EXPECT_FALSE(fromMemory.isActive);
}

// Whether the cloud copy is in sync is said by a flag only; any other value says nothing.
TEST(SessionRecordMapping, CloudSyncIsReadFromAFlagOnly) {
    struct Case {
        const char *name;
        Json session;
        std::optional<bool> expected;
    };
    // The text false and the number 0 give no answer, which is not the same as a no: converting
    // them would turn a malformed value into the statement that sync is off.
    const Case cases[] = {
        {"on", {{"cloudSyncEnabled", true}}, true},
        {"off", {{"cloudSyncEnabled", false}}, false},
        {"text", {{"cloudSyncEnabled", "false"}}, std::nullopt},
        {"number", {{"cloudSyncEnabled", 0}}, std::nullopt},
        {"null", {{"cloudSyncEnabled", nullptr}}, std::nullopt},
        {"unsaid", Json::object(), std::nullopt},
    };
    for (const Case &c : cases) EXPECT_EQ(session_record::recordOf(c.session).cloudSyncEnabled, c.expected) << c.name;
}

// The list key, the owner and the shared flag under each spelling a held session carries.
struct IdentityCase {
    const char *name;
    Json session;
    // Text for both kinds of id: the integer 7 becomes the text 7 and a cloud id stays as it is. A
    // session without an id gives an empty text.
    QString listId;
    std::optional<QString> ownerId;
    bool isShared;
};

void PrintTo(const IdentityCase &c, std::ostream *os) { *os << c.name; }

class SessionRecordIdentity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(SessionRecordIdentity, ReadsEachSpelling) {
    const SessionRecord r = session_record::recordOf(GetParam().session);
    EXPECT_EQ(r.listId, GetParam().listId);
    EXPECT_EQ(r.ownerId, GetParam().ownerId);
    EXPECT_EQ(r.isShared, GetParam().isShared);
}

// A column that is set wins over its camelCase twin, so u1 beats u2, while a null column lets the
// twin speak. The shared flag takes 1 as well as true, but the text no does not count.
const IdentityCase kIdentityCases[] = {
    {"row", {{"id", 7}, {"user_id", "u1"}}, "7", QStringLiteral("u1"), false},
    {"cloud_only", {{"id", "cloud-7"}, {"userId", "u2"}, {"isShared", true}}, "cloud-7", QStringLiteral("u2"), true},
    {"column_before_twin", {{"user_id", "u1"}, {"userId", "u2"}, {"is_shared", 1}}, "", QStringLiteral("u1"), true},
    {"null_column_falls_back", {{"user_id", nullptr}, {"userId", "u2"}, {"is_shared", "no"}}, "", QStringLiteral("u2"), false},
    {"neither", Json::object(), "", std::nullopt, false},
};

INSTANTIATE_TEST_SUITE_P(SessionRecordMapping, SessionRecordIdentity, ::testing::ValuesIn(kIdentityCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The cleaned-up text and turns: text as stored, a held list written out; a cleaned value of
// another kind is told apart from none.
TEST(SessionRecordMapping, ACleanupReadsAsTextAndAnUnreadableOneIsNoted) {
    const SessionRecord stored = session_record::recordOf(Json{{"cleaned_transcript", "Hi."}, {"cleaned_transcript_segments", "[]"}});
    EXPECT_EQ(stored.cleanedTranscript, QStringLiteral("Hi."));
    EXPECT_EQ(stored.cleanedTranscriptSegments, QStringLiteral("[]"));
    EXPECT_FALSE(stored.cleanedTranscriptUnreadable);

    const SessionRecord held = session_record::recordOf(Json{{"cleaned_transcript", Json::array()},
                                                              {"cleanedTranscriptSegments", Json::array({Json{{"text", "Hi."}}})}});
    EXPECT_FALSE(held.cleanedTranscript);
    // A list cannot be read as the cleaned text, so the value is missing and flagged at once. A
    // caller can thus tell a damaged cleanup from a session that has none; for the null further
    // down the flag stays off.
    EXPECT_TRUE(held.cleanedTranscriptUnreadable);
    // Taken from the camelCase twin, because the snake_case segments key is absent here.
    EXPECT_EQ(held.cleanedTranscriptSegments, QStringLiteral(R"([{"text":"Hi."}])"));

    // Segments given as the number 4 are dropped without a flag; the unreadable mark speaks of the
    // cleaned text alone.
    const SessionRecord none = session_record::recordOf(Json{{"cleaned_transcript", nullptr}, {"cleaned_transcript_segments", 4}});
    EXPECT_FALSE(none.cleanedTranscript);
    EXPECT_FALSE(none.cleanedTranscriptUnreadable);
    EXPECT_FALSE(none.cleanedTranscriptSegments);
}

// A list entry's own flags: the store's validity check takes only true, the list's merge of twins
// takes what the list query writes (true, 1 or their text).
TEST(SessionRecordMapping, AListEntrysFlagsReadAsEachReaderTakesThem) {
    struct Case {
        const char *name;
        Json value;
        // Two readings of one value: this one takes a JSON true and nothing else, the next also
        // takes 1, 1.0 and the texts 1 and true, after trimming and without regard to case.
        bool exactlyTrue;
        bool asListFlag;
    };
    const Case cases[] = {
        {"true", true, true, true},
        {"one", 1, false, true},
        {"one_as_double", 1.0, false, true},
        {"two", 2, false, false},
        {"text_one", " 1 ", false, true},
        {"text_true", "TRUE", false, true},
        {"text_yes", "yes", false, false},
        {"false", false, false, false},
        {"null", nullptr, false, false},
    };
    for (const Case &c : cases) {
        // The same value goes under four keys, so a case checks the strict reading of four flags
        // and the loose reading of two.
        const Json entry{{"is_active", c.value}, {"is_pending_sync", c.value}, {"has_transcript", c.value},
                         {"has_cleaned_transcript", c.value}};
        const session_record::ListEntryFlags flags = session_record::listEntryFlagsOf(entry);
        EXPECT_EQ(flags.activeTrue, c.exactlyTrue) << c.name;
        EXPECT_EQ(flags.pendingSyncTrue, c.exactlyTrue) << c.name;
        EXPECT_EQ(flags.transcriptTrue, c.exactlyTrue) << c.name;
        EXPECT_EQ(flags.cleanedTranscriptTrue, c.exactlyTrue) << c.name;
        EXPECT_EQ(flags.hasTranscript, c.asListFlag) << c.name;
        EXPECT_EQ(flags.hasCleanedTranscript, c.asListFlag) << c.name;
    }
    // Different values per key, since the loop above cannot notice a flag that reads its
    // neighbour's key.
    const session_record::ListEntryFlags apart = session_record::listEntryFlagsOf(Json{{"has_transcript", 1}, {"is_active", true}});
    EXPECT_TRUE(apart.hasTranscript);
    EXPECT_FALSE(apart.hasCleanedTranscript) << "each flag reads its own key";
    EXPECT_TRUE(apart.activeTrue);
    EXPECT_FALSE(apart.pendingSyncTrue);
}

// The readers for scans over many rows read as the record does.
TEST(SessionRecordMapping, TheScanReadersAgreeWithTheRecord) {
    struct Case {
        const char *name;
        Json session;
        // Present means a value other than null, so an empty text and a number both count, while a
        // null date and a missing one do not.
        bool datePresent;
    };
    const Case cases[] = {
        {"row",
         {{"custom_session_type_id", " c1 "}, {"date", "2024-01-01T00:00:00.000"}, {"audio_file_path", "/a.m4a"}, {"duration", 0.5},
          {"is_shared", 1}},
         true},
        {"cloud_twin",
         {{"custom_session_type_id", nullptr}, {"customSessionTypeId", "c2"}, {"date", ""}, {"audio_file_path", "  "}, {"duration", "5"},
          {"is_shared", "true"}},
         true},
        {"column_over_twin", {{"custom_session_type_id", ""}, {"customSessionTypeId", "c2"}, {"is_shared", false}}, false},
        {"number_values",
         {{"custom_session_type_id", 7}, {"date", 20240105}, {"audio_file_path", 3}, {"duration", 12}, {"is_shared", true}}, true},
        {"null_date", {{"date", nullptr}, {"audio_file_path", nullptr}, {"duration", nullptr}, {"is_shared", 1.0}}, false},
        {"not_a_map", Json::array(), false},
    };
    for (const Case &c : cases) {
        // The record is the yardstick: the scan readers are compared with what recordOf makes of
        // the same map, so a rule changed in one place has to be changed in the other too.
        const SessionRecord r = session_record::recordOf(c.session);
        EXPECT_EQ(session_record::customSessionTypeIdOf(c.session), r.customSessionTypeId) << c.name;
        const session_record::StoredDate date = session_record::storedDateOf(c.session);
        EXPECT_EQ(date.present, c.datePresent) << c.name;
        EXPECT_EQ(date.text, r.dateText) << c.name;
        EXPECT_EQ(date.written, r.date) << c.name;
        const session_record::ListEntryFlags flags = session_record::listEntryFlagsOf(c.session);
        // A path made of blanks counts as no recording, hence the trim on the record's side before
        // the comparison.
        EXPECT_EQ(flags.hasAudioFilePath, !r.audioFilePath.trimmed().isEmpty()) << c.name;
        EXPECT_EQ(flags.durationNumber, r.durationNumber) << c.name;
        EXPECT_EQ(session_record::sharedAsOneIn(c.session), r.sharedAsOne) << c.name;
    }
}

TEST(SessionRecordMapping, AFullSessionIsToldFromAListEntryByItsContent) {
    EXPECT_FALSE(session_record::holdsFullSessionData(Json{{"id", 1}, {"title", "T"}, {"date", "2026-01-01"}}));
    EXPECT_FALSE(session_record::holdsFullSessionData(Json::array()));
    // The key alone decides: its value here is null, and still the session counts as full. Id,
    // title and date occur in a list entry as well, so they prove nothing.
    for (const char *key : {"transcript", "tempTranscript", "speakerMap", "webConversations", "_rawData", "highlights", "recap",
                            "conversations", "sessionNotes", "sourceUrl"})
        EXPECT_TRUE(session_record::holdsFullSessionData(Json{{"id", 1}, {key, nullptr}})) << key;
}

// The readers' fields keep the spellings and the type tolerance each reader had.
struct ReadCase {
    const char *name;
    Json session;
    // Receives the finished record, so a case looks just at the fields its input is about.
    std::function<void(const SessionRecord &)> check;
};

void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

class SessionRecordReadTolerance : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SessionRecordReadTolerance, ReadsAsTheSessionsReadersDid) { GetParam().check(session_record::recordOf(GetParam().session)); }

// Several fields read the same key with different strictness: titleText wants a JSON text,
// titleAsHeld keeps the value's type, and firestoreId turns numbers and flags into text. A change
// to one reading must leave its siblings as they are, which is why many cases check two or three
// of them together.
const ReadCase kReadCases[] = {
    {"integer_id", {{"id", 7}}, [](const SessionRecord &r) {
         EXPECT_EQ(r.idText, QStringLiteral("7"));
         // An integer fills the text, the number and the row id alike; the next cases lose some of
         // the three.
         EXPECT_EQ(r.idNumber, 7);
         EXPECT_EQ(r.localId, 7);
     }},
    {"id_text_holding_a_number", {{"id", " 7 "}}, [](const SessionRecord &r) {
         EXPECT_EQ(r.idText, QStringLiteral(" 7 "));
         // Blanks are trimmed for the number but kept in the text above.
         EXPECT_EQ(r.idNumber, 7);
         EXPECT_FALSE(r.localId) << "only an integer is a row id";
     }},
    {"cloud_id_in_the_id", {{"id", "s-1"}}, [](const SessionRecord &r) {
         EXPECT_EQ(r.idText, QStringLiteral("s-1"));
         EXPECT_FALSE(r.idNumber);
     }},
    {"fractional_id_is_no_number", {{"id", 7.5}, {"firestore_id", 12}}, [](const SessionRecord &r) {
         EXPECT_EQ(r.idText, QStringLiteral("7.5"));
         // 7.5 is not cut down to 7, which could name another session's row.
         EXPECT_FALSE(r.idNumber);
         EXPECT_FALSE(r.idIsText);
         EXPECT_EQ(r.firestoreId, QStringLiteral("12"));
         // The cloud id is readable as text all the same; this flag records that it was held as a
         // number.
         EXPECT_FALSE(r.firestoreIdIsText);
     }},
    {"null_id", {{"id", nullptr}}, [](const SessionRecord &r) {
         EXPECT_FALSE(r.idText);
         EXPECT_FALSE(r.idNumber);
     }},
    {"modern_chat_flags", {{"has_modern_chat", "Yes "}}, [](const SessionRecord &r) { EXPECT_TRUE(r.hasModernChat); }},
    {"modern_chat_cloud_twin", {{"has_modern_chat", 0}, {"hasModernChat", true}}, [](const SessionRecord &r) { EXPECT_TRUE(r.hasModernChat); }},
    {"topic_named_by_an_unreadable_id", {{"topic_id", "not a number"}}, [](const SessionRecord &r) {
         // The value cannot be read as an id, yet it is not empty, so the session counts as filed
         // under some local topic and not as unfiled.
         EXPECT_TRUE(r.namesLocalTopic);
         EXPECT_FALSE(r.namesCloudTopic);
     }},
    {"topic_named_only_in_the_cloud", {{"topic_id", ""}, {"topicId", "t-1"}}, [](const SessionRecord &r) {
         EXPECT_FALSE(r.namesLocalTopic) << "an empty id names nothing";
         EXPECT_TRUE(r.namesCloudTopic);
     }},
    {"shared_and_null_transcript", {{"is_shared", 1}, {"transcript", nullptr}}, [](const SessionRecord &r) {
         EXPECT_TRUE(r.isShared);
         // Having the key is enough, even with a null value; the recap is missing altogether.
         EXPECT_TRUE(r.carriesTranscript);
         EXPECT_FALSE(r.hasRecap);
     }},
    {"empty_recap_is_a_recap", {{"recap", ""}}, [](const SessionRecord &r) {
         // An empty text is still a recap, so a result that came out empty is not taken for a
         // missing one.
         EXPECT_TRUE(r.hasRecap);
         EXPECT_FALSE(r.carriesTranscript);
     }},
    {"fractional_duration", {{"duration", 12.5}}, [](const SessionRecord &r) {
         // One stored 12.5 read three ways: cut to 12, written as text, and kept as a number.
         // Precision is lost in the first reading alone.
         EXPECT_EQ(r.duration, 12);
         EXPECT_EQ(r.durationAsStored, QStringLiteral("12.5"));
         EXPECT_EQ(r.durationNumber, 12.5);
     }},
    {"text_duration", {{"duration", "5"}}, [](const SessionRecord &r) {
         EXPECT_EQ(r.duration, 5);
         EXPECT_EQ(r.durationAsStored, QStringLiteral("5"));
         EXPECT_FALSE(r.durationNumber) << "a text is no number of minutes here";
     }},
    {"start_in_milliseconds", {{"start_time", 1700000000000}}, [](const SessionRecord &r) {
         // A number is taken as milliseconds and, in the next case, a text as a written time. The
         // field that does not apply stays empty, so a caller can try one after the other.
         EXPECT_EQ(r.startTimeMsecs, 1700000000000);
         EXPECT_FALSE(r.startTimeText);
     }},
    {"start_as_text", {{"start_time", "2024-03-05T14:30:00Z"}}, [](const SessionRecord &r) {
         EXPECT_FALSE(r.startTimeMsecs);
         EXPECT_EQ(r.startTimeText, QStringLiteral("2024-03-05T14:30:00Z"));
     }},
    {"speaker_map_as_held", {{"speaker_map", Json{{"0", "Ann"}}}}, [](const SessionRecord &r) {
         ASSERT_TRUE(r.speakerMapAsStored);
         EXPECT_EQ((*r.speakerMapAsStored)["0"], "Ann");
     }},
    {"icloud_flag_as_a_number", {{"icloudAudioAvailable", 1}, {"icloudAudioKey", "k"}, {"icloudAudioSizeBytes", "9"}},
     [](const SessionRecord &r) {
         // The loose flag accepts 1 while the strict one wants true, so the two may disagree on
         // the same stored value.
         EXPECT_TRUE(r.icloudAudioFlagged);
         EXPECT_FALSE(r.icloudAudioAvailable) << "only true is exactly true";
         EXPECT_EQ(r.icloudAudioKey, QStringLiteral("k"));
         // A size that is not held as a number reads as 0 and not as 9.
         EXPECT_EQ(r.icloudAudioSizeBytes, 0) << "a size given as text";
     }},
    {"owner_from_the_cloud_twin", {{"user_id", nullptr}, {"userId", "u-2"}}, [](const SessionRecord &r) {
         // A null column is passed over for the cloud twin; an empty one, in the next case, is
         // kept and hides the twin.
         EXPECT_EQ(r.ownerId, QStringLiteral("u-2"));
         EXPECT_EQ(r.userId, QString()) << "the row's owner column alone";
     }},
    {"owner_empty_column_kept", {{"user_id", ""}, {"userId", "u-2"}}, [](const SessionRecord &r) { EXPECT_EQ(r.ownerId, QString()); }},
    {"upload_allowed_only_as_one", {{"cloud_upload_allowed", "1"}}, [](const SessionRecord &r) { EXPECT_FALSE(r.cloudUploadAllowed); }},
    {"segments_held_as_a_list", {{"transcript_segments", Json::array()}}, [](const SessionRecord &r) {
         EXPECT_EQ(r.transcriptSegments, QStringLiteral("[]"));
         EXPECT_FALSE(r.transcriptSegmentsText) << "only a text is the stored text";
     }},
    {"transcript_held_as_parts", {{"transcript", Json::array({"One", nullptr})}, {"tempTranscript", Json::object()}},
     [](const SessionRecord &r) {
         ASSERT_TRUE(r.transcriptParts);
         // The null inside the list counts as a part and is not filtered out, so positions still
         // match the stored list.
         EXPECT_EQ(r.transcriptParts->size(), 2u) << "the parts as they are";
         EXPECT_FALSE(r.transcriptText);
         EXPECT_FALSE(r.tempTranscript);
     }},
    {"transcript_as_a_number", {{"transcript", 42}, {"tempTranscript", "late"}}, [](const SessionRecord &r) {
         EXPECT_FALSE(r.transcriptText);
         EXPECT_FALSE(r.transcriptParts);
         EXPECT_EQ(r.tempTranscript, QStringLiteral("late"));
     }},
    {"type_key_present_but_null", {{"session_type", nullptr}, {"sessionType", "sales"}}, [](const SessionRecord &r) {
         EXPECT_FALSE(r.sessionTypeText) << "the cloud twin counts only without the column";
         EXPECT_EQ(r.sessionType, QStringLiteral("sales"));
     }},
    {"type_as_a_number", {{"session_type", 3}}, [](const SessionRecord &r) { EXPECT_FALSE(r.sessionTypeText); }},
    {"topic_choice_as_text", {{"include_topic_context", "true"}}, [](const SessionRecord &r) { EXPECT_FALSE(r.includeTopicContext); }},
    {"topic_choice_off", {{"include_topic_context", false}}, [](const SessionRecord &r) { EXPECT_EQ(r.includeTopicContext, false); }},
    {"date_as_a_number", {{"date", 12}, {"audio_file_path", ""}}, [](const SessionRecord &r) {
         // The loose date converts the number to text, while dateText stays empty because the
         // value was no text.
         EXPECT_EQ(r.date, QStringLiteral("12"));
         EXPECT_FALSE(r.dateText);
         EXPECT_EQ(r.storedAudioFilePath, QString()) << "an empty path is still given";
     }},
    {"todos_held_as_a_list", {{"user_todos", Json::array({Json{{"text", "Send"}}})}}, [](const SessionRecord &r) {
         // The held list is written out as compact JSON text, the form a stored row has.
         EXPECT_EQ(r.userTodosAsStored, QStringLiteral(R"([{"text":"Send"}])"));
         EXPECT_FALSE(r.storedAudioFilePath);
     }},
    {"share_meta_not_a_map", {{"share_meta", "Ann"}}, [](const SessionRecord &r) { EXPECT_FALSE(r.sharedOwnerName); }},
    {"share_meta_owner", {{"share_meta", Json{{"ownerName", "Ann"}}}}, [](const SessionRecord &r) {
         EXPECT_EQ(r.sharedOwnerName, QStringLiteral("Ann"));
     }},
    {"upload_allowed_as_a_double", {{"cloud_upload_allowed", 1.0}}, [](const SessionRecord &r) { EXPECT_TRUE(r.cloudUploadAllowed); }},
    {"calendar_map_over_the_column", {{"calendarContext", Json{{"title", "Sync"}}}, {"calendar_context_json", "{}"}},
     [](const SessionRecord &r) {
         // A map that is set wins over the row's text, which is an empty object here and would
         // lose the title.
         ASSERT_TRUE(r.calendarContextAsStored);
         EXPECT_EQ((*r.calendarContextAsStored)["title"], "Sync");
     }},
    {"calendar_null_map_falls_back", {{"calendarContext", nullptr}, {"calendar_context_json", "{}"}}, [](const SessionRecord &r) {
         // The fallback hands over the column's text as a JSON string; it is not parsed into a
         // map.
         EXPECT_EQ(r.calendarContextAsStored, Json("{}"));
     }},
    {"title_as_a_number_active_as_two", {{"title", 7}, {"is_active", 2}}, [](const SessionRecord &r) {
         EXPECT_FALSE(r.titleText);
         EXPECT_FALSE(r.activeAsOne) << "only true or 1";
         // The loose flag takes 2 as active although activeAsOne refuses it, so the two must not
         // be swapped for one another.
         EXPECT_TRUE(r.isActive);
     }},
    {"active_as_a_double_one", {{"is_active", 1.0}, {"title", ""}}, [](const SessionRecord &r) {
         EXPECT_TRUE(r.activeAsOne);
         EXPECT_EQ(r.titleText, QString());
     }},
    {"active_as_text", {{"is_active", "true"}}, [](const SessionRecord &r) { EXPECT_FALSE(r.activeAsOne); }},
    {"shared_as_one_is_not_exactly_shared", {{"is_shared", 1}, {"share_meta", "Ann"}}, [](const SessionRecord &r) {
         EXPECT_TRUE(r.isShared);
         EXPECT_FALSE(r.sharedAsTrue) << "only true is exactly true";
         EXPECT_FALSE(r.shareMeta) << "a text is no share map";
     }},
    {"shared_with_its_meta_kept_whole", {{"is_shared", true}, {"share_meta", Json{{"ownerName", "Ann"}, {"role", "viewer"}}}},
     [](const SessionRecord &r) {
         EXPECT_TRUE(r.sharedAsTrue);
         ASSERT_TRUE(r.shareMeta);
         // The map is kept with its other keys too, such as role, and not cut down to the owner's
         // name.
         EXPECT_EQ(*r.shareMeta, (Json{{"ownerName", "Ann"}, {"role", "viewer"}}));
     }},
    {"shared_as_text", {{"is_shared", "true"}}, [](const SessionRecord &r) { EXPECT_FALSE(r.sharedAsTrue); }},
    {"identity_as_text_with_the_cloud_twin_ignored", {{"user_id", "u1"}, {"firestore_id", ""}, {"userId", "u2"}},
     [](const SessionRecord &r) {
         EXPECT_EQ(r.userIdAsIdentity, QStringLiteral("u1"));
         // An empty cloud id stays an empty text here, which is distinct from having no id.
         EXPECT_EQ(r.firestoreIdAsIdentity, QString());
     }},
    {"identity_as_whole_numbers", {{"user_id", 7}, {"firestore_id", 9}}, [](const SessionRecord &r) {
         // Whole numbers are turned into text, so an id stored as an integer compares equal to the
         // same id stored as text.
         EXPECT_EQ(r.userIdAsIdentity, QStringLiteral("7"));
         EXPECT_EQ(r.firestoreIdAsIdentity, QStringLiteral("9"));
     }},
    {"identity_of_other_kinds_is_none", {{"user_id", 7.5}, {"firestore_id", true}, {"userId", "u2"}}, [](const SessionRecord &r) {
         EXPECT_FALSE(r.userIdAsIdentity) << "no fraction, no cloud twin";
         EXPECT_FALSE(r.firestoreIdAsIdentity);
         EXPECT_EQ(r.firestoreId, QStringLiteral("true")) << "the cloud id itself reads any value";
     }},
    {"identity_null", {{"user_id", nullptr}, {"firestore_id", nullptr}}, [](const SessionRecord &r) {
         EXPECT_FALSE(r.userIdAsIdentity);
         EXPECT_FALSE(r.firestoreIdAsIdentity);
     }},
    {"shared_as_a_double_one", {{"is_shared", 1.0}}, [](const SessionRecord &r) { EXPECT_TRUE(r.sharedAsOne); }},
    {"shared_as_text_or_two", {{"is_shared", "true"}, {"isShared", 2}}, [](const SessionRecord &r) {
         // Both stored values miss the strict rule, yet the loose flag below still reads the
         // session as shared.
         EXPECT_FALSE(r.sharedAsOne) << "only true or 1";
         EXPECT_TRUE(r.isShared);
     }},
    {"shared_only_in_the_cloud_twin", {{"isShared", true}}, [](const SessionRecord &r) { EXPECT_FALSE(r.sharedAsOne); }},
    // The frozen context as held: the cloud's map before the row's text, the text when the map is
    // null, and none when neither is set.
    {"snapshot_map_over_the_column", {{"session_context_snapshot", R"({"contextId":"row"})"}, {"sessionContextSnapshot", Json{{"contextId", "cloud"}}}},
     [](const SessionRecord &r) { EXPECT_EQ(r.sessionContextSnapshotAsStored, (Json{{"contextId", "cloud"}})); }},
    {"snapshot_null_map_falls_back_to_the_text", {{"sessionContextSnapshot", nullptr}, {"session_context_snapshot", R"({"contextId":"row"})"}},
     [](const SessionRecord &r) { EXPECT_EQ(r.sessionContextSnapshotAsStored, Json(R"({"contextId":"row"})")); }},
    {"snapshot_absent", {{"title", "t"}}, [](const SessionRecord &r) { EXPECT_FALSE(r.sessionContextSnapshotAsStored); }},
    {"payload_values_keep_their_type", {{"id", 3.0}, {"firestore_id", 99}, {"title", Json::array({"x"})}, {"date", nullptr}, {"duration", "45"}},
     [](const SessionRecord &r) {
         ASSERT_TRUE(r.idAsHeld);
         EXPECT_TRUE(r.idAsHeld->is_number_float()) << "a fraction stays a fraction";
         EXPECT_EQ(r.firestoreIdAsHeld, Json(99));
         ASSERT_TRUE(r.titleAsHeld);
         // The list is passed on as a list, with no attempt to make text of it.
         EXPECT_TRUE(r.titleAsHeld->is_array());
         EXPECT_FALSE(r.dateAsHeld) << "null reads as absent";
         EXPECT_EQ(r.durationAsHeld, Json("45")) << "a text stays a text";
     }},
    {"payload_fields_are_text_under_one_spelling",
     {{"recap", 5}, {"meeting_minutes", "M"}, {"meetingMinutes", "camel"}, {"session_notes", 7}, {"sessionNotes", "cloud notes"},
      {"session_type", "  "}, {"sessionType", "panel"}, {"topic_firestore_id", 12}, {"topicId", "t-1"}},
     [](const SessionRecord &r) {
         EXPECT_FALSE(r.recapText);
         // The camelCase twin is set as well and has to be ignored, because this field reads a
         // single spelling.
         EXPECT_EQ(r.meetingMinutesText, QStringLiteral("M"));
         EXPECT_FALSE(r.sessionNotesText) << "a number is no text";
         EXPECT_EQ(r.cloudSessionNotesText, QStringLiteral("cloud notes"));
         EXPECT_EQ(r.sessionTypeColumnText, QStringLiteral("  ")) << "blanks are kept";
         EXPECT_EQ(r.cloudSessionTypeText, QStringLiteral("panel"));
         EXPECT_FALSE(r.topicFirestoreIdText);
         // Read from its own key; the column beside it holds a number and gives no text.
         EXPECT_EQ(r.cloudTopicIdText, QStringLiteral("t-1"));
     }},
    {"custom_type_cloud_spelling_first",
     {{"customSessionTypeId", ""}, {"custom_session_type_id", "ct-row"},
      {"customSessionTypeSnapshot", Json{{"customSessionTypeId", "ct-cloud"}, {"name", "Cloud"}}},
      {"custom_session_type_snapshot", R"({"customSessionTypeId":"ct-row","name":"Row"})"}},
     [](const SessionRecord &r) {
         EXPECT_FALSE(r.customSessionTypeIdCloudFirst) << "an empty cloud id hides the row's";
         ASSERT_TRUE(r.customSessionTypeSnapshotCloudFirst);
         // The snapshot is chosen apart from the id: an empty cloud id hides the row's id, but the
         // cloud's snapshot is filled and is the one used.
         EXPECT_EQ(r.customSessionTypeSnapshotCloudFirst->name, QStringLiteral("Cloud"));
         EXPECT_EQ(r.customSessionTypeId, QStringLiteral("ct-row")) << "the row's spelling first";
     }},
    {"custom_type_row_under_a_null_cloud_value",
     {{"customSessionTypeId", nullptr}, {"custom_session_type_id", "ct-row"}, {"customSessionTypeSnapshot", nullptr},
      {"custom_session_type_snapshot", R"({"customSessionTypeId":"ct-row","name":"Row"})"}},
     [](const SessionRecord &r) {
         // Null, unlike the empty text of the case before, lets the row's value through.
         EXPECT_EQ(r.customSessionTypeIdCloudFirst, QStringLiteral("ct-row"));
         ASSERT_TRUE(r.customSessionTypeSnapshotCloudFirst);
         // The row's snapshot is JSON text and gets parsed, so a caller receives the same typed
         // value as from the cloud's map.
         EXPECT_EQ(r.customSessionTypeSnapshotCloudFirst->name, QStringLiteral("Row"));
     }},
    {"type_blank_column_takes_the_cloud_twin", {{"session_type", "  "}, {"sessionType", " sales "}}, [](const SessionRecord &r) {
         // A column of blanks counts as empty here, whereas sessionTypeColumnText keeps such
         // blanks.
         EXPECT_EQ(r.trimmedSessionType, QStringLiteral("sales"));
     }},
    {"type_column_over_the_cloud_twin", {{"session_type", " interview "}, {"sessionType", "sales"}}, [](const SessionRecord &r) {
         EXPECT_EQ(r.trimmedSessionType, QStringLiteral("interview"));
     }},
    {"calendar_text_over_the_map", {{"calendar_context_json", R"({"title":"A"})"}, {"calendarContext", {{"title", "B"}}}},
     [](const SessionRecord &r) { EXPECT_EQ(r.calendarEventContextJson, QStringLiteral(R"({"title":"A"})")); }},
    {"calendar_blank_text_takes_the_map", {{"calendar_context_json", " "}, {"calendarContext", {{"title", "B"}}}},
     [](const SessionRecord &r) { EXPECT_EQ(r.calendarEventContextJson, QStringLiteral(R"({"title":"B"})")); }},
    {"calendar_neither_text_nor_map", {{"calendar_context_json", 4}, {"calendarContext", "B"}}, [](const SessionRecord &r) {
         // The number 4 is no text and B is no map, so neither source yields a context.
         EXPECT_FALSE(r.calendarEventContextJson);
     }},
    {"blank_minutes_and_a_recap_not_text", {{"meeting_minutes", " "}, {"meetingMinutes", "cloud"}, {"recap", 3}},
     [](const SessionRecord &r) {
         EXPECT_TRUE(r.meetingMinutesBlank) << "the row's column alone";
         EXPECT_FALSE(r.recapText);
         // hasRecap goes by presence, so the number 3 counts although recapText cannot give it.
         EXPECT_TRUE(r.hasRecap);
     }},
    {"minutes_not_text_are_not_blank", {{"meeting_minutes", 0}, {"recap", ""}}, [](const SessionRecord &r) {
         // The number 0 is no text, and blank is said of a text, so a stray number does not pass
         // for empty minutes.
         EXPECT_FALSE(r.meetingMinutesBlank);
         EXPECT_EQ(r.recapText, QString());
     }},
    {"date_and_start_as_held", {{"date", 12}, {"startTime", nullptr}}, [](const SessionRecord &r) {
         // Kept as the number 12, where the plain date field would turn it into text.
         EXPECT_EQ(r.dateAsHeld, Json(12));
         EXPECT_FALSE(r.startTimeAsStored) << "a null start is none";
     }},
    {"notes_and_chat_as_text", {{"conversations", ""}, {"recap", "R"}, {"meeting_minutes", "M"}, {"meetingMinutes", "cloud"}},
     [](const SessionRecord &r) {
         // The key was there, so the optional holds an empty string instead of being empty itself.
         EXPECT_EQ(r.conversationsText, QString());
         EXPECT_EQ(r.recapText, QStringLiteral("R"));
         EXPECT_EQ(r.meetingMinutesText, QStringLiteral("M"));
     }},
    {"notes_and_chat_not_text", {{"conversations", Json::array({"Q: a"})}, {"recap", 3}, {"meetingMinutes", "cloud"}},
     [](const SessionRecord &r) {
         EXPECT_FALSE(r.conversationsText) << "a list is not the legacy text";
         EXPECT_FALSE(r.recapText);
         // The plain recap converts the number to text, while the strict reading above refuses it.
         EXPECT_EQ(r.recap, QStringLiteral("3"));
         EXPECT_FALSE(r.meetingMinutesText) << "the cloud spelling is not read";
         EXPECT_EQ(r.meetingMinutes, QStringLiteral("cloud"));
     }},
    {"owner_and_recording_as_numbers", {{"user_id", 5}, {"audio_file_path", 9}}, [](const SessionRecord &r) {
         // The owner is converted to text, and the missing userIdText tells that it was not stored
         // that way.
         EXPECT_EQ(r.userId, QStringLiteral("5"));
         EXPECT_FALSE(r.userIdText);
         EXPECT_FALSE(r.audioFilePathText);
         EXPECT_EQ(r.storedAudioFilePath, QStringLiteral("9"));
     }},
    {"owner_and_recording_as_text", {{"user_id", "u1"}, {"audio_file_path", ""}}, [](const SessionRecord &r) {
         EXPECT_EQ(r.userIdText, QStringLiteral("u1"));
         EXPECT_EQ(r.audioFilePathText, QString()) << "an empty path is still given";
     }},
    {"live_columns_in_their_stored_types",
     {{"session_type", "sales"}, {"sessionType", "demo"}, {"topic_firestore_id", 4}, {"calendar_context_json", "{}"},
      {"custom_session_type_id", "c1"}, {"session_notes", 3}, {"session_start_time", "2026-05-01T10:00:00"},
      {"custom_session_type_snapshot", R"({"a":1})"}, {"session_context_snapshot", " "}, {"duration", 2.5}, {"is_shared", 1}},
     [](const SessionRecord &r) {
         EXPECT_EQ(r.sessionTypeColumnText, QStringLiteral("sales"));
         EXPECT_EQ(r.cloudSessionTypeText, QStringLiteral("demo"));
         EXPECT_FALSE(r.topicFirestoreIdText) << "a number is no cloud id here";
         // The loose field still converts the 4, so the two answers differ for one column.
         EXPECT_EQ(r.topicFirestoreId, QStringLiteral("4"));
         EXPECT_EQ(r.calendarContextJsonText, QStringLiteral("{}"));
         EXPECT_EQ(r.customSessionTypeIdText, QStringLiteral("c1"));
         EXPECT_FALSE(r.sessionNotesText);
         EXPECT_EQ(r.sessionStartTimeText, QStringLiteral("2026-05-01T10:00:00"));
         EXPECT_EQ(r.customSessionTypeSnapshotMap, Json({{"a", 1}})) << "the JSON text of a map is read as the map";
         EXPECT_FALSE(r.sessionContextSnapshotMap) << "blank text holds no map";
         EXPECT_FALSE(r.durationWhole) << "a fraction is no whole number";
         // The fraction is kept here after the whole-number reading has refused it.
         EXPECT_EQ(r.durationNumber, 2.5);
         EXPECT_TRUE(r.sharedAsOne);
     }},
    {"cloud_twins_do_not_stand_in_for_the_columns",
     {{"sessionType", "demo"}, {"topicId", "t1"}, {"customSessionTypeId", "c1"}, {"sessionNotes", "n"},
      {"customSessionTypeSnapshot", Json{{"a", 1}}}, {"sessionContextSnapshot", Json{{"b", 2}}}, {"duration", 4}, {"is_shared", "true"}},
     [](const SessionRecord &r) {
         EXPECT_FALSE(r.sessionTypeColumnText);
         // Falls back to the cloud's key because the column is absent, which the column's own
         // field above does not do.
         EXPECT_EQ(r.sessionTypeText, QStringLiteral("demo"));
         EXPECT_FALSE(r.topicFirestoreIdText);
         EXPECT_EQ(r.topicFirestoreId, QStringLiteral("t1"));
         EXPECT_FALSE(r.customSessionTypeIdText);
         EXPECT_FALSE(r.sessionNotesText);
         // A usable map under the camelCase key is still not taken for the column's.
         EXPECT_FALSE(r.customSessionTypeSnapshotMap);
         EXPECT_FALSE(r.sessionContextSnapshotMap);
         EXPECT_EQ(r.durationWhole, 4);
         EXPECT_FALSE(r.sharedAsOne) << "only true or 1";
     }},
    {"snapshot_text_of_a_list", {{"custom_session_type_snapshot", "[1]"}, {"session_context_snapshot", Json{{"k", "v"}}}},
     [](const SessionRecord &r) {
         // The text is valid JSON, but a list and not a map, so there is no snapshot.
         EXPECT_FALSE(r.customSessionTypeSnapshotMap);
         // A map held as such needs no parsing and is passed on unchanged.
         EXPECT_EQ(r.sessionContextSnapshotMap, Json({{"k", "v"}}));
     }},
    {"cloud_id_as_a_whole_number", {{"firestore_id", 42}}, [](const SessionRecord &r) {
         EXPECT_EQ(r.firestoreIdAsIdentity, QStringLiteral("42"));
         EXPECT_FALSE(r.firestoreIdIsText);
     }},
    {"cloud_id_as_a_fraction", {{"firestore_id", 4.5}}, [](const SessionRecord &r) {
         EXPECT_FALSE(r.firestoreIdAsIdentity) << "only text or a whole number names a session";
         EXPECT_EQ(r.firestoreId, QStringLiteral("4.5"));
     }},
    {"owner_as_text_and_not", {{"owner_id", 7}}, [](const SessionRecord &r) {
         // The number is refused as text but converted in the loose field that follows.
         EXPECT_FALSE(r.sharedOwnerIdText);
         EXPECT_EQ(r.sharedOwnerId, QStringLiteral("7"));
     }},
    {"unfiled_with_empty_columns_and_an_empty_suggestion",
     {{"topic_id", nullptr}, {"topic_firestore_id", ""}, {"topic_org_id", nullptr}, {"suggested_topic_id", ""}, {"suggestedTopicId", "t-9"}},
     [](const SessionRecord &r) {
         // Null and empty text both count as blank columns, so the session is unfiled by both
         // measures.
         EXPECT_TRUE(r.unfiledByColumns);
         EXPECT_FALSE(r.filedForSuggestion);
         EXPECT_EQ(r.suggestedTopicIdText, QString());
         EXPECT_FALSE(r.suggestedTopicIdRowFirst) << "the row's key decides even when empty";
     }},
    {"suggestion_only_in_the_cloud", {{"topicId", ""}, {"suggestedTopicId", "t-9"}}, [](const SessionRecord &r) {
         // An empty topicId names no topic, and the suggestion may come from the cloud's key
         // because the row's key is absent.
         EXPECT_TRUE(r.unfiledByColumns);
         EXPECT_FALSE(r.suggestedTopicIdText);
         EXPECT_EQ(r.suggestedTopicIdRowFirst, QStringLiteral("t-9"));
     }},
    {"suggestion_row_key_null", {{"suggested_topic_id", nullptr}, {"suggestedTopicId", "t-9"}}, [](const SessionRecord &r) {
         // The row's key is present, so its null decides and t-9 is not consulted. This differs
         // from the owner id, where a null column gives way to its twin.
         EXPECT_FALSE(r.suggestedTopicIdRowFirst);
     }},
    {"filed_in_the_cloud_by_a_number", {{"topicOrgId", 5}}, [](const SessionRecord &r) {
         EXPECT_TRUE(r.unfiledByColumns) << "only the row's columns count";
         // The cloud's team id counts here even as a number, so the two measures disagree about
         // this session.
         EXPECT_TRUE(r.filedForSuggestion);
     }},
    {"topic_column_of_another_type", {{"topic_firestore_id", true}, {"topicId", "t-1"}}, [](const SessionRecord &r) {
         EXPECT_FALSE(r.unfiledByColumns) << "only null or empty text is blank";
         EXPECT_FALSE(r.filedForSuggestion) << "the column is read first and a flag names nothing";
     }},
    {"filed_by_an_unreadable_local_topic", {{"topic_id", "x"}}, [](const SessionRecord &r) {
         // The text x is no readable id, but it is not blank either, so both measures agree that
         // the session is filed.
         EXPECT_FALSE(r.unfiledByColumns);
         EXPECT_TRUE(r.filedForSuggestion);
     }},
    {"calendar_step_reads_text_and_integers_only", {{"id", 12}, {"title", 7.5}, {"calendar_context_json", "{}"}}, [](const SessionRecord &r) {
         // The integer becomes text; a fraction, as the title shows, gives an empty text and not a
         // rounded number.
         EXPECT_EQ(r.idOrWholeNumber, QStringLiteral("12"));
         EXPECT_EQ(r.titleOrWholeNumber, QString()) << "a fraction is no title";
         EXPECT_EQ(r.calendarContextJsonOrWholeNumber, QStringLiteral("{}"));
     }},
    {"calendar_step_cloud_id_in_the_id", {{"id", "s-1"}, {"title", 3}, {"calendar_context_json", true}}, [](const SessionRecord &r) {
         EXPECT_EQ(r.idOrWholeNumber, QStringLiteral("s-1"));
         EXPECT_EQ(r.titleOrWholeNumber, QStringLiteral("3"));
         // A flag is neither text nor a whole number and reads as empty.
         EXPECT_EQ(r.calendarContextJsonOrWholeNumber, QString());
     }},
};
INSTANTIATE_TEST_SUITE_P(SessionRecordMapping, SessionRecordReadTolerance, ::testing::ValuesIn(kReadCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A session's filing as a topic's listing reads it from a full session or from its filing keys
// alone: a team named by any text or number, a topic id only as a whole number, the cloud's topic
// before the column, and the cloud id before the local one.
struct FilingCase {
    const char *name;
    Json session;
    // The cloud id when it is not empty, else the local id as text; no value when the session is
    // not a map.
    std::optional<QString> identifier;
    bool namesTeam;
    std::optional<qint64> topicId;
    std::optional<QString> topicCloudId;
};

void PrintTo(const FilingCase &c, std::ostream *os) { *os << c.name; }

class SessionRecordTopicFiling : public ::testing::TestWithParam<FilingCase> {};

// The same from the session and from its filing copy, which keeps nothing else.
TEST_P(SessionRecordTopicFiling, IsReadAsTheListingReadsItFromTheSessionAndFromItsCopy) {
    const FilingCase &c = GetParam();
    // The copy faces the same expectations as the full session, so a filing key that the reader
    // uses and the copy forgets fails here.
    const Json copy = session_record::filingCopyOf(c.session);
    EXPECT_FALSE(copy.contains("transcript"));
    for (const Json *held : {&c.session, &copy}) {
        const session_record::TopicFiling filing = session_record::topicFilingIn(*held);
        // The message prints the map because the loop runs twice per case, and the name would not
        // tell the session from its copy.
        EXPECT_EQ(filing.identifier, c.identifier) << held->dump();
        EXPECT_EQ(filing.namesTeam, c.namesTeam) << held->dump();
        EXPECT_EQ(filing.topicId, c.topicId) << held->dump();
        EXPECT_EQ(filing.topicCloudId, c.topicCloudId) << held->dump();
    }
}

// A cloud topic made of blanks hides the column's t-1, while a null one falls back to it. A team
// can be named by the number 0, since it is no empty text; an empty column together with a null
// twin names none.
const FilingCase kFilingCases[] = {
    {"not_a_map", Json::array({1}), std::nullopt, false, std::nullopt, std::nullopt},
    {"cloud_id_first", {{"id", 7}, {"firestore_id", "c-1"}, {"transcript", "words"}, {"topic_id", 3}}, QStringLiteral("c-1"), false, 3,
     std::nullopt},
    {"empty_cloud_id_gives_the_local_one", {{"firestore_id", ""}, {"id", 7}}, QStringLiteral("7"), false, std::nullopt, std::nullopt},
    {"topic_id_as_text", {{"id", 1}, {"topic_id", " 12 "}}, QStringLiteral("1"), false, 12, std::nullopt},
    {"topic_id_as_a_fraction", {{"id", 1}, {"topic_id", 12.5}}, QStringLiteral("1"), false, std::nullopt, std::nullopt},
    {"cloud_topic_over_the_column", {{"id", 1}, {"topic_firestore_id", "t-old"}, {"topicId", " t-new "}}, QStringLiteral("1"), false,
     std::nullopt, QStringLiteral("t-new")},
    {"null_cloud_topic_falls_back", {{"id", 1}, {"topicId", nullptr}, {"topic_firestore_id", "t-1"}}, QStringLiteral("1"), false,
     std::nullopt, QStringLiteral("t-1")},
    {"blank_cloud_topic_is_none", {{"id", 1}, {"topicId", "  "}, {"topic_firestore_id", "t-1"}}, QStringLiteral("1"), false, std::nullopt,
     std::nullopt},
    {"empty_org_column_then_cloud_org", {{"id", 1}, {"topic_org_id", ""}, {"topicOrgId", "org-1"}}, QStringLiteral("1"), true,
     std::nullopt, std::nullopt},
    {"org_as_a_number", {{"id", 1}, {"topic_org_id", 0}}, QStringLiteral("1"), true, std::nullopt, std::nullopt},
    {"empty_org_texts", {{"id", 1}, {"topic_org_id", ""}, {"topicOrgId", nullptr}}, QStringLiteral("1"), false, std::nullopt,
     std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(SessionRecordMapping, SessionRecordTopicFiling, ::testing::ValuesIn(kFilingCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A session's part of its topic's to-do view: named by its cloud id, else its local id, with its
// list as stored text whether it is held as text or as a list.
TEST(SessionRecordRules, ATopicToDoPartNamesItsSessionAndKeepsItsListAsText) {
    struct Case {
        const char *name;
        Json session;
        QString id;
        std::optional<QString> list;
    };
    // An empty cloud id gives way to the integer 4, written as text. The last case has neither a
    // usable id nor a user_todos key, so its id is empty and the camelCase list stays unread.
    const Case cases[] = {
        {"cloud_id_and_a_held_list", {{"firestore_id", "c1"}, {"id", 4}, {"user_todos", Json::array({Json{{"text", "Send"}}})}},
         QStringLiteral("c1"), QStringLiteral(R"([{"text":"Send"}])")},
        {"empty_cloud_id_gives_the_local_id", {{"firestore_id", ""}, {"id", 4}, {"user_todos", "[]"}}, QStringLiteral("4"),
         QStringLiteral("[]")},
        {"cloud_twin_list_is_not_read", {{"id", nullptr}, {"userTodos", Json::array()}}, QString(), std::nullopt},
    };
    for (const Case &c : cases) {
        const TopicTodoSession part = session_record::topicTodoSessionOf(c.session);
        EXPECT_EQ(part.id, c.id) << c.name;
        EXPECT_EQ(part.todoListJson, c.list) << c.name;
        // The whole session travels along with the part, unchanged by the extraction.
        EXPECT_EQ(part.session, c.session) << c.name;
    }
}

// A topic's cloud page row as a row of the topic's list: the start as a local date (a start that is
// no ISO text kept as it is), an absent duration 0 and title empty, the cloud's type over the
// column's, and the to-do list form over the cloud's twin with the per-to-do state beside it.
TEST(SessionRecordTopicPageRow, BecomesAListRowFiledUnderTheTopicWithItsToDoDocument) {
    // The start is 10:00 UTC and the list row wants local time, so the zone is pinned to get 11:00
    // whatever the machine's own zone is.
    rozi::test::ScopedTimeZone zone("Europe/Berlin");
    struct Case {
        const char *name;
        Json pageRow;
        Json wantRow;
        Json wantTodos;
    };
    // Serves as input and as expected output, so the per-to-do state has to pass through
    // unaltered.
    const Json state{{"t1", Json{{"completed", true}}}};
    // In the full case the cloud's interview wins over other; in the sparse one a null sessionType
    // lets the column through. An absent user is written as null, whereas an absent to-do state is
    // left out.
    const Case cases[] = {
        {"full",
         {{"userId", "ada"}, {"startTime", "2026-01-01T10:00:00Z"}, {"duration", 5}, {"title", "Sync"}, {"sessionType", "interview"},
          {"session_type", "other"}, {"user_todos", "[]"}, {"userTodos", Json::array({1})}, {"todo_state", state}},
         {{"id", "c-1"}, {"firestore_id", "c-1"}, {"user_id", "ada"}, {"date", "2026-01-01T11:00:00.000"}, {"duration", 5},
          {"title", "Sync"}, {"session_type", "interview"}, {"topic_id", 7}, {"topic_firestore_id", "T7"}},
         {{"user_todos", "[]"}, {"todo_state", state}}},
        {"sparse",
         {{"startTime", "yesterday"}, {"sessionType", nullptr}, {"session_type", "other"}, {"userTodos", Json::array({1})}},
         {{"id", "c-1"}, {"firestore_id", "c-1"}, {"user_id", nullptr}, {"date", "yesterday"}, {"duration", 0}, {"title", ""},
          {"session_type", "other"}, {"topic_id", 7}, {"topic_firestore_id", "T7"}},
         {{"user_todos", Json::array({1})}}},
    };
    for (const Case &c : cases) {
        // The cloud id, 7 and T7 are handed in, because these page rows carry no ids of their own.
        EXPECT_EQ(session_record::topicListRowOfPageRow(QStringLiteral("c-1"), c.pageRow, 7, QStringLiteral("T7")), c.wantRow) << c.name;
        // The list keeps the form it has: the text stays text, and the cloud's list stays a list
        // but moves under user_todos.
        EXPECT_EQ(session_record::todoDocumentOfPageRow(c.pageRow), c.wantTodos) << c.name;
    }
}

// A cleaned-up transcript pair is measured beside every transcript field the session's cloud
// document holds, under either spelling of its segments, against the document's combined limit.
struct PairCase {
    const char *name;
    Json session;
    QString cleaned;
    QString cleanedSegments;
    bool fits;
};

// Starts from an explicit object, so an empty field list would still give a map and not null, and
// a value that is itself a list cannot change how nested braces are read.
Json sessionWith(std::initializer_list<std::pair<const char *, Json>> fields) {
    Json s = Json::object();
    for (const auto &[k, v] : fields) s[k] = v;
    return s;
}

const QChar kEuro(0x20AC);  // three UTF-8 bytes

// Gives n characters but three times as many bytes, which lets a case tell a limit counted in
// bytes from one counted in characters.
std::string euros(int n) { return QString(n, kEuro).toStdString(); }

const Json kSegmentList = Json::array({Json::object({{"speakerId", 0}, {"text", "hi"}})});
// Measured from the dump instead of written as a number, so the two list cases stay exact when the
// list changes. Constants at this level are initialised from top to bottom, so the list has to
// stand above its size, and the size above the cases.
const qint64 kSegmentListBytes = qint64(kSegmentList.dump().size());

// The combined limit comes to 983,040 bytes: 500,000 held plus 483,040 cleaned just fit, and one
// more byte does not. With euro signs, 160,000 held and 167,680 cleaned characters weigh 480,000
// and 503,040 bytes, which is the same sum. Null fields and a value that is no map add nothing, so
// the whole limit is left for the cleaned text.
const PairCase kPairCases[] = {
    {"ascii_at_combined_limit", sessionWith({{"transcript", std::string(500'000, 'a')}}), QString(483'040, u'a'), "", true},
    {"ascii_one_byte_over", sessionWith({{"transcript", std::string(500'000, 'a')}}), QString(483'040, u'a'), "x", false},
    {"three_byte_at_combined_limit", sessionWith({{"transcript", euros(160'000)}}), QString(167'680, kEuro), "", true},
    {"three_byte_one_byte_over", sessionWith({{"transcript", euros(160'000)}, {"tempTranscript", "a"}}),
     QString(167'680, kEuro), "", false},
    {"cleaned_over_field_limit", Json::object(), QString(349'496, kEuro), "", false},
    {"segments_over_field_limit", Json::object(), "", QString(1'048'488, u'a'), false},
    {"cloud_segment_list_counted_as_json",
     sessionWith({{"transcriptSegments", kSegmentList}}), QString(int(983'040 - kSegmentListBytes), u'a'), "", true},
    {"cloud_segment_list_one_over",
     sessionWith({{"transcriptSegments", kSegmentList}}), QString(int(983'041 - kSegmentListBytes), u'a'), "", false},
    {"local_segments_win_over_cloud_list",
     sessionWith({{"transcript_segments", "[]"}, {"transcriptSegments", kSegmentList}}), QString(983'038, u'a'), "", true},
    {"null_fields_count_zero", sessionWith({{"transcript", nullptr}, {"tempTranscript", nullptr}}),
     QString(983'040, u'a'), "", true},
    {"not_a_map", Json("x"), QString(983'040, u'a'), "", true},
};

TEST(SessionRecordHeldTranscriptBytes, LeaveRoomForTheCleanedPairOrNot) {
    for (const PairCase &c : kPairCases) {
        // The held bytes are measured first and then judged together with the pair. Local segments
        // of two brackets weigh 2 bytes, so 983,038 more still fit, which shows that the longer
        // cloud list beside them is not added.
        EXPECT_EQ(TranscriptWriteGuard::cleanedPairFits(session_record::heldTranscriptBytesOf(c.session), c.cleaned,
                                                        c.cleanedSegments),
                  c.fits)
            << c.name;
    }
}

// The list filter's facts take only the values of the kinds the filter judges: a true flag, a
// positive whole topic id or a cloud topic id that is not blank, and text or whole numbers as held.
TEST(SessionRecordFilterFacts, TakeOnlyTheKindsTheFilterJudges) {
    struct Case {
        const char *name;
        Json session;
        bool shared, filed;
        std::optional<QString> type;
        std::optional<qint64> duration;
        std::optional<QString> date;
    };
    // Text is passed on as held, so the blank before interview remains. The text 3, the numbers 0
    // and -1 and a cloud id of blanks do not file a session, while T1 does, even next to the topic
    // id -1.
    const Case cases[] = {
        {"full", {{"is_shared", true}, {"topic_id", 3}, {"session_type", " interview"}, {"duration", 90}, {"date", "2026-01-01T10:00:00"}},
         true, true, QStringLiteral(" interview"), 90, QStringLiteral("2026-01-01T10:00:00")},
        {"wrong_kinds", {{"is_shared", 1}, {"topic_id", "3"}, {"session_type", 5}, {"duration", 9.5}, {"date", 20260101}},
         false, false, std::nullopt, std::nullopt, std::nullopt},
        {"no_positive_topic_id", {{"topic_id", 0}, {"topic_firestore_id", "  "}, {"topicId", nullptr}}, false, false, std::nullopt,
         std::nullopt, std::nullopt},
        {"cloud_topic_id", {{"topic_id", -1}, {"topic_firestore_id", " T1 "}}, false, true, std::nullopt, std::nullopt, std::nullopt},
        {"cloud_twin_topic_id", {{"topicId", "T1"}}, false, true, std::nullopt, std::nullopt, std::nullopt},
        {"not_a_map", Json::array({1}), false, false, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        const SessionFilterFacts facts = session_record::filterFactsOf(c.session);
        EXPECT_EQ(facts.shared, c.shared) << c.name;
        EXPECT_EQ(facts.filed, c.filed) << c.name;
        EXPECT_EQ(facts.sessionType, c.type) << c.name;
        EXPECT_EQ(facts.duration, c.duration) << c.name;
        EXPECT_EQ(facts.date, c.date) << c.name;
    }
}

}  // namespace

// A topic's background reading keys an earlier session by its cloud id only as non-empty text,
// asks its decision by an id that reads as a whole number, and loads it by a row id only when an
// integer.
TEST(SessionRecordSourceIdentity, ReadsTheIdsAsTheBackgroundReadingTakesThem) {
    struct Case {
        const char *name;
        Json session;
        std::optional<QString> cloudId;
        // Takes what reads as a whole number, so 4.0 gives 4 and the text 12 with blanks around it
        // gives 12. The localId that follows wants an integer as stored and is empty for both.
        std::optional<qint64> looseLocalId;
        std::optional<qint64> localId;
        // A null id gives no value at all and not a JSON null, so a caller has one condition to
        // test.
        std::optional<Json> idAsHeld;
    };
    // A cloud id must be non-empty text: the empty one and the number 9 both give none. The text
    // s-1 under id is not taken for a cloud id either, though it is still handed on as held.
    const Case cases[] = {
        {"integer_id_and_cloud_id", {{"id", 4}, {"firestore_id", "c1"}}, QStringLiteral("c1"), 4, 4, Json(4)},
        {"whole_fraction", {{"id", 4.0}, {"firestore_id", ""}}, std::nullopt, 4, std::nullopt, Json(4.0)},
        {"fraction", {{"id", 4.5}}, std::nullopt, std::nullopt, std::nullopt, Json(4.5)},
        {"text_holding_a_number", {{"id", " 12 "}, {"firestore_id", 9}}, std::nullopt, 12, std::nullopt, Json(" 12 ")},
        {"cloud_id_in_the_id", {{"id", "s-1"}}, std::nullopt, std::nullopt, std::nullopt, Json("s-1")},
        {"null_id", {{"id", nullptr}, {"firestore_id", "c2"}}, QStringLiteral("c2"), std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const session_record::SourceIdentity identity = session_record::sourceIdentityOf(c.session);
        EXPECT_EQ(identity.cloudId, c.cloudId);
        EXPECT_EQ(identity.looseLocalId, c.looseLocalId);
        EXPECT_EQ(identity.localId, c.localId);
        EXPECT_EQ(identity.idAsHeld, c.idAsHeld);
    }
}
