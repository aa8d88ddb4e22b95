#pragma once

#include <QString>

// The application's copies of attached files: their storage root and their removal. A path is
// removed only when, with every symbolic link resolved, it lies inside the root.
class AttachmentFiles {
public:
    // "<AppDataLocation>/attachments".
    static QString root();
    // Deletes the file at `localPath` when it resolves inside `root`; does nothing otherwise (a
    // missing file, a path outside, the root itself). Answers whether a file was removed.
    static bool deleteOriginal(const QString &localPath, const QString &root);
};
