#pragma once

// The progress toast of a speech model download the App started on its own (the managed default):
// shown while the user is anywhere in the App and no session runs, with Cancel while downloading
// and Retry after a failure; closed by the user, it stays away until the target changes, the
// download starts over or a new failure arrives.
#include "features/speech/models/desktop_speech_downloads.h"
#include "ui/theme/toast_service.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class DesktopSpeechDefaultService;

// "900 MB", "600 MB", "700 MB": the download size of a target, to the nearest ten megabytes.
QString desktopSpeechDownloadSize(DesktopSpeechTarget target, bool macOS = true);
// "43% of 700 MB", or the size alone when no fraction is known.
QString desktopSpeechDownloadProgressText(DesktopSpeechTarget target, std::optional<double> fraction, bool macOS = true);

class DesktopSpeechDownloadPresenter : public QObject {
    Q_OBJECT
public:
    // What the presenter shows toasts through (ToastService unless a test replaces it).
    struct Toasts {
        std::function<std::optional<QString>(const QString &title, ToastType type, ToastOptions options)> show;
        std::function<void(const QString &id)> dismiss;
        static Toasts defaults();
    };
    // Neither `service` nor `session` is owned; `session` may be none.
    DesktopSpeechDownloadPresenter(DesktopSpeechDefaultService *service, SpeechSessionFlags *session, bool macOS,
                                   Toasts toasts = Toasts::defaults(), QObject *parent = nullptr);
    ~DesktopSpeechDownloadPresenter() override;

    void dispose();
    std::optional<QString> toastId() const { return toastId_; }
    const ToastProgressHolder &progress() const { return progress_; }

private:
    void changed(const DesktopSpeechDefaultSnapshot &snapshot);
    void schedule();
    void refresh();
    void hide();

    QPointer<DesktopSpeechDefaultService> service_;
    QPointer<SpeechSessionFlags> session_;
    bool macOS_ = true;
    Toasts toasts_;
    ToastProgressHolder progress_;
    std::optional<DesktopSpeechTarget> lastTarget_;
    std::optional<DesktopSpeechDefaultState> lastState_;
    std::optional<DesktopSpeechDefaultState> shownState_;
    std::optional<QString> toastId_;
    bool dismissedByUser_ = false;
    bool scheduled_ = false;
    bool disposed_ = false;
};
