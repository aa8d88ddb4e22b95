// The layout reading of PDF pages: documents made here with headings by size, two columns, ruled
// and borderless tables, rotation and an outline go through the PDF session and come out as
// passages under their headings; pages whose layout cannot be trusted keep their plain text;
// hostile pages (huge numbers of glyphs or rules) end with bounded work.
#include "extraction_test_support.h"
#include "pdf_test_writer.h"

#include "features/attachments/extraction/pdf_extraction_session.h"
#include "features/attachments/extraction/pdf_layout_page.h"

using namespace rozi::test;

namespace {

// Every passage of every page as "locator|text".
QStringList passagesOf(const QByteArray &pdf, const std::vector<qint64> &order = {}) {
    ExtractionFixture f;
    PdfExtractionSession session(f.write(pdf, QStringLiteral("doc.pdf")), f.dir());
    CancelToken token;
    const qint64 count = session.open(token).count;
    std::vector<qint64> pages = order;
    if (pages.empty())
        for (qint64 i = 0; i < count; ++i) pages.push_back(i);
    QStringList out;
    for (qint64 page : pages) {
        for (int guard = 0;; ++guard) {
            if (guard > 10000) {
                ADD_FAILURE() << "page " << page << " never ends";
                break;
            }
            const UnitBatch batch = session.next(page, token);
            if (std::holds_alternative<UnitEnd>(batch)) break;
            if (const auto *p = std::get_if<PassageBatch>(&batch))
                for (const ExtractedPassage &passage : p->passages()) out.append(passage.locator + QLatin1Char('|') + passage.text);
        }
    }
    session.close();
    return out;
}

std::string joined(const QStringList &list) { return list.join(QStringLiteral("\n=====\n")).toStdString(); }

// Body lines in 10-point Helvetica from y downwards, 14 points apart.
QByteArray body(double y, const std::vector<QByteArray> &lines, double x = 72) {
    QByteArray out;
    for (const QByteArray &line : lines) {
        out += pdfText(x, y, 10, line);
        y -= 14;
    }
    return out;
}

const QByteArray kPurpose1 = "The first section explains the purpose of the report";
const QByteArray kPurpose2 = "and the questions it sets out to answer for readers";
const QByteArray kScope1 = "Only the northern region is covered in this edition";
const QByteArray kScope2 = "while the southern offices follow in the next one";

QByteArray headingsPage() {
    return pdfText(72, 720, 18, "Introduction", true) + body(690, {kPurpose1, kPurpose2}) +
           pdfText(72, 640, 14, "Scope", true) + body(615, {kScope1, kScope2});
}

QString s(const char *text) { return QString::fromUtf8(text); }

}  // namespace

TEST(PdfLayout, PagesBecomePassagesUnderTheirHeadings) {
    const QByteArray followUp = body(720, {"Results follow the same order as the questions above", "with one table for every region in the survey"});
    struct Case {
        const char *name;
        std::vector<TestPdfPage> pages;
        std::vector<qint64> order;
        QStringList expected;
    };
    const QString intro = s("# Introduction\n") + QString::fromLatin1(kPurpose1) + QLatin1Char('\n') + QString::fromLatin1(kPurpose2);
    const QString scope = s("# Introduction\n## Scope\n") + QString::fromLatin1(kScope1) + QLatin1Char('\n') + QString::fromLatin1(kScope2);
    const QString carried = s("# Introduction\n## Scope\nResults follow the same order as the questions above\nwith one table for every region in the survey");
    const Case cases[] = {
        {"headings by size, levels from the size tiers",
         {{headingsPage()}},
         {},
         {s("p. 1|") + intro, s("p. 1|") + scope}},
        {"the heading path carries over to the next page",
         {{headingsPage()}, {followUp}},
         {},
         {s("p. 1|") + intro, s("p. 1|") + scope, s("p. 2|") + carried}},
        {"a page asked out of order first follows the earlier pages' headings",
         {{headingsPage()}, {followUp}},
         {1},
         {s("p. 2|") + carried}},
        // Shown turned, the lines stand side by side: no line has text below it, so none is a
        // heading and the page keeps its text as drawn.
        {"a rotated page",
         {{headingsPage(), 90}},
         {},
         {s("p. 1|Introduction\n") + QString::fromLatin1(kPurpose1 + "\n" + kPurpose2 + "\nScope\n" + kScope1 + "\n" + kScope2)}},
        {"an outline entry makes a line at body size a heading",
         {{body(720, {"Summary of findings"}) + body(690, {kPurpose1, kPurpose2})}},
         {},
         {s("p. 1|# Summary of findings\n") + QString::fromLatin1(kPurpose1) + QLatin1Char('\n') + QString::fromLatin1(kPurpose2)}},
    };
    for (const Case &c : cases) {
        std::vector<std::pair<QByteArray, int>> outline;
        if (QByteArray(c.name).startsWith("an outline")) outline = {{"Summary of findings", 0}};
        EXPECT_EQ(joined(passagesOf(makeTestPdf(c.pages, outline), c.order)), joined(c.expected)) << c.name;
    }
}

