// Charts as text (titles, series pairing categories with values, axis titles, dropped points),
// PowerPoint slides with their notes, charts and pictures, and the charts of workbook sheets.
#include "extraction_test_support.h"
#include "office_test_support.h"

#include "features/attachments/extraction/office_chart.h"
#include "features/attachments/extraction/pptx_extraction.h"
#include "features/attachments/extraction/xlsx_extraction.h"

#include <QDirIterator>

using namespace rozi::test;

namespace {

const QString kCorpus = QStringLiteral(ROZI_EXTRACTION_CORPUS);

// The whole text of a chart part, or the failure.
std::string chartText(const QByteArray &xml) {
    ExtractionFixture f;
    CancelToken token;
    auto store = std::make_shared<NativeScratchStore>(f.scratch, nullptr);
    const QString path = f.scratch + QStringLiteral("/part-0");
    store->writeBytes(path, xml);
    std::string text;
    const std::string outcome = reasonOf([&] {
        const std::unique_ptr<OfficeChartReader> reader = OfficeChartReader::openSource(path, store, token);
        while (reader->moveNext()) text += reader->current().toStdString();
        reader->close();
    });
    EXPECT_EQ(QDir(f.scratch).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList())
        << "the reader's own scope is released";
    return outcome == "ok" ? text : outcome;
}

QByteArray chartOf(const QByteArray &series, const QByteArray &before = {}) {
    return "<c:chartSpace xmlns:c=\"c\"><c:chart>" + before + "<c:plotArea><c:lineChart>" + series +
           "</c:lineChart></c:plotArea></c:chart></c:chartSpace>";
}

QString passagesText(const OfficeExtraction &got) {
    QStringList out;
    for (const OfficeUnit &unit : got.units) out += unit.join(QStringLiteral(" || "));
    return out.join(QStringLiteral("\n--\n"));
}

}  // namespace

TEST(OfficeChart, ChartsReadAsTitlesSeriesAndAxes) {
    struct Case {
        const char *name;
        QByteArray xml;
        std::string text;
    };
    const Case cases[] = {
        {"title, named series over categories, axis title",
         chartXml(QStringLiteral("Sales"), {{QStringLiteral("2024"), {QStringLiteral("Q1"), QStringLiteral("Q2")}, {QStringLiteral("10"), QStringLiteral("12")}}},
                  QStringLiteral("EUR")),
         "Chart: Sales\n2024: Q1 = 10; Q2 = 12; \nAxis: EUR\n"},
        {"no series: nothing, not even the title", chartXml(QStringLiteral("Empty"), {}), ""},
        {"an unnamed series, values without categories",
         chartXml(QString(), {{QString(), {}, {QStringLiteral("3"), QStringLiteral("4")}}}), "Series: 1 = 3; 2 = 4; \n"},
        {"a named series without values", chartXml(QString(), {{QStringLiteral("Only"), {}, {}}}), "Only: \n"},
        {"scatter: y paired with the x of its index",
         chartOf("<c:ser><c:xVal><c:numLit><c:pt idx=\"1\"><c:v>0.5</c:v></c:pt><c:pt idx=\"0\"><c:v>0.1</c:v></c:pt>"
                 "</c:numLit></c:xVal><c:yVal><c:numLit><c:pt idx=\"0\"><c:v>7</c:v></c:pt><c:pt idx=\"1\"><c:v>9</c:v>"
                 "</c:pt></c:numLit></c:yVal></c:ser>"),
         "Series: 0.1 = 7; 0.5 = 9; \n"},
        {"a point past ptCount is dropped",
         chartOf("<c:ser><c:val><c:numLit><c:ptCount val=\"2\"/><c:pt idx=\"0\"><c:v>1</c:v></c:pt><c:pt idx=\"5\"><c:v>2</c:v>"
                 "</c:pt></c:numLit></c:val></c:ser>"),
         "Series: 1 = 1; \n"},
        {"formulas and format codes are left out; a later category replaces an earlier one",
         chartOf("<c:ser><c:cat><c:strLit><c:pt idx=\"0\"><c:v>old</c:v></c:pt><c:pt idx=\"0\"><c:v>new</c:v></c:pt>"
                 "</c:strLit></c:cat><c:val><c:numRef><c:f>S!A1</c:f><c:numCache><c:formatCode>0.0</c:formatCode>"
                 "<c:pt idx=\"0\"><c:v>5</c:v></c:pt></c:numCache></c:numRef></c:val></c:ser>",
                 "<c:title><c:tx><c:rich><a:p xmlns:a=\"a\"><a:r><a:t>T</a:t></a:r><a:r><a:t>wo</a:t></a:r></a:p>"
                 "</c:rich></c:tx></c:title>"),
         "Chart: Two\nSeries: new = 5; \n"},
        {"an index of -1", chartOf("<c:ser><c:val><c:numLit><c:pt idx=\"-1\"><c:v>1</c:v></c:pt></c:numLit></c:val></c:ser>"),
         "decodeFailed/fatal"},
        {"an index that is not a number",
         chartOf("<c:ser><c:val><c:numLit><c:pt idx=\"x\"><c:v>1</c:v></c:pt></c:numLit></c:val></c:ser>"), "decodeFailed/fatal"},
        {"a point count over 32 bits",
         chartOf("<c:ser><c:val><c:numLit><c:ptCount val=\"4294967296\"/></c:numLit></c:val></c:ser>"), "decodeFailed/fatal"},
    };
    for (const Case &c : cases) EXPECT_EQ(chartText(c.xml), c.text) << c.name;

    // Long point texts spill to scratch files and still come back whole.
    const QString longName(20000, QLatin1Char('n'));
    EXPECT_EQ(chartText(chartXml(QString(), {{QString(), {longName}, {QStringLiteral("1")}}})),
              "Series: " + longName.toStdString() + " = 1; \n");
}

