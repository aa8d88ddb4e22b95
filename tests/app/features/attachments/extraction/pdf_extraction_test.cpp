// PDF pages through MuPDF: text layer passages with the page locator, OCR requests for blank,
// image-heavy and text-poor pages with a gray PNG in the scratch directory, and the document
// failures (password, damage).
#include "extraction_test_support.h"

#include "features/attachments/extraction/gray_png.h"
#include "features/attachments/extraction/pdf_extraction_session.h"
#include "features/attachments/extraction/unit_text_builder.h"

#include <QFileInfo>
#include <QImage>

using namespace rozi::test;

namespace {

QString fixture(const char *name) { return QStringLiteral(ROZI_EXTRACTION_DATA "/") + QString::fromLatin1(name); }

// The batches of one page until its end, as text: "text:<locator>:<text>" or "ocr:<locator>:<file>".
QStringList pageBatches(ExtractionSession &session, qint64 page, CancelToken &token) {
    QStringList out;
    for (int guard = 0; guard < 100; ++guard) {
        const UnitBatch batch = session.next(page, token);
        if (std::holds_alternative<UnitEnd>(batch)) return out;
        if (const auto *ocr = std::get_if<OcrRequest>(&batch)) {
            out.append(QStringLiteral("ocr:") + ocr->locator + QLatin1Char(':') + QFileInfo(ocr->path).fileName());
        } else {
            for (const auto &p : std::get<PassageBatch>(batch).passages())
                out.append(QStringLiteral("text:") + p.locator + QLatin1Char(':') + p.text.simplified());
        }
    }
    ADD_FAILURE() << "page " << page << " never ended";
    return out;
}

}  // namespace

TEST(PdfSession, PagesGiveTextAndOcrRequestsWhereTheTextLayerIsNotEnough) {
    ExtractionFixture f;
    PdfExtractionSession session(fixture("pages.pdf"), f.dir());
    CancelToken token;
    const ExtractionOpenResult opened = session.open(token);
    EXPECT_EQ(opened.count, 4);
    EXPECT_EQ(opened.noun, QStringLiteral("pages"));

    struct Case {
        qint64 page;
        QStringList batches;
    };
    const Case cases[] = {
        {0,
         {QStringLiteral("text:p. 1:Quarterly report for the northern region Revenue grew by twelve percent over the year.")}},
        {1, {QStringLiteral("ocr:p. 2:page-2.png")}},  // blank
        {2,
         {QStringLiteral("text:p. 3:A caption beside a large photograph here"),
          QStringLiteral("ocr:p. 3:page-3.png")}},  // the image covers half the page
        {3,
         {QStringLiteral("text:p. 4:Scanned text layer with an example of a joined word and more words")}},  // invisible text
    };
    for (const auto &c : cases) EXPECT_EQ(pageBatches(session, c.page, token), c.batches) << "page " << c.page;

    QImage raster(f.scratch + QStringLiteral("/page-3.png"));
    EXPECT_EQ(raster.size(), QSize(1700, 2200));
    EXPECT_TRUE(raster.isGrayscale());
    EXPECT_EQ(qGray(raster.pixel(1600, 100)), 255) << "white where nothing is drawn";
    EXPECT_EQ(qGray(raster.pixel(100, 1100)), 90) << "the image's gray on the left half";

    // Pages can be asked again and in any order.
    EXPECT_EQ(pageBatches(session, 0, token).size(), 1);
    EXPECT_EQ(reasonOf([&] { session.next(4, token); }), "range");
    session.close();
    EXPECT_FALSE(f.scratchExists()) << "close deletes the rasters with the scratch directory";
}

TEST(PdfSession, DocumentFailures) {
    struct Case {
        const char *file;
        const char *reason;
    };
    const Case cases[] = {
        {"locked.pdf", "passwordProtected/fatal"},
        {"missing.pdf", "extractFailed/fatal"},
    };
    for (const auto &c : cases) {
        ExtractionFixture f;
        PdfExtractionSession session(fixture(c.file), f.dir());
        CancelToken token;
        EXPECT_EQ(reasonOf([&] { session.open(token); }), c.reason) << c.file;
        session.close();
        EXPECT_FALSE(f.scratchExists()) << c.file;
    }
    // Not a PDF at all, and a cut-off file: refused, or repaired into whatever pages remain, and
    // every page that is left reaches its end.
    ExtractionFixture f;
    for (const QString &path : {f.write("plain words, not a document"), fixture("truncated.pdf")}) {
        PdfExtractionSession session(path, f.dir());
        CancelToken token;
        try {
            const qint64 count = session.open(token).count;
            for (qint64 i = 0; i < count; ++i) {
                try {
                    pageBatches(session, i, token);
                } catch (const ExtractionException &e) {
                    EXPECT_FALSE(e.fatal());
                }
            }
        } catch (const ExtractionException &e) {
            EXPECT_EQ(e.reason(), AttachmentFailureReason::extractFailed);
        }
        session.close();
    }
}

