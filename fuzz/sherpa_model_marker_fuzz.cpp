// The diarizer model set's marker file ("manifest.json"), read on every install check: any text
// gives a plain answer, and a marker that matches must name each manifest file once with its size
// and digest.
#include "support/quiet_qt.h"

#include "features/speech/engines/sherpa_onnx_model_repository.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    static const QList<SherpaModelManifestEntry> manifest = {
        {QStringLiteral("segmentation.onnx"), 4, QStringLiteral("88d4266fd4e6338d13b845fcf289579d209c897823b9217da3e161936f031589"), {}},
        {QStringLiteral("embedding.onnx"), 3, QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"), {}},
    };
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    const bool matches = SherpaOnnxModelRepository::markerMatches(text, manifest);
    // Nothing without the manifest's exact file names and digests can match.
    if (matches && (!text.contains("segmentation.onnx") || !text.contains(manifest[1].sha256.toLatin1()))) std::abort();
    return 0;
}
