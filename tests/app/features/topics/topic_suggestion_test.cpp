// The recap's topic suggestion: the candidates offered, the answer mapped back, when the answer is
// stored, and which stored suggestion the session details show.
#include "features/topics/topic_suggestion.h"

#include "support/run_task.h"

#include <QTimeZone>

using Json = nlohmann::ordered_json;
using rozi::test::runTask;

namespace {

// Every topic shares one owner and one updatedAt, so the tests tell them apart by id, cloud id and
// lastSessionDate, which is 1 January 2024 plus `day` days. Topics that leave `day` at 1 tie on
// that date, so a test that checks order has to pass distinct values.
Topic topic(std::optional<qint64> id, const QString &name, std::optional<QString> cloud = std::nullopt, int day = 1) {
    Topic t;
    t.id = id;
    t.userId = QStringLiteral("ada");
    t.name = name;
    t.firestoreId = cloud;
    t.updatedAt = QDateTime(QDate(2024, 1, 1), QTime(9, 0), QTimeZone::utc());
    t.lastSessionDate = QDateTime(QDate(2024, 1, 1).addDays(day), QTime(9, 0), QTimeZone::utc());
    return t;
}

QStringList handlesAndKeys(const Json &candidates) {
    QStringList out;
    for (const Json &c : candidates)
        out << QString::fromStdString(c["handle"].get<std::string>() + "=" + c["key"].get<std::string>());
    return out;
}

}  // namespace

TEST(TopicSuggestionCandidates, OffersTheThirtyMostRecentOwnTopics) {
    std::vector<Topic> topics;
    // The day offset equals the id, so a higher id means a more recent session, and 31 topics are
    // exactly one more than the list may hold.
    for (int i = 1; i <= 31; ++i) topics.push_back(topic(i, "T" + QString::number(i), std::nullopt, i));
    // Day 400 is later than all 31 own topics. If the shared or the team topic were let through,
    // it would come first, so finding local_31 at index 0 proves both the filter and the sort.
    Topic shared = topic(100, QStringLiteral("Shared"), QStringLiteral("s"), 400);
    shared.isShared = true;
    Topic team = topic(std::nullopt, QStringLiteral("Team"), QStringLiteral("t"), 400);
    team.orgId = QStringLiteral("o1");
    topics.push_back(shared);
    topics.push_back(team);
    const Json candidates = topic_suggestion::buildCandidates(topics);
    ASSERT_EQ(candidates.size(), 30u);
    // A topic without a cloud id gets the key "local_" plus its local id. Sorted newest first,
    // index 0 is topic 31 and index 29 is topic 31 - 29 = 2.
    EXPECT_EQ(candidates[0]["key"], "local_31") << "newest session first";
    EXPECT_EQ(candidates[29]["key"], "local_2") << "the oldest of 31 is left out";
    // Handles count positions from 1, whatever the topic's id: index 29 is T30 although its key is
    // local_2.
    EXPECT_EQ(candidates[29]["handle"], "T30");
    EXPECT_TRUE(topic_suggestion::buildCandidates({}).empty());
    EXPECT_EQ(topic_suggestion::promptSegment(Json::array()), QString()) << "no topics, no block";
}

TEST(TopicSuggestionCandidates, WritesNamesOnOneLineWithinTheirLimits) {
    Topic odd = topic(1, QStringLiteral("Q3\n<b>Budget</b>"), QStringLiteral(" c1 "));
    odd.description = QStringLiteral("Quarterly   reviews");
    // Day 0 puts this topic after `odd`, which has day 1, so `odd` is index 0 and T1. The 81
    // characters are one over the limit.
    const Topic longName = topic(2, QString(81, u'n'), QStringLiteral("c2"), 0);
    const Json candidates = topic_suggestion::buildCandidates({odd, longName});
    EXPECT_EQ(candidates[0]["key"], " c1 ") << "the cloud id is used untrimmed";
    const QString name = QString::fromStdString(candidates[0]["name"].get<std::string>());
    EXPECT_FALSE(name.contains(u'\n') || name.contains(u'<') || name.contains(u'>')) << name.toStdString();
    const QString cut = QString::fromStdString(candidates[1]["name"].get<std::string>());
    // The limit includes the ellipsis, which is the last of the 80 characters.
    EXPECT_EQ(cut.size(), 80);
    EXPECT_EQ(cut.right(1), QString(QChar(0x2026)));
    // `candidates` is const, and operator[] on a const object needs the key to exist, so a topic
    // without a description must carry an explicit null.
    EXPECT_EQ(candidates[1]["description"], nullptr);
    const QString block = topic_suggestion::promptSegment(candidates);
    EXPECT_TRUE(block.startsWith(QStringLiteral("\n{user_topics}\nThis list is for classification only.")));
    // Three spaces in the description become one here. The name is taken from the candidate
    // itself, so this line does not fix what replaces the line break and the angle brackets.
    EXPECT_TRUE(block.contains(QStringLiteral("\nT1: ") + name + QStringLiteral(" \u2014 Quarterly reviews\nT2: ")));
    EXPECT_TRUE(block.endsWith(QStringLiteral("\n</user_topics>")));
}

