// Hardware facts for local AI: the system readers against fake tables, the 2 GiB reserve, the
// fallbacks, and the vm_stat parser kept for reports in that format.
#include "features/local_ai/local_ai_capacity_planner.h"
#include "features/local_ai/system_hardware_service.h"
#include "system/system_probes.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

constexpr int64_t kGiB = 1073741824;

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &text) {
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text);
    return path;
}

TEST(SystemProbes, ReadFreeMemoryAndBrandFromTheSystemTables) {
    QTemporaryDir dir;
    const QString meminfo = writeFile(dir, "meminfo", "MemTotal:       16384000 kB\nMemFree:  1000 kB\nMemAvailable:    6291456 kB\n");
    EXPECT_EQ(SystemProbes::availableMemoryBytes(meminfo), 6 * kGiB);
    EXPECT_EQ(SystemProbes::availableMemoryBytes(writeFile(dir, "none", "MemTotal: 1 kB\n")), std::nullopt);
    EXPECT_EQ(SystemProbes::availableMemoryBytes(dir.filePath("missing")), std::nullopt);
    // The figure on the first line, and one past the first few KiB of a long table.
    EXPECT_EQ(SystemProbes::availableMemoryBytes(writeFile(dir, "first", "MemAvailable: 2048 kB\nMemTotal: 1 kB\n")),
              2048 * 1024);
    QByteArray longTable;
    for (int i = 0; i < 400; ++i) longTable += "Filler" + QByteArray::number(i) + ":  1 kB\n";
    EXPECT_EQ(SystemProbes::availableMemoryBytes(writeFile(dir, "long", longTable + "MemAvailable: 3 kB\n")), 3 * 1024);
    const QString cpuinfo = writeFile(dir, "cpuinfo", "processor\t: 0\nmodel name\t: Example CPU @ 3.00GHz\n\nprocessor\t: 1\n");
    EXPECT_EQ(SystemProbes::processorBrand(cpuinfo), "Example CPU @ 3.00GHz");
    EXPECT_EQ(SystemProbes::processorBrand(dir.filePath("missing")), "");
    EXPECT_GT(SystemProbes::installedMemoryBytes().value_or(0), 0);
    EXPECT_GE(SystemProbes::logicalProcessors(), 1);
}

// The table kept open answers each call with what the file holds then, not what it held when
// opened: rewritten in place, shorter and then past the first buffer's size.
TEST(SystemProbes, ATableKeptOpenReadsEachFigureAnew) {
    QTemporaryDir dir;
    const QString path = writeFile(dir, "meminfo", "MemTotal:  16384000 kB\nMemAvailable:  6291456 kB\n");
    const SystemProbes::AvailableMemoryTable table(path);
    EXPECT_EQ(table.read(), 6 * kGiB);
    const auto rewrite = [&path](const QByteArray &text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        file.write(text);
    };
    rewrite("MemAvailable: 2048 kB\n");
    EXPECT_EQ(table.read(), 2048 * 1024);
    QByteArray longTable;
    for (int i = 0; i < 400; ++i) longTable += "Filler" + QByteArray::number(i) + ":  1 kB\n";
    rewrite(longTable + "MemAvailable: 3 kB\n");
    EXPECT_EQ(table.read(), 3 * 1024);
    rewrite("MemTotal: 1 kB\n");
    EXPECT_EQ(table.read(), std::nullopt);
    // A table missing when it was to be opened is read once it is there.
    const SystemProbes::AvailableMemoryTable late(dir.filePath("late"));
    EXPECT_EQ(late.read(), std::nullopt);
    writeFile(dir, "late", "MemAvailable: 5 kB\n");
    EXPECT_EQ(late.read(), 5 * 1024);
}

// An x86 machine with eight processors and the given memory figures.
class FixedProbes final : public SystemHardwareService::Probes {
public:
    FixedProbes(std::optional<int64_t> installed, std::optional<int64_t> available) : installed_(installed), available_(available) {}
    std::optional<int64_t> installedMemoryBytes() const override { return installed_; }
    int logicalProcessors() const override { return 8; }
    QString processorBrand() const override { return QStringLiteral("Example CPU"); }
    std::optional<int64_t> availableMemoryBytes() const override { return available_; }
    bool isArm() const override { return false; }

private:
    std::optional<int64_t> installed_;
    std::optional<int64_t> available_;
};

std::shared_ptr<const SystemHardwareService::Probes> probes(std::optional<int64_t> installed, std::optional<int64_t> available) {
    return std::make_shared<FixedProbes>(installed, available);
}

TEST(SystemHardwareService, IsRefusedWithoutProbes) {
    EXPECT_THROW(SystemHardwareService(nullptr), std::invalid_argument);
}

