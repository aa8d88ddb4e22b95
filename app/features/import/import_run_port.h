#pragma once

// What a sibling feature needs to start an import through the one import run of the App: the
// run's stages and start answers, the outcome a job reports, the handle a job reports its progress
// through, and the starting side of the coordinator (import_run_coordinator.h is the App's).

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

enum class ImportRunState { Idle, Running, Cancelling, FailedVisible };
enum class ImportRunStage { Preparing, FetchingCaptions, Downloading, Processing, ImportingItems, Saving };
enum class ImportRunStartDecision { Started, Busy, LiveSessionActive, DeviceTestActive };

// What a finished import job asks to be told: a success or a warning toast.
struct ImportRunOutcome {
    enum class Kind { Success, Warning };
    Kind kind = Kind::Success;
    QString title;
    std::optional<QString> description;
    std::optional<std::chrono::milliseconds> duration;  // none: the toast's own default
};

class ImportRunCoordinator;

// What a job gets: the coordinator and its run's generation. Reports of a run that was superseded
// or asked to cancel change nothing.
class ImportRunHandle {
public:
    ImportRunHandle(ImportRunCoordinator *coordinator, qint64 generation);
    void updateStage(ImportRunStage stage) const;
    // Switches to the download stage; a value not given keeps its field.
    void updateDownload(std::optional<QString> status, std::optional<double> progress, std::optional<bool> indeterminate) const;
    // Switches to the items stage.
    void updateItems(int done, int total, const QString &status) const;
    // Whether the user asked this run (still the current one) to stop.
    bool isCancellationRequested() const;
    qint64 generation() const { return generation_; }

private:
    QPointer<ImportRunCoordinator> coordinator_;
    qint64 generation_ = 0;
};

// Starts an import as the one run of the App.
class ImportRuns {
public:
    using Job = std::function<QCoro::Task<std::optional<ImportRunOutcome>>(ImportRunHandle)>;
    using Action = std::function<QCoro::Task<void>()>;
    using DescribeError = std::function<std::optional<QString>(const std::exception_ptr &)>;

    virtual ~ImportRuns() = default;
    // Answers at once; the run goes on in the background after `Started`. Every other answer
    // changes nothing: the caller shows its own message.
    virtual ImportRunStartDecision start(Action onCancel, Action cleanup, QString failureMessage, DescribeError describeError,
                                         QString failureTitle, ImportRunStage stage, Job job,
                                         std::optional<QString> title = std::nullopt) = 0;
};
