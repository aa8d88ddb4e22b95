/*
 * Takes the controller's default services and sets the two prompt callbacks, which look their
 * service up only when called and do nothing if it is not registered.
 */
#include "main/session_controller_wiring.h"

#include "controllers/session_controller.h"
#include "main/service_registry.h"
#include "services/rating_request_service.h"
#include "services/referral_prompt_service.h"

live_session::Services sessionControllerServices() {
    live_session::Services services = SessionController::appServices();
    services.scheduleRatingPrompt = [] {
        if (auto *rating = registry().find<RatingRequestService>()) rating->scheduleAfterEngagement();
    };
    services.scheduleReferralPrompt = [] {
        if (auto *referral = registry().find<ReferralPromptService>()) referral->scheduleAfterEngagement();
    };
    return services;
}
