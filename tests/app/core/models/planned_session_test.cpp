// The plan record: its stored JSON form, the three timestamp forms it reads, its copy rules and the
// record id that wins over the payload's own.
#include "core/models/planned_session.h"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

// Only the required values are set. The 123 extra microseconds in updatedAt make a loss of
// precision visible, since they must appear as .000123 in the text.
PlannedSession bare() {
    PlannedSession p;
    p.id = QStringLiteral("p1");
    p.title = QStringLiteral("Weekly");
    p.createdAt = firebase::Timestamp::fromMilliseconds(1'700'000'000'000);
    p.updatedAt = firebase::Timestamp::fromMicroseconds(1'700'000'000'000'123);
    return p;
}

// connectionId is left empty on purpose, so the JSON check covers a null inside the nested link.
// The values follow the member order.
PlannedSessionCalendarLink link() {
    return {QStringLiteral("google"), std::nullopt, QStringLiteral("ev1"), QStringLiteral("series"),
            firebase::Timestamp::fromMilliseconds(1'700'003'600'000), {QStringLiteral("k1"), QStringLiteral("k2")},
            QStringLiteral("Standup")};
}

// Absent values are written as null and not left out, so the set of keys stays the same for every
// plan. The reader relies on that: a missing notes key is refused in the test of mistyped keys.
TEST(PlannedSessionRecord, APlanWithoutOptionalValuesWritesSeventeenKeysInOrderAndReadsBackEqual) {
    const PlannedSession plan = bare();
    const Json json = plan.toJson();
    std::vector<std::string> keys;
    int nulls = 0;
    for (auto it = json.begin(); it != json.end(); ++it) {
        keys.push_back(it.key());
        // The bool adds 1 for each null value, which gives the count compared below.
        nulls += it->is_null();
    }
    const std::vector<std::string> want{"id", "title", "notes", "topicLocalId", "topicFirestoreId", "topicOrgId",
                                        "sessionType", "customSessionTypeId", "contextId", "language", "saveAudio",
                                        "transcriptSource", "plannedStart", "createdAt", "updatedAt", "calendarLink",
                                        "prepped"};
    EXPECT_EQ(keys, want);
    EXPECT_EQ(nulls, 12);
    EXPECT_EQ(json["updatedAt"], "2023-11-14T22:13:20.000123Z");
    EXPECT_EQ(PlannedSession::fromJson(json), plan);

    // saveAudio is set to false and not left unset, because a reader or writer that confused the
    // two would lose the user's choice.
    PlannedSession full = plan;
    full.calendarLink = link();
    full.topicLocalId = 7;
    full.saveAudio = false;
    full.prepped = true;
    full.plannedStart = firebase::Timestamp::fromMilliseconds(1'700'003'600'000);
    EXPECT_EQ(PlannedSession::fromJson(full.toJson()), full);
    // Inside the link the original start is a number of milliseconds, like plannedStart, while the
    // plan's createdAt and updatedAt are text.
    const Json linkJson = full.toJson()["calendarLink"];
    EXPECT_EQ(linkJson.dump(), R"({"provider":"google","connectionId":null,"eventId":"ev1","recurringEventId":"series",)"
                               R"("originalStart":1700003600000,"meetingKeys":["k1","k2"],"eventTitle":"Standup"})");
}

// 1500 microseconds become 1 ms. For times before 1970 the direction matters: -500 microseconds
// become -1, where cutting towards zero would give 0.
TEST(PlannedSessionRecord, StartsAreWrittenAsMillisecondsRoundedTowardsThePast) {
    PlannedSession plan = bare();
    plan.plannedStart = firebase::Timestamp::fromMicroseconds(1500);
    EXPECT_EQ(plan.toJson()["plannedStart"], 1);
    plan.plannedStart = firebase::Timestamp::fromMicroseconds(-500);
    EXPECT_EQ(plan.toJson()["plannedStart"], -1);
}

// A text with an offset is converted, so 10:00 at +02:00 equals 08:00 UTC. The plain number in the
// bad list is that same instant in milliseconds and is still refused, since numbers are accepted
// only for starts.
TEST(PlannedSessionRecord, TimestampsReadFromTextOrCloudTimestampsOnly) {
    const firebase::Timestamp eight = *firebase::Timestamp::parseRfc3339(u"2025-03-04T08:00:00Z");
    EXPECT_EQ(PlannedSession::readTimestamp(Json("2025-03-04T10:00:00+02:00")), eight);
    EXPECT_EQ(PlannedSession::readTimestamp(firebase::Value(eight)), eight);
    EXPECT_EQ(PlannedSession::readTimestamp(firebase::Value(QStringLiteral("2025-03-04T10:00:00+02:00"))), eight);
    for (const Json &bad : {Json(1741075200000), Json(nullptr), Json("yesterday"), Json::object()}) {
        try {
            PlannedSession::readTimestamp(bad);
            // Reached only when nothing was thrown. It records the failure and lets the remaining
            // values run.
            ADD_FAILURE() << bad.dump();
        } catch (const PlannedSessionFormatError &e) {
            EXPECT_STREQ(e.what(), "Invalid Planned Session timestamp");
        }
    }
    Json missing = bare().toJson();
    missing.erase("createdAt");
    EXPECT_THROW(PlannedSession::fromJson(missing), PlannedSessionFormatError);
}

// Each case spoils one key of a valid record, so the error can come only from that key.
TEST(PlannedSessionRecord, MistypedKeysFailTheRead) {
    struct Case {
        const char *name;
        std::function<void(Json &)> spoil;
    };
    const std::vector<Case> cases{
        {"title not text", [](Json &j) { j["title"] = 3; }},
        {"notes missing", [](Json &j) { j.erase("notes"); }},
        {"language a number", [](Json &j) { j["language"] = 1; }},
        {"saveAudio text", [](Json &j) { j["saveAudio"] = "yes"; }},
        {"plannedStart a fraction", [](Json &j) { j["plannedStart"] = 1.5; }},
        {"plannedStart out of range", [](Json &j) { j["plannedStart"] = 9'000'000'000'000'000; }},
        {"link meeting key a number", [](Json &j) { j["calendarLink"]["meetingKeys"] = Json::array({"a", 1}); }},
        {"link without event id", [](Json &j) { j["calendarLink"].erase("eventId"); }},
        {"link a list", [](Json &j) { j["calendarLink"] = Json::array(); }},
    };
    // The link has to be present, because several cases change keys inside it. With a null link
    // they would create a new object and not damage an existing one.
    PlannedSession linked = bare();
    linked.calendarLink = link();
    for (const Case &c : cases) {
        // The JSON is written anew for every case, so earlier damage does not carry over.
        Json json = linked.toJson();
        c.spoil(json);
        EXPECT_THROW(PlannedSession::fromJson(json), PlannedSessionFormatError) << c.name;
    }
}

// An empty optional has two meanings here. For an optional field such as language or calendarLink
// it clears the value when given, and leaving the field out keeps it. The title cannot be empty in
// this sense, so an empty optional keeps "Weekly".
TEST(PlannedSessionRecord, CopyWithKeepsWhatIsNotGivenAndClearsOnlyOptionalFields) {
    PlannedSession plan = bare();
    plan.calendarLink = link();
    plan.language = QStringLiteral("de");
    EXPECT_EQ(plan.copyWith({}), plan);
    EXPECT_FALSE(plan.copyWith({.calendarLink = std::nullopt}).calendarLink);
    EXPECT_EQ(plan.copyWith({.title = std::nullopt}).title, QStringLiteral("Weekly"));
    const PlannedSession changed = plan.copyWith({.title = QStringLiteral("New"), .language = std::nullopt});
    EXPECT_EQ(changed.title, QStringLiteral("New"));
    EXPECT_FALSE(changed.language);
    EXPECT_EQ(changed.calendarLink, plan.calendarLink);
    EXPECT_EQ(changed.id, plan.id);
}

// The payload is valid apart from carrying a different id, so the result shows which of the two is
// taken.
TEST(PlannedSessionRecord, TheRecordIdWinsOverThePayloadsId) {
    Json payload = bare().toJson();
    payload["id"] = "other";
    EXPECT_EQ(PlannedSession::fromRecord(QStringLiteral("p9"), payload).id, QStringLiteral("p9"));
    EXPECT_STREQ(PlannedSessionGone(QStringLiteral("p9")).what(), "PlannedSessionGone(p9)");
}

// A notes document nests a few levels: a text nested deeper is plain text, refused before it is
// walked, and becomes the first line of a new document.
TEST(PlannedSessionNotes, TextNestedPastADocumentsFewLevelsIsPlainText) {
    // Builds a one-entry document whose attribute holds the given number of nested lists. The
    // outer list, the entry and its attributes already make three levels, so 5 gives eight in all
    // and is accepted, while 6 gives nine and is refused.
    const auto nesting = [](int levels) {
        return QStringLiteral(R"([{"insert":"x\n","attributes":{"k":)") + QString(levels, u'[') + QString(levels, u']') +
               QStringLiteral("}}]");
    };
    EXPECT_TRUE(isRichTextNotesDocument(nesting(5)));
    // An accepted document is returned as it is, character for character, and not encoded again.
    EXPECT_EQ(plannedNotesDocument(nesting(5)), nesting(5));
    for (const int levels : {6, 100000}) {
        const QString deep = nesting(levels);
        EXPECT_FALSE(isRichTextNotesDocument(deep)) << levels;
        // The expected document is built with the JSON library so that the quotes and backslashes
        // in the text are escaped properly. A line break is added to the text, as the single entry
        // must end its line.
        Json wrapped = Json::array();
        wrapped.push_back({{"insert", (deep + QLatin1Char('\n')).toStdString()}});
        EXPECT_EQ(plannedNotesDocument(deep), QString::fromStdString(wrapped.dump())) << levels;
    }
}

}  // namespace
