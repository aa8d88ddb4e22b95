// Excel workbooks end to end in process: cell references, cell types, header rows (merged and
// spilled over), units of 200 rows with their locators, merged ranges filled across units and past
// the in-memory list, the failures of a broken workbook, and the corpus.
#include "extraction_test_support.h"
#include "office_test_support.h"

#include "features/attachments/attachment_chunker.h"
#include "features/attachments/extraction/xlsx_extraction.h"

#include <QDirIterator>
#include <QRegularExpression>

using namespace rozi::test;

namespace {

const QString kCorpus = QStringLiteral(ROZI_EXTRACTION_CORPUS);

OfficeExtraction extract(const QByteArray &bytes) { return extractOffice<XlsxExtractionSession>(bytes); }

OfficeExtraction extractSheet(const QByteArray &rows, const QByteArray &after = {}) {
    XlsxPlan plan;
    plan.sheets = {{QStringLiteral("S"), rows, after}};
    return extract(buildXlsx(plan));
}

QStringList passagesOf(const OfficeExtraction &got) {
    QStringList out;
    for (const OfficeUnit &unit : got.units) out += unit;
    return out;
}

}  // namespace

TEST(XlsxExtraction, CellReferencesAndColumnLetters) {
    const struct {
        const char *reference;
        qint64 row, column;
    } good[] = {{"A1", 1, 0}, {"a1", 1, 0}, {"XFD1048576", 1048576, 16383}, {"AA10", 10, 26}};
    for (const auto &c : good)
        EXPECT_EQ(xlsxAddress(QString::fromLatin1(c.reference)), std::make_pair(c.row, c.column)) << c.reference;
    for (const char *bad : {"XFE1", "A0", "A01", "$A$1", "A1048577", "", " A1", "A99999999999"})
        EXPECT_EQ(reasonOf([&] { xlsxAddress(QString::fromLatin1(bad)); }), "decodeFailed/fatal") << bad;
    for (const auto &[count, letters] : {std::pair{1, "A"}, {26, "Z"}, {27, "AA"}, {702, "ZZ"}, {16384, "XFD"}})
        EXPECT_EQ(xlsxColumnLetters(count), QString::fromLatin1(letters));
}

TEST(XlsxExtraction, CellsByTypeUnderAOneRowHeader) {
    const QByteArray rows =
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>2</v></c>"
        "<c r=\"D1\" t=\"s\"><v>3</v></c></row>"
        "<row r=\"2\"><c t=\"b\"><v>0</v></c><c t=\"b\"><v>1</v></c><c t=\"b\"><v>true</v></c><c t=\"e\"><v>#N/A</v></c></row>"
        // A formula without a value and a reference to the empty shared string: the row is dropped.
        "<row r=\"3\"><c r=\"A3\"><f>SUM(B1)</f></c><c r=\"B3\" t=\"s\"><v>4</v></c></row>"
        "<row><c t=\"inlineStr\"><is><r><t>rich</t></r><r><t> text</t></r></is></c><c t=\"str\"><f>X</f><v>calc</v></c>"
        "<c r=\"D4\" s=\"1\"><v>0.5</v></c></row>";
    const QByteArray styles = "<styleSheet><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"10\"/></cellXfs></styleSheet>";
    const OfficeExtraction got = extract(buildXlsx({{{QStringLiteral("Types"), rows, {}}},
                                                    QList<QString>{QStringLiteral("Name"), QStringLiteral("Q1"),
                                                                   QStringLiteral("Q2"), QStringLiteral("Note"), QString()},
                                                    styles}));
    ASSERT_EQ(got.outcome, "ok");
    EXPECT_EQ(got.opened.noun, QStringLiteral("rows"));
    EXPECT_EQ(passagesOf(got), QStringList{QStringLiteral(
                                   "Sheet Types!A2:D4: | Name | Q1 | Q2 | Note |\n| --- | --- | --- | --- |\n"
                                   "| FALSE | TRUE | FALSE | #N/A |\n| rich text | calc |  | 50.00% |")})
        << "rows without r follow the previous row, dropped ones included";
    EXPECT_FALSE(got.scratchLeft);
}

