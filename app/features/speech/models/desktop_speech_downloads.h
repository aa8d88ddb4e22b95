#pragma once

#include "runtime/registered_service.h"
#include "runtime/shared_task.h"
#include "features/speech/models/desktop_speech_default_rules.h"
#include "core/downloads/speech_model_download_control.h"
#include "core/files/storage_checker.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <map>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class ModelDownloadManager;
class NemotronEngine;
class WhisperEngine;

enum class DesktopSpeechTrigger { Launch, LanguageChange, SettingsRestart };
inline constexpr std::array<EnumTextTable<DesktopSpeechTrigger>, 3> kDesktopSpeechTriggerText{{
    {DesktopSpeechTrigger::Launch, "launch"},
    {DesktopSpeechTrigger::LanguageChange, "language_change"},
    {DesktopSpeechTrigger::SettingsRestart, "settings_restart"},
}};

// Done and the last three are terminal.
enum class DesktopSpeechDefaultState { Idle, Queued, Downloading, PausedForSession, Verifying, Done, Cancelled, Failed, Skipped };
inline constexpr std::array<EnumTextTable<DesktopSpeechDefaultState>, 9> kDesktopSpeechDefaultStateText{{
    {DesktopSpeechDefaultState::Idle, "idle"},
    {DesktopSpeechDefaultState::Queued, "queued"},
    {DesktopSpeechDefaultState::Downloading, "downloading"},
    {DesktopSpeechDefaultState::PausedForSession, "pausedForSession"},
    {DesktopSpeechDefaultState::Verifying, "verifying"},
    {DesktopSpeechDefaultState::Done, "done"},
    {DesktopSpeechDefaultState::Cancelled, "cancelled"},
    {DesktopSpeechDefaultState::Failed, "failed"},
    {DesktopSpeechDefaultState::Skipped, "skipped"},
}};

// One published picture of a desktop model transfer (or of the managed default's run).
struct DesktopSpeechDefaultSnapshot {
    DesktopSpeechTarget target = DesktopSpeechTarget::None;
    DesktopSpeechEligibility eligibility = DesktopSpeechEligibility::Managed;
    DesktopSpeechTrigger trigger = DesktopSpeechTrigger::Launch;
    DesktopSpeechDefaultState state = DesktopSpeechDefaultState::Idle;
    std::optional<DesktopSpeechDownloadReason> reason;
    std::optional<double> progress;  // none while unknown
    qint64 elapsedMs = 0;
    qint64 activeMs = 0;  // time data was moving, holds excluded
    int pauseCount = 0;
    bool operator==(const DesktopSpeechDefaultSnapshot &) const = default;
};

struct SpeechModelDownloadProgress {
    std::optional<double> fraction;  // none: indeterminate
    bool verifying = false;
    bool operator==(const SpeechModelDownloadProgress &) const = default;
};

// One installable speech model: whether it is installed, the free space it needs and its engine's
// controlled download.
class DesktopSpeechDownloadController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    const SpeechModelDownloadProgress &progress() const { return progress_; }
    virtual QCoro::Task<bool> isComplete() = 0;
    virtual QCoro::Task<StorageCheckResult> checkStorage() = 0;
    virtual QCoro::Task<void> download(std::shared_ptr<SpeechModelDownloadControl> control, bool update) = 0;

signals:
    void progressChanged();

protected:
    void setProgress(const SpeechModelDownloadProgress &progress);
    // Runs the engine's transfer, then ends the progress watches (also when it fails) and passes on
    // its failure; the progress keeps its last value.
    QCoro::Task<void> track(QCoro::Task<void> transfer, QList<QMetaObject::Connection> watches);

private:
    SpeechModelDownloadProgress progress_;
};

// The large Whisper model, fetched over HTTP by a download manager of its own.
class WhisperLargeSpeechDownloadController : public DesktopSpeechDownloadController {
    Q_OBJECT
public:
    WhisperLargeSpeechDownloadController(WhisperEngine *engine, std::unique_ptr<ModelDownloadManager> downloadManager,
                                         QObject *parent = nullptr);
    ~WhisperLargeSpeechDownloadController() override;

    ModelDownloadManager *downloadManager() const { return downloadManager_.get(); }
    QCoro::Task<bool> isComplete() override;
    QCoro::Task<StorageCheckResult> checkStorage() override;
    QCoro::Task<void> download(std::shared_ptr<SpeechModelDownloadControl> control, bool update) override;

private:
    QPointer<WhisperEngine> engine_;
    std::unique_ptr<ModelDownloadManager> downloadManager_;
};

