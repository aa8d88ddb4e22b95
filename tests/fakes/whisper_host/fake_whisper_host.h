#pragma once

// The scripted host Whisper functions. Tests queue decode outcomes and read the call log; decodes run
// on the engine's worker threads, so everything here is locked.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fake_whisper {

struct Token {
    std::optional<std::string> text;  // none: a null text pointer
    int64_t t0 = 0;
    int64_t t1 = 0;
    bool special = false;
};

struct Segment {
    std::optional<std::string> text;  // none: a null text pointer
    int64_t t0 = 0;
    int64_t t1 = 0;
    std::vector<Token> tokens;
};

struct Decode {
    int32_t status = 0;
    std::vector<Segment> segments;
};

// Resets the script: no queued decodes (a decode then succeeds with no segments), every init succeeds.
void reset();
// Inits of paths that contain `part` return null.
void failInitFor(const std::string &part);
// The n-th init call from now (1 = the next) returns null.
void failInitCall(int n);
// The GPU backend run_whisper_gpu_backend names, empty for none; "Metal" after reset.
void setGpuBackend(const std::string &backend);
void queueDecode(Decode decode);
// While closed, decodes wait (on their worker thread) until the gate opens.
void setDecodeGate(bool open);
int decodesWaiting();
// "init <file name> gpu=<0|1> flash=<0|1> -> #<id>|null", "free #<id>", "full|short|timed #<id> n=<samples> lang=<l> prompt=<p>",
// "vad <0|1> <path or null> <threshold>"; reads of results are not logged.
std::vector<std::string> calls();
int liveContexts();

}  // namespace fake_whisper
