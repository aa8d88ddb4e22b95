#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// What the machine reports about itself. Every reader answers nothing (or 0) instead of failing.
namespace SystemProbes {

// Installed memory in bytes: physical pages × page size.
std::optional<int64_t> installedMemoryBytes();
// Logical processors online.
int logicalProcessors();
// The processor's brand ("model name" of the first processor in `cpuinfoPath`), "" when absent.
QString processorBrand(const QString &cpuinfoPath = QStringLiteral("/proc/cpuinfo"));
// MemAvailable of `meminfoPath` in bytes, nothing when the file or the line is missing.
std::optional<int64_t> availableMemoryBytes(const QString &meminfoPath = QStringLiteral("/proc/meminfo"));
// True on an ARM processor.
bool isArm();

}  // namespace SystemProbes
