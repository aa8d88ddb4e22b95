// What the host speech SDK answers a whole-file transcription ("nemotronTranscribeFile"), built
// here from JSON text as the channel would carry it: the memory figures the engine keeps, then the
// transcript and its turns. An answer gives a transcript, none, or a std::runtime_error the engine
// logs; a transcript keeps every turn the host sent, its text and its speakers renumbered from 0.
#include "support/quiet_qt.h"
#include "core/config/full_file_memory_telemetry.h"
#include "features/speech/engines/nemotron_engine.h"

#include <QJsonDocument>

#include <map>
#include <memory>
#include <stdexcept>

namespace {

// The App in the foreground; a structured warning must say something.
class ResumedSurroundings final : public HostStreamingEngine::DefaultSurroundings {
public:
    QString appLifecycleState() override { return QStringLiteral("resumed"); }
    void structuredWarning(const QString &message, const std::map<QString, QString> &) override {
        if (message.isEmpty()) __builtin_trap();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    if (size > 256 * 1024) return 0;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    const QVariant answer = doc.toVariant();

    // The engine's memory telemetry reads the answer first and ignores what it cannot use.
    FullFileMemoryTelemetry telemetry([](const QString &) {});
    telemetry.recordResult(answer.toMap());
    (void)telemetry.summary();

    auto hooks = std::make_shared<ResumedSurroundings>();
    const bool multilingual = size > 0 && (data[0] & 1);
    NemotronEngine engine(multilingual ? QStringLiteral("nemotron_multilingual") : QStringLiteral("nemotron"), multilingual,
                          multilingual ? QStringLiteral("multilingual/1120") : QStringLiteral("en/1120"), hooks);
    std::optional<NemotronEngine::FileTranscript> transcript;
    try {
        transcript = engine.readFileAnswer(answer, multilingual ? std::optional<QString>(QStringLiteral("auto")) : std::nullopt);
    } catch (const std::runtime_error &) {
        return 0;
    }
    if (!transcript) return 0;
    const QVariantMap map = answer.toMap();
    const QVariantList turns = map.value(QStringLiteral("turns")).toList();
    if (transcript->turns.size() != turns.size()) __builtin_trap();
    if (transcript->transcript != map.value(QStringLiteral("transcript")).toString()) __builtin_trap();
    for (qsizetype i = 0; i < turns.size(); ++i) {
        const TranscriptTurn &turn = transcript->turns[i];
        if (turn.text != turns[i].toMap().value(QStringLiteral("text")).toString()) __builtin_trap();
        if (turn.speakerId >= turns.size()) __builtin_trap();
    }
    if (transcript->detectedLanguage && multilingual && !transcript->detectedLanguage->isEmpty() &&
        engine.detectedLanguage() != *transcript->detectedLanguage)
        __builtin_trap();
    return 0;
}
