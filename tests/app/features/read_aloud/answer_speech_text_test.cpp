// The text the voice reads: Markdown made plain prose, the open to-dos, numbers spelled for
// French, Spanish and Hindi, and phoneme sequences cut into chunks.
#include "features/read_aloud/answer_speech_text.h"

#include <gtest/gtest.h>

using namespace answer_speech;

namespace {

// Feeds literal strings to the functions that prepare text for the voice and compares the exact
// result, spaces and line breaks included. One table drives the Markdown cases and another the
// number cases, through parameterised tests that take each row's name as the test's name. The
// chunk tests work on code points, with two small helpers that convert between std::u32string and
// the vectors the chunker uses. The cases share no state, so their order does not matter.
struct TextCase {
    // Becomes part of the gtest name, so it may hold only letters, digits and underscores and must
    // be unique within its table.
    const char *name;
    const char *input;
    const char *want;
};

// Removing a mark does not tidy what surrounds it: "5% [2] this" loses only the brackets and keeps
// both spaces. A citation has to be complete to go, so "[2,3]" is dropped while "[1, ]" stays.
const TextCase kSpeakable[] = {
    {"footnote_reference_and_citation_leave_their_spaces", "Revenue grew[^1] by 5% [2] this year.", "Revenue grew by 5%  this year."},
    {"citation_list_and_range", "Costs fell [1, 3–5] again.", "Costs fell  again."},
    {"source_mark", "See the plan【4:2†source】.", "See the plan."},
    {"footnote_definition_line", "Intro.\n\n[^1]: https://example.com/a\n\nEnd.", "Intro.\n\nEnd."},
    {"link_to_address_reads_its_text", "Read [the guide](https://example.com/guide) first.", "Read the guide first."},
    {"only_an_address", "https://example.com/x", ""},
    {"bare_address_in_prose", "Go to https://example.com/x now.", "Go to  now."},
    {"list_markers", "- first\n- second\n\n1. one\n2. two", "first\nsecond\n\none\ntwo"},
    {"quote_marker", "> quoted words", "quoted words"},
    {"rule_line", "Above\n\n---\n\nBelow", "Above\n\nBelow"},
    {"four_blank_lines_become_one", "A\n\n\n\n\nB", "A\n\nB"},
    {"number_at_line_start_without_space_stays", "3.5 percent", "3.5 percent"},
    {"rule_keeps_the_blank_lines_after_its_line", "Above\n\n---  \n\n\nBelow", "Above\n\nBelow"},
    {"line_separator_starts_a_line", "Intro\u2028> quoted\u2028---\u2028end", "Intro\u2028quoted\u2028\u2028end"},
    {"empty_footnote_and_unfinished_list_stay", "A [^] and [1, ] and [2,3] end", "A [^] and [1, ] and  end"},
    {"parenthesised_address_takes_the_space_before", "See it   (https://e.com/a) now, or (http://) later", "See it now, or ( later"},
};

class SpeakableText : public ::testing::TestWithParam<TextCase> {};
TEST_P(SpeakableText, ReadsAsPlainProse) {
    // Several rows hold characters outside ASCII, such as U+2028, so both sides are decoded as
    // UTF-8.
    EXPECT_EQ(speakableText(QString::fromUtf8(GetParam().input)), QString::fromUtf8(GetParam().want));
}
INSTANTIATE_TEST_SUITE_P(ReadAloud, SpeakableText, ::testing::ValuesIn(kSpeakable),
                         [](const auto &info) { return std::string(info.param.name); });

// Long runs of openers that start nothing: what follows them still reads as it would after a short run.
TEST(ReadAloudSpeakableText, LongRunsOfOpenersKeepTheirTextAndTheCitationsAfterThemGo) {
    struct Case {
        const char *name;
        QString repeated;
        QString tail;
        QString wantTail;
    };
    const Case cases[] = {
        {"brackets", QStringLiteral("["), QStringLiteral(" after [1] and [^2] and \u3010source\u3011 end"),
         QStringLiteral(" after  and  and  end")},
        {"lenticular_brackets", QStringLiteral("\u3010"), QStringLiteral(" after [1] end"), QStringLiteral(" after  end")},
        // No closing bracket anywhere: neither a footnote mark nor a footnote line.
        {"footnote_openers", QStringLiteral("[^"), QStringLiteral(" after \u3010s\u3011 end"), QStringLiteral(" after  end")},
        {"footnote_lines", QStringLiteral("[^x\n"), QStringLiteral("said \u3010s\u3011 end"), QStringLiteral("\nsaid  end")},
    };
    for (const Case &c : cases) {
        // Ten repeats check the text itself. With 200,000, a scan that searched the rest of the
        // text again from each opener would need billions of steps, and the test would visibly
        // crawl.
        for (const int count : {10, 200000}) {
            const QString run = c.repeated.repeated(count);
            const QString spoken = speakableText(run + c.tail);
            // The result for the run alone comes from the function, so the row only has to state
            // what becomes of the tail.
            EXPECT_EQ(spoken, speakableText(run) + c.wantTail) << c.name << " x" << count;
            EXPECT_TRUE(spoken.endsWith(c.wantTail)) << c.name << " x" << count;
        }
    }
}

TEST(ReadAloudSpeakableTodos, ReadsTheOpenOnesOneALine) {
    // An entry without "completed" counts as open. One whose text is absent or only white space is
    // skipped, so these six entries give three lines.
    const QVariantList todos{
        QVariantMap{{"text", "Call Anna"}, {"completed", false}},
        QVariantMap{{"text", "Done already"}, {"completed", true}},
        QVariantMap{{"text", "   \t "}, {"completed", false}},
        QVariantMap{{"text", "Is the budget  signed?"}},
        QVariantMap{{"text", "Agenda:"}, {"completed", false}},
        QVariantMap{{"completed", false}},
    };
    // "Call Anna" gains a full stop, while texts ending in "?" or ":" are left as they are. The
    // double space inside the second one shrinks to one.
    EXPECT_EQ(speakableTodos(todos), QStringLiteral("Call Anna.\nIs the budget signed?\nAgenda:"));
    EXPECT_EQ(speakableTodos({}), QString());
}

struct NumberCase {
    const char *name;
    const char *language;
    const char *input;
    const char *want;
};

// The language decides what a separator means: "1,000" is a grouped thousand in Spanish, but a
// decimal in French, where the digits after the comma are read one by one. Hindi also accepts
// groups of two, as in "1,23,456". "1.234.567" is joined, but "10.30.2024" does not have groups of
// three throughout and stays a date.
const NumberCase kNumbers[] = {
    {"english_unchanged", "en", "-5 and 1,000.5", "-5 and 1,000.5"},
    {"french_minus", "fr", "-5", "moins 5"},
    {"french_minus_before_currency", "fr", "(−€3", "(moins €3"},
    {"hyphen_inside_a_word_stays", "fr", "x-5", "x-5"},
    {"spanish_minus", "es", "bajó a -2", "bajó a menos 2"},
    {"french_no_break_space_grouping", "fr", "1\u00a0000", "1000"},
    {"french_grouped_with_decimal_comma", "fr", "1.234,5", "1234 virgule 5"},
    {"spanish_thousands", "es", "1,000", "1000"},
    {"french_decimal_comma", "fr", "1,000", "1 virgule 0 0 0"},
    {"french_pi", "fr", "3,14", "3 virgule 1 4"},
    {"hindi_indian_grouping", "hi", "1,23,456.78", "123456 दशमलव 7 8"},
    {"hindi_devanagari_digits", "hi", "१२.५", "12 दशमलव 5"},
    {"hindi_minus", "hi", "-3", "ऋण 3"},
    {"date_stays", "fr", "10.30.2024", "10.30.2024"},
    {"spanish_decimal_point", "es", "2.5", "2 coma 5"},
    {"french_grouped_by_points", "fr", "1.234.567", "1234567"},
};

class OrvaneNumbers : public ::testing::TestWithParam<NumberCase> {};
TEST_P(OrvaneNumbers, AreSpelledForTheLanguage) {
    const NumberCase &c = GetParam();
    EXPECT_EQ(normalizeOrvaneNumberSeparators(QString::fromUtf8(c.input), QString::fromLatin1(c.language)), QString::fromUtf8(c.want));
}
INSTANTIATE_TEST_SUITE_P(ReadAloud, OrvaneNumbers, ::testing::ValuesIn(kNumbers),
                         [](const auto &info) { return std::string(info.param.name); });

// One element per code point, so the sizes below count code points and not UTF-16 units.
std::vector<char32_t> codePoints(const std::u32string &text) { return {text.begin(), text.end()}; }
std::u32string joined(const std::vector<char32_t> &chunk) { return {chunk.begin(), chunk.end()}; }

TEST(ReadAloudChunks, CutAtSentencesClausesAndSpaces) {
    EXPECT_TRUE(answerSpeechChunks({}).empty());
    EXPECT_TRUE(answerSpeechChunks(codePoints(U"    ")).empty());

    const auto two = answerSpeechChunks(codePoints(U"Hi. There"));
    // Fatal on a mismatch, because the next lines index both chunks.
    ASSERT_EQ(two.size(), 2u);
    // The space between the two sentences ends up in neither chunk.
    EXPECT_EQ(joined(two[0]), U"Hi.");
    EXPECT_EQ(joined(two[1]), U"There");

    const auto decimal = answerSpeechChunks(codePoints(U"It is 3.5 now."));
    // The point inside "3.5" does not end a sentence, so nothing is cut.
    ASSERT_EQ(decimal.size(), 1u);

    // 100 code points with a comma at position 60: cut right after the comma.
    std::u32string sentence(60, U'a');
    sentence += U',';
    sentence += std::u32string(39, U'b');
    const auto clause = answerSpeechChunks(codePoints(sentence));
    ASSERT_EQ(clause.size(), 2u);
    // Sixty letters and the comma make 61, which leaves 39 for the second chunk.
    EXPECT_EQ(clause[0].size(), 61u);
    EXPECT_EQ(clause[0].back(), U',');
    EXPECT_EQ(clause[1].size(), 39u);

    // Without a clause mark the window's last space is the cut; no chunk exceeds the limit.
    std::u32string words;
    // Thirty times five is 150 code points, more than the 80 that the next test shows to fit, so
    // this text has to be cut.
    for (int i = 0; i < 30; ++i) words += U"word ";
    for (const auto &chunk : answerSpeechChunks(codePoints(words))) {
        EXPECT_LE(int(chunk.size()), kChunkLimit);
        // The space at a cut is dropped, and so is the one at the very end of the text.
        EXPECT_NE(chunk.back(), U' ');
    }
}

TEST(ReadAloudChunks, AWordLongerThanTheLimitFails) {
    try {
        answerSpeechChunks(codePoints(std::u32string(81, U'x')));
        // Reached only if nothing was thrown. An exception of another type is not caught below and
        // fails the test as well.
        FAIL() << "no error";
    } catch (const AnswerSpeechFormatError &error) {
        EXPECT_STREQ(error.what(), "Word exceeds acoustic chunk limit");
    }
    // The boundary itself: 80 letters still fit in one chunk, and one more is refused.
    EXPECT_EQ(answerSpeechChunks(codePoints(std::u32string(80, U'x'))).size(), 1u);
}

}  // namespace
