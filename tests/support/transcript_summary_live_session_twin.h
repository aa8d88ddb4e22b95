#pragma once

// The rolling summary's live session, scripted with the old member names: each answer a test sets;
// an unset one answers from `base` when given, else as a missing neighbour did (no row, no
// transcript, nothing stored, "English").
#include "features/meeting_ai/transcript_summary_service.h"

#include <functional>
#include <memory>

struct TranscriptSummaryLiveSessionTwin final : TranscriptSummaryService::LiveSession {
    struct Script {
        std::function<std::optional<nlohmann::ordered_json>()> currentSession;
        std::function<QString()> liveTranscript;
        std::function<QCoro::Task<void>(QString stateText)> storeCurrentState;
        std::function<QCoro::Task<QString>()> preferredLanguage;
        std::shared_ptr<TranscriptSummaryService::LiveSession> base;
        operator std::shared_ptr<TranscriptSummaryService::LiveSession>() const {
            return std::make_shared<TranscriptSummaryLiveSessionTwin>(*this);
        }
    };
    explicit TranscriptSummaryLiveSessionTwin(Script script) : s(std::move(script)) {}

    std::optional<nlohmann::ordered_json> currentSession() const override {
        if (s.currentSession) return s.currentSession();
        return s.base ? s.base->currentSession() : std::nullopt;
    }
    QString liveTranscript() const override {
        if (s.liveTranscript) return s.liveTranscript();
        return s.base ? s.base->liveTranscript() : QString();
    }
    QCoro::Task<void> storeCurrentState(QString stateText) override {
        if (s.storeCurrentState) return s.storeCurrentState(std::move(stateText));
        if (s.base) return s.base->storeCurrentState(std::move(stateText));
        return []() -> QCoro::Task<void> { co_return; }();
    }
    QCoro::Task<QString> preferredLanguage() override {
        if (s.preferredLanguage) return s.preferredLanguage();
        if (s.base) return s.base->preferredLanguage();
        return []() -> QCoro::Task<QString> { co_return QStringLiteral("English"); }();
    }

    Script s;
};
