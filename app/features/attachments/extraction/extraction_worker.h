#pragma once

#include "extraction_limits.h"
#include "extraction_types.h"
#include "features/attachments/keyword_ranker.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json_fwd.hpp>

class AttachmentStaging;

// Reads one reply of the worker: {"cancelled": true} throws ExtractionCancelled, a present
// "failure" throws ExtractionException with the reason at that index (extractFailed when there
// is none) and fatal unless "fatal" is exactly false; anything else is the result.
const nlohmann::json &checkedExtractionReply(const nlohmann::json &reply);
class ClockTimer;
class QProcess;

// The client of the document extraction worker, a child process (RoziExtractionWorker) that
// reads attachments so that a hostile or broken file cannot take the App down. It starts the
// child on first use and again on the next request after it died, lets one document request
// through at a time in call order, and kills the child when it does not answer in time (on the
// App's Clock). Runs on the main event loop.
class ExtractionWorker : public QObject, public ChunkTokenizer {
    Q_OBJECT
public:
    // Makes a document's scratch directory ("extract-<uuid>") and deletes it again.
    class ScratchDirectories {
    public:
        virtual ~ScratchDirectories() = default;
        virtual QCoro::Task<QString> createDir() = 0;
        virtual QCoro::Task<void> releaseDir(QString path) = 0;
    };
    struct Options {
        QString program;
        QStringList arguments;
        ExtractionLimits limits;
        // Required (std::invalid_argument otherwise).
        std::shared_ptr<ScratchDirectories> scratch;
    };

    explicit ExtractionWorker(Options options, QObject *parent = nullptr);
    ~ExtractionWorker() override;

    // The App's worker: RoziExtractionWorker beside the executable, scratch directories from `staging`.
    static std::unique_ptr<ExtractionWorker> createDocumentWorker(AttachmentStaging *staging);
    // Where RoziExtractionWorker is: beside the running program, else where the build put it.
    static QString workerProgram();

    QCoro::Task<ExtractionOpenResult> open(QString path, QString mime);
    QCoro::Task<UnitBatch> next(qint64 index);
    QCoro::Task<QList<TokenStats>> stats(QStringList texts, QStringList terms) override;
    QCoro::Task<void> close();
    void cancel();

    // The running child's pid, 0 when none runs.
    qint64 workerPid() const;
    // The scratch directory of the open document, empty when none is open.
    QString activeDirectory() const;

private:
    struct Child;
    struct Outcome;
    struct ReplyWait;

    QCoro::Task<nlohmann::json> request(std::string op, nlohmann::json arguments, bool cancellable = true);
    QCoro::Task<void> perform(std::string op, nlohmann::json arguments, quint64 generation, bool cancellable,
                              std::shared_ptr<class AsyncEvent> previous, std::shared_ptr<class AsyncEvent> done,
                              std::shared_ptr<Outcome> outcome);
    QCoro::Task<void> start();
    QCoro::Task<void> awaitReady(std::shared_ptr<Child> child);
    void spawn();
    void onOutput(const std::shared_ptr<Child> &child);
    void onErrorOutput(const std::shared_ptr<Child> &child);
    void onGone(const std::shared_ptr<Child> &child);
    void send(const std::shared_ptr<Child> &child, const nlohmann::json &message);
    void killChild(const std::shared_ptr<Child> &child, const char *why);
    void armWatchdog(const std::shared_ptr<Child> &child, std::chrono::milliseconds limit);
    void disarmWatchdog();
    QCoro::Task<void> releaseActive();

    Options options_;
    std::shared_ptr<Child> child_;
    std::shared_ptr<class AsyncEvent> chainTail_;
    std::shared_ptr<Outcome> cancelLatch_;
    std::optional<QString> activeDir_;
    bool inFlight_ = false;
    quint64 generation_ = 0;
    ClockTimer *watchdog_ = nullptr;
};