TEST(XlsxExtraction, HeaderRowsJoinMergedAndSpilledOverCells) {
    const QByteArray data = xlsxRow(3, {QStringLiteral("Ann"), QStringLiteral("1"), QStringLiteral("2")}) +
                            xlsxRow(4, {QStringLiteral("Bob"), QStringLiteral("3"), QStringLiteral("4")});
    const QString grouped = QStringLiteral("| Name | Region / North | Region / South |");
    struct Case {
        const char *name;
        QByteArray rows;
        QByteArray after;
        QString header;
        QString firstRow;
    };
    const Case cases[] = {
        {"one text row over numbers",
         xlsxRow(1, {QStringLiteral("Name"), QStringLiteral("Q1"), QStringLiteral("Q2")}) +
             xlsxRow(2, {QStringLiteral("Ann"), QStringLiteral("1"), QStringLiteral("2")}),
         {}, QStringLiteral("| Name | Q1 | Q2 |"), QStringLiteral("A2")},
        {"a merged top row",
         xlsxRow(1, {QStringLiteral("Name"), QStringLiteral("Region")}) +
             xlsxRow(2, {QString(), QStringLiteral("North"), QStringLiteral("South")}) + data,
         "<mergeCells><mergeCell ref=\"B1:C1\"/></mergeCells>", grouped, QStringLiteral("A3")},
        {"the same without the merge: spilled over and carried right",
         xlsxRow(1, {QStringLiteral("Name"), QStringLiteral("Region")}) +
             xlsxRow(2, {QString(), QStringLiteral("North"), QStringLiteral("South")}) + data,
         {}, grouped, QStringLiteral("A3")},
        {"a vertical merge is named once",
         xlsxRow(1, {QStringLiteral("Name"), QStringLiteral("Score")}) + xlsxRow(2, {QString(), QStringLiteral("Max")}) +
             data,
         "<mergeCells><mergeCell ref=\"A1:A2\"/></mergeCells>", QStringLiteral("| Name | Score / Max |  |"),
         QStringLiteral("A3")},
    };
    for (const Case &c : cases) {
        const OfficeExtraction got = extractSheet(c.rows, c.after);
        ASSERT_EQ(got.outcome, "ok") << c.name;
        const QStringList passages = passagesOf(got);
        ASSERT_EQ(passages.size(), 1) << c.name;
        EXPECT_TRUE(passages[0].startsWith(QStringLiteral("Sheet S!") + c.firstRow)) << c.name << passages[0].toStdString();
        EXPECT_TRUE(passages[0].contains(QStringLiteral(": ") + c.header + QLatin1Char('\n'))) << c.name << passages[0].toStdString();
    }
    // A sheet whose only row is its header, and an empty sheet, give no unit.
    EXPECT_EQ(extractSheet(xlsxRow(1, {QStringLiteral("Only")})).opened.count, 0);
    EXPECT_EQ(extractSheet({}).opened.count, 0);
}

TEST(XlsxExtraction, UnitsOf200RowsSkipEmptyRowsAndShareOnePass) {
    QByteArray rows = xlsxRow(1, {QStringLiteral("Item"), QStringLiteral("Qty")});
    qint64 number = 2;
    for (int i = 1; i <= 450; ++i) {
        if (i % 100 == 0) number += 3;  // gaps and an empty row do not count
        if (i == 7) rows += "<row r=\"" + QByteArray::number(number++) + "\"><c><f>1</f></c></row>";
        rows += xlsxRow(number++, {QStringLiteral("item%1").arg(i), QString::number(i)});
    }
    const OfficeExtraction got = extractSheet(rows);
    ASSERT_EQ(got.outcome, "ok");
    ASSERT_EQ(got.units.size(), 3);
    const QStringList locators{QStringLiteral("Sheet S!A2:B208"), QStringLiteral("Sheet S!A209:B414"),
                               QStringLiteral("Sheet S!A415:B464")};
    QString all;
    for (int u = 0; u < 3; ++u)
        for (const QString &passage : got.units[u]) {
            EXPECT_TRUE(passage.startsWith(locators[u] + QStringLiteral(": | Item | Qty |"))) << passage.left(60).toStdString();
            EXPECT_LE(AttachmentChunker::weight(passage.mid(passage.indexOf(QStringLiteral(": ")) + 2)), 1440);
            all += passage;
        }
    for (int i : {1, 200, 201, 400, 401, 450}) EXPECT_TRUE(all.contains(QStringLiteral("| item%1 | %1 |").arg(i))) << i;
}

