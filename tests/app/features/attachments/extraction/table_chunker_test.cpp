// The table chunker: packing rows under the header, column groups for wide tables, cell pieces
// for large rows, labels of bounded weight; and the rows it reads (spilling past 256 cells).
#include "extraction_test_support.h"

#include "features/attachments/attachment_chunker.h"
#include "features/attachments/extraction/table_chunker.h"

#include <QFileInfo>

using namespace rozi::test;

namespace {

TableRow row(std::initializer_list<QString> cells) {
    std::vector<TableCell> values;
    for (const QString &c : cells) values.push_back(c);
    return TableRow::memory(std::move(values));
}

TableRow rowOf(const QStringList &cells) {
    std::vector<TableCell> values;
    for (const QString &c : cells) values.push_back(c);
    return TableRow::memory(std::move(values));
}

QList<ExtractedPassage> chunk(TableRow header, std::vector<TableRow> rows, int maxTokens = 480) {
    CancelToken token;
    size_t at = 0;
    auto shared = std::make_shared<TableRow>(std::move(header));
    TableChunker chunker(
        token, 2, shared, [](qint64 first, qint64 last) { return QStringLiteral("rows %1-%2").arg(first).arg(last); },
        [&]() -> std::optional<TableRow> {
            if (at >= rows.size()) return std::nullopt;
            return rows[at++];
        },
        maxTokens);
    QList<ExtractedPassage> out;
    while (auto p = chunker.next()) out.append(*p);
    return out;
}

// The same cells as a CSV row holds them: copied in as text, one string for the row, one by one
// or as one run of cells with a comma between two.
TableRow textRowOf(const QStringList &cells, bool asRun = false) {
    TableRow r = TableRow::memory({});
    if (!asRun || cells.isEmpty()) {
        for (const QString &c : cells) r.addText(c);
        return r;
    }
    const QString run = cells.join(QLatin1Char(','));
    std::vector<qsizetype> ends;
    qsizetype at = 0;
    for (const QString &c : cells) {
        ends.push_back(at + c.size());
        at += c.size() + 1;
    }
    r.addTextRun(run, ends);
    return r;
}

QStringList numbered(const QString &stem, int n) {
    QStringList out;
    for (int i = 1; i <= n; ++i) out.append(stem + QString::number(i));
    return out;
}

}  // namespace

TEST(TableChunker, PacksRowsUnderTheHeader) {
    const auto passages = chunk(row({"Name", "Qty"}), {row({"Apple", "3"}), row({"Pear", "12"})});
    ASSERT_EQ(passages.size(), 1);
    EXPECT_EQ(passages[0].text, QStringLiteral("| Name | Qty |\n| --- | --- |\n| Apple | 3 |\n| Pear | 12 |"));
    EXPECT_EQ(passages[0].locator, QStringLiteral("rows 2-3"));
}

TEST(TableChunker, EscapesPadsAndLabelsColumnsPastTheHeader) {
    const auto passages = chunk(row({"a", "b", "c"}),
                                {row({"x|y", "line\r\nbreak"}), row({"1", "2", "3", "4"})});
    ASSERT_EQ(passages.size(), 2);
    EXPECT_EQ(passages[0].text, QStringLiteral("| a | b | c |\n| --- | --- | --- |\n| x\\|y | line break |  |"));
    EXPECT_EQ(passages[0].locator, QStringLiteral("rows 2-2"));
    // More cells than the header: a column group with its own header, "Column 4" included.
    EXPECT_EQ(passages[1].text,
              QStringLiteral("| a | b | c | Column 4 |\n| --- | --- | --- | --- |\n| 1 | 2 | 3 | 4 |"));
}

