#pragma once

// The prompt translation controller's sources, scripted with the old member names: each answer a
// test sets runs its function; one it leaves unset goes to `base` when one is given (the App's
// sources, say), else answers as an App without that neighbour would (English, no session type,
// nothing to follow, an empty library, a model that fails, "Unknown"). The script converts to the
// controller's sources.
#include "features/meeting_types/prompt_translation_controller.h"

#include <functional>
#include <memory>
#include <stdexcept>

struct PromptTranslationSourcesTwin final : PromptTranslationController::Sources {
    using Json = PromptTranslationController::Json;
    using ModelRequest = PromptTranslationController::ModelRequest;
    struct Script {
        std::function<QString()> currentLanguage;
        std::function<void(QObject *receiver, std::function<void(QString)> handler)> watchLanguage;
        std::function<MeetingType()> currentMeetingType;
        std::function<void(QObject *receiver, std::function<void(MeetingType)> handler)> watchMeetingType;
        std::function<QCoro::Task<Json>()> library;
        std::function<QCoro::Task<QString>(QString intent, ModelRequest request)> translate;
        std::function<QString(QString code)> englishName;
        std::shared_ptr<PromptTranslationController::Sources> base;
        operator std::shared_ptr<PromptTranslationController::Sources>() const {
            return std::make_shared<PromptTranslationSourcesTwin>(*this);
        }
    };
    explicit PromptTranslationSourcesTwin(Script script) : s(std::move(script)) {}

    QString currentLanguage() override {
        if (s.currentLanguage) return s.currentLanguage();
        return s.base ? s.base->currentLanguage() : QStringLiteral("en");
    }
    void watchLanguage(QObject *receiver, std::function<void(QString)> handler) override {
        if (s.watchLanguage) s.watchLanguage(receiver, std::move(handler));
        else if (s.base) s.base->watchLanguage(receiver, std::move(handler));
    }
    MeetingType currentMeetingType() override {
        if (s.currentMeetingType) return s.currentMeetingType();
        return s.base ? s.base->currentMeetingType() : MeetingType{};
    }
    void watchMeetingType(QObject *receiver, std::function<void(MeetingType)> handler) override {
        if (s.watchMeetingType) s.watchMeetingType(receiver, std::move(handler));
        else if (s.base) s.base->watchMeetingType(receiver, std::move(handler));
    }
    QCoro::Task<Json> library() override {
        if (s.library) return s.library();
        if (s.base) return s.base->library();
        return emptyLibrary();
    }
    QCoro::Task<QString> translate(QString intent, ModelRequest request) override {
        if (s.translate) return s.translate(std::move(intent), std::move(request));
        if (s.base) return s.base->translate(std::move(intent), std::move(request));
        return noModel();
    }
    QString englishName(QString code) override {
        if (s.englishName) return s.englishName(std::move(code));
        return s.base ? s.base->englishName(std::move(code)) : QStringLiteral("Unknown");
    }

    Script s;

private:
    static QCoro::Task<Json> emptyLibrary() { co_return Json::object(); }
    static QCoro::Task<QString> noModel() {
        throw std::runtime_error("no language model");
        co_return QString();
    }
};
