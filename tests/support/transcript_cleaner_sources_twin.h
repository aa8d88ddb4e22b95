#pragma once

// The clean-up job's sources, scripted with the old member names: each answer a test sets runs its
// function; one it leaves unset answers as the job's neighbours did by default (no vocabulary, no
// stored session, the prompt library's flat prompt, the chosen provider). The script converts to
// the sources.
#include "features/transcripts/transcript_cleaner_service.h"

#include "core/config/settings.h"
#include "core/prompts/prompt_library_defaults.h"

#include <functional>
#include <memory>

struct TranscriptCleanerSourcesTwin final : TranscriptCleanerService::Sources {
    using SessionMap = TranscriptCleanerService::SessionMap;
    struct Script {
        std::function<std::optional<TranscriptCleanupVocabulary>()> vocabulary;
        std::function<QCoro::Task<std::optional<SessionMap>>(std::optional<qint64> localId, std::optional<QString> cloudId)>
            fullSessionData;
        std::function<QString()> basePrompt;
        std::function<QString()> providerName;
        operator std::shared_ptr<TranscriptCleanerService::Sources>() const { return std::make_shared<TranscriptCleanerSourcesTwin>(*this); }
    };
    explicit TranscriptCleanerSourcesTwin(Script script) : s(std::move(script)) {}

    std::optional<TranscriptCleanupVocabulary> vocabulary() const override { return s.vocabulary ? s.vocabulary() : std::nullopt; }
    QCoro::Task<std::optional<SessionMap>> fullSessionData(std::optional<qint64> localId, std::optional<QString> cloudId) override {
        if (!s.fullSessionData) co_return std::nullopt;
        const auto read = s.fullSessionData;
        co_return co_await read(localId, std::move(cloudId));
    }
    QString basePrompt() const override { return s.basePrompt ? s.basePrompt() : transcriptCleanupPrompt(); }
    QString providerName() const override { return s.providerName ? s.providerName() : Settings::instance().llmAPI(); }

    Script s;
};
