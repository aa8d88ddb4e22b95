// The speech worker's child process with scripted engines, for the tests of the App's side:
// "tone" answers 0.1 s of a 24 kHz tone per chunk, "crash" aborts at the first synthesis, "hang"
// never returns from it, "library" is this build's engine (its preparation fails).
// `--outside=PATH` is no worker at all: it answers every "speak" with a chunk at PATH.
// `--flood` is no worker either: it answers every "speak" with three chunks in its scratch
// directory without waiting for an "ack".
#include "features/read_aloud/speech_worker_main.h"

#include "orvane_fixtures.h"

#include "features/read_aloud/speech_worker_protocol.h"
#include "framing/frame_buffer.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <unistd.h>

#include <cmath>
#include <cstdlib>

namespace {

struct Tone : OrvaneSpeechEngine {
    OrvaneAudio generate(const std::vector<char32_t> &, const OrvaneGenerationConfig &) override {
        OrvaneAudio audio;
        audio.sampleRate = 24000;
        for (int i = 0; i < 2400; ++i) audio.samples.push_back(0.3f * std::sin(float(i) * 0.1f));
        return audio;
    }
};

struct Crash : OrvaneSpeechEngine {
    OrvaneAudio generate(const std::vector<char32_t> &, const OrvaneGenerationConfig &) override { std::abort(); }
};

struct Hang : OrvaneSpeechEngine {
    OrvaneAudio generate(const std::vector<char32_t> &, const OrvaneGenerationConfig &) override {
        for (;;) QThread::sleep(1);
    }
};

template <typename Engine>
std::unique_ptr<OrvaneSpeechEngine> make(const OrvaneTtsConfig &, const QString &) {
    return std::make_unique<Engine>();
}

void send(const QVariantMap &message) {
    const std::string frame = speech_worker::encodeFrame(message, speech_worker::kFromWorkerFrameLimit);
    if (::write(STDOUT_FILENO, frame.data(), frame.size()) < 0) std::exit(1);
}

// 0.1 s of silence as a chunk file the App accepts.
bool writeSilence(const QString &path) {
    const quint32 dataBytes = 4800;
    QByteArray wav("RIFF", 4);
    auto u32 = [&wav](quint32 v) { wav.append(char(v & 0xff)).append(char((v >> 8) & 0xff)).append(char((v >> 16) & 0xff)).append(char(v >> 24)); };
    auto u16 = [&wav](quint16 v) { wav.append(char(v & 0xff)).append(char(v >> 8)); };
    u32(36 + dataBytes);
    wav.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(24000);
    u32(48000);
    u16(2);
    u16(16);
    wav.append("data");
    u32(dataBytes);
    wav.append(QByteArray(int(dataBytes), '\0'));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(wav) == wav.size();
}

// Stands in for the worker: `outside` names the one chunk file of every "speak", else three are
// written in the scratch directory and handed over at once.
int misbehave(const QString &outside) {
    rozi::framing::FrameBuffer buffer{{}, speech_worker::kToWorkerFrameLimit};
    QString scratch;
    char bytes[65536];
    ssize_t n;
    while ((n = ::read(STDIN_FILENO, bytes, sizeof bytes)) > 0) {
        for (const std::string &frame : rozi::framing::takeFrames(buffer, reinterpret_cast<const uint8_t *>(bytes), size_t(n))) {
            const QVariantMap message = speech_worker::decodeMessage(frame).value_or(QVariantMap());
            const QString type = message.value("type").toString();
            const qint64 id = message.value("id").toLongLong();
            if (type == u"start") {
                scratch = message.value("temporary").toString() + QStringLiteral("/answer-speech-flood");
                QDir().mkpath(scratch);
            }
            if (type == u"prepare") send({{"type", "done"}, {"id", id}});
            if (type != u"speak") continue;
            if (!outside.isEmpty()) {
                send({{"type", "chunk"}, {"id", id}, {"requestId", message.value("requestId")}, {"path", outside}});
                continue;
            }
            for (int k = 0; k < 3; ++k) {
                const QString path = scratch + u'/' + QString::number(id) + u'-' + QString::number(k) + QStringLiteral(".wav");
                if (!writeSilence(path)) return 1;
                send({{"type", "chunk"}, {"id", id}, {"requestId", message.value("requestId")}, {"path", path}});
            }
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]).rfind("--outside=", 0) == 0) return misbehave(QString::fromLocal8Bit(argv[i] + 10));
        if (std::string(argv[i]) == "--flood") return misbehave({});
    }
    return speechWorkerMain(argc, argv,
                            {{"tone", &make<Tone>}, {"crash", &make<Crash>}, {"hang", &make<Hang>}, {"library", &AnswerSpeechWorker::libraryEngine}},
                            QString::fromLatin1(orvane_fixtures::kSourceSha256));
}
