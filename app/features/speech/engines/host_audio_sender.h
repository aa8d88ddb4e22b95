#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class AsyncEvent;

// The live audio path of a host streaming engine: PCM cut into fixed chunks and sent to the host's
// session one at a time, in order, each chunk at most once. It keeps the send figures (deepest
// queue, longest pending send) and tells its engine what it cannot decide alone through signals:
// a send that stalls, coverage it lost, and failures that end the session.
class HostAudioSender : public QObject {
    Q_OBJECT
public:
    static constexpr int kChunkMs = 1120;
    static constexpr int kFailureCap = 10;
    static constexpr int kHighWaterMark = 120;

    struct Engine {
        QString engineId;
        bool nemotron = true;  // Nemotron's sends carry its engine id, and it keeps coverage
        bool isMultilingual = false;
        qsizetype chunkBytes = 35'840;
        QString tag;  // the engine's log tag
    };

    explicit HostAudioSender(Engine engine, QObject *parent = nullptr);
    ~HostAudioSender() override;

    // The host session chunks go to; none once it is torn down.
    void setSession(std::optional<QString> session) { session_ = std::move(session); }
    // A new session: nothing queued, nothing abandoned, the failure count and high-water warning reset.
    void startSession();
    // Forgets the send figures.
    void resetFigures();
    void appendPcm(const QByteArray &frame);
    // The stop: a partial chunk still buffered is sent unless the stop cancels (the audio is then
    // abandoned) or the session is gone.
    void finishPcm(bool forceCancel);
    // The drain made no progress: what is queued is given up and waiters are woken.
    void abandonQueued();
    // A terminal failure: the audio is given up with what is buffered and queued (waiters are woken
    // by `notifyIfIdle`).
    void abandon();
    bool abandoned() const { return abandoned_; }
    // Whether the engine is asked to start afresh while a send of an earlier session still runs.
    bool running() const { return running_; }
    void clear();

    qint64 activeCount() const { return inFlight_ + queue_.size(); }
    QCoro::Task<void> waitUntilIdle();
    void notifyIfIdle();

    int queueDepthMax() const { return queueDepthMax_; }
    qint64 pendingMaxMs() const;
    // What a stalled send reports.
    QVariantMap stallRecord() const;

signals:
    // A send of this session waits longer than the stall report time; it is still awaited.
    void stalled(const QString &session);
    void coverageLost(const QString &reason);
    // Sends failed too often in a row: the session cannot go on.
    void failed(const QString &message);

private:
    void send(const QByteArray &chunk);
    void ensureRunning();
    QCoro::Task<void> drain();
    QString log(const QString &text) const { return engine_.tag + QLatin1Char(' ') + text; }

    Engine engine_;
    std::optional<QString> session_;
    QByteArray pcm_;
    QList<QByteArray> queue_;
    bool running_ = false;
    int inFlight_ = 0;
    std::shared_ptr<AsyncEvent> idleWaiter_;
    int consecutiveFailures_ = 0;
    bool highWaterWarned_ = false;
    bool abandoned_ = false;
    QElapsedTimer clock_;
    std::optional<qint64> sendStartedAtMs_;
    qint64 pendingMaxRecordedMs_ = 0;
    int queueDepthMax_ = 0;
};
