// The office package: encrypted and damaged files at open, part bytes with their failures mapped,
// XML events inside the guards (strict UTF-8, depth, token size, one root), and relationships with
// their targets resolved or skipped.
#include "extraction_test_support.h"
#include "zip_test_support.h"

#include "features/attachments/extraction/ooxml_package.h"

#include <QBuffer>
#include <QImage>

using namespace rozi::test;

namespace {

const QString kCorpus = QStringLiteral(ROZI_EXTRACTION_CORPUS);

ByteChunkSource chunksOf(QByteArray bytes, qsizetype size) {
    auto at = std::make_shared<qsizetype>(0);
    return [bytes = std::move(bytes), size, at]() -> std::optional<QByteArray> {
        if (*at >= bytes.size()) return std::nullopt;
        QByteArray piece = bytes.mid(*at, size);
        *at += piece.size();
        return piece;
    };
}

// "start:name", "end:name" and "text:…" for each event; the failure reason, if any, last.
QStringList readAll(XmlEventReader &reader) {
    QStringList out;
    try {
        while (auto e = reader.next()) {
            switch (e->kind) {
            case XmlEvent::Kind::start: out << QStringLiteral("start:") + e->name; break;
            case XmlEvent::Kind::end: out << QStringLiteral("end:") + e->name; break;
            case XmlEvent::Kind::text: out << QStringLiteral("text:") + e->text; break;
            }
        }
    } catch (const ExtractionException &e) {
        EXPECT_TRUE(e.fatal());
        out << QStringLiteral("failed:%1").arg(int(e.reason()));
    }
    return out;
}

QString failedWith(AttachmentFailureReason reason) { return QStringLiteral("failed:%1").arg(int(reason)); }

QByteArray nested(int depth) {
    QByteArray out;
    for (int i = 0; i < depth - 1; ++i) out += "<e>";
    out += "<leaf/>";
    for (int i = 0; i < depth - 1; ++i) out += "</e>";
    return out;
}

std::optional<AttachmentFailureReason> openFailure(const QByteArray &bytes, const ExtractionLimits &limits = {}) {
    ExtractionFixture f;
    IoByteSource source(f.write(bytes));
    IoRawInflater inflater(limits);
    NativeScratchStore store(f.scratch, nullptr);
    try {
        OoxmlPackage::openSource(source, store, inflater);
    } catch (const ExtractionException &e) {
        return e.reason();
    }
    return std::nullopt;
}

QByteArray png(int width, int height) {
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(255);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

QByteArray bytesOf(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(char(v));
    return out;
}

}  // namespace

TEST(XmlEvents, GuardsHoldWhateverTheChunking) {
    const QString failed = failedWith(AttachmentFailureReason::decodeFailed);
    QByteArray utf16 = QByteArray("\xFF\xFE", 2);
    for (char c : QByteArray("<a>x</a>")) utf16 += c, utf16 += '\0';
    QByteArray utf16NoBom;
    for (char c : QByteArray("<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>")) utf16NoBom += c, utf16NoBom += '\0';
    struct Case {
        const char *what;
        QByteArray xml;
        QStringList expected;  // empty: only the last entry (the failure) is compared
    };
    const Case cases[] = {
        {"self-closing elements get their end, entities and references decode",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<w:d a=\"1\"><w:p/><w:t>&lt;&amp;&#x263A;&#97;\xC3\xA9</w:t></w:d>",
         {"start:w:d", "start:w:p", "end:w:p", "start:w:t", QStringLiteral("text:<&\u263Aa\u00E9"), "end:w:t", "end:w:d"}},
        {"256 levels are read", nested(256), {}},
        {"a 257th level fails, also self-closing", nested(257), {failed}},
        {"UTF-16 with a byte order mark", utf16, {failed}},
        {"UTF-16 declared, no byte order mark", utf16NoBom, {failed}},
        {"malformed UTF-8", "<a>\xC3\x28</a>", {failed}},
        {"element left open", "<a><b></b>", {failed}},
        {"no root", "<?xml version=\"1.0\"?>", {failed}},
        {"empty", "", {failed}},
        {"two roots", "<a/><b/>", {failed}},
        {"end tag closing another element", "<a><b></a></b>", {failed}},
        {"a document type with an internal entity", "<!DOCTYPE a [<!ENTITY e \"secret\">]><a>&e;</a>", {failed}},
        {"a bare document type", "<?xml version=\"1.0\"?><!DOCTYPE a><a>x</a>", {failed}},
        {"a document type of parameter entities", "<!DOCTYPE a [<!ENTITY % p \"<!ENTITY q 'qqqq'>\"> %p;]><a>&q;</a>", {failed}},
        {"an undeclared entity", "<a>&e;</a>", {failed}},
    };
    for (const Case &c : cases) {
        for (qsizetype chunk : {qsizetype(1), qsizetype(7), qsizetype(1 << 20)}) {
            CancelToken token;
            XmlEventReader reader(chunksOf(c.xml, chunk), token);
            const QStringList events = readAll(reader);
            if (c.expected.size() > 1) {
                EXPECT_EQ(events, c.expected) << c.what << " in chunks of " << chunk;
            } else if (c.expected.size() == 1) {
                EXPECT_EQ(events.value(events.size() - 1), c.expected[0]) << c.what << " in chunks of " << chunk;
            } else {
                EXPECT_FALSE(events.last().startsWith(QStringLiteral("failed"))) << c.what;
            }
            EXPECT_EQ(reader.next(), std::nullopt) << c.what << ": a finished reader stays finished";
        }
    }
}

TEST(XmlEvents, ATokenNeedingOver16MiBFailsAndCancellationStops) {
    CancelToken token;
    const QByteArray huge = "<a v=\"" + QByteArray(20 << 20, 'x') + "\"/>";
    XmlEventReader reader(chunksOf(huge, 1 << 20), token);
    EXPECT_EQ(readAll(reader), QStringList{failedWith(AttachmentFailureReason::decodeFailed)});

    // Many small events of the same total size pass: the counter restarts at each event.
    QByteArray many = "<r>";
    while (many.size() < (20 << 20)) many += "<p>some text in a paragraph</p>";
    many += "</r>";
    XmlEventReader fine(chunksOf(many, 1 << 20), token);
    EXPECT_FALSE(readAll(fine).last().startsWith(QStringLiteral("failed")));

    CancelToken cancelling;
    XmlEventReader stopped(chunksOf("<a><b/><c/></a>", 3), cancelling);
    ASSERT_TRUE(stopped.next());
    cancelling.cancel();
    EXPECT_THROW(stopped.next(), ExtractionCancelled);
}

TEST(OoxmlPackage, OpenRefusesEncryptedAndDamagedFiles) {
    QByteArray compound("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    compound += ZipBuilder().add({.name = QStringLiteral("x"), .data = "x"}).build();
    EXPECT_EQ(openFailure(compound), AttachmentFailureReason::passwordProtected);
    EXPECT_EQ(openFailure("PK\x03\x04"), AttachmentFailureReason::extractFailed) << "shorter than 8 bytes";
    EXPECT_EQ(openFailure(QByteArray(5000, 'z')), AttachmentFailureReason::extractFailed);
    EXPECT_EQ(openFailure(ZipBuilder().add({.name = QStringLiteral("x"), .data = "x"}).declaredCount(3).build()),
              AttachmentFailureReason::extractFailed);
    ExtractionLimits oneEntry;
    oneEntry.zipMaxEntries = 1;
    const QByteArray two =
        ZipBuilder().add({.name = QStringLiteral("x"), .data = "x"}).add({.name = QStringLiteral("y"), .data = "y"}).build();
    EXPECT_EQ(openFailure(two), std::nullopt);
    EXPECT_EQ(openFailure(two, oneEntry), AttachmentFailureReason::extractFailed) << "the session's entry limit holds";
}

TEST(OoxmlPackage, PartsFailWhenAbsentDuplicatedDamagedOrOutOfProportion) {
    ExtractionFixture f;
    IoByteSource source(f.write(ZipBuilder()
                                    .add({.name = QStringLiteral("word/document.xml"), .data = "<d/>"})
                                    .add({.name = QStringLiteral("word/document.xml"), .data = "<e/>"})
                                    .add({.name = QStringLiteral("word/styles.xml"), .data = "<s/>", .crc = 1u})
                                    .add({.name = QStringLiteral("word/locked.xml"), .data = "<l/>", .flags = 1})
                                    // 1 MB of data declaring 1 GiB of zeros.
                                    .add({.name = QStringLiteral("word/bomb.xml"), .data = "x", .crc = 0,
                                          .size = qint64(1) << 30, .compressed = QByteArray(1'000'000, '\0')})
                                    .add({.name = QStringLiteral("word/ok.xml"), .data = "<ok>fine</ok>"})
                                    .build()));
    IoRawInflater inflater;
    NativeScratchStore store(f.scratch, nullptr);
    const auto package = OoxmlPackage::openSource(source, store, inflater);
    CancelToken token;
    EXPECT_TRUE(package->hasPart(QStringLiteral("word/document.xml")));
    EXPECT_FALSE(package->hasPart(QStringLiteral("word/missing.xml")));
    const QString extractFailed = failedWith(AttachmentFailureReason::extractFailed);
    for (const char *name : {"word/document.xml", "word/missing.xml", "word/styles.xml", "word/bomb.xml"})
        EXPECT_EQ(readAll(*package->events(QString::fromLatin1(name), token)).last(), extractFailed) << name;
    EXPECT_EQ(inflater.admittedBytes(), 4) << "the bomb was refused before it counted or inflated";
    EXPECT_EQ(readAll(*package->events(QStringLiteral("word/locked.xml"), token)).last(),
              failedWith(AttachmentFailureReason::passwordProtected));
    EXPECT_EQ(readAll(*package->events(QStringLiteral("word/ok.xml"), token)),
              (QStringList{"start:ok", "text:fine", "end:ok"}));
}

TEST(OoxmlPackage, RelationshipTargetsResolveOrAreSkipped) {
    struct Case {
        const char *source;
        const char *target;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"word/document.xml", "media/image1.png", QStringLiteral("word/media/image1.png")},
        {"word/document.xml", "/word/media/image1.png", QStringLiteral("word/media/image1.png")},
        {"ppt/slides/slide1.xml", "../media/image1.png", QStringLiteral("ppt/media/image1.png")},
        {"ppt/slides/slide1.xml", "./a//b/../c.xml", QStringLiteral("ppt/slides/a/c.xml")},
        {"word/document.xml", "media/image 1.png", QStringLiteral("word/media/image%201.png")},
        {"word/document.xml", "https://example.com/a.png", std::nullopt},
        {"word/document.xml", "#bookmark", std::nullopt},
        {"word/document.xml", "media/a.png?x=1", std::nullopt},
        {"word/document.xml", "//host/a.png", std::nullopt},
        {"word/document.xml", "media\\image1.png", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(OoxmlPackage::resolveTarget(QString::fromLatin1(c.source), QString::fromLatin1(c.target)), c.expected)
            << c.target;
    EXPECT_THROW(OoxmlPackage::resolveTarget(QStringLiteral("word/document.xml"), QStringLiteral("../../x.xml")),
                 ExtractionException);

    const QByteArray rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://x/relationships/styles\" Target=\"styles.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"http://x/relationships/hyperlink\" Target=\"https://a.b/\" TargetMode=\"External\"/>"
        "<Relationship Id=\"rId3\" Type=\"http://x/relationships/image\" Target=\"media\\image1.png\"/>"
        "<pr:Relationship Id=\"rId4\" Type=\"http://x/relationships/image\" Target=\"media/image2.png\"/>"
        "</Relationships>";
    ExtractionFixture f;
    IoByteSource source(f.write(ZipBuilder()
                                    .add({.name = QStringLiteral("word/document.xml"), .data = "<d/>"})
                                    .add({.name = QStringLiteral("word/_rels/document.xml.rels"), .data = rels})
                                    .add({.name = QStringLiteral("word/_rels/bad.xml.rels"),
                                          .data = "<Relationships><Relationship Id=\"a\" Type=\"t\" Target=\"x\"/>"
                                                  "<Relationship Id=\"b\" Target=\"y\"/></Relationships>"})
                                    .add({.name = QStringLiteral("word/_rels/up.xml.rels"),
                                          .data = "<Relationships><Relationship Id=\"a\" Type=\"t\" Target=\"../../x.xml\"/>"
                                                  "</Relationships>"})
                                    .build()));
    IoRawInflater inflater;
    NativeScratchStore store(f.scratch, nullptr);
    const auto package = OoxmlPackage::openSource(source, store, inflater);
    CancelToken token;
    QStringList seen;
    package->relationships(QStringLiteral("word/document.xml"), token, [&](const OfficeRelationship &r) {
        seen << r.id + QLatin1Char(' ') + r.type + QLatin1Char(' ') + r.target;
        return true;
    });
    EXPECT_EQ(seen, (QStringList{"rId1 styles word/styles.xml", "rId4 image word/media/image2.png"}));
    EXPECT_EQ(package->target(QStringLiteral("word/document.xml"), QStringLiteral("rId4"), token),
              QStringLiteral("word/media/image2.png"));
    EXPECT_EQ(package->target(QStringLiteral("word/document.xml"), QStringLiteral("rId9"), token), std::nullopt);
    EXPECT_EQ(package->target(QStringLiteral("word/styles.xml"), QStringLiteral("rId1"), token), std::nullopt)
        << "no relationship part, no relationships";
    for (const char *name : {"word/bad.xml", "word/up.xml"}) {
        try {
            package->relationships(QString::fromLatin1(name), token, [](const OfficeRelationship &) { return true; });
            ADD_FAILURE() << name;
        } catch (const ExtractionException &e) {
            EXPECT_EQ(e.reason(), AttachmentFailureReason::decodeFailed) << name;
        }
    }
}

// The corpus documents' main parts and relationships read through the guards.
TEST(OoxmlPackage, CorpusDocumentsReadTheirMainParts) {
    const QString officer = kCorpus + QStringLiteral("/usr/lib/R/site-library/officer/doc_examples/");
    if (!QFile::exists(officer + QStringLiteral("example.docx"))) GTEST_SKIP() << "corpus not set up";
    struct Case {
        const char *file;
        const char *part;
    };
    for (const Case &c : {Case{"example.docx", "word/document.xml"}, Case{"example.pptx", "ppt/presentation.xml"}}) {
        IoByteSource source(officer + QString::fromLatin1(c.file));
        IoRawInflater inflater;
        ExtractionFixture f;
        NativeScratchStore store(f.scratch, nullptr);
        const auto package = OoxmlPackage::openSource(source, store, inflater);
        CancelToken token;
        const QStringList events = readAll(*package->events(QString::fromLatin1(c.part), token));
        EXPECT_GT(events.size(), 10) << c.file;
        EXPECT_FALSE(events.last().startsWith(QStringLiteral("failed"))) << c.file << " " << events.last().toStdString();
        int relationships = 0;
        package->relationships(QString::fromLatin1(c.part), token, [&](const OfficeRelationship &r) {
            EXPECT_TRUE(package->hasPart(r.target) || r.type == QLatin1String("hyperlink")) << r.target.toStdString();
            ++relationships;
            return true;
        });
        EXPECT_GT(relationships, 0) << c.file;
    }
}

TEST(PictureSize, HeadersGiveSizesOrNothing) {
    const auto be16 = [](int v) { return bytesOf({(v >> 8) & 0xff, v & 0xff}); };
    const auto be32 = [](qint64 v) { return bytesOf({int(v >> 24) & 0xff, int(v >> 16) & 0xff, int(v >> 8) & 0xff, int(v) & 0xff}); };
    const auto le16 = [](int v) { return bytesOf({v & 0xff, (v >> 8) & 0xff}); };
    const auto le32 = [](qint64 v) { return bytesOf({int(v) & 0xff, int(v >> 8) & 0xff, int(v >> 16) & 0xff, int(v >> 24) & 0xff}); };
    const QByteArray jpegFrame = bytesOf({0xFF, 0xC0}) + be16(17) + bytesOf({8}) + be16(480) + be16(640) + QByteArray(12, '\0');
    const QByteArray app = bytesOf({0xFF, 0xE1}) + be16(5000) + QByteArray(4998, 'a');
    QByteArray bmp40 = "BM" + QByteArray(12, '\0') + le32(40) + le32(500) + le32(-300) + QByteArray(8, '\0');
    QByteArray bmp12 = "BM" + QByteArray(12, '\0') + le32(12) + le16(321) + le16(123) + QByteArray(10, '\0');
    const QByteArray tiffBoth = "MM" + be16(42) + be32(8) + be16(2) + be16(256) + be16(3) + be32(1) + be16(700) + be16(0) +
                                be16(257) + be16(4) + be32(1) + be32(90000);
    const QByteArray tiffWidthOnly = "II" + le16(42) + le32(8) + le16(1) + le16(256) + le16(3) + le32(1) + le16(700) + le16(0);
    struct Case {
        const char *what;
        QByteArray bytes;
        std::optional<QSize> size;
    };
    const Case cases[] = {
        {"PNG", png(640, 480), QSize(640, 480)},
        {"PNG cut at 23 bytes", png(640, 480).left(23), std::nullopt},
        {"0x89 without PNG", bytesOf({0x89}) + "JPG" + QByteArray(40, '\0'), std::nullopt},
        {"GIF", "GIF89a" + le16(300) + le16(150) + QByteArray(20, '\0'), QSize(300, 150)},
        {"BMP, top-down rows", bmp40, QSize(500, 300)},
        {"BMP core header", bmp12, QSize(321, 123)},
        {"JPEG after a 5,000-byte segment", bytesOf({0xFF, 0xD8}) + app + jpegFrame, QSize(640, 480)},
        {"JPEG with fill bytes and standalone markers", bytesOf({0xFF, 0xD8, 0xFF, 0xFF, 0x01, 0xFF, 0xD0}) + jpegFrame,
         QSize(640, 480)},
        {"JPEG scan before any frame", bytesOf({0xFF, 0xD8}) + app + bytesOf({0xFF, 0xDA}) + QByteArray(40, '\0'), std::nullopt},
        {"JPEG segment running past the end", bytesOf({0xFF, 0xD8, 0xFF, 0xE1, 0x7F, 0xFF}) + QByteArray(40, '\0'), std::nullopt},
        {"big-endian TIFF, SHORT width and LONG height", tiffBoth, QSize(700, 90000)},
        {"TIFF with only a width", tiffWidthOnly, std::nullopt},
        {"too short", QByteArray("GIF89a"), std::nullopt},
        {"unknown", QByteArray(64, 'q'), std::nullopt},
    };
    for (const Case &c : cases) {
        ExtractionFixture f;
        NativeScratchStore store(f.scratch, nullptr);
        const QString path = f.scratch + QStringLiteral("/picture-0");
        store.writeBytes(path, c.bytes);
        CancelToken token;
        EXPECT_EQ(pictureSize(path, store, token), c.size) << c.what;
    }
}

// Only pictures that can be read and are big enough reach OCR; a picture that cannot be read is
// skipped like a small one instead of failing the document.
TEST(OoxmlPackage, PicturesAreCopiedWhenReadableAndLargeEnough) {
    const QByteArray rels =
        "<Relationships>"
        "<Relationship Id=\"ok\" Type=\"x/image\" Target=\"media/ok.png\"/>"
        "<Relationship Id=\"edge\" Type=\"x/image\" Target=\"media/edge.PNG\"/>"
        "<Relationship Id=\"short\" Type=\"x/image\" Target=\"media/short.png\"/>"
        "<Relationship Id=\"narrow\" Type=\"x/image\" Target=\"media/narrow.png\"/>"
        "<Relationship Id=\"missing\" Type=\"x/image\" Target=\"media/missing.png\"/>"
        "<Relationship Id=\"crc\" Type=\"x/image\" Target=\"media/crc.png\"/>"
        "<Relationship Id=\"twice\" Type=\"x/image\" Target=\"media/twice.png\"/>"
        "<Relationship Id=\"bomb\" Type=\"x/image\" Target=\"media/bomb.png\"/>"
        "<Relationship Id=\"vector\" Type=\"x/image\" Target=\"media/ok.emf\"/>"
        "<Relationship Id=\"jpeg\" Type=\"x/image\" Target=\"media/jpeg.png\"/>"
        "</Relationships>";
    QByteArray jpeg = bytesOf({0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 1, 0, 2, 0}) + QByteArray(20, '\0');  // 512 × 256
    ExtractionFixture f;
    IoByteSource source(f.write(ZipBuilder()
                                    .add({.name = QStringLiteral("word/document.xml"), .data = "<d/>"})
                                    .add({.name = QStringLiteral("word/_rels/document.xml.rels"), .data = rels})
                                    .add({.name = QStringLiteral("word/media/ok.png"), .data = png(400, 300)})
                                    .add({.name = QStringLiteral("word/media/edge.PNG"), .data = png(200, 100)})
                                    .add({.name = QStringLiteral("word/media/short.png"), .data = png(300, 99)})
                                    .add({.name = QStringLiteral("word/media/narrow.png"), .data = png(199, 500)})
                                    .add({.name = QStringLiteral("word/media/crc.png"), .data = png(400, 300), .crc = 7u})
                                    .add({.name = QStringLiteral("word/media/twice.png"), .data = png(400, 300)})
                                    .add({.name = QStringLiteral("word/media/twice.png"), .data = png(400, 300)})
                                    .add({.name = QStringLiteral("word/media/bomb.png"), .data = "x", .crc = 0,
                                          .size = qint64(1) << 30, .compressed = QByteArray(100, '\0')})
                                    .add({.name = QStringLiteral("word/media/ok.emf"), .data = png(400, 300)})
                                    .add({.name = QStringLiteral("word/media/jpeg.png"), .data = jpeg, .method = 0})
                                    .build()));
    IoRawInflater inflater;
    NativeScratchStore store(f.scratch, nullptr);
    const auto package = OoxmlPackage::openSource(source, store, inflater);
    CancelToken token;
    const QString document = QStringLiteral("word/document.xml");
    for (const char *id : {"ok", "edge", "jpeg"}) {
        const std::optional<QString> path = package->picture(document, QString::fromLatin1(id), token);
        ASSERT_TRUE(path) << id;
        EXPECT_TRUE(path->startsWith(f.scratch + QStringLiteral("/part-"))) << path->toStdString();
        EXPECT_EQ(package->picture(document, QString::fromLatin1(id), token), path) << id << ": copied once";
    }
    EXPECT_EQ(QImage(*package->picture(document, QStringLiteral("ok"), token)).size(), QSize(400, 300));
    for (const char *id : {"short", "narrow", "missing", "crc", "twice", "bomb", "vector", "nosuchid"})
        EXPECT_EQ(package->picture(document, QString::fromLatin1(id), token), std::nullopt) << id;
    EXPECT_EQ(package->picture(QStringLiteral("word/styles.xml"), QStringLiteral("ok"), token), std::nullopt);

    CancelToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(package->picture(document, QStringLiteral("crc"), cancelled), ExtractionCancelled);
    store.release();
    EXPECT_FALSE(f.scratchExists());
}

// Relationship parts are kept once read, unless they are too big to keep; then every read parses
// them again (seen in the inflate budget, which counts every read of a part).
TEST(OoxmlPackage, RelationshipPartsAreKeptWithinBounds) {
    const auto relsWith = [](int count) {
        QByteArray xml = "<Relationships>";
        for (int i = 0; i < count; ++i)
            xml += "<Relationship Id=\"rId" + QByteArray::number(i) + "\" Type=\"x/image\" Target=\"media/p" +
                   QByteArray::number(i) + ".png\"/>";
        return xml + "</Relationships>";
    };
    ExtractionFixture f;
    ZipBuilder zip;
    zip.add({.name = QStringLiteral("word/_rels/small.xml.rels"), .data = relsWith(3)});
    zip.add({.name = QStringLiteral("word/_rels/large.xml.rels"), .data = relsWith(5000)});
    IoByteSource source(f.write(zip.build()));
    IoRawInflater inflater;
    NativeScratchStore store(f.scratch, nullptr);
    const auto package = OoxmlPackage::openSource(source, store, inflater);
    CancelToken token;
    const auto read = [&](const char *name) {
        QStringList ids;
        package->relationships(QString::fromLatin1(name), token, [&](const OfficeRelationship &r) {
            ids << r.id;
            return true;
        });
        return ids;
    };
    for (const char *name : {"word/small.xml", "word/large.xml"}) {
        const qint64 before = inflater.admittedBytes();
        const QStringList first = read(name);
        const qint64 once = inflater.admittedBytes() - before;
        EXPECT_EQ(read(name), first) << name;
        const bool kept = inflater.admittedBytes() - before == once;
        EXPECT_EQ(kept, QByteArray(name) == "word/small.xml") << name;
        for (qsizetype i = 0; i < first.size(); ++i)
            ASSERT_EQ(first[i], QStringLiteral("rId%1").arg(i)) << name;
    }
    EXPECT_EQ(read("word/large.xml").size(), 5000);
    // A lookup that stops early still keeps a small part whole.
    EXPECT_EQ(package->target(QStringLiteral("word/small.xml"), QStringLiteral("rId2"), token),
              QStringLiteral("word/media/p2.png"));
}
