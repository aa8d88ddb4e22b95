/*
 * Runs a helper process that reads framed requests from a control socket, hands model operations
 * one at a time to a worker thread and writes replies to the same socket. helper_main() starts the
 * worker, sends a greeting and stays in receiveLoop(), which passes each decoded request to
 * dispatch(). HelperState is shared by both threads: operationLock guards the current operation,
 * queueLock the requests and passed descriptors, writeLock the socket's output; operationLock is
 * taken before either of the others. Streamed frames may be held for a short window and leave with
 * the next frame or when a timer expires. A shutdown request returns through helper_main(), while
 * errors in the loop end the process on the spot.
 */
#include "helper_main.h"

#include "helper_worker.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/types.h>
#include <unistd.h>

namespace rozi::local_ai_helper {
namespace {

constexpr size_t kReceiveBytes = 65536;
// The largest int, 2147483647, so that the later cast of the descriptor number loses nothing.
constexpr uint64_t kMaxControlFd = (1ull << 31) - 1;

// The variable must equal the whole value; when it is unset, no fault matches.
bool faultIs(std::string_view value) {
    const char *fault = std::getenv("ROZI_LOCAL_AI_HELPER_FAULT");
    return fault != nullptr && value == fault;
}

uint64_t epochOfRole(const HelperState &state, int role) {
    return role == kEmbedding ? state.embeddingEpoch.load(std::memory_order_acquire)
                              : state.generationEpoch.load(std::memory_order_acquire);
}

bool startsOperation(int type) {
    switch (type) {
    case kLoad: case kGenerate: case kTokenize: case kUnload: case kGenerationProbe: case kEmbeddingLoad:
    case kEmbed: case kEmbeddingUnload:
        return true;
    default:
        return false;
    }
}

// Queues the operation (taking the request's fields) and gives it its native handle; the caller
// holds the operation and queue locks.
void queueOperation(HelperState &state, HelperRequest &request) {
    // One operation at a time: the host must not send the next while this one is still registered
    // or queued. Id 0 is refused as well.
    if (state.operation != nullptr || !state.requests.empty() || request.operationId == 0)
        throw RoziLocalAiProtocolError("operation_active");
    const bool isLoad = request.type == kLoad || request.type == kEmbeddingLoad;
    const uint64_t epoch = epochOfRole(state, request.role);
    // A load names the epoch it will create, other operations the one they rely on. With the
    // role's epoch at 4, a load must say 5 and a generate 4; anything else was meant for another
    // model. The epoch itself is not advanced here.
    if (request.modelEpoch != (isLoad ? epoch + 1 : epoch)) throw RoziLocalAiProtocolError("stale_model_epoch");
    int fd = -1;
    if (isLoad) {
        if (state.descriptors.empty()) throw RoziLocalAiProtocolError("missing_model_fd");
        // Only looked at for now. It leaves the list once the request is queued, so if a step in
        // between throws, the descriptor still has exactly one owner.
        fd = state.descriptors.front();
    }
    rozi_llama_operation *handle = rozi_llama_operation_create(request.operationId);
    if (handle == nullptr) throw std::runtime_error("operation handle unavailable");
    // Copied out first, because the request is moved from below.
    const uint64_t operationId = request.operationId;
    const uint64_t modelEpoch = request.modelEpoch;
    const int role = request.role;
    try {
        state.requests.push_back(QueuedRequest{std::move(request), fd});
    } catch (...) {
        rozi_llama_operation_free(handle);
        throw;
    }
    // Nothing from here on throws, so the operation is registered either completely or not at all.
    if (isLoad) state.descriptors.pop_front();
    state.operation = handle;
    state.operationId = operationId;
    state.operationModelEpoch = modelEpoch;
    state.operationRole = role;
}

void acceptOperation(HelperState &state, HelperRequest &request) {
    {
        // Code that needs both locks must take them in this order, or the two threads can
        // deadlock.
        std::lock_guard opLock(state.operationLock);
        std::lock_guard queueLock(state.queueLock);
        queueOperation(state, request);
    }
    // Woken after the locks are released, the worker does not block at once on the queue lock.
    state.wake.notify_one();
}

void cancelOperation(HelperState &state, const HelperRequest &request) {
    std::lock_guard opLock(state.operationLock);
    // Id, epoch and role must all match. A cancel can cross with the end of its operation, so a
    // mismatch is no protocol error: it is ignored and gets no acknowledgement.
    if (state.operation == nullptr || request.operationId != state.operationId ||
        request.modelEpoch != state.operationModelEpoch || request.role != state.operationRole)
        return;
    // Under this test fault the cancel is dropped entirely, neither passed on nor acknowledged.
    if (faultIs("miss_cancel_ack")) return;
    rozi_llama_operation_cancel(state.operation);
    HelperMessage ack;
    ack.type = kCancelAck;
    ack.helperEpoch = state.helperEpoch;
    ack.modelEpoch = request.modelEpoch;
    ack.operationId = request.operationId;
    ack.role = request.role;
    send_frame(state, ack);
}

// The flag is set under the queue lock so that a worker checking it under that lock cannot miss
// the wake-up. The lock is released before the join, as the worker may need it to finish.
void stopWorker(HelperState &state) {
    {
        std::lock_guard queueLock(state.queueLock);
        state.stop = true;
    }
    state.wake.notify_all();
    if (state.worker.joinable()) state.worker.join();
}

int shutdownHelper(HelperState &state) {
    {
        // The lock covers just the check, since joining the worker with it held could deadlock. No
        // operation can slip in afterwards: they are queued only from this same thread.
        std::lock_guard opLock(state.operationLock);
        if (state.operation != nullptr) throw RoziLocalAiProtocolError("operation_active");
    }
    stopWorker(state);
    destroy_helper_state(state);
    return kExitOk;
}

// Returns an exit code when the frame ends the program. An operation takes the request's fields.
std::optional<int> dispatch(HelperState &state, HelperRequest &request) {
    if (request.helperEpoch != state.helperEpoch) throw RoziLocalAiProtocolError("stale_helper_epoch");
    // Answered on the receiving thread without the operation lock, so the host gets a reply while
    // the worker is busy. The epoch reported is that of the generation model.
    if (request.type == kHealth) {
        HelperMessage reply;
        reply.type = kHealthReply;
        reply.helperEpoch = state.helperEpoch;
        reply.modelEpoch = state.generationEpoch.load(std::memory_order_acquire);
        reply.operationId = request.operationId;
        reply.role = kControl;
        reply.fields = {{"healthy", true}};
        send_frame(state, reply);
        return std::nullopt;
    }
    if (startsOperation(request.type)) {
        acceptOperation(state, request);
        return std::nullopt;
    }
    if (request.type == kCancel) {
        cancelOperation(state, request);
        return std::nullopt;
    }
    if (request.type == kShutdown) return shutdownHelper(state);
    throw RoziLocalAiProtocolError("unexpected_message_type");
}

// Takes the first passed descriptor of the message and closes any others, so none leaks.
int takeDescriptor(msghdr &msg) {
    int taken = -1;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // The payload size divided by the size of an int. On 64-bit Linux the header takes 16
        // bytes, so a length of 24 means (24 - 16) / 4 = 2 descriptors.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd = -1;
            // Copied bytewise because CMSG_DATA is not guaranteed to be aligned for an int.
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            if (taken < 0) {
                taken = fd;
            } else {
                ::close(fd);
            }
        }
    }
    return taken;
}