TEST(PptxExtraction, SlidesThenTheirPicturesInOrder) {
    const QByteArray big = pngOf(300, 120);
    ZipEntryPlan badCrc{QStringLiteral("ppt/media/crc.png"), big};
    badCrc.crc = 1;
    const QList<std::tuple<QString, QString, QString>> pictures{
        {QStringLiteral("rBig"), QStringLiteral("image"), QStringLiteral("../media/big.png")},
        {QStringLiteral("rSmall"), QStringLiteral("image"), QStringLiteral("../media/small.png")},
        {QStringLiteral("rCrc"), QStringLiteral("image"), QStringLiteral("../media/crc.png")},
        {QStringLiteral("rGone"), QStringLiteral("image"), QStringLiteral("../media/gone.png")}};
    const QByteArray deck = buildPptx(
        {{textShape({QStringLiteral("Q3"), QStringLiteral("Revenue")}), QByteArray(textShape({QStringLiteral("Say hi")}))},
         {textShape({QStringLiteral("Two")}) + pictureShape(QStringLiteral("rBig")) + pictureShape(QStringLiteral("rSmall")) +
              pictureShape(QStringLiteral("rCrc")) + pictureShape(QStringLiteral("rGone")) + pictureShape(QStringLiteral("rBig")),
          std::nullopt, pictures},
         {"<p:sp><p:txBody><a:p><a:r><a:t>a</a:t></a:r><a:r><a:t>b</a:t></a:r><a:br/><a:r><a:t>c</a:t></a:r>"
          "<a:r><a:tab/><a:t>d</a:t></a:r></a:p></p:txBody></p:sp>"},
         {textShape({QStringLiteral("  ")})}},
        {{QStringLiteral("ppt/media/big.png"), big}, {QStringLiteral("ppt/media/small.png"), pngOf(150, 300)}, badCrc});
    const OfficeExtraction got = extractOffice<PptxExtractionSession>(deck);
    ASSERT_EQ(got.outcome, "ok");
    EXPECT_EQ(got.opened.noun, QStringLiteral("slide"));
    EXPECT_EQ(got.opened.count, 6);
    EXPECT_EQ(got.units, (QList<OfficeUnit>{{QStringLiteral("slide 1: Q3\nRevenue\nNotes: Say hi")},
                                            {QStringLiteral("slide 2: Two")},
                                            {QStringLiteral("ocr slide 2 (picture)")},
                                            {QStringLiteral("ocr slide 2 (picture)")},
                                            {QStringLiteral("slide 3: ab c d")},
                                            {}}))
        << "the same picture twice gives two units; a whitespace-only slide gives no passage";
    EXPECT_FALSE(got.scratchLeft);
}

