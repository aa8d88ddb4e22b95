// The CPUs usable now: cgroup quota files (v2 and v1) read from a scratch folder, and the affinity
// mask narrowed on the test's own thread.
#include "cpu/usable_cpus.h"
#include "support/narrowed_cpu_mask.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

using rozi::cpu::CgroupCpuFiles;

namespace {

namespace fs = std::filesystem;

class CgroupFolder {
public:
    CgroupFolder() : dir_(fs::path(::testing::TempDir()) / ("usable_cpus_" + std::to_string(::getpid()))) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~CgroupFolder() { fs::remove_all(dir_); }

    // The paths in this folder; a file that is never written stays absent.
    CgroupCpuFiles files() const {
        return {(dir_ / "cpu.max").string(), (dir_ / "cpu.cfs_quota_us").string(),
                (dir_ / "cpu.cfs_period_us").string()};
    }
    void write(const std::string &name, const std::string &text) const {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }

private:
    fs::path dir_;
};

struct QuotaCase {
    const char *name;
    std::optional<std::string> v2Max;
    std::optional<std::string> v1Quota;
    std::optional<std::string> v1Period;
    std::optional<unsigned> limit;
};

const QuotaCase kQuotaCases[] = {
    {"NoFiles", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    {"V2Max", "max 100000\n", std::nullopt, std::nullopt, std::nullopt},
    {"V2Whole", "200000 100000\n", std::nullopt, std::nullopt, 2u},
    {"V2RoundsUp", "150000 100000\n", std::nullopt, std::nullopt, 2u},
    {"V2BelowOneCpu", "5000 100000\n", std::nullopt, std::nullopt, 1u},
    {"V2NoPeriod", "200000\n", std::nullopt, std::nullopt, std::nullopt},
    {"V2NotNumbers", "lots 100000\n", std::nullopt, std::nullopt, std::nullopt},
    {"V2TrailingGarbage", "200000 100000x\n", std::nullopt, std::nullopt, std::nullopt},
    {"V2ZeroPeriod", "200000 0\n", std::nullopt, std::nullopt, std::nullopt},
    {"V2Empty", "", std::nullopt, std::nullopt, std::nullopt},
    {"V1Unlimited", std::nullopt, "-1\n", "100000\n", std::nullopt},
    {"V1RoundsUp", std::nullopt, "250000\n", "100000\n", 3u},
    {"V1WithoutPeriod", std::nullopt, "250000\n", std::nullopt, std::nullopt},
    {"V1Malformed", std::nullopt, "2.5\n", "100000\n", std::nullopt},
    {"BothTakesTheSmaller", "400000 100000\n", "100000\n", "100000\n", 1u},
    {"MalformedV2LeavesV1", "max\n", "300000\n", "100000\n", 3u},
    // Only the first few hundred bytes are read: what follows them does not spoil the line.
    {"ReadOnlyAsFarAsTheBound", "200000 100000" + std::string(400, ' ') + "junk", std::nullopt, std::nullopt, 2u},
};

class CgroupQuota : public ::testing::TestWithParam<QuotaCase> {};

TEST_P(CgroupQuota, LimitFollowsTheFilesPresent) {
    const QuotaCase &c = GetParam();
    CgroupFolder folder;
    if (c.v2Max) folder.write("cpu.max", *c.v2Max);
    if (c.v1Quota) folder.write("cpu.cfs_quota_us", *c.v1Quota);
    if (c.v1Period) folder.write("cpu.cfs_period_us", *c.v1Period);
    EXPECT_EQ(rozi::cpu::cgroupCpuLimit(folder.files()), c.limit);
    // The usable count never exceeds the quota and never drops below one CPU.
    const unsigned usable = rozi::cpu::usableCpus(folder.files());
    EXPECT_GE(usable, 1u);
    EXPECT_LE(usable, rozi::cpu::affinityCpus());
    if (c.limit) {
        EXPECT_LE(usable, *c.limit);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CgroupQuota, ::testing::ValuesIn(kQuotaCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(UsableCpus, FollowsTheNarrowedAffinityMask) {
    for (const int n : {1, 2, 3}) {
        SCOPED_TRACE(n);
        const CgroupFolder folder;  // no quota files
        const rozi::test::NarrowedCpuMask mask(n);
        const unsigned expected = static_cast<unsigned>(std::min(n, mask.before()));
        EXPECT_EQ(rozi::cpu::affinityCpus(), expected);
        EXPECT_EQ(rozi::cpu::usableCpus(folder.files()), expected);
    }
}

TEST(UsableCpus, QuotaBelowTheMaskBoundsIt) {
    CgroupFolder folder;
    folder.write("cpu.max", "100000 100000\n");
    const rozi::test::NarrowedCpuMask mask(2);
    EXPECT_EQ(rozi::cpu::usableCpus(folder.files()), 1u);
}

}  // namespace
