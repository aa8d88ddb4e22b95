/*
 * Runs a helper program as a child process on one end of a Unix stream socket pair and exchanges
 * JSON frames with it. Each outgoing payload gets a four-byte big-endian length in front; incoming
 * bytes gather in pending_ until a whole frame can be cut off, so leftovers carry over between
 * calls. Waits give up at a steady-clock deadline. The child's exit is collected once and
 * remembered through reaped_, which is checked before the pid is used again.
 */
#include "helper_host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rozi::helper_test {
namespace {

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int countOf(const std::vector<Json> &frames, const std::string &type) {
    int n = 0;
    for (const auto &f : frames) n += f["type"] == type;
    return n;
}

// Both ends are close-on-exec, so the helper doesn't inherit the host's end. The host closes its
// copy of the child's end after the fork, which lets recv report end of stream once the helper is
// gone.
HelperHost::HelperHost(HelperProcessOptions options) : options_(std::move(options)) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    socket_ = fds[0];
    const int child = fds[1];
    std::vector<std::string> args{options_.executable};
    if (options_.defaultArguments) {
        args.push_back("--helper-epoch=" + std::to_string(options_.helperEpoch));
        args.push_back("--control-fd=" + std::to_string(child));
        args.push_back("--parent-pid=" + std::to_string(::getpid()));
    }
    // These follow the default arguments when defaultArguments is true and stand alone when it is
    // false.
    for (auto &a : options_.arguments) {
        std::string arg = a;
        // "{fd}" stands for the child's socket number.
        if (const auto at = arg.find("{fd}"); at != std::string::npos) arg.replace(at, 4, std::to_string(child));
        args.push_back(arg);
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::fcntl(child, F_SETFD, 0);  // the helper inherits its end
        for (const auto &[k, v] : options_.environment) ::setenv(k.c_str(), v.c_str(), 1);
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(child);
}

HelperHost::~HelperHost() {
    if (!reaped_ && pid_ > 0) kill();
    if (socket_ >= 0) ::close(socket_);
}

Json HelperHost::message(const std::string &type, const std::string &role, uint64_t modelEpoch, uint64_t operationId,
                         Json fields) const {
    // Envelope keys are written after the fields, so they win over fields of the same name.
    // Anything but an object is dropped.
    Json m = fields.is_object() ? std::move(fields) : Json::object();
    m["type"] = type;
    m["protocolVersion"] = 3;
    m["role"] = role;
    m["helperEpoch"] = options_.helperEpoch;
    m["modelEpoch"] = modelEpoch;
    m["operationId"] = operationId;
    return m;
}

// A 300-byte text starts with the bytes 00 00 01 2C. The text is not checked, so malformed JSON
// can be framed too.
std::vector<uint8_t> HelperHost::frameOfText(const std::string &text) {
    std::vector<uint8_t> out(4 + text.size());
    const auto n = static_cast<uint32_t>(text.size());
    out[0] = uint8_t(n >> 24);
    out[1] = uint8_t(n >> 16);
    out[2] = uint8_t(n >> 8);
    out[3] = uint8_t(n);
    std::memcpy(out.data() + 4, text.data(), text.size());
    return out;
}

std::vector<uint8_t> HelperHost::frame(const Json &payload) { return frameOfText(payload.dump()); }

void HelperHost::sendBytes(const std::vector<uint8_t> &bytes, int fd) {
    size_t at = 0;
    bool fdSent = fd < 0;
    do {
        iovec iov{const_cast<uint8_t *>(bytes.data()) + at, bytes.size() - at};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        if (!fdSent) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr *c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
        }
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test process.
        const ssize_t n = ::sendmsg(socket_, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the helper is gone; the test sees that through waitExit
        }
        // After a short write the rest goes out without the descriptor; attaching it again would
        // hand the helper a second copy.
        fdSent = true;
        at += static_cast<size_t>(n);
    } while (at < bytes.size());
}

// The guard covers the whole call, however many reads a frame takes. A complete buffered frame is
// returned without consulting the clock; a partial one stays in pending_ for the next call.
std::optional<Json> HelperHost::next(int guardMs) {
    const int64_t deadline = nowMs() + guardMs;
    for (;;) {
        if (pending_.size() >= 4) {
            const uint32_t n = (uint32_t(pending_[0]) << 24) | (uint32_t(pending_[1]) << 16) |
                               (uint32_t(pending_[2]) << 8) | uint32_t(pending_[3]);
            if (pending_.size() >= 4 + size_t(n)) {
                Json j = Json::parse(pending_.begin() + 4, pending_.begin() + 4 + n);
                pending_.erase(pending_.begin(), pending_.begin() + 4 + n);
                return j;
            }
        }
        const int64_t left = deadline - nowMs();
        if (left <= 0) return std::nullopt;
        pollfd p{socket_, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        uint8_t buf[65536];
        const ssize_t n = ::recv(socket_, buf, sizeof buf, 0);
        if (n <= 0) return std::nullopt;
        pending_.insert(pending_.end(), buf, buf + n);
    }
}

// The guard restarts for each frame, so the total wait can exceed guardMs. On a miss the test is
// marked failed but goes on with the frames gathered so far.
std::vector<Json> HelperHost::until(const std::string &type, int guardMs) {
    std::vector<Json> out;
    while (auto f = next(guardMs)) {
        out.push_back(*f);
        if ((*f)["type"] == type) return out;
    }
    ADD_FAILURE() << "no \"" << type << "\" frame arrived";
    return out;
}

// A closed socket also counts as silence, and a frame that does arrive is consumed.
bool HelperHost::silentFor(int quietMs) { return !next(quietMs).has_value(); }

std::optional<int> HelperHost::waitExit(int guardMs) {
    if (reaped_) return exitCode_;
    const int64_t deadline = nowMs() + guardMs;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            // Death by SIGKILL (9) gives 137, the value kill() stores too.
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exitCode_;
        }
        if (nowMs() >= deadline) return std::nullopt;
        ::poll(nullptr, 0, 5);  // child exit has no descriptor to wait on; poll briefly
    }
}

void HelperHost::closeSocket() {
    if (socket_ >= 0) ::close(socket_);
    // Keeps the destructor from closing a number that may since belong to another file.
    socket_ = -1;
}

void HelperHost::kill() {
    if (reaped_ || pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    exitCode_ = 128 + SIGKILL;
}

int openReadOnly(const std::string &path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

// Each character adds six bits, and a byte is taken off the top once eight are ready. For "TWE=",
// T=19 and W=22 make 1238, and 1238 >> 4 is 77 ('M'); E=4 then yields 97 ('a') and leaves two bits
// that are dropped. A character outside the alphabet, line breaks included, empties the whole
// result.
std::vector<uint8_t> base64Decode(const std::string &text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        const auto v = alphabet.find(c);
        if (v == std::string::npos) return {};
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
        }
    }
    return out;
}

}  // namespace rozi::helper_test
