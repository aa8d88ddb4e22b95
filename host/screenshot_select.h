#pragma once

#include <QList>
#include <QObject>
#include <QQuickWindow>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// The screenshot mode's `--page N` and `--select I`: shows page N of the main window, then selects
// item I of the page shown once the page lists it. A page selects through its selector: one that
// answers true once item I is there and selected, false while it is not listed yet.
using ScreenshotPageSelector = std::function<bool(int index)>;

// Replaces the selector of `page` (the sessions page, 1, and the highlights page, 3, have one from
// the start).
void setScreenshotPageSelector(int page, ScreenshotPageSelector selector);

// Shows the page, then asks the shown page's selector every 100 ms for at most `patience`; `done`
// gets an empty error once selected (or when nothing was asked), else what went wrong.
void showScreenshotPage(std::optional<int> page, std::optional<int> index, std::chrono::milliseconds patience, QObject *context,
                        std::function<void(QString error)> done);

// The screenshot mode's `--topic NAME` and `--topic-tab KEY`: shows the topics page, opens the
// topic of that name once it is listed, then (with a tab) shows that tab of its details screen
// once the screen has loaded; `done` as above.
void showScreenshotTopic(const QString &name, std::optional<QString> tab, const QList<QQuickWindow *> &windows,
                         std::chrono::milliseconds patience, QObject *context, std::function<void(QString error)> done);
