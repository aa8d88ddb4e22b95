/*
 * Finds who spoke when in a WAV file by running the diarizer library on a thread of its own.
 * diarize() packs copies of its inputs into a start object, launches the thread and awaits a
 * shared Run. The worker entry drives a backend through init, process, embed and dispose and sends
 * JSON messages, which a queued call brings to the main loop. There onMessage(), or settleOrphan()
 * once the diarizer is gone, settles the Run and so wakes the coroutine. When the thread has ended
 * and a short grace has passed, the run is closed and diarize() can be called again.
 */
#include "features/speech/engines/sherpa_diarizer.h"

#include "features/speech/engines/diar_sliver_absorption.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/logger.h"

#include "sherpa_onnx_diarization.h"
#include "sherpa_onnx_vad.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <stdexcept>

using Json = nlohmann::ordered_json;

namespace {

QString libraryPath() {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QString::fromLatin1(rozi::speech::kSherpaOnnxLibraryName);
}

std::shared_ptr<const rozi::speech::SherpaOnnxDiarizationLibrary> library(const QString &path) {
    std::string error;
    auto loaded = rozi::speech::SherpaOnnxDiarizationLibrary::load(path.toStdString(), &error);
    if (!loaded) throw std::runtime_error("Sherpa ONNX library unavailable: " + error);
    return loaded;
}

// The sherpa-onnx diarizer and, from the first embedding on, its speaker-embedding extractor.
class SherpaOnnxBackend final : public SherpaDiarizationBackend {
public:
    explicit SherpaOnnxBackend(QString libraryPath) : libraryPath_(std::move(libraryPath)) {}
    void init(const SherpaDiarizerConfig &config) override {
        dispose();
        library_ = library(libraryPath_);
        // Kept for embed(), which creates the extractor on its first call, so a run that asks for
        // no embedding does not pay for one.
        extractorModel_ = config.embeddingModel.toStdString();
        threads_ = config.threads;
        configured_ = true;
        rozi::speech::DiarizationSettings settings;
        settings.segmentationModel = config.segmentationModel.toStdString();
        settings.embeddingModel = config.embeddingModel.toStdString();
        settings.threads = config.threads;
        settings.clusteringThreshold = config.clusteringThreshold;
        settings.windowShiftRatio = config.windowShiftRatio;
        settings.minDurationOn = config.minDurationOn;
        settings.minDurationOff = config.minDurationOff;
        std::string error;
        diarizer_ = library_->createDiarizer(settings, &error);
        if (!diarizer_) throw std::runtime_error(error);
    }
    int sampleRate() const override {
        if (!diarizer_) throw std::runtime_error("Sherpa ONNX diarizer is not initialized");
        return diarizer_->sampleRate();
    }
    // The library gets bare samples without a rate, so the caller must first make sure that they
    // are at sampleRate().
    DiarSegmentList process(const std::vector<float> &samples, const std::function<void(int, int)> &progress) override {
        if (!diarizer_) throw std::runtime_error("Sherpa ONNX diarizer is not initialized");
        DiarSegmentList out;
        for (const auto &s : diarizer_->process(samples.data(), samples.size(), [&progress](int32_t done, int32_t total) { progress(done, total); }))
            out.append({s.start, s.end, s.speaker});
        return out;
    }
    // The range is half-open: pointers to samples 16000 and 48000 pass 32000 samples. Later calls
    // reuse the extractor until dispose(). The diarizer must exist too, because its rate is given
    // as the rate of the samples.
    std::optional<DiarVoiceVector> embed(const float *begin, const float *end) override {
        if (!extractor_) {
            if (!configured_) throw std::runtime_error("Diarizer is not initialized");
            std::string error;
            extractor_ = library_->createExtractor(extractorModel_, threads_, &error);
            if (!extractor_) throw std::runtime_error(error);
        }
        if (!diarizer_) throw std::runtime_error("Sherpa ONNX diarizer is not initialized");
        return extractor_->embed(begin, size_t(end - begin), diarizer_->sampleRate());
    }
    void dispose() override {
        // Noted before the resets, which leave both pointers null. It makes a repeated dispose(),
        // or the one that opens a first init(), skip the release call.
        const bool ran = diarizer_ || extractor_;
        extractor_.reset();
        diarizer_.reset();
        // The runtime's code a run touched is not needed until the next one.
        if (ran && library_) library_->releaseResidentCode();
    }

private:
    QString libraryPath_;
    std::shared_ptr<const rozi::speech::SherpaOnnxDiarizationLibrary> library_;
    std::unique_ptr<rozi::speech::SherpaOnnxDiarizer> diarizer_;
    std::unique_ptr<rozi::speech::SherpaOnnxEmbeddingExtractor> extractor_;
    std::string extractorModel_;
    int threads_ = 4;
    // Tells embed() that init() has stored the library, model path and thread count it needs.
    bool configured_ = false;
};

// Times may be whole numbers, so 3 reads as 3.0, while a speaker written as 1.0 is refused because
// the JSON library holds it as a floating-point value.
std::optional<DiarSegment> segmentFromJson(const Json &value) {
    if (!value.is_object()) return std::nullopt;
    const auto start = value.find("startSec");
    const auto end = value.find("endSec");
    const auto speaker = value.find("speaker");
    if (start == value.end() || end == value.end() || speaker == value.end() || !start->is_number() || !end->is_number() ||
        !speaker->is_number_integer())
        return std::nullopt;
    return DiarSegment{start->get<double>(), end->get<double>(), speaker->get<qint64>()};
}

// The segments of a "done" message, dropping entries that are not segments.
DiarSegmentList segmentsOf(const Json &message) {
    DiarSegmentList segments;
    if (const auto list = message.find("segments"); list != message.end() && list->is_array()) {
        for (const Json &item : *list)
            if (auto segment = segmentFromJson(item)) segments.append(*segment);
    }
    return segments;
}

// The failure text of an "error" message.
QString failureOf(const Json &message) {
    const auto text = message.find("message");
    return text != message.end() && text->is_string() ? QString::fromStdString(text->get<std::string>())
                                                      : QStringLiteral("Sherpa diarizer failed");
}

}  // namespace