TEST(SystemHardwareService, KeepsTwoGibibytesBackAndDescribesTheMachineAsItIs) {
    SystemHardwareService service(probes(16 * kGiB, 6 * kGiB));
    const SystemHardware &hardware = service.detect();
    EXPECT_DOUBLE_EQ(hardware.availableRamGb, 4.0);
    EXPECT_DOUBLE_EQ(hardware.totalRamGb, 16.0);
    EXPECT_FALSE(hardware.hasGpu);
    EXPECT_FALSE(hardware.unifiedMemory);
    EXPECT_TRUE(hardware.processorIsAccelerator);  // the inference library's CPU backend runs the models
    EXPECT_EQ(hardware.backend, GpuBackend::cpuX86);
    EXPECT_EQ(hardware.toString(), "SystemHardware(ram: 16.0 GB, available: 4.0 GB, cores: 8, gpu: none, backend: CPU (x86))");
    const LiveMemory live = service.getLiveMemory();
    EXPECT_DOUBLE_EQ(live.availableGb, 4.0);
    const LocalAiMemoryEvidence evidence = service.getLocalAiMemoryEvidence();
    EXPECT_TRUE(evidence.hasEvidence);
    EXPECT_EQ(evidence.availableCapacityBytes(), 4 * kGiB);
}

// The processor is this build's accelerator, so a load with every layer on it is planned against
// the free memory (never refused for want of an accelerator figure) and granted that figure.
TEST(SystemHardwareService, PlansALoadOnTheProcessorWithTheFreeMemory) {
    struct Case {
        const char *name;
        std::optional<int64_t> available;  // MemAvailable
        int64_t modelBytes;
        std::optional<LocalAiCapacityFailure> failure;
        int64_t granted;
        const char *fields;  // of the rejection
    };
    const int64_t fits = (4 * kGiB - LocalAiCapacityPlanner::kLoadOverheadBytes) / 115 * 100;  // 115 % + 512 MiB within 4 GiB
    const Case cases[] = {
        {"Fits", 6 * kGiB, fits, std::nullopt, 4 * kGiB, ""},
        {"TooLargeForTheFreeMemory", 6 * kGiB, 4 * kGiB, LocalAiCapacityFailure::insufficientCapacity, 4 * kGiB, "unifiedAvailableBytes"},
        {"FreeMemoryUnreadable", std::nullopt, fits, LocalAiCapacityFailure::unknownEvidence, 0, "none"},
    };
    for (const Case &c : cases) {
        SystemHardwareService service(probes(16 * kGiB, c.available));
        const LocalAiMemoryEvidence evidence = service.getLocalAiMemoryEvidence();
        EXPECT_FALSE(evidence.systemAvailableBytes) << c.name << ": the one free figure is not also system memory";
        const LocalAiCapacityDecision decision = LocalAiCapacityPlanner::planModelLoad(
            evidence, LocalAiCapacityPlanner::offloadFractionForGpuLayers(-1), c.modelBytes, QStringLiteral("m"));
        EXPECT_EQ(decision.failure, c.failure) << c.name;
        EXPECT_EQ(decision.availableBytes, c.granted) << c.name;
        if (c.failure) {
            ASSERT_TRUE(decision.rejection) << c.name;
            EXPECT_EQ(decision.rejection->evidenceFields, QString::fromLatin1(c.fields)) << c.name;
        }
    }
}

TEST(SystemHardwareService, FallsBackWhenFactsAreMissingAndClampsLiveMemory) {
    struct Case {
        const char *name;
        std::optional<int64_t> installed;
        std::optional<int64_t> available;
        double total;
        double liveAvailable;
        bool evidence;
    };
    const Case cases[] = {
        {"NothingKnown", std::nullopt, std::nullopt, 4.0, 3.0, false},  // 75 % of the 4 GiB fallback
        {"BelowTheReserve", 8 * kGiB, kGiB, 8.0, 0.0, false},
        {"MoreFreeThanInstalled", 4 * kGiB, 10 * kGiB, 4.0, 4.0, true},
    };
    for (const Case &c : cases) {
        SystemHardwareService service(probes(c.installed, c.available));
        EXPECT_DOUBLE_EQ(service.detect().totalRamGb, c.total) << c.name;
        EXPECT_DOUBLE_EQ(service.getLiveMemory().availableGb, c.liveAvailable) << c.name;
        EXPECT_EQ(service.getLocalAiMemoryEvidence().hasEvidence, c.evidence) << c.name;
    }
}

TEST(SystemHardwareService, ParsesVmStatReports) {
    const QString report = QStringLiteral(
        "Mach Virtual Memory Statistics: (page size of 16384 bytes)\nPages free:  100000.\nPages active:  200000.\n"
        "Pages inactive:  50000.\nPages speculative:  10000.\nPages purgeable:  0.\n");
    EXPECT_NEAR(parseMacOSAvailableMemoryGbFromVmStat(report).value_or(-1), 16384.0 * 240000 / kGiB - 2.0, 1e-9);
    EXPECT_EQ(parseMacOSAvailableMemoryGbFromVmStat(QStringLiteral("Pages free: 5.\n")), std::nullopt);
    EXPECT_EQ(parseMacOSAvailableMemoryGbFromVmStat(QStringLiteral("(page size of 4096 bytes)\nPages free: 10.\n")), 0.0);
    EXPECT_EQ(parseMacOSAvailableMemoryGbFromVmStat(QStringLiteral("(page size of 4096 bytes)\n")), std::nullopt);
}

}  // namespace
