// The plan of a merged session, worked out from two saved session maps: joined texts, the date and
// duration, the custom type kept, the topic and the two maps its local row and first cloud document
// are written from.
#include "features/sessions/session_merge_plan_builder.h"

#include <gtest/gtest.h>

using Json = nlohmann::ordered_json;
using namespace session_merge;

namespace {

// Later fields replace the defaults key by key, so a null passed in is stored as null. A test that
// needs a key to be absent has to erase it from the result.
Json source(Json fields) {
    Json s{{"id", 1}, {"date", "2026-03-02T09:00:00.000"}, {"duration", 10}, {"user_id", "u1"}};
    for (auto it = fields.begin(); it != fields.end(); ++it) s[it.key()] = it.value();
    return s;
}

// The empty arguments stand for no chat text, no context snapshot and no topic, so these plans
// depend on the two sources and the type alone.
SessionMergePlan plan(const Json &first, const Json &second, const QString &type = QStringLiteral("business_meetings")) {
    return buildSessionMergePlan(first, second, type, QString(), std::nullopt, std::nullopt, std::nullopt);
}

// The id is repeated in the name, which keeps two snapshots distinct in a failure message.
Json customSnapshot(const char *id) {
    return Json{{"customSessionTypeId", id}, {"name", std::string("Type ") + id}, {"conversationDescription", ""}, {"notesRequest", ""},
                {"notesOutline", Json::array()}, {"quickPrompts", Json::array()}, {"snapshottedAt", "2026-01-01T00:00:00.000Z"}};
}

// The name becomes part of the generated test name, so it must be unique and hold only letters,
// digits and underscores.
struct TextCase {
    const char *name;
    QString first;
    QString second;
    QString want;
};

class MergePlanText : public ::testing::TestWithParam<TextCase> {};

// Presence means a non-empty string, not visible text: three spaces as the first transcript still
// bring in the break, while an empty string leaves the other text untouched.
TEST_P(MergePlanText, JoinsTranscriptsWithOneBreakOnlyBetweenTwoPresentTexts) {
    const TextCase &c = GetParam();
    const SessionMergePlan p = plan(source({{"transcript", c.first.toStdString()}}), source({{"id", 2}, {"transcript", c.second.toStdString()}}));
    EXPECT_EQ(p.transcript, c.want);
}

INSTANTIATE_TEST_SUITE_P(Sessions, MergePlanText,
                         ::testing::Values(TextCase{"both_empty", "", "", ""}, TextCase{"first_empty", "", "two", "two"},
                                           TextCase{"second_empty", "one", "", "one"},
                                           TextCase{"blank_first_kept", "   ", "two", "   \n\n[Session Break]\n\ntwo"},
                                           TextCase{"both", "one", "two", "one\n\n[Session Break]\n\ntwo"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(MergePlan, TakesTheEarlierDateTheSecondOnATieAndTruncatedDurations) {
    // The same instant written in two offsets: the tie goes to the second source.
    const SessionMergePlan tie = plan(source({{"date", "2026-03-02T09:00:00.000Z"}}),
                                      source({{"id", 2}, {"date", "2026-03-02T10:00:00.000+01:00"}, {"duration", nullptr}}));
    // Both dates are 09:00 UTC, so comparing instants could not tell the sources apart. Only the
    // kept offset of 3600 seconds shows that the second was taken.
    EXPECT_EQ(tie.date.offsetFromUtc(), 3600);
    // The second date is 10:00 UTC here, one hour after the first, so the first source wins and
    // its zero offset is kept.
    const SessionMergePlan later = plan(source({{"date", "2026-03-02T09:00:00.000Z"}, {"duration", 12.7}}),
                                        source({{"id", 2}, {"date", "2026-03-02T11:00:00.000+01:00"}}));
    EXPECT_EQ(later.date.toUTC(), QDateTime::fromString("2026-03-02T09:00:00Z", Qt::ISODate).toUTC());
    EXPECT_EQ(later.date.offsetFromUtc(), 0);
    // The key has to be erased because source() would otherwise supply a duration of 10.
    Json noDuration = source({{"id", 2}});
    noDuration.erase("duration");
    // A missing duration adds nothing, and 12.7 is cut to 12 rather than rounded to 13.
    EXPECT_EQ(plan(source({{"duration", 12.7}}), noDuration).duration, 12);
    // Each duration is cut before adding: 12 + 9 = 21. Adding first would give 22.69 and so 22.
    EXPECT_EQ(plan(source({{"duration", 12.7}}), source({{"id", 2}, {"duration", 9.99}})).duration, 21);
}

TEST(MergePlan, ASourceWithoutAReadableDateIsRefused) {
    Json noDate = source({});
    noDate.erase("date");
    // The three forms are a missing key, text that does not parse and a value that is not a
    // string. Each is tried in both positions, so a check on one source alone would not pass.
    for (const Json &bad : {noDate, source({{"date", "yesterday"}}), source({{"date", 42}})}) {
        EXPECT_THROW(plan(source({}), bad), MergeSourceDateError) << bad.dump();
        EXPECT_THROW(plan(bad, source({})), MergeSourceDateError) << bad.dump();
    }
}

// The two sources use different spellings of the notes key, session_notes and sessionNotes, and
// both must be read.
TEST(MergePlan, JoinsPlainAndRichNotesAndDropsNotesWithoutVisibleText) {
    const SessionMergePlan joined = plan(source({{"session_notes", "plain words"}}),
                                         source({{"id", 2}, {"sessionNotes", R"([{"insert":"rich words\n"}])"}}));
    ASSERT_TRUE(joined.sessionNotes);
    const Json ops = Json::parse(joined.sessionNotes->toStdString());
    std::string text;
    // Only the joined text is compared, so the plan may split it into operations in another way
    // without failing here. The plain note gains a line end, which puts the break on a line of its
    // own.
    for (const Json &op : ops) text += op.value("insert", "");
    EXPECT_EQ(text, "plain words\n[Session Break]\nrich words\n");

    // A rich note made of line breaks alone counts as no note, and both output maps then leave the
    // key out instead of storing an empty value.
    const SessionMergePlan empty = plan(source({{"session_notes", R"([{"insert":"\n\n"}])"}}), source({{"id", 2}}));
    EXPECT_FALSE(empty.sessionNotes);
    EXPECT_FALSE(empty.toLocalInsertData(std::nullopt, false, std::nullopt, false, std::nullopt).contains("session_notes"));
    EXPECT_FALSE(empty.toInitialFirestoreData(std::nullopt, "u1").contains(u"session_notes"));
}

TEST(MergePlan, KeepsTheCustomTypeOfTheSourceWhoseBaseTypeWasChosen) {
    // The first snapshot is JSON text under a snake_case key, the second an object under a
    // camelCase key, so both stored forms go through the same choice.
    const Json first = source({{"session_type", "business_meetings"}, {"custom_session_type_snapshot", customSnapshot("c1").dump()}});
    const Json second = source({{"id", 2}, {"sessionType", "sales_meeting"}, {"customSessionTypeSnapshot", customSnapshot("c2")}});
    struct Case {
        const char *type;
        std::optional<QString> want;
    };
    // An empty or blank type falls back to the first source's type and so to c1. The type
    // education matches neither source, and no custom type is kept.
    for (const Case &c : {Case{"", "c1"}, Case{"  ", "c1"}, Case{"sales_meeting", "c2"}, Case{"business_meetings", "c1"},
                          Case{"education", std::nullopt}}) {
        const SessionMergePlan p = plan(first, second, QString::fromLatin1(c.type));
        EXPECT_EQ(p.customSessionTypeSnapshot ? std::optional<QString>(p.customSessionTypeSnapshot->customSessionTypeId) : std::nullopt,
                  c.want)
            << c.type;
    }
    // This source keeps its base type but has no snapshot. Placed first with a blank type, it
    // makes the plan go on to the second source for c1.
    Json bare = second;
    bare.erase("customSessionTypeSnapshot");
    EXPECT_EQ(plan(bare, first, "").customSessionTypeSnapshot->customSessionTypeId, "c1") << "blank type falls back to the second";
}

TEST(MergePlan, ATeamTopicHasNoLocalTopicIdAndTheChatTextReplacesOnlyTheRowsConversations) {
    // Without an id the first source is logged as "unknown" and has no source session id. The
    // second has both ids, and its cloud id is preferred to the local 7.
    Json noIds = source({{"conversations", "Q: old\nA: one"}});
    noIds.erase("id");
    SessionMergePlan p = buildSessionMergePlan(noIds, source({{"id", 7}, {"firestore_id", "cloud-7"}, {"device_id", "desk"}}), "sales_meeting",
                                               "Q: copied\nA: chat", SessionContextSnapshot::none(), QStringLiteral("topic-cloud"),
                                               QStringLiteral("org-1"));
    EXPECT_EQ(p.firstSourceLogId, "unknown");
    EXPECT_FALSE(p.sourceSessionIds[0]);
    EXPECT_EQ(p.sourceSessionIds[1], "cloud-7");
    EXPECT_EQ(p.deviceId, "desk");

    // The last argument is the local topic id. It is passed as 5 although the topic belongs to an
    // organisation, so the null topic_id below shows that the plan withholds it.
    const Json row = p.toLocalInsertData(QStringLiteral("/a/merged.m4a"), true, QStringLiteral("new-doc"), true, 5);
    EXPECT_TRUE(row["topic_id"].is_null());
    EXPECT_EQ(row["topic_firestore_id"], "topic-cloud");
    EXPECT_EQ(row["topic_org_id"], "org-1");
    EXPECT_EQ(row["conversations"], "Q: copied\nA: chat");
    EXPECT_EQ(row["has_modern_chat"], 1);
    EXPECT_EQ(row["title"], "Processing...");
    EXPECT_EQ(row["session_context_snapshot"], SessionContextSnapshot::none().toJsonString().toStdString());

    const firebase::Map doc = p.toInitialFirestoreData(p.deviceId, "u1");
    EXPECT_EQ(doc.value(u"topicId").toString(), "topic-cloud");
    EXPECT_EQ(doc.value(u"topicOrgId").toString(), "org-1");
    // The document keeps the text joined from the sources, while the row above holds the copied
    // chat text.
    EXPECT_EQ(doc.value(u"conversations").toString(), "Q: old\nA: one");
    EXPECT_TRUE(doc.value(u"isMerged").toBool());
    EXPECT_TRUE(doc.value(u"user_todos").isNull());
    // Other keys, such as conversations, sort before userId, so this holds only while the map
    // keeps its insertion order.
    EXPECT_EQ(doc.keys().first(), "userId");

    // With the organisation removed, the same call arguments give the local topic id back.
    p.topicOrgId.reset();
    EXPECT_EQ(p.toLocalInsertData(std::nullopt, false, std::nullopt, false, 5)["topic_id"], 5) << "an own topic keeps its local id";
}

}  // namespace