TEST(PptxExtraction, ChartsFollowTheNotesAndBrokenDecksFail) {
    const QByteArray chart = chartXml(QStringLiteral("Sales"), {{QStringLiteral("2024"), {QStringLiteral("Q1")}, {QStringLiteral("10")}}});
    const QByteArray deck = buildPptx(
        {{textShape({QStringLiteral("Results")}), QByteArray(textShape({QStringLiteral("Mention Q1")})),
          {{QStringLiteral("rC"), QStringLiteral("chart"), QStringLiteral("../charts/chart1.xml")},
           {QStringLiteral("rE"), QStringLiteral("chart"), QStringLiteral("../charts/empty.xml")}}}},
        {{QStringLiteral("ppt/charts/chart1.xml"), chart},
         {QStringLiteral("ppt/charts/empty.xml"), chartXml(QStringLiteral("No series"), {})}});
    const OfficeExtraction got = extractOffice<PptxExtractionSession>(deck);
    ASSERT_EQ(got.outcome, "ok");
    EXPECT_EQ(passagesText(got), QStringLiteral("slide 1: Results\nNotes: Mention Q1\nChart: Sales\n2024: Q1 = 10;"));

    ZipBuilder noPresentation;
    noPresentation.add({QStringLiteral("ppt/slides/slide1.xml"), "<p:sld/>"});
    ZipBuilder badId;
    badId.add({QStringLiteral("ppt/presentation.xml"), "<p:presentation><p:sldIdLst><p:sldId r:id=\"rId7\"/></p:sldIdLst></p:presentation>"});
    ZipBuilder noId;
    noId.add({QStringLiteral("ppt/presentation.xml"), "<p:presentation><p:sldIdLst><p:sldId id=\"1\"/></p:sldIdLst></p:presentation>"});
    ZipBuilder missingSlide;
    missingSlide.add({QStringLiteral("ppt/presentation.xml"), "<p:presentation><p:sldIdLst><p:sldId r:id=\"rId1\"/></p:sldIdLst></p:presentation>"});
    missingSlide.add({QStringLiteral("ppt/_rels/presentation.xml.rels"),
                      relationshipsXml({{QStringLiteral("rId1"), QStringLiteral("slide"), QStringLiteral("slides/slide1.xml")}})});
    const struct {
        const char *name;
        QByteArray bytes;
        std::string outcome;
    } cases[] = {
        {"no slides", buildPptx({}), "ok"},
        {"no presentation part", noPresentation.build(), "extractFailed/fatal"},
        {"a slide id without a relationship", badId.build(), "decodeFailed/fatal"},
        {"a slide entry without an id", noId.build(), "decodeFailed/fatal"},
        {"a slide part missing from the package", missingSlide.build(), "extractFailed/fatal"},
        {"a broken chart", buildPptx({{textShape({QStringLiteral("x")}), std::nullopt,
                                       {{QStringLiteral("rC"), QStringLiteral("chart"), QStringLiteral("../charts/c.xml")}}}},
                                     {{QStringLiteral("ppt/charts/c.xml"),
                                       chartOf("<c:ser><c:val><c:numLit><c:pt idx=\"x\"/></c:numLit></c:val></c:ser>")}}),
         "decodeFailed/fatal"},
    };
    for (const auto &c : cases) {
        const OfficeExtraction broken = extractOffice<PptxExtractionSession>(c.bytes);
        EXPECT_EQ(broken.outcome, c.outcome) << c.name;
        EXPECT_FALSE(broken.scratchLeft) << c.name;
    }
}

