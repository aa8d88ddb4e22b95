// CSV: records as parsed (quotes, CR/LF forms, strays refused), cells that spill to scratch
// files, and units of 200 rows as table passages.
#include "extraction_test_support.h"

#include "features/attachments/attachment_chunker.h"
#include "features/attachments/extraction/text_extractor_core.h"

using namespace rozi::test;

namespace {

using Records = std::vector<std::vector<QString>>;

// Gives the whole text of a cell, whether the parser kept it in memory as a QString or as a
// SpilledText. Spilled text is read slice by slice and joined in order, so this has to run before
// the row that owns the cell is released.
QString textOf(const TableCell &cell, CancelToken &token) {
    if (const auto *s = std::get_if<QString>(&cell)) return *s;
    SpilledTextSlices slices(std::get<SpilledText>(cell), token);
    QString out;
    while (auto slice = slices.next()) out += *slice;
    return out;
}

// The records of `bytes`, or the failure's reason.
std::variant<Records, std::string> parse(ExtractionFixture &f, const QByteArray &bytes) {
    IoByteSource source(f.write(bytes));
    CancelToken token;
    auto scratch = std::make_shared<NativeScratchStore>(f.scratch, nullptr);
    qint64 cells = 0, records = 0;
    Records out;
    // The try block holds the parser's constructor as well as the reads, so a failure in either
    // comes back as a reason. The records gathered before a failure are dropped: the caller gets
    // the list or the reason, not both.
    try {
        // The `true` goes with next(), which hands back rows with their cells. The counting test
        // below passes `false` and calls skip() instead.
        CsvExtractionSession::Parser parser(source, token, scratch, true, cells, records);
        while (std::optional<TableRow> row = parser.next()) {
            std::vector<QString> values;
            // The cells are turned into plain strings while the row is still in scope, since a
            // spilled cell needs the row's scratch files.
            TableRow::Reader reader = row->cells(token);
            while (auto cell = reader.next()) values.push_back(textOf(*cell, token));
            out.push_back(values);
        }
    } catch (const ExtractionException &e) {
        return attachmentFailureReasonName(e.reason()).toStdString();
    }
    return out;
}

}  // namespace

