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

// MemAvailable of one table kept open: every call reads the whole table anew from its start,
// without opening it again (after a pause, opening /proc/meminfo costs as much as reading it, and
// the figure is read on the way to a local model's first token). Answers as availableMemoryBytes;
// when the table could not be opened at first (out of descriptors, say), each call opens it anew as
// availableMemoryBytes does. Calls may come from any thread; it takes no lock of its own.
class AvailableMemoryTable {
public:
    explicit AvailableMemoryTable(const QString &meminfoPath = QStringLiteral("/proc/meminfo"));
    ~AvailableMemoryTable();
    AvailableMemoryTable(const AvailableMemoryTable &) = delete;
    AvailableMemoryTable &operator=(const AvailableMemoryTable &) = delete;

    std::optional<int64_t> read() const;

private:
    QString path_;
    int fd_ = -1;
};

}  // namespace SystemProbes
