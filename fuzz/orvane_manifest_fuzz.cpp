// The on-device voice's resource manifests: any bytes are refused with a clear error or give
// entries that each name a required file once with a bounded size and a lower-case digest.
#include "support/fuzz_input.h"

#include "features/read_aloud/answer_speech_assets.h"

#include <QSet>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::FuzzInput in(data, size);
    const QString set = in.byte() % 2 ? QStringLiteral("OrvaneOnnx") : QStringLiteral("OrvaneFrontend");
    const std::string_view rest = in.rest();
    const QByteArray bytes(rest.data(), qsizetype(rest.size()));
    try {
        const auto entries = AnswerSpeechAssets::readManifest(bytes, set, QString(64, u'0'));
        QSet<QString> seen;
        for (const auto &e : entries) {
            if (e.bytes <= 0 || e.bytes > AnswerSpeechAssets::kMaxFileBytes || e.sha256.size() != 64) __builtin_trap();
            if (seen.contains(e.path) || e.path.contains(u'/')) __builtin_trap();
            seen.insert(e.path);
        }
    } catch (const std::exception &) {
    }
    return 0;
}
