#pragma once

// Who spoke when in a finished session's recording: the sherpa-onnx offline diarization runs in a
// worker thread of its own with copies of its inputs; the raw clusters are refined there (voice
// merge, sliver absorption) and the segments come back as messages to a receiver on the main
// loop, which a late message after the receiver is gone never reaches.
#include "features/speech/engines/diar_segment.h"
#include "features/speech/engines/diar_voice_merge.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

class QThread;

struct SherpaDiarizerConfig {
    QString segmentationModel;
    QString embeddingModel;
    int threads = 4;
    float clusteringThreshold = 0.9f;
    float windowShiftRatio = 0.5f;
    float minDurationOn = 0.2f;
    float minDurationOff = 0.5f;
};

struct DiarizationWave {
    std::vector<float> samples;
    int sampleRate = 0;  // 0: unreadable
};

// What the worker drives; it lives only inside one run and is disposed at its end.
class SherpaDiarizationBackend {
public:
    virtual ~SherpaDiarizationBackend() = default;
    // Throws with the library's text when the diarizer cannot be created.
    virtual void init(const SherpaDiarizerConfig &config) = 0;
    virtual int sampleRate() const = 0;
    // Segments by start time; progress(processed chunks, total chunks).
    virtual DiarSegmentList process(const std::vector<float> &samples, const std::function<void(int, int)> &progress) = 0;
    // The speaker embedding of one stretch; none when it cannot be computed.
    virtual std::optional<DiarVoiceVector> embed(const float *begin, const float *end) = 0;
    virtual void dispose() = 0;
};

using SherpaDiarizationBackendFactory = std::function<std::unique_ptr<SherpaDiarizationBackend>()>;
using SherpaWaveLoader = std::function<DiarizationWave(const QString &path)>;

// The sherpa-onnx back end and WAV reader (the library beside the executable).
std::unique_ptr<SherpaDiarizationBackend> sherpaDiarizationBackendFactory();
DiarizationWave loadSherpaWave(const QString &path);
// The same over the library at `libraryPath`.
SherpaDiarizationBackendFactory sherpaDiarizationBackendFactoryFor(QString libraryPath);
SherpaWaveLoader sherpaWaveLoaderFor(QString libraryPath);

// {"startSec", "endSec", "speaker"}.
nlohmann::ordered_json diarSegmentToJson(const DiarSegment &segment);

// The one object the worker gets: everything it uses, by value.
struct SherpaDiarizerStart {
    QString wavPath;
    SherpaDiarizerConfig config;
    SherpaDiarizationBackendFactory backendFactory;
    SherpaWaveLoader waveLoader;
};
// Sends one worker message ({"type": "progress" | "done" | "error", …}).
using SherpaDiarizerReply = std::function<void(nlohmann::ordered_json message)>;
// The worker's run: progress messages, then exactly one "done" or "error".
void sherpaDiarizerWorkerEntry(SherpaDiarizerStart start, const SherpaDiarizerReply &reply);

class SherpaDiarizer : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kExitGrace{20};
    static constexpr unsigned long kShutdownWaitMs = 5000;

    // The seams of the run; empty members take the sherpa-onnx defaults.
    struct Seams {
        SherpaDiarizationBackendFactory backendFactory;
        SherpaWaveLoader waveLoader;
        std::function<void(SherpaDiarizerStart, const SherpaDiarizerReply &)> workerEntry;
    };

    SherpaDiarizer(QString embeddingModel, QString segmentationModel, Seams seams = {}, QObject *parent = nullptr);
    // Waits for a running worker at most kShutdownWaitMs; one still running then ends on its own,
    // and its result still completes a diarize() that is being awaited (without touching this object).
    ~SherpaDiarizer() override;

    // The recording's speaker segments; onProgress gets fractions in [0, 1] on the main loop.
    QCoro::Task<DiarSegmentList> diarize(QString wavPath, std::function<void(double)> onProgress = {});

private:
    struct Run;
    void onMessage(const nlohmann::ordered_json &message);
    // A result or error message of a run whose diarizer is gone: it decides the run all the same.
    static void settleOrphan(Run &run, const nlohmann::ordered_json &message);
    void onWorkerExit();
    void close();

    SherpaDiarizerConfig config_;
    Seams seams_;
    QThread *worker_ = nullptr;
    std::shared_ptr<Run> run_;
    std::function<void(double)> onProgress_;
    bool done_ = false;
    bool errored_ = false;
    bool closed_ = true;
};
