#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Where session audio lives and whether a file belongs to the App's own storage, so that deleting
// it is safe. Also hands out the App's private temporary directory. One instance, main thread only;
// nothing here throws: failures are logged and answered with the values noted per call.
class PathService {
public:
    static PathService &instance();

    // The App's directories (documents, support, temporary, cache, library), canonical, without
    // duplicates. Computed once; empty (and retried next time) when it fails.
    QStringList getAppPaths();
    // Whether `path` lies strictly inside one of the App's directories, links resolved on both sides.
    // False for an empty or missing path, a directory itself, or any error.
    bool isPathInAppStorage(const QString &path);
    // The folder session audio is stored in (the documents directory); nullopt when unknown.
    std::optional<QString> getAudioStoragePath();
    // The folders searched for session audio, in order.
    QStringList getAudioSearchPaths();
    // The session audio file a stored path refers to: the path itself when it exists, else the file
    // of the same name (or the same base name with ".m4a", then ".wav") in a search folder.
    std::optional<QString> resolveAudioFilePath(const QString &path);

    // `<AppDataLocation>/Documents`, created when missing.
    static QString documentsDirectory();
    // The current user's own temporary directory for the App (never the shared system one itself):
    // created 0700 when missing and checked on every call (a real directory, not a link, owned by
    // this user, closed to others). Empty, with an error logged, when the check fails.
    static QString temporaryDirectory();

    // Drops the cached answers (tests that move HOME).
    void resetForTesting();

private:
    std::optional<QStringList> appPaths_;
    std::optional<QString> audioStoragePath_;
    std::optional<QStringList> audioSearchPaths_;
};
