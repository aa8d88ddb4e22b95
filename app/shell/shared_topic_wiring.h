#pragma once

#include "features/topics/team_topic_upload.h"

#include <functional>

#include <qcoro/qcorotask.h>

class SharedTopicController;

// Makes and registers the team topic controller over the App's callables, sign-in state, team
// policy and cloud-sync switch, and follows their changes with reloads.
SharedTopicController *registerSharedTopicController();

// The checks and questions before sessions join a team topic: the signed-in uid, the stored upload
// permissions of the session store, the session being recorded, the team readiness, the window's
// prompts and toasts.
team_topic_upload::Preparation appTeamTopicPreparation(SharedTopicController *controller);
// Turns cloud sync on for the signed-in member; throws when it could not.
std::function<QCoro::Task<void>()> appEnableCloudSync();