TEST(TableChunker, WideHeadersSplitIntoGroupsThatRepeatTheFirstColumn) {
    for (int width : {17, 18}) {
        QStringList header = numbered(QStringLiteral("a rather long heading number "), width);
        QStringList cells = numbered(QStringLiteral("v"), width);
        const auto passages = chunk(rowOf(header), {rowOf(cells)});
        ASSERT_FALSE(passages.isEmpty()) << width;
        for (const auto &p : passages) {
            EXPECT_LE(AttachmentChunker::weight(p.text), 1440) << width;
            const QString headerLine = p.text.section(QLatin1Char('\n'), 0, 0);
            EXPECT_LE(AttachmentChunker::weight(headerLine) + AttachmentChunker::weight(p.text.section('\n', 1, 1)) + 2,
                      720)
                << width;
        }
        if (width == 17) {
            EXPECT_EQ(passages.size(), 1) << "whole-row labels";
        } else {
            ASSERT_GT(passages.size(), 1) << "column groups";
            for (const auto &p : passages) EXPECT_TRUE(p.text.startsWith(QStringLiteral("| a rather long heading number 1 |")));
        }
    }
}

// A header past 256 cells lives in a spill file. Its labels are made once: later rows group
// under them without reading the file again, and a label cache too small for the header (rows
// then catch up on their own reader) gives the same passages.
TEST(TableChunker, SpilledHeaderIsReadOnceForAllRowsAtAnyLabelCacheSize) {
    ExtractionFixture f;
    auto root = std::make_shared<NativeScratchStore>(f.scratch, nullptr);
    auto scope = std::make_shared<NativeScratchStore>(root->scope(f.scratch + QStringLiteral("/header")));
    auto header = std::make_shared<TableRow>(TableRow::fromStore(scope, 0));
    for (int i = 0; i < 300; ++i) header->add(i % 7 == 3 ? QStringLiteral("a|b %1").arg(i) : QStringLiteral("h%1").arg(i));
    header->finish();
    ASSERT_TRUE(header->spilled());
    const qint64 spillBytes = QFileInfo(scope->root() + QStringLiteral("/row-0")).size();
    std::vector<TableRow> rows;
    for (int r = 0; r < 30; ++r) rows.push_back(rowOf(numbered(QStringLiteral("r%1c").arg(r), 1 + r % 3)));

    QList<ExtractedPassage> expected;
    for (qint64 cache : {TableChunker::kCachedLabelUnits, qint64(50), qint64(0)}) {
        CancelToken token;
        const qint64 readBefore = scope->bytesRead();
        size_t at = 0;
        TableChunker chunker(
            token, 2, header, [](qint64 first, qint64 last) { return QStringLiteral("rows %1-%2").arg(first).arg(last); },
            [&]() -> std::optional<TableRow> {
                if (at >= rows.size()) return std::nullopt;
                return rows[at++];
            },
            480, cache);
        QList<ExtractedPassage> passages;
        while (auto p = chunker.next()) passages.append(*p);
        ASSERT_FALSE(passages.isEmpty()) << cache;
        if (expected.isEmpty()) {
            expected = passages;
            EXPECT_EQ(scope->bytesRead() - readBefore, spillBytes) << "the header spill read once for 30 rows";
            EXPECT_TRUE(passages.front().text.contains(QStringLiteral("| h0 | h1 | h2 | a\\|b 3 |")));
        }
        ASSERT_EQ(passages.size(), expected.size()) << cache;
        for (qsizetype i = 0; i < passages.size(); ++i) {
            EXPECT_EQ(passages[i].text, expected[i].text) << cache << " passage " << i;
            EXPECT_EQ(passages[i].locator, expected[i].locator) << cache << " passage " << i;
        }
    }
    header->release();
}

