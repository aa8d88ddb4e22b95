#pragma once

#include "runtime/registered_service.h"
#include "runtime/user_data_resettable.h"
#include "features/periphery/prompt_throttle.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace firebase {
class Map;
}

enum class ReferralPromptResponse { shared, maybeLater, dismissed };
enum class ReferralPromptDialogResult { shareTapped, maybeLater, dismissed };
QString referralPromptResponseName(ReferralPromptResponse response);
QString referralDialogResultName(ReferralPromptDialogResult result);

struct ReferralPromptState {
    std::optional<ReferralPromptResponse> lastResponse;
    std::optional<QDateTime> lastPromptDate;
    std::optional<QDateTime> ratingG2LastPromptDate;
};

// Thrown when the profile holds a referral state of the wrong shape.
struct ReferralStateShapeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Invites an engaged user to recommend Rozi: "Tell a friend" copies a ready-made message with the
// referral link. Comes back 180 days after a share, 45 days otherwise, never within 30 days of a
// review ask, and never in the same five minutes as another prompt.
class ReferralPromptService : public QObject, public UserDataResettable, public RegisteredService {
    Q_OBJECT
public:
    struct Dependencies {
        PromptEnvironment environment;
        std::function<QCoro::Task<ReferralPromptDialogResult>(int sessionCount)> showDialog;
        std::function<void(const QString &text)> copyText;
        std::function<void(const QString &title, const QString &description)> toast;
        // Merges a map into "referralPromptState"; throws on failure.
        std::function<QCoro::Task<void>(firebase::Map)> writeState;
    };
    static constexpr int kMinimumSessions = 20;

    // `throttle` is the one the engagement prompts share.
    explicit ReferralPromptService(PromptThrottle &throttle, Dependencies dependencies = {}, QObject *parent = nullptr);

    // Starts following the signed-in account (once): a change of account drops the cached state.
    QCoro::Task<void> init();
    // Stops following the account when the registry lets the service go.
    void onClose() override;
    QCoro::Task<void> resetUserData() override;
    // Runs maybeShowPrompt after two seconds; its failure is swallowed. The run is cancelled when
    // `cancelledWith` (when given) is destroyed first.
    void scheduleAfterEngagement(QObject *cancelledWith = nullptr);
    QCoro::Task<void> maybeShowPrompt();
    QCoro::Task<bool> shouldShowPrompt();
    QCoro::Task<void> recordPromptResponse(ReferralPromptResponse response);

    static std::optional<ReferralPromptState> parseReferralPromptState(const firebase::Map *map);
    static ReferralPromptState parseUserState(const firebase::Map &document);
    static bool isInCooldown(const std::optional<ReferralPromptState> &state, const QDateTime &now);
    // The message, a line break and "https://<referral host>/friend".
    static QString buildReferralShareText(const QString &message);

    std::optional<ReferralPromptState> cachedState() const { return gate_.cachedState(); }

private:
    QCoro::Task<void> handleShareTapped();

    Dependencies deps_;
    PromptGate<ReferralPromptState> gate_;  // after deps_: it fills and reads deps_.environment
    bool inFlight_ = false;
    int runGeneration_ = 0;
};