TEST(XlsxExtraction, MergedRangesFillTheirCellsInAnyOrderAndPastTheList) {
    // A150:A250 spans two units; D:E and F:G hold two ranges a row, past the 256 kept in memory.
    QByteArray rows = xlsxRow(1, {QStringLiteral("K"), QStringLiteral("V"), QStringLiteral("W"), QStringLiteral("X"),
                                  QStringLiteral("Y"), QStringLiteral("Z"), QStringLiteral("Q")});
    QByteArray merges = "<mergeCells><mergeCell ref=\"A150:A250\"/><mergeCell ref=\"H2:H3\"/>";
    for (int r = 2; r <= 301; ++r) {
        rows += xlsxRow(r, {r == 150 ? QStringLiteral("anchor") : QString(), QStringLiteral("v%1").arg(r), QString(),
                            QStringLiteral("d%1").arg(r), QString(), QStringLiteral("f%1").arg(r)});
        const QByteArray n = QByteArray::number(r);
        merges += "<mergeCell ref=\"D" + n + ":E" + n + "\"/><mergeCell ref=\"F" + n + ":G" + n + "\"/>";
    }
    merges += "</mergeCells>";
    const QByteArray workbook = buildXlsx({{{QStringLiteral("M"), rows, merges}}});

    const OfficeExtraction inOrder = extract(workbook);
    ASSERT_EQ(inOrder.outcome, "ok");
    ASSERT_EQ(inOrder.units.size(), 2);
    const QString all = passagesOf(inOrder).join(QLatin1Char('\n'));
    for (int r : {150, 201, 202, 250})
        EXPECT_TRUE(all.contains(QStringLiteral("| anchor | v%1 |  | d%1 | d%1 | f%1 | f%1 |").arg(r))) << r;
    EXPECT_TRUE(all.contains(QStringLiteral("|  | v251 |  | d251 | d251 | f251 | f251 |")));
    EXPECT_TRUE(all.contains(QStringLiteral("|  | v149 |  | d149 | d149 | f149 | f149 |")));
    EXPECT_FALSE(all.contains(QStringLiteral("| H"))) << "a range past the sheet's width is ignored";

    // The second unit first: its anchor row is read for the anchor only.
    ExtractionFixture f;
    CancelToken token;
    XlsxExtractionSession session(f.write(workbook), f.dir());
    ASSERT_EQ(session.open(token).count, 2);
    QStringList second;
    for (UnitBatch b = session.next(1, token); !std::holds_alternative<UnitEnd>(b); b = session.next(1, token))
        second += std::get<PassageBatch>(b).passages().front().text;
    EXPECT_TRUE(second.join(QLatin1Char('\n')).contains(QStringLiteral("| anchor | v202 |  | d202 | d202 | f202 | f202 |")));
    QStringList expected;
    for (const QString &passage : inOrder.units[1]) expected << passage.mid(passage.indexOf(QStringLiteral(": ")) + 2);
    EXPECT_EQ(second, expected);
    session.close();
}

TEST(XlsxExtraction, LongAnchorsAndSessionsDroppedMidUnit) {
    // A merged range anchored on a shared string longer than a label of the anchor index: the
    // anchor keeps a reference to the spilled text, and the covered cell shows all of it.
    const QString longText = QStringLiteral("BEGIN") + QString(20000, QLatin1Char('x'));
    const auto book = [&](const QByteArray &thirdRow, const QByteArray &after) {
        XlsxPlan plan;
        plan.sharedStrings = QList<QString>{QStringLiteral("Note"), longText, QStringLiteral("N")};
        plan.sheets = {{QStringLiteral("S"),
                        "<row r=\"1\"><c t=\"s\"><v>0</v></c><c t=\"s\"><v>2</v></c></row>"
                        "<row r=\"2\"><c t=\"s\"><v>1</v></c><c><v>1</v></c></row>" + thirdRow,
                        after}};
        return extract(buildXlsx(plan));
    };
    const OfficeExtraction merged =
        book("<row r=\"3\"><c r=\"B3\"><v>2</v></c></row>", "<mergeCells><mergeCell ref=\"A2:A3\"/></mergeCells>");
    ASSERT_EQ(merged.outcome, "ok");
    const OfficeExtraction written = book("<row r=\"3\"><c t=\"s\"><v>1</v></c><c><v>2</v></c></row>", {});
    EXPECT_EQ(passagesOf(merged).join(QLatin1Char('\n')).toStdString(),
              passagesOf(written).join(QLatin1Char('\n')).toStdString())
        << "the covered cell shows the anchor's whole text";

    // A session destroyed in the middle of a unit, without close, lets its unit go first.
    QByteArray rows = xlsxRow(1, {QStringLiteral("Text")});
    for (int r = 2; r < 60; ++r) rows += xlsxRow(r, {QString(300, QLatin1Char('y'))});
    XlsxPlan plan;
    plan.sheets = {{QStringLiteral("S"), rows, "<mergeCells><mergeCell ref=\"B2:C3\"/></mergeCells>"}};
    ExtractionFixture f;
    CancelToken token;
    {
        XlsxExtractionSession session(f.write(buildXlsx(plan)), f.dir());
        ASSERT_EQ(session.open(token).count, 1);
        EXPECT_TRUE(std::holds_alternative<PassageBatch>(session.next(0, token)));
    }
}

