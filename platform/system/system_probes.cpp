#include "system_probes.h"

#include <QFile>
#include <QSysInfo>

#include <unistd.h>

namespace {

QByteArray readSmallFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.read(1 << 20);  // these tables are a few KiB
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
    for (const QByteArray &line : readSmallFile(meminfoPath).split('\n')) {
        if (!line.startsWith("MemAvailable:")) continue;
        const QList<QByteArray> parts = line.mid(13).simplified().split(' ');
        bool ok = false;
        const qint64 value = parts.value(0).toLongLong(&ok);
        if (!ok || value < 0) return std::nullopt;
        const bool kib = parts.value(1).toLower() == "kb";
        return kib ? value * 1024 : value;
    }
    return std::nullopt;
}

bool SystemProbes::isArm() { return QSysInfo::currentCpuArchitecture().startsWith(QLatin1String("arm")); }
