#pragma once

#include "features/periphery/prompt_throttle.h"
#include "features/periphery/rating_request_service.h"
#include "features/periphery/referral_prompt_service.h"

#include <memory>

// The engagement prompts' ports in the App.
namespace engagement_prompt_wiring {

// What the prompts read of the App: `app`'s history and imports, `cloud`'s account and profile,
// the window's prompt host and the crash-report client. Without `app`, no history and no import;
// without `cloud`, nobody is signed in.
std::shared_ptr<PromptEnvironment> appEnvironment(PromptAppSources *app, PromptCloud *cloud);

// The review ask through the window's prompt host, the ready user's profile in `cloud` (as
// `environment` finds it ready) and the desktop's browser.
std::shared_ptr<RatingRequestService::Surface> appRatingSurface(PromptAppSources *app, PromptCloud *cloud,
                                                                std::shared_ptr<PromptEnvironment> environment);

// The invitation through the window's prompt host, the clipboard, the App's toasts and the ready
// user's profile in `cloud` (as `environment` finds it ready).
std::shared_ptr<ReferralPromptService::Surface> appReferralSurface(PromptCloud *cloud,
                                                                   std::shared_ptr<PromptEnvironment> environment);

}  // namespace engagement_prompt_wiring
