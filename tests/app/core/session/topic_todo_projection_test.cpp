// The topic's to-dos as one view: due phrases read against the meeting's day in the locale's date
// order and month names, the entries' keys and skipped elements, and the sections by due date and
// by session with their edges and orders.
#include "core/session/topic_todo_projection.h"

#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

using Json = nlohmann::ordered_json;
using rozi::test::ScopedTimeZone;

namespace {

// Drops the time of day so the table can state plain dates. No value passes through as no value,
// which lets unresolved phrases be compared the same way.
std::optional<QDate> dayOf(const std::optional<QDateTime> &when) {
    return when ? std::optional<QDate>(when->date()) : std::nullopt;
}

TEST(TopicTodoDueDate, PhrasesResolveAgainstTheMeetingDay) {
    // Fixes the local zone for the whole test, so the days read from the results do not depend on
    // the machine.
    ScopedTimeZone zone("Europe/Berlin");
    struct Case {
        const char *phrase;
        QDate meeting;
        // Decides the reading of an ambiguous date: 05/07/2026 is 7 May for en_US and 5 July for
        // de_DE. It also supplies the month names, such as "März" and "Okt.".
        const char *locale;
        // No value means that the phrase must stay unresolved instead of falling back to some day.
        std::optional<QDate> want;
    };
    const QDate march2(2026, 3, 2);      // a Monday
    const QDate friday(2026, 3, 6);      // a Friday
    // A Saturday lies past that week's Friday, so "this week" said on 7 March means Friday 13
    // March, six days on.
    const QDate saturday(2026, 3, 7);
    // Early January shows how a missing year is filled in: the date is the next one on or after
    // the meeting. From 5 January 2027, "Jan 5" is the same day, "Dec 20" falls in 2027 and "Jan
    // 3" has passed, so it moves to 2028.
    const QDate jan5(2027, 1, 5);
    // A weekday name may mean the meeting day itself, while "next" adds a week: on Friday 6 March
    // "friday" is the 6th and "next friday" the 13th. Day counts are accepted up to 36500, and a
    // number too long for an integer has to fail, not wrap round. A numeric date that is
    // impossible in the locale's order is tried the other way: 13/07 in en_US becomes 13 July.
    // 31/04 fits neither order and gives nothing.
    const Case cases[] = {
        {"tomorrow", march2, "en_US", QDate(2026, 3, 3)},
        {"today", march2, "en_US", march2},
        {"friday", friday, "en_US", friday},
        {"Friday at 3pm", friday, "en_US", friday},
        {"FRIDAY @ 10:00", friday, "en_US", friday},
        {"next friday", friday, "en_US", QDate(2026, 3, 13)},
        {"before next friday", friday, "en_US", QDate(2026, 3, 13)},
        {"this week", saturday, "en_US", QDate(2026, 3, 13)},
        {"end of week", march2, "en_US", friday},
        {"next week", march2, "en_US", QDate(2026, 3, 9)},
        {"in 3 days", march2, "en_US", QDate(2026, 3, 5)},
        {"in 1 day", march2, "en_US", QDate(2026, 3, 3)},
        {"in 36500 days", march2, "en_US", march2.addDays(36'500)},
        {"in 36501 days", march2, "en_US", std::nullopt},
        {"in 99999999999999999999999 days", march2, "en_US", std::nullopt},
        {"every friday", friday, "en_US", std::nullopt},
        {"2026-04-01", march2, "en_US", QDate(2026, 4, 1)},
        {"2026-02-30", march2, "en_US", std::nullopt},
        {"05/07/2026", march2, "en_US", QDate(2026, 5, 7)},
        {"05/07/2026", march2, "de_DE", QDate(2026, 7, 5)},
        {"13/07/2026", march2, "en_US", QDate(2026, 7, 13)},
        {"07/13/2026", march2, "de_DE", QDate(2026, 7, 13)},
        {"31/04/2026", march2, "de_DE", std::nullopt},
        {"Dec 20", jan5, "en_US", QDate(2027, 12, 20)},
        {"Jan 5", jan5, "en_US", jan5},
        {"Jan 3", jan5, "en_US", QDate(2028, 1, 3)},
        {"März 20", march2, "de_DE", QDate(2026, 3, 20)},
        {"Okt. 3", march2, "de_DE", QDate(2026, 10, 3)},
        {"someday", march2, "en_US", std::nullopt},
        {"", march2, "en_US", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dayOf(TopicTodoProjection::resolveDueDate(QString::fromUtf8(c.phrase), c.meeting, c.locale)), c.want)
            << c.phrase << " / " << c.locale;
    // A relative phrase needs a day to count from, so without a meeting day there is no due date.
    EXPECT_EQ(TopicTodoProjection::resolveDueDate(QString("tomorrow"), std::nullopt, "en_US"), std::nullopt);
}

// Clock changes: a day of 23 or 25 hours, or one whose midnight the clock skips.
struct ClockChangeCase {
    const char *zone;
    const char *phrase;
    QDate meeting;
    // Not optional, unlike the table above: each phrase here has to resolve.
    QDate want;
};

// Adding 24 hours per day goes wrong here. From midnight on 25 October 2026 in Berlin, a day of 25
// hours, it reaches 23:00 on the same Sunday, so "tomorrow" would still be the 25th. From midnight
// on 29 March, a day of 23 hours, it reaches 01:00 on the 30th, the right date but not its start.
TEST(TopicTodoDueDate, PhrasesStepCalendarDaysAcrossClockChanges) {
    const ClockChangeCase cases[] = {
        // Berlin leaves summer time on Sunday 25 October 2026 and enters it on Sunday 29 March.
        {"Europe/Berlin", "monday", QDate(2026, 10, 24), QDate(2026, 10, 26)},
        {"Europe/Berlin", "tomorrow", QDate(2026, 10, 25), QDate(2026, 10, 26)},
        {"Europe/Berlin", "in 2 days", QDate(2026, 10, 24), QDate(2026, 10, 26)},
        {"Europe/Berlin", "next week", QDate(2026, 10, 24), QDate(2026, 10, 31)},
        {"Europe/Berlin", "next saturday", QDate(2026, 10, 24), QDate(2026, 10, 31)},
        {"Europe/Berlin", "tomorrow", QDate(2026, 3, 29), QDate(2026, 3, 30)},
        {"Europe/Berlin", "in 2 days", QDate(2026, 3, 28), QDate(2026, 3, 30)},
        {"Europe/Berlin", "this week", QDate(2026, 3, 28), QDate(2026, 4, 3)},
        // New York leaves it on Sunday 1 November and enters it on Sunday 8 March.
        {"America/New_York", "monday", QDate(2026, 10, 31), QDate(2026, 11, 2)},
        {"America/New_York", "tomorrow", QDate(2026, 11, 1), QDate(2026, 11, 2)},
        {"America/New_York", "in 7 days", QDate(2026, 10, 28), QDate(2026, 11, 4)},
        {"America/New_York", "tomorrow", QDate(2026, 3, 8), QDate(2026, 3, 9)},
        {"America/New_York", "next week", QDate(2026, 3, 7), QDate(2026, 3, 14)},
        // Santiago's clock goes from 00:00 to 01:00 on 6 September, Havana's on 8 March.
        {"America/Santiago", "today", QDate(2026, 9, 6), QDate(2026, 9, 6)},
        {"America/Santiago", "2026-09-06", QDate(2026, 9, 1), QDate(2026, 9, 6)},
        {"America/Santiago", "tomorrow", QDate(2026, 9, 5), QDate(2026, 9, 6)},
        {"America/Santiago", "monday", QDate(2026, 9, 6), QDate(2026, 9, 7)},
        {"America/Havana", "sunday", QDate(2026, 3, 6), QDate(2026, 3, 8)},
        {"America/Havana", "today", QDate(2026, 3, 8), QDate(2026, 3, 8)},
    };
    for (const ClockChangeCase &c : cases) {
        // Lives for one row, so each phrase is resolved in its own zone. It has to stand before
        // both resolveDueDate() and startOfDay(), which depend on the local zone.
        ScopedTimeZone zone(c.zone);
        const std::optional<QDateTime> due = TopicTodoProjection::resolveDueDate(QString::fromUtf8(c.phrase), c.meeting, "en_US");
        // Ends the test when a phrase is unresolved, because the checks below dereference the
        // result.
        ASSERT_TRUE(due) << c.zone << " / " << c.phrase;
        // The due day's first moment: the day itself, never an hour into the day before or after.
        EXPECT_TRUE(due->isValid()) << c.zone << " / " << c.phrase;
        EXPECT_EQ(due->date(), c.want) << c.zone << " / " << c.phrase;
        // The date alone would accept 01:00 on a normal day. Where midnight is skipped,
        // startOfDay() gives the first time that exists, so 6 September in Santiago starts at
        // 01:00.
        EXPECT_EQ(*due, c.want.startOfDay()) << c.zone << " / " << c.phrase;
    }
}

// A session's part as its store gives it: the to-do list as its stored JSON text.
TopicTodoSession session(const char *cloudId, const char *date, const Json &todos, const char *title = "Weekly sync") {
    // A JSON string is used as the stored text itself and other values are dumped. So Json("not
    // json") stores text that does not parse, whereas dumping it would add quotes and make it
    // valid JSON.
    const std::string list = todos.is_string() ? todos.get<std::string>() : todos.dump();
    return TopicTodoSession{cloudId, title, Json(date), QString::fromStdString(list), Json{{"firestore_id", cloudId}}};
}

// Covers which sessions and elements give an entry, and how loosely typed fields are turned into
// text. A bad element or session is passed over without losing its neighbours.
TEST(TopicTodoProjection, EntriesKeepPositionsAndSkipWhatCannotBeShown) {
    ScopedTimeZone zone("UTC");
    // Two of the four sessions give nothing: the one with a blank cloud id, though its list is
    // good, and the one whose text does not parse. In the first, the number 7 and the to-do with
    // blank text are skipped.
    const std::vector<TopicTodoSession> sessions = {
        session("s1", "2026-03-02T10:00:00.000",
                Json::parse(R"([{"text":"No id A"}, {"id":" x ","text":"With id","dueDate":5}, 7, {"text":"  "},
                                {"text":"No id B","completed":"true"}, {"id":3,"text":42}])")),
        TopicTodoSession{"  ", "no identity", std::nullopt, QStringLiteral("[{\"text\":\"lost\"}]"), Json::object()},
        session("s3", "2026-03-03", Json("not json")),
        session("s4", "2026-03-04", Json(R"([{"text":"From text","completed":true}])"), "  "),
    };
    const TopicTodoProjection projection("en_US", sessions, QDateTime(QDate(2026, 3, 2), QTime(15, 0)));
    QStringList keys;
    for (const TopicTodoEntry &e : projection.entries()) keys << e.key;
    // The index is the place in the stored list, not among the shown entries: after the skipped
    // elements 2 and 3 the next keys are 4 and 5. A text id is trimmed, so " x " gives "s1:id:x".
    // The numeric id 3 does not count as an id, and that to-do falls back to its index.
    EXPECT_EQ(keys, QStringList({"s1:index:0", "s1:id:x", "s1:index:4", "s1:index:5", "s4:index:0"}));
    const TopicTodoEntry &withId = projection.entries()[1];
    EXPECT_EQ(withId.rawDueDate, QString("5"));
    // The number 5 becomes the text "5" in the entry's own to-do too, so both places agree on the
    // type.
    EXPECT_EQ(withId.todo["dueDate"], "5");
    // The text "true" is not the boolean, so this to-do stays open.
    EXPECT_FALSE(projection.entries()[2].completed);
    EXPECT_EQ(projection.entries()[3].todo["text"], "42");
    EXPECT_EQ(projection.entries()[3].todoId, std::nullopt);
    // The title of s4 is blank, so its cloud id stands in.
    EXPECT_EQ(projection.entries()[4].sessionTitle, "s4");
    EXPECT_EQ(projection.entries()[4].session, Json({{"firestore_id", "s4"}})) << "the caller's map rides along";
    EXPECT_EQ(projection.completedCount(), 1);
    // The one due phrase in these lists is "5", which gives no date.
    EXPECT_FALSE(projection.hasResolvedOpenDueDates());
}

TEST(TopicTodoProjection, SectionsFallAtTodayAWeekAndAfterWithUnreadablePhrasesFirst) {
    ScopedTimeZone zone("UTC");
    // Today is 10 March in this test, so the dates sit on the section edges: the 17th is seven
    // days ahead and still in the week, the 18th is eight and falls in Later.
    const Json todos = Json::parse(R"([
        {"text":"late","dueDate":"2026-03-01"},
        {"text":"now","dueDate":"2026-03-10"},
        {"text":"week","dueDate":"2026-03-17"},
        {"text":"after","dueDate":"2026-03-18"},
        {"text":"none"},
        {"text":"unread","dueDate":"someday"},
        {"text":"done","completed":true,"dueDate":"2026-03-11"}
    ])");
    const std::vector<TopicTodoSession> sessions = {session("old", "2026-03-01T09:00:00.000", todos),
                                        session("new", "2026-03-05T09:00:00.000", Json::parse(R"([{"text":"newer none"}])"))};
    // The evening hour matters: a due date at the start of 10 March is already past by 18:30, yet
    // it has to count as Today. Sections therefore go by day, not by moment.
    const TopicTodoProjection projection("en_US", sessions, QDateTime(QDate(2026, 3, 10), QTime(18, 30)));
    const auto texts = [](const TopicTodoSection &s) {
        QStringList out;
        for (const TopicTodoEntry &e : s.entries) out << QString::fromStdString(e.todo["text"].get<std::string>());
        return out;
    };
    // The second argument asks for completed to-dos, which adds the Completed section here.
    const auto byDate = projection.sections(TopicTodoOrganization::DueDate, true);
    // Six is also the length of the table below, so this check keeps the loop inside it.
    ASSERT_EQ(byDate.size(), 6u);
    // In NoSpecificDate the unreadable phrase leads, then undated to-dos follow with the newer
    // meeting first: "newer none" of 5 March before "none" of 1 March. "done" is due on 11 March
    // but goes under Completed, not under the next seven days.
    const std::pair<TopicTodoSectionKind, QStringList> want[] = {
        {TopicTodoSectionKind::Overdue, {"late"}},
        {TopicTodoSectionKind::Today, {"now"}},
        {TopicTodoSectionKind::NextSevenDays, {"week"}},
        {TopicTodoSectionKind::Later, {"after"}},
        {TopicTodoSectionKind::NoSpecificDate, {"unread", "newer none", "none"}},
        {TopicTodoSectionKind::Completed, {"done"}},
    };
    for (std::size_t i = 0; i < byDate.size(); ++i) {
        EXPECT_EQ(byDate[i].kind, want[i].first) << i;
        EXPECT_EQ(texts(byDate[i]), want[i].second) << i;
    }
    EXPECT_TRUE(projection.hasResolvedOpenDueDates());

    // By session: the newer meeting first, each in list order; completed ones only on request.
    const auto bySession = projection.sections(TopicTodoOrganization::Session, false);
    ASSERT_EQ(bySession.size(), 2u);
    EXPECT_EQ(bySession[0].sessionId, "new");
    EXPECT_EQ(bySession[1].sessionTitle, "Weekly sync");
    // The stored order is kept whatever the due dates are, so "none" stands before "unread" here,
    // the reverse of the view by date. "done" is left out because completed ones were not asked
    // for.
    EXPECT_EQ(texts(bySession[1]), QStringList({"late", "now", "week", "after", "none", "unread"}));

    const TopicTodoProjection empty("en_US", {}, QDateTime(QDate(2026, 3, 10), QTime(9, 0)));
    // Without entries there are no sections, rather than a set of empty ones.
    EXPECT_TRUE(empty.sections(TopicTodoOrganization::DueDate, false).empty());
}

struct SectionAcrossChangeCase {
    const char *name;
    const char *zone;
    // Carries no zone of its own, so the zone set for the case decides which moment it is.
    const char *meeting;  // the session's stored local date-time
    const char *phrase;
    QDate today;
    TopicTodoSectionKind want;
};

// From 24 to 31 October 2026 Berlin counts seven days but 169 hours, so a limit of 168 hours would
// push the seventh day into Later. In New York Sunday 8 March lasts 23 hours, so dividing hours by
// 24 would find zero days on Monday and call the to-do due today instead of overdue.
const SectionAcrossChangeCase kSectionAcrossChangeCases[] = {
    // "tomorrow" in the meeting on the day summer time ends is due the next day, not overdue on it.
    {"berlin_due_monday_on_monday", "Europe/Berlin", "2026-10-25T10:00:00.000", "tomorrow", QDate(2026, 10, 26), TopicTodoSectionKind::Today},
    {"berlin_due_monday_on_sunday", "Europe/Berlin", "2026-10-25T10:00:00.000", "tomorrow", QDate(2026, 10, 25), TopicTodoSectionKind::NextSevenDays},
    {"berlin_seventh_day_over_the_end", "Europe/Berlin", "2026-10-20T10:00:00.000", "2026-10-31", QDate(2026, 10, 24), TopicTodoSectionKind::NextSevenDays},
    {"berlin_eighth_day_over_the_end", "Europe/Berlin", "2026-10-20T10:00:00.000", "2026-11-01", QDate(2026, 10, 24), TopicTodoSectionKind::Later},
    {"berlin_seventh_day_over_the_start", "Europe/Berlin", "2026-03-20T10:00:00.000", "2026-04-04", QDate(2026, 3, 28), TopicTodoSectionKind::NextSevenDays},
    {"new_york_due_monday_on_monday", "America/New_York", "2026-10-31T10:00:00.000", "monday", QDate(2026, 11, 2), TopicTodoSectionKind::Today},
    {"new_york_seventh_day_over_the_end", "America/New_York", "2026-10-20T10:00:00.000", "2026-11-07", QDate(2026, 10, 31), TopicTodoSectionKind::NextSevenDays},
    {"new_york_due_sunday_on_monday", "America/New_York", "2026-03-07T10:00:00.000", "sunday", QDate(2026, 3, 9), TopicTodoSectionKind::Overdue},
    // On a day whose midnight the clock skips, that day is still today.
    {"santiago_due_on_the_skipped_midnight", "America/Santiago", "2026-09-01T10:00:00.000", "2026-09-06", QDate(2026, 9, 6), TopicTodoSectionKind::Today},
    {"santiago_due_after_the_skipped_midnight", "America/Santiago", "2026-09-01T10:00:00.000", "2026-09-07", QDate(2026, 9, 6), TopicTodoSectionKind::NextSevenDays},
    {"havana_due_the_day_before", "America/Havana", "2026-03-01T10:00:00.000", "2026-03-07", QDate(2026, 3, 8), TopicTodoSectionKind::Overdue},
};

class TopicTodoSectionsAcrossClockChanges : public ::testing::TestWithParam<SectionAcrossChangeCase> {};

TEST_P(TopicTodoSectionsAcrossClockChanges, PutTheToDoInTheSectionOfItsDay) {
    const SectionAcrossChangeCase &c = GetParam();
    // Set in the body because it depends on the parameter, and before the projection, which reads
    // the meeting's time and finds the days in the local zone.
    ScopedTimeZone zone(c.zone);
    Json todos = Json::array();
    // The braced pairs with text keys become one JSON object, so the list holds a single to-do.
    todos.push_back({{"text", "follow up"}, {"dueDate", c.phrase}});
    const TopicTodoProjection projection("en_US", {session("s", c.meeting, todos)}, QDateTime(c.today, QTime(9, 0)));
    const auto sections = projection.sections(TopicTodoOrganization::DueDate, false);
    // A single to-do must give a single section, which also shows that empty sections are left
    // out. The check guards the index below.
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].kind, c.want);
}

INSTANTIATE_TEST_SUITE_P(TopicTodo, TopicTodoSectionsAcrossClockChanges, ::testing::ValuesIn(kSectionAcrossChangeCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
