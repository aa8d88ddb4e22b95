#pragma once

#include "features/topics/topic.h"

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

// Whether the caller may now file `sessions` (none: a start or a plan) under the team topic
// `topic`. Team topics must be usable (cloud sync is offered when off), the one-time sharing notice
// is confirmed, and a session being recorded here that may not go to the cloud is refused with the
// hint. A session kept only on this device needs its upload confirmed: that is handed to
// `confirmUpload` (see below), which files the sessions itself; the answer is then false.
QCoro::Task<bool> prepare(Topic topic, std::vector<Session> sessions, std::function<QCoro::Task<void>(Session)> assignConfirmed,
                          std::function<void()> onConfirmedComplete);

// The confirmation that uploads sessions kept only on this device and files them under the team
// topic (with `assignConfirmed` for each); answers whether it completed. Until one is installed,
// such sessions are refused with a message and nothing is filed.
using UploadConfirmation = std::function<QCoro::Task<bool>(Topic topic, std::vector<Session> sessions, int needingUpload,
                                                           std::function<QCoro::Task<void>(Session)> assignConfirmed)>;
void setUploadConfirmation(UploadConfirmation confirmation);

// Hands the start sheet the team's topics and the preparation of a start under one.
void installStartSheetTeamTopics();

}  // namespace team_topic_choice
