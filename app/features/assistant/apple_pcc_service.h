#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotask.h>

#include "runtime/registered_service.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "features/assistant/apple_pcc_platform.h"
#include "core/ai/llm_request.h"

// A private cloud compute request's end, with one of the service's error codes.
class ApplePccException : public std::runtime_error {
public:
    explicit ApplePccException(QString code) : std::runtime_error(("Apple PCC: " + code).toStdString()), code_(std::move(code)) {}
    const QString &code() const { return code_; }

private:
    QString code_;
};

// The caller's hold on one request; any member given makes the request scoped.
struct ApplePccRequestScope {
    std::shared_ptr<AsyncEvent> invalidated;
    std::function<bool()> isCurrent;
    std::function<Clock::Duration()> remainingBudget;
    bool any() const { return invalidated || isCurrent || remainingBudget; }
};

// The application's state as the host reports it.
enum class AppLifecycle { resumed, inactive, hidden, paused, detached };

// The client of private cloud compute: its availability, one streamed request per call with a
// request id, scope checks and a "[PCC] …" diagnostic line per event, and cancellation of every
// request when the App goes to the background or closes. On this machine the platform layer
// answers "unsupported", so every request ends with that code (or "reference_request_expired"
// when its scope already ended) and no text is produced.
class ApplePccService : public QObject, public RegisteredService {
    Q_OBJECT
public:
    static constexpr const char *kGroundingText =
        "Follow the requested output format. Ground factual statements only in the supplied session information. Preserve "
        "whether an action is proposed, planned, in progress, completed, deferred, or superseded; a future commitment is not a "
        "completed action. Keep each commitment with its stated owner. When asked for the user's tasks, include only that "
        "user's explicit commitments; label any optional coaching action as a suggestion. Do not invent personal updates, "
        "motives, decisions, owners, or deadlines to fill a section. Omit optional sections when the supplied information does "
        "not support them. Distinguish historical proposals from the latest explicit decisions. For structured output, return "
        "the requested JSON or XML without Markdown code fences.";

    explicit ApplePccService(QObject *parent = nullptr);
    explicit ApplePccService(std::shared_ptr<ApplePccPlatform> platform, QObject *parent = nullptr);
    ~ApplePccService() override;

    // "unsupported" on this machine; logs one availability line.
    QCoro::Task<QString> availability();

    // Runs one request of `operation` (an intent) over the grounded `messages`, handing text
    // pieces to `onPiece`. Ends by throwing ApplePccException with the request's code; setting
    // `stopListening` ends it quietly (the caller left).
    QCoro::Task<void> streamRequest(QString operation, std::vector<Message> messages, ApplePccRequestScope scope,
                                    std::function<void(const QString &)> onPiece, std::shared_ptr<AsyncEvent> stopListening = {});

    // Cancels every running request and completes when all have ended.
    QCoro::Task<void> cancelAll();
    // cancelAll without waiting; a failure is logged.
    void requestCancellation();
    void didChangeAppLifecycleState(AppLifecycle state);
    // Follows the App's life cycle: `subscribe` connects a listener, `current` is the state now
    // when known (handled at once).
    void observeLifecycle(std::function<QMetaObject::Connection(std::function<void(AppLifecycle)>)> subscribe,
                          std::optional<AppLifecycle> current);
    void onClose() override;

    // A request's code as the service reports it: one of the known codes, else "pcc_error".
    static QString errorCode(const QString &code);
    // The operation a request is logged under: a known intent, else "other".
    static QString operationFor(const QString &intent);
    // The request number and id the next request gets.
    static qint64 requestCount();
    static QString instancePrefix();
    int runningRequests() const { return int(cancellers_.size()); }

private:
    struct Request;
    void diagnostic(const Request &request, const QString &event, const std::optional<QString> &code) const;
    void finish(const std::shared_ptr<Request> &request, std::optional<QString> error, bool cancelNative);

    std::shared_ptr<ApplePccPlatform> platform_;
    std::map<QString, std::function<QCoro::Task<void>()>> cancellers_;
    std::set<QString> activeRequests_;
    QMetaObject::Connection lifecycle_;
};

// The messages of a private cloud compute request: one system message (the grounding text, then
// every system message of `messages`, a blank line between parts), then the other messages in order.
std::vector<Message> addApplePccGroundingInstructions(const std::vector<Message> &messages);
