/*
 * Works out the App's own directories, tells whether a path lies inside them and finds session
 * audio. documentsDirectory and temporaryDirectory build their folders on every call; getAppPaths
 * joins them with the other standard locations into the canonical list that isPathInAppStorage
 * compares against. The audio methods take their one folder from documentsDirectory. Three
 * optional members keep the answers; a failure leaves them unset, so the next call tries again.
 */
#include "path_service.h"

#include "runtime/logger.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString canonicalDirectory(const QString &path) {
    // Links are resolved so that a symlinked home still compares equal to the real path.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist; the cleaned absolute path then
    // stands in, with its links unresolved.
    return resolved.isEmpty() ? QDir::cleanPath(QDir(path).absolutePath()) : resolved;
}

// Throws on an empty location so that getAppPaths can give up on the whole list in its one catch
// block.
QString requireLocation(QStandardPaths::StandardLocation location) {
    const QString path = QStandardPaths::writableLocation(location);
    if (path.isEmpty()) throw std::runtime_error("standard location unavailable");
    return path;
}

}  // namespace

PathService &PathService::instance() {
    static PathService service;
    return service;
}

QString PathService::documentsDirectory() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty()) return {};
    const QString path = base + QStringLiteral("/Documents");
    QDir().mkpath(path);
    return path;
}

QString PathService::temporaryDirectory() {
    const QString systemTemp = QDir::tempPath();
    // The user id in the name keeps users of a shared temporary folder apart: under /tmp, user
    // 1000 gets /tmp/rozi-1000.
    const QString path = systemTemp + QStringLiteral("/rozi-") + QString::number(::getuid());
    const QByteArray native = QFile::encodeName(path);
    // An existing entry is the normal case after the first call, so EEXIST passes; what the entry
    // really is gets examined below.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        logger().e(QStringLiteral("[PathService] Cannot create the temporary directory %1").arg(path));
        return {};
    }
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link fails the directory test even when it
    // points to a directory of this user.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        logger().e(QStringLiteral("[PathService] Refusing temporary directory %1: not a directory owned by this user").arg(path));
        return {};
    }
    // The mask 077 picks the group and other bits: 0755 leaves 055, so the mode is tightened to
    // 0700. The directory is refused only when that change fails.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        logger().e(QStringLiteral("[PathService] Refusing temporary directory %1: open to other users").arg(path));
        return {};
    }
    return path;
}

QStringList PathService::getAppPaths() {
    if (appPaths_) return *appPaths_;
    try {
        QStringList raw;
        raw << documentsDirectory();
        raw << requireLocation(QStandardPaths::AppDataLocation);
        const QString temp = temporaryDirectory();
        // A missing temporary directory fails the whole list, whereas a missing configuration
        // location further down is only logged and left out.
        if (temp.isEmpty()) throw std::runtime_error("temporary directory unavailable");
        raw << temp;
        raw << requireLocation(QStandardPaths::CacheLocation);
        const QString library = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        if (library.isEmpty()) {
            logger().w(QStringLiteral("Could not access library directory: "), LogError(QStringLiteral("no configuration location")));
        } else {
            raw << library;
        }
        QStringList out;
        for (const QString &p : raw) {
            if (p.isEmpty()) continue;
            const QString c = canonicalDirectory(p);
            // Duplicates are compared in canonical form, so two locations that lead to the same
            // directory through a link give one entry.
            if (!out.contains(c)) out << c;
        }
        logger().i(QStringLiteral("PathService: Cached %1 canonical app directory paths").arg(out.size()));
        // Stored only once the list is complete; an exception on the way leaves the cache unset.
        appPaths_ = out;
        return out;
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error getting app directory paths"), LogError(e));
        return {};
    }
}

bool PathService::isPathInAppStorage(const QString &path) {
    if (path.isEmpty()) return false;
    const QStringList dirs = getAppPaths();
    if (dirs.isEmpty()) {
        logger().w(QStringLiteral("PathService: App paths list is empty, cannot verify path safety. Defaulting to unsafe."));
        return false;
    }
    // Resolving links and ".." first means a path is judged by where it leads, not by how it is
    // spelled.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty()) {
        logger().e(QStringLiteral("Error checking path safety for: %1").arg(path), LogError(QStringLiteral("path does not exist")));
        return false;
    }
    bool inside = false;
    for (const QString &dir : dirs) {
        // The closing slash keeps siblings out: "/data/app/" is no prefix of "/data/app2/x", nor
        // of "/data/app" itself. The size test below matters when a directory already ends in a
        // slash, as the root does.
        const QString prefix = dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
        if (resolved.startsWith(prefix) && resolved.size() > prefix.size()) {
            inside = true;
            break;
        }
    }
    logger().i(QStringLiteral("PathService: Checking path safety - %1 (resolved to %2) is %3")
                   .arg(path, resolved, inside ? QStringLiteral("safe") : QStringLiteral("external")));
    return inside;
}

std::optional<QString> PathService::getAudioStoragePath() {
    if (audioStoragePath_) return audioStoragePath_;
    const QString docs = documentsDirectory();
    if (docs.isEmpty()) {
        logger().e(QStringLiteral("[PathService] Error determining audio storage path"));
        return std::nullopt;
    }
    logger().i(QStringLiteral("[PathService] Audio storage (iOS/macOS): %1").arg(docs));
    audioStoragePath_ = docs;
    return docs;
}

QStringList PathService::getAudioSearchPaths() {
    if (audioSearchPaths_) return *audioSearchPaths_;
    const QString docs = documentsDirectory();
    if (docs.isEmpty()) {
        logger().e(QStringLiteral("[PathService] Error getting audio search paths"));
        return {};
    }
    logger().d(QStringLiteral("[PathService] Audio search path (iOS/macOS): %1").arg(docs));
    audioSearchPaths_ = QStringList{docs};
    return *audioSearchPaths_;
}

std::optional<QString> PathService::resolveAudioFilePath(const QString &path) {
    if (path.isEmpty()) return std::nullopt;
    // An existing file is returned exactly as given, wherever it lies; the search folders are
    // consulted only after this.
    if (QFileInfo(path).isFile()) return path;
    QString normalized = path;
    // Backslashes count as separators too, so "old\\take.caf" yields the name "take.caf".
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString fileName = normalized.section(QLatin1Char('/'), -1);
    if (fileName.isEmpty() || fileName == QStringLiteral(".") || fileName == QStringLiteral("..")) return std::nullopt;
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A leading dot does not start an extension, so ".m4a" stays whole. "take.1.caf" gives the
    // base "take.1", and the candidates are "take.1.caf", "take.1.m4a" and "take.1.wav", in that
    // order.
    const QString base = dot > 0 ? fileName.left(dot) : fileName;
    for (const QString &folder : getAudioSearchPaths()) {
        for (const QString &candidate : {fileName, base + QStringLiteral(".m4a"), base + QStringLiteral(".wav")}) {
            const QString full = folder + QLatin1Char('/') + candidate;
            if (QFileInfo(full).isFile()) {
                logger().i(QStringLiteral("Audio file resolved at: %1").arg(full));
                return full;
            }
        }
    }
    return std::nullopt;
}

void PathService::resetForTesting() {
    appPaths_.reset();
    audioStoragePath_.reset();
    audioSearchPaths_.reset();
}