TEST(PdfSession, CancelledTokenStopsThePage) {
    ExtractionFixture f;
    PdfExtractionSession session(fixture("pages.pdf"), f.dir());
    CancelToken token;
    session.open(token);
    token.cancel();
    EXPECT_EQ(reasonOf([&] { session.next(0, token); }), "cancelled");
    session.close();
}

TEST(PdfSession, RasterSizeAndCleaning) {
    struct SizeCase {
        double w, h;
        int pw, ph;
    };
    const SizeCase sizes[] = {{612, 792, 1700, 2200}, {3000, 3000, 4096, 4096}, {10000, 100, 4096, 40}, {1, 1, 2, 2}};
    for (const auto &s : sizes)
        EXPECT_EQ(PdfExtractionSession::rasterSize(s.w, s.h), std::make_pair(s.pw, s.ph)) << s.w << "x" << s.h;

    struct CleanCase {
        QString in, out;
    };
    const CleanCase cleans[] = {
        {QStringLiteral("exam-\nple"), QStringLiteral("example")},
        {QStringLiteral("12-\n34"), QStringLiteral("12-\n34")},
        {QStringLiteral("soft\u00ADhyphen\uFFFE"), QStringLiteral("softhyphen")},
        {QStringLiteral("word- \nnext"), QStringLiteral("word- \nnext")},
        {QStringLiteral("Stra\u00DFen-\r\n\u00FCber"), QStringLiteral("Stra\u00DFen\u00FCber")},
    };
    for (const auto &c : cleans) EXPECT_EQ(PdfExtractionSession::clean(c.in), c.out) << c.in.toStdString();
}

// The page rasters' PNG writer: a standard PNG that decodes to exactly the pixels it was given
// (odd widths, one pixel, a row longer than the deflate buffer), a colour picture as its gray.
TEST(PdfSession, RasterPngDecodesToTheSamePixels) {
    auto gradient = [](int width, int height) {
        QImage image(width, height, QImage::Format_Grayscale8);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) image.scanLine(y)[x] = uchar((x * 7 + y * 13) % 256);
        return image;
    };
    QImage colour(5, 4, QImage::Format_RGB32);
    colour.fill(qRgb(200, 40, 90));
    struct Case {
        const char *name;
        QImage picture;
    };
    const Case cases[] = {
        {"one pixel", gradient(1, 1)},
        {"odd width", gradient(3, 2)},
        {"a row past the deflate buffer", gradient(70001, 3)},
        {"a page", gradient(1700, 2200)},
        {"colour", colour},
    };
    for (const Case &c : cases) {
        const QByteArray png = fastGrayPng(c.picture);
        ASSERT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n")) << c.name;
        const QImage decoded = QImage::fromData(png, "PNG");
        ASSERT_FALSE(decoded.isNull()) << c.name;
        EXPECT_EQ(decoded.format(), QImage::Format_Grayscale8) << c.name;
        EXPECT_EQ(decoded, c.picture.convertToFormat(QImage::Format_Grayscale8)) << c.name;
    }
    EXPECT_TRUE(fastGrayPng(QImage()).isEmpty());
}

TEST(UnitTextBuilder, CutsFullBatchesAndMarksContinuations) {
    UnitTextBuilder empty(QStringLiteral("p. 1"));
    EXPECT_FALSE(empty.takeRest().has_value());

    UnitTextBuilder exact(QStringLiteral("p. 1"));
    exact.append(QString(65536, QLatin1Char('a')));
    auto one = exact.drainOne();
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->passages().at(0).locator, QStringLiteral("p. 1"));
    EXPECT_FALSE(exact.takeRest().has_value());

    UnitTextBuilder over(QStringLiteral("p. 2"));
    QString text(65537, QLatin1Char('b'));
    text[65535] = QChar(0xD83D);
    text[65536] = QChar(0xDE00);
    over.append(text);
    EXPECT_THROW(over.takeRest(), std::logic_error);
    auto first = over.drainOne();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->passages().at(0).text.size(), 65535) << "never between the halves of a pair";
    EXPECT_FALSE(over.drainOne().has_value());
    auto rest = over.takeRest();
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(rest->passages().at(0).text.size(), 2);
    EXPECT_EQ(rest->passages().at(0).locator, QStringLiteral("p. 2 (cont.)"));
}
