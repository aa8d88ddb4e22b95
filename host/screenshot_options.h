#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

// The screenshot mode of the host (`./rozi screenshot`): `--screenshot OUT.png` writes the window
// to OUT.png once the dashboard has shown, with the optional `--size WxH`, `--theme dark|light`
// and `--settings N` (open the settings dialog on category N first); `--click OBJECTNAME`
// (repeatable) presses those items one after another before the grab; `--signed-out` writes the
// welcome screen of a signed-out user instead.
struct ScreenshotOptions {
    QString output;
    std::optional<QSize> size;
    std::optional<bool> dark;
    std::optional<int> settingsCategory;
    // objectNames to press, in order, once the first screen is up.
    QStringList clicks;
    // The signed-out welcome screen instead of the dashboard (nobody is signed in).
    bool signedOut = false;
};

struct ScreenshotParse {
    std::optional<ScreenshotOptions> options;  // absent without --screenshot
    QString error;                             // set when the options are malformed
    QStringList rest;                          // the arguments left for the App
};

// Takes the screenshot options out of the launch arguments. The other options are only accepted
// together with --screenshot; sizes run from 320×240 to 7680×4320.
ScreenshotParse takeScreenshotOptions(const QStringList &arguments);
