/*
 * Runs speech synthesis on its own thread: messages come in through post(), run() takes them from
 * the queue one at a time, and handle() answers through the sent signal. mutex_ guards the queue
 * and the state shared between threads, above all generation_, which is raised to make earlier
 * requests stale; running work compares its own number with it at intervals. prepare() loads the
 * voice when a request first needs it, and prepareMultilingual() adds the rest when a voice other
 * than English first speaks. Audio leaves as WAV files, and the next chunk waits until the last is
 * acknowledged or the request is dropped.
 */
#include "features/read_aloud/answer_speech_worker.h"

#include "features/read_aloud/answer_speech_assets.h"
#include "features/read_aloud/answer_speech_text.h"
#include "features/read_aloud/orvane_bart_g2p.h"
#include "features/read_aloud/orvane_bytes.h"
#include "features/read_aloud/orvane_english_frontend.h"
#include "features/read_aloud/orvane_errors.h"
#include "features/read_aloud/orvane_multilingual_g2p.h"
#include "runtime/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>
#include <optional>
#include <set>

namespace {

constexpr int kSampleRate = 24000;
// Counted in UTF-16 code units, as QString::size() does, and applied to the multilingual voices.
constexpr qsizetype kMaxAnswerUnits = 65536;
// The data file of the multilingual front end, decompressed.
constexpr qsizetype kMaxG2pDataBytes = 64 << 20;

QByteArray readFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("Could not read an Orvane resource file");
    // Checked before reading, so an oversized file is not loaded into memory.
    if (file.size() > AnswerSpeechAssets::kMaxFileBytes) throw OrvaneFormatError("Invalid Orvane resource manifest");
    return file.readAll();
}

// One symbol per line before its last space; only single code points count.
std::set<char32_t> phonemeSymbols(const QByteArray &tokens) {
    std::set<char32_t> symbols;
    for (const QString &line : orvane::strictUtf8(tokens).split(u'\n')) {
        // The last space ends the symbol, so the line for the space symbol itself, two spaces and
        // a number, still gives " ".
        const qsizetype space = line.lastIndexOf(u' ');
        if (space < 0) continue;
        const QList<uint> points = line.left(space).toUcs4();
        if (points.size() == 1) symbols.insert(char32_t(points[0]));
    }
    return symbols;
}

