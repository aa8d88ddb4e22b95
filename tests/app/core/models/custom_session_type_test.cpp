// The stored forms of custom session types and their snapshots: legacy records still load, odd
// values read with their defaults, and every snapshot reader turns damage into "no snapshot".
#include "core/models/custom_session_type.h"
#include "core/models/custom_session_type_snapshot.h"

#include "app/core/session/custom_session_type_fixture.h"
#include "runtime/clock.h"

#include <firebase/rest_codec.h>

#include <gtest/gtest.h>

#include <QDateTime>

namespace {

using Json = nlohmann::ordered_json;

// The virtual clock's start.
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);

// The payload as the personalization store keeps it: top-level timestamps as UTC time text.
Json storedPayload(const firebase::Map &map) {
    // Key order is kept, because both the map's iteration and the ordered JSON object follow it.
    // Tests that feed the result back through fromMap therefore see the written layout.
    Json out = Json::object();
    for (const auto &[key, value] : map) {
        // A top-level value that yields a timestamp becomes text here, since JSON has no timestamp
        // type of its own. Everything else, including the nested quick prompts, goes through
        // encodePlain, so a timestamp inside a nested value would not get this text form.
        if (const auto t = value.toTimestamp()) out[key.toStdString()] = custom_session_type_values::isoUtcText(*t).toStdString();
        else out[key.toStdString()] = firebase::rest::encodePlain(value);
    }
    return out;
}

// One stored record as JSON text, with the two texts that both the type reader and the snapshot
// reader must produce from it. The name becomes the test's suffix, so it has to be unique and
// limited to letters, digits and underscores.
struct LegacyCase {
    const char *name;
    const char *payload;
    const char *description;
    const char *notesRequest;
};

// The focus parts are trimmed and joined with a line break, so "Decisions" and "  Risks  " give
// "Decisions\nRisks", and a blank part adds no break. Values under the plain text keys keep their
// spaces. The two fallbacks differ on null: a notesRequest key that is present but null blocks the
// focus keys and gives "", while a null conversationDescription still falls back to description.
const LegacyCase kLegacyCases[] = {
    {"older_keys", R"({"description":" Weekly 1:1s ","notesFocus":"Decisions","summaryFocus":"  Risks  "})", " Weekly 1:1s ",
     "Decisions\nRisks"},
    {"empty_focus_leaves_no_break", R"({"notesFocus":"  ","summaryFocus":"Risks"})", "", "Risks"},
    {"null_notes_request_wins_over_focus", R"({"notesRequest":null,"notesFocus":"Decisions"})", "", ""},
    {"current_keys_untrimmed", R"({"conversationDescription":" a ","description":"old","notesRequest":" b "})", " a ", " b "},
    {"null_description_falls_back", R"({"conversationDescription":null,"description":"old"})", "old", ""},
    {"non_text_values_as_text", R"({"conversationDescription":12,"notesRequest":true})", "12", "true"},
};

// The fixture is empty because the cases compare texts only. No time is checked here, so no
// virtual clock is needed.
class CustomSessionTypeLegacy : public ::testing::TestWithParam<LegacyCase> {};

// The same parsed record goes through both readers. The type is checked against the table and the
// snapshot against the type, so a legacy rule changed in just one of the readers fails here.
TEST_P(CustomSessionTypeLegacy, TypeAndSnapshotReadTheSameTexts) {
    const Json map = Json::parse(GetParam().payload);
    const CustomSessionType type = CustomSessionType::fromMap(QStringLiteral("t1"), map);
    EXPECT_EQ(type.conversationDescription, QString::fromUtf8(GetParam().description));
    EXPECT_EQ(type.notesRequest, QString::fromUtf8(GetParam().notesRequest));
    const auto snapshot = CustomSessionTypeSnapshot::fromUnknown(map);
    // The assertion must stop the test when there is no snapshot, because the lines below
    // dereference the optional.
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->conversationDescription, type.conversationDescription);
    EXPECT_EQ(snapshot->notesRequest, type.notesRequest);
}

