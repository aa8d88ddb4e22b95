// The speech worker's child process with scripted engines, for the tests of the App's side:
// "tone" answers 0.1 s of a 24 kHz tone per chunk, "crash" aborts at the first synthesis, "hang"
// never returns from it, "library" is this build's engine (its preparation fails).
#include "features/read_aloud/speech_worker_main.h"

#include "orvane_fixtures.h"

#include <QThread>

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

}  // namespace

int main(int argc, char **argv) {
    return speechWorkerMain(argc, argv,
                            {{"tone", &make<Tone>}, {"crash", &make<Crash>}, {"hang", &make<Hang>}, {"library", &AnswerSpeechWorker::libraryEngine}},
                            QString::fromLatin1(orvane_fixtures::kSourceSha256));
}
