// The session list's day range over days next to clock changes: a day is whole from its first
// moment, also where the clock skips its midnight.
#include "core/models/session_filter.h"

#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

struct DayRangeCase {
    const char *name;
    const char *zone;
    std::optional<QDate> from, to;
    const char *date;  // the session's stored local date-time
    bool want;
};

// Santiago's clock goes from 00:00 to 01:00 on 6 September 2026, Havana's on 8 March 2026;
// Berlin's goes back from 03:00 to 02:00 on 25 October 2026.
const DayRangeCase kDayRangeCases[] = {
    {"santiago_to_the_day_before", "America/Santiago", std::nullopt, QDate(2026, 9, 5), "2026-09-05T10:00:00.000", true},
    {"santiago_to_the_day_before_late", "America/Santiago", std::nullopt, QDate(2026, 9, 5), "2026-09-05T23:59:00.000", true},
    {"santiago_to_the_day_before_refuses_the_day", "America/Santiago", std::nullopt, QDate(2026, 9, 5), "2026-09-06T01:00:00.000", false},
    {"santiago_from_the_day_refuses_the_day_before", "America/Santiago", QDate(2026, 9, 6), std::nullopt, "2026-09-05T22:00:00.000", false},
    {"santiago_from_the_day_takes_its_first_moment", "America/Santiago", QDate(2026, 9, 6), std::nullopt, "2026-09-06T01:00:00.000", true},
    {"santiago_the_day_alone", "America/Santiago", QDate(2026, 9, 6), QDate(2026, 9, 6), "2026-09-06T18:00:00.000", true},
    {"havana_to_the_day_before", "America/Havana", std::nullopt, QDate(2026, 3, 7), "2026-03-07T23:30:00.000", true},
    {"havana_from_the_day_refuses_the_day_before", "America/Havana", QDate(2026, 3, 8), QDate(2026, 3, 9), "2026-03-07T23:30:00.000", false},
    {"berlin_to_the_day_before", "Europe/Berlin", std::nullopt, QDate(2026, 10, 24), "2026-10-24T23:30:00.000", true},
    {"berlin_the_long_day_alone", "Europe/Berlin", QDate(2026, 10, 25), QDate(2026, 10, 25), "2026-10-25T23:30:00.000", true},
};

class SessionFilterDayRange : public ::testing::TestWithParam<DayRangeCase> {};

TEST_P(SessionFilterDayRange, HoldsTheSessionsOfItsDays) {
    const DayRangeCase &c = GetParam();
    rozi::test::ScopedTimeZone zone(c.zone);
    const SessionFilter filter(TopicFilter::Any, {}, std::nullopt, c.from, c.to);
    SessionFilterFacts session;
    session.date = QString::fromLatin1(c.date);
    EXPECT_EQ(filter.matches(session), c.want);
}

INSTANTIATE_TEST_SUITE_P(SessionFilter, SessionFilterDayRange, ::testing::ValuesIn(kDayRangeCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