TEST(PdfLayout, PagesWhoseLayoutCannotBeTrustedKeepTheirPlainText) {
    const std::vector<QByteArray> left = {"Left column text runs down the page", "and keeps going on the second line"};
    const std::vector<QByteArray> right = {"Right column text starts at the top", "and also continues for a second line"};
    struct Case {
        const char *name;
        QByteArray content;
        QString expected;
    };
    const Case cases[] = {
        {"two columns of long lines", body(700, left, 72) + body(700, right, 330),
         QString()},  // whatever order the text layer gives, unchanged
        {"a bold line at body size that is not a heading",
         pdfText(72, 720, 10, "Almost a heading", true) + body(700, {kPurpose1, kPurpose2}), QString()},
        {"no headings and no tables", body(720, {kPurpose1, kPurpose2}), QString()},
    };
    for (const Case &c : cases) {
        const QByteArray pdf = makeTestPdf({{c.content}});
        const QStringList got = passagesOf(pdf);
        ASSERT_EQ(got.size(), 1) << c.name << "\n" << joined(got);
        EXPECT_FALSE(got.front().contains(QLatin1Char('#'))) << c.name;
        // The plain path's text: the page's own text layer, cleaned.
        ExtractionFixture f;
        PdfPageReader reader;
        ASSERT_EQ(reader.open(f.write(pdf, QStringLiteral("p.pdf"))), PdfPageReader::OpenStatus::ok);
        EXPECT_EQ(got.front().toStdString(), (s("p. 1|") + PdfExtractionSession::clean(*reader.pageText(0))).toStdString())
            << c.name;
    }
}

