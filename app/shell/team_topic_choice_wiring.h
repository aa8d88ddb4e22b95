#pragma once

#include "features/topics/team_topic_assignment_gate.h"
#include "features/topics/team_topic_upload.h"
#include "features/topics/topic_ports.h"

#include <functional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

// The team topics the topic pickers offer beside the own ones, and what choosing one asks of the
// member before anything is filed under it.
namespace team_topic_choice {

using Session = nlohmann::ordered_json;

// The team's topics as pickers show them (no private overview), in the team list's order; empty
// while team topics are unavailable to the signed-in user.
std::vector<Topic> assignmentTopics();
// The same with the member's private overview, for the sidebar.
std::vector<Topic> presentedTopics();

// Whether the caller may now file `sessions` (none: a start or a plan) under `topic`. An own topic
// needs nothing. A team topic must be one the member's organisation still lists; then
// `SharedTopicDelegate::prepare` (team topics usable, cloud sync offered when off, the sharing
// notice once) or, with sessions, `team_topic_upload::prepareTeamTopicUpload` (the upload dialog
// in the notice's place for sessions kept only on this device, which files them itself through
// `assignConfirmed`, and the session being recorded refused): the answer is then false. `asker`
// is the screen that files the sessions; once it is gone no upload dialog shows.
QCoro::Task<bool> prepare(Topic topic, std::vector<Session> sessions, const QObject &asker,
                          std::function<QCoro::Task<void>(Session)> assignConfirmed, std::function<void()> onConfirmedComplete);
// A start or a plan under `topic` (no sessions to file).
QCoro::Task<bool> prepare(Topic topic);

// The signed-in uid, the session store's upload permissions and the session being recorded.
std::shared_ptr<team_topic_upload::Rules> appTeamTopicRules();

// What a team-topic gate follows in the App: the session being recorded, the upload permissions,
// the cloud-sync switch and the account.
TeamTopicAssignmentGate::Environment assignmentGateEnvironment();

// Gives the pickers' team-topic gate (assignmentGateEnvironment). Inline, so that only the App's
// start-up, which links the gate's own library, takes it.
inline void installAssignmentGate() { TeamTopicAssignmentGate::setAppEnvironment(&assignmentGateEnvironment); }

// Hands the start sheet the team's topics and the preparation of a start under one.
void installStartSheetTeamTopics();

}  // namespace team_topic_choice
