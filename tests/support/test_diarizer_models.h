#pragma once

// A speaker-separation model set whose digests the test knows: two small files installed into a
// models directory the test owns, so the repository answers "downloaded" and a diarizer can be
// made over its paths (the scripted back end never reads them).
#include "features/speech/engines/sherpa_onnx_model_repository.h"
#include "support/run_task.h"

#include <QCryptographicHash>
#include <QDir>

#include <memory>

namespace rozi::test {

inline SherpaModelDescriptor testDiarizerDescriptor() {
    auto entry = [](const char *name, const QByteArray &bytes) {
        return SherpaModelManifestEntry{QString::fromLatin1(name), bytes.size(),
                                        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()), QString()};
    };
    return {QStringLiteral("test-diarizer-set"), QString(),
            {entry("segmentation.onnx", QByteArrayLiteral("segmentation")), entry("embedding.onnx", QByteArrayLiteral("embedding"))}};
}

// A repository over `modelsDir`; installed unless `install` is false.
inline std::unique_ptr<SherpaOnnxModelRepository> testDiarizerRepository(QString modelsDir, bool install = true) {
    SherpaOnnxModelRepository::Operations ops;
    ops.modelsDirectory = [modelsDir] {
        QDir().mkpath(modelsDir);
        return modelsDir;
    };
    ops.renameDirectory = [](const QString &from, const QString &to) { return QDir().rename(from, to); };
    auto repository = std::make_unique<SherpaOnnxModelRepository>(testDiarizerDescriptor(), ops);
    if (install) {
        runTask(repository->installFromAssets([](QString file) -> QCoro::Task<QByteArray> {
            co_return file == QLatin1String("segmentation.onnx") ? QByteArrayLiteral("segmentation") : QByteArrayLiteral("embedding");
        }));
    }
    return repository;
}

}  // namespace rozi::test