TEST(TopicSuggestionCandidates, MapsOnlyAnExactHandleBack) {
    const Json candidates = topic_suggestion::buildCandidates(
        {topic(1, QStringLiteral("A"), {}, 3), topic(2, QStringLiteral("B"), {}, 2), topic(3, QStringLiteral("C"), QStringLiteral("c3"), 1)});
    // Days 3, 2 and 1 order the topics A, B, C, so T3 is C, and its cloud id comes back as the
    // key. Spaces around the answer are ignored.
    EXPECT_EQ(topic_suggestion::resolve(Json(" T3 "), candidates), QStringLiteral("c3"));
    // A wrong case, a null, a number instead of a string and a handle past the last candidate all
    // give no topic, without an error.
    for (const Json &other : {Json("t3"), Json(nullptr), Json(3), Json("T9")})
        EXPECT_EQ(topic_suggestion::resolve(other, candidates), std::nullopt) << other.dump();
}

TEST(TopicSuggestionPersist, StoresOnlyWhatStillHolds) {
    // The two keys on offer are "c1", from the cloud id, and "local_2", from the local id.
    const std::vector<Topic> topics = {topic(1, QStringLiteral("A"), QStringLiteral("c1")), topic(2, QStringLiteral("B"))};
    const Json unfiled = {{"id", 9}, {"topic_id", nullptr}, {"topic_firestore_id", ""}, {"suggested_topic_id", nullptr}};
    struct Case {
        const char *name;
        bool isRetry;
        Json stateAtEnd;  // what the store reads after the recap
        std::optional<QString> answer;
        // The topics as they stand after the recap; the list given to begin() stays the same in
        // each case.
        std::vector<Topic> current;
        // An empty list means the writer was not called. An element holding nullopt would be a
        // call that clears the stored suggestion.
        std::vector<std::optional<QString>> wantWrites;
    };
    Json filed = unfiled;
    filed["topic_id"] = 1;
    // begin() sees a null suggestion in each case, so "c1" at the end means someone else wrote it
    // in between, and the recap's answer must not replace it.
    Json changed = unfiled;
    changed["suggested_topic_id"] = "c1";
    const Case cases[] = {
        {"a listed topic is stored", false, unfiled, QStringLiteral("local_2"), topics, {QStringLiteral("local_2")}},
        {"filed meanwhile: nothing is written", false, filed, QStringLiteral("c1"), topics, {}},
        {"the user changed the suggestion meanwhile", false, changed, QStringLiteral("local_2"), topics, {}},
        {"a topic deleted meanwhile stores nothing", false, unfiled, QStringLiteral("c1"), {topics[1]}, {}},
        {"no answer and nothing stored: no write", false, unfiled, std::nullopt, topics, {}},
        {"a key never offered is not stored", false, unfiled, QStringLiteral("zz"), topics, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // begin() gets the same list and row each time. What happens during the recap comes in
        // only through the answer, the current topics and the state read at the end.
        std::optional<topic_suggestion::Pending> pending = topic_suggestion::begin(c.isRetry, &topics, unfiled);
        ASSERT_TRUE(pending);
        std::vector<std::optional<QString>> writes;
        const Json state = c.stateAtEnd;
        // A lambda that is a coroutine reads its captures through the lambda object, not from its
        // own frame, so both callbacks have to stay alive until the task has finished.
        runTask(topic_suggestion::persist(
            *pending, c.answer, c.current, [state]() -> QCoro::Task<std::optional<Json>> { co_return state; },
            [&writes](std::optional<QString> value) -> QCoro::Task<void> {
                writes.push_back(value);
                co_return;
            }));
        EXPECT_EQ(writes, c.wantWrites);
    }
    // A later run that finds no topic clears the earlier suggestion.
    Json suggested = unfiled;
    // The row holds "c1" both at begin() and at the end, so nothing counts as changed meanwhile
    // and the missing answer may clear it.
    suggested["suggested_topic_id"] = "c1";
    std::optional<topic_suggestion::Pending> again = topic_suggestion::begin(false, &topics, suggested);
    ASSERT_TRUE(again);
    std::vector<std::optional<QString>> writes;
    runTask(topic_suggestion::persist(
        *again, std::nullopt, topics, [suggested]() -> QCoro::Task<std::optional<Json>> { co_return suggested; },
        [&writes](std::optional<QString> value) -> QCoro::Task<void> {
            writes.push_back(value);
            co_return;
        }));
    // One element holding nullopt: a single clearing write, unlike the case above where nothing
    // was stored and no write happens.
    EXPECT_EQ(writes, (std::vector<std::optional<QString>>{std::nullopt}));

    EXPECT_FALSE(topic_suggestion::begin(true, &topics, unfiled)) << "a retried run never touches the suggestion";
    EXPECT_FALSE(topic_suggestion::begin(false, &topics, filed));
    EXPECT_FALSE(topic_suggestion::begin(false, nullptr, unfiled));
    // A failing write is logged, never thrown.
    EXPECT_NO_THROW(runTask(topic_suggestion::persist(
        *again, QStringLiteral("c1"), topics, [unfiled]() -> QCoro::Task<std::optional<Json>> { co_return unfiled; },
        [](std::optional<QString>) -> QCoro::Task<void> {
            throw std::runtime_error("disk full");
            co_return;
        })));
}

TEST(TopicSuggestionChipRule, ShowsOnlyASuggestionOfAnOwnTopic) {
    Topic seven = topic(7, QStringLiteral("Seven"));
    // This cloud id has the same text as the key of topic 7, and this topic comes first in the
    // list, so a lookup that compared cloud ids with "local_7" would return the wrong one.
    Topic named = topic(8, QStringLiteral("Named"), QStringLiteral("local_7"));
    Topic pending = topic(9, QStringLiteral("Pending"));
    pending.syncDocId = QStringLiteral("sync9");
    Topic shared = topic(10, QStringLiteral("Shared"), QStringLiteral("s10"));
    shared.isShared = true;
    const std::vector<Topic> topics = {named, seven, pending, shared};
    struct Case {
        const char *name;
        Json session;
        const char *want;  // nullptr: none
    };
    // Both spellings of the field names are read. Three of the refused cases point at "sync9",
    // which does match a topic, so it is the session's own state that refuses them, not a failed
    // lookup. A topic_id of 0 counts as a value, not as missing.
    const Case cases[] = {
        {"local_ form matches the local id, never a cloud id of that text", {{"suggested_topic_id", "local_7"}}, "Seven"},
        {"by sync id before the upload", {{"suggestedTopicId", "sync9"}}, "Pending"},
        {"topic_id 0 is filed", {{"topic_id", 0}, {"suggested_topic_id", "sync9"}}, nullptr},
        {"a team session", {{"topicId", ""}, {"topic_org_id", "o1"}, {"suggested_topic_id", "sync9"}}, nullptr},
        {"the row's null hides the document's value", {{"suggested_topic_id", nullptr}, {"suggestedTopicId", "sync9"}}, nullptr},
        {"a shared topic is never suggested", {{"suggested_topic_id", "s10"}}, nullptr},
        {"a deleted topic", {{"suggested_topic_id", "gone"}}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Topic> found = topic_suggestion::resolveSuggestedTopic(c.session, topics);
        // When nothing is found, an empty name is compared, so the test fails with a message
        // instead of reading an empty optional.
        if (!c.want) EXPECT_FALSE(found);
        else EXPECT_EQ(found ? found->name : QString(), QString::fromLatin1(c.want));
    }
}
