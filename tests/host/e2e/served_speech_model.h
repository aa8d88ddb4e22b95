#pragma once

// The speech model a session's start fetches, served from a loopback model server: the generated
// tiny Whisper fixture under both model names, pinned by its size and digest.
#include "fake_model_server.h"

#include <QCryptographicHash>
#include <QFile>
#include <QString>

#include <optional>

namespace rozi::test {

// Serves the fixture on `models`; answers the ROZI_DEV_SPEECH_MODELS text naming it, or nullopt
// when the fixture is missing.
inline std::optional<QString> serveSpeechModelFixture(FakeModelServer &models) {
    QFile model(QStringLiteral(ROZI_E2E_WHISPER_MODEL));
    if (!model.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray modelBytes = model.readAll();
    QString files;
    for (const QString &name : {QStringLiteral("ggml-base-q8_0.bin"), QStringLiteral("ggml-small-q8_0.bin")}) {
        FakeModelServer::File file;
        file.body = modelBytes;
        models.setFile("/models/resolve/e2e/" + name, file);
        if (!files.isEmpty()) files += ", ";
        files += QStringLiteral(R"("%1": {"bytes": %2, "sha256": "%3"})")
                     .arg(name)
                     .arg(modelBytes.size())
                     .arg(QString::fromLatin1(QCryptographicHash::hash(modelBytes, QCryptographicHash::Sha256).toHex()));
    }
    return QStringLiteral(R"({"repository": "%1", "revision": "e2e", "files": {%2}})").arg(models.url("/models"), files);
}

}  // namespace rozi::test
