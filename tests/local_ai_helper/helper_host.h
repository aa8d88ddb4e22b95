// Plays the host's side of the helper: starts the helper program on one end of a socketpair,
// writes frames (with model files as passed descriptors) and reads the helper's frames with its
// own minimal decoder. Every wait is bounded by a generous guard.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace rozi::helper_test {

using Json = nlohmann::json;

inline constexpr int kGuardMs = 30000;

// The capacity granted with load and generate requests: more than any test model needs.
inline constexpr uint64_t kGrantedBytes = 8ull << 30;

struct HelperProcessOptions {
    std::string executable;
    std::vector<std::string> arguments;                        // replaces the default arguments when set
    bool defaultArguments = true;                               // --helper-epoch, --control-fd, --parent-pid
    std::vector<std::pair<std::string, std::string>> environment;  // set in the child
    uint64_t helperEpoch = 7;
};

class HelperHost {
public:
    explicit HelperHost(HelperProcessOptions options);
    ~HelperHost();
    HelperHost(const HelperHost &) = delete;
    HelperHost &operator=(const HelperHost &) = delete;

    pid_t pid() const { return pid_; }
    uint64_t helperEpoch() const { return options_.helperEpoch; }

    // An envelope of this helper's epoch; fields are merged in.
    Json message(const std::string &type, const std::string &role, uint64_t modelEpoch, uint64_t operationId,
                 Json fields = Json::object()) const;

    static std::vector<uint8_t> frame(const Json &payload);
    static std::vector<uint8_t> frameOfText(const std::string &payload);

    // Sends bytes in one socket message, with `fd` as SCM_RIGHTS when it is >= 0.
    void sendBytes(const std::vector<uint8_t> &bytes, int fd = -1);
    void send(const Json &payload, int fd = -1) { sendBytes(frame(payload), fd); }

    // The next frame, or nothing when the helper closed the socket or the guard expired.
    std::optional<Json> next(int guardMs = kGuardMs);
    // Frames up to and including the first of `type` (nothing when it never comes).
    std::vector<Json> until(const std::string &type, int guardMs = kGuardMs);
    // True when no frame arrives within `quietMs` (used only to show that nothing was sent).
    bool silentFor(int quietMs);

    // The exit code (or 128 + signal), or nothing when the guard expires.
    std::optional<int> waitExit(int guardMs = kGuardMs);
    void closeSocket();
    void kill();

private:
    HelperProcessOptions options_;
    int socket_ = -1;
    pid_t pid_ = -1;
    std::vector<uint8_t> pending_;
    bool reaped_ = false;
    int exitCode_ = -1;
};

// How many of `frames` are of `type`.
int countOf(const std::vector<Json> &frames, const std::string &type);

// Table cases print as their names, so test listings stay short and stable. A test file brings
// this in next to its cases with `using rozi::helper_test::operator<<;`.
template <class Case>
auto operator<<(std::ostream &os, const Case &c) -> decltype(c.name, os) {
    return os << c.name;
}

// Opens a file read-only for passing to the helper; the caller closes it after sending.
int openReadOnly(const std::string &path);

std::vector<uint8_t> base64Decode(const std::string &text);

}  // namespace rozi::helper_test
