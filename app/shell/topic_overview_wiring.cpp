// The topic overview service's view of the App: the language-model gateway of the user's AI
// choice, the signed-in user's language and name, the custom vocabulary and today's date.
#include "features/topics/topic_overview_service.h"

#include "core/prompts/date_context_helper.h"
#include "features/accounts/user_repository.h"
#include "features/assistant/llm_service.h"
#include "features/cloud/custom_vocabulary_controller.h"
#include "features/cloud/regional_firestore_service.h"
#include "runtime/service_registry.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

namespace {

std::optional<QString> signedInDisplayName() {
    firebase::FirebaseApp *app = RegionalFirestoreService::app();
    if (!app) return std::nullopt;
    const auto user = app->auth().currentUser();
    if (!user) return std::nullopt;
    return user->displayName;
}

QCoro::Task<TopicOverviewRequestInputs> requestInputs() {
    TopicOverviewRequestInputs inputs;
    inputs.languageCode = QStringLiteral("en");
    if (auto *users = registry().find<UserRepository>()) {
        QCoro::Task<QString> reading = users->getCurrentUserLanguage();
        const QString code = co_await std::move(reading);
        if (!code.isEmpty()) inputs.languageCode = code;
    }
    inputs.languagePrompt = topicOverviewLanguagePrompt(inputs.languageCode);
    inputs.vocabularyPrompt =
        CustomVocabularyController::getVocabularyContextPrompt(QStringLiteral("correctly spelled and recognized when generating the overview"));
    inputs.userName = signedInDisplayName();
    inputs.temporalContext = DateContextHelper::getTemporalContext();
    co_return inputs;
}

QCoro::Task<QString> send(Request request) {
    QCoro::Task<std::shared_ptr<LLMService>> creating = LLMService::create();
    const std::shared_ptr<LLMService> gateway = co_await std::move(creating);
    QCoro::Task<QString> sending = gateway->sendRequestNoStream(QStringLiteral("topic_overview"), std::move(request));
    const QString answer = co_await std::move(sending);
    co_return answer;
}

QCoro::Task<void> stream(Request request, std::function<void(const QString &)> onPiece, std::shared_ptr<AsyncEvent> stop) {
    QCoro::Task<std::shared_ptr<LLMService>> creating = LLMService::create();
    const std::shared_ptr<LLMService> gateway = co_await std::move(creating);
    if (stop && stop->isSet()) co_return;
    QCoro::Task<void> streaming = gateway->streamRequest(std::move(request), std::move(onPiece), std::move(stop));
    co_await std::move(streaming);
}

}  // namespace

TopicOverviewService::Environment TopicOverviewService::appEnvironment() {
    Environment env;
    env.requestInputs = &requestInputs;
    env.send = &send;
    env.stream = &stream;
    return env;
}