std::unique_ptr<SherpaDiarizationBackend> sherpaDiarizationBackendFactory() { return std::make_unique<SherpaOnnxBackend>(libraryPath()); }

DiarizationWave loadSherpaWave(const QString &path) { return sherpaWaveLoaderFor(libraryPath())(path); }

SherpaDiarizationBackendFactory sherpaDiarizationBackendFactoryFor(QString libraryPath) {
    return [libraryPath]() -> std::unique_ptr<SherpaDiarizationBackend> { return std::make_unique<SherpaOnnxBackend>(libraryPath); };
}

// An unreadable file gives no samples and rate 0.
SherpaWaveLoader sherpaWaveLoaderFor(QString libraryPath) {
    // The library is loaded when the loader is called, not when it is made, so in a run a load
    // failure is thrown on the worker thread and becomes an error message there.
    return [libraryPath](const QString &path) {
        DiarizationWave out;
        if (auto wave = library(libraryPath)->readWave(path.toStdString())) {
            out.samples = std::move(wave->samples);
            out.sampleRate = wave->sampleRate;
        }
        return out;
    };
}

// The keys must match those segmentFromJson() looks up, since the main loop rebuilds the segments
// from this form and drops entries it cannot read.
Json diarSegmentToJson(const DiarSegment &segment) {
    Json out = Json::object();
    out["startSec"] = segment.start;
    out["endSec"] = segment.end;
    out["speaker"] = segment.speaker;
    return out;
}

