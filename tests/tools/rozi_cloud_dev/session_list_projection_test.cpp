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

TEST(DevCloudSessionList, OtherDocumentsMakeNoEntry) {
    firebase::fake::FakeCloud cloud;
    for (const char *path : {"users/u1/topics/s1", "users/u1/sessions/s1/messages/m1", "orgs/o1/sessions/s1"})
        followSessionWrite(cloud, kDb, QString::fromLatin1(path), recorded());
    EXPECT_TRUE(cloud.documentPaths(kDb).isEmpty());
}

}  // namespace
