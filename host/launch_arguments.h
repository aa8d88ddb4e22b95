#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <deque>

#include <qcoro/qcorotask.h>

class SingleInstance;

// The native side of the channel "com.rozi.app/app_links": the arguments of this launch and of
// later launches (deep links, files) for the App.
//  - "getLaunchArguments": this launch's own arguments (without the program), a list of strings.
//  - "listen": from then on every hand-over goes to the App as the method "onArgumentsReceived"
//    (a list of strings) on the same channel; hand-overs kept until then go first, in order.
// While the App does not listen, hand-overs are kept, at most kMaxPending (the oldest dropped).
// Arguments are never logged, only counted. Main thread only.
class LaunchArguments : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kChannel = "com.rozi.app/app_links";
    static constexpr size_t kMaxPending = 16;

    explicit LaunchArguments(QStringList launchArguments, QObject *parent = nullptr);
    // Removes the channel's native side.
    ~LaunchArguments() override;

    // Serves the channel (replacing an earlier native side).
    void registerChannel();
    // Passes every hand-over `instance` receives to the App.
    void follow(SingleInstance *instance);
    // One later launch's arguments.
    void deliver(const QStringList &arguments);
    // `arguments` with every relative path of an existing file made absolute: only this launch
    // knows the folder it was started in, the running instance does not.
    static QStringList withAbsoluteFilePaths(const QStringList &arguments);

private:
    void startListening();
    void keep(QStringList arguments);
    // Hands one launch's arguments to the App; one that the App no longer takes is kept again.
    static QCoro::Task<void> send(QPointer<LaunchArguments> self, QStringList arguments);

    QStringList launch_;
    std::deque<QStringList> pending_;
    bool appListens_ = false;
};
