// The reference-documents block: its exact form, the budget and the cut of a first passage.
#include "features/attachments/attachment_prompt_blocks.h"

#include "features/attachments/attachment_chunker.h"

#include <gtest/gtest.h>

namespace {

RetrievedPassage passage(QString name, QString text, ChunkSource source = ChunkSource::text, QString locator = QStringLiteral("p. 1")) {
    RetrievedPassage p;
    p.attachmentId = QStringLiteral("a1");
    p.displayName = std::move(name);
    p.locator = std::move(locator);
    p.source = source;
    p.text = std::move(text);
    return p;
}

}  // namespace

// A text weighs one per UTF-16 unit and one more per ASCII digit, at every length and place (the
// digits are counted several units at a time): the units either side of '0' and '9', digits of
// other scripts, surrogates and units that differ from a digit only above the low byte.
TEST(AttachmentWeight, CountsEachUnitAndEachAsciiDigitOnceMore) {
    const char16_t units[] = {u'0', u'9', u'/', u':', u'a', u' ', 0xFF10, 0x0660, 0xD835, 0xDD38, 0x0130, 0x0139, 0xFFFF, 0x0000, u'5'};
    constexpr qsizetype kinds = qsizetype(std::size(units));
    for (qsizetype length = 0; length <= 40; ++length)
        for (qsizetype offset = 0; offset < kinds; ++offset) {
            QString text;
            qint64 expected = length;
            for (qsizetype i = 0; i < length; ++i) {
                const char16_t u = units[(offset + i * 7) % kinds];
                text.append(QChar(u));
                if (u >= u'0' && u <= u'9') ++expected;
            }
            EXPECT_EQ(AttachmentChunker::weight(text), expected) << "length " << length << ", offset " << offset;
        }
    EXPECT_EQ(AttachmentChunker::weight(QString(70000, QLatin1Char('7'))), 140000);  // more digits than a lane holds at once
}

TEST(ReferenceDocumentsBlock, WritesEscapedPassagesInsideTheInstructedElement) {
    ReferenceDocumentsBlockBuilder builder(1000, QStringLiteral("  Use these.  "), false);
    EXPECT_TRUE(builder.add(passage(QStringLiteral("R&D \"plan\" 'v2'.pdf"), QStringLiteral("Costs < 5 & > 2"))));
    EXPECT_TRUE(builder.add(passage(QStringLiteral("photo.png"), QStringLiteral("A whiteboard"), ChunkSource::vision, QString())));
    EXPECT_TRUE(builder.add(passage(QStringLiteral("scan.pdf"), QStringLiteral("Read"), ChunkSource::ocr)));
    EXPECT_EQ(builder.build(), QStringLiteral("\n\nUse these.\n<reference_documents>\n"
                                              "<passage file=\"R&amp;D &quot;plan&quot; &apos;v2&apos;.pdf\" locator=\"p. 1\" source=\"text\">\n"
                                              "Costs &lt; 5 &amp; &gt; 2\n</passage>\n"
                                              "<passage file=\"photo.png\" locator=\"\" source=\"vision\" note=\"machine-generated description; "
                                              "may contain errors\">\nA whiteboard\n</passage>\n"
                                              "<passage file=\"scan.pdf\" locator=\"p. 1\" source=\"ocr\">\nRead\n</passage>\n"
                                              "</reference_documents>"));
    ReferenceDocumentsBlockBuilder plain(1000, QStringLiteral(" \n "), false);
    EXPECT_TRUE(plain.add(passage(QStringLiteral("a.txt"), QStringLiteral("x"))));
    EXPECT_TRUE(plain.build().startsWith(QStringLiteral("\n\n<reference_documents>\n<passage")));
}

TEST(ReferenceDocumentsBlock, RefusesBlankPassagesAndAnEmptyBuilderBuildsNothing) {
    ReferenceDocumentsBlockBuilder builder(1000, reference_instructions::reference(), true);
    // Blank is what trimming by the trim whitespace set leaves empty (U+0085 and U+00A0 among it,
    // U+200B not).
    for (const QString &text : {QStringLiteral(" \n\t "), QString(), QStringLiteral("\u0085\r\n\u00a0")})
        EXPECT_FALSE(builder.add(passage(QStringLiteral("a.txt"), text))) << text.toStdString();
    EXPECT_EQ(builder.build(), QString());
    for (const QString &text : {QStringLiteral("\u0085x\u0085"), QStringLiteral("\u200b")}) {
        ReferenceDocumentsBlockBuilder taking(1000, reference_instructions::reference(), true);
        EXPECT_TRUE(taking.add(passage(QStringLiteral("a.txt"), text))) << text.toStdString();
    }
    EXPECT_TRUE(builder.canAcceptMore());
    ReferenceDocumentsBlockBuilder none(0, reference_instructions::reference(), true);
    EXPECT_FALSE(none.add(passage(QStringLiteral("a.txt"), QStringLiteral("text"))));
    EXPECT_FALSE(none.canAcceptMore());
}

