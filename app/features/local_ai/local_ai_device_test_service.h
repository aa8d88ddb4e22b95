#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/config/package_info.h"
#include "features/local_ai/local_ai_device_test.h"
#include "runtime/shared_task.h"
#include "features/local_ai/local_ai_device_test_run.h"

class ClockTimer;

// The fixed workload of the device self-test: a fictional planning meeting and the recap asked of it.
struct LocalAiDeviceTestWorkload {
    static constexpr int64_t kWindowLow = 8750;
    static constexpr int64_t kWindowHigh = 9250;
    static constexpr int kMaxCounts = 24;
    static constexpr int kMaxOutputTokens = 1250;

    // Numbered beats of the meeting, repeated until the text is at least 40,000 characters long.
    static QString fictionalMeetingTranscript();
    static QString systemInstruction();
    // The two chat messages of the recap request over `transcript`.
    static std::vector<Message> messagesFor(const QString &transcript);
    // Sizes the prompt into the token window with the loaded model's counter. `stillCurrent` is
    // asked before and after every count; when it says no the preparation ends with the
    // cancellation error. A prompt that cannot be sized fails with LocalAiStateError.
    static QCoro::Task<LocalAiDeviceTestPreparedPrompt> prepare(LocalAiTokenCounter countTokens, std::function<bool()> stillCurrent);
};

// Whether `text` is the recap object the self-test asks for: "title", "recap_markdown",
// "user_todos" and an optional fourth "suggested_topic", to-dos of exactly "text" and "dueDate".
bool validateDeviceTestSummaryJson(const QString &text);

// Tells whether this machine can run the selected local model on a realistic job: the on-device
// model writes a recap of a fictional meeting of about 9,000 prompt tokens with an output budget
// of 1,250 tokens; the outcome is judged and stored in "local_ai_device_test.json" with a
// fingerprint of model, app and operating system, and shown again until the fingerprint changes.
// A run is fenced by its generation: a model change or a newer run makes every later step of an
// older one stop silently. Nothing here throws at its callers.
class LocalAiDeviceTestService : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kRunLimit{600};

    // What the test reads of this machine and of this build.
    class Machine {
    public:
        virtual ~Machine() = default;
        // On-device embedding is supported on this machine.
        virtual bool platformSupported() const = 0;
        virtual bool foreground() const = 0;
        // The application's version and build number.
        virtual QCoro::Task<PackageInfo> packageInfo() = 0;
        virtual QString osVersion() const = 0;
    };
    // What the test reads of the App's other work: the local model, the live session and imports.
    class Activity {
    public:
        virtual ~Activity() = default;
        // Local AI is on and the selected model is ready.
        virtual bool localAiReady() const = 0;
        virtual bool sessionOwnsEngines() const = 0;
        virtual bool sessionResumingOrStopping() const = 0;
        virtual bool importRunning() const = 0;
        virtual int finalizeJobs() const = 0;
        // The selected model's name; none without a model controller.
        virtual std::optional<QString> selectedModel() const = 0;
    };
    // The gateway's native run.
    class Runner {
    public:
        virtual ~Runner() = default;
        virtual bool nativeRunning() const = 0;
        virtual QCoro::Task<LocalAiDeviceTestExecution> runNative(LocalAiDeviceTestPrepare prepare, int maxTokens,
                                                                  LocalAiProgressCallback onProgress) = 0;
        virtual QCoro::Task<void> cancelNative() = 0;
    };
    // The three are required (std::invalid_argument otherwise).
    struct Environment {
        std::shared_ptr<Machine> machine;
        std::shared_ptr<Activity> activity;
        std::shared_ptr<Runner> runner;
        // Where the result file lives; the application cache directory when empty.
        QString cacheDirectory;
    };

    // The App passes the shell's environment over its services (shell/local_ai_wiring.h).
    explicit LocalAiDeviceTestService(Environment environment, QObject *parent = nullptr);
    ~LocalAiDeviceTestService() override;

    LocalAiDeviceTestStatus status() const { return status_; }
    const std::optional<LocalAiDeviceTestRecord> &lastRecord() const { return lastRecord_; }
    std::optional<LocalAiProgressPhase> phase() const { return phase_; }
    bool isStopping() const { return isStopping_; }
    int64_t elapsedMs() const { return elapsedMs_; }
    // A run is active or settling, the status is an active one, or the gateway's run holds the engine.
    bool isRunning() const;
    int modelChangeGeneration() const { return modelChangeGeneration_; }

    // Completes when the run has ended; every outcome is published through status and lastRecord.
    QCoro::Task<void> start();
    // Completes when the gateway's run has settled.
    QCoro::Task<void> cancel(bool timedOut = false);
    void invalidateForModelChange();
    // Applies the stored outcome once per service; later calls await the same work.
    QCoro::Task<void> restore();

    QString cacheFilePath() const;

