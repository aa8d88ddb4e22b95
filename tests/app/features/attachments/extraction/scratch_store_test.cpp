// The scratch store keeps every file inside the document's directory; files keep their own
// positions; byte sources read exactly or fail as decodeFailed; the spill integer's layout.
#include "extraction_test_support.h"

#include "features/attachments/attachment_chunker.h"

using namespace rozi::test;

TEST(ScratchStore, KeysMustLieStrictlyInsideTheRoot) {
    ExtractionFixture f;
    NativeScratchStore store(f.scratch, nullptr);
    for (const QString &key : {f.scratch, f.scratch + QStringLiteral("/../escape"), QStringLiteral("/tmp/elsewhere"),
                               QStringLiteral("relative/name"), f.scratch + QStringLiteral("/")}) {
        EXPECT_THROW(store.createFile(key), ScratchScopeError) << key.toStdString();
        EXPECT_THROW(store.scope(key), ScratchScopeError) << key.toStdString();
    }
    EXPECT_FALSE(QFile::exists(f.temp.path() + QStringLiteral("/escape")));
}

TEST(ScratchStore, OnlyAnAbsoluteDirectoryIsEverDeleted) {
    ExtractionFixture f;
    // Empty and relative paths would resolve against the working directory: refused, nothing goes.
    const QString working = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(f.scratch));
    QDir().mkdir(QStringLiteral("relative"));
    for (const QString &path : {QString(), QStringLiteral("."), QStringLiteral("relative")})
        EXPECT_THROW(removeDirectoryTree(path), std::invalid_argument) << path.toStdString();
    QDir::setCurrent(working);
    EXPECT_TRUE(QFile::exists(f.scratch + QStringLiteral("/relative")));
    EXPECT_TRUE(QDir(f.scratch).exists());

    removeDirectoryTree(f.scratch);
    EXPECT_FALSE(QDir(f.scratch).exists());
    removeDirectoryTree(f.scratch);  // already gone: nothing to do
}

TEST(ScratchStore, FilesKeepTheirPositionsAndReopenTheWriter) {
    ExtractionFixture f;
    NativeScratchStore store(f.scratch, nullptr);
    const QString key = f.scratch + QStringLiteral("/a/b/file");
    auto file = store.createFile(key);
    EXPECT_THROW(store.createFile(key), std::runtime_error) << "a second create of the same key fails";
    file->append("hello");
    EXPECT_EQ(file->readAt(0, 2), QByteArray("he"));
    file->append(" world");  // at the end, not where the read stopped
    EXPECT_EQ(file->readAt(0, 100), QByteArray("hello world"));
    EXPECT_EQ(store.reopen(key), file);
    auto other = store.createFile(f.scratch + QStringLiteral("/sparse"));
    other->writeAt(100, QByteArray(10, 'z'));
    EXPECT_EQ(other->length(), 110);
    EXPECT_EQ(other->readAt(105, 100).size(), 5);
    file->close();
    auto reread = store.reopen(key);
    EXPECT_NE(reread, file);
    EXPECT_EQ(reread->readAt(6, 5), QByteArray("world"));
    EXPECT_THROW(reread->append("x"), std::runtime_error) << "read back only";
    store.release();
    EXPECT_FALSE(f.scratchExists());
    EXPECT_EQ(store.openCount(), 0u);
}

TEST(ScratchStore, ReleasingAScopeLeavesTheParentsFilesOpen) {
    ExtractionFixture f;
    bool released = false;
    NativeScratchStore store(f.scratch, [&] {
        released = true;
        removeDirectoryTree(f.scratch);
    });
    auto outer = store.createFile(f.scratch + QStringLiteral("/outer"));
    NativeScratchStore inner = store.scope(f.scratch + QStringLiteral("/inner"));
    inner.createFile(f.scratch + QStringLiteral("/inner/x"))->append("x");
    EXPECT_EQ(store.openCount(), 2u);
    inner.release();
    EXPECT_EQ(store.openCount(), 1u);
    EXPECT_FALSE(QDir(f.scratch + QStringLiteral("/inner")).exists());
    EXPECT_TRUE(QFile::exists(f.scratch + QStringLiteral("/outer")));
    store.release();
    EXPECT_TRUE(released);
    EXPECT_FALSE(f.scratchExists());
}

