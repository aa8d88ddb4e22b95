// A deterministic embedding runtime for tests: each word of a small vocabulary points along its
// own axis, so cosines are hand-computable; inputs count their UTF-8 bytes plus a start and an
// end token, as the tiny byte-vocabulary model does.
#pragma once

#include "features/attachments/embedding_runtime.h"
#include "features/local_ai/ports.h"
#include "runtime/async_event.h"

#include <QRegularExpression>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

class ScriptedEmbeddingRuntime : public EmbeddingRuntime {
public:
    int loads = 0, unloads = 0, embeds = 0, counts = 0, cancels = 0;
    std::optional<QString> loadFailure;
    std::shared_ptr<AsyncEvent> holdLoads;
    std::shared_ptr<AsyncEvent> holdEmbeds;
    bool prepared = false;
    bool stopped = false;
    // Words and their axes; "money" shares the axis of "budget".
    std::map<QString, int> axes{{"budget", 0}, {"money", 0}, {"travel", 1}, {"hiring", 2}, {"weather", 3}};

    QCoro::Task<void> prepare(std::function<bool()>, QString, EmbeddingProfile) override {
        if (stopped) throw LocalAiStateError("embedding_runtime_stopped");
        if (prepared) co_return;
        ++loads;
        if (holdLoads) co_await *holdLoads;
        if (loadFailure) throw LLMException::local(*loadFailure);
        prepared = true;
    }
    bool isPrepared() const override { return prepared; }
    QCoro::Task<std::vector<float>> embed(QString input, std::function<bool()>) override {
        ++embeds;
        if (holdEmbeds) co_await *holdEmbeds;
        co_return vectorFor(input);
    }
    QCoro::Task<int64_t> countTokens(QString input, std::function<bool()>) override {
        ++counts;
        co_return int64_t(input.toUtf8().size()) + 2;
    }
    void cancel() override { ++cancels; }
    QCoro::Task<void> unload() override {
        ++unloads;
        prepared = false;
        co_return;
    }
    QCoro::Task<void> shutdown() override {
        stopped = true;
        prepared = false;
        co_return;
    }

    std::vector<float> vectorFor(const QString &input) const {
        std::vector<float> v(768, 0.0f);
        v[767] = 0.05f;  // never all zeros
        static const QRegularExpression word(QStringLiteral("[a-z]+"));
        for (auto it = word.globalMatch(input.toLower()); it.hasNext();) {
            const auto axis = axes.find(it.next().captured());
            if (axis != axes.end()) v[size_t(axis->second)] += 1.0f;
        }
        return v;
    }
};
