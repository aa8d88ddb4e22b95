/*
 * Turns raw probe readings into the memory and processor figures that local AI plans with. Byte
 * counts become GiB, a fixed reserve is held back from free memory, and a missing reading falls
 * back to a fixed value or share. detect() builds the hardware description once and keeps it in
 * the instance; the two live-memory methods combine that kept description with a fresh free-memory
 * reading. The vm_stat parser stands apart: it takes report text and applies the same reserve.
 */
#include "system_hardware_service.h"

#include "system/system_probes.h"
#include "runtime/logger.h"
#include "core/config/platform_init.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// Fields named Gb hold GiB: 17179869184 bytes read as 16.0.
constexpr double kGiB = 1073741824.0;
// Held back from free memory only; totalRamGb stays the full installed amount.
constexpr double kSystemReserveGb = 2.0;

QString oneDecimal(double value) { return QString::number(value, 'f', 1); }

}  // namespace

QString gpuBackendLabel(GpuBackend backend) {
    switch (backend) {
    case GpuBackend::cuda: return QStringLiteral("CUDA");
    case GpuBackend::metal: return QStringLiteral("Metal");
    case GpuBackend::vulkan: return QStringLiteral("Vulkan");
    case GpuBackend::cpuArm: return QStringLiteral("CPU (ARM)");
    case GpuBackend::cpuX86: return QStringLiteral("CPU (x86)");
    }
    return {};
}

QString SystemHardware::toString() const {
    // A GPU without a name or size still prints, with an empty name and 0.0 GB.
    const QString gpu = hasGpu ? gpuName.value_or(QString()) + QStringLiteral(" (") + oneDecimal(gpuVramGb.value_or(0)) +
                                     QStringLiteral(" GB)")
                               : QStringLiteral("none");
    return QStringLiteral("SystemHardware(ram: ") + oneDecimal(totalRamGb) + QStringLiteral(" GB, available: ") +
           oneDecimal(availableRamGb) + QStringLiteral(" GB, cores: ") + QString::number(cpuCores) +
           QStringLiteral(", gpu: ") + gpu + QStringLiteral(", backend: ") + gpuBackendLabel(backend) + QLatin1Char(')');
}