// 16-bit PCM mono.
bool writeWav(const QString &path, const std::vector<float> &samples, int rate) {
    QByteArray data;
    data.reserve(qsizetype(samples.size() * 2));
    for (float s : samples) {
        // Samples must be finite, which speakChunk checks, because clamping does not remove a NaN.
        // Full scale is symmetric: 1.0 gives 32767 and -1.0 gives -32767.
        const qint16 v = qint16(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
        char le[2];
        qToLittleEndian(v, le);
        data.append(le, 2);
    }
    QByteArray header;
    auto u32 = [&header](quint32 v) {
        char le[4];
        qToLittleEndian(v, le);
        header.append(le, 4);
    };
    auto u16 = [&header](quint16 v) {
        char le[2];
        qToLittleEndian(v, le);
        header.append(le, 2);
    };
    header.append("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 4 samples make 8 data bytes, a size of 44
    // and a file of 52 bytes.
    u32(quint32(36 + data.size()));
    header.append("WAVEfmt ");
    // The format block: 16 bytes long, format 1 for PCM, one channel, the sample rate, bytes per
    // second, bytes per frame and bits per sample. At 24000 Hz the byte rate is 48000.
    u32(16);
    u16(1);
    u16(1);
    u32(quint32(rate));
    u32(quint32(rate * 2));
    u16(2);
    u16(16);
    header.append("data");
    u32(quint32(data.size()));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // A short write or a failed flush counts as failure, so a truncated file is not handed over.
    return file.write(header) == header.size() && file.write(data) == data.size() && file.flush();
}

std::optional<AnswerSpeechVoice> voiceOf(const QVariant &value) {
    QString name = value.toString();
    // Accepts the form textOf() gives as well as the bare name; the prefix is 18 characters long.
    if (name.startsWith(QLatin1String("AnswerSpeechVoice."))) name = name.mid(18);
    for (const auto &info : answer_speech::kVoices)
        if (name == QLatin1String(info.name)) return info.voice;
    return std::nullopt;
}

bool isSentenceEnd(char32_t c) { return c == U'.' || c == U'!' || c == U'?' || c == U'\u2026'; }
bool isDanda(char32_t c) { return c == U'\u0964' || c == U'\u0965'; }

// The sentences of a multilingual text: after . ! ? … and white space, after a danda, at line breaks.
std::vector<QString> sentences(const QString &text) {
    // "A. B", two line breaks and "C" give "A.", "B" and "C". Entries can be empty, for instance
    // after a leading line break, and the caller skips those.
    std::vector<QString> out;
    std::vector<char32_t> current;
    const QList<uint> points = text.toUcs4();
    auto cut = [&] {
        out.push_back(QString::fromUcs4(current.data(), qsizetype(current.size())));
        current.clear();
    };
    for (qsizetype i = 0; i < points.size(); ++i) {
        const char32_t c = points[i];
        if (c == U'\r' || c == U'\n') {
            while (i + 1 < points.size() && (points[i + 1] == U'\r' || points[i + 1] == U'\n')) ++i;
            cut();
            continue;
        }
        current.push_back(c);
        // Whitespace must follow the mark, so "3.14" stays whole; a danda cuts without it.
        if (isSentenceEnd(c) && i + 1 < points.size() && orvane::isPatternSpace(points[i + 1])) {
            while (i + 1 < points.size() && orvane::isPatternSpace(points[i + 1])) ++i;
            cut();
        } else if (isDanda(c)) {
            while (i + 1 < points.size() && orvane::isPatternSpace(points[i + 1])) ++i;
            cut();
        }
    }
    out.push_back(QString::fromUcs4(current.data(), qsizetype(current.size())));
    return out;
}

}  // namespace

// What the worker loads once and keeps between requests. prepare() stores it complete or not at
// all, so engine and english are set whenever voice_ is, while multilingual stays null until
// prepareMultilingual() has succeeded. symbols holds the characters of the tokens file and filters
// the phonemes sent to the engine.
struct AnswerSpeechWorker::Voice {
    std::unique_ptr<OrvaneSpeechEngine> engine;
    std::optional<orvane::EnglishFrontend> english;
    std::shared_ptr<orvane::BartG2p> bart;
    std::unique_ptr<orvane::OrvaneMultilingualG2p> multilingual;
    std::set<char32_t> symbols;
};

AnswerSpeechWorker::AnswerSpeechWorker(Start start, QObject *parent) : QThread(parent), start_(std::move(start)) {
    // Lets prepare() call start_.engine without testing it first.
    if (!start_.engine) start_.engine = &AnswerSpeechWorker::libraryEngine;
}

// Makes the running request stale, frees it from a wait for an acknowledgement and queues a
// dispose with id -1, which ends run() without an answer. The inner block gives mutex_ back before
// wait(); if it were still held, the thread could not take the message and both would hang.
AnswerSpeechWorker::~AnswerSpeechWorker() {
    if (isRunning()) {
        {
            QMutexLocker lock(&mutex_);
            ++generation_;
            disposed_ = true;
            ackReleased_ = true;
            queue_.push_back({QVariantMap{{QStringLiteral("type"), QStringLiteral("dispose")}, {QStringLiteral("id"), -1}}, generation_});
            wake_.wakeAll();
        }
        wait();
    }
}

std::unique_ptr<OrvaneSpeechEngine> AnswerSpeechWorker::libraryEngine(const OrvaneTtsConfig &, const QString &) {
    throw std::runtime_error("The speech engine library of this build takes no phoneme input");
}

OrvaneTtsConfig AnswerSpeechWorker::orvaneTtsConfig(const QString &resourcesPath, const QString &scratchDirectory) {
    const QString options = scratchDirectory + QStringLiteral("/ort-cpu.conf");
    {
        QFile file(options);
        // 20 is the length of the line in bytes, so a short write is an error. The block closes
        // the file before it is read back.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write("EnableCpuMemArena=0\n") != 20 || !file.flush())
            throw std::runtime_error("Could not write the engine options");
    }
    QFile back(options);
    if (!back.open(QIODevice::ReadOnly) || back.readAll() != "EnableCpuMemArena=0\n") throw std::runtime_error("Could not read the engine options");
    OrvaneTtsConfig config;
    config.model = resourcesPath + QStringLiteral("/OrvaneOnnx/orvane-sherpa-int8.onnx");
    config.voices = resourcesPath + QStringLiteral("/OrvaneOnnx/voices.bin");
    config.tokens = resourcesPath + QStringLiteral("/OrvaneOnnx/tokens.txt");
    // The options file is passed by its path inside the provider string, so the scratch directory
    // must exist before the engine is created.
    config.provider = QStringLiteral("cpu:") + options;
    return config;
}

// Acknowledgements and cancellations take effect here instead of being queued, because the worker
// may be blocked in waitForAck() and not reading the queue. Once a dispose has been handled,
// messages are ignored without an answer.
void AnswerSpeechWorker::post(const QVariantMap &message) {
    const QString type = message.value(QStringLiteral("type")).toString();
    QMutexLocker lock(&mutex_);
    if (finished_) return;
    if (type == u"ack") {
        // An acknowledgement for another id is ignored, so a late one does not release a newer
        // request's wait.
        if (message.value(QStringLiteral("id")).toLongLong() == awaitedAckId_) {
            ackReleased_ = true;
            wake_.wakeAll();
        }
        return;
    }
    if (type == u"cancel") {
        // A cancel that arrives late, for a request already replaced, does not stop its successor.
        if (hasActiveRequest_ && message.value(QStringLiteral("requestId")).toLongLong() == activeRequestId_) {
            ++generation_;
            ackReleased_ = true;
            wake_.wakeAll();
        }
        return;
    }
    if (type == u"speak" || type == u"dispose") {
        // Raised before the message is queued, so the message carries the new number and earlier
        // ones are stale. Of two speak messages numbered 1 and 2, the first is skipped or cut
        // short. Other queued types keep the current number and interrupt nothing.
        ++generation_;
        hasActiveRequest_ = message.contains(QStringLiteral("requestId"));
        activeRequestId_ = message.value(QStringLiteral("requestId")).toLongLong();
        // Wakes a worker still waiting on the old request's chunk, which then finds itself stale.
        ackReleased_ = true;
        if (type == u"dispose") disposed_ = true;
    }
    queue_.push_back({message, generation_});
    wake_.wakeAll();
}

// Takes mutex_ itself, so it must not be called with the mutex held: a QMutex is not recursive.
bool AnswerSpeechWorker::isCurrent(quint64 generation) const {
    QMutexLocker lock(&mutex_);
    return generation == generation_ && !disposed_;
}

void AnswerSpeechWorker::run() {
    emit sent({{QStringLiteral("type"), QStringLiteral("port")}});
    for (;;) {
        Queued next;
        {
            // The lock covers only the removal from the queue, so post() is not blocked during
            // synthesis.
            QMutexLocker lock(&mutex_);
            while (queue_.empty()) wake_.wait(&mutex_);
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        handle(next.message, next.generation);
        if (next.message.value(QStringLiteral("type")).toString() == u"dispose") {
            QMutexLocker lock(&mutex_);
            finished_ = true;
            // Messages queued behind the dispose are dropped unanswered.
            queue_.clear();
            return;
        }
    }
}

QByteArray AnswerSpeechWorker::asset(const QString &key) const {
    QMutexLocker lock(&mutex_);
    const auto it = start_.assets.constFind(key);
    if (it == start_.assets.constEnd()) throw OrvaneFormatError("Missing bundled Orvane asset", key);
    return *it;
}

void AnswerSpeechWorker::release() {
    voice_.reset();
}

// Builds the voice in a local object and stores it at the end, so a failure leaves nothing half
// loaded and the next request tries again. Returns at once when the voice is there.
void AnswerSpeechWorker::prepare() {
    if (voice_ && voice_->engine) return;
    try {
        auto voice = std::make_unique<Voice>();
        if (!start_.resources.isEmpty()) {
            resourcesPath_ = start_.resources;
        } else {
            AnswerSpeechAssets assets(start_.support, [this](const QString &key) { return asset(key); });
            resourcesPath_ = assets.prepare(false);
        }
        const QString frontend = resourcesPath_ + QStringLiteral("/OrvaneFrontend/");
        orvane::AppleLexicon lexicon(orvane::jsonObject(readFile(frontend + QStringLiteral("us_lexicon_cache.json")), "Missing Apple lexicon group"));
        voice->bart = std::make_shared<orvane::BartG2p>(readFile(frontend + QStringLiteral("weights.safetensors")),
                                                        orvane::jsonObject(readFile(frontend + QStringLiteral("vocab.json")), "Invalid BART vocabulary"));
        voice->symbols = phonemeSymbols(readFile(resourcesPath_ + QStringLiteral("/OrvaneOnnx/tokens.txt")));
        // The callback holds its own share of the model, so the model lives as long as the front
        // end that calls it.
        std::shared_ptr<orvane::BartG2p> bart = voice->bart;
        voice->english.emplace(std::move(lexicon), [bart](const QString &word) { return bart->phonemes(bart->decode(word)); }, voice->symbols);
        // The directory outlives a failed attempt and is used again; it is made anew if it has
        // vanished.
        if (scratchDirectory_.isEmpty() || !QFileInfo(scratchDirectory_).isDir()) {
            QTemporaryDir scratch(start_.temporary + QStringLiteral("/answer-speech-XXXXXX"));
            if (!scratch.isValid()) throw std::runtime_error("Could not create the speech scratch directory");
            // Without this the directory would be deleted as soon as scratch goes out of scope.
            // The dispose branch of handle() removes it instead.
            scratch.setAutoRemove(false);
            scratchDirectory_ = scratch.path();
        }
        voice->engine = start_.engine(orvaneTtsConfig(resourcesPath_, scratchDirectory_), start_.nativeRoot);
        if (!voice->engine) throw std::runtime_error("No speech engine");
        voice_ = std::move(voice);
        // Drops the bundled bytes that are no longer needed but keeps the manifests, so asset()
        // still finds them when prepareMultilingual() prepares again. The lock comes this late
        // because asset() takes it too.
        QMutexLocker lock(&mutex_);
        for (auto it = start_.assets.begin(); it != start_.assets.end();) {
            if (it.key().endsWith(QLatin1String("/manifest.json")) || it.key() == u"native_models/orvane_sources.json") ++it;
            else it = start_.assets.erase(it);
        }
    } catch (...) {
        release();
        throw;
    }
}

// Needs prepare() to have run, as it uses voice_ untested. The message's assets are merged into
// start_.assets for asset() to serve, and the multilingual ones are dropped again on success and
// failure alike, so a retry that needs them has to bring them in its own message.
void AnswerSpeechWorker::prepareMultilingual(const QVariantMap &message) {
    if (voice_->multilingual) return;
    {
        QMutexLocker lock(&mutex_);
        const QVariantMap more = message.value(QStringLiteral("assets")).toMap();
        for (auto it = more.begin(); it != more.end(); ++it) start_.assets.insert(it.key(), it.value().toByteArray());
    }
    try {
        if (start_.resources.isEmpty()) {
            AnswerSpeechAssets assets(start_.support, [this](const QString &key) { return asset(key); });
            resourcesPath_ = assets.prepare(true);
        }
        const QString frontend = resourcesPath_ + QStringLiteral("/OrvaneFrontend/");
        nlohmann::ordered_json config =
            orvane::jsonObject(orvane::gunzip(readFile(frontend + QStringLiteral("g2p.json.gz")), kMaxG2pDataBytes), "Invalid Orvane multilingual vocabulary");
        if (config.contains("lexicon") && config["lexicon"].is_object()) {
            // handle() sends English text to voice_->english, so these lexicons would not be used
            // here.
            config["lexicon"].erase("en-us");
            config["lexicon"].erase("en-gb");
        }
        const QString sha = start_.multilingualSourceSha256.isEmpty() ? QString::fromLatin1(orvane::kMultilingualSourceSha256)
                                                                      : start_.multilingualSourceSha256;
        voice_->multilingual = std::make_unique<orvane::OrvaneMultilingualG2p>(readFile(frontend + QStringLiteral("multilingual.bin")),
                                                                               std::move(config), sha);
        // Later calls return at the top, so this is sent once per loaded voice.
        emit sent({{QStringLiteral("type"), QStringLiteral("multilingualReady")}});
    } catch (...) {
        QMutexLocker lock(&mutex_);
        for (auto it = start_.assets.begin(); it != start_.assets.end();)
            it = AnswerSpeechAssets::isMultilingualPath(it.key()) ? start_.assets.erase(it) : std::next(it);
        throw;
    }
    QMutexLocker lock(&mutex_);
    for (auto it = start_.assets.begin(); it != start_.assets.end();)
        it = AnswerSpeechAssets::isMultilingualPath(it.key()) ? start_.assets.erase(it) : std::next(it);
}

// speakChunk must have set awaitedAckId_ and cleared ackReleased_ beforehand. The wait has no time
// limit: it ends with the matching acknowledgement, a cancel of the active request, a new speak or
// a dispose. The result tells whether the request may go on.
bool AnswerSpeechWorker::waitForAck(quint64 generation) {
    QMutexLocker lock(&mutex_);
    while (!ackReleased_) wake_.wait(&mutex_);
    awaitedAckId_ = -1;
    return generation == generation_ && !disposed_;
}

// Closes a message with "done" or "error", unless its id is negative. A type other than speak and
// dispose only loads the voice. A request that was cancelled or replaced ends with "done", even if
// it failed on the way.
void AnswerSpeechWorker::handle(const QVariantMap &message, quint64 generation) {
    const QString type = message.value(QStringLiteral("type")).toString();
    const qint64 id = message.value(QStringLiteral("id")).toLongLong();
    const bool silent = id < 0;  // the destructor's own dispose
    auto send = [this, id, silent](const char *what) {
        if (!silent) emit sent({{QStringLiteral("type"), QString::fromLatin1(what)}, {QStringLiteral("id"), id}});
    };
    if (type == u"dispose") {
        try {
            // The engine goes before the directory that holds its options file.
            release();
            if (!scratchDirectory_.isEmpty() && QFileInfo(scratchDirectory_).isDir()) QDir(scratchDirectory_).removeRecursively();
            send("done");
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[AnswerSpeech] Worker dispose failed: ") + LogError::typeNameOf(e));
            send("error");
        }
        return;
    }
    const bool speak = type == u"speak";
    try {
        {
            QMutexLocker lock(&mutex_);
            if (disposed_) {
                // Unlocked before the signal, because a directly connected slot may call post(),
                // which takes the same mutex.
                lock.unlock();
                send("done");
                return;
            }
        }
        // Spares the loading for a request already replaced in the queue. The test is repeated
        // after prepare(), during which a newer message may have come in.
        if (speak && !isCurrent(generation)) {
            send("done");
            return;
        }
        prepare();
        if (!speak || !isCurrent(generation)) {
            send("done");
            return;
        }
        const QString text = message.value(QStringLiteral("text")).toString();
        const std::optional<AnswerSpeechVoice> voice = voiceOf(message.value(QStringLiteral("voice")));
        if (!voice) throw OrvaneArgumentError("voice");
        // Handed to the front ends, so they can ask during their own work whether to stop.
        const auto isCancelled = [this, generation] { return !isCurrent(generation); };
        const int speaker = answer_speech::infoOf(*voice).speakerId;
        const qint64 requestId = message.value(QStringLiteral("requestId")).toLongLong();
        int k = 0;
        // Synthesises, writes and hands over one chunk; false once the request stopped being current.
        auto speakChunk = [&](const std::vector<char32_t> &chunk) -> bool {
            if (!isCurrent(generation)) return false;
            OrvaneGenerationConfig config;
            config.speakerId = speaker;
            const OrvaneAudio audio = voice_->engine->generate(chunk, config);
            bool finite = !audio.samples.empty() && audio.sampleRate == kSampleRate;
            for (float s : audio.samples) finite = finite && std::isfinite(s);
            if (!finite) throw OrvaneFormatError("Invalid Orvane audio");
            // generate() gets no means to stop early, so the request is tested before and after
            // it.
            if (!isCurrent(generation)) return false;
            // The id and a running number keep names apart: id 12 gives 12-0.wav, then 12-1.wav.
            const QString path = scratchDirectory_ + u'/' + QString::number(id) + u'-' + QString::number(k++) + QStringLiteral(".wav");
            if (!writeWav(path, audio.samples, kSampleRate)) throw OrvaneFormatError("Could not write answer audio");
            {
                QMutexLocker lock(&mutex_);
                // The test and the two assignments below share one lock. If a cancel could come
                // between them, its ackReleased_ = true would be overwritten with false, and the
                // worker would wait for an acknowledgement that might not come.
                if (generation != generation_ || disposed_) {
                    lock.unlock();
                    QFile::remove(path);
                    return false;
                }
                // Set before the signal goes out, since the acknowledgement can arrive before
                // waitForAck() begins and would be ignored if the id did not match.
                awaitedAckId_ = id;
                ackReleased_ = false;
            }
            emit sent({{QStringLiteral("type"), QStringLiteral("chunk")}, {QStringLiteral("id"), id},
                       {QStringLiteral("requestId"), requestId}, {QStringLiteral("path"), path}});
            return waitForAck(generation);
        };
        if (*voice == AnswerSpeechVoice::english) {
            const orvane::FrontendResult result = voice_->english->phonemize(text, isCancelled);
            for (const auto &chunk : result.chunks)
                if (!speakChunk(chunk)) break;
        } else {
            prepareMultilingual(message);
            if (text.size() > kMaxAnswerUnits) throw OrvaneFormatError("Answer exceeds supported length");
            const QString language = answer_speech::languageOf(*voice);
            bool emitted = false;
            bool stopped = false;
            for (const QString &sentence : sentences(voice_->multilingual->normalize(text))) {
                if (stopped) break;
                if (sentence.trimmed().isEmpty()) continue;
                // Ends up in the handler below, which answers a stale request with "done" and logs
                // nothing.
                if (isCancelled()) throw OrvaneStateError("Speech request cancelled");
                // Phonemes missing from the tokens file are dropped. A sentence may keep none; it
                // then gives no chunks and the loop goes on.
                std::vector<char32_t> kept;
                for (uint c : voice_->multilingual->phonemize(sentence, language, isCancelled).toUcs4())
                    if (voice_->symbols.count(char32_t(c))) kept.push_back(char32_t(c));
                for (const auto &chunk : answer_speech::answerSpeechChunks(kept)) {
                    if (isCancelled()) throw OrvaneStateError("Speech request cancelled");
                    // Set before speaking, so a request stopped during its first chunk is not
                    // taken for one without speakable words.
                    emitted = true;
                    if (!speakChunk(chunk)) {
                        stopped = true;
                        break;
                    }
                }
            }
            if (!emitted) throw OrvaneFormatError("No speakable words");
        }
        send("done");
    } catch (const std::exception &e) {
        // Only the type reaches the log, never the text being read.
        if (isCurrent(generation)) {
            logger().w(QStringLiteral("[AnswerSpeech] Worker request failed: ") + LogError::typeNameOf(e));
            send("error");
        } else {
            send("done");
        }
    }
}
