#pragma once

// Digests of files read on a worker thread, so that large model files never block the event loop.
#include "core/files/background_worker.h"

#include <QCryptographicHash>
#include <QFile>
#include <QString>

#include <optional>

// The SHA-256 of a file as lowercase hexadecimal; nothing when the file cannot be read.
inline QCoro::Task<std::optional<QString>> fileSha256(QString path) {
    return runInBackground<std::optional<QString>>([path]() -> std::optional<QString> {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!hash.addData(&file)) return std::nullopt;
        return QString::fromLatin1(hash.result().toHex());
    });
}