TEST(XlsxExtraction, BrokenWorkbooksFailTheDocument) {
    const QByteArray header = xlsxRow(1, {QStringLiteral("H")});
    ZipBuilder noWorkbook;
    noWorkbook.add({QStringLiteral("xl/other.xml"), "<x/>"});
    ZipBuilder noRelationship;
    noRelationship.add({QStringLiteral("xl/workbook.xml"), "<workbook><sheets><sheet name=\"A\" r:id=\"rId9\"/></sheets></workbook>"});
    struct Case {
        const char *name;
        QByteArray bytes;
        std::string outcome;
    };
    const Case cases[] = {
        {"no workbook part", noWorkbook.build(), "extractFailed/fatal"},
        {"a sheet whose id has no relationship", noRelationship.build(), "decodeFailed/fatal"},
        {"a repeated row number", buildXlsx({{{QStringLiteral("S"), header + xlsxRow(5, {QStringLiteral("a")}) + xlsxRow(5, {QStringLiteral("b")}), {}}}}),
         "decodeFailed/fatal"},
        {"a falling row number", buildXlsx({{{QStringLiteral("S"), header + xlsxRow(5, {QStringLiteral("a")}) + xlsxRow(3, {QStringLiteral("b")}), {}}}}),
         "decodeFailed/fatal"},
        {"a cell of another row", buildXlsx({{{QStringLiteral("S"), "<row r=\"1\"><c r=\"A2\"><v>1</v></c></row>", {}}}}),
         "decodeFailed/fatal"},
        {"columns going back", buildXlsx({{{QStringLiteral("S"), "<row r=\"1\"><c r=\"C1\"><v>1</v></c><c r=\"B1\"><v>1</v></c></row>", {}}}}),
         "decodeFailed/fatal"},
        {"a shared string past the table", buildXlsx({{{QStringLiteral("S"), "<row><c t=\"s\"><v>1</v></c></row>", {}}}, QList<QString>{QStringLiteral("x")}}),
         "decodeFailed/fatal"},
        {"a shared string without a value", buildXlsx({{{QStringLiteral("S"), "<row><c t=\"s\"/></row>", {}}}, QList<QString>{QStringLiteral("x")}}),
         "decodeFailed/fatal"},
        {"a single-cell merge", buildXlsx({{{QStringLiteral("S"), header, "<mergeCells><mergeCell ref=\"A1\"/></mergeCells>"}}}),
         "decodeFailed/fatal"},
        {"a reversed merge", buildXlsx({{{QStringLiteral("S"), header, "<mergeCells><mergeCell ref=\"C3:A1\"/></mergeCells>"}}}),
         "decodeFailed/fatal"},
        {"a malformed number format", buildXlsx({{{QStringLiteral("S"), header, {}}}, std::nullopt, QByteArray("<s><numFmt numFmtId=\"x\" formatCode=\"0\"/></s>")}),
         "decodeFailed/fatal"},
    };
    for (const Case &c : cases) {
        const OfficeExtraction got = extract(c.bytes);
        EXPECT_EQ(got.outcome, c.outcome) << c.name;
        EXPECT_FALSE(got.scratchLeft) << c.name;
    }
}

