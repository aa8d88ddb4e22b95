#pragma once

#include "runtime/registered_service.h"
#include "runtime/user_data_resettable.h"
#include "features/periphery/prompt_throttle.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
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
    // How the invitation reaches the user, the clipboard and the profile (the App's:
    // shell/engagement_prompt_wiring.cpp).
    class Surface {
    public:
        virtual ~Surface() = default;
        // The dialog shows through the window's prompt host, so it needs the host's view.
        virtual bool usesPromptHost() const = 0;
        // Shows the invitation; answers the user's choice (closing without one is `dismissed`).
        virtual QCoro::Task<ReferralPromptDialogResult> showDialog(int sessionCount) = 0;
        virtual void copyText(const QString &text) = 0;
        // A success toast.
        virtual void toast(const QString &title, const QString &description) = 0;
        // Merges a map into "referralPromptState"; throws on failure.
        virtual QCoro::Task<void> writeState(firebase::Map map) = 0;
    };
    struct Dependencies {
        std::shared_ptr<PromptEnvironment> environment;
        std::shared_ptr<Surface> surface;
    };
    static constexpr int kMinimumSessions = 20;

    // `throttle` is the one the engagement prompts share. Throws std::invalid_argument when a port
    // is null.
    ReferralPromptService(PromptThrottle &throttle, Dependencies dependencies, QObject *parent = nullptr);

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
    PromptGate<ReferralPromptState> gate_;  // after deps_: it reads deps_.environment
    bool inFlight_ = false;
    int runGeneration_ = 0;
};
