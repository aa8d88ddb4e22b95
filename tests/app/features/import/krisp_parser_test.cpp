// Krisp's answers read as the import needs them: search pages, documents with their transcripts,
// due dates and summaries, and tool errors turned into the run's failure kinds.
#include "features/import/krisp_parser.h"

#include "features/import/meeting_import_parse_exception.h"

#include <gtest/gtest.h>

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

TEST(KrispSearchPage, KeepsEntriesWithAnIdAndReadsTheirFields) {
    // Seven entries, three of them kept: the blank id, the missing id, the number and the bare
    // string are dropped one by one without failing the page.
    const Json page = Json::parse(R"({"meetings": [
        {"meeting_id": " a1 ", "name": "Standup", "date": "2024-05-01T09:00:00Z", "duration_seconds": 600, "url": "https://app.krisp.ai/m/a1"},
        {"meeting_id": "b2", "start_time": "2024-05-02T10:00:00+02:00", "duration_seconds": -5, "url": "not a link"},
        {"meeting_id": "c3", "duration_seconds": 12.5},
        {"meeting_id": "  "}, {"name": "no id"}, 7, "x"]})");
    const KrispSearchPage read = parseKrispSearchMeetings(page);
    ASSERT_EQ(read.meetings.size(), 3u);
    EXPECT_EQ(read.meetings[0].meetingId, " a1 ");  // as received
    EXPECT_EQ(read.meetings[0].name, "Standup");
    EXPECT_EQ(read.meetings[0].durationSeconds, 600);
    EXPECT_EQ(read.meetings[0].url, QUrl("https://app.krisp.ai/m/a1"));
    // `start_time` stands in when `date` is absent, and the offset is applied: 10:00 at +02:00 is
    // 08:00 UTC.
    EXPECT_EQ(read.meetings[1].date, QDateTime(QDate(2024, 5, 2), QTime(8, 0), Qt::UTC));
    // A duration that is negative (-5) or fractional (12.5) counts as absent, and so does a link
    // that is no URL. The entry itself stays.
    EXPECT_FALSE(read.meetings[1].durationSeconds);
    EXPECT_FALSE(read.meetings[1].url);
    EXPECT_FALSE(read.meetings[2].durationSeconds);
    EXPECT_FALSE(read.meetings[2].date);
    // A `meetings` value that is not an array reads as an empty page, not as an error.
    EXPECT_TRUE(parseKrispSearchMeetings(Json::parse(R"({"meetings": {}})")).meetings.empty());
}

struct TurnCase {
    const char *name;
    const char *transcript;
    // The expected turns in order, each as speaker, offset from the start and text.
    std::vector<std::tuple<const char *, std::chrono::seconds, const char *>> want;
};

class KrispTranscript : public ::testing::TestWithParam<TurnCase> {};

TEST_P(KrispTranscript, SplitsAtSpeakerAndTimeHeaders) {
    const std::vector<KrispTurn> turns = krisp_parser::parseTurns(QString::fromUtf8(GetParam().transcript));
    // Asserted before the loop, which uses the same index for both lists.
    ASSERT_EQ(turns.size(), GetParam().want.size());
    for (std::size_t i = 0; i < turns.size(); ++i) {
        EXPECT_EQ(turns[i].speaker.toStdString(), std::get<0>(GetParam().want[i])) << i;
        EXPECT_EQ(turns[i].offset, std::get<1>(GetParam().want[i])) << i;
        EXPECT_EQ(turns[i].text.toStdString(), std::get<2>(GetParam().want[i])) << i;
    }
}

// Offsets count in seconds: 1:02:03 is 3600 + 120 + 3 = 3723, and 02:03 is 123. Text ahead of the
// first header is dropped, and a header may lack spaces around the bar or end in spaces and a
// carriage return. A line with 75 seconds is no header and stays in the running turn. Without any
// header the whole text becomes one turn with an empty speaker at 0, while blank text gives no
// turn.
const TurnCase kTurnCases[] = {
    {"hours_written", "**{{Speaker_2}} | 1:02:03**\nHello there\n", {{"Speaker 2", 3723s, "Hello there"}}},
    {"minutes_and_seconds", "intro dropped\n**Ann | 02:03**\nHi\n**Bob|10:00**  \r\nYes {{Speaker_07}}", {{"Ann", 123s, "Hi"}, {"Bob", 600s, "Yes Speaker 07"}}},
    {"seconds_75_is_no_header", "**Ann | 00:05**\nHi\n**Bob | 01:75**\nstill Ann", {{"Ann", 5s, "Hi\n**Bob | 01:75**\nstill Ann"}}},
    {"no_headers_is_one_turn", "  just text {{Speaker_1}} \n", {{"", 0s, "just text Speaker 1"}}},
    {"blank", " \n ", {}},
};

