#pragma once

#include <QStringList>

// The built-in session type ids.
struct KnownSessionTypes {
    // The 13 ids in list order, read from the built-in map on every call.
    static QStringList all();
    // Whether `id` is one of them (exact, case-sensitive).
    static bool contains(const QString &id);
};