// Leaves without destructors, exit handlers or joining the worker, which may be deep in a
// computation.
[[noreturn]] void exitNow(int code) { ::_exit(code); }

// Sends the held frames once the oldest has waited the batching window; a model that stalls in
// the middle of a reply makes no next frame to carry them.
void flushHeldWhenDue(HelperState &state) {
    uint64_t expirations = 0;
    // Reading clears the expiry, or poll would report it again at once. The descriptor is
    // non-blocking, so if the timer was stopped or set anew meanwhile, the read just fails and
    // nothing waits.
    while (::read(state.flushTimerFd, &expirations, sizeof expirations) < 0 && errno == EINTR) {
    }
    flush_held_frames_when_due(state, std::chrono::steady_clock::now());
}

// Waits until the control socket has data, an end or an error, sending held frames when their
// timer expires meanwhile. A reader blocked inside recvmsg is also woken each time the host drains
// what the worker wrote (the socket's space wakeup); that would wake this thread once per streamed
// token. poll wakes only for what it asked for.
void waitReadable(HelperState &state) {
    pollfd p[2] = {{state.controlFd, POLLIN, 0}, {state.flushTimerFd, POLLIN, 0}};
    for (;;) {
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;  // the receive that follows reports the failure
        }
        if (p[1].revents != 0) flushHeldWhenDue(state);
        // Hang-up and error bits end the wait as well; poll reports them unasked and the receive
        // tells them apart.
        if (p[0].revents != 0) return;
    }
}

