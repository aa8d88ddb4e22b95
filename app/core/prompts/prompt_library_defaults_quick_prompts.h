#pragma once

// The quick prompt libraries of the 13 built-in session types: each {"goals": [{"goal": title,
// "prompts": [{"shortPrompt", "friendlyPrompt", "longPrompt"}, ...]}, ...]}. The order of goals and
// prompts is part of the data: usage counts and translations key a prompt by its two indices.
#include <nlohmann/json.hpp>

const nlohmann::ordered_json &businessMeetingDefault();
const nlohmann::ordered_json &lectureDefault();
const nlohmann::ordered_json &coachingMentoringDefault();
const nlohmann::ordered_json &recruitmentDefault();
const nlohmann::ordered_json &jobInterviewCandidateDefault();
const nlohmann::ordered_json &negotiationDefault();
const nlohmann::ordered_json &salesMeetingDefault();
const nlohmann::ordered_json &journalismDefault();
const nlohmann::ordered_json &spiritualTeachingDefault();
const nlohmann::ordered_json &soloBrainstormDefault();
const nlohmann::ordered_json &groupBrainstormDefault();
const nlohmann::ordered_json &personalConversationsDefault();
const nlohmann::ordered_json &medicalConsutationDefault();
