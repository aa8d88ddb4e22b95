#pragma once

// Whether this process holds the App's single-instance lock. The host shell takes the lock before
// it starts the App and says so here; while it is held, no other run of the App lives for this
// user, so whatever an earlier run marked as in progress was left by a run that is gone. Main
// thread.
namespace single_instance_hold {

void setHeld(bool held);
bool held();

}  // namespace single_instance_hold