int receiveLoop(HelperState &state) {
    FrameBuffer frames;
    std::vector<uint8_t> buffer(kReceiveBytes);
    // CMSG_SPACE rounds up for alignment: on 64-bit Linux 20 bytes become 24, which leaves room
    // for a second descriptor. takeDescriptor() therefore has to deal with more than one.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    for (;;) {
        iovec iov{buffer.data(), buffer.size()};
        // Built anew on each pass, because recvmsg overwrites the control length with what it
        // received.
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        waitReadable(state);
        const ssize_t n = ::recvmsg(state.controlFd, &msg, MSG_CMSG_CLOEXEC);
        if (n == 0) exitNow(kExitPeerClosed);
        if (n < 0) exitNow(kExitReceiveFailed);
        const int fd = takeDescriptor(msg);
        if (fd >= 0) {
            try {
                // The descriptor is listed before the bytes it came with are decoded, so a load
                // request among them finds it.
                std::lock_guard queueLock(state.queueLock);
                state.descriptors.push_back(fd);
            } catch (...) {
                ::close(fd);
                exitNow(kExitStartFailed);
            }
        }
        try {
            std::vector<HelperRequest> requests = decode_frames(frames, buffer.data(), static_cast<size_t>(n));
            for (HelperRequest &request : requests) {
                // Only a shutdown gives a code. The state is already torn down by then, so
                // requests behind it in the same batch must not be dispatched.
                if (auto code = dispatch(state, request)) return *code;
            }
        } catch (const RoziLocalAiProtocolError &) {
            exitNow(kExitProtocolViolation);
        } catch (...) {
            exitNow(kExitDispatchFailed);
        }
    }
}

}  // namespace

// For "--control-fd=7" the name has 10 characters, so '=' is at index 12 and the digits start at
// 13. `out` is written only on success.
bool parse_numeric_argument(std::string_view argument, std::string_view name, uint64_t &out) {
    if (argument.size() < name.size() + 3 || argument.substr(0, 2) != "--" || argument.substr(2, name.size()) != name ||
        argument[2 + name.size()] != '=')
        return false;
    const std::string_view digits = argument.substr(3 + name.size());
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        // Checks before multiplying, so the value cannot wrap. After 1844674407370955161 a final 5
        // still fits and gives UINT64_MAX, while a 6 is refused.
        if (value > (UINT64_MAX - d) / 10) return false;
        value = value * 10 + d;
    }
    out = value;
    return true;
}

bool send_frame(HelperState &state, HelperMessage message) {
    // Setting a key needs an object, so other field values are replaced by an empty one. Every
    // frame sent through here carries the flag below.
    if (!message.fields.is_object()) message.fields = nlohmann::json::object();
    message.fields["runtimePoisoned"] = rozi_llama_is_unsupported() != 0;
    std::vector<uint8_t> bytes;
    try {
        bytes = encode_frame(std::move(message));
    } catch (const std::exception &) {
        return false;  // a frame the helper would itself refuse never reaches the socket
    }
    return send_encoded(state, bytes.data(), bytes.size());
}

