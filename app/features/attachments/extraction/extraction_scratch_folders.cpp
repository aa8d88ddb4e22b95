#include "features/attachments/extraction/extraction_scratch_folders.h"

#include "runtime/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kTag = QStringLiteral("[ExtractionScratch] ");
const QString kLockName = QStringLiteral(".extract-scratch.lock");

int lockRetrying(int fd, int operation) {
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

ExtractionScratchFolders::ExtractionScratchFolders(QString root) : root_(QDir::cleanPath(root)) {}

ExtractionScratchFolders::~ExtractionScratchFolders() {
    sweepOwn();
    if (lockFd_ >= 0) ::close(lockFd_);  // closing drops the lock
}

bool ExtractionScratchFolders::isScratchName(const QString &name) {
    static const QRegularExpression pattern(
        QStringLiteral("^extract-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\z"));
    return pattern.match(name).hasMatch();
}

void ExtractionScratchFolders::created(const QString &path) {
    const QFileInfo info(QDir::cleanPath(path));
    if (info.path() == root_ && isScratchName(info.fileName())) own_.insert(info.fileName());
}

void ExtractionScratchFolders::released(const QString &path) {
    const QFileInfo info(QDir::cleanPath(path));
    if (info.path() == root_) own_.remove(info.fileName());
}

bool ExtractionScratchFolders::removeFolder(const QString &name) const {
    if (!isScratchName(name)) return false;
    const QString path = root_ + QLatin1Char('/') + name;
    struct stat st {};
    // lstat: a symbolic link is never taken for the folder it points at.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    // removeRecursively deletes links inside, never what they point at.
    if (!QDir(path).removeRecursively()) {
        logger().w(kTag + QStringLiteral("A leftover scratch folder could not be removed"), path);
        return false;
    }
    return true;
}

int ExtractionScratchFolders::sweepAtStart() {
    if (lockFd_ < 0) {
        const QByteArray lockPath = QFile::encodeName(root_ + QLatin1Char('/') + kLockName);
        lockFd_ = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lockFd_ < 0) {
            logger().w(kTag + QStringLiteral("The scratch lock cannot be opened; nothing is swept"), root_);
            return -1;
        }
    }
    int removed = -1;
    if (lockRetrying(lockFd_, LOCK_EX | LOCK_NB) == 0) {
        removed = 0;
        const QStringList names = QDir(root_).entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &name : names)
            if (!own_.contains(name) && removeFolder(name)) ++removed;
        if (removed > 0) logger().i(kTag + QStringLiteral("Removed %1 leftover scratch folder(s)").arg(removed));
    } else {
        logger().i(kTag + QStringLiteral("Another instance is running; leftover scratch folders stay"));
    }
    // Shared from now on: an App starting later sees this one alive. The exclusive lock of a
    // sweep is held only while it walks the folder, so this wait is short.
    if (lockRetrying(lockFd_, LOCK_SH) != 0) logger().w(kTag + QStringLiteral("The scratch lock cannot be held"), root_);
    return removed;
}

int ExtractionScratchFolders::sweepOwn() {
    int removed = 0;
    for (const QString &name : std::as_const(own_))
        if (removeFolder(name)) ++removed;
    own_.clear();
    return removed;
}