// One long shared string referenced from every row: the workbook is a few kilobytes, its text
// megabytes. What a document writes and yields is bounded by the bytes it may inflate.
TEST(XlsxExtraction, OutputStaysWithinTheInflateBudget) {
    const auto workbook = [](int rows) {
        QByteArray sheet;
        for (int r = 1; r <= rows; ++r)
            sheet += "<row r=\"" + QByteArray::number(r) + "\"><c r=\"A" + QByteArray::number(r) + "\" t=\"s\"><v>0</v></c></row>";
        return buildXlsx({{{QStringLiteral("S"), sheet, {}}}, QList<QString>{QString(4000, QLatin1Char('w'))}});
    };
    ExtractionLimits limits;
    limits.zipMaxDocumentBytes = 1 << 20;
    const struct {
        int rows;
        std::string outcome;
    } cases[] = {{10, "ok"}, {2000, "decodeFailed/fatal"}};
    for (const auto &c : cases) {
        const QByteArray bytes = workbook(c.rows);
        ASSERT_LT(bytes.size(), 32 * 1024);
        const OfficeExtraction got = extractOffice<XlsxExtractionSession>(bytes, limits);
        EXPECT_EQ(got.outcome, c.outcome) << c.rows << " rows";
        EXPECT_FALSE(got.scratchLeft) << c.rows << " rows";
    }
}

TEST(XlsxExtraction, DateSystemsGiveTheSameDaysAndDispatchServesWorkbooks) {
    const QByteArray styles = "<styleSheet><cellXfs><xf/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
    const auto book = [&](const QByteArray &serial, const QByteArray &pr) {
        return buildXlsx({{{QStringLiteral("D"),
                            xlsxRow(1, {QStringLiteral("When")}) + "<row r=\"2\"><c s=\"1\"><v>" + serial + "</v></c></row>", {}}},
                          std::nullopt, styles, pr});
    };
    const QStringList expected{QStringLiteral("Sheet D!A2:A2: | When |\n| --- |\n| 2001-01-01 |")};
    EXPECT_EQ(passagesOf(extract(book("36892", {}))), expected);
    EXPECT_EQ(passagesOf(extract(book("35430", "date1904=\"1\""))), expected);
    EXPECT_EQ(passagesOf(extract(book("35430", "date1904=\"TRUE\""))),
              QStringList{QStringLiteral("Sheet D!A2:A2: | When |\n| --- |\n| 1996-12-31 |")})
        << "only 1 and true switch the date system";

    ExtractionFixture f;
    CancelToken token;
    const auto session = documentSessionFactory(
        f.write(book("36892", {})), QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"),
        f.dir());
    EXPECT_EQ(session->open(token).noun, QStringLiteral("rows"));
    session->close();
}

TEST(XlsxExtraction, CorpusWorkbooksExtractWithinBounds) {
    const QString gdata = kCorpus + QStringLiteral("/usr/lib/R/site-library/gdata/xls/");
    if (!QFile::exists(gdata + QStringLiteral("ExampleExcelFile_1900.xlsx"))) GTEST_SKIP() << "corpus not set up";
    const auto load = [](const QString &path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return extract(file.readAll());
    };
    const OfficeExtraction y1900 = load(gdata + QStringLiteral("ExampleExcelFile_1900.xlsx"));
    const OfficeExtraction y1904 = load(gdata + QStringLiteral("ExampleExcelFile_1904.xlsx"));
    ASSERT_EQ(y1900.outcome, "ok");
    EXPECT_GT(y1900.units.size(), 0);
    // Dates agree in both date systems; only the column that shows the stored serial as a plain
    // number ("0.00") differs, as the serials do.
    const auto withoutSerials = [](const OfficeExtraction &got) {
        static const QRegularExpression kSerial(QStringLiteral("\\| \\d+\\.\\d\\d \\|$"),
                                                QRegularExpression::MultilineOption);
        return passagesOf(got).join(QLatin1Char('\n')).replace(kSerial, QStringLiteral("| serial |")).toStdString();
    };
    EXPECT_EQ(withoutSerials(y1900), withoutSerials(y1904));
    EXPECT_TRUE(passagesOf(y1900).join(QLatin1Char('\n')).contains(QStringLiteral("2001-01-01")));

    int files = 0;
    for (const QString &root : {gdata, kCorpus + QStringLiteral("/usr/lib/R/site-library/officer/")}) {
        QDirIterator it(root, {QStringLiteral("*.xlsx")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const OfficeExtraction got = load(path);
            EXPECT_EQ(got.outcome, "ok") << path.toStdString();
            EXPECT_FALSE(got.scratchLeft) << path.toStdString();
            for (const QString &passage : passagesOf(got))
                EXPECT_LE(AttachmentChunker::weight(passage.mid(passage.indexOf(QStringLiteral(": ")) + 2)), 1440)
                    << path.toStdString();
            ++files;
        }
    }
    EXPECT_GE(files, 5);
}
