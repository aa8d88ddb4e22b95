// The fast SHA-256 gives the very digests stored values were made with (QCryptographicHash), for
// every length around the hash's 64-byte blocks and for a long text.
#include "runtime/sha256.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(Sha256, TheDigestIsQtsForEveryLengthAroundABlockAndForALongText) {
    QByteArray data;
    for (int i = 0; i < 3 * 64 + 2; ++i) {
        EXPECT_EQ(sha256(data), QCryptographicHash::hash(data, QCryptographicHash::Sha256)) << "length " << data.size();
        data += char(i * 37 + 11);
    }
    const QByteArray longText = QByteArray("Ça Straße Œuvre ").repeated(70'000);
    EXPECT_EQ(sha256Hex(longText), QString::fromLatin1(QCryptographicHash::hash(longText, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(sha256Hex({}), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

// A file's digest is read in pieces: the same digest for files shorter than a piece, of several
// pieces and of a piece and one byte; a file that cannot be read gives none.
TEST(Sha256, AFileDigestIsTheDigestOfItsWholeContent) {
    QTemporaryDir dir;
    const qsizetype piece = 1 << 20;
    for (const qsizetype size : {qsizetype(0), qsizetype(3), piece, piece + 1, 3 * piece + 17}) {
        QByteArray content(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i) content[i] = char((i * 131 + size) % 251);
        const QString path = dir.filePath(QStringLiteral("file-%1").arg(size));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(content), size);
        file.close();
        const std::optional<QByteArray> digest = fileSha256Digest(path);
        ASSERT_TRUE(digest.has_value()) << "size " << size;
        EXPECT_EQ(*digest, QCryptographicHash::hash(content, QCryptographicHash::Sha256)) << "size " << size;
    }
    EXPECT_FALSE(fileSha256Digest(dir.filePath(QStringLiteral("missing"))).has_value());
    EXPECT_FALSE(fileSha256Digest(dir.path()).has_value()) << "a folder is no file";
}
