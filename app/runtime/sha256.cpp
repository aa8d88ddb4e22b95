#include "runtime/sha256.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>

#include <stdexcept>

QByteArray sha256(QByteArrayView data) {
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), std::size_t(data.size()), reinterpret_cast<unsigned char *>(digest.data()), &length, EVP_sha256(), nullptr) != 1 ||
        length != 32)
        throw std::runtime_error("SHA-256 failed");
    return digest;
}

QString sha256Hex(QByteArrayView data) { return QString::fromLatin1(sha256(data).toHex()); }

std::optional<QByteArray> fileSha256Digest(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    constexpr qint64 kPiece = 1 << 20;
    QByteArray piece(kPiece, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(piece.data(), kPiece);
        if (read < 0) return std::nullopt;
        if (read == 0) break;
        if (EVP_DigestUpdate(context.get(), piece.constData(), std::size_t(read)) != 1) return std::nullopt;
    }
    if (!file.atEnd()) return std::nullopt;
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char *>(digest.data()), &length) != 1 || length != 32) return std::nullopt;
    return digest;
}
