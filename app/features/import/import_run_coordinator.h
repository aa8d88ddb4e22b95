#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>
#include "features/import/import_run_port.h"
#include "runtime/user_data_resettable.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

// Lets exactly one long import run at a time in the whole application: meeting imports and the
// file, audio and online-video imports all start through start(). It refuses while a live session
// or the device self-test runs, runs the job in the background, lets the user cancel it, always
// runs the job's clean-up, reloads the session list and shows the end notice, or the failure for
// four seconds. The progress tile on the sessions list reads its properties.
class ImportRunCoordinator : public QObject, public ImportRuns, public UserDataResettable {
    Q_OBJECT
    Q_PROPERTY(bool tileVisible READ tileVisible NOTIFY changed)
    Q_PROPERTY(bool executing READ isExecuting NOTIFY changed)
    // "idle", "running", "cancelling" or "failedVisible".
    Q_PROPERTY(QString state READ stateName NOTIFY changed)
    // "preparing", "fetchingCaptions", "downloading", "processing", "importingItems" or "saving".
    Q_PROPERTY(QString stage READ stageName NOTIFY changed)
    Q_PROPERTY(QString downloadStatus READ downloadStatus NOTIFY changed)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY changed)
    Q_PROPERTY(bool downloadIndeterminate READ downloadIndeterminate NOTIFY changed)
    Q_PROPERTY(int itemsDone READ itemsDone NOTIFY changed)
    Q_PROPERTY(int itemsTotal READ itemsTotal NOTIFY changed)
    Q_PROPERTY(QString itemsStatus READ itemsStatus NOTIFY changed)
    // Empty when the run gave no title.
    Q_PROPERTY(QString runTitle READ runTitleText NOTIFY changed)
    Q_PROPERTY(QString failureTitle READ failureTitle NOTIFY changed)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY changed)
public:
    using Job = ImportRuns::Job;
    using Action = ImportRuns::Action;
    using DescribeError = ImportRuns::DescribeError;

    // What the coordinator reads and drives around it (the shell's import wiring, or a test's twin).
    class Neighbours {
    public:
        virtual ~Neighbours() = default;
        // Whether the device self-test or a live session holds what an import needs.
        virtual bool isDeviceTestActive() const = 0;
        virtual bool isLiveSessionActive() const = 0;
        // Unloads the embedding model before a run; fails when it cannot settle.
        virtual QCoro::Task<void> releaseEmbeddings() = 0;
        // Reloads the session list after a run.
        virtual QCoro::Task<void> refreshSessions() = 0;
        // A run's end notice, and a failed run's (showNotice / showFailure in the App).
        virtual void successToast(const ImportRunOutcome &outcome) = 0;
        virtual void warningToast(const ImportRunOutcome &outcome) = 0;
        virtual void errorToast(const QString &title, const QString &message) = 0;
    };

    // The App's notices: an end notice or a failure through the toast service.
    static void showNotice(const ImportRunOutcome &outcome);
    static void showFailure(const QString &title, const QString &message);

    static constexpr std::chrono::milliseconds kFailureVisibleDuration{4000};

    // `neighbours` is required (std::invalid_argument otherwise).
    explicit ImportRunCoordinator(std::shared_ptr<Neighbours> neighbours, QObject *parent = nullptr);
    ~ImportRunCoordinator() override;

    bool isExecuting() const { return state_ == ImportRunState::Running || state_ == ImportRunState::Cancelling; }
    bool tileVisible() const { return isExecuting() || state_ == ImportRunState::FailedVisible; }
    ImportRunState state() const { return state_; }
    ImportRunStage stage() const { return stage_; }
    QString stateName() const;
    QString stageName() const;
    QString downloadStatus() const { return downloadStatus_; }
    double downloadProgress() const { return downloadProgress_; }
    bool downloadIndeterminate() const { return downloadIndeterminate_; }
    int itemsDone() const { return itemsDone_; }
    int itemsTotal() const { return itemsTotal_; }
    QString itemsStatus() const { return itemsStatus_; }
    const std::optional<QString> &runTitle() const { return runTitle_; }
    QString runTitleText() const { return runTitle_.value_or(QString()); }
    QString failureTitle() const { return failureTitle_; }
    QString failureMessage() const { return failureMessage_; }
    qint64 generation() const { return generation_; }

    ImportRunStartDecision start(Action onCancel, Action cleanup, QString failureMessage, DescribeError describeError,
                                 QString failureTitle, ImportRunStage stage, Job job,
                                 std::optional<QString> title = std::nullopt) override;
    // Asks the running import to stop (once); nothing while none runs.
    QCoro::Task<void> cancelActiveRun();
    // The tile's Cancel (not waited for).
    Q_INVOKABLE void cancel();
    QCoro::Task<void> resetUserData() override;

signals:
    void changed();

private:
    friend class ImportRunHandle;
    bool canPublish(qint64 generation) const;
    void resetToIdle();
    void cancelFailureTimer() { ++failureTimer_; }
    void clearRunFields(ImportRunStage stage, std::optional<QString> title);
    QCoro::Task<void> execute(qint64 generation, ImportRunHandle handle, Job job, Action cleanup, QString failureMessage,
                              DescribeError describeError, QString failureTitle);
    QCoro::Task<void> expireFailure(qint64 generation, qint64 timer);

    std::shared_ptr<Neighbours> neighbours_;

    ImportRunState state_ = ImportRunState::Idle;
    ImportRunStage stage_ = ImportRunStage::Preparing;
    QString downloadStatus_;
    double downloadProgress_ = 0;
    bool downloadIndeterminate_ = true;
    int itemsDone_ = 0;
    int itemsTotal_ = 0;
    QString itemsStatus_;
    std::optional<QString> runTitle_;
    QString failureTitle_;
    QString failureMessage_;

    qint64 generation_ = 0;
    bool cancelRequested_ = false;
    bool cancelInvoked_ = false;
    Action activeCancel_;
    qint64 failureTimer_ = 0;  // a shown failure's timer is current while its number equals this
};
