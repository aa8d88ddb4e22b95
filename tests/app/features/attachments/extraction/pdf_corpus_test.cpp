// The PDF documents of the extraction corpus (unpacked by ./rozi setup): every one opens, every
// page reaches its end within the batch limit, and the known documents give what they hold.
#include "extraction_test_support.h"

#include "features/attachments/extraction/pdf_extraction_session.h"

#include <QDirIterator>
#include <QImage>

using namespace rozi::test;

namespace {

const QString kCorpus = QStringLiteral(ROZI_EXTRACTION_CORPUS);

struct Summary {
    qint64 pages = 0;
    int passages = 0;
    QStringList ocr;  // locator and raster size of each request
    QString firstText;
};

Summary sweep(const QString &path) {
    ExtractionFixture f;
    PdfExtractionSession session(path, f.dir());
    CancelToken token;
    Summary out;
    out.pages = session.open(token).count;
    for (qint64 page = 0; page < out.pages; ++page) {
        for (int guard = 0;; ++guard) {
            if (guard > 10000) {
                ADD_FAILURE() << path.toStdString() << " page " << page << " never ends";
                break;
            }
            const UnitBatch batch = session.next(page, token);
            if (std::holds_alternative<UnitEnd>(batch)) break;
            if (const auto *ocr = std::get_if<OcrRequest>(&batch)) {
                const QImage image(ocr->path);
                out.ocr.append(QStringLiteral("%1 %2x%3%4")
                                   .arg(ocr->locator)
                                   .arg(image.width())
                                   .arg(image.height())
                                   .arg(image.isGrayscale() ? QString() : QStringLiteral(" colour")));
                QFile::remove(ocr->path);  // as the indexing queue does once it has read the image
                continue;
            }
            for (const ExtractedPassage &p : std::get<PassageBatch>(batch).passages()) {
                if (out.firstText.isEmpty()) out.firstText = p.text.simplified();
                ++out.passages;
            }
        }
    }
    session.close();
    EXPECT_FALSE(f.scratchExists()) << path.toStdString();
    return out;
}

}  // namespace

TEST(PdfCorpus, KnownDocumentsGiveTheirPagesAndOcrRequests) {
    if (!QDir(kCorpus).exists()) GTEST_SKIP() << "no extraction corpus at " << kCorpus.toStdString();
    const Summary classified = sweep(kCorpus + QStringLiteral("/usr/share/cups/data/classified.pdf"));
    EXPECT_EQ(classified.pages, 1);
    EXPECT_EQ(classified.ocr, QStringList{QStringLiteral("p. 1 1700x2200")});

    const Summary manual = sweep(kCorpus + QStringLiteral("/usr/share/doc/libtasn1-doc/libtasn1.pdf"));
    EXPECT_EQ(manual.pages, 36);
    EXPECT_TRUE(manual.ocr.isEmpty()) << manual.ocr.join(QStringLiteral(", ")).toStdString();
    EXPECT_GE(manual.passages, 36);

    const Summary broken = sweep(kCorpus + QStringLiteral("/usr/lib/R/site-library/gdata/doc/gregmisc.pdf"));
    EXPECT_EQ(broken.pages, 1);
    EXPECT_EQ(broken.ocr.size(), 1);
}

TEST(PdfCorpus, EveryDocumentOpensAndEveryPageEnds) {
    if (!QDir(kCorpus).exists()) GTEST_SKIP() << "no extraction corpus at " << kCorpus.toStdString();
    int documents = 0;
    QDirIterator it(kCorpus, {QStringLiteral("*.pdf")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const Summary s = sweep(path);
        EXPECT_GT(s.pages, 0) << path.toStdString();
        for (const QString &request : s.ocr) EXPECT_FALSE(request.endsWith(QStringLiteral("colour"))) << path.toStdString();
        ++documents;
    }
    EXPECT_GE(documents, 16);
}
