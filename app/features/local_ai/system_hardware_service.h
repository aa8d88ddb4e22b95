#pragma once

#include "features/local_ai/local_ai_capacity.h"
#include "system/system_probes.h"

#include <QString>

#include <memory>
#include <optional>

enum class GpuBackend { cuda, metal, vulkan, cpuArm, cpuX86 };
QString gpuBackendLabel(GpuBackend backend);

// The machine as local AI sees it.
struct SystemHardware {
    double totalRamGb = 4.0;
    double availableRamGb = 2.0;
    int cpuCores = 4;
    QString cpuName;
    bool hasGpu = false;
    std::optional<double> gpuVramGb;
    std::optional<QString> gpuName;
    bool unifiedMemory = false;
    GpuBackend backend = GpuBackend::cpuX86;
    // Without a GPU, the inference library's CPU backend is the accelerator: models are rated
    // for the processor and the memory it has free.
    bool processorIsAccelerator = false;

    static SystemHardware fallback() { return {}; }
    QString toString() const;
};

struct LiveMemory {
    double availableGb = 0;
    double totalGb = 0;
};

// Free memory from a vm_stat report in GiB, 2 GiB kept back for the system; nothing when the
// report has no page size or no pages.
std::optional<double> parseMacOSAvailableMemoryGbFromVmStat(const QString &text);

// Installed and free memory, processors and the compute backend. Never fails: missing facts fall
// back to fixed values. The description is detected once per instance; free memory is read anew
// on every call.
class SystemHardwareService {
public:
    // Where the facts come from.
    class Probes {
    public:
        virtual ~Probes() = default;
        virtual std::optional<int64_t> installedMemoryBytes() const = 0;
        virtual int logicalProcessors() const = 0;
        virtual QString processorBrand() const = 0;
        virtual std::optional<int64_t> availableMemoryBytes() const = 0;  // MemAvailable
        virtual bool isArm() const = 0;
    };
    // This machine's facts, read from the system's tables; the free-memory table stays open.
    class MachineProbes final : public Probes {
    public:
        std::optional<int64_t> installedMemoryBytes() const override;
        int logicalProcessors() const override;
        QString processorBrand() const override;
        std::optional<int64_t> availableMemoryBytes() const override;
        bool isArm() const override;

    private:
        SystemProbes::AvailableMemoryTable meminfo_;
    };

    // This machine, through its MachineProbes.
    SystemHardwareService();
    // `probes` must not be null.
    explicit SystemHardwareService(std::shared_ptr<const Probes> probes);

    const SystemHardware &detect();
    LiveMemory getLiveMemory();
    LocalAiMemoryEvidence getLocalAiMemoryEvidence();

private:
    double systemRamGb() const;
    // Free memory in GiB with 2 GiB kept back, nothing when it cannot be read.
    std::optional<double> availableMemoryGb() const;

    std::shared_ptr<const Probes> probes_;
    std::optional<SystemHardware> detected_;
};
