#pragma once

// The header menu's webhook export with every answer set by the test: its webhooks, whether they
// are still loading, the selection and confirmation dialogs' answers, and the export's result. It
// records what the overlay asked.
#include "features/session_details/session_details_overlay_screen.h"

namespace rozi::test {

class WebhookExportTwin final : public SessionWebhookExport {
public:
    bool loading = false;
    std::vector<Webhook> list;
    std::vector<Webhook> fetched;  // what a fetch loads
    QStringList chosen;            // the selection dialog's answer
    bool confirm = true;
    Result result = Result::Success;

    int fetches = 0;
    int selections = 0;
    int confirmations = 0;
    std::vector<bool> progress;  // every show (true) and close (false)
    std::vector<QStringList> exports;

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
        co_return confirm;
    }
    void showProgress(bool shown) override { progress.push_back(shown); }
    QCoro::Task<Result> createSessionExportedEvent(nlohmann::ordered_json, QStringList ids) override {
        exports.push_back(ids);
        co_return result;
    }
};

}  // namespace rozi::test
