#pragma once

// The scratch folders of document extraction ("extract-<uuid>" directly under the staging root)
// that a crashed App, or a client destroyed with a document open, left behind. Every running App
// holds a shared lock on the root's ".extract-scratch.lock" for its life: the sweep at start runs
// only when it takes that lock exclusively, that is when no other App is running, and then removes
// every leftover. On close an App removes only the folders it made itself. A folder is removed
// only when it is a real directory (never through a symbolic link) of this user with exactly that
// name. Main thread only.
#include <QSet>
#include <QString>

class ExtractionScratchFolders {
public:
    explicit ExtractionScratchFolders(QString root);
    ~ExtractionScratchFolders();
    ExtractionScratchFolders(const ExtractionScratchFolders &) = delete;
    ExtractionScratchFolders &operator=(const ExtractionScratchFolders &) = delete;

    // Removes the leftovers when no other App holds the lock, then holds it shared. Answers how
    // many folders went; -1 when another App is running (nothing is touched) or the lock can't be
    // had.
    int sweepAtStart();
    // The folders this App made, and those it released again.
    void created(const QString &path);
    void released(const QString &path);
    // Removes the folders this App made that are still there; answers how many went.
    int sweepOwn();

    // "extract-" and a lowercase version-4 UUID, as the staging names them.
    static bool isScratchName(const QString &name);

private:
    bool removeFolder(const QString &name) const;

    QString root_;
    int lockFd_ = -1;
    QSet<QString> own_;  // names, not paths
};
