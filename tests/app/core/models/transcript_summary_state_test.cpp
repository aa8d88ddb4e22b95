// The stored rolling-summary state: its exact stored text, and what an unreadable or inconsistent
// text reads as (none, or a state without a summary), never a failure.
#include "core/models/transcript_summary_state.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

namespace {

// Local time is pinned because the stored date is local wall-clock text without an offset. Berlin
// is at UTC+1 on this date, so 13:05:00.250Z is written as 14:05:00.250, and reading it back in
// the same zone gives the same instant. The milliseconds must survive too, as the comparison is
// made on toMSecsSinceEpoch.
TEST(TranscriptSummaryStateStorage, WritesItsKeysInOrderAndReadsItselfBack) {
    rozi::test::ScopedTimeZone berlin("Europe/Berlin");
    const QDateTime at = QDateTime::fromString(QStringLiteral("2026-03-03T13:05:00.250Z"), Qt::ISODateWithMs);
    const TranscriptSummaryState state = TranscriptSummaryState::make(QStringLiteral("Ana opened \"the\" review."), 9902, at);
    EXPECT_EQ(state.toDatabaseString(),
              QStringLiteral(R"({"accumulatedSummary":"Ana opened \"the\" review.","summarizedUpToPosition":9902,)"
                             R"("lastSummaryGeneratedAt":"2026-03-03T14:05:00.250"})"));
    const auto back = TranscriptSummaryState::fromDatabaseString(state.toDatabaseString());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->accumulatedSummary, state.accumulatedSummary);
    EXPECT_EQ(back->summarizedUpToPosition, 9902);
    ASSERT_TRUE(back->lastSummaryGeneratedAt.has_value());
    EXPECT_EQ(back->lastSummaryGeneratedAt->toMSecsSinceEpoch(), at.toMSecsSinceEpoch());
    // The length is that of the text in memory: the two quotation marks count, but the backslashes
    // that the JSON adds before them do not, which gives 24.
    EXPECT_EQ(state.toString(), QStringLiteral("TranscriptSummaryState(summaryLength: 24, position: 9902, lastGenerated: "
                                               "2026-03-03T14:05:00.250)"));

    // Without a date the key is left out of the stored text altogether, while toString writes the
    // word null in its place.
    const TranscriptSummaryState undated = TranscriptSummaryState::make(QStringLiteral("x"), 3, std::nullopt);
    EXPECT_EQ(undated.toDatabaseString(), QStringLiteral(R"({"accumulatedSummary":"x","summarizedUpToPosition":3})"));
    EXPECT_EQ(undated.toString(), QStringLiteral("TranscriptSummaryState(summaryLength: 1, position: 3, lastGenerated: null)"));
}

struct ReadCase {
    const char *name;
    std::optional<QString> text;
    bool readable;     // a state comes back at all
    // Doubles as the expected hasSummary: a case with 0 must come back without a summary, a case
    // above 0 with one.
    qint64 position;   // its position (0 without a summary)
};

class TranscriptSummaryStateRead : public ::testing::TestWithParam<ReadCase> {};

// The invariant is that a state has a summary exactly when its position is above 0. Text that
// breaks it, such as a summary at position 0 or -4, or position 40 with an empty summary, is still
// readable but comes back at position 0.
TEST_P(TranscriptSummaryStateRead, NeverFailsAndKeepsTheInvariant) {
    const auto state = TranscriptSummaryState::fromDatabaseString(GetParam().text);
    ASSERT_EQ(state.has_value(), GetParam().readable);
    // The unreadable cases end here, since there is no state to look into.
    if (!state) return;
    EXPECT_EQ(state->summarizedUpToPosition, GetParam().position);
    EXPECT_EQ(state->hasSummary(), GetParam().position > 0);
}

// A value of the wrong kind (a number as summary, a position of "10" or 1.5, a date of "soon")
// makes the whole text unreadable, whereas a missing or null key does not. In over_the_size_bound
// the summary alone has kMaxStoredChars letters, so the JSON around it takes the text past that
// number. Unknown keys such as extra are ignored.
const ReadCase kReadCases[] = {
    {"none", std::nullopt, false, 0},
    {"empty_text", QString(), false, 0},
    {"invalid_json", QStringLiteral("{\"accumulatedSummary\":"), false, 0},
    {"json_array", QStringLiteral("[1,2]"), false, 0},
    {"json_text", QStringLiteral("\"summary\""), false, 0},
    {"json_null", QStringLiteral("null"), false, 0},
    {"summary_not_text", QStringLiteral(R"({"accumulatedSummary":5,"summarizedUpToPosition":10})"), false, 0},
    {"position_as_text", QStringLiteral(R"({"accumulatedSummary":"a","summarizedUpToPosition":"10"})"), false, 0},
    {"position_fractional", QStringLiteral(R"({"accumulatedSummary":"a","summarizedUpToPosition":1.5})"), false, 0},
    {"date_unreadable", QStringLiteral(R"({"accumulatedSummary":"a","summarizedUpToPosition":10,"lastSummaryGeneratedAt":"soon"})"),
     false, 0},
    {"nested_too_deep", QString(300, QLatin1Char('[')), false, 0},
    {"over_the_size_bound",
     QStringLiteral(R"({"accumulatedSummary":")") + QString(TranscriptSummaryState::kMaxStoredChars, QLatin1Char('a')) +
         QStringLiteral(R"(","summarizedUpToPosition":10})"),
     false, 0},
    {"empty_object", QStringLiteral("{}"), true, 0},
    {"position_zero_with_summary", QStringLiteral(R"({"accumulatedSummary":"a","summarizedUpToPosition":0})"), true, 0},
    {"negative_position", QStringLiteral(R"({"accumulatedSummary":"a","summarizedUpToPosition":-4})"), true, 0},
    {"position_without_summary", QStringLiteral(R"({"accumulatedSummary":"","summarizedUpToPosition":40})"), true, 0},
    {"nulls_read_as_missing",
     QStringLiteral(R"({"accumulatedSummary":null,"summarizedUpToPosition":null,"lastSummaryGeneratedAt":null})"), true, 0},
    {"readable", QStringLiteral(R"({"accumulatedSummary":"a","summarizedUpToPosition":40,"extra":[1]})"), true, 40},
    {"date_with_offset",
     QStringLiteral(R"({"accumulatedSummary":"a","summarizedUpToPosition":40,"lastSummaryGeneratedAt":"2026-03-03T13:05:00Z"})"),
     true, 40},
};

// The case name becomes part of the test name, so each name in the table must be unique and use
// letters, digits and underscores, or GoogleTest rejects it.
INSTANTIATE_TEST_SUITE_P(Models, TranscriptSummaryStateRead, ::testing::ValuesIn(kReadCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
