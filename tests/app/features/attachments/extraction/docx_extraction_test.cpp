// Word documents end to end in process: units of paragraphs cut at headings, tables chunked under
// their header row, pictures as OCR requests after their unit, the failures of a broken document,
// and the office session contract (restart, UnitEnd again, range, close after a failed open).
#include "extraction_test_support.h"
#include "office_test_support.h"

#include "features/attachments/attachment_chunker.h"
#include "features/attachments/extraction/docx_extraction.h"

#include <QDirIterator>

using namespace rozi::test;

namespace {

// The corpus root comes from the build as a macro. The one test that uses it skips itself when the
// files are not there.
const QString kCorpus = QStringLiteral(ROZI_EXTRACTION_CORPUS);
const QString kDocxMime = QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document");

using Unit = OfficeUnit;
using Extraction = OfficeExtraction;

// Runs a whole session over the bytes and gathers what the tests compare: the outcome ("ok" or the
// failure's reason), the open result, the passages by unit and whether scratch files were left. A
// passage is written as its locator, ": " and its text.
Extraction extract(const QByteArray &bytes, const ExtractionLimits &limits = {}) {
    return extractOffice<DocxExtractionSession>(bytes, limits);
}

QByteArray paragraphs(const QString &stem, int count) {
    QByteArray out;
    for (int i = 1; i <= count; ++i) out += para(stem + QString::number(i));
    return out;
}

// The text expected from paragraphs() with the same arguments: each paragraph is followed by a
// line feed, the last one too, so two paragraphs of stem p read "p1\np2\n".
QString lines(const QString &stem, int count) {
    QStringList out;
    for (int i = 1; i <= count; ++i) out << stem + QString::number(i);
    return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QByteArray table(const QList<QStringList> &rows) {
    QByteArray out = "<w:tbl>";
    for (const QStringList &r : rows) out += rowXml(r);
    return out + "</w:tbl>";
}

// The count includes the header row: numberedRows(201) is the header and 200 data rows, item1 to
// item200.
QList<QStringList> numberedRows(int count) {
    QList<QStringList> out{{QStringLiteral("Item"), QStringLiteral("Qty")}};
    for (int i = 1; i < count; ++i) out << QStringList{QStringLiteral("item%1").arg(i), QString::number(i)};
    return out;
}

}  // namespace

TEST(DocxExtraction, ParagraphsGoInUnitsCutAtHeadings) {
    // The text has 80 units and ends in a mark, so a locator cut at 60 shows just the letter h
    // while the unit's own text must still end in the mark.
    const QString eighty = QString(79, QLatin1Char('h')) + QLatin1Char('!');
    struct Case {
        const char *name;
        DocxPlan plan;
        QList<Unit> units;
    };
    // A unit takes up to 60 paragraphs, so 61 make two. A heading closes the unit before it, is
    // the first line of its own unit and names the units after it until the next heading. A table
    // is a unit of its own, which splits the paragraphs around it. A unit of nothing but spaces
    // still counts and is expected as an empty list.
    const Case cases[] = {
        {"no paragraphs", {""}, {}},
        {"61 paragraphs without a heading",
         {paragraphs(QStringLiteral("p"), 61)},
         {{QStringLiteral("part 1: ") + lines(QStringLiteral("p"), 60)}, {QStringLiteral("part 2: p61\n")}}},
        {"a heading starts a unit and locates the ones after it",
         {para(QStringLiteral("intro")) + styled(QStringLiteral("Chapter"), QStringLiteral("Heading1")) +
          para(QStringLiteral("body")) + table({{QStringLiteral("h")}, {QStringLiteral("d")}}) +
          para(QStringLiteral("after"))},
         {{QStringLiteral("part 1: intro\n")},
          {QStringLiteral("Chapter: Chapter\nbody\n")},
          {QStringLiteral("Chapter: | h |\n| --- |\n| d |")},
          {QStringLiteral("Chapter: after\n")}}},
        {"Title and TitleText are headings; Subtitle, heading1 and outline level 9 are not",
         {styled(QStringLiteral("A"), QStringLiteral("Title")) + styled(QStringLiteral("B"), QStringLiteral("TitleText")) +
          styled(QStringLiteral("c"), QStringLiteral("Subtitle")) + styled(QStringLiteral("d"), QStringLiteral("heading1")) +
          para(QStringLiteral("e"), "<w:outlineLvl w:val=\"9\"/>") + para(QStringLiteral("F"), "<w:outlineLvl w:val=\"0\"/>")},
         {{QStringLiteral("A: A\n")}, {QStringLiteral("B: B\nc\nd\ne\n")}, {QStringLiteral("F: F\n")}}},
        {"a style declaring an outline level is a heading style",
         {para(QStringLiteral("x")) + styled(QStringLiteral("Titre 1"), QStringLiteral("Titre1")) +
              styled(QStringLiteral("y"), QStringLiteral("Titre1x")),
          QByteArray("<w:style w:styleId=\"Titre1\"><w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr></w:style>"
                     "<w:style w:styleId=\"Plain\"><w:pPr><w:outlineLvl w:val=\"9\"/></w:pPr></w:style>"
                     "<w:style><w:pPr><w:outlineLvl w:val=\"1\"/></w:pPr></w:style>")},
         {{QStringLiteral("part 1: x\n")}, {QStringLiteral("Titre 1: Titre 1\ny\n")}}},
        {"an empty heading falls back to the part number; a long one is cut at 60",
         {para(QStringLiteral("a")) + styled(QString(), QStringLiteral("Heading2")) + para(QStringLiteral("b")) +
          styled(eighty, QStringLiteral("Heading1"))},
         {{QStringLiteral("part 1: a\n")}, {QStringLiteral("part 2: \nb\n")}, {QString(60, QLatin1Char('h')) + QStringLiteral(": ") + eighty + QLatin1Char('\n')}}},
        {"tabs and breaks; deleted text and field codes add nothing; whitespace-only units give no passage",
         {"<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t><w:cr/><w:delText>gone</w:delText>"
          "<w:instrText>PAGE</w:instrText><w:t>d</w:t></w:r></w:p>" +
          styled(QStringLiteral("H"), QStringLiteral("Heading1")) + para(QStringLiteral("  ")) +
          styled(QStringLiteral("   "), QStringLiteral("Heading1")) + para(QStringLiteral(" "))},
         {{QStringLiteral("part 1: a\tb\nc\nd\n")}, {QStringLiteral("H: H\n  \n")}, {}}},
        {"a text box gives its paragraphs on lines of their own; the fallback is not read",
         {"<w:p><w:r><w:t>before</w:t></w:r><mc:AlternateContent><mc:Choice><w:txbxContent>" + para(QStringLiteral("box")) +
          "</w:txbxContent></mc:Choice><mc:Fallback>" + para(QStringLiteral("fallback")) +
          "</mc:Fallback></mc:AlternateContent><w:r><w:t>after</w:t></w:r></w:p>"},
         {{QStringLiteral("part 1: before\nbox\nafter\n")}}},
    };
    for (const Case &c : cases) {
        const Extraction got = extract(buildDocx(c.plan));
        EXPECT_EQ(got.outcome, "ok") << c.name;
        EXPECT_EQ(got.opened.noun, QStringLiteral("part")) << c.name;
        // Compares units, locators and text at once, so a paragraph in the wrong unit fails as
        // surely as a lost one.
        EXPECT_EQ(got.units, c.units) << c.name;
        EXPECT_FALSE(got.scratchLeft) << c.name;
    }
}

TEST(DocxExtraction, LongTextIsCutIntoBatchesAndSpilledParagraphsReadBack) {
    QString word = QStringLiteral("word ");
    QString long70k;
    while (long70k.size() < 70000) long70k += word;
    // The long paragraph has no heading or break inside, so it is one unit, and the size of a
    // batch is what cuts it in two.
    const Extraction got = extract(buildDocx({para(long70k) + para(QStringLiteral("tail"))}));
    ASSERT_EQ(got.outcome, "ok");
    ASSERT_EQ(got.units.size(), 1);
    ASSERT_EQ(got.units[0].size(), 2);
    EXPECT_TRUE(got.units[0][0].startsWith(QStringLiteral("part 1: word word")));
    EXPECT_TRUE(got.units[0][1].startsWith(QStringLiteral("part 1 (cont.): ")));
    // Drops the locators before joining: "part 1: " has 8 characters and "part 1 (cont.): " has
    // 16. The rest must be the paragraph, its line feed and the tail, with nothing lost at the
    // cut.
    const QString joined = got.units[0][0].mid(8) + got.units[0][1].mid(16);
    EXPECT_EQ(joined, long70k + QStringLiteral("\ntail\n"));
    EXPECT_LE(got.units[0][0].size() - 8, kMaxBatchCodeUnits);

    // Thousands of paragraphs that each spill to their own file read back without running out of
    // file handles.
    // (Letters from a small generator: a run of one letter would compress past the bomb limit.)
    quint32 seed = 1;
    QByteArray many;
    for (int i = 0; i < 1500; ++i) {
        QString spilled(5000, Qt::Uninitialized);
        for (QChar &c : spilled) {
            // The product wraps modulo 2^32, which is well defined for an unsigned type, and the
            // fixed seed gives the same document on each run. The next line takes the upper bits
            // because the lower bits of such a generator repeat after short periods.
            seed = seed * 1103515245u + 12345u;
            c = QChar(u'a' + (seed >> 16) % 26);
        }
        many += para(spilled);
    }
    const Extraction big = extract(buildDocx({many}));
    ASSERT_EQ(big.outcome, "ok");
    // Adds up the text without the locators. The letters hold no ": ", so the first one found ends
    // the locator. Each paragraph has to give its 5,000 units and one line feed, 1,500 times 5,001
    // in all.
    qsizetype total = 0;
    for (const Unit &unit : big.units)
        for (const QString &passage : unit) total += passage.size() - passage.indexOf(QStringLiteral(": ")) - 2;
    EXPECT_EQ(total, 1500 * 5001);
}

TEST(DocxExtraction, TablesAreChunkedUnderTheirHeaderRow) {
    const auto cell = [](const QString &text, const QByteArray &properties) { return cellXml(text, properties); };
    struct Case {
        const char *name;
        QByteArray body;
        QList<Unit> units;
    };
    // In the span case, A covers three grid columns, which puts D in the fourth; the second row
    // has two empty columns before its cell and one after, so it comes to four as well. Ignoring
    // the spans would put c under A. In the last case the empty paragraph before the nested table
    // adds no space.
    const Case cases[] = {
        {"no rows", "<w:tbl><w:tblPr/></w:tbl>", {}},
        {"one row is its own header and only row", table({{QStringLiteral("only")}}),
         {{QStringLiteral("part 1: | only |\n| --- |\n| only |")}}},
        {"spans and grid padding keep columns aligned",
         "<w:tbl><w:tr>" + cell(QStringLiteral("A"), "<w:gridSpan w:val=\"3\"/>") + cell(QStringLiteral("D"), {}) +
             "</w:tr><w:tr><w:trPr><w:gridBefore w:val=\"2\"/><w:gridAfter w:val=\"1\"/></w:trPr>" +
             cell(QStringLiteral("c"), {}) + "</w:tr></w:tbl>",
         {{QStringLiteral("part 1: | A |  |  | D |\n| --- | --- | --- | --- |\n|  |  | c |  |")}}},
        {"paragraphs of a cell and of a nested table are joined by one space",
         "<w:tbl>" + rowXml({QStringLiteral("H1"), QStringLiteral("H2")}) + "<w:tr><w:tc>" + para(QStringLiteral("x")) +
             para(QStringLiteral("y")) + "</w:tc><w:tc>" + para(QString()) + "<w:tbl>" +
             rowXml({QStringLiteral("in"), QStringLiteral("ner")}) + "</w:tbl></w:tc></w:tr></w:tbl>",
         {{QStringLiteral("part 1: | H1 | H2 |\n| --- | --- |\n| x y | in ner |")}}},
    };
    for (const Case &c : cases) {
        const Extraction got = extract(buildDocx({c.body}));
        EXPECT_EQ(got.outcome, "ok") << c.name;
        EXPECT_EQ(got.units, c.units) << c.name;
    }

    // 200 data rows make one unit; the 201st opens a second one, which counts as the next part.
    for (const auto &[rows, units] : {std::pair{201, 1}, std::pair{202, 2}}) {
        // The row number includes the header, so 201 rows still fit in one unit and 202 do not.
        const Extraction got = extract(buildDocx({table(numberedRows(rows))}));
        ASSERT_EQ(got.outcome, "ok");
        ASSERT_EQ(got.units.size(), units) << rows;
        QString all;
        for (const Unit &unit : got.units)
            for (const QString &passage : unit) {
                // mid(6) drops "part 1" or "part 2", which works because the part number has one
                // digit. Finding ": " right behind it also shows that table passages of one unit
                // carry no "(cont.)".
                EXPECT_TRUE(passage.mid(6).startsWith(QStringLiteral(": | Item | Qty |"))) << passage.left(40).toStdString();
                // mid(8) takes off the locator as well, since the weight limit applies to the
                // passage's text alone.
                EXPECT_LE(AttachmentChunker::weight(passage.mid(8)), 1440);
                all += passage;
            }
        // The last data row is rows - 1, as the header takes one. The next check makes sure that
        // no row beyond it was made up.
        EXPECT_TRUE(all.contains(QStringLiteral("| item%1 | %1 |").arg(rows - 1)));
        EXPECT_FALSE(all.contains(QStringLiteral("| item%1 |").arg(rows)));
        if (units == 2) {
            EXPECT_TRUE(got.units[0].first().startsWith(QStringLiteral("part 1: ")));
            // The second unit repeats the header above its single row, so it can be read without
            // the first.
            EXPECT_EQ(got.units[1], Unit{QStringLiteral("part 2: | Item | Qty |\n| --- | --- |\n| item201 | 201 |")});
        }
    }
}

TEST(DocxExtraction, PicturesFollowTheirUnitAndBadOnesAreSkipped) {
    const QByteArray big = pngOf(300, 150);
    // The stored checksum is replaced by one that does not match the picture's bytes, so the entry
    // is found but fails when it is read.
    ZipEntryPlan badCrc{QStringLiteral("word/media/crc.png"), big};
    badCrc.crc = 0x12345678;
    // Five pictures follow the intro, and just rBig is fit to be read. The others are too small,
    // point to an entry that does not exist, fail their checksum, or hold PNG bytes under a .txt
    // name. None of them may fail the document. The 150 by 300 picture is refused and the 300 by
    // 150 one taken, so width and height are not interchangeable.
    const DocxPlan plan{
        para(QStringLiteral("intro")) + blipPara(QStringLiteral("rBig")) + blipPara(QStringLiteral("rSmall")) +
            blipPara(QStringLiteral("rMissing")) + blipPara(QStringLiteral("rCrc")) + blipPara(QStringLiteral("rText")) +
            "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>Figures</w:t></w:r></w:p>" +
            blipPara(QStringLiteral("rExact")) + "<w:tbl>" + rowXml({QStringLiteral("h")}) + "<w:tr><w:tc>" +
            blipPara(QStringLiteral("rBig")) + "</w:tc></w:tr></w:tbl>" + para(QStringLiteral("end")),
        std::nullopt,
        {{QStringLiteral("rBig"), QStringLiteral("image"), QStringLiteral("media/big.png")},
         {QStringLiteral("rSmall"), QStringLiteral("image"), QStringLiteral("media/small.png")},
         {QStringLiteral("rMissing"), QStringLiteral("image"), QStringLiteral("media/missing.png")},
         {QStringLiteral("rCrc"), QStringLiteral("image"), QStringLiteral("media/crc.png")},
         {QStringLiteral("rText"), QStringLiteral("image"), QStringLiteral("media/notes.txt")},
         {QStringLiteral("rExact"), QStringLiteral("image"), QStringLiteral("media/exact.jpeg")}},
        {{QStringLiteral("word/media/big.png"), big},
         {QStringLiteral("word/media/small.png"), pngOf(150, 300)},
         badCrc,
         {QStringLiteral("word/media/notes.txt"), big},
         {QStringLiteral("word/media/exact.jpeg"), pngOf(200, 100)}}};
    const Extraction got = extract(buildDocx(plan));
    ASSERT_EQ(got.outcome, "ok");
    // A paragraph with a picture still gives an empty line, even when the picture is skipped: the
    // intro is followed by six line feeds, its own and five more. The OCR request comes after the
    // unit that holds the picture and takes its locator. The same picture used again in the table
    // is requested again.
    EXPECT_EQ(got.units, (QList<Unit>{{QStringLiteral("part 1: intro\n\n\n\n\n\n")},
                                      {QStringLiteral("ocr part 1 (picture)")},
                                      {QStringLiteral("Figures: Figures\n\n")},
                                      {QStringLiteral("ocr Figures (picture)")},
                                      {QStringLiteral("Figures: | h |\n| --- |\n|  |")},
                                      {QStringLiteral("ocr Figures (picture)")},
                                      {QStringLiteral("Figures: end\n")}}));
}

// A small document keeps its list of units and its pictures' list in memory: string tables on
// disk (a data and an offsets file each) are for documents that outgrow memory.
TEST(DocxExtraction, SmallDocumentWritesNoStringTables) {
    const DocxPlan plan{para(QStringLiteral("intro")) + blipPara(QStringLiteral("rPic")) + styled(QStringLiteral("Next"), QStringLiteral("Heading1")) +
                            para(QStringLiteral("more")),
                        std::nullopt,
                        {{QStringLiteral("rPic"), QStringLiteral("image"), QStringLiteral("media/pic.png")}},
                        {{QStringLiteral("word/media/pic.png"), pngOf(300, 150)}}};
    ExtractionFixture f;
    CancelToken token;
    DocxExtractionSession session(f.write(buildDocx(plan), QStringLiteral("document")), f.dir());
    const qint64 units = session.open(token).count;
    ASSERT_EQ(units, 3) << "two parts and the picture";
    QStringList tables;
    for (qint64 unit = 0; unit < units; ++unit) {
        // Reads the unit to its end and ignores the batches; what matters is which files they
        // leave in the scratch directory.
        while (!std::holds_alternative<UnitEnd>(session.next(unit, token))) {
        }
        // Looked for after each unit and before close(), which removes the directory and with it
        // what the test is looking for. A file may be listed more than once, as the list just has
        // to be empty.
        for (QDirIterator it(f.scratch, {QStringLiteral("strings-*")}, QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();)
            tables << it.nextFileInfo().fileName();
    }
    EXPECT_TRUE(tables.isEmpty()) << tables.join(QLatin1Char(' ')).toStdString();
    session.close();
    EXPECT_FALSE(f.scratchExists());
}

TEST(DocxExtraction, BrokenDocumentsFailWithTheirReason) {
    // The signature and 504 zeros make up the 512 bytes of a compound file header. Word stores an
    // encrypted document in such a container instead of a ZIP, hence the password reason.
    const QByteArray cfb = QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(504, '\0');
    ZipBuilder noDocument;
    noDocument.add({QStringLiteral("word/other.xml"), "<x/>"});
    // A million zeros deflate to very little, and the declared size is then raised to 1 GiB. The
    // case expects the ZIP reason, extractFailed, and not a decoding failure.
    ZipEntryPlan bomb{QStringLiteral("word/document.xml"), QByteArray(1 << 20, '\0')};
    bomb.size = qint64(1) << 30;  // a 1 MiB entry declaring 1 GiB of zeros
    ZipBuilder bombed;
    bombed.add(bomb);
    struct Case {
        const char *name;
        QByteArray bytes;
        std::string outcome;
    };
    // The reason tells the layers apart: extractFailed when the ZIP or its main entry cannot be
    // used, decodeFailed when the XML inside is refused. The limit cases go one step over: level
    // 16385 against 16384, and a gridBefore of 16384 plus one cell, which makes 16385 columns. The
    // truncated ZIP loses its directory, which sits at the end of the file.
    const Case cases[] = {
        {"a compound file (encrypted)", cfb, "passwordProtected/fatal"},
        {"not a ZIP", "plain words", "extractFailed/fatal"},
        {"truncated ZIP", buildDocx({para(QStringLiteral("x"))}).left(60), "extractFailed/fatal"},
        {"no word/document.xml", noDocument.build(), "extractFailed/fatal"},
        {"a bomb is refused before it inflates", bombed.build(), "extractFailed/fatal"},
        {"a paragraph cut short", ZipBuilder().add({QStringLiteral("word/document.xml"), "<w:document><w:body><w:p>"}).build(),
         "decodeFailed/fatal"},
        {"an outline level that is not a number",
         buildDocx({para(QStringLiteral("x")), QByteArray("<w:style w:styleId=\"S\"><w:outlineLvl w:val=\"x\"/></w:style>")}),
         "decodeFailed/fatal"},
        {"an outline level over 16384", buildDocx({para(QStringLiteral("x"), "<w:outlineLvl w:val=\"16385\"/>")}),
         "decodeFailed/fatal"},
        {"a span of 0", buildDocx({"<w:tbl><w:tr>" + cellXml(QStringLiteral("a"), "<w:gridSpan w:val=\"0\"/>") + "</w:tr></w:tbl>"}),
         "decodeFailed/fatal"},
        {"a span that is not a number",
         buildDocx({"<w:tbl><w:tr>" + cellXml(QStringLiteral("a"), "<w:gridSpan w:val=\"two\"/>") + "</w:tr></w:tbl>"}),
         "decodeFailed/fatal"},
        {"a row past 16384 columns",
         buildDocx({"<w:tbl><w:tr><w:trPr><w:gridBefore w:val=\"16384\"/></w:trPr>" + cellXml(QStringLiteral("a")) +
                    "</w:tr></w:tbl>"}),
         "decodeFailed/fatal"},
        {"UTF-16 XML", ZipBuilder().add({QStringLiteral("word/document.xml"), QByteArray("\xFF\xFE<\0w\0/\0>\0", 10)}).build(),
         "decodeFailed/fatal"},
        {"a document type declaring an entity",
         ZipBuilder()
             .add({QStringLiteral("word/document.xml"),
                   "<!DOCTYPE w:document [<!ENTITY e \"expanded\">]><w:document xmlns:w=\"http://schemas.openxmlformats.org/"
                   "wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>&e;</w:t></w:r></w:p></w:body></w:document>"})
             .build(),
         "decodeFailed/fatal"},
    };
    for (const Case &c : cases) {
        const Extraction got = extract(c.bytes);
        EXPECT_EQ(got.outcome, c.outcome) << c.name;
        EXPECT_FALSE(got.scratchLeft) << c.name << ": close after a failed open releases the scratch directory";
    }
}

// An entity of 4,000 characters referenced 300,000 times: a few kilobytes of ZIP that would stand
// for 1.2 GB of text. It is refused before its body is read, and nothing of it reaches the scratch.
TEST(DocxExtraction, AnEntityBombWritesNothing) {
    const QByteArray refs = "<w:p><w:r><w:t>" + QByteArray("&e;").repeated(300'000) + "</w:t></w:r></w:p>";
    const QByteArray document = "<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY e \"" + QByteArray(4000, 'x') +
                                "\">]><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                                "<w:body>" + refs + "</w:body></w:document>";
    const QByteArray docx = ZipBuilder().add({QStringLiteral("word/document.xml"), document}).build();
    // Makes sure the input is as small as the test claims, so the size of the file itself gives no
    // reason to refuse it.
    ASSERT_LT(docx.size(), 8 * 1024);
    ExtractionFixture f;
    CancelToken token;
    ExtractionLimits limits;
    // The document's XML takes about 900 KB, mostly 300,000 references of 3 bytes. A limit of 4
    // MiB leaves room for that, so the entity is the cause of the failure and not the size.
    limits.zipMaxDocumentBytes = 4 << 20;
    DocxExtractionSession session(f.write(docx, QStringLiteral("document")), f.dir(), limits);
    EXPECT_EQ(reasonOf([&] { session.open(token); }), "decodeFailed/fatal");
    // Summed before close(), while the scratch directory can still exist. The bound allows for
    // small working files but is far below what expanding even a small share of the references
    // would write.
    qint64 scratchBytes = 0;
    for (QDirIterator it(f.scratch, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) scratchBytes += it.nextFileInfo().size();
    EXPECT_LT(scratchBytes, 64 * 1024);
    session.close();
    EXPECT_FALSE(f.scratchExists());
}

TEST(DocxExtraction, UnitsRestartOnAnotherIndexAndEndForGood) {
    ExtractionFixture f;
    CancelToken token;
    // Long enough for more than one batch, so that the first unit can be left halfway and the
    // "(cont.)" locator can be seen.
    QString longText;
    while (longText.size() < 140000) longText += QStringLiteral("text ");
    DocxExtractionSession session(
        f.write(buildDocx({para(longText) + styled(QStringLiteral("Two"), QStringLiteral("Heading1")) +
                           styled(QStringLiteral("Three"), QStringLiteral("Heading1"))})),
        f.dir());
    const ExtractionOpenResult opened = session.open(token);
    EXPECT_EQ(opened.count, 3);
    // Each call takes one more batch from the session and gives its first locator, or "end". The
    // calls below depend on one another, so their order is part of the test.
    const auto locatorOf = [&](qint64 i) {
        const UnitBatch b = session.next(i, token);
        if (std::holds_alternative<UnitEnd>(b)) return QStringLiteral("end");
        return std::get<PassageBatch>(b).passages().front().locator;
    };
    EXPECT_EQ(locatorOf(0), QStringLiteral("part 1"));
    // Leaves unit 0 after its first batch. Coming back must begin at the start of the unit, while
    // asking for the same index twice in a row goes on to the next batch.
    EXPECT_EQ(locatorOf(2), QStringLiteral("Three"));
    EXPECT_EQ(locatorOf(0), QStringLiteral("part 1")) << "a different index starts the unit again";
    EXPECT_EQ(locatorOf(0), QStringLiteral("part 1 (cont.)"));
    EXPECT_EQ(locatorOf(2), QStringLiteral("Three"));
    EXPECT_EQ(locatorOf(2), QStringLiteral("end"));
    EXPECT_EQ(locatorOf(2), QStringLiteral("end")) << "UnitEnd again, nothing restarts";
    // Three units have the indexes 0 to 2, so 3 and -1 are refused. The refusal is a plain
    // std::out_of_range, as it reports a wrong call and not a broken document. It also comes
    // before cancel(), since afterwards "cancelled" would be expected.
    EXPECT_THROW(session.next(3, token), std::out_of_range);
    EXPECT_THROW(session.next(-1, token), std::out_of_range);
    token.cancel();
    EXPECT_EQ(reasonOf([&] { session.next(1, token); }), "cancelled");
    session.close();
    EXPECT_FALSE(f.scratchExists());

    // A cancelled token stops the open itself.
    ExtractionFixture g;
    // Uses the token cancelled above, so open() meets it from the start. A session that never
    // opened still has to clean up in close().
    DocxExtractionSession cancelled(g.write(buildDocx({para(QStringLiteral("x"))})), g.dir());
    EXPECT_EQ(reasonOf([&] { cancelled.open(token); }), "cancelled");
    cancelled.close();
    EXPECT_FALSE(g.scratchExists());
}

TEST(DocxExtraction, DispatchServesWordDocuments) {
    ExtractionFixture f;
    CancelToken token;
    // The session is made through the factory, from the MIME type and not from a class named here,
    // so this fails if Word documents are no longer routed to a session that can read them.
    const std::unique_ptr<ExtractionSession> session =
        documentSessionFactory(f.write(buildDocx({para(QStringLiteral("hello"))})), kDocxMime, f.dir());
    const ExtractionOpenResult opened = session->open(token);
    EXPECT_EQ(opened.count, 1);
    EXPECT_EQ(drain(*session, token, opened.count),
              (QList<ExtractedPassage>{{QStringLiteral("hello\n"), QStringLiteral("part 1")}}));
    session->close();
}

TEST(DocxExtraction, CorpusDocumentsExtractWithinBounds) {
    const QString officer = kCorpus + QStringLiteral("/usr/lib/R/site-library/officer/");
    // The corpus is optional, so its absence skips the test instead of failing it.
    if (!QFile::exists(officer + QStringLiteral("doc_examples/example.docx"))) GTEST_SKIP() << "corpus not set up";
    {
        QFile file(officer + QStringLiteral("doc_examples/example.docx"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const Extraction got = extract(file.readAll());
        ASSERT_EQ(got.outcome, "ok");
        QStringList locators;
        bool table = false;
        for (const Unit &unit : got.units)
            for (const QString &passage : unit) {
                // The part before the first ": " is the locator. Locators repeat over the passages
                // of a unit, so each is kept once.
                const QString locator = passage.left(passage.indexOf(QStringLiteral(": ")));
                if (!locators.contains(locator)) locators << locator;
                if (passage.contains(QStringLiteral("| --- |"))) table = true;
            }
        // These headings must turn up as locators, which shows that the heading styles of a real
        // document are recognised and not just those built by the tests above.
        for (const char *heading : {"Title 1", "Title 2", "Sub title 1", "Sub title 2"})
            EXPECT_TRUE(locators.contains(QString::fromLatin1(heading))) << heading << " in " << locators.join(", ").toStdString();
        EXPECT_TRUE(table) << "the gridSpan table gives table passages";
    }
    QDirIterator it(officer, {QStringLiteral("*.docx")}, QDir::Files, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const Extraction got = extract(file.readAll());
        EXPECT_EQ(got.outcome, "ok") << path.toStdString();
        EXPECT_FALSE(got.scratchLeft) << path.toStdString();
        for (const Unit &unit : got.units)
            for (const QString &passage : unit) {
                // The passage here still has its locator in front, and the 200 units leave room
                // for it: a heading is cut at 60, and "(cont.)" and ": " add a few more.
                EXPECT_LE(passage.size(), kMaxBatchCodeUnits + 200);
                // The separator row marks a table passage, which has the stricter limit by weight.
                // The locator is taken off first, as it does not count towards it.
                if (passage.contains(QStringLiteral("| --- |"))) {
                    EXPECT_LE(AttachmentChunker::weight(passage.mid(passage.indexOf(QStringLiteral(": ")) + 2)), 1440);
                }
            }
        ++files;
    }
    // Keeps the loop from passing because it found no documents, for instance after the corpus was
    // moved.
    EXPECT_GE(files, 3);
}
