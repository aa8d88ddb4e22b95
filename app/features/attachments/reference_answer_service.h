#pragma once

#include "core/transcript/reference_transcript_window.h"
#include "features/attachments/ports.h"
#include "features/attachments/reference_sources.h"
#include "runtime/async_event.h"
#include "runtime/registered_service.h"
#include "runtime/user_data_resettable.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <qcoro/qcorotask.h>

// Everything a reference scope must still match when it ends: the live session's rows, type and
// snapshots, the AI provider state and the session controller's flags.
struct ReferenceScopeKey {
    std::optional<qint64> localId;
    std::optional<QString> cloudId;
    QString sessionType;
    std::optional<QString> sessionContextSnapshot;
    std::optional<QString> customSessionTypeSnapshot;
    QString llmApi;
    QString localSelectedModel;
    std::optional<QString> localModelPath;
    std::optional<QString> aiProcessingAccount;
    std::optional<qint64> aiProcessingGeneration;
    std::optional<QString> localModelSelection;
    bool active = false;
    bool paused = false;
    bool resuming = false;
    bool stopping = false;
    bool operator==(const ReferenceScopeKey &) const = default;
};

// Scopes every live-suggestion request that may use the user's files: the request gets a history
// (the reference answers already shown, a currency test, an invalidation signal and a recorder of
// the passages it used) and is abandoned once its files, the session, the session type, the AI
// provider or the sign-in change, or stop() runs. No reference answer is produced in this app: the
// current answer is always none and the shown list always empty.
class ReferenceAnswerService : public QObject, public UserDataResettable, public RegisteredService {
    Q_OBJECT
    Q_PROPERTY(QVariant currentAnswer READ currentAnswer NOTIFY currentAnswerChanged)
public:
    // What a scope must still match, as the App reads it.
    class ScopeSource {
    public:
        virtual ~ScopeSource() = default;
        // The signed-in user's id; empty when nobody is signed in.
        virtual QString userId() const = 0;
        virtual ReferenceScopeKey scopeKey() const = 0;
        // The error a stale scope ends with: the language model's cancellation
        // ("local_generation_cancelled", kind "cancelled").
        virtual std::exception_ptr cancellationError() const = 0;
    };
    // The service's collaborators: the attachment run tokens and the store's source checks of
    // this feature, and what a scope must still match.
    struct Collaborators {
        AttachmentRunTokens &runTokens;
        AttachmentSourceChecks &sources;
        ScopeSource &scope;
    };

    static constexpr std::chrono::seconds kResetLimit{2};

    explicit ReferenceAnswerService(Collaborators collaborators, QObject *parent = nullptr);

    // Runs `action` inside a scope; see attachments::withReferenceScope.
    QCoro::Task<void> withShownHistory(std::function<QCoro::Task<void>(std::optional<ReferenceShownHistory>)> action);

    // The shown answers that are still valid (always empty here).
    QCoro::Task<QVariantList> shownAnswers();
    // Completes when the source work running at the call has ended.
    QCoro::Task<void> drain();
    // Invalidates every open scope, clears and pauses the reference window, cancels subscriptions.
    QCoro::Task<void> stop();
    void invalidate();
    void dismiss();
    // stop() and drain() together, waiting at most 2 s.
    QCoro::Task<void> resetUserData() override;
    void onClose() override;

    QVariant currentAnswer() const { return {}; }
    quint64 generation() const { return generation_; }
    quint64 dismissals() const { return dismissals_; }
    // Source work currently running (scopes and retained reads).
    int runningWorkCount() const { return int(runningWork_.size()); }

signals:
    void currentAnswerChanged();

private:
    struct SourceWork;
    struct Scope;

    bool isScopeCurrent(const Scope &scope) const;
    QCoro::Task<void> runScope(std::shared_ptr<Scope> scope,
                               std::function<QCoro::Task<void>(std::optional<ReferenceShownHistory>)> action);
    QCoro::Task<void> retainSources(std::weak_ptr<Scope> scope, std::vector<ReferencePassage> passages);
    QCoro::Task<void> validate(std::shared_ptr<Scope> scope);
    std::shared_ptr<SourceWork> beginWork(bool invalidatable);
    void endWork(const std::shared_ptr<SourceWork> &work);

    AttachmentRunTokens &runTokens_;
    AttachmentSourceChecks &sources_;
    ScopeSource &scopeSource_;
    quint64 generation_ = 0;
    quint64 dismissals_ = 0;
    QVariantList shownAnswerList_;
    std::set<std::shared_ptr<SourceWork>> runningWork_;
    // The scopes whose action runs: stop() ends their change streams. Weak: a scope abandoned
    // with its task is skipped.
    std::map<const Scope *, std::weak_ptr<Scope>> openScopes_;
    ReferenceTranscriptWindow window_;
};
