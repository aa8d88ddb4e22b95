// One XML part of an office document read by its own format alone: the input's first byte picks
// the part (a Word body, styles or relationships; an Excel sheet, shared strings, styles,
// workbook or relationships; a PowerPoint slide, chart, notes, presentation or slide
// relationships), the rest is that part, and the other parts of a small valid package stay as
// they are. Only the part's session runs, over a package in memory-backed storage, so each input
// costs one XML walk. Open must count or refuse with an extraction failure; every unit then
// reaches its end within the batch limit, OCR requests name files in the scratch directory, and
// close leaves no scratch directory behind.
#include "support/quiet_qt.h"
#include "support/office_session_walk.h"
#include "support/stored_zip.h"

#include "features/attachments/extraction/docx_extraction.h"
#include "features/attachments/extraction/pptx_extraction.h"
#include "features/attachments/extraction/xlsx_extraction.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

namespace {

// The value selects both the default package and the session that walks it, so a new format needs
// a case in defaults() and in the switch of the entry point. Without the first its package is
// empty, without the second nothing reads it.
enum class Format { Docx, Xlsx, Pptx };

// The part name must equal an entry name in defaults() for the same format, byte for byte. A name
// that matches nothing replaces nothing, and the input's bytes would go unused without any sign of
// it.
struct Role {
    Format format;
    const char *part;
};

// The position in this table is what a saved input's first byte refers to, so inserting or
// reordering rows makes existing corpus files exercise other parts. The pictures and the
// presentation's relationships have no row and therefore stay fixed.
constexpr Role kRoles[] = {
    {Format::Docx, "word/document.xml"},
    {Format::Docx, "word/styles.xml"},
    {Format::Docx, "word/_rels/document.xml.rels"},
    {Format::Xlsx, "xl/worksheets/sheet1.xml"},
    {Format::Xlsx, "xl/sharedStrings.xml"},
    {Format::Xlsx, "xl/styles.xml"},
    {Format::Xlsx, "xl/workbook.xml"},
    {Format::Xlsx, "xl/_rels/workbook.xml.rels"},
    {Format::Pptx, "ppt/slides/slide1.xml"},
    {Format::Pptx, "ppt/charts/chart1.xml"},
    {Format::Pptx, "ppt/notesSlides/notesSlide1.xml"},
    {Format::Pptx, "ppt/presentation.xml"},
    {Format::Pptx, "ppt/slides/_rels/slide1.xml.rels"},
};
// Taken from the array so that the modulo in the entry point always stays inside the table when
// rows are added.
constexpr int kRoleCount = int(sizeof kRoles / sizeof kRoles[0]);

// The parts of a small valid package of each format.
QList<QPair<QByteArray, QByteArray>> defaults(Format format) {
    switch (format) {
    case Format::Docx:
        // The parts refer to each other: the first paragraph names the style Heading1, which has
        // outline level 0, and the drawing's rId1 leads through the relationships to media/a.png.
        // Changing an id or a name here means changing its partner too, or the default no longer
        // reaches that path.
        return {{"word/document.xml",
                 "<w:document xmlns:w=\"w\" xmlns:r=\"r\"><w:body><w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr>"
                 "<w:r><w:t>Agenda</w:t></w:r></w:p><w:p><w:r><w:t>Text</w:t></w:r><w:r><w:drawing><a:blip "
                 "xmlns:a=\"a\" r:embed=\"rId1\"/></w:drawing></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>a</w:t>"
                 "</w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>b</w:t></w:r></w:p></w:tc></w:tr><w:tr><w:tc><w:p><w:r>"
                 "<w:t>1</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>2</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
                 "</w:body></w:document>"},
                {"word/styles.xml",
                 "<w:styles xmlns:w=\"w\"><w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/>"
                 "<w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr></w:style></w:styles>"},
                {"word/_rels/document.xml.rels",
                 "<Relationships><Relationship Id=\"rId1\" Type=\"x/image\" Target=\"media/a.png\"/></Relationships>"},
                {"word/media/a.png", rozi_fuzz::officePicture()}};
    case Format::Xlsx:
        // A1 and B1 are indexes into the shared strings: 0 is "Date" and 1 is "Amount", joined
        // from two runs. A2 has s="1", the second cell format, whose number format 164 is a date
        // pattern, so with the 1900 date system 45000.5 stands for 2023-03-15 12:00. B2 has no
        // style and stays a plain number.
        return {{"xl/workbook.xml",
                 "<workbook xmlns:r=\"r\"><workbookPr date1904=\"0\"/><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets>"
                 "</workbook>"},
                {"xl/_rels/workbook.xml.rels",
                 "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                 "</Relationships>"},
                {"xl/worksheets/sheet1.xml",
                 "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>"
                 "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>45000.5</v></c><c r=\"B2\"><v>3.25</v></c></row></sheetData>"
                 "<mergeCells><mergeCell ref=\"A3:B3\"/></mergeCells></worksheet>"},
                {"xl/sharedStrings.xml", "<sst><si><t>Date</t></si><si><r><t>Am</t></r><r><t>ount</t></r></si></sst>"},
                {"xl/styles.xml",
                 "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd hh:mm\"/></numFmts><cellXfs>"
                 "<xf numFmtId=\"0\"/><xf numFmtId=\"164\"/></cellXfs></styleSheet>"}};
    case Format::Pptx:
        // Slide relationship targets are relative to ppt/slides, so "../charts/chart1.xml" means
        // ppt/charts/chart1.xml. The slide body mentions only the picture's rId2; the chart and
        // the notes are tied to it by their relationships alone.
        return {{"ppt/presentation.xml",
                 "<p:presentation xmlns:p=\"p\" xmlns:r=\"r\"><p:sldIdLst><p:sldId r:id=\"rId1\"/></p:sldIdLst>"
                 "</p:presentation>"},
                {"ppt/_rels/presentation.xml.rels",
                 "<Relationships><Relationship Id=\"rId1\" Type=\"x/slide\" Target=\"slides/slide1.xml\"/></Relationships>"},
                {"ppt/slides/slide1.xml",
                 "<p:sld xmlns:p=\"p\" xmlns:a=\"a\" xmlns:r=\"r\"><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>Slide"
                 "</a:t></a:r></a:p></p:txBody></p:sp><p:pic><p:blipFill><a:blip r:embed=\"rId2\"/></p:blipFill></p:pic>"
                 "</p:spTree></p:cSld></p:sld>"},
                {"ppt/slides/_rels/slide1.xml.rels",
                 "<Relationships><Relationship Id=\"rC\" Type=\"x/chart\" Target=\"../charts/chart1.xml\"/>"
                 "<Relationship Id=\"rN\" Type=\"x/notesSlide\" Target=\"../notesSlides/notesSlide1.xml\"/>"
                 "<Relationship Id=\"rId2\" Type=\"x/image\" Target=\"../media/a.png\"/></Relationships>"},
                {"ppt/charts/chart1.xml",
                 "<c:chartSpace xmlns:c=\"c\" xmlns:a=\"a\"><c:chart><c:title><c:tx><c:rich><a:p><a:r><a:t>Sales</a:t>"
                 "</a:r></a:p></c:rich></c:tx></c:title><c:plotArea><c:barChart><c:ser><c:tx><c:v>2024</c:v></c:tx><c:cat>"
                 "<c:strLit><c:ptCount val=\"2\"/><c:pt idx=\"0\"><c:v>Q1</c:v></c:pt><c:pt idx=\"1\"><c:v>Q2</c:v></c:pt>"
                 "</c:strLit></c:cat><c:val><c:numLit><c:pt idx=\"0\"><c:v>1</c:v></c:pt><c:pt idx=\"1\"><c:v>2</c:v></c:pt>"
                 "</c:numLit></c:val></c:ser></c:barChart><c:valAx><c:title><c:tx><c:rich><a:p><a:r><a:t>EUR</a:t></a:r>"
                 "</a:p></c:rich></c:tx></c:title></c:valAx></c:plotArea></c:chart></c:chartSpace>"},
                {"ppt/notesSlides/notesSlide1.xml",
                 "<p:notes xmlns:p=\"p\" xmlns:a=\"a\"><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>Say hello</a:t>"
                 "</a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:notes>"},
                {"ppt/media/a.png", rozi_fuzz::officePicture()}};
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return {};
}

// Created on the first call and kept for the whole process, so inputs share one directory instead
// of paying for a new one each time. The random suffix keeps fuzzers running in parallel from
// overwriting each other's package.
const QTemporaryDir &folder() {
    // On Linux /dev/shm is held in memory; where it does not exist, the ordinary temporary
    // directory serves instead.
    static const QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                       ? QStringLiteral("/dev/shm/rozi-fuzz-office-XXXXXX")
                                       : QDir::tempPath() + QStringLiteral("/rozi-fuzz-office-XXXXXX"));
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    // Without a first byte there is no role to pick, and size - 1 below would wrap around.
    if (size == 0) return 0;
    // With 13 rows, a first byte of 8 picks the slide, and so does 21, because 21 % 13 is 8.
    const Role &role = kRoles[data[0] % kRoleCount];
    // An input of one byte gives an empty part, which still goes into the package as an entry
    // without content.
    const QByteArray part(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    QList<QPair<QByteArray, QByteArray>> entries = defaults(role.format);
    // Bound by reference so that the assignment changes the list itself. Only the bytes change;
    // the entry names and their order stay as in the default.
    for (auto &[name, bytes] : entries)
        if (name == role.part) bytes = part;
    const QString path = folder().filePath(QStringLiteral("input.zip"));
    {
        // The inner scope closes the file, which flushes its buffer, before a session opens the
        // same path by name.
        QFile out(path);
        // A package that cannot be written says nothing about the readers, so the input is skipped
        // rather than reported. Truncating matters because the path is reused and a longer earlier
        // package would leave its tail behind.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        out.write(rozi_fuzz::storedZip(entries));
    }
    // The same scratch path serves every input, so anything left there by one walk would be met by
    // the next.
    const QString scratch = folder().filePath(QStringLiteral("extract"));
    switch (role.format) {
    case Format::Docx: rozi_fuzz::walkOfficeSession<DocxExtractionSession>(path, scratch); break;
    case Format::Xlsx: rozi_fuzz::walkOfficeSession<XlsxExtractionSession>(path, scratch); break;
    case Format::Pptx: rozi_fuzz::walkOfficeSession<PptxExtractionSession>(path, scratch); break;
    }
    return 0;
}
