#pragma once

#include "runtime/registered_service.h"
#include "runtime/shared_task.h"
#include "features/speech/models/desktop_speech_default_rules.h"
#include "features/speech/models/desktop_speech_downloads.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class SecureStorage;
class Settings;

// The signed-in account as the default engine needs it: its id, its meeting and interface
// languages, and a change of either language.
class SpeechDefaultAccount : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual std::optional<QString> userId() const = 0;
    // The meeting language read last (none until read).
    virtual std::optional<QString> cachedMeetingLanguage() const = 0;
    virtual QString appLanguage() const = 0;
    // Reads the stored meeting language of the signed-in user and caches it; none when unknown.
    virtual QCoro::Task<std::optional<QString>> readMeetingLanguage() = 0;

signals:
    void languagesChanged();
};

// The speech-to-text provider manager's selected provider.
class SpeechProviderSelection {
public:
    virtual ~SpeechProviderSelection() = default;
    virtual QString selectedProviderId() const = 0;
    // Makes a stored choice visible to the rest of the application.
    virtual void setSelectedProviderId(const QString &id) = 0;
};

// Gives a desktop user who never chose an on-device speech engine the best one for the meeting
// language: decides the target, downloads it, and switches the stored choice once it is installed,
// never during a live session. It gives up as soon as the user makes a choice of their own.
class DesktopSpeechDefaultService : public QObject, public RegisteredService {
    Q_OBJECT
public:
    struct Dependencies {
        DesktopSpeechDownloads *downloads = nullptr;
        std::shared_ptr<SpeechProviderSelection> providers;
        SecureStorage *secureStorage = nullptr;
        SpeechSessionFlags *session = nullptr;
        SpeechDefaultAccount *account = nullptr;
        Settings *settings = nullptr;
        desktop_speech_rules::PlatformInputs platform;
        // The engines whose models the service checks.
        DesktopSpeechEngines engines;
        // One session-health event.
        std::function<void(const QString &kind, const QVariantMap &data)> recordHealth;
    };

    explicit DesktopSpeechDefaultService(Dependencies deps, QObject *parent = nullptr);
    ~DesktopSpeechDefaultService() override;

    const DesktopSpeechDefaultSnapshot &snapshot() const { return snapshot_; }
    bool managedDefault() const { return managed_; }
    bool englishGuard() const;
    bool downloadInFlight() const;
    // What the service reads through its narrow interfaces, for its neighbours.
    QString selectedProviderId() const;
    void setSelectedProviderId(const QString &id);
    std::optional<QString> cachedMeetingLanguage() const;

    // Starts a run when the dashboard has been shown for the signed-in account; never fails.
    QCoro::Task<void> evaluate(DesktopSpeechTrigger trigger, bool retry = false);
    QCoro::Task<void> dashboardReady();
    QCoro::Task<void> onAuthChanged(std::optional<QString> uid);
    QCoro::Task<void> explicitSelectionStarted();
    void explicitProviderPublished();
    // The user declines the running target; fails when the decline cannot be stored.
    QCoro::Task<void> cancel();
    QCoro::Task<void> retry();
    QCoro::Task<void> restartFromSettings();
    QCoro::Task<void> prepareSessionStart();
    void onClose() override;

signals:
    void snapshotChanged();

protected:
    // Whether a target's model is installed: asks fresh controllers of the engines.
    virtual QCoro::Task<bool> isInstalled(DesktopSpeechTarget target);

private:
    struct ManagedRun;
    using RunPtr = std::shared_ptr<ManagedRun>;
    using Self = QPointer<DesktopSpeechDefaultService>;

    bool owns(const RunPtr &run) const;
    bool sessionBusy() const { return deps_.session && deps_.session->isBusy(); }
    void publish(const RunPtr &run, DesktopSpeechDefaultState state,
                 std::optional<DesktopSpeechEligibility> eligibility = std::nullopt,
                 std::optional<DesktopSpeechDownloadReason> reason = std::nullopt,
                 const DesktopSpeechDefaultSnapshot *transfer = nullptr);
    void downloadEvent(const RunPtr &run, const QString &action, const DesktopSpeechDefaultSnapshot &s);
    void record(const QString &kind, const QVariantMap &data);
    void fail(const RunPtr &run, std::exception_ptr error);
    SharedTask<void> commit(const RunPtr &run);
    SharedTask<void> appendToCommitChain(std::function<QCoro::Task<void>()> job);
    QCoro::Task<void> stopManaged(RunPtr run);
    QCoro::Task<SpeechDefaultSelectionSnapshot> readSelection();
    void background(QCoro::Task<void> task);
    void onDownloadSnapshot();
    void onSessionChanged();
    void onLanguagesChanged();

    static QCoro::Task<void> settleStop(QCoro::Task<void> stop);
    static QCoro::Task<void> runEvaluation(Self self, RunPtr run, SharedTask<void> stop);
    static QCoro::Task<void> evaluateSteps(Self self, RunPtr run, SharedTask<void> stop);
    static QCoro::Task<void> commitJob(Self self, RunPtr run);
    static QCoro::Task<void> rollbackJob(Self self, RunPtr run, SharedTask<void> stop);
    static QCoro::Task<void> dashboardRun(Self self);
    static QCoro::Task<void> authSettlement(Self self, SharedTask<void> previous, SharedTask<void> stop,
                                            quint64 runGeneration, quint64 authGeneration);

    Dependencies deps_;
    DesktopSpeechDefaultSnapshot snapshot_;
    bool managed_ = false;
    std::optional<QString> userId_;
    RunPtr currentRun_;
    RunPtr transferRun_;
    quint64 runGeneration_ = 0;
    quint64 authGeneration_ = 0;
    bool closed_ = false;
    bool authChanging_ = false;
    bool explicitSelection_ = false;
    bool dashboardSeen_ = false;
    bool meetingLanguageSeen_ = false;
    std::optional<QString> lastMeetingLanguage_;
    std::optional<QString> lastAppLanguage_;
    SharedTask<void> dashboardCompletion_;
    SharedTask<void> authChain_;
    SharedTask<void> commitChain_;
    QMetaObject::Connection downloadWatcher_;
    QMetaObject::Connection sessionWatcher_;
    QMetaObject::Connection languageWatcher_;
};
