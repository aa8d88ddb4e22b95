#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

// The screenshot mode of the host (`./rozi screenshot`): `--screenshot OUT.png` writes the window
// to OUT.png once the dashboard has shown, with the optional `--size WxH`, `--theme dark|light`
// and `--settings N` (open the settings dialog on category N first); `--click OBJECTNAME`
// (repeatable) presses those items one after another before the grab, `--swipe OBJECTNAME` and
// `--pull OBJECTNAME` among them pull that item to the right (a swipe let go, or held for the
// picture); `--page N` shows page N of
// the main window (0 chat … 5 settings) and `--select I` selects its item I (on the sessions page
// the listed session I) once it is listed; `--type TEXT` types TEXT into the item that has the
// focus after the presses (the search field a --click opened); `--tab KEY` (details, chat, notes,
// highlights, transcript or settings) shows that tab of the session details overlay once the
// selection has opened it, before the presses; `--topic NAME` opens that topic from the topics
// page (2) and `--topic-tab KEY` (overview, sessions, todos, highlights, chat or settings) shows
// that tab of its details screen, before the presses; `--drop PATH` (repeatable) drops those
// files on the window as one drop after the presses, as a user dragging them from the desktop
// would, and a `--click` given after a `--drop` presses its item as soon as it shows after the
// drop (the add's toast's "View", waited for up to 15 s);
// `--signed-out` writes the welcome screen of a signed-out user instead.
struct ScreenshotOptions {
    QString output;
    std::optional<QSize> size;
    std::optional<bool> dark;
    std::optional<int> settingsCategory;
    // objectNames to press (or the swipe and pull steps), in order, once the first screen is up.
    QStringList clicks;
    // Files dropped on the window together after the presses, in order.
    QStringList drops;
    // objectNames to press, in order, after the drop, each as soon as it shows (the add's toast).
    QStringList clicksAfterDrop;
    // Typed into the focused item after the presses.
    std::optional<QString> type;
    // The main window's page, and the item of that page to select.
    std::optional<int> page;
    std::optional<int> select;
    // The session details overlay's tab to show ("details" … "settings").
    std::optional<QString> tab;
    // The topic to open from the topics page, and the tab of its details screen.
    std::optional<QString> topic;
    std::optional<QString> topicTab;
    // The signed-out welcome screen instead of the dashboard (nobody is signed in).
    bool signedOut = false;
};

struct ScreenshotParse {
    std::optional<ScreenshotOptions> options;  // absent without --screenshot
    QString error;                             // set when the options are malformed
    QStringList rest;                          // the arguments left for the App
};

// Takes the screenshot options out of the launch arguments. The other options are only accepted
// together with --screenshot; sizes run from 320×240 to 7680×4320, pages from 0 to 5, items from 0
// to 49.
ScreenshotParse takeScreenshotOptions(const QStringList &arguments);
