// State of one helper process, shared by the reader (main) thread and the worker thread.
#pragma once

#include "helper_plan.h"
#include "helper_protocol.h"

#include <rozi_llama.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace rozi::local_ai_helper {

struct QueuedRequest {
    HelperRequest request;
    int fd = -1;  // the model-file descriptor a load took
};

// Worker-owned: the loaded generation model and its context.
struct GenerationSlot {
    rozi_llama_model *model = nullptr;
    rozi_llama_context *context = nullptr;
    FILE *file = nullptr;
    ModelFacts facts;
    int32_t trainingLength = 0;
    int32_t batchSize = 0;
    int32_t contextLength = 0;
    uint64_t reservedBytes = 0;
    bool growing = false;
};

struct EmbeddingSlot {
    rozi_llama_model *model = nullptr;
    rozi_llama_context *context = nullptr;
    FILE *file = nullptr;
};

struct ProbeCache {
    bool probed = false;
    bool hasGpu = false;
    bool unsupported = false;
};

struct HelperState {
    uint64_t helperEpoch = 0;
    int controlFd = -1;

    std::mutex writeLock;
    // Under writeLock: frames of a running reply held back to go out with the next write, and
    // when the first of them was held.
    std::string heldFrames;
    std::chrono::steady_clock::time_point heldSince;
    // A monotonic timer the reader thread waits on beside the socket: armed for the end of the
    // batching window while frames are held, so that they go out even when the model stalls.
    int flushTimerFd = -1;

    std::mutex queueLock;
    std::condition_variable wake;
    std::deque<QueuedRequest> requests;
    std::deque<int> descriptors;

    std::thread worker;
    bool stop = false;  // under queueLock
    bool backendInitialised = false;

    std::mutex operationLock;
    rozi_llama_operation *operation = nullptr;  // under operationLock
    uint64_t operationId = 0;
    uint64_t operationModelEpoch = 0;
    int operationRole = kControl;

    std::atomic<uint64_t> generationEpoch{0};
    std::atomic<uint64_t> embeddingEpoch{0};

    GenerationSlot generation;
    EmbeddingSlot embedding;
    ProbeCache probe;

    // The request the worker is running; read by the library's callbacks on the worker thread.
    const HelperRequest *running = nullptr;
    // Worker-owned: the framed bytes of the latest streamed piece and of the latest phase report,
    // kept to reuse their capacity.
    std::string tokenFrame;
    std::string progressFrame;
    // Worker-owned: when the running generation's latest piece came (the clock's epoch before the
    // first), and its bytes written so far while they still end inside the first character.
    std::chrono::steady_clock::time_point lastTokenAt;
    std::string unshownBytes;
    bool textShown = false;
};

}  // namespace rozi::local_ai_helper