std::optional<double> parseMacOSAvailableMemoryGbFromVmStat(const QString &text) {
    static const QRegularExpression pageSize(QStringLiteral("page size of (\\d+) bytes"));
    const auto sizeMatch = pageSize.match(text);
    // The report counts pages, so without a page size no count can be turned into bytes.
    if (!sizeMatch.hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 size = sizeMatch.captured(1).toLongLong(&ok);
    if (!ok || size <= 0) return std::nullopt;
    // A label that is missing or whose number overflows counts as 0, so a partial report still
    // gives a figure. The label goes into the pattern unescaped and must hold no regex
    // metacharacters.
    const auto count = [&text](const char *label) -> qint64 {
        const QRegularExpression pattern(QString::fromLatin1(label) + QStringLiteral(":\\s+(\\d+)"));
        const auto match = pattern.match(text);
        bool ok = false;
        const qint64 value = match.hasMatch() ? match.captured(1).toLongLong(&ok) : 0;
        return ok ? value : 0;
    };
    // Active pages count at 40 %. With 16384-byte pages, 315000 pages in the first four groups and
    // 250000 active give 415000 pages, or 6.33 GiB, and 4.33 after the reserve.
    const double pages = double(count("Pages free") + count("Pages inactive") + count("Pages speculative") +
                                count("Pages purgeable")) +
                         std::round(double(count("Pages active")) * 0.4);
    if (pages <= 0) return std::nullopt;
    return std::max(0.0, double(size) * pages / kGiB - kSystemReserveGb);
}

std::optional<int64_t> SystemHardwareService::MachineProbes::installedMemoryBytes() const {
    return SystemProbes::installedMemoryBytes();
}
int SystemHardwareService::MachineProbes::logicalProcessors() const { return SystemProbes::logicalProcessors(); }
QString SystemHardwareService::MachineProbes::processorBrand() const { return SystemProbes::processorBrand(); }
std::optional<int64_t> SystemHardwareService::MachineProbes::availableMemoryBytes() const { return meminfo_.read(); }
bool SystemHardwareService::MachineProbes::isArm() const { return SystemProbes::isArm(); }

SystemHardwareService::SystemHardwareService() : SystemHardwareService(std::make_shared<MachineProbes>()) {}

SystemHardwareService::SystemHardwareService(std::shared_ptr<const Probes> probes) : probes_(std::move(probes)) {
    // Tests the member because the parameter has been moved from; later methods use probes_
    // without a check.
    if (!probes_) throw std::invalid_argument("SystemHardwareService needs its probes");
}

double SystemHardwareService::systemRamGb() const {
    const auto bytes = probes_->installedMemoryBytes();
    if (!bytes || *bytes <= 0) return 4.0;
    return double(*bytes) / kGiB;
}

// Nothing means the reading failed, while 0.0 means the reserve uses up what is free: 5 GiB gives
// 3.0, 1.5 GiB gives 0.0.
std::optional<double> SystemHardwareService::availableMemoryGb() const {
    const auto bytes = probes_->availableMemoryBytes();
    if (!bytes) return std::nullopt;
    return std::max(0.0, double(*bytes) / kGiB - kSystemReserveGb);
}

// The returned reference points into detected_, which is not reassigned once filled, so it holds
// as long as the service does. availableRamGb is therefore a snapshot from the first call.
const SystemHardware &SystemHardwareService::detect() {
    if (detected_) return *detected_;
    // This build's processor runs the models itself: no GPU, no unified memory, its own backend.
    SystemHardware hardware;
    hardware.totalRamGb = systemRamGb();
    hardware.cpuCores = std::max(1, probes_->logicalProcessors());
    hardware.cpuName = probes_->processorBrand();
    // Needs totalRamGb set above: with 16 GiB installed and no free reading this is 12.0.
    hardware.availableRamGb = availableMemoryGb().value_or(hardware.totalRamGb * 0.75);
    hardware.backend = probes_->isArm() ? GpuBackend::cpuArm : GpuBackend::cpuX86;
    hardware.processorIsAccelerator = PlatformInit::isGpuLocalInferenceSupported();
    detected_ = hardware;
    logger().i(QStringLiteral("[SystemHardware] Detected: ") + hardware.toString());
    return *detected_;
}

LiveMemory SystemHardwareService::getLiveMemory() {
    const SystemHardware &hardware = detect();
    if (hardware.hasGpu && !hardware.unifiedMemory && hardware.gpuVramGb.value_or(0) > 0) {
        const double vram = *hardware.gpuVramGb;
        return {std::min(std::max(vram * 0.7, 0.0), vram), vram};
    }
    const double total = hardware.totalRamGb;
    const double available = availableMemoryGb().value_or(total * 0.75);
    // The two readings are independent: if the total fell back to 4.0 while 10 GiB are free, the
    // result is 4.0.
    return {std::clamp(available, 0.0, total), total};
}

LocalAiMemoryEvidence SystemHardwareService::getLocalAiMemoryEvidence() {
    LocalAiMemoryEvidence evidence;
    evidence.source = QStringLiteral("macos_vm_stat");
    const auto available = availableMemoryGb();
    // A free figure of zero counts as no evidence, just like a failed reading; both return before
    // hasEvidence is set.
    if (!available || *available <= 0) return evidence;
    const auto bytes = int64_t(std::floor(*available * kGiB));
    // Where the inference library's CPU backend is the accelerator, the layers it runs live in
    // system memory: CPU and accelerator draw on the one free figure, as with unified memory.
    const SystemHardware &hardware = detect();
    const bool acceleratorIsTheProcessor = !hardware.hasGpu && hardware.processorIsAccelerator;
    if (hardware.unifiedMemory || acceleratorIsTheProcessor) {
        evidence.unifiedAvailableBytes = bytes;
    } else {
        evidence.systemAvailableBytes = bytes;
    }
    evidence.hasEvidence = true;
    return evidence;
}
