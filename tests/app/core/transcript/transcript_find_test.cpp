#include "core/transcript/transcript_find.h"
#include "core/transcript/transcript_find_highlight.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct FindCase {
    const char *name;
    const char16_t *text;
    const char16_t *query;
    QList<TextMatch> want;
};

const FindCase kFindCases[] = {
    {"never_overlapping", u"aaaa", u"aa", {{0, 2}, {2, 4}}},
    {"leftmost_first", u"aaaa", u"aaa", {{0, 3}}},
    {"lower_query_finds_capitalised", u"Say Hello", u"hello", {{4, 9}}},
    {"upper_query_finds_capitalised", u"Say Hello", u"HELLO", {{4, 9}}},
    {"plain_letter_misses_accented", u"caf\u00e9", u"e", {}},
    {"accented_finds_accented", u"Caf\u00c9 caf\u00e9", u"\u00e9", {{3, 4}, {8, 9}}},
    {"pattern_characters_are_text", u"a.b a*b (x)", u".", {{1, 2}}},
    {"brackets_are_text", u"a.b a*b (x)", u"(x)", {{8, 11}}},
    {"empty_query_finds_nothing", u"anything", u"", {}},
    {"longer_than_text", u"ab", u"abc", {}},
};

class TranscriptFind : public ::testing::TestWithParam<FindCase> {};

TEST_P(TranscriptFind, GivesAscendingNonOverlappingRanges) {
    const FindCase &c = GetParam();
    EXPECT_EQ(findTextMatches(QString::fromUtf16(c.text), QString::fromUtf16(c.query)), c.want);
}

INSTANTIATE_TEST_SUITE_P(Transcript, TranscriptFind, ::testing::ValuesIn(kFindCases),
                         [](const auto &info) { return std::string(info.param.name); });

TranscriptTextSpan span(const QString &text, std::function<void()> onTap = {}) {
    TranscriptTextSpan s;
    s.text = text;
    s.fontWeight = 700;
    s.onTap = std::move(onTap);
    return s;
}

QString joined(const QList<TranscriptTextSpan> &spans) {
    QString all;
    for (const auto &s : spans) all += s.text;
    return all;
}

constexpr QRgb kCurrent = 0x99E26515;
constexpr QRgb kOther = 0x59DA927C;

TEST(TranscriptFindHighlight, AMatchFromTheNameIntoTheTextIsMarkedInBothSpans) {
    const QList<TranscriptTextSpan> spans{span(QStringLiteral("Ann:\n")), span(QStringLiteral("three four"))};
    const QString text = joined(spans);
    const auto matches = findTextMatches(text, QStringLiteral("ann:\nthree"));
    ASSERT_EQ(matches.size(), 1);
    const auto out = highlightMatches(spans, matches, 0, kCurrent, kOther);
    ASSERT_EQ(out.size(), 3);
    EXPECT_EQ(out[0].text, QStringLiteral("Ann:\n"));
    EXPECT_EQ(out[0].background, kCurrent);
    EXPECT_EQ(out[1].text, QStringLiteral("three"));
    EXPECT_EQ(out[1].background, kCurrent);
    EXPECT_EQ(out[2].text, QStringLiteral(" four"));
    EXPECT_FALSE(out[2].background.has_value());
    EXPECT_EQ(out[1].fontWeight, 700);
}

TEST(TranscriptFindHighlight, OnlyTheCurrentMatchTakesTheStrongColourAndTapsSurvive) {
    int taps = 0;
    const QList<TranscriptTextSpan> spans{span(QStringLiteral("0:05"), [&taps] { ++taps; }),
                                          span(QStringLiteral(" go 0:05 go"))};
    const auto matches = findTextMatches(joined(spans), QStringLiteral("0:05"));
    ASSERT_EQ(matches.size(), 2);
    const auto out = highlightMatches(spans, matches, 1, kCurrent, kOther);
    EXPECT_EQ(joined(out), joined(spans));
    ASSERT_EQ(out[0].text, QStringLiteral("0:05"));
    EXPECT_EQ(out[0].background, kOther);
    ASSERT_TRUE(out[0].onTap);
    out[0].onTap();
    EXPECT_EQ(taps, 1);
    const auto current = std::find_if(out.begin(), out.end(), [](const auto &s) { return s.background == kCurrent; });
    ASSERT_NE(current, out.end());
    EXPECT_EQ(current->text, QStringLiteral("0:05"));
    EXPECT_FALSE(current->onTap);
}

TEST(TranscriptFindHighlight, WithoutMatchesTheSpansComeBackUnchanged) {
    const QList<TranscriptTextSpan> spans{span(QStringLiteral("a")), span(QString()), span(QStringLiteral("b"))};
    const auto out = highlightMatches(spans, {}, 0, kCurrent, kOther);
    ASSERT_EQ(out.size(), 3);
    EXPECT_EQ(joined(out), QStringLiteral("ab"));
}

}  // namespace