signals:
    void changed();

private:
    static QCoro::Task<void> runOf(QPointer<LocalAiDeviceTestService> self, int64_t run);
    static QCoro::Task<void> restoreOf(QPointer<LocalAiDeviceTestService> self);
    static QCoro::Task<void> settleModelChangeInvalidation(QPointer<LocalAiDeviceTestService> self, int64_t generation);
    static QCoro::Task<std::optional<LocalAiDeviceTestFingerprint>> currentFingerprintOf(QPointer<LocalAiDeviceTestService> self);
    // Publishes `status` for the current run (or run 0); with `persist` also writes and shows its record.
    static QCoro::Task<void> publishAttempt(QPointer<LocalAiDeviceTestService> self, int64_t run, LocalAiDeviceTestStatus status,
                                            std::optional<LocalAiDeviceTestFingerprint> fingerprint, bool persist,
                                            std::optional<bool> responseValid, std::optional<QDateTime> startedAt,
                                            std::optional<LocalAiDeviceTestUsage> usage);
    // Serialised cache write; false when it was skipped (superseded pending record or stale run).
    QCoro::Task<bool> writeCache(LocalAiDeviceTestRecord record, int64_t run);
    static QCoro::Task<bool> writeInTurn(QPointer<LocalAiDeviceTestService> self, SharedTask<bool> previous,
                                         LocalAiDeviceTestRecord record, int64_t run, int64_t sequence);
    std::optional<LocalAiDeviceTestRecord> readCache() const;

    bool isCurrent(int64_t run) const { return run == 0 || (active_ && run == runGeneration_); }
    bool platformEligible() const;
    bool resourceEligible() const;
    void onProgress(int64_t run, const LocalAiProgressEvent &event);
    void stopTimers();
    void finishRun(int64_t run);
    void setStatus(LocalAiDeviceTestStatus status);

    Environment env_;
    LocalAiDeviceTestStatus status_ = LocalAiDeviceTestStatus::notTested;
    std::optional<LocalAiDeviceTestRecord> lastRecord_;
    std::optional<LocalAiProgressPhase> phase_;
    bool isStopping_ = false;
    int64_t elapsedMs_ = 0;

    int64_t runGeneration_ = 0;
    int modelChangeGeneration_ = 0;
    bool active_ = false;
    bool cancelRequested_ = false;
    bool timedOut_ = false;
    ClockTimer *limitTimer_ = nullptr;
    ClockTimer *ticker_ = nullptr;
    std::optional<qint64> runStartedMs_;
    std::optional<qint64> runStoppedMs_;
    std::optional<qint64> decodeStartedMs_;
    std::optional<qint64> decodeStoppedMs_;
    bool decodeMeasured_ = false;
    int64_t firstDecodeCount_ = 0;
    int64_t lastDecodeCount_ = 0;

    SharedTask<bool> writeChain_;
    int64_t writeSequence_ = 0;
    SharedTask<void> restore_;
};
