// The fast SHA-256 gives the very digests stored values were made with (QCryptographicHash), for
// every length around the hash's 64-byte blocks and for a long text.
#include "runtime/sha256.h"

#include <QCryptographicHash>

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
