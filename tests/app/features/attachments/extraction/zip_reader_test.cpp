// The ZIP layer: listing from the central directory, streaming one entry against its declared
// size and CRC-32, the document's bomb limits, cancellation, and the windowed view's bounds.
#include "extraction_test_support.h"
#include "zip_test_support.h"

#include "features/attachments/extraction/zip_reader.h"

#include <QDirIterator>

#include <functional>
#include <random>

using namespace rozi::test;

namespace {

const QString kCorpus = QStringLiteral(ROZI_EXTRACTION_CORPUS);

QByteArray noise(qsizetype size, unsigned seed = 7) {
    std::mt19937 rng(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (char &c : out) c = char(rng() & 0xff);
    return out;
}

// Every chunk of one entry; the failure, if any, in `failure`.
struct Streamed {
    QList<QByteArray> chunks;
    std::optional<AttachmentFailureReason> failure;
    bool cancelled = false;
    QByteArray joined() const {
        QByteArray all;
        for (const QByteArray &c : chunks) all += c;
        return all;
    }
};

Streamed stream(IoByteSource &source, const ZipPart &part, IoRawInflater &inflater, const CancelToken &token,
                const std::function<void(int)> &afterChunk = {}) {
    Streamed out;
    ZipEntryStream entry(source, part, inflater, token);
    try {
        while (auto chunk = entry.next()) {
            out.chunks.append(*chunk);
            if (afterChunk) afterChunk(int(out.chunks.size()));
        }
    } catch (const ExtractionException &e) {
        EXPECT_TRUE(e.fatal());
        out.failure = e.reason();
    } catch (const ExtractionCancelled &) {
        out.cancelled = true;
    }
    EXPECT_EQ(entry.next(), std::nullopt) << "a finished or failed stream stays finished";
    return out;
}

std::optional<AttachmentFailureReason> listingFailure(const QString &path, const ExtractionLimits &limits = {}) {
    IoByteSource source(path);
    try {
        BoundedZip::openSource(source, limits);
    } catch (const ExtractionException &e) {
        EXPECT_TRUE(e.fatal());
        return e.reason();
    }
    return std::nullopt;
}

}  // namespace

TEST(ZipReader, ListsEntriesInDirectoryOrderWithTheirDirectoryValues) {
    ExtractionFixture f;
    const QByteArray text = QByteArray("hello zip ").repeated(300);
    const QString path = f.write(ZipBuilder()
                                     .add({.name = QStringLiteral("b/second.xml"), .data = text})
                                     .add({.name = QStringLiteral("a.txt"), .data = "stored", .method = 0})
                                     .add({.name = QStringLiteral("a.txt"), .data = "twice", .method = 0})
                                     .add({.name = QStringLiteral("big/ünï.bin"), .data = noise(5000), .zip64 = true})
                                     .comment("a trailing comment PK\x05\x06 that looks like a record start")
                                     .build());
    IoByteSource source(path);
    const BoundedZip zip = BoundedZip::openSource(source);
    ASSERT_EQ(zip.parts.size(), 4u);
    EXPECT_EQ(zip.parts[0].name, QStringLiteral("b/second.xml"));
    EXPECT_EQ(zip.parts[0].method, 8);
    EXPECT_EQ(zip.parts[0].uncompressedSize, text.size());
    EXPECT_LT(zip.parts[0].compressedSize, text.size());
    EXPECT_EQ(zip.parts[0].localHeaderOffset, 0);
    EXPECT_EQ(zip.parts[1].name, QStringLiteral("a.txt"));
    EXPECT_EQ(zip.parts[2].name, QStringLiteral("a.txt")) << "duplicates are listed as they are";
    EXPECT_EQ(zip.parts[3].name, QStringLiteral("big/ünï.bin"));
    EXPECT_EQ(zip.parts[3].uncompressedSize, 5000) << "ZIP64 extended information replaces the saturated fields";
    EXPECT_GT(zip.parts[3].localHeaderOffset, 0);

    IoRawInflater inflater;
    CancelToken token;
    EXPECT_EQ(stream(source, zip.parts[0], inflater, token).joined(), text);
    EXPECT_EQ(stream(source, zip.parts[2], inflater, token).joined(), QByteArray("twice"));
    EXPECT_EQ(stream(source, zip.parts[3], inflater, token).joined(), noise(5000));
}

TEST(ZipReader, DamagedDirectoriesFailTheListing) {
    const QByteArray one = ZipBuilder().add({.name = QStringLiteral("x"), .data = "data"}).build();
    QByteArray offsetOutside = one;
    // The record's local-header offset (last field before the name) points past the end.
    const qsizetype record = offsetOutside.indexOf(QByteArray("PK\x01\x02", 4));
    offsetOutside[record + 42] = char(0xF0);
    QByteArray dataOutside = ZipBuilder().add({.name = QStringLiteral("x"), .data = "data", .compressedSize = 5000}).build();
    QByteArray spanning = one;
    spanning[spanning.size() - 18] = 1;  // disk number of the end record

    struct Case {
        const char *what;
        QByteArray bytes;
        ExtractionLimits limits = {};
    };
    ExtractionLimits twoEntries;
    twoEntries.zipMaxEntries = 2;
    const Case cases[] = {
        {"empty file", QByteArray()},
        {"not a ZIP", QByteArray("%PDF-1.4 this is not an archive at all, not at all")},
        {"fewer records than declared", ZipBuilder().add({.name = QStringLiteral("x"), .data = "d"}).declaredCount(2).build()},
        {"more records than declared",
         ZipBuilder().add({.name = QStringLiteral("x"), .data = "d"}).add({.name = QStringLiteral("y"), .data = "e"}).declaredCount(1).build()},
        {"local header outside the file", offsetOutside},
        {"entry data outside the file", dataOutside},
        {"directory on another disk", spanning},
        {"truncated before the end record", one.left(one.size() - 10)},
        {"more entries than the limit",
         ZipBuilder()
             .add({.name = QStringLiteral("1"), .data = "a"})
             .add({.name = QStringLiteral("2"), .data = "b"})
             .add({.name = QStringLiteral("3"), .data = "c"})
             .build(),
         twoEntries},
    };
    for (const Case &c : cases) {
        ExtractionFixture f;
        EXPECT_EQ(listingFailure(f.write(c.bytes), c.limits), AttachmentFailureReason::decodeFailed) << c.what;
    }
    ExtractionFixture f;
    EXPECT_EQ(listingFailure(f.write(one)), std::nullopt);
}

TEST(ZipReader, EntriesStreamOnlyWhenTheyMatchTheirDirectoryValues) {
    const QByteArray text = QByteArray("The quick brown fox. ").repeated(500);
    const QByteArray stored = noise(3000);
    QByteArray truncated = rawDeflate(text);
    truncated.chop(truncated.size() / 2);
    struct Case {
        const char *what;
        ZipEntryPlan entry;
        std::optional<AttachmentFailureReason> failure;
        QByteArray expected = {};
    };
    const Case cases[] = {
        {"deflated", {.name = QStringLiteral("t"), .data = text}, std::nullopt, text},
        {"long matches across output chunks", {.name = QStringLiteral("r"), .data = QByteArray(3 * 16384 + 258, 'a')},
         std::nullopt, QByteArray(3 * 16384 + 258, 'a')},
        {"stored", {.name = QStringLiteral("s"), .data = stored, .method = 0}, std::nullopt, stored},
        {"empty", {.name = QStringLiteral("e"), .data = QByteArray(), .method = 0}, std::nullopt, QByteArray()},
        {"data descriptor, zero local sizes", {.name = QStringLiteral("d"), .data = text, .dataDescriptor = true},
         std::nullopt, text},
        {"encrypted by the directory flags, local header never read",
         {.name = QStringLiteral("p"), .data = text, .flags = 0x01, .localMethod = 99}, AttachmentFailureReason::passwordProtected},
        {"strong encryption in the local header", {.name = QStringLiteral("p"), .data = text, .localFlags = 0x40},
         AttachmentFailureReason::passwordProtected},
        {"unknown method", {.name = QStringLiteral("m"), .data = text, .method = 12, .compressed = QByteArray("xx")},
         AttachmentFailureReason::decodeFailed},
        {"local method differs", {.name = QStringLiteral("l"), .data = text, .method = 0, .localMethod = 8},
         AttachmentFailureReason::decodeFailed},
        {"one byte more than declared", {.name = QStringLiteral("o"), .data = text, .size = text.size() - 1},
         AttachmentFailureReason::decodeFailed},
        {"fewer bytes than declared", {.name = QStringLiteral("u"), .data = text, .size = text.size() + 1},
         AttachmentFailureReason::decodeFailed},
        {"stored data longer than declared", {.name = QStringLiteral("x"), .data = stored, .method = 0, .size = 2000},
         AttachmentFailureReason::decodeFailed},
        {"bad CRC", {.name = QStringLiteral("c"), .data = text, .crc = 0x12345678u}, AttachmentFailureReason::decodeFailed},
        {"DEFLATE cut short", {.name = QStringLiteral("k"), .data = text, .compressed = truncated},
         AttachmentFailureReason::decodeFailed},
        {"not DEFLATE at all", {.name = QStringLiteral("n"), .data = text, .compressed = QByteArray(64, char(0xFF))},
         AttachmentFailureReason::decodeFailed},
    };
    for (const Case &c : cases) {
        ExtractionFixture f;
        IoByteSource source(f.write(ZipBuilder().add(c.entry).build()));
        const BoundedZip zip = BoundedZip::openSource(source);
        ASSERT_EQ(zip.parts.size(), 1u) << c.what;
        IoRawInflater inflater;
        CancelToken token;
        const Streamed out = stream(source, zip.parts[0], inflater, token);
        EXPECT_EQ(out.failure, c.failure) << c.what;
        qint64 emitted = 0;
        for (const QByteArray &chunk : out.chunks) {
            emitted += chunk.size();
            if (c.entry.method == 0) {
                EXPECT_LE(chunk.size(), 1024) << c.what << ": stored data in 1 KiB pieces";
            }
        }
        EXPECT_LE(emitted, zip.parts[0].uncompressedSize) << c.what << ": nothing past the declared size is emitted";
        if (!c.failure) {
            EXPECT_EQ(out.joined(), c.expected) << c.what;
        }
    }
}

TEST(ZipReader, BombLimitsRefuseEntriesBeforeTheyInflate) {
    // 4 MiB of zeros deflate to about 4 KiB: a real, well-formed entry far over 200:1.
    const QByteArray zeros(4 << 20, '\0');
    // 1 MB of stored noise presented as DEFLATE data declaring 1 GiB: refused on its directory values.
    const QByteArray fakeBomb = noise(1'000'000);
    ExtractionFixture f;
    IoByteSource source(f.write(ZipBuilder()
                                    .add({.name = QStringLiteral("zeros"), .data = zeros})
                                    .add({.name = QStringLiteral("word/document.xml"), .data = "x",
                                          .crc = 0, .size = qint64(1) << 30, .compressed = fakeBomb})
                                    .add({.name = QStringLiteral("small-zeros"), .data = QByteArray(1 << 20, '\0')})
                                    .build()));
    const BoundedZip zip = BoundedZip::openSource(source);
    IoRawInflater inflater;
    CancelToken token;
    for (int i : {0, 1}) {
        const Streamed out = stream(source, zip.parts[i], inflater, token);
        EXPECT_EQ(out.failure, AttachmentFailureReason::decodeFailed) << zip.parts[i].name.toStdString();
        EXPECT_TRUE(out.chunks.isEmpty()) << "refused before a byte is inflated";
    }
    EXPECT_EQ(inflater.admittedBytes(), 0);
    const Streamed small = stream(source, zip.parts[2], inflater, token);
    EXPECT_EQ(small.failure, std::nullopt) << "1 MiB entries are not judged by their ratio";
    EXPECT_EQ(small.joined().size(), 1 << 20);

    // Entries under the ratio fail at the crossing of the document's total.
    ExtractionLimits limits;
    limits.zipMaxDocumentBytes = 10'000;
    ExtractionFixture g;
    IoByteSource many(g.write(ZipBuilder()
                                  .add({.name = QStringLiteral("1"), .data = noise(4000, 1)})
                                  .add({.name = QStringLiteral("2"), .data = noise(4000, 2), .method = 0})
                                  .add({.name = QStringLiteral("3"), .data = noise(4000, 3)})
                                  .build()));
    const BoundedZip parts = BoundedZip::openSource(many, limits);
    IoRawInflater budget(limits);
    EXPECT_EQ(stream(many, parts.parts[0], budget, token).failure, std::nullopt);
    EXPECT_EQ(stream(many, parts.parts[1], budget, token).failure, std::nullopt);
    EXPECT_EQ(stream(many, parts.parts[2], budget, token).failure, AttachmentFailureReason::decodeFailed);
    EXPECT_EQ(stream(many, parts.parts[0], budget, token).failure, AttachmentFailureReason::decodeFailed)
        << "streaming an entry again counts again";
    IoRawInflater fresh(limits);
    EXPECT_EQ(stream(many, parts.parts[2], fresh, token).failure, std::nullopt) << "the budget belongs to one document";
}

TEST(ZipReader, CancellingStopsTheStreamBeforeTheNextChunk) {
    ExtractionFixture f;
    IoByteSource source(f.write(ZipBuilder().add({.name = QStringLiteral("s"), .data = noise(10'000), .method = 0}).build()));
    const BoundedZip zip = BoundedZip::openSource(source);
    IoRawInflater inflater;
    CancelToken token;
    const Streamed out = stream(source, zip.parts[0], inflater, token, [&](int chunks) {
        if (chunks == 2) token.cancel();
    });
    EXPECT_TRUE(out.cancelled);
    EXPECT_EQ(out.chunks.size(), 2);
    const Streamed again = stream(source, zip.parts[0], inflater, token);
    EXPECT_TRUE(again.cancelled) << "a fired token stops the stream before it reads anything";
    EXPECT_TRUE(again.chunks.isEmpty());
}

TEST(ZipReader, ViewBoundsAndWindow) {
    ExtractionFixture f;
    IoByteSource source(f.write(QByteArray("0123456789")));
    ByteSourceInputStream view(source, 2, 6);  // "234567"
    EXPECT_EQ(view.readByte(), '2');
    EXPECT_EQ(view.subset(0, 6).toUint8List(), QByteArray("234567"));
    EXPECT_EQ(view.position(), 1) << "subset leaves the position";
    EXPECT_THROW(view.subset(1, 6), ZipFormatError);
    EXPECT_THROW(view.subset(-1, 1), ZipFormatError);
    ByteSourceInputStream middle = view.take(3);
    EXPECT_EQ(middle.toUint8List(), QByteArray("345"));
    EXPECT_EQ(view.position(), 4);
    EXPECT_EQ(view.readUint16(), quint16('6' | ('7' << 8)));
    try {
        view.readByte();
        ADD_FAILURE() << "read past the view";
    } catch (const ZipFormatError &e) {
        EXPECT_STREQ(e.what(), "Unexpected end of input");
    }
    EXPECT_THROW(view.setPosition(7), ZipFormatError);
    view.setPosition(6);
    view.closeSync();
    view.setPosition(0);
    EXPECT_EQ(view.readByte(), '2') << "the window refills after closeSync";
}

// Every office document of the corpus lists and streams each of its entries within the limits.
TEST(ZipReader, CorpusOfficeDocumentsStreamEveryEntry) {
    if (!QDir(kCorpus).exists()) GTEST_SKIP() << "corpus not set up";
    int documents = 0;
    QDirIterator it(kCorpus, {QStringLiteral("*.docx"), QStringLiteral("*.pptx"), QStringLiteral("*.xlsx")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        IoByteSource source(path);
        const BoundedZip zip = BoundedZip::openSource(source);
        EXPECT_FALSE(zip.parts.empty()) << path.toStdString();
        IoRawInflater inflater;
        CancelToken token;
        for (const ZipPart &part : zip.parts) {
            const Streamed out = stream(source, part, inflater, token);
            EXPECT_EQ(out.failure, std::nullopt) << path.toStdString() << " " << part.name.toStdString();
            EXPECT_EQ(out.joined().size(), part.uncompressedSize);
        }
        ++documents;
    }
    EXPECT_GT(documents, 5);
}
