#pragma once

#include <QString>

#include <functional>

// Makes this executable the handler of "davezuv" links for the desktop: writes
// <data home>/applications/rozi.desktop (hidden from menus; Exec= the absolute path of the running
// executable, quoted where it holds reserved characters, and %u) when its text changed, then refreshes the desktop database and makes
// it the default handler of x-scheme-handler/davezuv. Failures are warnings only.
class UrlSchemeRegistration {
public:
    static constexpr const char *kDesktopFileName = "rozi.desktop";
    static constexpr const char *kMimeType = "x-scheme-handler/davezuv";

    // The entry's text for `executable`.
    static QString desktopEntry(const QString &executable);
    // `run` runs a program with arguments and answers whether it succeeded (tests replace it).
    using Runner = std::function<bool(const QString &program, const QStringList &arguments)>;
    // Writes the entry under `dataHome` ($XDG_DATA_HOME, or ~/.local/share) and registers it; true
    // when the entry was (re)written.
    static bool ensureRegistered(const QString &dataHome, const QString &executable, const Runner &run);
    static bool ensureRegistered();
};