// A row of text cells packs as the same cells given one by one do, on every path: under
// whole-row labels, in column groups, past the header, piece by piece, and where an escape or
// a digit's weight falls at any place within the words the escape check reads.
TEST(TableChunker, TextRowsPackAsTheSameCellsDo) {
    struct Case {
        const char *name;
        QStringList header;
        std::vector<QStringList> rows;
        int maxTokens = 480;
    };
    QStringList escapes;
    for (int at = 0; at < 9; ++at) {
        for (const QString &special : {QStringLiteral("|"), QStringLiteral("\r\n"), QStringLiteral("\n\n"), QStringLiteral("7")})
            escapes.append(QString(at, QLatin1Char('x')) + special + QString(8 - at, QLatin1Char('y')));
    }
    std::vector<QStringList> wideRows;
    for (int r = 0; r < 40; ++r) wideRows.push_back(numbered(QStringLiteral("%1|").arg(r), 1 + (r * 7) % 31));
    wideRows.push_back(numbered(QStringLiteral("full "), 300));
    wideRows.push_back({});
    QStringList longLabels;
    for (int c = 0; c < 40; ++c) longLabels.append(QStringLiteral("long heading ") + QString(80, QChar(u'a' + c % 26)));
    std::vector<QStringList> digitRows;
    for (int r = 0; r < 60; ++r) digitRows.push_back({QString::number(r * 7919), QString(r % 13, QLatin1Char('5')), QStringLiteral("x")});
    const Case cases[] = {
        {"whole-row labels", {"Name", "Qty", "Note"},
         {{"Apple", "3", "x|y"}, {"1234", "5678", "line\r\n\nbreak"}, {"a|b|c|d"}, {}, {"", "", ""},
          {QStringLiteral("\u00e9t\u00e9"), QStringLiteral("\U0001F600"), QStringLiteral("\u0663")}}},
        {"escapes at every place", {"a", "b"}, {escapes, escapes.mid(3), escapes.mid(17, 2)}},
        {"column groups", numbered(QStringLiteral("column "), 300), wideRows},
        {"groups of long labels", longLabels, {numbered(QStringLiteral("v"), 40), numbered(QStringLiteral("|"), 5)}},
        {"past the header", {"a", "b"}, {numbered(QStringLiteral("c"), 6), {"1", "2"}, numbered(QStringLiteral("d|"), 40)}},
        {"larger than a passage", {"id", "body"},
         {{"1", QString(3000, QLatin1Char('w')) + QStringLiteral("|9\n9")}, {"2", "short"},
          {QString(200, QLatin1Char('1')), QString(2000, QLatin1Char('2'))}}},
        {"cut where digits weigh", {"n", "m", "o"}, digitRows, 60},
    };
    for (const Case &c : cases) {
        std::vector<TableRow> held, text;
        for (const QStringList &r : c.rows) {
            held.push_back(rowOf(r));
            text.push_back(textRowOf(r, text.size() % 2 == 1));
        }
        const auto expected = chunk(rowOf(c.header), held, c.maxTokens);
        const auto got = chunk(textRowOf(c.header), text, c.maxTokens);
        ASSERT_FALSE(expected.isEmpty()) << c.name;
        ASSERT_EQ(got.size(), expected.size()) << c.name;
        for (qsizetype i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].text, expected[i].text) << c.name << " passage " << i;
            EXPECT_EQ(got[i].locator, expected[i].locator) << c.name << " passage " << i;
        }
    }
}

TEST(TableChunker, LongHeaderCellGetsACappedLabel) {
    const QString longName(500, QLatin1Char('n'));
    const auto passages = chunk(rowOf(numbered(QStringLiteral("h"), 17).replaceInStrings("h1", longName)),
                                {rowOf(numbered(QStringLiteral("c"), 17))});
    ASSERT_EQ(passages.size(), 1);
    const QString firstLabel = passages[0].text.section(QStringLiteral(" | "), 0, 0).mid(2);
    EXPECT_TRUE(firstLabel.endsWith(QChar(0x2026)));
    EXPECT_LE(AttachmentChunker::weight(firstLabel), 33);
}

TEST(TableChunker, LargeRowGoesCellByCellWithContinuations) {
    QString big;
    for (int i = 0; i < 700; ++i) big += QStringLiteral("ab ");
    const auto passages = chunk(row({"key", "text", "more"}), {row({"k1", big, QStringLiteral("tail")})});
    ASSERT_GE(passages.size(), 3);
    EXPECT_TRUE(passages[0].text.endsWith(QStringLiteral(" |")));
    EXPECT_FALSE(passages[0].text.endsWith(QStringLiteral("(continued) |")));
    EXPECT_EQ(passages[0].locator, QStringLiteral("rows 2-2"));
    for (qsizetype i = 1; i < passages.size(); ++i) {
        EXPECT_TRUE(passages[i].text.endsWith(QStringLiteral(" \u2026(continued) |"))) << i;
        EXPECT_EQ(passages[i].locator, QStringLiteral("rows 2-2 (cont.)")) << i;
    }
    EXPECT_TRUE(passages.last().text.contains(QStringLiteral("| k1 | more: tail")));
    for (const auto &p : passages) EXPECT_LE(AttachmentChunker::weight(p.text), 1440);
}