// Each input is parsed whole and compared record by record. A final line end closes the last
// record without opening another: "a,b\n1,2\n" is two records, not three.
TEST(CsvParse, RecordsFollowQuotesAndLineEnds) {
    struct Case {
        const char *name;
        QByteArray input;
        Records records;
    };
    // CR LF counts as one line end: "a\r\n\r\nb" is three records, where taking CR and LF apart
    // would make five. An empty line is a record with one empty cell, as is a lone pair of quotes,
    // while an empty file has no records.
    const Case cases[] = {
        {"empty", "", {}},
        {"lf", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
        {"cr", "a,b\r1,2", {{"a", "b"}, {"1", "2"}}},
        {"crlf once", "a\r\n\r\nb", {{"a"}, {""}, {"b"}}},
        {"empty line in the middle", "a\n\nb\n", {{"a"}, {""}, {"b"}}},
        {"no final line end", "a,b", {{"a", "b"}}},
        {"trailing comma", "a,\n", {{"a", ""}}},
        {"quoted comma and line ends", "\"x,y\",\"1\r\n2\"\n", {{"x,y", "1\r\n2"}}},
        {"doubled quote", "\"say \"\"hi\"\"\",z", {{"say \"hi\"", "z"}}},
        {"empty quoted", "\"\"", {{""}}},
        {"spaces kept", " a , b ", {{" a ", " b "}}},
        {"utf8 bom", "\xEF\xBB\xBFh\n1", {{"h"}, {"1"}}},
    };
    for (const auto &c : cases) {
        ExtractionFixture f;
        const auto result = parse(f, c.input);
        // The message after << is evaluated just when the assertion fails, so
        // std::get<std::string> is reached when the variant does hold the reason. On success the
        // next line can take the records without a throw.
        ASSERT_TRUE(std::holds_alternative<Records>(result)) << c.name << ": " << std::get<std::string>(result);
        EXPECT_EQ(std::get<Records>(result), c.records) << c.name;
    }
}

// An unquoted cell ends at its first comma or line end however long its text runs: short, across
// the parser's scan windows, and past a spill's worth of units, with the text after it kept.
TEST(CsvParse, UnquotedRunsEndAtTheirFirstSeparator) {
    // The lengths sit around 16 and around 4,096 units, where an off-by-one in a block scan or in
    // the switch to a spilled cell would show. 9,000 is more than twice the spill length, so the
    // run goes on well after the switch.
    for (const int length : {1, 15, 16, 17, 33, 100, 4095, 4096, 4097, 9000}) {
        const QString text(length, QLatin1Char('a'));
        // A second run of the same length follows the separator, so the parser has to start afresh
        // in the right place. For length 1 and a comma the input is "a,b,c", one record of three
        // cells; with a line end it is "a" and then "b,c".
        const QString tail = QString(length, QLatin1Char('b')) + QStringLiteral(",c");
        struct Case {
            const char *separator;
            Records records;
        };
        const Case cases[] = {
            {",", {{text, QString(length, QLatin1Char('b')), "c"}}},
            {"\n", {{text}, {QString(length, QLatin1Char('b')), "c"}}},
            {"\r\n", {{text}, {QString(length, QLatin1Char('b')), "c"}}},
            {"\r", {{text}, {QString(length, QLatin1Char('b')), "c"}}},
        };
        for (const Case &c : cases) {
            ExtractionFixture f;
            const auto result = parse(f, text.toUtf8() + c.separator + tail.toUtf8());
            ASSERT_TRUE(std::holds_alternative<Records>(result)) << length << ": " << std::get<std::string>(result);
            EXPECT_EQ(std::get<Records>(result), c.records) << length << " " << c.separator;
        }
        ExtractionFixture f;
        // The same run with a quote where the separator was, such as a"b,c for length 1. The scan
        // has to stop at a quote as well as at commas and line ends, or the quote would pass as
        // text.
        const auto stray = parse(f, text.toUtf8() + "\"" + tail.toUtf8());
        ASSERT_TRUE(std::holds_alternative<std::string>(stray)) << length;
        EXPECT_EQ(std::get<std::string>(stray), "decodeFailed") << length;
    }
}

// Plain cells are copied from the decoded piece they end in; a cell or a record that runs past
// the end of one piece into the next comes back whole, wherever the boundary falls.
TEST(CsvParse, RecordsAcrossReadPiecesComeBackWhole) {
    // Each shift puts one more byte in front, so a piece boundary falls at 24 different places in
    // the same records. At shift 0 the first line is empty, and the record wanted is one empty
    // cell.
    for (int shift = 0; shift < 24; ++shift) {
        Records want{{QString(shift, QLatin1Char('s'))}};
        QByteArray csv = QByteArray(shift, 's') + "\r\n";
        // Records are added until the text is 4,096 bytes longer than kChunkBytes, so one piece
        // cannot hold it all.
        for (int r = 0; csv.size() < DecodedText::kChunkBytes + 4096; ++r) {
            std::vector<QString> record;
            // Records have one to five cells, and the third cell is empty. For r = 7 that is 1 + 7
            // % 5 = 3 cells: "700", "701" and an empty one. Some records get a further cell that
            // needs quoting.
            for (int c = 0; c < 1 + r % 5; ++c) record.push_back(c == 2 ? QString() : QString::number(r * 100 + c));
            if (r % 9 == 4) record.push_back(QStringLiteral("q,\"u\"\n"));
            for (size_t c = 0; c < record.size(); ++c) {
                if (c) csv += ',';
                // The quoted cell is the one value here with a comma, so the comma picks it out.
                // The literal is its CSV form, with outer quotes and the inner ones doubled, and
                // must change together with the value pushed above.
                csv += record[c].contains(QLatin1Char(',')) ? "\"q,\"\"u\"\"\n\"" : record[c].toUtf8();
            }
            // Alternating line ends let a boundary fall between CR and LF too, where a parser that
            // forgot the CR would report an extra empty record.
            csv += r % 2 ? "\n" : "\r\n";
            want.push_back(record);
        }
        ExtractionFixture f;
        const auto result = parse(f, csv);
        ASSERT_TRUE(std::holds_alternative<Records>(result)) << shift << ": " << std::get<std::string>(result);
        EXPECT_EQ(std::get<Records>(result), want) << "shift " << shift;
    }
}

// Each input goes through the bare parser and then through a session. The session has to refuse it
// in open(), before a unit is asked for, and its failure is marked fatal.
TEST(CsvParse, StrayQuotesFailTheFile) {
    const char *cases[] = {
        "ab\"c\n",        // quote inside an unquoted cell
        " \"a\"\n",       // space before the opening quote
        "\"a\"b\n",       // text after the closing quote
        "x\n\"open",      // unterminated at the end
    };
    for (const char *input : cases) {
        ExtractionFixture f;
        const auto result = parse(f, input);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << input;
        EXPECT_EQ(std::get<std::string>(result), "decodeFailed") << input;

        CsvExtractionSession session(f.write(input, QStringLiteral("stray.csv")), f.dir());
        CancelToken token;
        EXPECT_EQ(reasonOf([&] { session.open(token); }), "decodeFailed/fatal") << input;
        // close() after a failed open() still has to remove the scratch directory.
        session.close();
        EXPECT_FALSE(f.scratchExists());
    }
}

// Counting (what open() does) looks only for quotes and line ends, and reads a UTF-8 file as its
// bytes: it finds as many records as reading them does, and fails where reading fails, whatever
// the encoding and wherever a quote or a line end falls against its scan windows.
TEST(CsvParse, CountingFindsTheRecordsReadingFinds) {
    // Puts the byte order mark FF FE before the text's code units. The units are copied as they
    // lie in memory, two bytes each, which agrees with that mark on a little-endian machine.
    const auto utf16 = [](const QString &text) {
        QByteArray out("\xFF\xFE", 2);
        return out + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    };
    // These runs place a separator or quote just before, on or after byte 4,096. With a4095 the
    // comma is byte 4,096 and the quote byte 4,097: whether that quote opens a cell depends on the
    // byte before it, which a scan must carry over from one window to the next.
    const QByteArray a4095(4095, 'a'), a4096(4096, 'a'), a4097(4097, 'a');
    const struct {
        const char *name;
        QByteArray input;
    } cases[] = {
        {"lines and empty lines", "a,b\n\n1,2\r\n\r\n3"},
        {"cr alone", "a\rb\r\rc"},
        {"quoted line ends and commas", "\"x,\r\ny\",\"\"\"q\"\"\"\n\"\"\n"},
        {"quote after a line end", "a\r\"b\"\n\"c\"\r\n\"d\""},
        {"quote after a comma at a window's end", a4095 + ",\"q\"\nz"},
        {"quote opening a window", a4096 + "\"q\"\n"},
        {"comma then quote across a window", a4096 + ",\"q\"\n" + a4097 + "\n"},
        {"quoted cell past a window", "\"" + a4097 + "\r\n" + a4096 + "\"\nlast"},
        {"stray quote mid-cell", "ab\"c\n"},
        {"stray quote past a window", a4097 + "\"\n"},
        {"text after a closing quote", "\"a\"b\n"},
        {"unterminated", "x\n\"open"},
        {"utf8 with a bom", "\xEF\xBB\xBFh,\xC3\xA9\n\"\xE6\x97\xA5\",x\n"},
        {"malformed bytes beside separators", "\xFF,\xC3\n\xE2\x82,\"q\"\n"},
        {"quote after a malformed byte", "\xC3\"x\"\n"},
        {"utf16", utf16(QStringLiteral("a,\"b\r\nc\"\r\n\u00e9,\u65e5\n\n"))},
        {"utf16 stray quote", utf16(QStringLiteral("ab\"c\n"))},
    };
    for (const auto &c : cases) {
        ExtractionFixture f;
        // The table states no expected results: reading the input is the measure, and counting has
        // to agree with it. What reading itself should give is pinned by the tests above.
        const auto read = parse(f, c.input);
        IoByteSource source(f.write(c.input, QStringLiteral("counted")));
        CancelToken token;
        auto scratch = std::make_shared<NativeScratchStore>(f.scratch, nullptr);
        qint64 cells = 0, records = 0;
        std::variant<qsizetype, std::string> counted;
        try {
            // With `false` the parser is used for counting: skip() moves past one record and
            // returns false at the end, so n is the number of records.
            CsvExtractionSession::Parser parser(source, token, scratch, false, cells, records);
            qsizetype n = 0;
            while (parser.skip()) ++n;
            counted = n;
        } catch (const ExtractionException &e) {
            counted = attachmentFailureReasonName(e.reason()).toStdString();
        }
        // This `records` is the list that parse() returned; it hides the counter of the same name
        // declared above.
        if (const auto *records = std::get_if<Records>(&read)) {
            ASSERT_TRUE(std::holds_alternative<qsizetype>(counted)) << c.name << ": " << std::get<std::string>(counted);
            EXPECT_EQ(std::get<qsizetype>(counted), qsizetype(records->size())) << c.name;
        } else {
            // Where reading fails, counting has to fail with the same reason. If it gave a number,
            // open() would accept a file whose units then break off midway.
            ASSERT_TRUE(std::holds_alternative<std::string>(counted)) << c.name << " counted " << std::get<qsizetype>(counted);
            EXPECT_EQ(std::get<std::string>(counted), std::get<std::string>(read)) << c.name;
        }
        source.close();
    }
}

// A record past 256 cells spills as a row file, a cell past 4,096 units as a file of its own, in
// either order; both read back whole, and releasing the row deletes what the record wrote.
TEST(CsvParse, WideRecordsAndLongCellsComeBackWholeAndReleaseTheirFiles) {
    const QString longCell = QString(5000, QLatin1Char('w'));
    // The record has 300 cells and spills after 256, so column 10 is a long cell met while cells
    // are still held in memory, and column 280 one met when the row file is already being written.
    // A pad of 400 puts over 118,000 units in the row while each cell stays below 4,096.
    struct Case {
        const char *name;
        int longAt;  // the long cell's column, or -1
        int pad;     // units added to every cell
        bool quoteAll = true;  // otherwise only the cells that need it
    };
    for (const Case c : {Case{"wide", -1, 0}, Case{"long cell among the held cells", 10, 0},
                         Case{"long cell after the spill", 280, 0}, Case{"spill past one read back", -1, 400},
                         Case{"wide, unquoted", -1, 0, false}, Case{"long unquoted cell after the spill", 280, 0, false}}) {
        ExtractionFixture f;
        std::vector<QString> wide;
        for (int i = 0; i < 300; ++i) wide.push_back(QStringLiteral("c%1").arg(i) + QString(c.pad, QLatin1Char('p')));
        // Cells 3 and 270 lie on either side of the 256-cell limit and hold line feeds as well as
        // backslashes. Cell 270 has a real line feed and also a backslash followed by n, which
        // must not be taken for one another when the row is read back. Cell 271 checks that an
        // empty cell keeps its place.
        wide[3] = QStringLiteral("line\nfeed and \\ back\\slash\\");
        wide[270] = QStringLiteral("x\ny\\n");
        wide[271] = QString();
        if (c.longAt >= 0) wide[size_t(c.longAt)] = longCell;
        QByteArray csv = "h\n";
        for (size_t i = 0; i < wide.size(); ++i) {
            // No value here contains a comma or a quote, so a line feed is the one thing that
            // forces quoting, and no inner quote has to be doubled.
            const bool quote = c.quoteAll || wide[i].contains(QLatin1Char('\n'));
            csv += (i ? "," : "") + (quote ? "\"" + wide[i].toUtf8() + "\"" : wide[i].toUtf8());
        }
        csv += "\nlast\n";

        IoByteSource source(f.write(csv));
        CancelToken token;
        auto scratch = std::make_shared<NativeScratchStore>(f.scratch, nullptr);
        qint64 cells = 0, records = 0;
        CsvExtractionSession::Parser parser(source, token, scratch, true, cells, records);
        Records got;
        while (std::optional<TableRow> row = parser.next()) {
            std::vector<QString> values;
            TableRow::Reader reader = row->cells(token);
            while (auto cell = reader.next()) values.push_back(textOf(*cell, token));
            // The header and the last record have one cell each and must stay in memory; just the
            // record of 300 cells may report a spill.
            EXPECT_EQ(row->spilled(), values.size() == wide.size()) << c.name;
            got.push_back(values);
            // Released after its cells are read, and checked row by row: files that lingered until
            // the parser was destroyed would fail here.
            row->release();
            EXPECT_TRUE(QDir(f.scratch).isEmpty()) << c.name << ": row " << got.size();
        }
        EXPECT_EQ(got, (Records{{"h"}, wide, {"last"}})) << c.name;
        source.close();
    }
}

// The header is row 1, so the 201 data rows are rows 2 to 202. They make two units: rows 2 to 201,
// and row 202 alone.
TEST(CsvSession, UnitsOfTwoHundredRowsWithTheirLocators) {
    ExtractionFixture f;
    QByteArray csv = "name,qty\n";
    for (int i = 1; i <= 201; ++i) csv += "item" + QByteArray::number(i) + "," + QByteArray::number(i) + "\n";
    CsvExtractionSession session(f.write(csv), f.dir());
    CancelToken token;
    const ExtractionOpenResult opened = session.open(token);
    EXPECT_EQ(opened.count, 2);
    EXPECT_EQ(opened.noun, QStringLiteral("rows"));

    // Unit 1 is asked for first, so the session has to pass over the 200 rows of unit 0 and still
    // put the header above the row it gives.
    const auto unit1 = session.next(1, token);
    ASSERT_TRUE(std::holds_alternative<PassageBatch>(unit1));
    const ExtractedPassage last = std::get<PassageBatch>(unit1).passages().at(0);
    EXPECT_EQ(last.locator, QStringLiteral("rows 202\u2013202"));
    EXPECT_EQ(last.text, QStringLiteral("| name | qty |\n| --- | --- |\n| item201 | 201 |"));
    // Asked twice on purpose: a finished unit keeps answering UnitEnd and does not start over.
    EXPECT_TRUE(std::holds_alternative<UnitEnd>(session.next(1, token)));
    EXPECT_TRUE(std::holds_alternative<UnitEnd>(session.next(1, token)));

    // Going back restarts the parse; unit 0 covers rows 1 to 200.
    QString all;
    for (;;) {
        const auto batch = session.next(0, token);
        if (std::holds_alternative<UnitEnd>(batch)) break;
        const ExtractedPassage p = std::get<PassageBatch>(batch).passages().at(0);
        EXPECT_EQ(p.locator, QStringLiteral("rows 2\u2013201"));
        EXPECT_LE(AttachmentChunker::weight(p.text), 1440);
        EXPECT_TRUE(p.text.startsWith(QStringLiteral("| name | qty |\n| --- | --- |\n")));
        all += p.text;
    }
    EXPECT_TRUE(all.contains(QStringLiteral("| item1 | 1 |")));
    EXPECT_TRUE(all.contains(QStringLiteral("| item200 | 200 |")));
    EXPECT_FALSE(all.contains(QStringLiteral("item201")));
    // Valid indexes run from 0 to count - 1, so 2 is the first one refused.
    EXPECT_EQ(reasonOf([&] { session.next(2, token); }), "range");
    session.close();
    EXPECT_FALSE(f.scratchExists());
}

// A header too wide for one passage (and long enough to spill) splits every unit's rows into the
// same column groups: a unit gives the same passages whichever units were read before it.
TEST(CsvSession, WideHeaderUnitsDoNotDependOnTheUnitsReadBefore) {
    ExtractionFixture f;
    QByteArray csv;
    for (int c = 0; c < 300; ++c) csv += (c ? "," : "") + QByteArray("column ") + QByteArray::number(c);
    csv += "\r\n";
    for (int r = 0; r < 450; ++r) {
        // Every third row fills all 300 columns and the others stop at 30. Rows of both widths
        // have to follow the column groups set by the header.
        for (int c = 0; c < (r % 3 ? 30 : 300); ++c) csv += (c ? "," : "") + QByteArray::number(r * 31 + c);
        csv += "\r\n";
    }
    const QString path = f.write(csv);
    // Reads one unit to its end. The guard bounds the loop, so a session that never gave UnitEnd
    // would end in a failed comparison instead of hanging the test.
    const auto unit = [](CsvExtractionSession &session, qint64 k, CancelToken &token) {
        QList<ExtractedPassage> out;
        for (int guard = 0; guard < 100000; ++guard) {
            const auto batch = session.next(k, token);
            if (std::holds_alternative<UnitEnd>(batch)) break;
            out += std::get<PassageBatch>(batch).passages();
        }
        return out;
    };
    CancelToken token;
    CsvExtractionSession forward(path, f.dir());
    // 450 data rows make units of 200, 200 and 50.
    ASSERT_EQ(forward.open(token).count, 3);
    std::vector<QList<ExtractedPassage>> units;
    for (qint64 k = 0; k < 3; ++k) units.push_back(unit(forward, k, token));
    EXPECT_EQ(unit(forward, 0, token), units[0]) << "after going back";
    forward.close();

    ExtractionFixture g;
    // A second session over the same bytes reads unit 2 and then unit 1, and never unit 0. Column
    // groups worked out from rows met along the way, not from the header, would differ here.
    CsvExtractionSession alone(g.write(csv), g.dir());
    ASSERT_EQ(alone.open(token).count, 3);
    for (const qint64 k : {2, 1}) {
        const QList<ExtractedPassage> got = unit(alone, k, token);
        ASSERT_FALSE(got.isEmpty()) << k;
        EXPECT_TRUE(got.front().text.startsWith(QStringLiteral("| column 0 | column 1 | column 2 |"))) << k;
        EXPECT_EQ(got, units[size_t(k)]) << k;
    }
    alone.close();
}

TEST(CsvSession, HeaderOnlyAndEmptyFilesHaveNoUnits) {
    // One input has no records and the other just its header. Neither is a failure: open()
    // succeeds with a count of 0.
    for (const QByteArray &input : {QByteArray(), QByteArray("a,b,c\n")}) {
        ExtractionFixture f;
        CsvExtractionSession session(f.write(input), f.dir());
        CancelToken token;
        EXPECT_EQ(session.open(token).count, 0);
        session.close();
    }
}

TEST(CsvSession, LongCellSpillsAndComesBackInContinuedPieces) {
    ExtractionFixture f;
    QString longCell;
    for (int i = 0; i < 2000; ++i) longCell += QStringLiteral("word ");  // 10,000 code units
    const QByteArray csv = "id,notes\nr1,\"" + longCell.toUtf8() + "\"\n";
    CsvExtractionSession session(f.write(csv), f.dir());
    CancelToken token;
    ASSERT_EQ(session.open(token).count, 1);
    const QList<ExtractedPassage> passages = drain(session, token, 1);
    // Several pieces are needed for the checks on continued ones to run at all.
    ASSERT_GT(passages.size(), 5);
    QString rebuilt;
    for (qsizetype i = 0; i < passages.size(); ++i) {
        const ExtractedPassage &p = passages[i];
        EXPECT_LE(AttachmentChunker::weight(p.text), 1440);
        // Each piece repeats the header rows, the row's id and the column name before its share of
        // the cell, so it can be understood alone. From the second piece on, the ending and the
        // locator mark it as continued.
        const QString head = QStringLiteral("| id | notes |\n| --- | --- |\n| r1 | notes: ");
        ASSERT_TRUE(p.text.startsWith(head)) << i;
        const QString ending = i == 0 ? QStringLiteral(" |") : QStringLiteral(" \u2026(continued) |");
        ASSERT_TRUE(p.text.endsWith(ending)) << i;
        EXPECT_EQ(p.locator, i == 0 ? QStringLiteral("rows 2\u20132") : QStringLiteral("rows 2\u20132 (cont.)"));
        // Cuts off the repeated head and the ending, leaving the piece's own text. The joined text
        // must match the cell exactly, so a space lost or doubled at a cut fails the test.
        rebuilt += p.text.mid(head.size(), p.text.size() - head.size() - ending.size());
    }
    EXPECT_EQ(rebuilt, longCell) << "the pieces give the whole cell";
    // The cell went through a scratch file while the unit was read.
    session.close();
    EXPECT_FALSE(f.scratchExists());
}

// Each data row's scratch files go once the table passages have moved past it, not only at close:
// rows with a long cell and wide rows alike.
TEST(CsvSession, RowsReleaseTheirFilesOnceTheirPassagesAreGiven) {
    ExtractionFixture f;
    QByteArray csv = "id,notes\n";
    QByteArray wide;
    for (int i = 0; i < 300; ++i) wide += "," + QByteArray::number(i);
    // Even rows hold a cell of 5,000 units and odd rows 301 cells, so each row spills in one of
    // the two ways. The odd rows are also far wider than the two-column header.
    for (int r = 0; r < 6; ++r) csv += "r" + QByteArray::number(r) + (r % 2 ? wide : "," + QByteArray(5000, 'x')) + "\n";
    CsvExtractionSession session(f.write(csv), f.dir());
    CancelToken token;
    ASSERT_EQ(session.open(token).count, 1);
    const auto records = [&] {
        return QDir(f.scratch).entryList({QStringLiteral("record-*")}, QDir::Dirs | QDir::NoDotAndDotDot).size();
    };
    qsizetype most = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        if (std::holds_alternative<UnitEnd>(session.next(0, token))) break;
        // Counted after each batch, while the session is open; after close() nothing would be left
        // to count.
        most = std::max(most, records());
    }
    // Without this lower bound, the upper one would also hold if no row had spilled.
    EXPECT_GE(most, 1) << "the rows went through scratch files";
    EXPECT_LE(most, 2) << "at most the row being read and the one before it";
    session.close();
    EXPECT_FALSE(f.scratchExists());
}

TEST(CsvSession, CancelledTokenStopsTheUnit) {
    ExtractionFixture f;
    CsvExtractionSession session(f.write("a\n1\n2\n"), f.dir());
    CancelToken token;
    ASSERT_EQ(session.open(token).count, 1);
    // Cancelled after a successful open, so it is next() that has to notice. The reason carries no
    // "/fatal", and close() still clears the scratch directory.
    token.cancel();
    EXPECT_EQ(reasonOf([&] { session.next(0, token); }), "cancelled");
    session.close();
    EXPECT_FALSE(f.scratchExists());
}
