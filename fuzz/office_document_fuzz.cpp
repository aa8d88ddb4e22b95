// An office document through the Word, Excel, PowerPoint and iWork sessions. An input starting with "PK" is the
// whole file; any other input is up to three parts split at form feeds (main part, styles, shared
// strings), packed here (stored) as a Word document, a one-sheet workbook and a one-slide deck
// whose slide draws the main part as a chart too, with a picture,
// so the readers' XML walks are what mutations reach. Open must count or refuse with an
// extraction failure; every unit then reaches its end within the batch limit, OCR requests name
// files in the scratch directory, and close leaves no scratch directory behind.
#include "support/quiet_qt.h"
#include "support/office_session_walk.h"
#include "support/stored_zip.h"

#include "features/attachments/extraction/docx_extraction.h"
#include "features/attachments/extraction/iwork_extraction.h"
#include "features/attachments/extraction/pptx_extraction.h"
#include "features/attachments/extraction/xlsx_extraction.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

namespace {

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    static QTemporaryDir folder;
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    QByteArray file = input;
    if (!input.startsWith("PK")) {
        const QList<QByteArray> parts = input.split('\f');
        const QByteArray main = parts.value(0);
        QList<QPair<QByteArray, QByteArray>> entries{
            {"word/document.xml", main},
            {"word/_rels/document.xml.rels",
             "<Relationships><Relationship Id=\"rId1\" Type=\"x/image\" Target=\"media/a.png\"/>"
             "<Relationship Id=\"rId2\" Type=\"x/image\" Target=\"../../b.png\"/></Relationships>"},
            {"word/media/a.png", rozi_fuzz::officePicture()},
            {"xl/workbook.xml",
             "<workbook><workbookPr date1904=\"1\"/><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>"},
            {"xl/_rels/workbook.xml.rels",
             "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
             "</Relationships>"},
            {"xl/worksheets/sheet1.xml", main},
            {"ppt/presentation.xml", "<p:presentation><p:sldIdLst><p:sldId r:id=\"rId1\"/></p:sldIdLst></p:presentation>"},
            {"ppt/_rels/presentation.xml.rels",
             "<Relationships><Relationship Id=\"rId1\" Type=\"x/slide\" Target=\"slides/slide1.xml\"/></Relationships>"},
            {"ppt/slides/slide1.xml", main},
            {"ppt/slides/_rels/slide1.xml.rels",
             "<Relationships><Relationship Id=\"rId1\" Type=\"x/image\" Target=\"../../word/media/a.png\"/>"
             "<Relationship Id=\"rC\" Type=\"x/chart\" Target=\"../../word/document.xml\"/>"
             "<Relationship Id=\"rN\" Type=\"x/notesSlide\" Target=\"../../xl/sharedStrings.xml\"/></Relationships>"}};
        if (parts.size() > 1) entries.append({{"word/styles.xml", parts[1]}, {"xl/styles.xml", parts[1]}});
        if (parts.size() > 2) entries.append({"xl/sharedStrings.xml", parts[2]});
        file = rozi_fuzz::storedZip(entries);
    }
    const QString path = folder.filePath(QStringLiteral("input.zip"));
    {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        out.write(file);
    }
    rozi_fuzz::walkOfficeSession<DocxExtractionSession>(path, folder.filePath(QStringLiteral("extract-docx")));
    rozi_fuzz::walkOfficeSession<XlsxExtractionSession>(path, folder.filePath(QStringLiteral("extract-xlsx")));
    rozi_fuzz::walkOfficeSession<PptxExtractionSession>(path, folder.filePath(QStringLiteral("extract-pptx")));
    rozi_fuzz::walkOfficeSession<IworkExtractionSession>(path, folder.filePath(QStringLiteral("extract-iwork")));
    return 0;
}