TEST(ScratchStore, WritesOfAStoreAndItsScopesShareOneBound) {
    ExtractionFixture f;
    NativeScratchStore store(f.scratch, nullptr);
    store.limitWrites(100);
    const auto file = store.createFile(f.scratch + QStringLiteral("/file"));
    file->append(QByteArray(60, 'a'));
    NativeScratchStore scoped = store.scope(f.scratch + QStringLiteral("/scope"));
    scoped.writeBytes(f.scratch + QStringLiteral("/scope/whole"), QByteArray(30, 'b'));
    const auto decodeFailed = [](const std::function<void()> &write) {
        try {
            write();
        } catch (const ExtractionException &e) {
            return e.reason() == AttachmentFailureReason::decodeFailed && e.fatal();
        }
        return false;
    };
    // 90 written: 11 more is one too many, whichever file or scope asks; a refused write writes nothing.
    EXPECT_TRUE(decodeFailed([&] { file->writeAt(0, QByteArray(11, 'c')); }));
    EXPECT_TRUE(decodeFailed([&] { scoped.writeBytes(f.scratch + QStringLiteral("/scope/more"), QByteArray(11, 'c')); }));
    EXPECT_FALSE(QFile::exists(f.scratch + QStringLiteral("/scope/more")));
    EXPECT_EQ(file->readAt(0, 100), QByteArray(60, 'a'));
    file->append(QByteArray(10, 'd'));
    EXPECT_EQ(store.bytesWritten(), 100);
    file->close();
}

TEST(ByteSource, ExactReadsOrDecodeFailed) {
    ExtractionFixture f;
    IoByteSource source(f.write("0123456789"));
    EXPECT_EQ(source.length(), 10);
    EXPECT_EQ(source.read(2, 3), QByteArray("234"));
    EXPECT_EQ(source.read(10, 0), QByteArray());
    for (auto [offset, count] : {std::pair<qint64, qint64>{8, 3}, {-1, 1}, {0, -1}, {11, 0}})
        EXPECT_EQ(reasonOf([&, o = offset, c = count] { source.read(o, c); }), "decodeFailed/fatal") << offset;
    IoByteSource missing(f.temp.path() + QStringLiteral("/missing"));
    EXPECT_EQ(reasonOf([&] { missing.read(0, 1); }), "decodeFailed/fatal");
}

TEST(SpillInteger, LowWordFirstLittleEndian) {
    QByteArray bytes;
    writeSpillInt64(bytes, 0, 4294967301);
    EXPECT_EQ(bytes, QByteArray("\x05\x00\x00\x00\x01\x00\x00\x00", 8));
    EXPECT_EQ(readSpillInt64(bytes.constData()), 4294967301);
    EXPECT_THROW(writeSpillInt64(bytes, 0, -1), std::out_of_range);
}

TEST(AttachmentChunker, WeightsCountDigitsTwiceAndChunksOverlapByFiveWords) {
    EXPECT_EQ(AttachmentChunker::weight(QString()), 0);
    EXPECT_EQ(AttachmentChunker::weight(QStringLiteral("ab12")), 6);
    EXPECT_EQ(AttachmentChunker::estimateTokens(QStringLiteral("ab12")), 2);
    EXPECT_TRUE(AttachmentChunker::chunk(QStringLiteral("  \n ")).isEmpty());

    const QString table = QStringLiteral("| a | b |\n| --- | --- |\n| 1 | 2 |");
    const auto one = AttachmentChunker::chunk(table, QStringLiteral("p. 1"));
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].text, table);
    EXPECT_EQ(one[0].locator, QStringLiteral("p. 1"));

    QString words;
    for (int i = 0; i < 400; ++i) words += QStringLiteral("word ");  // 2,000 weight
    const auto chunks = AttachmentChunker::chunk(words);
    ASSERT_EQ(chunks.size(), 2);
    EXPECT_EQ(chunks[0].text.size(), 288 * 5 - 1);
    EXPECT_EQ(chunks[1].index, 1);
    EXPECT_EQ(chunks[1].text.size(), (400 - 283) * 5 - 1) << "the second chunk starts five words back";

    const auto cut = AttachmentChunker::chunk(QString(3000, QLatin1Char('x')));
    ASSERT_EQ(cut.size(), 3);
    EXPECT_EQ(cut[0].text.size(), 1440);
}
