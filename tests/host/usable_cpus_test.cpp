// The CPUs usable now: cgroup quota files (v2 and v1) read from a scratch folder, and the affinity
// mask narrowed on the test's own thread.
#include "cpu/usable_cpus.h"
#include "support/narrowed_cpu_mask.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>
#include <unistd.h>

using rozi::cpu::CgroupCpuFiles;

namespace {

namespace fs = std::filesystem;

// The folder's name holds only the process id, so test processes running side by side stay apart,
// but two objects alive in one process would share the folder and delete each other's files.
class CgroupFolder {
public:
    CgroupFolder() : dir_(fs::path(::testing::TempDir()) / ("usable_cpus_" + std::to_string(::getpid()))) {
        // Clears what an ended run with the same process id may have left, since a stray quota
        // file would change the result.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~CgroupFolder() { fs::remove_all(dir_); }

    // The paths in this folder; a file that is never written stays absent.
    CgroupCpuFiles files() const {
        return {(dir_ / "cpu.max").string(), (dir_ / "cpu.cfs_quota_us").string(),
                (dir_ / "cpu.cfs_period_us").string()};
    }
    const fs::path &path() const { return dir_; }
    void write(const std::string &name, const std::string &text) const {
        // The stream is a temporary, so the file is closed and complete when this returns. Missing
        // parent folders are not created; nested names need them made first.
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }

private:
    fs::path dir_;
};

// In the three text fields nullopt means that the file is not written at all, while an empty
// string means a file without content. In limit, nullopt means that no quota applies.
struct QuotaCase {
    const char *name;
    std::optional<std::string> v2Max;
    std::optional<std::string> v1Quota;
    std::optional<std::string> v1Period;
    std::optional<unsigned> limit;
};

// The limit is quota divided by period, rounded up and at least 1: 150000 / 100000 = 1.5 gives 2,
// and 5000 / 100000 = 0.05 gives 1. With both versions present the smaller wins, 1 over 4. A file
// that cannot be parsed counts as no limit and leaves the other one in force, as 300000 / 100000 =
// 3 shows.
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
    // Without a quota the affinity mask is the only upper bound, and that was checked above.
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
        // The machine may have fewer CPUs than the round asks for. With two available, the round
        // for 3 expects 2.
        const unsigned expected = static_cast<unsigned>(std::min(n, mask.before()));
        EXPECT_EQ(rozi::cpu::affinityCpus(), expected);
        EXPECT_EQ(rozi::cpu::usableCpus(folder.files()), expected);
    }
}

TEST(UsableCpus, QuotaBelowTheMaskBoundsIt) {
    CgroupFolder folder;
    folder.write("cpu.max", "100000 100000\n");
    // The mask allows two CPUs and the quota one, so a result of 1 can come only from the quota,
    // provided the machine has two.
    const rozi::test::NarrowedCpuMask mask(2);
    EXPECT_EQ(rozi::cpu::usableCpus(folder.files()), 1u);
}

// The quota files looked at for a membership text, innermost first, the mount root's last.
struct MembershipCase {
    const char *name;
    // Text in the form of /proc/self/cgroup: one line per hierarchy, with an id, the controllers
    // and the group's path, separated by colons.
    std::string membership;
    std::vector<std::string> quotaFiles;  // v2 cpu.max or v1 cfs quota, per entry
};

// The line that names no controller is v2; for v1 the controller list must contain exactly "cpu",
// so "cpu,cpuacct" matches while "cpuacct" and "cpuset" do not. A path with ".." is dropped whole,
// not shortened, and the mount root's files are listed in every case.
const MembershipCase kMembershipCases[] = {
    {"V2Nested", "0::/user.slice/app.scope\n",
     {"R/user.slice/app.scope/cpu.max", "R/user.slice/cpu.max", "R/cpu.max"}},
    {"V2Root", "0::/\n", {"R/cpu.max"}},
    {"V1CpuController", "4:memory:/m\n2:cpu,cpuacct:/docker/abc\n1:name=systemd:/x\n",
     {"R/cpu/docker/abc/cpu.cfs_quota_us", "R/cpu/docker/cpu.cfs_quota_us", "R/cpu.max"}},
    {"V1OtherControllersOnly", "3:cpuacct:/a\n4:cpuset:/b\n", {"R/cpu.max"}},
    {"DotDotIsNotFollowed", "0::/a/../../etc\n", {"R/cpu.max"}},
    {"NotMembershipText", "garbage\n\n::\n", {"R/cpu.max"}},
    {"Empty", "", {"R/cpu.max"}},
};

class CgroupMembership : public ::testing::TestWithParam<MembershipCase> {};

TEST_P(CgroupMembership, ListsTheGroupAndItsAncestors) {
    const MembershipCase &c = GetParam();
    std::vector<std::string> got;
    for (const CgroupCpuFiles &f : rozi::cpu::cgroupCpuFilesOf(c.membership, "R")) {
        // An entry with an empty v2Max is a v1 group, so this picks the quota file that the entry
        // really names.
        got.push_back(f.v2Max.empty() ? f.v1Quota : f.v2Max);
    }
    EXPECT_EQ(got, c.quotaFiles);
}

INSTANTIATE_TEST_SUITE_P(Texts, CgroupMembership, ::testing::ValuesIn(kMembershipCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(UsableCpus, AnAncestorsQuotaBoundsTheProcess) {
    CgroupFolder folder;
    // Created first because write() makes files only, not the folders above them.
    fs::create_directories(folder.path() / "root/user.slice/app.scope");
    folder.write("membership", "0::/user.slice/app.scope\n");
    // The process's own group is unlimited and its parent allows one CPU, so looking at the
    // innermost group alone would miss the limit.
    folder.write("root/user.slice/app.scope/cpu.max", "max 100000\n");
    folder.write("root/user.slice/cpu.max", "100000 100000\n");
    const rozi::test::NarrowedCpuMask mask(2);
    EXPECT_EQ(rozi::cpu::usableCpus(rozi::cpu::CgroupPlaces{(folder.path() / "membership").string(),
                                                            (folder.path() / "root").string()}),
              1u);
    // Without the membership file only the mount root's own files count: none here.
    EXPECT_EQ(rozi::cpu::usableCpus(rozi::cpu::CgroupPlaces{(folder.path() / "absent").string(),
                                                            (folder.path() / "root").string()}),
              static_cast<unsigned>(std::min(2, mask.before())));
}

TEST(UsableCpus, AVeryDeepGroupIsNotWalked) {
    std::string path;
    for (int i = 0; i < 100; ++i) path += "/d";
    // Walking all 100 levels would give 101 entries. The single one is the mount root's, the same
    // answer as for text that cannot be used.
    EXPECT_EQ(rozi::cpu::cgroupCpuFilesOf("0::" + path + "\n", "R").size(), 1u);
}

}  // namespace