namespace {

// Sets the flush timer to `deadline` on the monotonic clock (steady_clock's), or stops it.
void armFlushTimer(HelperState &state, std::optional<std::chrono::steady_clock::time_point> deadline) {
    // The zeroed interval makes the timer fire once only, and an all-zero value stops it.
    itimerspec spec{};
    if (deadline) {
        const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline->time_since_epoch()).count();
        // Zero would stop the timer; the clock's own start is long past anyway.
        spec.it_value.tv_sec = static_cast<time_t>(since / 1000000000);
        // A deadline of 5300000000 ns becomes 5 s and 300000000 ns.
        spec.it_value.tv_nsec = static_cast<long>(since % 1000000000);
        if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
    }
    ::timerfd_settime(state.flushTimerFd, deadline ? TFD_TIMER_ABSTIME : 0, &spec, nullptr);
}

// A stream socket may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
// peer into a failed send instead of a signal.
bool writeAll(int fd, const uint8_t *bytes, size_t length) {
    size_t at = 0;
    while (at < length) {
        const ssize_t n = ::send(fd, bytes + at, length - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// Under the write lock: the held frames, then these bytes, in one write when memory allows.
bool writeAfterHeld(HelperState &state, const uint8_t *bytes, size_t length) {
    std::string &held = state.heldFrames;
    if (held.empty()) return writeAll(state.controlFd, bytes, length);
    armFlushTimer(state, std::nullopt);  // what it waited for goes out now
    bool ok = true;
    try {
        held.append(reinterpret_cast<const char *>(bytes), length);
    } catch (const std::bad_alloc &) {
        // A failed append leaves the held text as it was, so it can go out first and the frames
        // keep their order.
        ok = writeAll(state.controlFd, reinterpret_cast<const uint8_t *>(held.data()), held.size());
        held.clear();
        return writeAll(state.controlFd, bytes, length) && ok;
    }
    ok = writeAll(state.controlFd, reinterpret_cast<const uint8_t *>(held.data()), held.size());
    held.clear();
    return ok;
}

}  // namespace

// Held frames leave ahead of these bytes, so the host sees frames in the order they were sent,
// streamed or not.
bool send_encoded(HelperState &state, const uint8_t *bytes, size_t length) {
    std::lock_guard lock(state.writeLock);
    return writeAfterHeld(state, bytes, length);
}

bool send_stream_frame(HelperState &state, const std::string &frame, bool streaming,
                       std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(state.writeLock);
    std::string &held = state.heldFrames;
    // The window counts from the oldest held frame, so a steady stream cannot put off the write
    // for ever. The first frame at or past its end is written together with those held, as is a
    // non-streaming frame at any time. True for a held frame means that it was kept, not that it
    // was written.
    if (streaming && (held.empty() || now - state.heldSince < kTokenBatchWindow)) {
        try {
            // Must be read before the append, which makes the text non-empty. Only the first frame
            // sets the timer.
            const bool first = held.empty();
            held.append(frame);
            if (first) {
                state.heldSince = now;
                armFlushTimer(state, now + kTokenBatchWindow);
            }
            return true;
        } catch (const std::bad_alloc &) {
            // Without room to hold it, the frame is written now.
        }
    }
    return writeAfterHeld(state, reinterpret_cast<const uint8_t *>(frame.data()), frame.size());
}

void flush_held_frames_when_due(HelperState &state, std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(state.writeLock);
    std::string &held = state.heldFrames;
    // Another send may have carried the frames out between the timer's expiry and taking the lock.
    if (held.empty()) return;
    // A newer batch may have begun since the timer fired. The timer fires once, so it has to be
    // set again for that batch's own deadline.
    if (now - state.heldSince < kTokenBatchWindow) {
        armFlushTimer(state, state.heldSince + kTokenBatchWindow);  // woken early: wait for the rest
        return;
    }
    writeAll(state.controlFd, reinterpret_cast<const uint8_t *>(held.data()), held.size());
    held.clear();
}

// Hangs the calling thread for good when the fault variable names this phase. The loop is needed
// because nanosleep returns after its hour, or sooner on a signal.
void check_fault_injection(std::string_view phase) {
    if (!faultIs(phase)) return;
    for (;;) {
        timespec step{3600, 0};
        ::nanosleep(&step, nullptr);
    }
}

// Call it only when the worker has been joined, since it releases the models the worker uses. The
// state object and the backend are left to the caller.
void destroy_helper_state(HelperState &state) {
    release_generation_model(state);
    release_embedding_model(state);
    std::lock_guard queueLock(state.queueLock);
    // Load requests the worker never took still own their descriptor; other requests hold -1.
    for (const QueuedRequest &q : state.requests)
        if (q.fd >= 0) ::close(q.fd);
    state.requests.clear();
    for (int fd : state.descriptors) ::close(fd);
    state.descriptors.clear();
}

int helper_main(int argc, char **argv) {
    init_message_type_names();
    // setpgid fails for a session leader, which already heads its own group; that case is accepted
    // by the second test.
    if (::setpgid(0, 0) != 0 && ::getpgrp() != ::getpid()) return kExitNoProcessGroup;
    if (argc <= 1) return kExitUsage;
    bool haveEpoch = false;
    bool haveFd = false;
    uint64_t epoch = 0;
    uint64_t fd = 0;
    for (int i = 1; i < argc; ++i) {
        uint64_t value = 0;
        if (parse_numeric_argument(argv[i], "helper-epoch", value)) {
            epoch = value;
            haveEpoch = true;
        } else if (parse_numeric_argument(argv[i], "control-fd", value)) {
            fd = value;
            haveFd = true;
        } else {
            // The result is ignored, so unknown or malformed arguments are passed over. A missing
            // required one is caught below.
            parse_numeric_argument(argv[i], "parent-pid", value);  // accepted, not used
        }
    }
    if (!haveEpoch || epoch == 0 || !haveFd || fd > kMaxControlFd) return kExitUsage;
    std::signal(SIGPIPE, SIG_IGN);

    auto *state = new (std::nothrow) HelperState;
    if (state == nullptr) return kExitStartFailed;
    state->helperEpoch = epoch;
    state->controlFd = static_cast<int>(fd);
    // The clock must be the one steady_clock uses, as deadlines are set as absolute times.
    // flushHeldWhenDue() relies on the timer being non-blocking.
    state->flushTimerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (state->flushTimerFd < 0) {
        std::fputs("timerfd_create failed\n", stderr);
        delete state;
        return kExitStartFailed;
    }

    rozi_llama_backend_init();
    state->backendInitialised = true;
    try {
        state->worker = std::thread(worker_thread_entry, state);
    } catch (const std::exception &) {
        std::fputs("thread constructor failed\n", stderr);
        rozi_llama_backend_free();
        delete state;
        return kExitStartFailed;
    }
    HelperMessage hello;
    hello.type = kHello;
    hello.helperEpoch = epoch;
    hello.role = kControl;
    hello.fields = {{"pid", static_cast<int64_t>(::getpid())}, {"jobHandle", 0},
                    {"unsupported", rozi_llama_is_unsupported() != 0}};
    // A helper whose greeting cannot reach the host is of no use to it.
    if (!send_frame(*state, hello)) {
        // The order matters: the worker stops using the models, then they are released, then the
        // backend goes, and the state last.
        stopWorker(*state);
        destroy_helper_state(*state);
        rozi_llama_backend_free();
        delete state;
        return kExitStartFailed;
    }
    // Returns only after shutdownHelper() has joined the worker and released the models, so the
    // backend can be freed next.
    const int code = receiveLoop(*state);
    if (state->backendInitialised) rozi_llama_backend_free();
    delete state;
    return code;
}

}  // namespace rozi::local_ai_helper
