#include "runtime/sha256.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <dlfcn.h>

#include <memory>
#include <stdexcept>

namespace {

// The cryptography library is opened on the first hash, not linked: loading and relocating it was
// some 3.7 M instructions of every start, before the first frame, for a hash that no start needs.
// It is the one copy that Qt's TLS back end loads as well.
static_assert(OPENSSL_VERSION_MAJOR == 3, "the library's file name below is OpenSSL 3's");
constexpr const char *kCryptoLibrary = "libcrypto.so.3";

struct Crypto {
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_Digest) digest = nullptr;
    decltype(&EVP_MD_CTX_new) contextNew = nullptr;
    decltype(&EVP_MD_CTX_free) contextFree = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;
};

template <typename Function>
bool resolve(void *library, const char *name, Function &out) {
    out = reinterpret_cast<Function>(dlsym(library, name));
    return out != nullptr;
}

// The library's functions, or null when it cannot be loaded (the library stays open for the
// process). Opened once, from whichever thread hashes first.
const Crypto *crypto() {
    static const std::unique_ptr<const Crypto> loaded = []() -> std::unique_ptr<const Crypto> {
        void *library = dlopen(kCryptoLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!library) return nullptr;
        auto c = std::make_unique<Crypto>();
        if (!resolve(library, "EVP_sha256", c->sha256) || !resolve(library, "EVP_Digest", c->digest) ||
            !resolve(library, "EVP_MD_CTX_new", c->contextNew) || !resolve(library, "EVP_MD_CTX_free", c->contextFree) ||
            !resolve(library, "EVP_DigestInit_ex", c->init) || !resolve(library, "EVP_DigestUpdate", c->update) ||
            !resolve(library, "EVP_DigestFinal_ex", c->final))
            return nullptr;
        return c;
    }();
    return loaded.get();
}

}  // namespace

QByteArray sha256(QByteArrayView data) {
    const Crypto *c = crypto();
    if (!c) throw std::runtime_error(std::string("SHA-256 failed: ") + kCryptoLibrary + " cannot be loaded");
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    if (c->digest(data.data(), std::size_t(data.size()), reinterpret_cast<unsigned char *>(digest.data()), &length, c->sha256(),
                  nullptr) != 1 ||
        length != 32)
        throw std::runtime_error("SHA-256 failed");
    return digest;
}

QString sha256Hex(QByteArrayView data) { return QString::fromLatin1(sha256(data).toHex()); }

std::optional<QByteArray> fileSha256Digest(const QString &path) {
    const Crypto *c = crypto();
    if (!c) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(c->contextNew(), c->contextFree);
    if (!context || c->init(context.get(), c->sha256(), nullptr) != 1) return std::nullopt;
    constexpr qint64 kPiece = 1 << 20;
    QByteArray piece(kPiece, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(piece.data(), kPiece);
        if (read < 0) return std::nullopt;
        if (read == 0) break;
        if (c->update(context.get(), piece.constData(), std::size_t(read)) != 1) return std::nullopt;
    }
    if (!file.atEnd()) return std::nullopt;
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    if (c->final(context.get(), reinterpret_cast<unsigned char *>(digest.data()), &length) != 1 || length != 32) return std::nullopt;
    return digest;
}
