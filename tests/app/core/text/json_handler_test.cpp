// Reading JSON objects out of model answers: repairs, normalisation, the extraction pipeline with
// its methods and lossy flag, the regex fallback and named and numeric character references.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/html_entities.h"
#include "core/text/json_handler.h"
#include "support/log_capture.h"

using Json = nlohmann::ordered_json;

namespace {

struct ObjectCase {
    const char *name;
    QString text;
    // Compared with the compact dump, where ordered_json writes keys in insertion order, so the
    // order of the members is tested too.
    std::optional<const char *> expected;  // dump of the object, or none
};

// "\tau" is the delicate row: \t is a valid JSON escape, so a plain parse would give a tab and
// "au" instead of τ. A key without a value is dropped, but text cut off before its closing brace
// is refused. In the suggestions row the loose string "B" joins the message before it after a
// blank line, and the object without the expected fields goes. An unknown reference such as
// &bogus; stays as written.
const ObjectCase kObjects[] = {
    {"trailing_comma", R"({"a": 1, "b": [1, 2,],})", R"({"a":1,"b":[1,2]})"},
    {"dangling_key", R"({"a": "x", "b"})", R"({"a":"x"})"},
    {"list_then_object_without_comma", R"({"items": ["x"]{"extra": "y"}})", R"({"items":["x"],"extra":"y"})"},
    {"unquoted_key_and_value", R"({name: Ann})", R"({"name":"Ann"})"},
    {"cut_after_member_and_comma", R"({"a": "x",)", std::nullopt},
    {"greek_as_invalid_escapes", R"({"v": "\alpha and \tau"})", R"({"v":"α and τ"})"},
    {"escaped_backslash_normalised", R"({"v": "\\alpha"})", R"({"v":"α"})"},
    {"prose_around", R"(Sure! {"title": "T"} Hope it helps.)", R"({"title":"T"})"},
    {"empty", "", std::nullopt},
    {"prose_without_braces", "no json here", std::nullopt},
    {"suggestion_split_into_string",
     R"({"suggestions": [{"type": "tip", "message": "A"}, "B", {"other": 1}]})",
     R"({"suggestions":[{"type":"tip","message":"A\n\nB"}]})"},
    {"html_references", R"({"v": "Tom &amp; Jerry &#39;s &#x27;q&#x27; &notin; &bogus;"})", R"({"v":"Tom & Jerry 's 'q' ∉ &bogus;"})"},
};

TEST(JsonHandlerObjects, RecoverOrRefuseWithoutThrowing) {
    for (const ObjectCase &c : kObjects) {
        const auto object = JsonHandler::extractJsonObject(c.text);
        if (!c.expected) {
            // The message shows what was recovered when the text should have been refused.
            EXPECT_FALSE(object.has_value()) << c.name << " gave " << (object ? object->dump() : "");
            continue;
        }
        // Has to stop the test on no value, since the next line dereferences the object.
        ASSERT_TRUE(object.has_value()) << c.name;
        EXPECT_EQ(object->dump(), *c.expected) << c.name;
    }
}

// A model answer is outside text: nested past JsonVariant::kMaxParseDepth it is no object.
TEST(JsonHandlerObjects, NestingPastTheParseLimitIsRefused) {
    // The outer object counts as the first level and the arrays make up the rest: nested(3) gives
    // {"a":[[]]}.
    const auto nested = [](int levels) {
        return "{\"a\":" + std::string(size_t(levels - 1), '[') + std::string(size_t(levels - 1), ']') + "}";
    };
    // 256 levels is the deepest accepted and 257 the first refused, so the pair pins the limit
    // exactly.
    const auto atLimit = JsonHandler::extractJsonObject(QString::fromStdString(nested(256)));
    ASSERT_TRUE(atLimit.has_value());
    EXPECT_EQ(atLimit->dump(), nested(256));
    EXPECT_FALSE(JsonHandler::extractJsonObject(QString::fromStdString(nested(257))).has_value());
    // The limit has to hold for this entry point too, not just for the extraction above.
    EXPECT_FALSE(JsonHandler::decodeWithNormalization(QString::fromStdString(nested(257))).has_value());
}

TEST(JsonHandlerObjects, CommentsGoButSlashesInStringsStay) {
    // The comment goes up to the line break, which stays along with the space before the slashes.
    // The "//" of the address is kept because it stands inside a string.
    EXPECT_EQ(JsonHandler::stripJsonComments("{\"u\": \"http://x\" // note\n}"), QStringLiteral("{\"u\": \"http://x\" \n}"));
}

struct PipelineCase {
    const char *name;
    QString text;
    JsonExtractionMethod method;
    bool lossy;
    // Members not named here are not checked, so a row lists just what it is about.
    std::vector<const char *> checks;  // members that must be present with these dumps, "key=value"
};

// The first row shows that text which parses directly is left alone: "\\alpha" stays as it is,
// though extractJsonObject turns the same value into α. An object found inside prose needs a known
// key, so "title" is accepted and "foo" is not. The Empty method still returns an object with
// default members, such as title "" and key_points [], and counts as lossy. A fenced list is valid
// JSON but no object, so it ends there too.
const PipelineCase kPipeline[] = {
    {"direct_unchanged", R"({"title": "\\alpha"})", JsonExtractionMethod::Direct, false, {R"(title="\\alpha")"}},
    {"code_block", "Here:\n```json\n{\"title\": \"T\"}\n```\nbye", JsonExtractionMethod::CodeBlock, false, {R"(title="T")"}},
    {"fenced_list_falls_through", "```json\n[1,2]\n```", JsonExtractionMethod::Empty, true, {R"(title="")"}},
    {"balanced_known_key", R"(Here: {"title": "T", "summary": "S"} thanks)", JsonExtractionMethod::Balanced, false, {R"(summary="S")"}},
    {"balanced_unknown_key_rejected", R"(Here: {"foo": 1} thanks)", JsonExtractionMethod::Empty, true, {R"(key_points=[])"}},
    {"truncated_recap", R"({"title": "Weekly sync", "summary": "We discussed)", JsonExtractionMethod::RegexFallback, true,
     {R"(title="Weekly sync")", R"(summary="We discussed")"}},
    // The regex fallback reads the key points up to the first closing bracket.
    {"key_points_cut_at_bracket", R"({"title": "x", "key_points": ["a", "b]c", "d"]  )", JsonExtractionMethod::RegexFallback, true,
     {R"(key_points=["a"])"}},
    {"todos_mixed", R"({"title": "x", "user_todos": [{"id": "1", "text": "Send deck"}, "Book room"] )", JsonExtractionMethod::RegexFallback,
     true, {R"(user_todos=[{"id":"1","text":"Send deck"},{"text":"Book room"}])"}},
    {"suggestions_fallback", R"({"suggestions": [{"type": "tip", "message": "A"}, "B"] )", JsonExtractionMethod::RegexFallback, true,
     {R"(suggestions=[{"type":"tip","message":"A\n\nB"}])"}},
    {"empty_text", "", JsonExtractionMethod::Empty, true, {R"(evaluations=[])"}},
};