// A Nemotron streaming model, downloaded and compiled by the host speech engine.
class FluidAudioSpeechDownloadController : public DesktopSpeechDownloadController {
    Q_OBJECT
public:
    explicit FluidAudioSpeechDownloadController(NemotronEngine *engine, QObject *parent = nullptr);

    bool filesOnly() const { return filesOnly_; }
    QCoro::Task<bool> isComplete() override;
    QCoro::Task<StorageCheckResult> checkStorage() override;
    QCoro::Task<void> download(std::shared_ptr<SpeechModelDownloadControl> control, bool update) override;
    // Runs `action` with the host asked for the model files only; the previous setting comes back
    // afterwards, also when the action fails.
    QCoro::Task<void> withFilesOnly(std::function<QCoro::Task<void>()> action);
    // The engine's download state as this controller publishes it.
    static SpeechModelDownloadProgress progressOf(const NemotronEngine &engine);

private:
    QPointer<NemotronEngine> engine_;
    bool filesOnly_ = false;
};

using DesktopSpeechDownloadControllers = std::map<DesktopSpeechTarget, std::shared_ptr<DesktopSpeechDownloadController>>;

// The App's engines that fetch the desktop speech models; none where the App has no such engine.
struct DesktopSpeechEngines {
    QPointer<NemotronEngine> nemotronEnglish;
    QPointer<NemotronEngine> nemotronMultilingual;
    QPointer<WhisperEngine> whisper;
};

// The controllers of the models this machine can install; new ones (and a new download manager)
// on every call: the Nemotron models only where the streaming engines are supported and given,
// the large Whisper model where its engine is given.
DesktopSpeechDownloadControllers createDesktopSpeechDownloadControllers(const DesktopSpeechEngines &engines);

// The three session flags that hold model transfers: a session is active, initialising or resuming.
class SpeechSessionFlags : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isActive() const = 0;
    virtual bool isInitializing() const = 0;
    virtual bool isResuming() const = 0;
    bool isBusy() const { return isActive() || isInitializing() || isResuming(); }

signals:
    void changed();
};

// The one service through which desktop speech models are installed: one transfer at a time, held
// while a live session starts, runs or resumes, published as one snapshot.
class DesktopSpeechDownloads : public QObject, public RegisteredService {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kStopLimit{5000};

    // `session` is not owned and must outlive the service.
    DesktopSpeechDownloads(DesktopSpeechDownloadControllers controllers, SpeechSessionFlags *session,
                           QObject *parent = nullptr);
    ~DesktopSpeechDownloads() override;

    const DesktopSpeechDefaultSnapshot &snapshot() const { return snapshot_; }
    const DesktopSpeechDownloadControllers &controllers() const { return controllers_; }
    bool busy() const { return bool(current_) || bool(abandoned_); }
    bool heldForSession(DesktopSpeechTarget target) const;

    // Completes when the model is installed; fails with SpeechModelDownloadCancelled,
    // SpeechModelDownloadFailure or the underlying error.
    QCoro::Task<void> download(DesktopSpeechTarget target, DesktopSpeechTrigger trigger, bool update = false);
    // Stops the current transfer; gives up waiting after kStopLimit.
    QCoro::Task<void> cancel();
    QCoro::Task<void> dispose();
    void onClose() override;

signals:
    void snapshotChanged();

private:
    struct Operation;
    struct Completion;
    static QCoro::Task<void> waitFor(std::shared_ptr<Completion> completion);
    static QCoro::Task<void> run(QPointer<DesktopSpeechDownloads> self, std::shared_ptr<Operation> op,
                                 std::shared_ptr<DesktopSpeechDownloadController> controller);
    static QCoro::Task<void> hold(QPointer<DesktopSpeechDownloads> self, std::shared_ptr<Operation> op);
    static QCoro::Task<void> release(QPointer<DesktopSpeechDownloads> self, std::shared_ptr<Operation> op);
    void publish(const std::shared_ptr<Operation> &op, DesktopSpeechDefaultState state,
                 std::optional<DesktopSpeechDownloadReason> reason = std::nullopt);
    void onSessionChanged();
    void onProgress(const std::shared_ptr<Operation> &op, const SpeechModelDownloadProgress &progress);
    bool sessionBusy() const { return session_ && session_->isBusy(); }

    DesktopSpeechDownloadControllers controllers_;
    QPointer<SpeechSessionFlags> session_;
    QMetaObject::Connection sessionWatcher_;
    DesktopSpeechDefaultSnapshot snapshot_;
    std::shared_ptr<Operation> current_;
    std::shared_ptr<Operation> abandoned_;
    bool disposed_ = false;
    SharedTask<void> disposal_;
};