TEST(TableChunker, LargeCellUnderLongWholeRowLabelsIsStillSplitAcrossPassages) {
    // Few columns let each whole-row label take up to the header's half of the budget; each
    // passage of a large cell beside that header must still have room for its text.
    QString big;
    for (int i = 0; i < 900; ++i) big += QStringLiteral("ab ");
    for (int columns : {1, 2, 3}) {
        QStringList header, cells;
        for (int c = 0; c < columns; ++c) {
            header.append(QString(700 / columns, QLatin1Char('h')));
            cells.append(c == columns - 1 ? big : QStringLiteral("k"));
        }
        QList<ExtractedPassage> passages;
        ASSERT_NO_THROW(passages = chunk(rowOf(header), {rowOf(cells)})) << columns;
        ASSERT_GE(passages.size(), 2) << columns;
        QString text;
        for (const auto &p : passages) {
            EXPECT_LE(AttachmentChunker::weight(p.text), 1440) << columns;
            const qsizetype from = p.text.indexOf(QStringLiteral(": "), p.text.lastIndexOf(QLatin1Char('\n'))) + 2;
            const QString slice = p.text.mid(from).chopped(p.text.endsWith(QStringLiteral(" \u2026(continued) |")) ? 15 : 2);
            if (slice != QStringLiteral("k")) text += slice;  // the middle column's own passage
        }
        EXPECT_EQ(text, big) << columns << " columns: the whole cell, in order";
    }
}

TEST(TableChunker, NoHeaderNoPassagesAndCutsAvoidEscapesAndPairs) {
    EXPECT_TRUE(chunk(TableRow::memory({}), {row({"a"})}).isEmpty());
    EXPECT_EQ(TableChunker::fit(QStringLiteral("ab\\|c"), 3), 2);
    EXPECT_EQ(TableChunker::fit(QStringLiteral("12345"), 5), 2);
    QString pair = QStringLiteral("a");
    pair += QChar(0xD83D);
    pair += QChar(0xDE00);
    EXPECT_EQ(TableChunker::fit(pair, 2), 1);
    EXPECT_EQ(safeTextCut(QStringLiteral("abc"), 10), 3);
    QString text(3000, QLatin1Char('x'));
    text[2000 - 1000] = QLatin1Char(' ');
    EXPECT_EQ(safeTextCut(text, 2000), 2000 - 999);
    text[1000] = QLatin1Char('x');
    text[2000 - 1001] = QLatin1Char(' ');
    EXPECT_EQ(safeTextCut(text, 2000), 2000);
    text[1999] = QChar(0xD83D);
    EXPECT_EQ(safeTextCut(text, 2000, false), 1999);
}

// Attachment words part at the characters JavaScript's \s names, so U+0085 (NEXT LINE) is text.
TEST(AttachmentChunker, WordsPartAtThePatternSpacesOnly) {
    const struct {
        const char *name;
        QString text;
        QStringList chunks;
    } cases[] = {
        {"next_line_is_kept_as_text", QStringLiteral("a\u0085"), {QStringLiteral("a\u0085")}},
        {"only_a_next_line", QStringLiteral("\u0085"), {QStringLiteral("\u0085")}},
        {"ideographic_space_is_trimmed", QStringLiteral("a\u3000b\u3000"), {QStringLiteral("a\u3000b")}},
        {"only_pattern_spaces", QStringLiteral("\u00a0\u2028\ufeff "), {}},
        {"zero_width_space_is_text", QStringLiteral("a\u200b"), {QStringLiteral("a\u200b")}},
    };
    for (const auto &c : cases) {
        QStringList texts;
        for (const AttachmentChunker::Chunk &chunk : AttachmentChunker::chunk(c.text)) texts << chunk.text;
        EXPECT_EQ(texts, c.chunks) << c.name;
    }
}