TEST(PdfLayout, TablesBecomeTheirOwnPassages) {
    const QByteArray intro = body(740, {"The following table lists the prices of fruit"});
    // A ruled grid: header row and two data rows, two columns.
    const QByteArray ruled = intro + pdfGrid({72, 250, 400}, {720, 700, 680, 660}) + pdfText(76, 706, 10, "Item") +
                             pdfText(254, 706, 10, "Price") + pdfText(76, 686, 10, "Apples") + pdfText(254, 686, 10, "3 EUR") +
                             pdfText(76, 666, 10, "Pears") + pdfText(254, 666, 10, "4 EUR");
    // No rules: a bold header line and aligned data lines.
    const QByteArray borderless = intro + pdfText(72, 700, 10, "Name", true) + pdfText(250, 700, 10, "Amount", true) +
                                  pdfText(72, 686, 10, "Apples") + pdfText(250, 686, 10, "3 EUR") + pdfText(72, 672, 10, "Pears") +
                                  pdfText(250, 672, 10, "4 EUR") + body(640, {"Prices were taken on the first of May"});
    // The grid's header row has a merged cell: its middle rule stops below the header.
    const QByteArray merged = intro + "0.5 w\n" + pdfLine(72, 720, 400, 720) + pdfLine(72, 700, 400, 700) +
                              pdfLine(72, 680, 400, 680) + pdfLine(72, 660, 400, 660) + pdfLine(72, 660, 72, 720) +
                              pdfLine(400, 660, 400, 720) + pdfLine(250, 660, 250, 700) + pdfText(76, 706, 10, "Fruit prices") +
                              pdfText(76, 686, 10, "Apples") + pdfText(254, 686, 10, "3 EUR") + pdfText(76, 666, 10, "Pears") +
                              pdfText(254, 666, 10, "4 EUR");
    struct Case {
        const char *name;
        QByteArray content;
        QStringList expected;
    };
    const Case cases[] = {
        {"a ruled grid",
         ruled,
         {s("p. 1|The following table lists the prices of fruit"),
          s("p. 1, table 1, rows 2–2|| Item | Price |\n| --- | --- |\n| Apples | 3 EUR |"),
          s("p. 1, table 1, rows 3–3 (cont.)|| Item | Price |\n| --- | --- |\n| Pears | 4 EUR |")}},
        {"aligned columns under a bold header",
         borderless,
         {s("p. 1|The following table lists the prices of fruit"),
          s("p. 1, table 1, rows 2–2|| Name | Amount |\n| --- | --- |\n| Apples | 3 EUR |"),
          s("p. 1, table 1, rows 3–3 (cont.)|| Name | Amount |\n| --- | --- |\n| Pears | 4 EUR |"),
          s("p. 1 (cont.)|Prices were taken on the first of May")}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(joined(passagesOf(makeTestPdf({{c.content}}))), joined(c.expected)) << c.name;

    // Tables that are not read as tables: the page keeps its plain text.
    QByteArray sentence = borderless;
    sentence.replace("(4 EUR)", "(4 EUR each.)");
    const QByteArray footnote = borderless + body(600, {"Note that prices include tax"});
    const QByteArray dagger = borderless + body(600, {"Prices from the market\x86"});  // a dagger in WinAnsi
    const QByteArray tooFewRows = intro + pdfText(72, 700, 10, "Name", true) + pdfText(250, 700, 10, "Amount", true) +
                                  pdfText(72, 686, 10, "Apples") + pdfText(250, 686, 10, "3 EUR");
    struct Refused {
        const char *name;
        QByteArray content;
    };
    const Refused refused[] = {
        {"a grid whose header row has a merged cell", merged},
        {"a cell that ends a sentence", sentence},
        {"a note line after the table", footnote},
        {"a dagger after the table", dagger},
        {"a header and one data line", tooFewRows},
    };
    for (const Refused &r : refused) {
        const QStringList got = passagesOf(makeTestPdf({{r.content}}));
        ASSERT_FALSE(got.isEmpty()) << r.name;
        for (const QString &p : got) EXPECT_FALSE(p.contains(QStringLiteral(", table "))) << r.name << "\n" << joined(got);
    }
}

TEST(PdfLayout, TaggedPagesGiveTheirHeadingsAndTables) {
    // Regular type at body size throughout: only the tags say what is a heading or a table.
    const QByteArray content = pdfMarked("H2", 0, pdfText(72, 720, 10, "Overview")) +
                               pdfMarked("P", 1, body(700, {kPurpose1, kPurpose2})) +
                               pdfMarked("TH", 2, pdfText(72, 650, 10, "Item")) + pdfMarked("TH", 3, pdfText(250, 650, 10, "Price")) +
                               pdfMarked("TD", 4, pdfText(72, 636, 10, "Apples")) + pdfMarked("TD", 5, pdfText(250, 636, 10, "3 EUR")) +
                               pdfMarked("TD", 6, pdfText(72, 622, 10, "Pears")) + pdfMarked("TD", 7, pdfText(250, 622, 10, "4 EUR"));
    auto tree = [](const QByteArray &extra, const QByteArray &headingType) {
        return "<< /S /Document /Pg PAGE0 /K [ << /S /" + headingType + " /K 0 >> << /S /P /K 1 >> "
               "<< /S /Table /K [ << /S /TR /K [ << /S /TH /K 2 >> << /S /TH /K 3 >> ] >> "
               "<< /S /TR /K [ << /S /TD /K 4 >> << /S /TD /K 5 >> ] >> "
               "<< /S /TR /K [ << /S /TD /K 6 >> << /S /TD /K 7 >> ] >> ] >> " +
               extra + "] >>";
    };
    const QString plain = QStringLiteral("p. 1|Overview\n") + QString::fromLatin1(kPurpose1) + QLatin1Char('\n') +
                          QString::fromLatin1(kPurpose2) + QStringLiteral("\nItem\nPrice\nApples\n3 EUR\nPears\n4 EUR");
    struct Case {
        const char *name;
        QByteArray structure;
        QStringList expected;
    };
    const Case cases[] = {
        {"a tagged heading and table",
         tree({}, "H2"),
         {s("p. 1|## Overview\n") + QString::fromLatin1(kPurpose1) + QLatin1Char('\n') + QString::fromLatin1(kPurpose2),
          s("p. 1, table 1, rows 2–2|## Overview\n| Item | Price |\n| --- | --- |\n| Apples | 3 EUR |"),
          s("p. 1, table 1, rows 3–3 (cont.)|## Overview\n| Item | Price |\n| --- | --- |\n| Pears | 4 EUR |")}},
        {"an element type outside the accepted ones", tree("<< /S /Figure /K 8 >> ", "H2"), {plain}},
        {"a heading tag whose actual text says something else",
         "<< /S /Document /Pg PAGE0 /K [ << /S /H1 /ActualText (Summary) /K 0 >> << /S /P /K 1 >> ] >>", {plain}},
        {"a table cell carrying an attribute",
         "<< /S /Document /Pg PAGE0 /K [ << /S /H1 /K 0 >> << /S /P /K 1 >> << /S /Table /K [ << /S /TR /K [ << /S /TH /A << /O /Table >> /K 2 >> << /S /TH /K 3 >> ] >> ] >> ] >>",
         {plain}},
        {"a marked-content id that is not on the page", "<< /S /Document /Pg PAGE0 /K [ << /S /H1 /K 0 >> << /S /P /K [1 42] >> ] >>", {plain}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(joined(passagesOf(makeTestPdf({{content}}, {}, c.structure))), joined(c.expected)) << c.name;

    // Trees past the walk's bounds give nothing: deeper than 128 levels, or a cycle.
    PdfTextLayer layer;
    layer.pageMcids = {0, 1};
    const QString text = QStringLiteral("Overview\nBody text");
    std::vector<qint32> marks(size_t(text.size()), 1);
    std::fill(marks.begin(), marks.begin() + 8, 0);
    auto chain = [](int depth) {
        PdfStructTree tree;
        tree.roots = {0};
        for (int i = 0; i < depth; ++i) tree.elements.push_back({QStringLiteral("Div"), QString(), 0, {{-1, i + 1}}});
        tree.elements.push_back({QStringLiteral("Sect"), QString(), 0, {{-1, depth + 1}, {-1, depth + 2}}});
        tree.elements.push_back({QStringLiteral("H1"), QString(), 0, {{0, -1}}});
        tree.elements.push_back({QStringLiteral("P"), QString(), 0, {{1, -1}}});
        return tree;
    };
    CancelToken token;
    EXPECT_EQ(PdfLayoutPage::structuresOf(token, text, marks, layer, chain(127), 0).size(), 1u) << "a heading 128 levels down";
    EXPECT_TRUE(PdfLayoutPage::structuresOf(token, text, marks, layer, chain(128), 0).empty()) << "129 levels down";
    PdfStructTree cycle = chain(2);
    cycle.elements[1].kids.push_back({-1, 0});
    EXPECT_TRUE(PdfLayoutPage::structuresOf(token, text, marks, layer, cycle, 0).empty()) << "an element reached twice";
}

TEST(PdfLayout, HostilePagesEndWithBoundedWork) {
    // 70,000 glyphs on one page: past the layout's bound, the plain text streams as before.
    QByteArray glyphs = "BT /F1 4 Tf 10 780 Td 5 TL\n";
    const QByteArray row = QByteArray(140, 'x');
    for (int i = 0; i < 500; ++i) glyphs += "(" + row + ") '\n";
    glyphs += "ET\n";
    // 70,000 rules: the ruling reader gives up, the page keeps its text.
    QByteArray rules = "0.1 w\n";
    for (int i = 0; i < 70000; ++i) rules += pdfLine(72, 100 + (i % 600), 500, 100 + (i % 600));
    rules += pdfText(72, 740, 18, "Introduction", true) + body(710, {kPurpose1, kPurpose2});
    // 20,000 points in curves and oblique strokes: ignored as rules.
    QByteArray curves = "0.1 w\n";
    for (int i = 0; i < 5000; ++i) curves += "72 100 m 80 110 90 120 100 130 c S\n10 10 m 20 30 l S\n";
    curves += body(720, {kPurpose1, kPurpose2});

    struct Case {
        const char *name;
        QByteArray content;
        qsizetype minChars;
    };
    const Case cases[] = {
        {"70,000 glyphs", glyphs, 70000},
        {"70,000 rules", rules, 100},
        {"curves and oblique strokes", curves, 100},
    };
    for (const Case &c : cases) {
        const QStringList got = passagesOf(makeTestPdf({{c.content}}));
        qsizetype chars = 0;
        for (const QString &p : got) chars += p.size();
        EXPECT_GE(chars, c.minChars) << c.name;
        for (const QString &p : got) EXPECT_LE(p.size(), 65536 + 40) << c.name;
    }
}

TEST(PdfLayout, StrokedRulesAreReadWithinBounds) {
    QByteArray manyPoints = "0.1 w\n72 100 m\n";
    for (int i = 0; i < 16385; ++i) manyPoints += (i % 2 ? "500 " : "72 ") + QByteArray::number(100 + i / 2 % 600) + " l\n";
    manyPoints += "S\n";
    struct Case {
        const char *name;
        QByteArray content;
        int rotate;
        size_t edges;
        bool incomplete;
    };
    const Case cases[] = {
        {"a stroked rectangle", "72 600 100 50 re S\n", 0, 4, false},
        {"a filled and stroked rectangle", "72 600 100 50 re B\n", 0, 0, true},
        {"a filled rectangle only", "72 600 100 50 re f\n", 0, 0, false},
        {"a curve", "72 100 m 80 110 90 120 100 130 c S\n" + pdfLine(72, 50, 300, 50), 0, 1, true},
        {"a diagonal", pdfLine(10, 10, 20, 30) + pdfLine(72, 50, 300, 50), 0, 1, true},
        {"a zero-length edge", pdfLine(72, 50, 72, 50), 0, 0, false},
        {"a line in a scaled form", "q 2 0 0 2 0 0 cm " + pdfLine(10, 10, 60, 10) + "Q\n", 0, 1, false},
        {"16,385 points", manyPoints, 0, 0, true},
    };
    std::vector<TestPdfPage> pages;
    for (const Case &c : cases) pages.push_back({c.content, c.rotate});
    ExtractionFixture f;
    PdfPageReader reader;
    ASSERT_EQ(reader.open(f.write(makeTestPdf(pages), QStringLiteral("r.pdf"))), PdfPageReader::OpenStatus::ok);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::optional<PdfStrokes> strokes = reader.strokes(int(i));
        ASSERT_TRUE(strokes) << cases[i].name;
        EXPECT_EQ(strokes->edges.size(), cases[i].edges) << cases[i].name;
        EXPECT_EQ(strokes->incomplete, cases[i].incomplete) << cases[i].name;
    }
    const PdfStrokeEdge scaled = reader.strokes(6)->edges.front();
    EXPECT_NEAR(scaled.x1, 20, 0.01);
    EXPECT_NEAR(scaled.y1, 20, 0.01);
    EXPECT_NEAR(scaled.x2, 120, 0.01);
    EXPECT_NEAR(scaled.y2, 20, 0.01);

    // A quarter turn: a rule drawn horizontally is shown vertically.
    const auto turned = PdfLayoutPage::rulingsOf(PdfStrokes{{{100, 50, 300, 50}}, false}, 1, 612, 792);
    ASSERT_EQ(turned.size(), 1u);
    EXPECT_EQ(std::vector<double>({turned[0].x1, turned[0].y1, turned[0].x2, turned[0].y2}),
              std::vector<double>({50, 312, 50, 512}));
}

TEST(PdfLayout, OneReadOfAPageGivesItsTextLineWorkAndImageCoverage) {
    // A one-pixel gray image stretched over the left 150 points of the unrotated page.
    const QByteArray strip = "q 150 0 0 792 0 0 cm BI /W 1 /H 1 /BPC 8 /CS /G ID x\nEI Q\n";
    QByteArray manyFills;
    for (int i = 0; i < 70000; ++i) manyFills += "0 0 1 1 re f\n";
    struct Case {
        const char *name;
        QByteArray content;
        int rotate;
        double coverage;
        size_t edges;
        bool incomplete;
    };
    // 150 of 612 points take 16 of the grid's 64 columns; turned a quarter, 16 of its 64 rows.
    const Case cases[] = {
        {"an image strip", strip, 0, 0.25, 0, false},
        {"an image strip on a turned page", strip, 90, 0.25, 0, false},
        {"a rule beside the strip", strip + pdfLine(300, 100, 500, 100), 0, 0.25, 1, false},
        {"70,000 fills before the text", manyFills, 0, 0, 0, true},
    };
    std::vector<TestPdfPage> pages;
    for (const Case &c : cases) pages.push_back({c.content + pdfText(320, 700, 12, "Note"), c.rotate});
    ExtractionFixture f;
    PdfPageReader reader;
    ASSERT_EQ(reader.open(f.write(makeTestPdf(pages), QStringLiteral("c.pdf"))), PdfPageReader::OpenStatus::ok);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        const std::optional<PdfPageContent> content = reader.readPage(int(i));
        ASSERT_TRUE(content) << c.name;
        // Past the line work's bounds the strokes are given up, never the text.
        EXPECT_EQ(content->layer.text, QStringLiteral("Note")) << c.name;
        EXPECT_EQ(content->layer.text, reader.textLayer(int(i))->text) << c.name;
        ASSERT_TRUE(content->imageCoverage) << c.name;
        EXPECT_DOUBLE_EQ(*content->imageCoverage, c.coverage) << c.name;
        EXPECT_EQ(content->strokes.edges.size(), c.edges) << c.name;
        EXPECT_EQ(content->strokes.incomplete, c.incomplete) << c.name;
    }
}

TEST(PdfLayout, Primitives) {
    struct Normal {
        int rotation;
        std::array<double, 4> expected;
    };
    const Normal normals[] = {
        {0, {10, 20, 30, 40}}, {1, {20, 570, 40, 590}}, {2, {570, 752, 590, 772}}, {3, {752, 10, 772, 30}}, {7, {10, 20, 30, 40}},
    };
    for (const Normal &n : normals)
        EXPECT_EQ(pdf_layout::normalize(10, 20, 30, 40, n.rotation, 600, 792), n.expected) << n.rotation;
    EXPECT_EQ(pdf_layout::newlines(s("a\r\nb\rc\nd")), s("a\nb\nc\nd"));
    EXPECT_EQ(pdf_layout::normalizedLine(s("  Page 3  of\t40 ")), s("Page # of #"));
    EXPECT_EQ(pdf_layout::weight(s("p. 12")), 7);
    // The layout's whitespace is the trim set: U+0085 (NEXT LINE) goes, a zero-width space stays.
    EXPECT_EQ(pdf_layout::trimmed(s("\u0085\u00a0 x\u3000\u0085")), s("x"));
    EXPECT_EQ(pdf_layout::withoutSpace(s("a\u0085b\u200bc\ufeff")), s("ab\u200bc"));

    struct Sample {
        qint64 count, j, m, page;
    };
    const Sample samples[] = {{10, 9, 10, 9}, {1000, 1, 64, 16}, {1000, 63, 64, 999}, {1, 0, 1, 0}};
    for (const Sample &x : samples) EXPECT_EQ(PdfDocumentLayout::sampledPage(x.count, x.j, x.m), x.page);

    PdfHeadingContext context;
    context.headings = {{{0, 5, 0}, s("Intro"), 1, 18}, {{6, 11, 0}, s("Scope"), 2, 14}};
    EXPECT_EQ(context.prefixText(), s("# Intro\n## Scope\n"));
}

// The page model built by hand: how passages are cut and checked against the page's text.
TEST(PdfLayout, HeadedPassagesCoverThePageTextExactlyOnce) {
    auto pageOf = [](const QString &text) {
        PdfLayoutPage page;
        page.text = text;
        page.orderly = true;
        page.boxes.assign(size_t(4 * text.size()), 0.f);
        page.sizes.assign(size_t(text.size()), 10.f);
        page.weights.assign(size_t(text.size()), 400);
        return page;
    };
    CancelToken token;
    // Results (offsets 7 to 14) is a level-1 heading of "Intro\r\nResults\r\nBody".
    PdfLayoutPage page = pageOf(s("Intro\r\nResults\r\nBody"));
    page.headings = {{{7, 14, 0}, s("Results"), 1, 14}};
    PdfLayoutEmission first{s("Intro"), s("p. 1"), {{0, 7, 0}}, {}, {}, std::nullopt, false};
    PdfLayoutEmission second{s("# Results\nBody"), s("p. 1"), {{7, 20, 0}}, {}, {}, std::nullopt, false};
    page.headingsAt = {{0, {}}, {7, {}}};
    EXPECT_TRUE(page.retainsCanonicalText({first, second}));
    struct Broken {
        const char *name;
        std::vector<PdfLayoutEmission> passages;
    };
    PdfLayoutEmission gap = second;
    gap.bodyRanges = {{8, 20, 0}};
    PdfLayoutEmission overlap = second;
    overlap.bodyRanges = {{6, 20, 0}};
    PdfLayoutEmission changed = second;
    changed.text = s("# Results\nBady");
    const Broken broken[] = {
        {"a code unit left out", {first, gap}},
        {"a code unit twice", {first, overlap}},
        {"text that differs", {first, changed}},
        {"the end missing", {first}},
    };
    for (const Broken &b : broken) EXPECT_FALSE(page.retainsCanonicalText(b.passages)) << b.name;

    // A level-1 heading then 3,000 letters without a space: hard cuts within the budget.
    PdfLayoutPage longPage = pageOf(s("Heading\r\n") + QString(3000, QLatin1Char('x')));
    for (int i = 0; i < 7; ++i) longPage.weights[size_t(i)] = 700;
    PdfHeadingContext context;
    longPage.sizeHistogram[20] = 100;
    longPage.sizes.assign(size_t(longPage.text.size()), 10.f);
    for (int i = 0; i < 7; ++i) longPage.sizes[size_t(i)] = 18.f;
    longPage.sizeHistogram[36] = 7;
    longPage.lines = {{{0, 7, 0}, 72, 700, 200, 718, false}, {{9, longPage.text.size(), 0}, 72, 680, 500, 690, false}};
    const auto passages = longPage.headedPassages(token, context, s("p. 1"));
    ASSERT_TRUE(passages);
    ASSERT_EQ(passages->size(), 3u);
    // The budget after the mark "# Heading" is 1,431: the line break and 1,429 letters.
    EXPECT_EQ((*passages)[0].text, s("# Heading\n") + QString(1429, QLatin1Char('x')));
    EXPECT_EQ((*passages)[1].text, s("# Heading\n") + QString(1430, QLatin1Char('x')));
    EXPECT_EQ((*passages)[2].text, s("# Heading\n") + QString(141, QLatin1Char('x')));
    EXPECT_EQ((*passages)[1].locator, s("p. 1 (cont.)"));
    EXPECT_EQ(context.headings.size(), 1u);

    // A second-level heading while the chain of headings is broken fails the page.
    PdfHeadingContext broken2;
    broken2.clear();
    longPage.sizeHistogram[48] = 7;  // a larger tier (24 points) makes the heading level 2
    EXPECT_FALSE(longPage.headedPassages(token, broken2, s("p. 1")));
    EXPECT_FALSE(broken2.continuous);
}

// The outline as the layout reads it: entries with the pages they point at, and the whole outline
// refused when one destination cannot be resolved. The refused case once leaked the entry being
// built inside the PDF library (seen under LeakSanitizer).
TEST(PdfLayout, OutlineEntriesComeWithTheirPages) {
    const std::vector<TestPdfPage> pages = {{body(720, {kPurpose1})}, {body(720, {kScope1})}};
    const QByteArray good = makeTestPdf(pages, {{"Introduction", 0}, {"Scope", 1}});
    // The second entry's destination names page 10 by number in a document of two pages; the
    // replacement keeps every byte offset.
    QByteArray missingPage = good;
    const qsizetype at = missingPage.indexOf("/Title (Scope)");
    ASSERT_GE(at, 0);
    const qsizetype dest = missingPage.indexOf("/Dest [", at) + 7;
    const qsizetype ref = missingPage.indexOf(" /XYZ", dest);
    missingPage.replace(dest, ref - dest, QByteArray("9").leftJustified(ref - dest, ' '));

    struct Case {
        const char *name;
        QByteArray pdf;
        std::vector<std::pair<int, QString>> expected;
    };
    const Case cases[] = {
        {"two entries", good, {{0, s("Introduction")}, {1, s("Scope")}}},
        {"a destination past the last page", missingPage, {}},
        {"no outline", makeTestPdf(pages), {}},
    };
    for (const Case &c : cases) {
        ExtractionFixture f;
        PdfPageReader reader;
        ASSERT_EQ(reader.open(f.write(c.pdf, QStringLiteral("o.pdf"))), PdfPageReader::OpenStatus::ok) << c.name;
        std::vector<std::pair<int, QString>> got;
        for (const PdfOutlineEntry &e : reader.outline()) got.emplace_back(e.pageIndex, e.title);
        EXPECT_EQ(got, c.expected) << c.name;
        reader.closeDocument();
    }
}
