#include "system_log.h"

#include <cstdio>
#include <mutex>

namespace zuv {

namespace {
std::mutex &sinkLock() {
    static std::mutex m;
    return m;
}
std::function<void(const std::string &)> &sink() {
    static std::function<void(const std::string &)> s;
    return s;
}
}  // namespace

void systemLog(const std::string &line) {
    std::function<void(const std::string &)> s;
    {
        std::lock_guard<std::mutex> g(sinkLock());
        s = sink();
    }
    if (s) {
        s(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

std::function<void(const std::string &)> setSystemLogSink(std::function<void(const std::string &)> s) {
    std::lock_guard<std::mutex> g(sinkLock());
    auto old = std::move(sink());
    sink() = std::move(s);
    return old;
}

}  // namespace zuv
