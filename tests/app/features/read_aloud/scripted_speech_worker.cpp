// The speech worker's child process with scripted engines, for the tests of the App's side:
// "tone" answers 0.1 s of a 24 kHz tone per chunk, "crash" aborts at the first synthesis, "hang"
// never returns from it, "library" is this build's engine (its preparation fails).
// `--outside=PATH` is no worker at all: it answers every "speak" with a chunk at PATH.
#include "features/read_aloud/speech_worker_main.h"

#include "orvane_fixtures.h"

#include "features/read_aloud/speech_worker_protocol.h"
#include "framing/frame_buffer.h"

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

int handOverOutside(const QString &path) {
    rozi::framing::FrameBuffer buffer{{}, speech_worker::kToWorkerFrameLimit};
    char bytes[65536];
    ssize_t n;
    while ((n = ::read(STDIN_FILENO, bytes, sizeof bytes)) > 0) {
        for (const std::string &frame : rozi::framing::takeFrames(buffer, reinterpret_cast<const uint8_t *>(bytes), size_t(n))) {
            const QVariantMap message = speech_worker::decodeMessage(frame).value_or(QVariantMap());
            const QString type = message.value("type").toString();
            const qint64 id = message.value("id").toLongLong();
            if (type == u"prepare") send({{"type", "done"}, {"id", id}});
            if (type == u"speak") send({{"type", "chunk"}, {"id", id}, {"requestId", message.value("requestId")}, {"path", path}});
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--outside=", 0) == 0) return handOverOutside(QString::fromLocal8Bit(argv[i] + 10));
    return speechWorkerMain(argc, argv,
                            {{"tone", &make<Tone>}, {"crash", &make<Crash>}, {"hang", &make<Hang>}, {"library", &AnswerSpeechWorker::libraryEngine}},
                            QString::fromLatin1(orvane_fixtures::kSourceSha256));
}
