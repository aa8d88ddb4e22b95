#pragma once

// Which recordings the App can play, decided from the file's extension.

#include <QString>
#include <QStringList>

#include <optional>

class AudioFormatSupport {
public:
    // Lower-case extensions with their dot, computed once.
    static const QStringList &playableFormats();
    static bool isPlayableFormat(const QString &extension);
    static bool isPlayableFile(const QString &path);
    // The path's extension in lower case with its dot, ignoring a "?" query and a "#" fragment; nothing
    // when the name has no dot, ends in one, or the last dot belongs to a directory.
    static std::optional<QString> extensionOf(const QString &path);
};
