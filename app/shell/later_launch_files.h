#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

#include <qcoro/qcorotask.h>

#include "core/config/app_link_receiver.h"

// The files that later launches hand over while Rozi runs ("rozi ~/calls/standup.m4a"): they go
// to the drop intake of the main window, as if dropped on it. Links are the deep-link router's and
// options are not files; anything else that names no file on this computer (another scheme, a
// path that does not exist) is refused with a log line and a warning toast, never dropped unsaid.
class LaterLaunchFiles : public QObject {
    Q_OBJECT
public:
    using Intake = std::function<void(const QStringList &paths)>;

    explicit LaterLaunchFiles(Intake intake, QObject *parent = nullptr);

    // Listens to the host's hand-overs; where no host serves the channel nothing arrives.
    QCoro::Task<void> start();
    // One later launch's arguments.
    void take(const QStringList &arguments);

    struct Sorted {
        QStringList files;    // local absolute paths of existing files, in order
        QStringList refused;  // arguments that name no file here
    };
    static Sorted sort(const QStringList &arguments);

private:
    AppLinkReceiver receiver_;
    Intake intake_;
};