TEST(ReferenceDocumentsBlock, OnlyAFirstPassageIsCutToFitAndOnlyWhenAsked) {
    const RetrievedPassage longOne = passage(QStringLiteral("long.txt"), QString(10000, QLatin1Char('w')));
    ReferenceDocumentsBlockBuilder fitting(500, reference_instructions::reference(), true);
    ASSERT_TRUE(fitting.add(longOne));
    const QString block = fitting.build();
    EXPECT_LE(AttachmentChunker::estimateTokens(block), 500);
    // The longest prefix: one more character would not fit.
    const qsizetype start = block.indexOf(QStringLiteral("\">\n")) + 3;
    const qsizetype kept = block.indexOf(QStringLiteral("\n</passage>")) - start;
    EXPECT_EQ(block.mid(start, kept), QString(kept, QLatin1Char('w')));
    ReferenceDocumentsBlockBuilder oneMore(500, reference_instructions::reference(), false);
    EXPECT_FALSE(oneMore.add(passage(QStringLiteral("long.txt"), QString(kept + 1, QLatin1Char('w')))));
    EXPECT_TRUE(oneMore.add(passage(QStringLiteral("long.txt"), QString(kept, QLatin1Char('w')))));
    EXPECT_FALSE(fitting.add(passage(QStringLiteral("second.txt"), QString(400, QLatin1Char('v')))));
    EXPECT_FALSE(fitting.canAcceptMore());
    EXPECT_EQ(fitting.build(), block);

    ReferenceDocumentsBlockBuilder whole(500, reference_instructions::reference(), false);
    EXPECT_FALSE(whole.add(longOne));
    EXPECT_EQ(whole.build(), QString());
}

TEST(ReferenceDocumentsBlock, ACutNeverSplitsASurrogatePair) {
    // "a😀😀…": every prefix of odd length ends inside a pair.
    QString text = QStringLiteral("a");
    for (int i = 0; i < 50; ++i) text += QString::fromUtf8("😀");
    const auto fitsUpTo = [](qsizetype n) { return [n](const QString &t) { return t.size() <= n; }; };
    EXPECT_EQ(ReferenceDocumentsBlockBuilder::fitText(text, fitsUpTo(4))->size(), 3);
    EXPECT_EQ(ReferenceDocumentsBlockBuilder::fitText(text, fitsUpTo(5))->size(), 5);
    EXPECT_EQ(ReferenceDocumentsBlockBuilder::fitText(text, fitsUpTo(1000)), text);
    EXPECT_FALSE(ReferenceDocumentsBlockBuilder::fitText(text, fitsUpTo(0)));
    EXPECT_FALSE(ReferenceDocumentsBlockBuilder::fitText(QStringLiteral("  x"), fitsUpTo(2)));  // only blank fits
}

TEST(ReferenceDocumentsBlock, APassageIsTakenExactlyWhenTheBlockWithItFitsTheBudget) {
    // Digits weigh double and escaping lengthens the text: the figure the builder keeps must be the
    // block's own at the very edge, for a later passage and for a first one that could be cut.
    const RetrievedPassage first = passage(QStringLiteral("a.txt"), QStringLiteral("opening words"));
    const QString texts[] = {QStringLiteral("plain words only"), QStringLiteral("2024: 1,234 < 5,678 & \"q\" 'x'"),
                             QStringLiteral("😀 12 & 3 😀"), QString(300, QLatin1Char('9'))};
    for (const QString &text : texts) {
        SCOPED_TRACE(text.left(20).toStdString());
        const RetrievedPassage second = passage(QStringLiteral("R&D 7.pdf"), text, ChunkSource::ocr, QStringLiteral("p. 12"));
        ReferenceDocumentsBlockBuilder roomy(100000, reference_instructions::reference(), true);
        ASSERT_TRUE(roomy.add(first));
        ASSERT_TRUE(roomy.add(second));
        const qint64 both = AttachmentChunker::estimateTokens(roomy.build());
        ReferenceDocumentsBlockBuilder alone(100000, reference_instructions::reference(), true);
        ASSERT_TRUE(alone.add(second));
        const qint64 single = AttachmentChunker::estimateTokens(alone.build());
        for (const qint64 budget : {both - 1, both}) {
            ReferenceDocumentsBlockBuilder later(budget, reference_instructions::reference(), false);
            ASSERT_TRUE(later.add(first));
            EXPECT_EQ(later.add(second), budget == both) << budget;
            if (budget == both) EXPECT_EQ(later.build(), roomy.build());
        }
        for (const bool mayCut : {false, true}) {
            ReferenceDocumentsBlockBuilder edge(single, reference_instructions::reference(), mayCut);
            ASSERT_TRUE(edge.add(second));
            EXPECT_EQ(edge.build(), alone.build());
            ReferenceDocumentsBlockBuilder under(single - 1, reference_instructions::reference(), mayCut);
            EXPECT_EQ(under.add(second), mayCut);  // only a first passage that may be cut is taken, cut
            if (mayCut) EXPECT_LT(under.build().size(), alone.build().size());
        }
    }
}
