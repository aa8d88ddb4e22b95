// The CPUs this process may use now, for choosing a thread count: the count of its affinity mask,
// further bounded by the CPU quota of its cgroup (v2 cpu.max, or v1 cfs quota over period, rounded
// up). std::thread::hardware_concurrency counts the machine's CPUs instead, which overstates them
// under taskset, in a container or in a cgroup with a quota. Header only, plain C++.
#pragma once

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace rozi::cpu {

// Where the cgroup's quota is read; tests point these at files of their own.
struct CgroupCpuFiles {
    std::string v2Max = "/sys/fs/cgroup/cpu.max";
    std::string v1Quota = "/sys/fs/cgroup/cpu/cpu.cfs_quota_us";
    std::string v1Period = "/sys/fs/cgroup/cpu/cpu.cfs_period_us";
};

// These files hold a line of two numbers; more than this is not one of them.
inline constexpr std::size_t kCgroupFileLimit = 256;

// The file's first kCgroupFileLimit bytes; none when it cannot be opened.
inline std::optional<std::string> readCgroupFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(kCgroupFileLimit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

namespace detail {

inline std::string_view trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

inline std::optional<int64_t> wholeNumber(std::string_view s) {
    s = trimmed(s);
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace detail

// CPUs a quota of `quota` microseconds per `period` allows, rounded up. None for no limit
// ("max", a negative quota) and for text that is not a quota.
inline std::optional<unsigned> quotaCpus(std::string_view quota, std::string_view period) {
    if (detail::trimmed(quota) == "max") return std::nullopt;
    const auto q = detail::wholeNumber(quota);
    const auto p = detail::wholeNumber(period);
    if (!q || !p || *q <= 0 || *p <= 0) return std::nullopt;
    const int64_t cpus = (*q + *p - 1) / *p;
    return static_cast<unsigned>(std::clamp<int64_t>(cpus, 1, 1 << 20));
}

// The v2 form: one line "QUOTA PERIOD" (QUOTA may be "max").
inline std::optional<unsigned> cpuMaxCpus(std::string_view text) {
    text = detail::trimmed(text);
    const std::size_t gap = text.find_first_of(" \t");
    if (gap == std::string_view::npos) return std::nullopt;
    return quotaCpus(text.substr(0, gap), text.substr(gap + 1));
}

// The smallest limit among the cgroup files present; none when none of them sets one.
inline std::optional<unsigned> cgroupCpuLimit(const CgroupCpuFiles &files) {
    std::optional<unsigned> limit;
    const auto bound = [&limit](std::optional<unsigned> cpus) {
        if (cpus) limit = limit ? std::min(*limit, *cpus) : *cpus;
    };
    if (const auto v2 = readCgroupFile(files.v2Max)) bound(cpuMaxCpus(*v2));
    const auto v1Quota = readCgroupFile(files.v1Quota);
    const auto v1Period = readCgroupFile(files.v1Period);
    if (v1Quota && v1Period) bound(quotaCpus(*v1Quota, *v1Period));
    return limit;
}

// CPUs in the calling thread's affinity mask; the machine's count where the mask cannot be read.
inline unsigned affinityCpus() {
#if defined(__linux__)
    for (int size = CPU_SETSIZE; size <= (1 << 16); size *= 2) {
        cpu_set_t *set = CPU_ALLOC(size);
        if (set == nullptr) break;
        const std::size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, set);
        const int rc = sched_getaffinity(0, bytes, set);
        const int count = rc == 0 ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (rc == 0) return static_cast<unsigned>(std::max(count, 1));
        if (errno != EINVAL) break;  // EINVAL: the kernel's mask is wider than this set
    }
#endif
    return std::max(std::thread::hardware_concurrency(), 1u);
}

// The CPUs usable now: the affinity mask's count bounded by the cgroup quota, at least 1.
inline unsigned usableCpus(const CgroupCpuFiles &files = {}) {
    const unsigned affinity = affinityCpus();
    const auto quota = cgroupCpuLimit(files);
    return std::max(quota ? std::min(affinity, *quota) : affinity, 1u);
}

}  // namespace rozi::cpu
