// How highlights read on screen: the row and detail time labels, the two share texts, the session
// and topic keys and lookups, the time-and-duration line, the groupings and the master-detail
// placement.
#include "features/highlights/highlight_presentation.h"

#include <gtest/gtest.h>

namespace {

using namespace highlight_view;
using Json = nlohmann::ordered_json;

// Builds a highlight from its two session ids, cloud id first and optional local id second; the
// other fields keep their defaults.
Highlight highlight(QString sessionFirestoreId, std::optional<QString> sessionId = std::nullopt) {
    Highlight h;
    h.sessionFirestoreId = std::move(sessionFirestoreId);
    h.localSessionId = std::move(sessionId);
    return h;
}

// Pins both labels at their edges. The row label is whole minutes rounded down and held between 1
// and 999, so 119,999 ms still reads 1m and twenty hours, 1200 minutes, reads 999m. The detail
// label drops part seconds and does not roll minutes into hours: 7,384,000 ms is 123 minutes and 4
// seconds, shown as 123:04, and it has no upper cap.
TEST(AppHighlightsPresentation, TimeLabels) {
    struct Case {
        const char *name;
        qint64 ms;
        const char *row;
        const char *detail;
    };
    const Case cases[] = {
        {"start_of_session", 0, "1m", "00:00"},
        {"nine_seconds", 9'000, "1m", "00:09"},
        {"thirty_seconds", 30'000, "1m", "00:30"},
        {"fifty_nine_seconds", 59'000, "1m", "00:59"},
        {"one_minute_five", 65'000, "1m", "01:05"},
        {"just_under_two_minutes", 119'999, "1m", "01:59"},
        {"hundred_minutes", 100 * 60'000, "100m", "100:00"},
        {"two_hours_three_minutes_four_seconds", (2 * 3600 + 3 * 60 + 4) * 1000LL, "123m", "123:04"},
        {"two_hours_five_minutes", 125 * 60'000, "125m", "125:00"},
        {"twenty_hours", 20 * 3600'000LL, "999m", "1200:00"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(rowTimeLabel(c.ms), QString::fromLatin1(c.row)) << c.name;
        EXPECT_EQ(detailTimeLabel(c.ms), QString::fromLatin1(c.detail)) << c.name;
    }
}

// Both quotes are set, so the full text proves that the cleaned one is preferred. The full text
// ends with a newline and the card text does not, and the session id fs-s1 must appear in neither.
TEST(AppHighlightsPresentation, ShareTextsAreExactAndLeaveTheSessionOut) {
    Highlight h = highlight("fs-s1");
    h.title = "Budget";
    h.mainIdea = "Cut travel.";
    h.rawQuote = "um we should cut travel";
    h.cleanedQuote = "We should cut travel.";
    h.aiInsight = "Saves 10%.";
    EXPECT_EQ(shareText(h), QString("Budget\n\nMain Idea: Cut travel.\n\nQuote: \"We should cut travel.\"\n\nAnalysis: Saves 10%.\n"));
    EXPECT_EQ(cardShareText(h), QString("Budget\n\nCut travel."));
}

TEST(AppHighlightsPresentation, TitleAndSectionsFallBack) {
    // The placeholders are localized, so the test fixes English to compare them literally.
    const AppLocalizations texts = lookupAppLocalizations({"en", ""});
    Highlight h;
    h.mainIdea = "The idea";
    h.rawQuote = "raw words";
    EXPECT_EQ(displayTitle(h), "The idea") << "an empty title shows the main idea";
    SectionTexts sections = sectionTexts(h, texts);
    EXPECT_EQ(sections.quote, "raw words") << "no cleaned quote: the raw one";
    EXPECT_EQ(sections.insight, "No analysis available.");
    // With the raw quote and the main idea gone, the section texts switch to placeholders, while
    // the title has no placeholder and stays empty.
    h.rawQuote.clear();
    h.mainIdea.clear();
    sections = sectionTexts(h, texts);
    EXPECT_EQ(sections.mainIdea, "No main idea available.");
    EXPECT_EQ(sections.quote, "No original context available.");
    EXPECT_EQ(displayTitle(h), "");
}

TEST(AppHighlightsPresentation, SessionAndTopicKeys) {
    // The cloud session id wins over the local one, and a highlight with neither falls under the
    // literal key unknown.
    EXPECT_EQ(sessionKeyOf(highlight("fs-1", QString("7"))), "fs-1");
    EXPECT_EQ(sessionKeyOf(highlight("", QString("7"))), "7");
    EXPECT_EQ(sessionKeyOf(highlight("")), "unknown");

    // One session document with the two ids derived from it: the key its topic groups under and
    // the id its badge looks up. The two can differ for the same session.
    struct Case {
        const char *name;
        Json session;
        const char *groupKey;
        const char *badgeId;
    };
    // Cloud ids come before local ones, and both spellings of the local id count. The camel-case
    // cloud id serves only the grouping, so in that row the key is t-c while the badge falls to
    // topicId 5. A JSON null falls through to the next id, and numbers are compared as text.
    const Case cases[] = {
        {"cloud_id_first", {{"topic_firestore_id", "t-fs"}, {"topic_id", 4}}, "t-fs", "t-fs"},
        {"camel_cloud_id_groups_but_no_badge", {{"topicFirestoreId", "t-c"}, {"topicId", 5}}, "t-c", "5"},
        {"null_is_absent", {{"topic_firestore_id", nullptr}, {"topic_id", 4}}, "4", "4"},
        {"local_camel_id", {{"topicId", "9"}}, "9", "9"},
        {"none", {{"title", "x"}}, "uncategorized", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(topicKeyOfSession(&c.session), QString::fromLatin1(c.groupKey)) << c.name;
        EXPECT_EQ(badgeTopicIdOfSession(&c.session), QString::fromLatin1(c.badgeId)) << c.name;
    }
    EXPECT_EQ(topicKeyOfSession(nullptr), "uncategorized");

    // A topic can be found by its cloud id or its local id. The second topic leaves its trailing
    // fields at their defaults, so the empty-key check below proves that a blank key does not
    // match a topic without a cloud id.
    const std::vector<topics::ListedTopic> topics = {{"3", "Budget", std::nullopt, "t-fs", "#FF0000", ""}, {"9", "Hiring"}};
    EXPECT_EQ(findTopic(topics, "t-fs")->name, "Budget");
    EXPECT_EQ(findTopic(topics, "9")->name, "Hiring");
    EXPECT_FALSE(findTopic(topics, "").has_value());
    EXPECT_FALSE(findTopic(topics, "t-x").has_value());
}

TEST(AppHighlightsPresentation, SessionLookupByEitherIdAsText) {
    // The ids are JSON numbers here but are looked up as text. The second session has a null cloud
    // id, so it can be reached only through its local one.
    const std::vector<Json> sessions = {{{"id", 7}, {"firestore_id", "fs-7"}, {"title", "Weekly sync"}, {"audio_file_path", "/a.m4a"}},
                                        {{"id", 8}, {"firestore_id", nullptr}, {"title", ""}}};
    EXPECT_EQ(sessionTitle(findSession(sessions, "fs-7")), "Weekly sync");
    // The result points into the vector passed in rather than to a copy, so it is valid only as
    // long as that vector is alive and unchanged.
    EXPECT_EQ(findSession(sessions, "7"), &sessions[0]);
    EXPECT_TRUE(sessionHasAudio(findSession(sessions, "7")));
    EXPECT_EQ(sessionTitle(findSession(sessions, "8")), "Session") << "an empty title reads Session";
    EXPECT_FALSE(sessionHasAudio(findSession(sessions, "8")));
    EXPECT_EQ(findSession(sessions, "fs-9"), nullptr);
    EXPECT_EQ(sessionTitle(nullptr), "Session");
}

TEST(AppHighlightsPresentation, TimeAndDurationLine) {
    // The current time is passed in, which gives the case with a non-text date a fixed answer.
    const QDateTime now(QDate(2026, 12, 28), QTime(9, 41));
    struct Case {
        const char *name;
        Json session;
        const char *line;
    };
    // Covers the 12-hour edges, where hour 0 reads 12 AM and hour 12 reads 12 PM, and the singular
    // minute. A zero duration is left out like a missing one. Text that does not parse drops the
    // date part, whereas a date of another type is replaced by the current time.
    const Case cases[] = {
        {"afternoon", {{"date", "2026-03-05T14:07:00.000"}, {"duration", 45}}, "Mar 5 · 2:07 PM · 45 minutes"},
        {"just_after_midnight", {{"date", "2026-03-05T00:05:00"}, {"duration", 1}}, "Mar 5 · 12:05 AM · 1 minute"},
        {"half_past_noon", {{"date", "2026-03-05T12:30:00"}}, "Mar 5 · 12:30 PM"},
        {"unparsable_date_keeps_the_duration", {{"date", "yesterday"}, {"duration", 3}}, "3 minutes"},
        {"non_text_date_reads_as_now", {{"date", 17}, {"duration", 0}}, "Dec 28 · 9:41 AM"},
        {"no_date", {{"duration", 12}}, "12 minutes"},
    };
    // The separator dot is outside ASCII, so the expected text must be decoded as UTF-8; Latin-1
    // would turn it into two characters.
    for (const Case &c : cases) EXPECT_EQ(sessionTimeAndDuration(&c.session, "en", now), QString::fromUtf8(c.line)) << c.name;
    EXPECT_EQ(sessionTimeAndDuration(nullptr, "en", now), "") << "an unknown session has an empty line";
}

TEST(AppHighlightsPresentation, GroupsKeepTheOrderOfTheirNewestHighlight) {
    // Newest capture first: s2, s1, s2, none, s1 (session s1 has a topic, s2 does not, s3 unknown).
    const std::vector<Highlight> list = {highlight("s2"), highlight("s1"), highlight("s2"), highlight(""), highlight("", QString("11")),
                                         highlight("s3")};
    const std::vector<Json> sessions = {{{"firestore_id", "s1"}, {"topic_id", 4}}, {{"firestore_id", "s2"}}, {{"id", 11}, {"topicId", 4}}};

    // Groups hold indexes into the list and stand in order of first appearance. s2 occurs at 0 and
    // 2, so it comes first with both; the others follow as s1, unknown, 11 and s3.
    const SessionGroups bySession = groupBySession(list);
    ASSERT_EQ(bySession.size(), 5u);
    EXPECT_EQ(bySession[0], (std::pair<QString, std::vector<int>>{"s2", {0, 2}}));
    EXPECT_EQ(bySession[1], (std::pair<QString, std::vector<int>>{"s1", {1}}));
    EXPECT_EQ(bySession[2].first, "unknown");
    EXPECT_EQ(bySession[3].first, "11");

    // Topics nest the session groups and keep the same order. Index 0 belongs to s2, which has no
    // topic, so uncategorized leads with three sessions.
    const TopicGroups byTopic = groupByTopic(list, sessions);
    ASSERT_EQ(byTopic.size(), 2u);
    EXPECT_EQ(byTopic[0].first, "uncategorized") << "s2, the highlight without a session and the unknown s3";
    EXPECT_EQ(byTopic[0].second.size(), 3u);
    EXPECT_EQ(byTopic[1].first, "4");
    // Sessions s1 and 11 spell the topic field differently but share topic 4, so they meet in one
    // group. The size is asserted first because the lines below index into it.
    ASSERT_EQ(byTopic[1].second.size(), 2u);
    EXPECT_EQ(byTopic[1].second[0], (std::pair<QString, std::vector<int>>{"s1", {1}}));
    EXPECT_EQ(byTopic[1].second[1], (std::pair<QString, std::vector<int>>{"11", {4}}));
}

TEST(AppHighlightsPresentation, MasterDetailPlacement) {
    struct Case {
        double width;
        DetailPlacement want;
    };
    // The list stays between 320 and 420 wide. The detail takes the rest less 32, held between 0
    // and 640: 1000 - 420 - 32 = 548. The inset halves what remains, so 1800 gives (1800 - 420 -
    // 640) / 2 = 370, and a window of 300, narrower than its list, gives -10. The centred list is
    // capped at 760 and its left edge is half the leftover, (1000 - 760) / 2 = 120.
    const Case cases[] = {
        {1000, {420, 548, 16, 760, 120}},
        {700, {320, 348, 16, 700, 0}},
        {1800, {420, 640, 370, 760, 520}},
        {300, {320, 0, -10, 300, 0}},
    };
    for (const Case &c : cases) {
        const DetailPlacement p = detailPlacement(c.width);
        SCOPED_TRACE(c.width);
        EXPECT_DOUBLE_EQ(p.listWidth, c.want.listWidth);
        EXPECT_DOUBLE_EQ(p.detailWidth, c.want.detailWidth);
        EXPECT_DOUBLE_EQ(p.detailRightInset, c.want.detailRightInset);
        EXPECT_DOUBLE_EQ(p.centredListWidth, c.want.centredListWidth);
        EXPECT_DOUBLE_EQ(p.centredListLeft, c.want.centredListLeft);
    }
}

TEST(AppHighlightsPresentation, ListModelMapsReadBackAndMistypedValuesReadEmpty) {
    // The number under aiInsight must read as empty text and not as 42, and the session keys are
    // left out to show that a partial map is accepted.
    const Highlight h = highlightFromMap({{"highlightId", "12"}, {"firestoreId", "fs-h"}, {"title", "T"}, {"mainIdea", "M"},
                                          {"cleanedQuote", "Q"}, {"aiInsight", 42}, {"timeIndex", qint64(65'000)}});
    EXPECT_EQ(h.localId, QString("12"));
    EXPECT_EQ(h.firestoreId, "fs-h");
    EXPECT_EQ(cardShareText(h), "T\n\nM");
    EXPECT_EQ(h.aiInsight, "");
    EXPECT_EQ(detailTimeLabel(h.timeIndex), "01:05");
    // Text that is not a number reads as zero, the start of the session.
    EXPECT_EQ(highlightFromMap({{"timeIndex", "soon"}}).timeIndex, 0);
}

TEST(AppHighlightsPresentation, SameHighlightByEitherId) {
    Highlight a, b;
    // Two default highlights have equal but absent ids; treating those as a match would make
    // unsaved highlights interchangeable.
    EXPECT_FALSE(sameHighlight(a, b)) << "absent ids never match";
    a.localId = "1";
    b.localId = "1";
    EXPECT_TRUE(sameHighlight(a, b));
    // Different row ids are not a final no. The cloud ids are still compared, which matters when
    // two copies of one document carry different local ids.
    b.localId = "2";
    EXPECT_FALSE(sameHighlight(a, b));
    a.firestoreId = b.firestoreId = "fs";
    EXPECT_TRUE(sameHighlight(a, b)) << "failing the row ids, the cloud ids decide";
}

}  // namespace
