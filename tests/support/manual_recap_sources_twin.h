#pragma once

// A details screen's recap regeneration sources, scripted with the old member names. An unset one
// answers as a screen without it did: no generation and no store (both refused), and the key given
// to setShownKey. The script converts to the sources.
#include "features/meeting_ai/recap_draft_ports.h"

#include <functional>
#include <memory>
#include <stdexcept>

namespace rozi::test {

struct ManualRecapSourcesTwin final : ManualRecapRegenerator::Sources {
    struct Script {
        std::function<QCoro::Task<nlohmann::ordered_json>(MeetingSummaryRequest request)> generate;
        std::function<QCoro::Task<bool>(QVariant sessionId, QString recap, std::optional<QString> title)> save;
        std::function<QString()> shownKey;
        operator std::shared_ptr<ManualRecapRegenerator::Sources>() const { return std::make_shared<ManualRecapSourcesTwin>(*this); }
    };
    explicit ManualRecapSourcesTwin(Script script) : s(std::move(script)) {}

    QCoro::Task<nlohmann::ordered_json> generate(MeetingSummaryRequest request) override {
        if (!s.generate) throw std::logic_error("No recap generation for a manual regeneration");
        QCoro::Task<nlohmann::ordered_json> generating = s.generate(std::move(request));
        co_return co_await std::move(generating);
    }
    QCoro::Task<bool> save(QVariant sessionId, QString recap, std::optional<QString> title) override {
        if (!s.save) throw std::logic_error("No store for a manual recap");
        QCoro::Task<bool> saving = s.save(std::move(sessionId), std::move(recap), std::move(title));
        co_return co_await std::move(saving);
    }
    std::optional<QString> shownKey() override { return s.shownKey ? std::optional<QString>(s.shownKey()) : std::nullopt; }

    Script s;
};

}  // namespace rozi::test
