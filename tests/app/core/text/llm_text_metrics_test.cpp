// Streamed token bytes turned into whole characters, and how repetitive generated minutes are.
#include <gtest/gtest.h>

#include "core/text/content_repetition_metrics.h"
#include "core/text/streaming_token_decoder.h"

namespace {

TEST(StreamingTokenDecoding, HoldsBackSplitCharactersUntilComplete) {
    StreamingTokenDecoder d;
    const QByteArray euro = "\xE2\x82\xAC";  // three bytes
    EXPECT_EQ(d.add("ab" + euro.left(1)), QStringLiteral("ab"));
    EXPECT_EQ(d.add(euro.mid(1) + "c"), QString::fromUtf8(euro) + QStringLiteral("c"));
    EXPECT_EQ(d.add(euro.left(1)), QString());
    EXPECT_EQ(d.flush(), QString(QChar::ReplacementCharacter));
    EXPECT_EQ(d.add("late"), QString());
    EXPECT_EQ(d.flush(), QString());

    StreamingTokenDecoder invalid;
    EXPECT_EQ(invalid.add("a\xFF" "b"), QStringLiteral("a\uFFFDb"));
    EXPECT_EQ(invalid.flush(), QString());
}

TEST(StreamingTokenDecoding, AZeroWidthNoBreakSpaceIsKeptWhereverTheChunksAreCut) {
    const QByteArray bom = "\xEF\xBB\xBF";
    const QString expected = QStringLiteral("\uFEFF" ")" "\uFEFF" "a");
    for (const QList<QByteArray> &chunks : {QList<QByteArray>{bom + ")" + bom + "a"}, QList<QByteArray>{bom, ")", bom, "a"},
                                            QList<QByteArray>{bom.left(2), bom.mid(2) + ")" + bom.left(1), bom.mid(1) + "a"}}) {
        StreamingTokenDecoder d;
        QString text;
        for (const QByteArray &chunk : chunks) text += d.add(chunk);
        text += d.flush();
        EXPECT_EQ(text, expected) << chunks.size() << " chunks";
    }
}

struct StemCase {
    const char *word;
    const char *stem;
};

const StemCase kStems[] = {{"flies", "fly"},   {"boxes", "boxe"}, {"classes", "class"}, {"planning", "plan"}, {"creating", "create"},
                           {"hoped", "hop"},   {"stopped", "stop"}, {"falling", "fal"},  {"news", "news"},     {"gas", "gas"}};

TEST(ContentRepetition, StemsAndSimilarity) {
    for (const StemCase &c : kStems) EXPECT_EQ(ContentRepetitionMetrics::stem(c.word), QString::fromLatin1(c.stem)) << c.word;
    const auto a = ContentRepetitionMetrics::contentWordSet("Team **created** new reports");
    EXPECT_EQ(a, (std::set<QString>{"team", "create", "new", "report"}));
    EXPECT_TRUE(ContentRepetitionMetrics::contentWordSet(QStringLiteral("Αυτό είναι 中文")).empty());
}

struct DocCase {
    const char *name;
    QString text;
    int duplicates, nearDuplicates, compared;
    bool truncated;
};

QString lines(int n, const QString &tail = {}) {
    QString out;
    for (int i = 0; i < n; ++i) out += QStringLiteral("alpha%1 beta%1 gamma%1\n").arg(i);
    return out + tail;
}

const DocCase kDocs[] = {
    {"duplicate_in_section", "## A\nTeam created new reports\nteam creating new report\n", 1, 0, 2, false},
    {"different_sections", "## A\nTeam created new reports\n## B\nteam creating new report\n", 0, 0, 2, false},
    {"short_line_skipped", "## A\nThe end.\nTeam created new reports\n", 0, 0, 1, false},
    {"balanced_fence_ignored", "```\nTeam created new reports\nTeam created new reports\n```\n", 0, 0, 0, false},
    {"unbalanced_fence_compared", "```\nTeam created new reports\nTeam created new reports\n", 1, 0, 2, false},
    {"exactly_300", lines(300), 0, 0, 300, false},
    {"one_more_line_truncates", lines(300, "x\n"), 0, 0, 300, true},
    {"301_comparable", lines(301), 0, 0, 300, true},
};

TEST(ContentRepetition, CountsPerSectionUpToTheCap) {
    for (const DocCase &c : kDocs) {
        const auto m = ContentRepetitionMetrics::measure(c.text);
        EXPECT_EQ(m.duplicateLines, c.duplicates) << c.name;
        EXPECT_EQ(m.nearDuplicateLines, c.nearDuplicates) << c.name;
        EXPECT_EQ(m.comparedLines, c.compared) << c.name;
        EXPECT_EQ(m.truncated, c.truncated) << c.name;
    }
}

}  // namespace
