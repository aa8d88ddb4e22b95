// The development cloud's session list: each committed write of a session keeps the user's list
// entry as the cloud side does, so another device lists what this one recorded, renamed, moved or
// deleted.
#include "session_list_projection.h"

#include <gtest/gtest.h>

namespace {

using firebase::Map;
using firebase::Value;

const QString kDb = QStringLiteral("(default)");
const QString kSession = QStringLiteral("users/u1/sessions/s1");
const QString kEntry = QStringLiteral("users/u1/sessionList/s1");

Map recorded() {
    return Map{{"title", Value("Kick-off")},          {"startTime", Value("2026-12-30T09:00:00Z")}, {"duration", Value(qint64(60))},
               {"topicId", Value("t1")},              {"deviceId", Value("d1")},                    {"hasTranscript", Value(true)},
               {"transcript", Value("a long body")}, {"updatedAt", Value("2026-12-30T09:01:00Z")}};
}

TEST(DevCloudSessionList, FollowsEachWriteOfTheSession) {
    struct Step {
        const char *what;
        std::optional<Map> after;  // the session once written; none when deleted
        std::optional<Map> entry;  // the list entry expected then; none when there is none
    };
    Map renamed = recorded();
    renamed.set(QStringLiteral("title"), Value("Budget review"));
    Map moved = renamed;
    moved.remove(QStringLiteral("topicId"));
    moved.set(QStringLiteral("topicOrgId"), Value("org1"));
    const auto listed = [](Map session) {
        session.remove(QStringLiteral("transcript"));  // bodies are read from the session itself
        session.set(QStringLiteral("hasCleanedTranscript"), Value(false));
        return session;
    };
    const std::vector<Step> steps = {
        {"first written: listed", recorded(), listed(recorded())},
        {"renamed", renamed, listed(renamed)},
        {"moved to a team topic", moved, listed(moved)},
        {"deleted: no longer listed", std::nullopt, std::nullopt},
        {"deleted again: nothing to do", std::nullopt, std::nullopt},
    };
    firebase::fake::FakeCloud cloud;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        if (step.after) {
            cloud.putDocument(kDb, kSession, *step.after);
        } else {
            cloud.removeDocument(kDb, kSession);
        }
        followSessionWrite(cloud, kDb, kSession, step.after);
        const std::optional<Map> entry = cloud.document(kDb, kEntry);
        ASSERT_EQ(entry.has_value(), step.entry.has_value());
        if (entry) EXPECT_TRUE(Value(*entry) == Value(*step.entry));
    }
}

// The App never writes the two flags; the entry works them out from the session's bodies, so another
// device lists a recorded session as having a transcript before opening it. The rows are successive
// writes of one session: a flag also drops when its body goes.
TEST(DevCloudSessionList, TheTranscriptFlagsFollowTheSessionsBodies) {
    struct Row {
        const char *what;
        Map bodies;
        bool transcript, cleaned;
    };
    const Value chunks(firebase::Array{Value("Hello everyone."), Value("Let's start.")});
    const std::vector<Row> rows = {
        {"transcript chunks", Map{{"transcript", chunks}}, true, false},
        {"the live text only", Map{{"transcript", Value(firebase::Array{})}, {"tempTranscript", Value("Hello")}}, true, false},
        {"a cleaned transcript", Map{{"transcript", chunks}, {"cleanedTranscript", Value("Hello everyone. Let's start.")}}, true, true},
        {"the cleaned one under its other name", Map{{"transcript", chunks}, {"cleaned_transcript", Value("Hello.")}}, true, true},
        {"bodies emptied: a stale flag does not stand",
         Map{{"transcript", Value("")}, {"hasTranscript", Value(true)}, {"cleanedTranscript", Value(nullptr)}, {"hasCleanedTranscript", Value(true)}},
         false, false},
        {"no body: the session's own flag stands", Map{{"hasTranscript", Value(true)}}, true, false},
        {"no body, a flag that is not a boolean", Map{{"hasTranscript", Value("true")}}, false, false},
        {"nothing", Map{}, false, false},
    };
    firebase::fake::FakeCloud cloud;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Map session{{"title", Value("Kick-off")}, {"startTime", Value("2026-12-30T09:00:00Z")}};
        for (const auto &[key, value] : row.bodies) session.set(key, value);
        cloud.putDocument(kDb, kSession, session);
        followSessionWrite(cloud, kDb, kSession, session);
        const std::optional<Map> entry = cloud.document(kDb, kEntry);
        ASSERT_TRUE(entry);
        EXPECT_TRUE(entry->value(u"hasTranscript") == Value(row.transcript));
        EXPECT_TRUE(entry->value(u"hasCleanedTranscript") == Value(row.cleaned));
        for (const char *body : {"transcript", "tempTranscript", "cleanedTranscript", "cleaned_transcript"})
            EXPECT_FALSE(entry->contains(QString::fromLatin1(body))) << body;
    }
}

TEST(DevCloudSessionList, OtherDocumentsMakeNoEntry) {
    firebase::fake::FakeCloud cloud;
    for (const char *path : {"users/u1/topics/s1", "users/u1/sessions/s1/messages/m1", "orgs/o1/sessions/s1"})
        followSessionWrite(cloud, kDb, QString::fromLatin1(path), recorded());
    EXPECT_TRUE(cloud.documentPaths(kDb).isEmpty());
}

}  // namespace
