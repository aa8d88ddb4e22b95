#pragma once

// The translation service's cloud, scripted with the old member names: an unset `database` answers
// no cloud set up and an unset `breadcrumb` drops the breadcrumb. The script converts to the
// service's cloud.
#include "features/meeting_types/prompt_translation_service.h"

#include <functional>
#include <memory>

struct PromptTranslationCloudTwin final : PromptTranslationService::Cloud {
    struct Script {
        std::function<firebase::Firestore *()> database;
        std::function<void(CrashBreadcrumb)> breadcrumb;
        operator std::shared_ptr<PromptTranslationService::Cloud>() const { return std::make_shared<PromptTranslationCloudTwin>(*this); }
    };
    explicit PromptTranslationCloudTwin(Script script) : s(std::move(script)) {}

    firebase::Firestore *database() override { return s.database ? s.database() : nullptr; }
    void breadcrumb(CrashBreadcrumb b) override {
        if (s.breadcrumb) s.breadcrumb(std::move(b));
    }

    Script s;
};
