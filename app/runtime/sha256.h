#pragma once

// SHA-256 through the system's cryptography library, which uses the processor's SHA instructions
// where it has them: about ten times QCryptographicHash's speed on long texts, the same digest. The
// library is opened on the first hash; where it cannot be, sha256() throws and a file's digest is
// none.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The 32-byte digest of `data`.
QByteArray sha256(QByteArrayView data);
// The digest as 64 lower-case hexadecimal digits.
QString sha256Hex(QByteArrayView data);
// The digest of the file at `path`, read in large pieces; nothing when it cannot be read whole.
std::optional<QByteArray> fileSha256Digest(const QString &path);
