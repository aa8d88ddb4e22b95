// Streamed token bytes turned into whole characters, and how repetitive generated minutes are.
#include <gtest/gtest.h>

#include "core/text/content_repetition_metrics.h"
#include "core/text/streaming_token_decoder.h"

#include <QStringDecoder>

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

// What the whole byte stream reads as in one go: the text however the chunks are cut.
QString decodedWhole(const QByteArray &bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

QString decodedInPieces(const QList<QByteArray> &pieces) {
    StreamingTokenDecoder d;
    QString text;
    for (const QByteArray &piece : pieces) text += d.add(piece);
    return text + d.flush();
}

TEST(StreamingTokenDecoding, ACharacterCutAnywhereArrivesWhole) {
    // 2-, 3- and 4-byte characters between ASCII, then well-formed text around malformed bytes:
    // every cut into two or three pieces reads as the whole stream does, never as an extra U+FFFD.
    const QByteArray streams[] = {"t\xC3\xA9t",           "t\xE2\x82\xACt",          "t\xF0\x9F\x98\x80t",
                                  "\xF0\x9F\x98\x80\xE2\x82\xAC\xC3\xA9", "a\x80\xC3\xA9", "\xE2\x82\xACx\xFF\xF0\x9F\x98\x80",
                                  "\xC0\xAF\xE2\x82\xAC",   "\xED\xA0\x80\xC3\xA9",       "\xE2\x82" "a\xC3\xA9"};
    for (const QByteArray &stream : streams) {
        const QString whole = decodedWhole(stream);
        for (qsizetype i = 0; i <= stream.size(); ++i) {
            for (qsizetype j = i; j <= stream.size(); ++j) {
                const QString text = decodedInPieces({stream.left(i), stream.mid(i, j - i), stream.mid(j)});
                EXPECT_EQ(text, whole) << stream.toHex(' ').constData() << " cut at " << i << " and " << j;
            }
        }
    }
}

TEST(StreamingTokenDecoding, WhatEachPieceGivesAtOnce) {
    struct Case {
        const char *name;
        QList<QByteArray> pieces;
        QStringList texts;  // what each add answers, then what flush answers
    };
    const QString euro = QString::fromUtf8("\xE2\x82\xAC");
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");
    const Case cases[] = {
        {"four_byte_character_byte_by_byte", {"\xF0", "\x9F", "\x98", "\x80"}, {{}, {}, {}, face, {}}},
        {"lone_continuation_bytes_are_not_held", {"\x80\x80\x80\x80", "a"}, {QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD"), QStringLiteral("a"), {}}},
        {"invalid_byte_is_not_held", {"\xFF", "\xC3\xA9"}, {QStringLiteral("\uFFFD"), QStringLiteral("\u00E9"), {}}},
        // Each byte of the broken sequence reads as U+FFFD, as it would in one piece.
        {"held_lead_broken_by_ascii", {"a\xE2\x82", "b"}, {QStringLiteral("a"), QStringLiteral("\uFFFD\uFFFDb"), {}}},
        {"cut_character_at_the_end_is_one_replacement", {"ab\xF0\x9F\x98"}, {QStringLiteral("ab"), QStringLiteral("\uFFFD")}},
        {"whole_pieces_pass_through", {"t47607", euro.toUtf8()}, {QStringLiteral("t47607"), euro, {}}},
    };
    for (const Case &c : cases) {
        StreamingTokenDecoder d;
        QStringList texts;
        for (const QByteArray &piece : c.pieces) texts << d.add(piece);
        texts << d.flush();
        EXPECT_EQ(texts, c.texts) << c.name;
    }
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