TEST(JsonHandlerPipeline, TellsTheMethodAndWhetherContentMayBeLost) {
    for (const PipelineCase &c : kPipeline) {
        const JsonExtractionResult r = JsonHandler::extractJsonDetailed(c.text);
        // Compares names instead of enum values so that a failure prints readable words.
        EXPECT_EQ(jsonExtractionMethodName(r.method), jsonExtractionMethodName(c.method)) << c.name;
        EXPECT_EQ(r.wasLossy, c.lossy) << c.name;
        for (const char *checked : c.checks) {
            const QString check = QString::fromUtf8(checked);
            const QString key = check.section('=', 0, 0);
            // Takes the rest after the first "=", so a value may contain that sign itself.
            const QString value = check.section('=', 1);
            // Needed before the lookup below: operator[] on a const Json must not be given a
            // missing key.
            ASSERT_TRUE(r.data.contains(key.toStdString())) << c.name << ": " << r.data.dump();
            EXPECT_EQ(QString::fromStdString(r.data[key.toStdString()].dump()), value) << c.name << ": " << key.toStdString();
        }
    }
}

TEST(JsonHandlerPipeline, TodoObjectsAreRecoveredOneByOne) {
    // The first object is well formed, and its boolean comes back as the text "false". The second
    // lacks a comma, yet its id and text are still recovered, with an empty due date added. The
    // trailing "oops" adds nothing.
    const Json todos = JsonHandler::parseUserTodoArray(R"({"id": "2", "text": "Call", "completed": false}, {"id": "3" "text": "X"}, oops)", false);
    EXPECT_EQ(todos.dump(), R"([{"id":"2","text":"Call","completed":"false"},{"id":"3","text":"X","dueDate":""}])");
}

