/*
 * Opens the record by descriptor, so its type and mode are settled before QFile takes it over,
 * then flushes line by line.
 */
#include "run_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr char kFull[] = "{\"full\":true}\n";
constexpr qint64 kFullBytes = qint64(sizeof(kFull) - 1);
}  // namespace

bool RunRecord::open(const QString &path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st = {};
    // The mode given to open counts only for a new file; fchmod narrows an existing one.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fchmod(fd, 0600) != 0 ||
        !file_.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

bool RunRecord::append(const QByteArray &line) {
    if (full_ || !file_.isOpen()) return false;
    // Keeps 14 bytes free for the closing line: with a bound of 100, a 50-byte line fits up to
    // position 35.
    if (file_.pos() + line.size() + 1 + kFullBytes > maxBytes_) {
        full_ = true;
        file_.write(kFull, kFullBytes);
        file_.flush();
        return false;
    }
    return file_.write(line + '\n') >= 0 && file_.flush();
}