// Runs on the worker thread and reports through reply alone. Standard exceptions become an error
// message, so a failing model, file or library ends the run and not the process.
void sherpaDiarizerWorkerEntry(SherpaDiarizerStart start, const SherpaDiarizerReply &reply) {
    std::unique_ptr<SherpaDiarizationBackend> backend;
    try {
        backend = start.backendFactory();
        backend->init(start.config);
        const DiarizationWave wave = start.waveLoader(start.wavPath);
        const int rate = backend->sampleRate();
        // Nothing is resampled here, so a differing rate ends the run. An unreadable file arrives
        // with rate 0 and is stopped by the same comparison.
        if (rate != wave.sampleRate)
            throw std::runtime_error(QStringLiteral("Sherpa diarizer sample rate mismatch for %1: diarizer expects %2 Hz but WAV is %3 Hz")
                                         .arg(start.wavPath)
                                         .arg(rate)
                                         .arg(wave.sampleRate)
                                         .toStdString());
        double highest = 0.0;
        const DiarSegmentList segments = backend->process(wave.samples, [&](int processed, int total) {
            // 3 of 4 chunks gives 0.75. A total of 0 counts as 0 instead of dividing by zero, and
            // the clamp holds 5 of 4 at 1.
            const double fraction = total > 0 ? std::clamp(double(processed) / double(total), 0.0, 1.0) : 0.0;
            // Progress never runs backwards: after 0.75, a report of 0.5 is sent as 0.75 again.
            highest = std::max(highest, fraction);
            Json message = Json::object();
            message["type"] = "progress";
            message["fraction"] = highest;
            reply(std::move(message));
        });
        DiarSegmentList refined;
        bool durationOnly = false;
        try {
            // An exception while embedding costs only the voice merge; the segments already found
            // are still returned.
            const auto centroids = buildDiarVoiceCentroids(segments, wave.samples, wave.sampleRate,
                                                           [&backend](const float *b, const float *e) { return backend->embed(b, e); });
            // Segments without a single centroid leave no voices to compare, so the duration rule
            // takes over. With no segments at all, empty centroids are expected and the fallback
            // is not flagged.
            if (!centroids.empty() || segments.isEmpty()) refined = mergeSpeakerVoices(segments, centroids);
            else durationOnly = true;
        } catch (const std::exception &) {
            durationOnly = true;
        }
        if (durationOnly) refined = absorbSpeakerSlivers(segments);
        backend->dispose();
        backend.reset();
        Json list = Json::array();
        for (const DiarSegment &s : refined) list.push_back(diarSegmentToJson(s));
        Json message = Json::object();
        message["type"] = "done";
        message["segments"] = std::move(list);
        if (durationOnly) message["durationOnly"] = true;
        reply(std::move(message));
    } catch (const std::exception &e) {
        // The backend is null here when the factory threw or the run had already released it.
        if (backend) backend->dispose();
        Json message = Json::object();
        message["type"] = "error";
        message["message"] = e.what();
        message["fatal"] = true;
        reply(std::move(message));
    }
}

// ---- the main loop's side

struct SherpaDiarizer::Run {
    // segments or failure is stored before this is set, so the woken coroutine finds exactly one
    // of them filled.
    AsyncEvent settled;
    std::optional<DiarSegmentList> segments;
    std::optional<QString> failure;
    void complete(DiarSegmentList value) {
        // The first outcome wins, so a late failure cannot replace a result.
        if (settled.isSet()) return;
        segments = std::move(value);
        settled.set();
    }
    void fail(QString text) {
        if (settled.isSet()) return;
        failure = std::move(text);
        settled.set();
    }
};

SherpaDiarizer::SherpaDiarizer(QString embeddingModel, QString segmentationModel, Seams seams, QObject *parent)
    : QObject(parent), seams_(std::move(seams)) {
    config_.embeddingModel = std::move(embeddingModel);
    config_.segmentationModel = std::move(segmentationModel);
    if (!seams_.backendFactory) seams_.backendFactory = &sherpaDiarizationBackendFactory;
    if (!seams_.waveLoader) seams_.waveLoader = &loadSherpaWave;
    if (!seams_.workerEntry) seams_.workerEntry = &sherpaDiarizerWorkerEntry;
}

SherpaDiarizer::~SherpaDiarizer() {
    if (worker_) {
        // Cuts only the connections to this object. The one from finished to the thread's own
        // deleteLater stays and frees a thread that outlasts the wait.
        QObject::disconnect(worker_, nullptr, this, nullptr);
        worker_->wait(kShutdownWaitMs);
        if (worker_->isFinished()) delete worker_;
        // else it deletes itself once it ends (finished → deleteLater).
    }
}

