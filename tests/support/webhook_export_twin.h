#pragma once

// The header menu's webhook export with every answer set by the test: its webhooks, whether they
// are still loading, the selection and confirmation dialogs' answers, and the export's result. It
// records what the overlay asked.
#include "features/session_details/session_details_overlay_screen.h"
#include "runtime/async_event.h"

#include <memory>

namespace rozi::test {

class WebhookExportTwin final : public SessionWebhookExport {
public:
    bool loading = false;
    std::vector<Webhook> list;
    std::vector<Webhook> fetched;  // what a fetch loads
    QStringList chosen;            // the selection dialog's answer
    bool confirm = true;
    Result result = Result::Success;
    std::shared_ptr<AsyncEvent> confirmGate;  // when set, the confirmation waits for it

    int fetches = 0;
    int selections = 0;
    int confirmations = 0;
    std::vector<bool> progress;  // every show (true) and close (false)
    std::vector<QStringList> exports;
    std::vector<nlohmann::ordered_json> exported;  // the session of each export

    bool isLoading() const override { return loading; }
    std::vector<Webhook> webhooks() const override { return list; }
    QCoro::Task<void> fetchWebhooks() override {
        ++fetches;
        list = fetched;
        co_return;
    }
    QCoro::Task<QStringList> chooseWebhooks(std::vector<Webhook>) override {
        ++selections;
        QStringList answer = chosen;
        co_return answer;
    }
    QCoro::Task<bool> confirmExport() override {
        ++confirmations;
        if (auto gate = confirmGate) co_await *gate;
        co_return confirm;
    }
    void showProgress(bool shown) override { progress.push_back(shown); }
    QCoro::Task<Result> createSessionExportedEvent(nlohmann::ordered_json session, QStringList ids) override {
        exports.push_back(ids);
        exported.push_back(std::move(session));
        co_return result;
    }
};

}  // namespace rozi::test