// An answer the parser stops inside (an unclosed string, a broken to-do list) is model output: the
// diagnostics say where and why, never what the answer said.
TEST(JsonHandlerPipeline, DiagnosticsQuoteNothingOfTheAnswer) {
    // Each answer carries the word SECRET in or near the part that breaks, where a parser's
    // message would be likely to quote it.
    const struct {
        const char *name;
        QString answer;
    } cases[] = {
        {"unclosed string in a fenced block", "```json\n{\"recap_markdown\": \"Ann earns 90k SECRET plan}\n```"},
        {"unclosed string, no fence", R"({"title": "T", "recap_markdown": "Ann earns 90k SECRET plan)"},
        {"bare word where a value belongs", R"({"title": SECRETword, "recap_markdown": "x"})"},
        {"broken to-do list", R"({"user_todos": [{"text": "Pay SECRET invoice" "dueDate"}], "title": "T")"},
    };
    for (const auto &c : cases) {
        // A new capture for each row, in place before the call, so the lines checked come from
        // that answer alone.
        rozi::test::ScopedLogCapture logs;
        JsonHandler::extractJsonDetailed(c.answer);
        EXPECT_FALSE(logs->contains(QStringLiteral("SECRET"))) << c.name;
        // Repeats the check line by line so that a failure prints the line that leaked the text.
        for (const QString &line : logs->lines) EXPECT_FALSE(line.contains(QStringLiteral("SECRET"))) << c.name << ": " << line.toStdString();
        // Without this the checks above would also pass if nothing had been logged.
        EXPECT_TRUE(logs->contains(QStringLiteral("parse error")) || logs->contains(QStringLiteral("syntax error"))) << c.name;
    }
    // Calls the to-do parser on its own, with a missing comma in one object and an unclosed string
    // in the next.
    rozi::test::ScopedLogCapture logs;
    JsonHandler::parseUserTodoArray(R"({"text": "Pay SECRET invoice" "dueDate": "x"}, {"text": "SECRET two)", false);
    EXPECT_FALSE(logs->contains(QStringLiteral("SECRET")));
}

TEST(HtmlReferences, NamedAndNumeric) {
    // Decoding runs once: "&amp;amp;" becomes "&amp;" and is not decoded again to "&". "&copy" is
    // accepted without its semicolon, 128512 is U+1F600 and needs two UTF-16 units, the number 0
    // becomes the replacement character, and a lone "&" at the end stays.
    EXPECT_EQ(html_entities::unescape("&lt;b&gt; &amp;amp; &AElig; &copy &#128512; &#0; &"),
              QStringLiteral("<b> &amp; Æ © ") + QString::fromUcs4(U"\U0001F600") + QStringLiteral(" \uFFFD &"));
}

}  // namespace
