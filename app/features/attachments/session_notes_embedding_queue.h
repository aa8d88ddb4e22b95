#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include "runtime/shared_task.h"
#include "runtime/user_data_resettable.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class ClockTimer;
class EmbeddingLease;
class EmbeddingService;
class SessionNotesIndex;
struct NoteVectorCandidate;

// The background upkeep of the session notes index for the signed-in account: 60 s after an
// account becomes ready it sweeps what no longer belongs to a source, rebuilds the keyword table
// and wakes; a wake (a write to the index, a readiness change of the embedding model) embeds the
// passages that lack a vector of the selected model in batches of 50, newest sessions first, one
// lease a batch. While speech work is busy or the embedding service paused itself for resources it
// embeds nothing and tries again once after 300 s.
class SessionNotesEmbeddingQueue : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    // What the upkeep reads around it; each answers the state at the moment it is asked.
    class Neighbours {
    public:
        virtual ~Neighbours() = default;
        // Null while there is none.
        virtual SessionNotesIndex *index() const = 0;
        // Whether live speech work is busy now.
        virtual bool speechBusy() const = 0;
        // Null while there is none.
        virtual EmbeddingService *embeddings() const = 0;
    };
    // Over neighbours that answer none (no index, no embeddings, speech never busy).
    explicit SessionNotesEmbeddingQueue(QObject *parent = nullptr);
    // `neighbours` is required (std::invalid_argument otherwise).
    explicit SessionNotesEmbeddingQueue(std::shared_ptr<Neighbours> neighbours, QObject *parent = nullptr);

    // Listens to the index and the embedding model and arms the start-up pass, once per account.
    virtual void start();
    // Stops: no timers or subscriptions, a running pass or run does nothing further; a later start
    // begins afresh.
    QCoro::Task<void> resetUserData() override;
    bool speechBusyNow() const { return neighbours_->speechBusy(); }
    // Asks for an embedding run; the running one when there is one.
    QCoro::Task<void> wake();

signals:
    // A start-up pass finished its sweep and keyword preparation.
    void prepared();

private:
    enum class Outcome { done, failed, stop };
    using Skip = std::set<std::pair<QString, qint64>>;

    void startPass();
    static QCoro::Task<void> runPass(QPointer<SessionNotesEmbeddingQueue> self, int generation);
    static QCoro::Task<void> run(QPointer<SessionNotesEmbeddingQueue> self, int generation);
    static QCoro::Task<void> runPasses(QPointer<SessionNotesEmbeddingQueue> self, int generation, std::shared_ptr<Skip> skip);
    static QCoro::Task<Outcome> embedOne(QPointer<SessionNotesEmbeddingQueue> self, NoteVectorCandidate candidate,
                                         std::shared_ptr<EmbeddingLease> lease, std::function<bool()> current);
    void scheduleRetry();
    bool gated() const;
    std::optional<QString> uid() const;

    std::shared_ptr<Neighbours> neighbours_;
    std::vector<QMetaObject::Connection> subscriptions_;
    bool started_ = false;
    bool stopped_ = false;
    bool passRunning_ = false;
    bool pending_ = false;
    int generation_ = 0;
    SharedTask<void> run_;
    int runGeneration_ = -1;
    QPointer<ClockTimer> startTimer_;
    QPointer<ClockTimer> retryTimer_;
};
