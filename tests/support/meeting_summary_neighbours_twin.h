#pragma once

// The recap's environment, scripted with the old member names: the context sources as given and the
// App's neighbours as functions. An unset one answers as the service did without it: the gateway's
// signed-in user, no name, no vocabulary, no session type, the post-session prompt-cache key, the
// catalogue's headings, and a save that fails for want of a session store. The script converts to
// the service's environment.
#include "features/assistant/ports.h"
#include "features/meeting_ai/meeting_summary_service.h"
#include "features/meeting_ai/post_session_prompt_cache_key.h"

#include <functional>
#include <memory>
#include <stdexcept>

namespace rozi::test {

struct MeetingSummaryNeighboursTwin final : MeetingSummaryNeighbours {
    struct Script {
        std::function<std::optional<QString>()> signedInUid;
        std::function<QString()> userDisplayName;
        std::function<QString()> vocabularyPrompt;
        std::function<QString()> currentSessionTypeId;
        std::function<std::optional<QString>(const std::optional<QString> &, const std::optional<QString> &)> promptCacheKey;
        std::function<std::optional<QMap<QString, QString>>(const QString &languageCode)> headingsForLanguage;
        std::function<QCoro::Task<void>(qint64 sessionId, std::optional<QString> title, QString recap)> updateSession;
        std::shared_ptr<topics::ArtifactTopicSource> topics;
        std::shared_ptr<session_chat::ChatHistorySource> chat;
        std::shared_ptr<calendar::CalendarPromptSource> calendar;
        std::shared_ptr<attachments::SessionPromptContextSource> context;
        operator MeetingSummaryService::Environment() const {
            return MeetingSummaryService::Environment{topics, chat, calendar, context, std::make_shared<MeetingSummaryNeighboursTwin>(*this)};
        }
    };
    explicit MeetingSummaryNeighboursTwin(Script script) : s(std::move(script)) {}

    std::optional<QString> signedInUid() override { return s.signedInUid ? s.signedInUid() : assistant::gatewaySignedInUid(); }
    QString userDisplayName() override { return s.userDisplayName ? s.userDisplayName() : QString(); }
    QString vocabularyPrompt() override { return s.vocabularyPrompt ? s.vocabularyPrompt() : QString(); }
    QString currentSessionTypeId() override { return s.currentSessionTypeId ? s.currentSessionTypeId() : QString(); }
    std::optional<QString> promptCacheKey(const std::optional<QString> &cloudId, const std::optional<QString> &localId) override {
        return s.promptCacheKey ? s.promptCacheKey(cloudId, localId) : postSessionPromptCacheKey(cloudId, localId);
    }
    std::optional<QMap<QString, QString>> headingsForLanguage(const QString &languageCode) override {
        return s.headingsForLanguage ? s.headingsForLanguage(languageCode) : meeting_ai::recapHeadingsFromCatalogue(languageCode);
    }
    QCoro::Task<void> updateSession(qint64 sessionId, std::optional<QString> title, QString recap) override {
        if (!s.updateSession) throw std::runtime_error("No session store to save the recap in");
        QCoro::Task<void> saving = s.updateSession(sessionId, std::move(title), std::move(recap));
        co_await std::move(saving);
    }

    Script s;
};

// A recap's environment with no neighbour scripted: each answers as above.
inline MeetingSummaryService::Environment standaloneMeetingSummary() { return MeetingSummaryNeighboursTwin::Script{}; }

}  // namespace rozi::test