TEST(TableRows, SpillPastTwoHundredFiftySixCellsAndReadBackInOrder) {
    ExtractionFixture f;
    auto root = std::make_shared<NativeScratchStore>(f.scratch, nullptr);
    CancelToken token;
    for (int count : {256, 257}) {
        auto scope = std::make_shared<NativeScratchStore>(root->scope(f.scratch + QStringLiteral("/r%1").arg(count)));
        TableRow r = TableRow::fromStore(scope, 0);
        for (int i = 0; i < 256; ++i) r.add(QStringLiteral("c%1").arg(i));
        if (count == 257) r.add(SpilledText::inMemory(QStringLiteral("held text")));
        r.finish();
        EXPECT_EQ(r.spilled(), count == 257) << count;
        EXPECT_EQ(QFile::exists(scope->root() + QStringLiteral("/row-0")), count == 257) << count;
        TableRow::Reader cells = r.cells(token);
        int n = 0;
        while (auto cell = cells.next()) {
            const QString expected = n < 256 ? QStringLiteral("c%1").arg(n) : QStringLiteral("held text");
            const auto *s = std::get_if<QString>(&*cell);
            ASSERT_NE(s, nullptr) << "an in-memory text comes back as a plain string";
            EXPECT_EQ(*s, expected);
            ++n;
        }
        EXPECT_EQ(n, count);
        r.release();
        EXPECT_FALSE(QDir(scope->root()).exists()) << count;
    }
}

// Text cells copied into a row keep their places beside cells of other kinds, before and after
// the row spills, and when the row moves to a store partway.
TEST(TableRows, TextCellsKeepTheirPlacesBesideOtherCells) {
    struct Case {
        const char *name;
        int textBefore;  // text cells first
        bool held;       // then a cell of another kind
        int textAfter;   // then text cells again
        bool store;      // the row has a store to spill to
        int movedAt;     // cells after which it moves to one, or -1
    };
    const Case cases[] = {
        {"text only", 5, false, 0, false, -1},
        {"another cell among text", 3, true, 2, false, -1},
        {"text past the spill", 300, false, 0, true, -1},
        {"another cell at the spill", 255, true, 10, true, -1},
        {"moved to a store, then past the spill", 3, false, 297, false, 3},
        {"no store holds them all", 400, false, 0, false, -1},
    };
    for (const Case &c : cases) {
        ExtractionFixture f;
        auto root = std::make_shared<NativeScratchStore>(f.scratch, nullptr);
        auto scope = std::make_shared<NativeScratchStore>(root->scope(f.scratch + QStringLiteral("/row")));
        TableRow r = c.store ? TableRow::fromStore(scope, 0) : TableRow::memory({});
        std::vector<QString> expected;
        const auto addText = [&](int n) {
            for (int i = 0; i < n; ++i) {
                if (qsizetype(expected.size()) == c.movedAt) r = std::move(r).movedToStore(scope, 0);
                expected.push_back(QStringLiteral("t%1\\%2").arg(expected.size()).arg(i % 3 ? QStringLiteral("") : QStringLiteral("\n")));
                r.addText(expected.back());
            }
        };
        addText(c.textBefore);
        if (c.held) {
            expected.push_back(QStringLiteral("held text"));
            r.add(SpilledText::inMemory(expected.back()));
        }
        addText(c.textAfter);
        r.finish();
        const bool spills = expected.size() > size_t(TableRow::kHeldCells) && (c.store || c.movedAt >= 0);
        EXPECT_EQ(r.spilled(), spills) << c.name;
        EXPECT_EQ(r.count(), qint64(expected.size())) << c.name;
        CancelToken token;
        TableRow::Reader cells = r.cells(token);
        std::vector<QString> got;
        while (auto cell = cells.next()) {
            if (const auto *s = std::get_if<QString>(&*cell)) {
                got.push_back(*s);
            } else {
                const auto &spilled = std::get<SpilledText>(*cell);
                ASSERT_TRUE(spilled.text.has_value()) << c.name;
                got.push_back(*spilled.text);
            }
        }
        EXPECT_EQ(got, expected) << c.name;
        r.release();
        if (spills) EXPECT_FALSE(QDir(scope->root()).exists()) << c.name;
    }
}