INSTANTIATE_TEST_SUITE_P(Models, CustomSessionTypeLegacy, ::testing::ValuesIn(kLegacyCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The payload holds at most the version key, and want is the integer that the reader must give for
// it.
struct VersionCase {
    const char *name;
    const char *payload;
    qint64 want;
};

// Fractions are cut towards zero: 3.9 gives 3 and -1.5 gives -1, where rounding down would give
// -2. A double beyond the integer range is held at the largest qint64 instead of being converted,
// since such a conversion is undefined in C++. Text counts only when it is a number, and true
// reads as 0, not 1.
const VersionCase kVersionCases[] = {
    {"integer", R"({"interpretationVersion":2})", 2},
    {"number_text", R"({"interpretationVersion":"7"})", 7},
    {"fraction_truncated", R"({"interpretationVersion":3.9})", 3},
    {"negative_fraction_truncated", R"({"interpretationVersion":-1.5})", -1},
    {"huge_double_held", R"({"interpretationVersion":1e300})", std::numeric_limits<qint64>::max()},
    {"other_text", R"({"interpretationVersion":"two"})", 0},
    {"bool", R"({"interpretationVersion":true})", 0},
    {"missing", R"({})", 0},
};

class CustomSessionTypeVersion : public ::testing::TestWithParam<VersionCase> {};

// None of these payloads may throw. An unreadable version falls back to 0, unlike an unreadable
// time text, which is an error.
TEST_P(CustomSessionTypeVersion, ReadsAsAnInteger) {
    EXPECT_EQ(CustomSessionType::fromMap(QStringLiteral("t1"), Json::parse(GetParam().payload)).interpretationVersion,
              GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Models, CustomSessionTypeVersion, ::testing::ValuesIn(kVersionCases),
                         [](const auto &info) { return std::string(info.param.name); });

// One record mixes wrong types, nulls and blanks, which shows that each field falls back by itself
// and that a bad field does not spoil its neighbours.
TEST(CustomSessionTypeStored, OddValuesReadWithTheirDefaults) {
    // The clock has to be in place before fromMap runs, because the reader takes the current time
    // for dates it cannot use, and the checks compare with the exact start time.
    ScopedVirtualClock clock;
    const Json map = Json::parse(R"({
        "name": 5, "iconKey": null, "notesOutline": [" Data ", "", null, 3, "  "],
        "quickPrompts": [{"label": "  Risk check ", "prompt": "Any risk?"}, {"label": "", "prompt": "x"}, "plain"],
        "createdAt": "", "updatedAt": 17})");
    const CustomSessionType type = CustomSessionType::fromMap(QStringLiteral("id-1"), map);
    EXPECT_EQ(type.id, u"id-1");
    // A number under name is turned into its text, whereas the null iconKey and the missing
    // baseSessionType take their fixed defaults.
    EXPECT_EQ(type.name, u"5");
    EXPECT_EQ(type.iconKey, u"sparkles");
    EXPECT_EQ(type.baseSessionType, u"business_meetings");
    // Of the five entries two remain: " Data " is trimmed and 3 becomes "3", while "", null and "
    // " are dropped.
    EXPECT_EQ(type.notesOutline, (QStringList{QStringLiteral("Data"), QStringLiteral("3")}));
    // The prompt with an empty label and the bare string "plain" are both dropped, which leaves
    // one. The size is asserted first because the next line indexes the list.
    ASSERT_EQ(type.quickPrompts.size(), 1);
    EXPECT_EQ(type.quickPrompts[0], (CustomQuickPrompt{QStringLiteral("Risk check"), QStringLiteral("Any risk?")}));
    // An empty text and a number both count as no time and read as the clock's time. Only a
    // non-empty text that cannot be parsed is refused, as the test for unparsable time text shows.
    EXPECT_EQ(type.createdAt.toMilliseconds(), kNow.toMSecsSinceEpoch());
    EXPECT_EQ(type.updatedAt.toMilliseconds(), kNow.toMSecsSinceEpoch());

    // A payload that is not an object reads as an empty one.
    EXPECT_EQ(CustomSessionType::fromMap(QStringLiteral("x"), Json::array()).iconKey, u"sparkles");
}

// Writes a type to its map, turns that into the stored payload and reads it back, which ties the
// key names, the time format and the reader together.
TEST(CustomSessionTypeStored, StoredFormRoundTripsWithMicroseconds) {
    CustomSessionType type = rozi::test::therapySessionType();
    // The nanoseconds are chosen to have digits below a microsecond: 123'456'789 is written as
    // .123456, so the last 789 are lost on the way. The second time has no fraction and is written
    // with three zeros.
    type.createdAt = firebase::Timestamp{1'760'000'000, 123'456'789};
    type.updatedAt = firebase::Timestamp{1'760'000'001, 0};

    const firebase::Map map = type.toMap();
    // The id is not among the keys. It travels beside the map and has to be handed to fromMap
    // separately, as the last line of this test does.
    EXPECT_EQ(map.keys(), (QStringList{"name", "iconKey", "baseSessionType", "conversationDescription", "notesRequest",
                                       "notesOutline", "quickPrompts", "interpretationVersion", "createdAt", "updatedAt"}));
    // Checked on the typed value, because a version stored as a double could still read back as
    // the same number and go unnoticed.
    EXPECT_TRUE(map.value(u"interpretationVersion").isInteger());

    const Json stored = storedPayload(map);
    EXPECT_EQ(stored["createdAt"], "2025-10-09T08:53:20.123456Z");
    EXPECT_EQ(stored["updatedAt"], "2025-10-09T08:53:21.000Z");
    EXPECT_EQ(stored["quickPrompts"].dump(), R"([{"label":"Risk check","prompt":"Did the client mention any risk?"}])");

    // Everything but the lost nanoseconds must survive, so the expectation is a copy of the
    // original with only createdAt cut down.
    CustomSessionType expected = type;
    expected.createdAt = firebase::Timestamp{1'760'000'000, 123'456'000};  // kept to the microsecond
    EXPECT_EQ(CustomSessionType::fromMap(type.id, stored), expected);
}

// Each key is spoiled alone in an otherwise empty map, so both dates are shown to raise the error
// independently. The snapshot reader treats the same kind of damage differently and returns no
// snapshot.
TEST(CustomSessionTypeStored, UnparsableTimeTextIsAnError) {
    for (const char *key : {"createdAt", "updatedAt"}) {
        Json map = Json::object();
        map[key] = "yesterday";
        EXPECT_THROW(CustomSessionType::fromMap(QStringLiteral("t"), map), CustomSessionTypeTimeError) << key;
    }
}

// A member of Changes that is left unset means "keep", so notesRequest and the version come
// through untouched although only the name and update time are named.
TEST(CustomSessionTypeStored, CopyWithKeepsIdAndCreationAndUnsetValues) {
    CustomSessionType type;
    type.id = QStringLiteral("a");
    type.notesRequest = QStringLiteral("keep me");
    type.interpretationVersion = 2;
    type.createdAt = firebase::Timestamp{10, 0};
    CustomSessionType::Changes changes;
    changes.name = QStringLiteral("New");
    changes.updatedAt = firebase::Timestamp{20, 0};
    const CustomSessionType copy = type.copyWith(changes);
    EXPECT_EQ(copy.id, u"a");
    EXPECT_EQ(copy.name, u"New");
    EXPECT_EQ(copy.notesRequest, u"keep me");
    EXPECT_EQ(copy.interpretationVersion, 2);
    EXPECT_EQ(copy.createdAt, (firebase::Timestamp{10, 0}));
    EXPECT_EQ(copy.updatedAt, (firebase::Timestamp{20, 0}));
}

// The quotes in the name force escaping in the JSON text, and 5'000'000 nanoseconds are exactly 5
// ms, so the time is written as .005 with three digits. The values are given by position and must
// follow the member order of the struct.
CustomSessionTypeSnapshot sampleSnapshot() {
    return {QStringLiteral("id-1"),
            QStringLiteral("Therapy \"session\""),
            QStringLiteral("Weekly"),
            QStringLiteral("DAP"),
            {QStringLiteral("Data"), QStringLiteral("Plan")},
            {{QStringLiteral("Risk"), QStringLiteral("Any risk?")}},
            firebase::Timestamp{1'760'000'000, 5'000'000}};
}

// The text is compared character by character, so a changed key order, added whitespace or another
// time format fails even if the reader would still accept it.
TEST(CustomSessionTypeSnapshotForms, JsonTextIsCompactInKeyOrderAndReadsBack) {
    const CustomSessionTypeSnapshot snapshot = sampleSnapshot();
    EXPECT_EQ(snapshot.toJsonString(),
              QStringLiteral(R"({"customSessionTypeId":"id-1","name":"Therapy \"session\"","conversationDescription":"Weekly",)"
                             R"("notesRequest":"DAP","notesOutline":["Data","Plan"],"quickPrompts":[{"label":"Risk","prompt":"Any risk?"}],)"
                             R"("snapshottedAt":"2025-10-09T08:53:20.005Z"})"));
    EXPECT_EQ(CustomSessionTypeSnapshot::fromJsonStringOrNull(snapshot.toJsonString()), snapshot);

    // The number of digits depends on whole microseconds. 5'000'700 ns is 5 ms and 700 ns, and the
    // 700 ns vanish, giving .005. 5'001'000 ns is 5001 microseconds, which needs six digits,
    // .005001.
    CustomSessionTypeSnapshot micro = snapshot;
    micro.snapshottedAt.nanoseconds = 5'000'700;  // below a microsecond: not kept, milliseconds only
    EXPECT_EQ(micro.toJsonMap()["snapshottedAt"], "2025-10-09T08:53:20.005Z");
    micro.snapshottedAt.nanoseconds = 5'001'000;
    EXPECT_EQ(micro.toJsonMap()["snapshottedAt"], "2025-10-09T08:53:20.005001Z");
}

// A snapshot may arrive as a cloud map, a JSON object or a JSON string that itself contains the
// object's text. fromUnknown has to give an equal snapshot for all three.
TEST(CustomSessionTypeSnapshotForms, CloudMapAndJsonMapGiveTheSameSnapshot) {
    const CustomSessionTypeSnapshot snapshot = sampleSnapshot();
    const firebase::Map cloud = snapshot.toFirestoreMap();
    EXPECT_EQ(cloud.keys(), (QStringList{"customSessionTypeId", "name", "conversationDescription", "notesRequest", "notesOutline",
                                         "quickPrompts", "snapshottedAt"}));
    // The cloud form keeps a real timestamp where the JSON form has text, so the reader must
    // accept both kinds under the same key.
    ASSERT_TRUE(cloud.value(u"snapshottedAt").toTimestamp());
    EXPECT_EQ(CustomSessionTypeSnapshot::fromUnknown(firebase::Value(cloud)), snapshot);
    EXPECT_EQ(CustomSessionTypeSnapshot::fromUnknown(snapshot.toJsonMap()), snapshot);
    EXPECT_EQ(CustomSessionTypeSnapshot::fromUnknown(Json(snapshot.toJsonString().toStdString())), snapshot);
}

// The value is ready-made JSON, not text to parse, because several cases depend on whether the
// reader gets a string or a structure.
struct UnreadableCase {
    const char *name;
    Json value;
};

class CustomSessionTypeSnapshotUnreadable : public ::testing::TestWithParam<UnreadableCase> {};

// No case may throw: the caller gets an empty optional for damage of any of these kinds.
TEST_P(CustomSessionTypeSnapshotUnreadable, GivesNoSnapshot) {
    EXPECT_FALSE(CustomSessionTypeSnapshot::fromUnknown(GetParam().value));
}

// Json(...) around a text makes a JSON string, while Json::parse makes the structure itself. An
// unreadable time therefore reaches the reader on both routes, once inside text that must first be
// decoded and once in a decoded map.
INSTANTIATE_TEST_SUITE_P(
    Models, CustomSessionTypeSnapshotUnreadable,
    ::testing::Values(UnreadableCase{"null", Json(nullptr)}, UnreadableCase{"blank_text", Json("  \n ")},
                      UnreadableCase{"not_json", Json("{name: x")}, UnreadableCase{"json_array_text", Json("[1,2]")},
                      UnreadableCase{"array", Json::array({1})}, UnreadableCase{"number", Json(3)},
                      UnreadableCase{"bad_time_text", Json(R"({"name":"x","snapshottedAt":"not a time"})")},
                      UnreadableCase{"bad_time_map", Json::parse(R"({"name":"x","snapshottedAt":"13/13/2025"})")}),
    [](const auto &info) { return std::string(info.param.name); });

// A missing time is not damage, unlike an unreadable one: the snapshot is kept and dated with the
// clock's time. An outline that is text and not a list becomes empty, and a prompt of only spaces
// drops its whole entry.
TEST(CustomSessionTypeSnapshotForms, MissingTimeReadsAsNowAndOddPartsAreDropped) {
    ScopedVirtualClock clock;
    const auto snapshot = CustomSessionTypeSnapshot::fromUnknown(
        Json::parse(R"({"customSessionTypeId":"c","notesOutline":"Data","quickPrompts":[{"label":"L","prompt":" "}]})"));
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->snapshottedAt.toMilliseconds(), kNow.toMSecsSinceEpoch());
    EXPECT_TRUE(snapshot->notesOutline.isEmpty());
    EXPECT_TRUE(snapshot->quickPrompts.isEmpty());
    EXPECT_FALSE(CustomSessionTypeSnapshot::fromJsonStringOrNull(std::nullopt));
}

TEST(CustomSessionTypeSnapshotForms, FromTypeCopiesTheTypeAtTheCurrentTime) {
    ScopedVirtualClock clock;
    CustomSessionType type;
    type.id = QStringLiteral("c1");
    type.name = QStringLiteral("Therapy");
    type.notesOutline = {QStringLiteral("Data")};
    // Creation is set far from the clock's start, so a snapshot that copied this time instead of
    // taking the current one would fail the last check.
    type.createdAt = firebase::Timestamp{1, 0};
    const CustomSessionTypeSnapshot snapshot = CustomSessionTypeSnapshot::from(type);
    EXPECT_EQ(snapshot.customSessionTypeId, u"c1");
    EXPECT_EQ(snapshot.name, u"Therapy");
    EXPECT_EQ(snapshot.notesOutline, type.notesOutline);
    EXPECT_EQ(snapshot.snapshottedAt.toMilliseconds(), kNow.toMSecsSinceEpoch());
}

}  // namespace
