#pragma once

// Repairs, in the background and without asking, a missing or incomplete model of the Nemotron
// engine the user has selected: the model files are fetched again through DesktopSpeechDownloads,
// only while signed in (60 s after the sign-in), with no session, on an unmetered network, with
// 2048 MB of free space to spare, the download service idle, and fewer than two failed attempts
// for the running version. Each step is reported as a session-health event.
#include "runtime/registered_service.h"
#include "runtime/shared_task.h"
#include "runtime/stopwatch.h"
#include "features/speech/models/desktop_speech_downloads.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <optional>
#include <set>

#include <qcoro/qcorotask.h>

class ClockTimer;
class PreferencesStore;

class NemotronModelRepairService : public QObject, public RegisteredService {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kArmDelay{60};
    static constexpr std::chrono::seconds kPolicyLimit{3};
    static constexpr int kDiskHeadroomMB = 2048;
    static constexpr qint64 kAttemptCap = 2;
    static constexpr const char *kVersionKey = "nemotron_model_repair_version";
    static constexpr const char *kFailuresKey = "nemotron_model_repair_failures";

    // What the service reads of its surroundings. The App's follows its provider manager, session
    // controller, account and life cycle; tests script their own.
    class Surroundings {
    public:
        virtual ~Surroundings() = default;
        virtual bool supported() const = 0;  // the platform gate
        virtual QString selectedProviderId() const = 0;
        virtual bool signedIn() const = 0;
        virtual bool sessionBusyNow() const = 0;
        // The device policy; its key "unmetered" tells whether the network is unmetered. Empty
        // when unknown.
        virtual QCoro::Task<QVariantMap> devicePolicySnapshot() = 0;
        virtual QString appVersion() const = 0;
        // None when the App has no preferences.
        virtual PreferencesStore *preferences() const = 0;
        virtual void record(const QVariantMap &event) = 0;  // one nemotronModelRepair event
        virtual QString lifecycleState() const = 0;         // "resumed", …; empty when unknown
        // Connects the sources (provider, session, account, connectivity, life cycle) to the
        // service's inputs; the connections are dropped at dispose.
        virtual QList<QMetaObject::Connection> subscribe(NemotronModelRepairService *service) = 0;
        // The platform named in every event.
        virtual QString platform() const { return QStringLiteral("macos"); }
    };

    // `downloads` is not owned; none when it is not registered. `surroundings` must not be null.
    NemotronModelRepairService(DesktopSpeechDownloadControllers controllers, DesktopSpeechDownloads *downloads,
                               std::unique_ptr<Surroundings> surroundings, QObject *parent = nullptr);
    ~NemotronModelRepairService() override;

    void onInit() override;
    void onClose() override;
    void start();
    // Joins a running evaluation or starts one; nothing while the own transfer runs.
    QCoro::Task<void> evaluate();
    QCoro::Task<void> dispose();

    // Inputs from the sources.
    void providerChanged();
    void sessionChanged();
    void accountChanged(bool signedIn);
    void networkChanged();
    void connectivityFailed();
    void didChangeAppLifecycleState(const QString &state);

    bool isStarted() const { return started_; }
    bool isArmed() const { return armed_; }
    bool isForeground() const { return foreground_; }
    bool transferRunning() const { return own_.isValid() && !own_.isReady(); }

private:
    std::optional<DesktopSpeechTarget> selected() const;
    bool isCurrent(quint64 generation, DesktopSpeechTarget target) const;
    bool held() const;
    QCoro::Task<void> runEvaluation();
    QCoro::Task<void> evaluateOnce();
    QCoro::Task<void> checkNetwork();
    QCoro::Task<QVariantMap> policySnapshot();
    QCoro::Task<void> settle(QCoro::Task<void> download, std::shared_ptr<DesktopSpeechDownloadController> controller,
                             DesktopSpeechTarget target, QString version);
    static QCoro::Task<void> requestRepair(QPointer<DesktopSpeechDownloads> downloads, DesktopSpeechTarget target);
    static QCoro::Task<void> cancelTransfer(QPointer<DesktopSpeechDownloads> downloads);
    static QCoro::Task<void> evaluateAfter(QPointer<NemotronModelRepairService> self, SharedTask<void> transfer);
    void evaluateAfterTransfer();
    void holdForPolicy();
    void cancelOwn();
    void setPaused(bool paused);
    void skip(DesktopSpeechTarget target, const QString &reason);
    void record(DesktopSpeechTarget target, const QString &action, std::optional<double> fraction = std::nullopt,
                std::optional<QString> reason = std::nullopt, bool terminal = false);
    void onDownloadsSnapshot();

    DesktopSpeechDownloadControllers controllers_;
    QPointer<DesktopSpeechDownloads> downloads_;
    std::unique_ptr<Surroundings> env_;
    bool started_ = false;
    bool disposed_ = false;
    bool armed_ = false;
    bool foreground_ = true;
    bool unmetered_ = false;
    bool cancelledByService_ = false;
    bool paused_ = false;
    quint64 accountGeneration_ = 0;
    quint64 networkGeneration_ = 0;
    ClockTimer *armTimer_ = nullptr;
    QList<QMetaObject::Connection> subscriptions_;
    std::set<QString> reportedSkips_;
    SharedTask<void> pendingEvaluation_;
    SharedTask<void> own_;
    std::optional<DesktopSpeechTarget> activeTarget_;
    Stopwatch total_;
    Stopwatch active_;
    SharedTask<void> disposal_;
};
