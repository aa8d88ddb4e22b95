#include "system_probes.h"

#include <QFile>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The whole of a small system table (at most 1 MiB; these are a few KiB). Read with plain reads
// into a buffer grown as needed: free memory is read before every local generation, and the table
// is read on the way to its first token.
QByteArray readSmallFile(const QString &path) {
    constexpr qsizetype kLimit = 1 << 20;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    QByteArray bytes(4096, Qt::Uninitialized);
    qsizetype size = 0;
    for (;;) {
        if (size == bytes.size()) {
            if (size >= kLimit) break;
            bytes.resize(std::min(size * 2, kLimit));
        }
        const ssize_t n = ::read(fd, bytes.data() + size, size_t(bytes.size() - size));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += n;
    }
    ::close(fd);
    bytes.truncate(size);
    return bytes;
}

}  // namespace

std::optional<int64_t> SystemProbes::installedMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return std::nullopt;
    return int64_t(pages) * int64_t(pageSize);
}

int SystemProbes::logicalProcessors() {
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? int(count) : 1;
}

QString SystemProbes::processorBrand(const QString &cpuinfoPath) {
    for (const QByteArray &line : readSmallFile(cpuinfoPath).split('\n')) {
        const int colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed() != "model name") continue;
        return QString::fromUtf8(line.mid(colon + 1).trimmed());
    }
    return {};
}

std::optional<int64_t> SystemProbes::availableMemoryBytes(const QString &meminfoPath) {
    const QByteArray table = readSmallFile(meminfoPath);
    // Only the one line is taken apart.
    constexpr qsizetype kKeyLength = 13;  // "MemAvailable:"
    qsizetype at = 0;
    if (!table.startsWith("MemAvailable:")) {
        at = table.indexOf("\nMemAvailable:");
        if (at < 0) return std::nullopt;
        ++at;
    }
    const qsizetype end = table.indexOf('\n', at);
    const QByteArray line = table.mid(at, end < 0 ? -1 : end - at);
    const QList<QByteArray> parts = line.mid(kKeyLength).simplified().split(' ');
    bool ok = false;
    const qint64 value = parts.value(0).toLongLong(&ok);
    if (!ok || value < 0) return std::nullopt;
    const bool kib = parts.value(1).toLower() == "kb";
    return kib ? value * 1024 : value;
}

bool SystemProbes::isArm() { return QSysInfo::currentCpuArchitecture().startsWith(QLatin1String("arm")); }