// The case names become part of the test names, so they have to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(KrispParser, KrispTranscript, ::testing::ValuesIn(kTurnCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct DueCase {
    const char *name;
    const char *text;
    // Empty when the text must give no date.
    std::optional<const char *> want;
};

class KrispDueDate : public ::testing::TestWithParam<DueCase> {};

TEST_P(KrispDueDate, IsACalendarDateThatDoesNotRollOver) {
    const std::optional<QString> got = krisp_parser::dueDate(QString::fromUtf8(GetParam().text));
    // Once both sides agree on having a value, `want` can be dereferenced whenever `got` holds
    // one.
    ASSERT_EQ(got.has_value(), GetParam().want.has_value());
    if (got) EXPECT_EQ(got->toStdString(), *GetParam().want);
}

// Both spellings come out hyphenated. A time may follow the date after a space or a "T", but
// another letter directly behind it spoils the match. 30 February gives nothing; rolled over, it
// would have become 2 March.
const DueCase kDueCases[] = {
    {"hyphenated", " 2024-05-03 ", "2024-05-03"},
    {"compact", "20240503", "2024-05-03"},
    {"with_time_of_day", "2024-05-03 17:00", "2024-05-03"},
    {"with_t", "2024-05-03T17:00:00Z", "2024-05-03"},
    {"february_30", "2023-02-30", std::nullopt},
    {"letter_after_date", "2024-05-03x", std::nullopt},
    {"words", "next Friday", std::nullopt},
    {"empty", "", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(KrispParser, KrispDueDate, ::testing::ValuesIn(kDueCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(KrispDocuments, ReadOneJsonObjectPerTextItem) {
    // Five items that yield two documents. The second item has its header after the JSON, the
    // third is an array and the fourth has a blank id; each is skipped without affecting the
    // others.
    const QStringList items = {
        QStringLiteral("--- Document a1 ---\n") + QString::fromUtf8(R"J({"id": "a1", "name": "Standup",
            "notes": "Talked with {{Speaker_3}} ![x](i.png)",
            "summary": [{"title": "A"}, "A", "B", 3],
            "key_points": ["B", "C", 4, "  "],
            "action_items": [{"title": " Send {{Speaker_1}} notes ", "completed": true, "due_date": "20240503"},
                             {"title": "  "}, {"title": "Later", "completed": "yes"}],
            "transcript": "**Ann | 00:01**\nhi"})J"),
        QStringLiteral("{\"id\": \"b2\"}\n--- Document b2 ---\n"),  // a header further down: not JSON
        QStringLiteral("[1, 2]"),
        QStringLiteral("{\"id\": \"  \"}"),
        QStringLiteral("{\"id\": \"c3\", \"transcript_unavailable\": \"no audio\", \"transcript\": \"**Ann | 00:01**\\nhi\"}"),
    };
    const std::vector<KrispDocument> docs = parseKrispDocuments(items);
    ASSERT_EQ(docs.size(), 2u);
    const KrispDocument &a = docs[0];
    // The speaker placeholder turns into plain words, and the Markdown image is removed together
    // with the space before it.
    EXPECT_EQ(a.notes, "Talked with Speaker 3");
    // Strings and objects with a title are both read and the number is dropped. The repeated "A"
    // is still kept at this stage.
    EXPECT_EQ(a.summary, (QStringList{"A", "A", "B"}));
    EXPECT_EQ(a.keyPoints, (QStringList{"B", "C"}));
    // The action item with a blank title is gone, so index 1 is "Later". Its `completed` is the
    // string "yes", which does not count as true.
    ASSERT_EQ(a.actionItems.size(), 2u);
    EXPECT_EQ(a.actionItems[0].title, "Send Speaker 1 notes");
    EXPECT_TRUE(a.actionItems[0].completed);
    EXPECT_EQ(a.actionItems[0].dueDate, QStringLiteral("2024-05-03"));
    EXPECT_FALSE(a.actionItems[1].completed);
    // The text "no audio" is enough to set the flag, even though this document also carries a
    // transcript.
    EXPECT_TRUE(docs[1].transcriptUnavailable);

    // What the search listed, with the length and the link that document a1 lacks; the imported
    // meeting takes both from here.
    SourceMeetingRef ref = krispSourceRef({QStringLiteral("a1"), QStringLiteral("Listed"), QDateTime(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC), 600,
                                           QUrl("https://app.krisp.ai/m/a1")});
    const ImportedMeeting m = krispImportedMeeting(ref, a);
    // Summary and key points are joined with blank lines and repeats are dropped: A, A, B and B, C
    // become A, B, C.
    EXPECT_EQ(m.summary, "A\n\nB\n\nC");
    // The document's own name wins over the listed "Listed", which is used further down for c3, a
    // document without a name.
    EXPECT_EQ(m.title, "Standup");
    EXPECT_EQ(m.durationSeconds, 600);
    EXPECT_EQ(m.url, QUrl("https://app.krisp.ai/m/a1"));
    EXPECT_EQ(m.turns.size(), 1u);
    EXPECT_EQ(m.readiness, ImportReadiness::Ready);

    // Nothing said and nothing summed up: not ready yet, even with a transcript present.
    ref.id = QStringLiteral("c3");
    const ImportedMeeting c = krispImportedMeeting(ref, docs[1]);
    EXPECT_TRUE(c.turns.empty());
    EXPECT_EQ(c.title, "Listed");
    EXPECT_EQ(c.readiness, ImportReadiness::NotReadyYet);
}

// One tool answer: its structured part as JSON text, its text items and its error flag. `code` is
// empty when the answer must not count as an error.
struct ErrorCase {
    const char *name;
    const char *structured;
    QStringList texts;
    bool isError;
    std::optional<const char *> code;
};

class KrispToolError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(KrispToolError, NamesTheCodeTheRunActsOn) {
    const ErrorCase &c = GetParam();
    const std::optional<QString> got = krispToolErrorCode(c.texts, Json::parse(c.structured), c.isError);
    ASSERT_EQ(got.has_value(), c.code.has_value());
    if (got) EXPECT_EQ(got->toStdString(), *c.code);
}

// The flag decides first: without it even a `rate_limit` code is ignored. Timeout wording then
// outranks the given code, whether it stands in the code, the message or a text item. An
// underscore before the word is allowed but a letter after it is not, so `upstream_timeout`
// becomes `timeout` while `timeouts` stays as it is. A code of the wrong form, such as one with
// capitals and a space, becomes `unknown`.
const ErrorCase kErrorCases[] = {
    {"not_an_error", R"({"error": {"code": "rate_limit"}})", {}, false, std::nullopt},
    {"code_in_error_object", R"({"error": {"code": "paid_plan_required", "message": "Upgrade"}})", {}, true, "paid_plan_required"},
    {"timeout_after_underscore", R"({"error": {"code": "upstream_timeout"}})", {}, true, "timeout"},
    {"timed_out_in_message", R"({"error": {"code": "x", "message": "The request timed out."}})", {}, true, "timeout"},
    {"timeout_in_a_text", R"({})", {"Search TIME-OUT"}, true, "timeout"},
    {"timeout_followed_by_letter", R"({"error": {"code": "timeouts"}})", {}, true, "timeouts"},
    {"top_level_code", R"({"code": "rate_limit", "error": "slow down"})", {}, true, "rate_limit"},
    {"malformed_code", R"({"error": {"code": "Bad Code"}})", {}, true, "unknown"},
};

INSTANTIATE_TEST_SUITE_P(KrispParser, KrispToolError, ::testing::ValuesIn(kErrorCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(KrispToolErrorFailure, BecomesTheRunsFailureKinds) {
    // Gives the wait carried by the rate-limit exception. The 0 after the failure only completes
    // the return type; none of the expectations below uses it.
    auto retryOf = [](const char *structured) -> std::optional<int> {
        try {
            throwForKrispToolError(QStringLiteral("rate_limit"), Json::parse(structured));
        } catch (const MeetingSourceRateLimited &e) {
            return e.retryAfterSeconds;
        }
        ADD_FAILURE() << "no rate limit";
        return 0;
    };
    // The wait is passed on as received, so whoever uses it has to cope with a negative number. A
    // numeric string is converted, and text or a missing field leaves the wait empty.
    EXPECT_EQ(retryOf(R"({"error": {"retry_after_seconds": -5}})"), -5);
    EXPECT_EQ(retryOf(R"({"error": {"retry_after_seconds": "45"}})"), 45);
    EXPECT_EQ(retryOf(R"({"error": {"retry_after_seconds": "soon"}})"), std::nullopt);
    EXPECT_EQ(retryOf(R"({"error": {}})"), std::nullopt);
    EXPECT_THROW(throwForKrispToolError(QStringLiteral("paid_plan_required"), Json::object()), KrispPaidPlanRequired);
    EXPECT_THROW(throwForKrispToolError(QStringLiteral("timeout"), Json::object()), MeetingSourceTransientFailure);
    // A code without a failure kind of its own ends as the general parse exception.
    try {
        throwForKrispToolError(QStringLiteral("unknown"), Json::object());
        ADD_FAILURE() << "nothing thrown";
    } catch (const MeetingImportParseException &e) {
        EXPECT_EQ(e.code, "krisp_tool_error");
    }
    // No code means no failure, so the result of `krispToolErrorCode` can be passed straight in.
    EXPECT_NO_THROW(throwForKrispToolError(std::nullopt, Json::object()));
}

}  // namespace
