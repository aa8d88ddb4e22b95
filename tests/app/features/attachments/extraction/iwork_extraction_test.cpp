// Pages, Numbers and Keynote documents through their PDF preview: found only under its exact
// name in a ZIP file, copied to the scratch directory and extracted as pages; every other case
// (a bundle directory, no ZIP, no preview) is iworkNoPreview, a damaged preview its own reason.
#include "extraction_test_support.h"
#include "office_test_support.h"

#include "features/attachments/extraction/iwork_extraction.h"

using namespace rozi::test;

namespace {

QByteArray fixture(const QString &name) {
    QFile file(QStringLiteral(ROZI_EXTRACTION_DATA "/") + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

struct Outcome {
    std::string result = "ok";
    ExtractionOpenResult opened;
    QStringList locators;
    bool scratchLeft = false;
};

Outcome extractAt(ExtractionFixture &f, const QString &path) {
    CancelToken token;
    IworkExtractionSession session(path, f.dir());
    Outcome out;
    out.result = reasonOf([&] {
        out.opened = session.open(token);
        for (qint64 i = 0; i < out.opened.count; ++i)
            for (UnitBatch b = session.next(i, token); !std::holds_alternative<UnitEnd>(b); b = session.next(i, token)) {
                if (const auto *p = std::get_if<PassageBatch>(&b)) {
                    for (const ExtractedPassage &passage : p->passages()) out.locators << passage.locator;
                } else {
                    out.locators << QStringLiteral("ocr ") + std::get<OcrRequest>(b).locator;
                }
            }
    });
    session.close();
    out.scratchLeft = f.scratchExists();
    return out;
}

}  // namespace

TEST(IworkExtraction, ThePreviewIsExtractedAsPages) {
    const QByteArray pdf = fixture(QStringLiteral("pages.pdf"));
    ExtractionFixture f;
    const QString path = f.write(ZipBuilder()
                                     .add({QStringLiteral("Index/Document.iwa"), "binary"})
                                     .add({QStringLiteral("QuickLook/Thumbnail.jpg"), "jpeg"})
                                     .add({QStringLiteral("QuickLook/Preview.pdf"), pdf})
                                     .build(),
                                 QStringLiteral("report.pages"));
    const Outcome got = extractAt(f, path);
    ASSERT_EQ(got.result, "ok");
    EXPECT_EQ(got.opened.noun, QStringLiteral("pages"));
    EXPECT_EQ(got.opened.count, 4);
    EXPECT_TRUE(got.locators.contains(QStringLiteral("p. 1"))) << got.locators.join(", ").toStdString();
    EXPECT_TRUE(got.locators.contains(QStringLiteral("ocr p. 2"))) << got.locators.join(", ").toStdString();
    EXPECT_FALSE(got.scratchLeft);
}

TEST(IworkExtraction, DocumentsWithoutAUsablePreviewFail) {
    const QByteArray pdf = fixture(QStringLiteral("pages.pdf"));
    ZipEntryPlan badCrc{QStringLiteral("QuickLook/Preview.pdf"), pdf};
    badCrc.crc = 7;
    ZipEntryPlan encrypted{QStringLiteral("QuickLook/Preview.pdf"), pdf};
    encrypted.flags = 1;
    struct Case {
        const char *name;
        std::optional<QByteArray> bytes;  // none: a bundle directory
        std::string result;
    };
    const Case cases[] = {
        {"a bundle directory", std::nullopt, "iworkNoPreview/fatal"},
        {"plain text under an iWork type", QByteArray("just words"), "iworkNoPreview/fatal"},
        {"other QuickLook entries only",
         ZipBuilder().add({QStringLiteral("QuickLook/Thumbnail.jpg"), "jpeg"}).build(), "iworkNoPreview/fatal"},
        {"a name differing in case", ZipBuilder().add({QStringLiteral("QuickLook/preview.pdf"), pdf}).build(),
         "iworkNoPreview/fatal"},
        {"a damaged directory", ZipBuilder().add({QStringLiteral("QuickLook/Preview.pdf"), pdf}).declaredCount(3).build(),
         "iworkNoPreview/fatal"},
        {"a preview with a bad CRC", ZipBuilder().add(badCrc).build(), "decodeFailed/fatal"},
        {"an encrypted preview", ZipBuilder().add(encrypted).build(), "passwordProtected/fatal"},
        {"a preview that is not a PDF", ZipBuilder().add({QStringLiteral("QuickLook/Preview.pdf"), "not a pdf"}).build(),
         "extractFailed/fatal"},
    };
    for (const Case &c : cases) {
        ExtractionFixture f;
        QString path = f.temp.path() + QStringLiteral("/bundle.key");
        if (c.bytes) {
            path = f.write(*c.bytes, QStringLiteral("doc.key"));
        } else {
            QDir().mkpath(path + QStringLiteral("/QuickLook"));
        }
        const Outcome got = extractAt(f, path);
        EXPECT_EQ(got.result, c.result) << c.name;
        EXPECT_FALSE(got.scratchLeft) << c.name << ": close after a failed open leaves no scratch directory";
    }
    ExtractionFixture f;
    EXPECT_EQ(extractAt(f, f.temp.path() + QStringLiteral("/missing.numbers")).result, "iworkNoPreview/fatal");

    // The dispatch serves all three types.
    for (const char *mime : {"application/vnd.apple.pages", "application/vnd.apple.numbers", "application/vnd.apple.keynote"}) {
        ExtractionFixture g;
        CancelToken token;
        const auto session = documentSessionFactory(g.write("x"), QString::fromLatin1(mime), g.dir());
        EXPECT_EQ(reasonOf([&] { session->open(token); }), "iworkNoPreview/fatal") << mime;
        session->close();
    }
}