TEST(PptxExtraction, SheetsWithChartsGetAChartUnit) {
    XlsxPlan plan;
    plan.sheets = {{QStringLiteral("Data"), xlsxRow(1, {QStringLiteral("K")}) + xlsxRow(2, {QStringLiteral("v")}), {}},
                   {QStringLiteral("Plain"), xlsxRow(1, {QStringLiteral("K")}), {}}};
    const QByteArray drawing = "<xdr:wsDr xmlns:xdr=\"x\" xmlns:c=\"c\" xmlns:r=\"r\"><xdr:twoCellAnchor><xdr:graphicFrame>"
                               "<c:chart r:id=\"d1\"/></xdr:graphicFrame></xdr:twoCellAnchor><xdr:twoCellAnchor>"
                               "<c:chart r:id=\"d2\"/><c:chart/><c:chart r:id=\"none\"/></xdr:twoCellAnchor></xdr:wsDr>";
    plan.extra = {
        {QStringLiteral("xl/worksheets/_rels/sheet1.xml.rels"),
         relationshipsXml({{QStringLiteral("r1"), QStringLiteral("drawing"), QStringLiteral("../drawings/drawing1.xml")}})},
        {QStringLiteral("xl/drawings/drawing1.xml"), drawing},
        {QStringLiteral("xl/drawings/_rels/drawing1.xml.rels"),
         relationshipsXml({{QStringLiteral("d1"), QStringLiteral("chart"), QStringLiteral("../charts/chart1.xml")},
                           {QStringLiteral("d2"), QStringLiteral("chart"), QStringLiteral("../charts/chart2.xml")}})},
        {QStringLiteral("xl/charts/chart1.xml"), chartXml(QStringLiteral("One"), {{QStringLiteral("s"), {}, {QStringLiteral("1")}}})},
        {QStringLiteral("xl/charts/chart2.xml"), chartXml(QStringLiteral("Two"), {{QStringLiteral("t"), {}, {QStringLiteral("2")}}})},
        {QStringLiteral("xl/worksheets/_rels/sheet2.xml.rels"),
         relationshipsXml({{QStringLiteral("r1"), QStringLiteral("drawing"), QStringLiteral("../drawings/drawing2.xml")}})},
        {QStringLiteral("xl/drawings/drawing2.xml"), "<xdr:wsDr xmlns:xdr=\"x\"/>"}};
    const OfficeExtraction got = extractOffice<XlsxExtractionSession>(buildXlsx(plan));
    ASSERT_EQ(got.outcome, "ok");
    EXPECT_EQ(got.units, (QList<OfficeUnit>{{QStringLiteral("Sheet Data!A2:A2: | K |\n| --- |\n| v |")},
                                            {QStringLiteral("Sheet Data chart: Chart: One\ns: 1 = 1; \nChart: Two\nt: 1 = 2; \n")}}))
        << "two charts give one unit; a drawing without charts gives none";

    // A chart sheet has no rows: only its chart unit, reached through its drawing.
    ZipBuilder book;
    book.add({QStringLiteral("xl/workbook.xml"),
              "<workbook xmlns:r=\"r\"><sheets><sheet name=\"Plot\" r:id=\"rId1\"/></sheets></workbook>"});
    book.add({QStringLiteral("xl/_rels/workbook.xml.rels"),
              relationshipsXml({{QStringLiteral("rId1"), QStringLiteral("chartsheet"), QStringLiteral("chartsheets/sheet1.xml")}})});
    book.add({QStringLiteral("xl/chartsheets/sheet1.xml"), "<chartsheet xmlns:r=\"r\"><drawing r:id=\"rD\"/></chartsheet>"});
    book.add({QStringLiteral("xl/chartsheets/_rels/sheet1.xml.rels"),
              relationshipsXml({{QStringLiteral("rD"), QStringLiteral("drawing"), QStringLiteral("../drawings/drawing1.xml")}})});
    book.add({QStringLiteral("xl/drawings/drawing1.xml"), drawing});
    book.add({QStringLiteral("xl/drawings/_rels/drawing1.xml.rels"),
              relationshipsXml({{QStringLiteral("d1"), QStringLiteral("chart"), QStringLiteral("../charts/chart1.xml")}})});
    book.add({QStringLiteral("xl/charts/chart1.xml"), chartXml(QStringLiteral("One"), {{QStringLiteral("s"), {}, {QStringLiteral("1")}}})});
    const OfficeExtraction plot = extractOffice<XlsxExtractionSession>(book.build());
    ASSERT_EQ(plot.outcome, "ok");
    EXPECT_EQ(plot.units, (QList<OfficeUnit>{{QStringLiteral("Sheet Plot chart: Chart: One\ns: 1 = 1; \n")}}));
}

TEST(PptxExtraction, CorpusPresentationsExtractWithinBounds) {
    const QString officer = kCorpus + QStringLiteral("/usr/lib/R/site-library/officer/");
    if (!QFile::exists(officer + QStringLiteral("doc_examples/example.pptx"))) GTEST_SKIP() << "corpus not set up";
    const auto load = [](const QString &path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return extractOffice<PptxExtractionSession>(file.readAll());
    };
    const OfficeExtraction example = load(officer + QStringLiteral("doc_examples/example.pptx"));
    ASSERT_EQ(example.outcome, "ok");
    QStringList kinds;
    for (const OfficeUnit &unit : example.units)
        kinds << (unit.isEmpty() ? QStringLiteral("(empty)") : unit.first().left(unit.first().indexOf(QStringLiteral(": "))));
    EXPECT_EQ(example.opened.count, 4) << kinds.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(kinds.contains(QStringLiteral("ocr slide 1 (picture)"))) << kinds.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(example.pictureSizes, QStringList{QStringLiteral("210x129")});

    QDirIterator it(officer, {QStringLiteral("*.pptx")}, QDir::Files, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        const OfficeExtraction got = load(path);
        EXPECT_EQ(got.outcome, "ok") << path.toStdString();
        EXPECT_FALSE(got.scratchLeft) << path.toStdString();
        ++files;
    }
    EXPECT_GE(files, 2);
}
