#pragma once

class CustomPromptController;
class CustomSessionTypeController;

namespace meeting_types {

// The App's session-type services behind the session types' ports and screens, as start-up made
// them. Each may be null or go first: what uses it then answers as before start-up made it (no
// types, none found, nothing created, no prompts).
struct AppServices {
    CustomSessionTypeController *sessionTypes = nullptr;
    CustomPromptController *prompts = nullptr;
};

// Start-up hands the services over once it has made them, on each of its runs; they are held
// weakly.
void install(const AppServices &services);

}  // namespace meeting_types
