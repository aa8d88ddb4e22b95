#pragma once

// --models DIR: the model files of DIR on a loopback HTTP host of their own, answered with their
// length and byte ranges as a model hub answers a download, so the App can fetch a model it is
// pointed at (ROZI_DEV_EMBEDDING_MODEL takes loopback addresses only).
#include <QString>
#include <QStringList>

#include <memory>

class FakeModelServer;

struct ServedModels {
    std::unique_ptr<FakeModelServer> server;
    // One "url,sha256,size" per file, in name order: the form ROZI_DEV_EMBEDDING_MODEL takes.
    QStringList files;
};

// Serves every regular file directly in `dir` (hidden files left out) under "/models/<name>".
// Nothing is served, and `error` says why, when the folder cannot be read, holds no file, a file
// cannot be read or the files pass kMaxServedModelBytes together.
ServedModels serveModelFolder(const QString &dir, QString *error);

// The files are held in memory while the program runs.
inline constexpr qint64 kMaxServedModelBytes = qint64(2) << 30;