QCoro::Task<DiarSegmentList> SherpaDiarizer::diarize(QString wavPath, std::function<void(double)> onProgress) {
    // Both members outlast the result, as they are cleared only after the thread has ended, so a
    // second call made right after the first returns can still be refused.
    if (worker_ || run_) throw std::runtime_error("Sherpa diarizer has already been started");
    done_ = false;
    errored_ = false;
    closed_ = false;
    onProgress_ = std::move(onProgress);
    auto run = std::make_shared<Run>();
    run_ = run;

    SherpaDiarizerStart start{wavPath, config_, seams_.backendFactory, seams_.waveLoader};
    // Messages travel to the main loop and reach this object only while it and this run live.
    QPointer<SherpaDiarizer> receiver(this);
    std::weak_ptr<Run> token = run;
    SherpaDiarizerReply reply = [receiver, token](Json message) {
        // Called on the worker thread. Posting to the application object and not to the diarizer
        // lets an outcome arrive even after the diarizer is destroyed.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [receiver, token, message = std::move(message)] {
                const auto current = token.lock();
                if (!current) return;  // nobody awaits the run any more
                if (!receiver) settleOrphan(*current, message);
                else if (receiver->run_ == current) receiver->onMessage(message);
            },
            Qt::QueuedConnection);
    };
    auto entry = seams_.workerEntry;
    worker_ = QThread::create([entry, start = std::move(start), reply = std::move(reply)]() mutable { entry(std::move(start), reply); });
    QObject::connect(worker_, &QThread::finished, worker_, &QObject::deleteLater);
    QObject::connect(worker_, &QThread::finished, this, [this, token] {
        const auto current = token.lock();
        if (current && run_ == current) onWorkerExit();
    });
    worker_->start();

    co_await run->settled;
    // From here on only the local run is used, because the diarizer may have been destroyed during
    // the wait.
    if (run->failure) throw std::runtime_error(run->failure->toStdString());
    DiarSegmentList segments = *run->segments;
    co_return segments;
}

void SherpaDiarizer::onMessage(const Json &message) {
    if (!message.is_object() || !run_) return;
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string()) return;
    if (*type == "progress") {
        const auto fraction = message.find("fraction");
        if (fraction != message.end() && fraction->is_number() && onProgress_) onProgress_(fraction->get<double>());
    } else if (*type == "error") {
        // errored_ and done_ tell the timer in onWorkerExit() that the worker has reported and its
        // exit is an ordinary one.
        errored_ = true;
        const QString failure = failureOf(message);
        logger().e(QStringLiteral("Sherpa diarizer worker failed"), LogError(failure));
        run_->fail(failure);
    } else if (*type == "done") {
        done_ = true;
        if (message.value("durationOnly", false)) logger().i(QStringLiteral("Speaker embeddings unavailable; using duration-only absorption"));
        run_->complete(segmentsOf(message));
    }
}

void SherpaDiarizer::settleOrphan(Run &run, const Json &message) {
    if (!message.is_object()) return;
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string()) return;
    if (*type == "error") run.fail(failureOf(message));
    else if (*type == "done") run.complete(segmentsOf(message));
}

void SherpaDiarizer::onWorkerExit() {
    // The finished signal says only that the thread is over; whether it reported an outcome is
    // judged kExitGrace, 20 ms, later.
    worker_ = nullptr;  // it deletes itself
    // A result already on its way is handled first.
    ClockTimer *timer = Clock::instance().createTimer(this);
    timer->setSingleShot(true);
    QPointer<SherpaDiarizer> self(this);
    std::weak_ptr<Run> token = run_;
    QObject::connect(timer, &ClockTimer::timeout, timer, [self, token, timer] {
        timer->deleteLater();
        const auto current = token.lock();
        if (!self || !current || self->run_ != current || self->closed_) return;
        // Without this, a worker that ended silently would leave diarize() waiting for good.
        if (!self->done_ && !self->errored_) current->fail(QStringLiteral("Sherpa diarizer exited unexpectedly"));
        self->close();
    });
    timer->start(kExitGrace);
}

// Lets diarize() be called again. The awaiting coroutine holds the Run itself, so dropping run_
// does not take the outcome from it. closed_ starts out true, so closing an object that never ran
// does nothing.
void SherpaDiarizer::close() {
    if (closed_) return;
    closed_ = true;
    run_.reset();
    onProgress_ = {};
}
