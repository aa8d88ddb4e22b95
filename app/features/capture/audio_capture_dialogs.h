#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

// The capture's modal dialogs (permission, capture failure, no microphone, recovery failure) as a
// queue of requests that the window's dialog view shows one at a time. A dialog closes only with
// an answer from one of its buttons; the open dialog's arguments may change while it is shown
// (for example the no-microphone dialog learning that a microphone arrived). Without a view nothing
// can be shown: callers ask `hasView()` first and take their no-screen path. Main thread only.
class AudioCaptureDialogs : public QObject {
    Q_OBJECT
public:
    static AudioCaptureDialogs &instance();

    // Kinds of dialog.
    static constexpr const char *kRecoveryFailed = "audioRecoveryFailed";
    static constexpr const char *kScreenRecording = "screenRecording";
    static constexpr const char *kCaptureFailure = "captureFailure";
    static constexpr const char *kMicrophonePermission = "microphonePermission";
    static constexpr const char *kNoMicrophone = "noMicrophone";

    // Shows the dialog of `kind` once those asked before it have closed; answers the button the
    // user chose ("" when it was withdrawn).
    QCoro::Task<QString> show(QString kind, QVariantMap arguments);
    // Changes one argument of the shown dialog when it is of `kind`.
    void update(const QString &kind, const QString &key, const QVariant &value);
    // Closes the shown dialog when it is of `kind`, answering "" (its reason to exist went away).
    void withdraw(const QString &kind);
    // The view closes the shown dialog with the button's answer.
    void answer(const QString &result);
    // The view reports a button that does not close the dialog (Open Settings).
    void requestAction(const QString &action);

    void attachView();
    void detachView();
    bool hasView() const { return views_ > 0; }
    QString kind() const;
    QVariantMap arguments() const;
    bool isOpen() const { return !queue_.empty(); }
    // How many dialogs have been shown since the process began (tests count dialogs with it).
    int shownCount() const { return shown_; }

    // Opens a System Settings pane by its address; false when that cannot be done (always on
    // Linux, whose desktops have no such panes). Tests replace the launcher.
    static bool openSystemSettings(const QString &url);
    static void setSettingsLauncher(std::function<bool(const QString &)> launcher);

    // Forgets queued dialogs (their callers get "") and views (tests only).
    void resetForTesting();

signals:
    void changed();
    void actionRequested(const QString &kind, const QString &action);

private:
    struct Pending;
    AudioCaptureDialogs() = default;
    void closeFront(const QString &result);

    int views_ = 0;
    int shown_ = 0;
    std::deque<std::shared_ptr<Pending>> queue_;
};
