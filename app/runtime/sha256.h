#pragma once

// SHA-256 through the system's cryptography library, which uses the processor's SHA instructions
// where it has them: about ten times QCryptographicHash's speed on long texts, the same digest.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The 32-byte digest of `data`.
QByteArray sha256(QByteArrayView data);
// The digest as 64 lower-case hexadecimal digits.
QString sha256Hex(QByteArrayView data);
