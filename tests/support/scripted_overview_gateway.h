/*
 * Replaces the topic overview service's surroundings with callbacks that all read and write one
 * plain object. A test fills the public fields, gives the service the result of environment(), and
 * afterwards inspects what was recorded in the same object. The callbacks keep a raw pointer to
 * the gateway, so it has to outlive the service and any stream still suspended.
 */
#pragma once

// A scripted language-model gateway for the topic overview service: each stream plays its steps
// (a piece of text, a wait on the virtual clock, an error, or silence until stopped), and the
// one-shot answer is a fixed text or an error. Requests are recorded. Another account can be made
// to sign in during one named step.
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/topics/topic_overview_service.h"
#include "support/topic_overview_service_twin.h"
#include "runtime/account_guard.h"
#include "runtime/clock.h"

namespace rozi::test {

class ScriptedOverviewGateway {
public:
    struct Step {
        enum class Kind { piece, wait, error, silence } kind = Kind::piece;
        QString text;
        std::chrono::milliseconds wait{0};
        std::exception_ptr error;
    };
    static Step piece(QString text) { return {Step::Kind::piece, std::move(text), {}, {}}; }
    static Step wait(std::chrono::milliseconds ms) { return {Step::Kind::wait, {}, ms, {}}; }
    static Step error(std::exception_ptr e) { return {Step::Kind::error, {}, {}, std::move(e)}; }
    static Step silence() { return {Step::Kind::silence, {}, {}, {}}; }

    std::vector<Step> script;
    QString answer;
    std::exception_ptr answerError;
    std::vector<Request> requests;
    // Nothing here resets this between streams, so the account switch at "piece" comes with the
    // first piece of the first stream that delivers one, not with the first piece of a later
    // stream.
    int piecesDelivered = 0;
    // The background regeneration's topics, sessions and cache writes.
    std::vector<Topic> topics;
    // Empty means that a reload leaves `topics` as it is, so a reload that empties the list cannot
    // be scripted this way; `reloads` still goes up.
    std::vector<Topic> topicsAfterReload;
    int reloads = 0;
    bool cloudSync = true;
    std::vector<nlohmann::ordered_json> contextSessions;
    bool storeAnswer = true;
    std::vector<QString> storedOverviews;
    bool stoppedByCaller = false;
    // "inputs", "send", "piece" (after the first), "reload", "contextSessions" or "store".
    QString switchAccountAt;

    // The name is not cleared after a match, so a matching step that runs twice bumps the account
    // guard twice.
    void step(const char *name) {
        if (switchAccountAt == QLatin1String(name)) AccountGuard::instance().bump(QStringLiteral("someone-else"));
    }

    TopicOverviewServiceTwin::Script environment() {
        TopicOverviewServiceTwin::Script env;
        env.requestInputs = [this]() -> QCoro::Task<TopicOverviewRequestInputs> {
            step("inputs");
            TopicOverviewRequestInputs in;
            in.languageCode = QStringLiteral("en");
            in.languagePrompt = topicOverviewLanguagePrompt(in.languageCode);
            co_return in;
        };
        env.send = [this](Request request) { return send(this, std::move(request)); };
        env.stream = [this](Request request, std::function<void(const QString &)> onPiece, std::shared_ptr<AsyncEvent> stop) {
            return stream(this, std::move(request), std::move(onPiece), std::move(stop));
        };
        env.topics = [this] { return topics; };
        env.loadTopics = [this]() -> QCoro::Task<void> {
            ++reloads;
            step("reload");
            if (!topicsAfterReload.empty()) topics = topicsAfterReload;
            co_return;
        };
        env.uploadableOnly = [this](const Topic &) { return cloudSync; };
        env.contextSessions = [this](Topic, bool) -> QCoro::Task<std::vector<nlohmann::ordered_json>> {
            step("contextSessions");
            co_return contextSessions;
        };
        env.storeOverview = [this](Topic, QString json, QDateTime) -> QCoro::Task<bool> {
            // Recorded before the account switch and whatever `storeAnswer` says, so an entry
            // shows that a store was asked for, not that it succeeded.
            storedOverviews.push_back(json);
            step("store");
            co_return storeAnswer;
        };
        return env;
    }

private:
    static QCoro::Task<QString> send(ScriptedOverviewGateway *self, Request request) {
        self->requests.push_back(std::move(request));
        // The switch comes before the error is thrown, so a test can have the request fail once
        // the other account is in.
        self->step("send");
        if (self->answerError) std::rethrow_exception(self->answerError);
        co_return self->answer;
    }

    // Ends at whichever comes first, the timer or the stop. Both callbacks share ownership of
    // `done`, because the later one may still fire after this coroutine has finished.
    static QCoro::Task<void> sleep(std::chrono::milliseconds ms, std::shared_ptr<AsyncEvent> stop) {
        auto done = std::make_shared<AsyncEvent>();
        Clock::instance().singleShot(ms, nullptr, [done] { done->set(); });
        stop->onSet([done] { done->set(); });
        co_await *done;
    }

    static QCoro::Task<void> stream(ScriptedOverviewGateway *self, Request request, std::function<void(const QString &)> onPiece,
                                    std::shared_ptr<AsyncEvent> stop) {
        self->requests.push_back(std::move(request));
        // The loop walks the live script across suspensions, so `script` must not be changed while
        // a stream is waiting.
        for (const Step &step : self->script) {
            if (stop->isSet()) {
                self->stoppedByCaller = true;
                co_return;
            }
            switch (step.kind) {
            case Step::Kind::piece:
                ++self->piecesDelivered;
                onPiece(step.text);
                if (self->piecesDelivered == 1) self->step("piece");
                break;
            // A stop cuts the wait short but does not end the stream here; the check before the
            // next step, or the one after the loop, notices it. With a last step of wait(500 ms)
            // and a stop after 200 ms, the stream ends at 200 ms and `stoppedByCaller` becomes
            // true.
            case Step::Kind::wait: {
                QCoro::Task<void> waiting = sleep(step.wait, stop);
                co_await std::move(waiting);
                break;
            }
            case Step::Kind::error:
                std::rethrow_exception(step.error);
            case Step::Kind::silence:
                co_await *stop;
                self->stoppedByCaller = true;
                co_return;
            }
        }
        if (stop->isSet()) self->stoppedByCaller = true;
    }
};

}  // namespace rozi::test
