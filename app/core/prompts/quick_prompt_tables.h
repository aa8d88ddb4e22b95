#pragma once

// The shape the quick prompt tables are written in, and the library JSON they become.
#include <nlohmann/json.hpp>

#include <initializer_list>

namespace quick_prompt_tables {

struct PromptSource {
    const char *shortPrompt;
    const char *friendlyPrompt;
    const char *longPrompt;
};

struct GoalSource {
    const char *goal;
    std::initializer_list<PromptSource> prompts;
};

// {"goals": [{"goal", "prompts": [{"shortPrompt", "friendlyPrompt", "longPrompt"}]}]} in source order.
inline nlohmann::ordered_json library(std::initializer_list<GoalSource> goals) {
    using Json = nlohmann::ordered_json;
    Json list = Json::array();
    for (const GoalSource &g : goals) {
        Json prompts = Json::array();
        for (const PromptSource &p : g.prompts)
            prompts.push_back(
                Json{{"shortPrompt", p.shortPrompt}, {"friendlyPrompt", p.friendlyPrompt}, {"longPrompt", p.longPrompt}});
        list.push_back(Json{{"goal", g.goal}, {"prompts", std::move(prompts)}});
    }
    return Json{{"goals", std::move(list)}};
}

}  // namespace quick_prompt_tables
