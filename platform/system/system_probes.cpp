/*
 * Reads memory and processor facts from sysconf, Qt and the kernel's text tables. The table
 * readers share one path: a descriptor is opened, readWhole copies the text, and a small parser
 * picks out one value. AvailableMemoryTable keeps its descriptor between calls and otherwise goes
 * through the same reading and parsing as the one-off function.
 */
#include "system_probes.h"

#include <QFile>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The whole of a small system table (at most 1 MiB; these are a few KiB) from its start, read
// with positioned reads into a buffer grown as needed.
QByteArray readWhole(int fd) {
    // The buffer doubles from 4096 bytes and reaches this limit after eight steps; a longer table
    // is cut off there without an error.
    constexpr qsizetype kLimit = 1 << 20;
    QByteArray bytes(4096, Qt::Uninitialized);
    qsizetype size = 0;
    for (;;) {
        if (size == bytes.size()) {
            if (size >= kLimit) break;
            bytes.resize(std::min(size * 2, kLimit));
        }
        // The explicit offset leaves the descriptor's own position alone, so a kept descriptor can
        // be read again from 0 and by several threads at once.
        const ssize_t n = ::pread(fd, bytes.data() + size, size_t(bytes.size() - size), off_t(size));
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the table; on an error other than EINTR, what was read so far is
        // still returned.
        if (n <= 0) break;
        size += n;
    }
    bytes.truncate(size);
    return bytes;
}

int openTable(const QString &path) { return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC); }

QByteArray readSmallFile(const QString &path) {
    const int fd = openTable(path);
    if (fd < 0) return {};
    QByteArray bytes = readWhole(fd);
    ::close(fd);
    return bytes;
}

// MemAvailable of a meminfo table in bytes; only the one line is taken apart.
std::optional<int64_t> availableMemoryOf(const QByteArray &table) {
    constexpr qsizetype kKeyLength = 13;  // "MemAvailable:"
    qsizetype at = 0;
    // The key counts only at the start of a line: at the very beginning, or after a newline that
    // is then stepped over.
    if (!table.startsWith("MemAvailable:")) {
        at = table.indexOf("\nMemAvailable:");
        if (at < 0) return std::nullopt;
        ++at;
    }
    const qsizetype end = table.indexOf('\n', at);
    const QByteArray line = table.mid(at, end < 0 ? -1 : end - at);
    // "MemAvailable:    2048 kB" becomes the parts "2048" and "kB", giving 2097152 bytes; a number
    // without that unit is taken as bytes.
    const QList<QByteArray> parts = line.mid(kKeyLength).simplified().split(' ');
    bool ok = false;
    const qint64 value = parts.value(0).toLongLong(&ok);
    if (!ok || value < 0) return std::nullopt;
    const bool kib = parts.value(1).toLower() == "kb";
    return kib ? value * 1024 : value;
}

}  // namespace

std::optional<int64_t> SystemProbes::installedMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return std::nullopt;
    // Widened before multiplying, since the product can exceed a 32-bit long.
    return int64_t(pages) * int64_t(pageSize);
}

int SystemProbes::logicalProcessors() {
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? int(count) : 1;
}

QString SystemProbes::processorBrand(const QString &cpuinfoPath) {
    for (const QByteArray &line : readSmallFile(cpuinfoPath).split('\n')) {
        const int colon = line.indexOf(':');
        // The key is trimmed because cpuinfo pads it with tabs before the colon; the first match
        // returns, so later processors are not looked at.
        if (colon < 0 || line.left(colon).trimmed() != "model name") continue;
        return QString::fromUtf8(line.mid(colon + 1).trimmed());
    }
    return {};
}

std::optional<int64_t> SystemProbes::availableMemoryBytes(const QString &meminfoPath) {
    return availableMemoryOf(readSmallFile(meminfoPath));
}

// Qt reports "arm" for 32-bit and "arm64" for 64-bit processors, and the prefix covers both.
bool SystemProbes::isArm() { return QSysInfo::currentCpuArchitecture().startsWith(QLatin1String("arm")); }

SystemProbes::AvailableMemoryTable::AvailableMemoryTable(const QString &meminfoPath)
    : path_(meminfoPath), fd_(openTable(meminfoPath)) {}

SystemProbes::AvailableMemoryTable::~AvailableMemoryTable() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<int64_t> SystemProbes::AvailableMemoryTable::read() const {
    if (fd_ < 0) return availableMemoryBytes(path_);
    return availableMemoryOf(readWhole(fd_));
}
