#pragma once

#include "runtime/registered_service.h"
#include "features/periphery/prompt_throttle.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace firebase {
class Firestore;
class Map;
}

enum class RatingPromptResponse { sure, maybeLater, dismissed };
QString ratingPromptResponseName(RatingPromptResponse response);
std::optional<RatingPromptResponse> ratingPromptResponseFromName(const QString &name);

// The review state of an account, from the profile's "ratingState" (and the referral's date).
struct RatingState {
    std::optional<RatingPromptResponse> lastResponse;
    std::optional<QDateTime> lastPromptDate;
    int askCount = 0;
    std::optional<QDateTime> storeReviewOpenedAt;
    std::optional<RatingPromptResponse> g2LastResponse;
    std::optional<QDateTime> g2LastPromptDate;
    int g2AskCount = 0;
    std::optional<QDateTime> g2OpenedAt;
    std::optional<QDateTime> referralLastPromptDate;
};

// Thrown when the profile holds a review state of the wrong shape.
struct RatingStateShapeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Asks an engaged user, at most twice per account and never twice within 60 days, for a review
// on G2; only one of the user's devices can take a given ask (a transaction reserves it as
// `dismissed` before it shows). The review is never asked before a referral answer at least 30
// days old.
class RatingRequestService : public QObject, public RegisteredService {
    Q_OBJECT
public:
    // How the review ask reaches the user, the profile and the browser (the App's:
    // shell/engagement_prompt_wiring.cpp).
    class Surface {
    public:
        virtual ~Surface() = default;
        // The dialog shows through the window's prompt host, so it needs the host's view.
        virtual bool usesPromptHost() const = 0;
        // Shows the prompt; answers the user's choice (closing without one is `dismissed`).
        virtual QCoro::Task<RatingPromptResponse> showDialog(bool ratedInStore) = 0;
        // Writes a map into "ratingState"; a map holding "g2AskCount" runs as the eligibility
        // transaction. Throws on failure (the transaction's refusal included).
        virtual QCoro::Task<void> writeState(firebase::Map map) = 0;
        // Opens the review page in the browser; false when it did not open.
        virtual bool openUrl(const QString &url) = 0;
    };
    struct Dependencies {
        std::shared_ptr<PromptEnvironment> environment;
        std::shared_ptr<Surface> surface;
    };
    static constexpr int kMinimumSessions = 25;

    // `throttle` is the one the engagement prompts share. Throws std::invalid_argument when a port
    // is null.
    RatingRequestService(PromptThrottle &throttle, Dependencies dependencies, QObject *parent = nullptr);

    // Starts following the signed-in account (once): a change of account drops the cached state.
    QCoro::Task<void> init();
    // Stops following the account when the registry lets the service go.
    void onClose() override;
    // Runs maybeShowPrompt after one second; its failure is swallowed. The run is cancelled when
    // `cancelledWith` (when given) is destroyed first.
    void scheduleAfterEngagement(QObject *cancelledWith = nullptr);
    QCoro::Task<void> maybeShowPrompt();
    QCoro::Task<bool> shouldShowPrompt();
    QCoro::Task<void> recordPromptResponse(RatingPromptResponse response);
    void recordStoreListingOpened(const QString &source, const std::optional<QString> &destination = std::nullopt);
    QCoro::Task<void> openAppStoreRatingPage();
    QCoro::Task<void> openG2ReviewPage();

    // The "ratingState" map; null for null. Throws RatingStateShapeError on a map of the wrong shape.
    static std::optional<RatingState> parseRatingState(const firebase::Map *map);
    // The whole profile document's review state.
    static RatingState parseUserState(const firebase::Map &document);
    static bool isInCooldown(const std::optional<RatingState> &state, const QDateTime &now);
    static bool desktopEligible(const std::optional<RatingState> &state, const QDateTime &now);
    // Writes `map` into "ratingState" of the profile "users/{uid}" in `database`; a map holding
    // "g2AskCount" runs as the eligibility transaction on the server's copy.
    static QCoro::Task<void> writeRatingState(firebase::Firestore &database, QString uid, firebase::Map map);

    std::optional<RatingState> cachedState() const { return gate_.cachedState(); }

private:
    QCoro::Task<bool> reserveAsk();
    QCoro::Task<void> openReviewPage();
    void telemetry(const QString &event, const QVariantMap &payload);
    bool sameAccount(const std::optional<QString> &uid) const;

    Dependencies deps_;
    PromptGate<RatingState> gate_;  // after deps_: it reads deps_.environment
    bool inFlight_ = false;
};
