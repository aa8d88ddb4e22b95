#pragma once

// The progress toast of a speech model download the App started on its own (the managed default):
// shown while the user is anywhere in the App and no session runs, with Cancel while downloading
// and Retry after a failure; closed by the user, it stays away until the target changes, the
// download starts over or a new failure arrives.
#include "features/speech/models/desktop_speech_downloads.h"
#include "ui/theme/toast_service.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class DesktopSpeechDefaultService;

// "900 MB", "600 MB", "700 MB": the download size of a target, to the nearest ten megabytes.
QString desktopSpeechDownloadSize(DesktopSpeechTarget target, bool macOS = true);
// "43% of 700 MB", or the size alone when no fraction is known.
QString desktopSpeechDownloadProgressText(DesktopSpeechTarget target, std::optional<double> fraction, bool macOS = true);

class DesktopSpeechDownloadPresenter : public QObject {
    Q_OBJECT
public:
    // What the presenter shows toasts through.
    class Toasts {
    public:
        virtual ~Toasts() = default;
        // The shown toast's id; none when it was not shown.
        virtual std::optional<QString> show(const QString &title, ToastType type, ToastOptions options) = 0;
        virtual void dismiss(const QString &id) = 0;
    };
    // The App's toast service.
    static std::shared_ptr<Toasts> serviceToasts();
    // Neither `service` nor `session` is owned; `session` may be none; `toasts` must not be null.
    DesktopSpeechDownloadPresenter(DesktopSpeechDefaultService *service, SpeechSessionFlags *session, bool macOS,
                                   std::shared_ptr<Toasts> toasts = serviceToasts(), QObject *parent = nullptr);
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
    std::shared_ptr<Toasts> toasts_;
    ToastProgressHolder progress_;
    std::optional<DesktopSpeechTarget> lastTarget_;
    std::optional<DesktopSpeechDefaultState> lastState_;
    std::optional<DesktopSpeechDefaultState> shownState_;
    std::optional<QString> toastId_;
    bool dismissedByUser_ = false;
    bool scheduled_ = false;
    bool disposed_ = false;
};
