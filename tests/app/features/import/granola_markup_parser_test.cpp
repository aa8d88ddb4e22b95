// Granola's markup answers read as the import needs them: list pages and their pagination,
// meeting details with summaries and notes, omitted meetings, entities, and tool errors.
#include "features/import/granola_markup_parser.h"

#include "features/import/meeting_import_parse_exception.h"

#include <gtest/gtest.h>

using Json = nlohmann::ordered_json;

namespace {

// Turns the outcome of a read into one string, so success and failure can be compared in the same
// expectation: the exception's code, or "none" when nothing was thrown. An exception of an
// unrelated type is not caught here and fails the test that called it.
std::string codeOf(const std::function<void()> &read) {
    try {
        read();
    } catch (const MeetingImportParseException &e) {
        return e.code.toStdString();
    }
    return "none";
}

// One list answer and the code expected for it. The name becomes part of the generated test name,
// so it must be unique in the table and hold just letters, digits and underscores.
struct PageCase {
    const char *name;
    const char *markup;
    const char *error;  // "none" when the page reads
};

class GranolaListPagination : public ::testing::TestWithParam<PageCase> {};

// The parsed page is thrown away; what counts is whether the pagination was accepted, as codeOf
// reports it.
TEST_P(GranolaListPagination, NeedsAConsistentPagination) {
    EXPECT_EQ(codeOf([&] { parseGranolaListMeetings(QString::fromUtf8(GetParam().markup)); }), GetParam().error);
}

// has_more="true" needs a cursor that is not empty, while has_more="false" reads without one. The
// value is matched by case, so "True" is refused even with a cursor beside it. The pagination has
// to stand outside meetings_data, and the second row shows that an answer without meetings_data
// still reads as a page.
const PageCase kPageCases[] = {
    {"more_with_cursor", R"(<meetings_data></meetings_data><pagination has_more="true" next_cursor="c2"/>)", "none"},
    {"last_page_without_cursor", R"(<pagination has_more="false"/>)", "none"},
    {"more_without_cursor", R"(<pagination has_more="true" next_cursor=""/>)", "granola_list_malformed"},
    {"capitalised_true", R"(<pagination has_more="True" next_cursor="c2"/>)", "granola_list_malformed"},
    {"no_pagination", R"(<meetings_data></meetings_data>)", "granola_list_malformed"},
    {"pagination_inside_data_does_not_count", R"(<meetings_data><pagination has_more="false"/></meetings_data>)", "granola_list_malformed"},
};

INSTANTIATE_TEST_SUITE_P(GranolaMarkup, GranolaListPagination, ::testing::ValuesIn(kPageCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The input surrounds two good meetings with near misses: one inside requested_range, one after
// meetings_data, one without an id, and a meeting_id element whose name merely starts with
// "meeting". The two good ones differ in quote style and in being self-closed or paired, and both
// forms must read.
TEST(GranolaMarkup, ListsMeetingsWithTheirAttributes) {
    const GranolaListPage page = parseGranolaListMeetings(QStringLiteral(
        R"(<requested_range>ignored <meeting id="r"/></requested_range>
        <meetings_data>
          <meeting id="m1" title="Q&amp;A &#65;&#x41;" meeting_at="2024-05-01 09:00" captured_by_me="true" url="https://notes.granola.ai/d/m1"/>
          <meeting id='m2' title='Other' captured_by_me="false" url="granola"></meeting>
          <meeting title="no id" captured_by_me="true"/>
          <meeting_id>not a meeting</meeting_id>
        </meetings_data>
        <meeting id="outside" captured_by_me="true"/>
        <pagination has_more="true" next_cursor="c&amp;2"/>)"));
    // An assertion that stops the test, because the lines below index into the vector.
    ASSERT_EQ(page.meetings.size(), 2u);
    // The ampersand entity gives "&", and decimal 65 and hexadecimal 41 both give "A", so the
    // title ends as "Q&A AA".
    EXPECT_EQ(page.meetings[0].title, "Q&A AA");
    // A time without a zone is taken as UTC, not as the local time of the machine running the
    // test.
    EXPECT_EQ(page.meetings[0].meetingAt, QDateTime(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC));
    EXPECT_TRUE(page.meetings[0].capturedByMe);
    EXPECT_EQ(page.meetings[0].url, QUrl("https://notes.granola.ai/d/m1"));
    EXPECT_FALSE(page.meetings[1].capturedByMe);
    // The second meeting's url is the bare word "granola"; it leaves the field empty and does not
    // cost the meeting its place in the list.
    EXPECT_FALSE(page.meetings[1].url);
    // Entities are resolved in the cursor as well, so its value is the plain "c&2".
    EXPECT_EQ(page.nextCursor, QStringLiteral("c&2"));
}

// Damage is contained to the meeting that has it. A summary that is never closed leaves its
// meeting in the result with an empty summary, while a meeting that is never closed is lost, notes
// included, and reading picks up again at the next one.
TEST(GranolaMarkup, ReadsDetailsThroughDamagedMarkup) {
    const GranolaMeetingsResult r = parseGranolaGetMeetings(QStringLiteral(
        R"(<meetings_data>
          <meeting id="pending"><summary status="empty"></summary><private_notes>My notes</private_notes></meeting>
          <meeting id="notes-only"><private_notes>Only &lt;b&gt;notes&lt;/b&gt; ![i](x.png)</private_notes></meeting>
          <meeting id="open-summary"><summary>never closed</meeting>
          <meeting id="dropped"><private_notes>kept</private_notes> cut off
          <meeting id="second" title="Second"><summary>Done &amp; dusted</summary></meeting>
          <meeting id="bare" title="A &amp; B"/>
        </meetings_data>
        <omitted_meetings><meeting id="o1"><summary>x</summary></meeting><meeting_id> o2 </meeting_id></omitted_meetings>)"));
    std::vector<std::string> ids;
    for (const GranolaMeetingDetail &d : r.meetings) ids.push_back(d.id.toStdString());
    EXPECT_EQ(ids, (std::vector<std::string>{"pending", "notes-only", "open-summary", "second", "bare"}));
    // Omitted ids come from both forms, the id attribute of a meeting element and the trimmed text
    // of meeting_id, in document order. "o1" has a summary but still does not appear among the
    // meetings.
    EXPECT_EQ(r.omittedIds, (QStringList{"o1", "o2"}));

    // Readiness is decided when a listed meeting is joined with its details, so the helper builds
    // a listed entry with the same id before asking.
    auto readiness = [&](std::size_t i) {
        SourceMeetingRef ref = granolaSourceRef({r.meetings[i].id, QStringLiteral("Listed"), std::nullopt, true, std::nullopt});
        return granolaImportedMeeting(ref, r.meetings[i]).readiness;
    };
    // The mark comes from status="empty" on the summary element.
    EXPECT_TRUE(r.meetings[0].summaryPending);
    EXPECT_EQ(readiness(0), ImportReadiness::NotReadyYet);  // the pending summary wins over notes
    // The escaped tags come back as literal text, while the image and the space before it are
    // gone.
    EXPECT_EQ(r.meetings[1].privateNotes, "Only <b>notes</b>");
    // Notes alone are enough when no summary is announced as pending.
    EXPECT_EQ(readiness(1), ImportReadiness::Ready);
    EXPECT_TRUE(r.meetings[2].summary.isEmpty());
    EXPECT_EQ(r.meetings[3].summary, "Done & dusted");
    EXPECT_EQ(r.meetings[4].title, "A & B");
    EXPECT_EQ(readiness(4), ImportReadiness::NotReadyYet);  // nothing written

    // Only omitted meetings: an empty answer, not an error; neither: malformed.
    EXPECT_TRUE(parseGranolaGetMeetings(QStringLiteral("<omitted_meetings><meeting_id>a</meeting_id></omitted_meetings>")).meetings.empty());
    // A meeting element on its own, outside both wrappers, does not make an answer.
    EXPECT_EQ(codeOf([] { parseGranolaGetMeetings(QStringLiteral("<meeting id=\"a\"/>")); }), "granola_details_malformed");
}

// The wanted text is in UTF-8, as the result is converted before the comparison.
struct EntityCase {
    const char *name;
    const char *text;
    const char *want;
};

class GranolaEntities : public ::testing::TestWithParam<EntityCase> {};

TEST_P(GranolaEntities, ResolveInOnePass) {
    EXPECT_EQ(granola_markup::unescapeXml(QString::fromUtf8(GetParam().text)).toStdString(), GetParam().want);
}

// References that cannot be resolved stay in the text unchanged: zero, a lone surrogate such as
// D800, 110000, which is one past the last code point 10FFFF, and names outside the five of XML.
// In single_pass the leading entity becomes "&", and the "&lt;" formed that way is not read again.
// The astral case needs two UTF-16 units in a QString and comes out as four UTF-8 bytes.
const EntityCase kEntityCases[] = {
    {"five_names", "&amp;&quot;&apos;&lt;&gt;", "&\"'<>"},
    {"decimal_and_hex", "&#65;&#x41;", "AA"},
    {"upper_case_x_stays", "&#X41;", "&#X41;"},
    {"zero_stays", "&#0;", "&#0;"},
    {"surrogate_stays", "&#xD800;", "&#xD800;"},
    {"beyond_unicode_stays", "&#x110000;", "&#x110000;"},
    {"other_names_stay", "&nbsp;", "&nbsp;"},
    {"single_pass", "&amp;lt;", "&lt;"},
    {"astral", "&#x1F600;", "\xF0\x9F\x98\x80"},
};

INSTANTIATE_TEST_SUITE_P(GranolaMarkup, GranolaEntities, ::testing::ValuesIn(kEntityCases),
                         [](const auto &info) { return std::string(info.param.name); });

// An e-mail of the wrong type is just left empty, but an answer that is not a JSON object is an
// error, even when it is valid JSON such as an array.
TEST(GranolaAccount, IsAJsonObject) {
    EXPECT_EQ(parseGranolaAccountInfo(QStringLiteral(R"({"email": "ada@example.com"})")).email, QStringLiteral("ada@example.com"));
    EXPECT_FALSE(parseGranolaAccountInfo(QStringLiteral(R"({"email": 3})")).email);
    EXPECT_EQ(codeOf([] { parseGranolaAccountInfo(QStringLiteral("[1]")); }), "granola_account_malformed");
    EXPECT_EQ(codeOf([] { parseGranolaAccountInfo(QStringLiteral("not json")); }), "granola_account_malformed");
}

TEST(GranolaToolError, BecomesTheRunsFailureKinds) {
    // The flag tells whether the tool reported an error; without it, an error object in the
    // content yields no code.
    EXPECT_FALSE(granolaToolErrorCode(Json::parse(R"({"error": {"code": "rate_limit"}})"), false));
    EXPECT_EQ(granolaToolErrorCode(Json::parse(R"({"error": {"code": "rate_limit"}})"), true), QStringLiteral("rate_limit"));
    // A code that is not accepted becomes "unknown", which is also the code under which the
    // message text is consulted below.
    EXPECT_EQ(granolaToolErrorCode(Json::parse(R"({"error": {"code": "Bad"}})"), true), QStringLiteral("unknown"));
    // A number sent as a string is accepted, and a negative one counts as no wait time given.
    EXPECT_EQ(granolaRetryAfterSeconds(Json::parse(R"({"error": {"retry_after_seconds": "40"}})")), 40);
    EXPECT_FALSE(granolaRetryAfterSeconds(Json::parse(R"({"error": {"retry_after_seconds": -1}})")));
    try {
        // A try block is used because the wait time carried by the exception has to be read.
        // ADD_FAILURE covers the case where nothing is thrown.
        throwForGranolaToolError(QStringLiteral("rate_limit"), Json::parse(R"({"error": {"code": "rate_limit", "retry_after_seconds": 7}})"), {});
        ADD_FAILURE();
    } catch (const MeetingSourceRateLimited &e) {
        EXPECT_EQ(e.retryAfterSeconds, 7);
    }
    const QStringList noAccount{QStringLiteral("Unauthorized: user has not created a Granola account yet. Visit granola.ai")};
    // There is no structured code here, so the sentence in the text decides the exception.
    EXPECT_THROW(throwForGranolaToolError(QStringLiteral("unknown"), Json::object(), noAccount), GranolaNoAccount);
    // A structured code wins over the sentence.
    EXPECT_EQ(codeOf([&] { throwForGranolaToolError(QStringLiteral("forbidden"), Json::parse(R"({"error": {"code": "forbidden"}})"), noAccount); }),
              "granola_tool_error");
}

}  // namespace
