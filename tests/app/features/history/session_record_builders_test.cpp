// The maps features build of a saved session from what they know carry the row's key names in
// their order, with nulls kept where the session lacks a value.
#include <gtest/gtest.h>

#include "features/history/session_record_builders_ports.h"
#include "support/scoped_time_zone.h"


#include <functional>
#include <string>

using Json = nlohmann::ordered_json;

namespace {

// Checks, character by character, the JSON maps and rows that the session builders produce. A test
// fills plain structs, runs one builder and compares dump() with a literal; since ordered_json
// keeps insertion order, a moved key fails as surely as a wrong value. The time zone is pinned
// where a builder writes local times. The last test changes a parsed map in place, so the
// positions of untouched keys count as well.
const QDateTime kStart(QDate(2026, 3, 2), QTime(9, 30), Qt::UTC);
const QDateTime kEnd(QDate(2026, 3, 2), QTime(10, 15), Qt::UTC);

// Starts from a session without an ending and applies the edit last, so a case states just what
// differs and may overwrite the defaults.
CompletedSession ended(const std::function<void(CompletedSession &)> &edit) {
    CompletedSession session;
    session.id = 7;
    session.date = kStart;
    session.duration = 45;
    session.title = QStringLiteral("Design review");
    edit(session);
    return session;
}

TEST(CompletedSessionMap, KeepsTheKeyOrderTypesAndNullsOfTheRecordHandedOn) {
    // Berlin is one hour ahead of UTC on this winter day: the end at 10:15 UTC is written as 11:15
    // without a zone, while the start keeps its UTC form with a Z. A machine's own zone would
    // change the former.
    rozi::test::ScopedTimeZone zone("Europe/Berlin");
    struct Case {
        const char *name;
        CompletedSession session;
        const char *expected;
    };
    // The conversations key appears just in the first case, where the edit assigns it. The other
    // cases leave it unset and the map omits the key, unlike nullable keys such as firestore_id,
    // which stay as null.
    const Case cases[] = {
        {"a session that ended empty, with its chat text",
         ended([](CompletedSession &s) { s.conversations = QString(); }),
         R"({"id":7,"firestore_id":null,"date":"2026-03-02T09:30:00Z","duration":45,"title":"Design review","recap":"",)"
         R"("transcript":"","conversations":"","audio_file_path":null,"meeting_minutes":null})"},
        {"a processed session with its notes, owner and custom type",
         ended([](CompletedSession &s) {
             s.firestoreId = QStringLiteral("fs-1");
             s.recap = QStringLiteral("Recap");
             s.transcript = QStringLiteral("Hello");
             s.audioFilePath = QStringLiteral("/rec/a.wav");
             s.meetingMinutes = QStringLiteral("## Minutes");
             // Filling the ending is what adds session_notes, user_id and ended_at; the third case
             // shows the first two as null when just the end time is set.
             CompletedSession::Ending &e = s.ending.emplace();
             e.sessionNotes = QStringLiteral("Notes");
             e.userId = QStringLiteral("u-1");
             e.endedAt = kEnd;
             e.customSessionTypeId = QStringLiteral("ct-1");
             e.sessionType = QStringLiteral("business_meetings");
             // The snapshot leaves in two shapes: JSON text under the snake_case key and a map
             // under the camelCase one, with its name repeated as customSessionTypeName.
             e.customSessionTypeSnapshot = Json{{"customSessionTypeId", "ct-1"}, {"name", "Standup"}};
         }),
         R"({"id":7,"firestore_id":"fs-1","date":"2026-03-02T09:30:00Z","duration":45,"title":"Design review","recap":"Recap",)"
         R"("transcript":"Hello","audio_file_path":"/rec/a.wav","meeting_minutes":"## Minutes","session_notes":"Notes",)"
         R"("user_id":"u-1","ended_at":"2026-03-02T11:15:00","session_type":"business_meetings",)"
         R"("sessionType":"business_meetings","custom_session_type_id":"ct-1","customSessionTypeId":"ct-1",)"
         R"("custom_session_type_snapshot":"{\"customSessionTypeId\":\"ct-1\",\"name\":\"Standup\"}",)"
         R"("customSessionTypeSnapshot":{"customSessionTypeId":"ct-1","name":"Standup"},"customSessionTypeName":"Standup"})"},
        {"a processed session of nobody signed in, without notes or type",
         ended([](CompletedSession &s) { s.ending.emplace().endedAt = kEnd; }),
         R"({"id":7,"firestore_id":null,"date":"2026-03-02T09:30:00Z","duration":45,"title":"Design review","recap":"",)"
         R"("transcript":"","audio_file_path":null,"meeting_minutes":null,"session_notes":null,"user_id":null,)"
         R"("ended_at":"2026-03-02T11:15:00"})"},
    };
    for (const Case &c : cases) EXPECT_EQ(session_record::completedSessionMap(c.session).dump(), c.expected) << c.name;
}

TEST(ImportedTranscriptRow, KeepsTheColumnOrderTypesAndNullsOfTheNewRow) {
    rozi::test::ScopedTimeZone zone("Europe/Berlin");
    ImportedTranscriptSession bare;
    bare.userId = QStringLiteral("u1");
    bare.firestoreId = QStringLiteral("cloud-1");
    // The milliseconds must survive: 09:30:05.120 UTC becomes 10:30:05.120 in local time.
    bare.start = QDateTime(QDate(2026, 3, 2), QTime(9, 30, 5, 120), Qt::UTC);
    bare.duration = 2;
    bare.transcript = QStringLiteral("hello");
    bare.sessionType = QStringLiteral("business_meetings");
    bare.title = QStringLiteral("call.wav");
    ImportedTranscriptSession full = bare;
    // Left alone, the flag is written as the number 0; set, it becomes 1 and not a JSON true.
    full.cloudUploadAllowed = true;
    full.deviceId = QStringLiteral("dev-1");
    full.topicId = 4;
    full.topicFirestoreId = QStringLiteral("topic-4");
    full.sourceUrl = QStringLiteral("https://example.org/m");
    full.customSessionTypeId = QStringLiteral("ct-1");
    full.customSessionTypeSnapshot = Json{{"name", "Standup"}};
    // Its type id has to vanish: both custom type columns come out null, while the team id beside
    // it is still written.
    ImportedTranscriptSession idWithoutSnapshot = bare;
    idWithoutSnapshot.customSessionTypeId = QStringLiteral("ct-1");
    idWithoutSnapshot.topicOrgId = QStringLiteral("org-1");
    struct Case {
        const char *name;
        ImportedTranscriptSession session;
        const char *expected;
    };
    const Case cases[] = {
        {"nothing optional", bare,
         R"({"user_id":"u1","cloud_upload_allowed":0,"firestore_id":"cloud-1","date":"2026-03-02T10:30:05.120","duration":2,)"
         R"("transcript":"hello","session_type":"business_meetings","conversations":"","recap":"","title":"call.wav",)"
         R"("audio_file_path":null,"device_id":null,"topic_id":null,"topic_firestore_id":null,"topic_org_id":null,)"
         R"("source_url":null,"session_context_snapshot":null,"custom_session_type_id":null,"custom_session_type_snapshot":null,)"
         R"("has_modern_chat":1})"},
        {"uploadable, filed, with its source and custom type", full,
         R"({"user_id":"u1","cloud_upload_allowed":1,"firestore_id":"cloud-1","date":"2026-03-02T10:30:05.120","duration":2,)"
         R"("transcript":"hello","session_type":"business_meetings","conversations":"","recap":"","title":"call.wav",)"
         R"("audio_file_path":null,"device_id":"dev-1","topic_id":4,"topic_firestore_id":"topic-4","topic_org_id":null,)"
         R"("source_url":"https://example.org/m","session_context_snapshot":null,"custom_session_type_id":"ct-1",)"
         R"("custom_session_type_snapshot":"{\"name\":\"Standup\"}","has_modern_chat":1})"},
        {"a custom type id without its snapshot is not kept", idWithoutSnapshot,
         R"({"user_id":"u1","cloud_upload_allowed":0,"firestore_id":"cloud-1","date":"2026-03-02T10:30:05.120","duration":2,)"
         R"("transcript":"hello","session_type":"business_meetings","conversations":"","recap":"","title":"call.wav",)"
         R"("audio_file_path":null,"device_id":null,"topic_id":null,"topic_firestore_id":null,"topic_org_id":"org-1",)"
         R"("source_url":null,"session_context_snapshot":null,"custom_session_type_id":null,"custom_session_type_snapshot":null,)"
         R"("has_modern_chat":1})"},
    };
    for (const Case &c : cases) {
        Json row = session_record::importedTranscriptRow(c.session);
        // Compared before the row id is added, because the expected texts hold no id.
        EXPECT_EQ(row.dump(), c.expected) << c.name;
        session_record::setInsertedRowId(row, 12);
        // back() gives the value of the last key, so this also proves that the id was appended and
        // not put first.
        EXPECT_EQ(row.back(), 12) << c.name << ": the local id comes last";
    }
}

TEST(HeldSessionChange, SetsOnlyTheGivenKeysInPlaceAndAddsMissingOnesLast) {
    struct Case {
        const char *name;
        const char *held;
        HeldSessionChange change;
        const char *expected;
    };
    // An unset member of the change leaves its key alone. is_active keeps its second place where
    // it exists and goes to the end, after title, where the held map lacks it.
    const Case cases[] = {
        {"nothing given", R"({"id":3,"is_active":false})", {}, R"({"id":3,"is_active":false})"},
        {"made active where it was not", R"({"id":3,"is_active":false,"title":"T"})", {.active = true},
         R"({"id":3,"is_active":true,"title":"T"})"},
        {"made active, the key missing", R"({"id":3,"title":"T"})", {.active = true}, R"({"id":3,"title":"T","is_active":true})"},
        {"a new recording replaces a null path", R"({"id":3,"audio_file_path":null,"title":"T"})",
         {.audioFilePath = QStringLiteral("/rec/b.wav")}, R"({"id":3,"audio_file_path":"/rec/b.wav","title":"T"})"},
    };
    for (const Case &c : cases) {
        Json session = Json::parse(c.held);
        session_record::applyHeldChange(session, c.change);
        EXPECT_EQ(session.dump(), c.expected) << c.name;
    }
}

}  // namespace
