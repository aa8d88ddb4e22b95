// The CPUs this process may use now, for choosing a thread count: the count of its affinity mask,
// further bounded by the CPU quota of its cgroup (v2 cpu.max, or v1 cfs quota over period, rounded
// up), over the process's own cgroup and its ancestors. std::thread::hardware_concurrency counts the machine's CPUs instead, which overstates them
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
#include <vector>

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

// A process's own cgroup is rarely the root one on a host (a user slice, a service, a
// container's nested group); where its quota is set, and every ancestor's quota bounds it too.
struct CgroupPlaces {
    std::string membership = "/proc/self/cgroup";
    std::string root = "/sys/fs/cgroup";
};

// /proc/self/cgroup lists one line per hierarchy; more than this is not that file.
inline constexpr std::size_t kMembershipFileLimit = 16 * 1024;
// Deeper nesting than this is not looked at (the walk stays bounded by the input).
inline constexpr int kCgroupDepthLimit = 32;

// The quota files of the process's cgroups and their ancestors, innermost first, from the
// membership text ("0::/a/b" for v2, "N:cpu,cpuacct:/a/b" for v1) and the cgroup mount root. A
// path with "." or ".." parts is not followed. The root's own files come last.
inline std::vector<CgroupCpuFiles> cgroupCpuFilesOf(std::string_view membership, const std::string &root) {
    std::vector<CgroupCpuFiles> out;
    const auto addChain = [&](std::string_view path, bool v2) {
        std::vector<std::string> parts;
        while (!path.empty() && static_cast<int>(parts.size()) <= kCgroupDepthLimit) {
            while (!path.empty() && path.front() == '/') path.remove_prefix(1);
            const std::size_t slash = path.find('/');
            const std::string_view part = path.substr(0, slash);
            if (part == "." || part == "..") return;
            if (!part.empty()) parts.emplace_back(part);
            path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
        }
        if (static_cast<int>(parts.size()) > kCgroupDepthLimit) return;
        for (std::size_t depth = parts.size(); depth > 0; --depth) {
            std::string dir = v2 ? root : root + "/cpu";
            for (std::size_t i = 0; i < depth; ++i) dir += "/" + parts[i];
            CgroupCpuFiles files;
            files.v2Max = v2 ? dir + "/cpu.max" : std::string{};
            files.v1Quota = v2 ? std::string{} : dir + "/cpu.cfs_quota_us";
            files.v1Period = v2 ? std::string{} : dir + "/cpu.cfs_period_us";
            out.push_back(std::move(files));
        }
    };
    while (!membership.empty()) {
        const std::size_t end = membership.find('\n');
        const std::string_view line = membership.substr(0, end);
        membership = end == std::string_view::npos ? std::string_view{} : membership.substr(end + 1);
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        if (line.substr(0, first) == "0" && controllers.empty()) {
            addChain(path, true);
            continue;
        }
        // A v1 line names its controllers, comma-separated; only the cpu controller's quota counts.
        for (std::string_view rest = controllers; !rest.empty();) {
            const std::size_t comma = rest.find(',');
            if (rest.substr(0, comma) == "cpu") {
                addChain(path, false);
                break;
            }
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        }
    }
    out.push_back(CgroupCpuFiles{root + "/cpu.max", root + "/cpu/cpu.cfs_quota_us", root + "/cpu/cpu.cfs_period_us"});
    return out;
}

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
inline unsigned usableCpus(const CgroupCpuFiles &files) {
    const unsigned affinity = affinityCpus();
    const auto quota = cgroupCpuLimit(files);
    return std::max(quota ? std::min(affinity, *quota) : affinity, 1u);
}

// The same over the process's own cgroup and its ancestors: the smallest quota among them.
inline unsigned usableCpus(const CgroupPlaces &places = {}) {
    unsigned cpus = affinityCpus();
    std::string membership;
    {
        std::ifstream in(places.membership, std::ios::binary);
        if (in) {
            membership.assign(kMembershipFileLimit, '\0');
            in.read(membership.data(), static_cast<std::streamsize>(membership.size()));
            membership.resize(static_cast<std::size_t>(in.gcount()));
        }
    }
    for (const CgroupCpuFiles &files : cgroupCpuFilesOf(membership, places.root)) {
        if (const auto quota = cgroupCpuLimit(files)) cpus = std::min(cpus, *quota);
    }
    return std::max(cpus, 1u);
}

}  // namespace rozi::cpu
