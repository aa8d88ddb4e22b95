#pragma once

#include <QString>
#include <QVariant>

// The native side of "bot.rozi.custom_model_bookmarks": a bookmark of a model file the user picked
// is Base64 of {path, device, inode}; resolving gives the path back, stale when the file at that
// path is another one (its inode changed), and no path when the file is gone. Access needs no
// release on this platform.
namespace CustomModelBookmarks {

void registerChannel();
QVariant handle(const QString &method, const QVariant &argument);

}  // namespace CustomModelBookmarks
