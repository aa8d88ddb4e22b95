#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QQuickWindow;

// What the screenshot mode reports of the page it pictured, before it writes the PNG:
//   ROZI_PROBE_INFO page=N layout=L rows=T1|T2|…
// N is the main window's page (empty when none is shown), L the `layout` of the page's screen item
// and T1… the `title` of each of the page's row items on screen, top to bottom; both are empty when
// the page has no such items. In a title "\", "|" and a line break are written "\\", "\|" and "\n".
// A line follows for each of those rows, in the same order, with its `meta`:
//   ROZI_PROBE_INFO row=I meta=M
// and, while a session details overlay is on screen, one line of it: its layout (empty while it
// loads or failed), whether it is embedded, the shown tab, the header's title and the tabs of its
// layout in order:
//   ROZI_PROBE_INFO overlay=1 layout=wide embedded=1 tab=details header=Weekly sync tabs=details|notes|…
// then, once its state is built, one of what the session holds: the summary's text, the to-dos'
// texts, whether it has detailed notes (1 or 0) and the highlights' titles:
//   ROZI_PROBE_INFO overlay_content summary=## Overview\nBudget review. todos=Send the budget notes=1 highlights=…
// and, while the company contexts section is shown, the names of its contexts and its files with
// their detail lines; while a context's viewer is open, its title and the length of its text:
//   ROZI_PROBE_INFO company_contexts contexts=Company handbook files=handbook.pdf (PDF · Machine-read · …)
//   ROZI_PROBE_INFO company_context_viewer title=Company handbook text_chars=1234
struct ScreenshotProbeNames {
    QString screen;  // objectName of the page's screen item, with a `layout` property
    QString row;     // objectName of its rows, each with `title` and `meta`
};

// The names page `page` is probed by (the sessions page, 1: "sessionsScreen" and "sessionTile");
// empty names for a page without rows.
ScreenshotProbeNames screenshotProbeNames(std::optional<int> page);

// The lines above for `page` as `windows` show it now (popups sit in each window's overlay).
QStringList screenshotProbeLines(const QList<QQuickWindow *> &windows, std::optional<int> page);

// Whether an item named `name` is shown in one of `windows`.
bool screenshotItemShown(const QList<QQuickWindow *> &windows, const QString &name);

// Shows tab `key` of the session details overlay on screen; false while none is shown and loaded
// or when its layout has no such tab.
bool selectScreenshotOverlayTab(const QList<QQuickWindow *> &windows, const QString &key);
