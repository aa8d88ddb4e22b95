#pragma once

// A scripted recap of a finished session: answers the scripted result and records each request.
#include "features/live_session/session_controller_services.h"

#include <vector>

namespace rozi::test {

class MeetingSummaryTwin : public live_session::MeetingSummary {
public:
    nlohmann::ordered_json result = nlohmann::ordered_json::parse(
        R"({"title":"Scripted title","suggested_topic_key":null,"recap":"## Overview\n\nScripted recap.","user_todos":[]})");
    std::vector<MeetingSummaryRequest> requests;

    QCoro::Task<nlohmann::ordered_json> generateSummary(MeetingSummaryRequest request) override {
        requests.push_back(request);
        if (request.onPartial) request.onPartial(QString::fromStdString(result.value("recap", std::string())));
        nlohmann::ordered_json copy = result;
        co_return copy;
    }
};

}  // namespace rozi::test
