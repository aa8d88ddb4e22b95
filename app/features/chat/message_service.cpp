/*
 * Turns a chat question into a three-message request, sends it through the injected sources and
 * relays the model's callbacks. The prompt is gathered in stages that may suspend, and optional
 * context that fails to load is logged and left out. A shared per-request state lets the first
 * final outcome win and silences later callbacks. The same sources also store the plain "Q:/A:"
 * text of a chat, built by one formatter for both full saves and single appends.
 */
#include "features/chat/message_service.h"

#include "core/prompts/company_context_block.h"
#include "core/prompts/custom_session_type_prompt_composer.h"
#include "core/prompts/prompt_library.h"
#include "core/session/session_context_helpers.h"
#include "core/text/model_output_sanitizer.h"
#include "core/transcript/name_accuracy_directive.h"
#include "features/chat/session_chat_prompt.h"
#include "features/chat/session_chat_system_prompts.h"
#include "l10n/language_tables.h"
#include "runtime/logger.h"

#include <QPointer>
#include <QUuid>

#include <stdexcept>

namespace {

// Welcome, failed and retrying items never reach the stored text. An item still loading is kept
// only if it is a streaming system message that already has revealed text.
bool keptForLegacyText(const QuestionAnswerModel &item) {
    if (item.isWelcomeMessage || item.failureState || item.retryState) return false;
    if (!item.loading()) return true;
    return item.isSystemMessage && item.isStreaming && item.revealedText.has_value();
}

}  // namespace

QString formatConversationHistoryForPersistence(const ChatItemList &chatNewestFirst) {
    QString out;
    // The list is newest first, so walking it backwards writes the oldest exchange first.
    for (auto it = chatNewestFirst.rbegin(); it != chatNewestFirst.rend(); ++it) {
        const QuestionAnswerModel &item = **it;
        if (!keptForLegacyText(item)) continue;
        const QString question = item.question.value_or(QString()).trimmed();
        // An exchange without a question is dropped unless it is a system message, which is
        // written with an empty question line: "Q: \nA: Hi".
        if (!item.isSystemMessage && question.isEmpty()) continue;
        out += QStringLiteral("Q: ") + question + QLatin1Char('\n');
        // Both branches end in a blank line, so blocks stay separated: an unanswered question
        // gives "Q: Why?\n\n". The final trim removes the last separator.
        if (!item.answer.isEmpty())
            out += QStringLiteral("A: ") + item.answer + QStringLiteral("\n\n");
        else
            out += QLatin1Char('\n');
    }
    return out.trimmed();
}

MessageService::MessageService(std::shared_ptr<ChatSenderSources> sources, QObject *parent) : QObject(parent), sources_(std::move(sources)) {
    if (!sources_) throw std::invalid_argument("MessageService needs its sources");
}

// ---- the system prompt

QString MessageService::systemPromptForSnapshot(const std::optional<CustomSessionTypeSnapshot> &snapshot,
                                                const std::optional<QString> &sessionType) const {
    // An absent type and an empty one are treated alike: the effective type is tried next, then
    // the fixed default, so the base prompt is never looked up with an empty type.
    QString type = sessionType.value_or(QString());
    if (type.isEmpty()) type = sources_->effectiveSessionType();
    if (type.isEmpty()) type = QStringLiteral("business_meetings");
    const QString base = session_chat_prompt::basePromptForType(type);
    QString selected;
    // The name shown as selected comes from the snapshot if it has a non-blank one, then from the
    // built-in names, then from the display name. The snapshot's name gets the same sanitising as
    // the listed custom names below, so equal names stay equal in the flexibility block.
    if (snapshot && !snapshot->name.trimmed().isEmpty()) {
        selected = PromptSanitizer::sanitize(snapshot->name, 50);
    } else if (const std::optional<QString> name = builtInSessionTypeName(type)) {
        selected = *name;
    } else {
        selected = getSessionTypeDisplayName(type);
    }
    const QString composed = CustomSessionTypePromptComposer::compose(base, PromptSlot::system, snapshot);
    QStringList names = builtInSessionTypeNames();
    // Custom names only extend the list; if reading them throws, the prompt is still built with
    // the names gathered so far.
    try {
        for (const QString &name : sources_->customSessionTypeNames()) {
            const QString clean = PromptSanitizer::sanitize(name, 50);
            if (!clean.isEmpty()) names << clean;
        }
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[Chat] Custom session type names unavailable"), e);
    }
    const QString route = sources_->llmRoute();
    // Only these two routes get the response-format block; on any other route the prompt leaves it
    // out.
    const bool jsonRoute = route == QLatin1String("portkey") || route == QLatin1String("pcc");
    return composed + buildSessionTypeFlexibilityBlock(names, selected) + session_chat_prompt::supportBoundaryBlock() +
           (jsonRoute ? session_chat_prompt::responseFormatBlock() : QString()) + session_chat_prompt::voiceBlock();
}

QString MessageService::systemPrompt() const {
    // No type is passed, so the effective one applies, together with the live session's snapshot.
    return systemPromptForSnapshot(sources_->liveCustomSessionTypeSnapshot());
}

// ---- the three messages

QCoro::Task<std::vector<Message>> MessageService::constructMessages(SessionChatInputs inputs) {
    // The service can be deleted while this coroutine is suspended, and sources_ is a member. Each
    // await below is therefore followed by a check of this guard before the member is used again;
    // a new await needs the same check.
    QPointer<MessageService> self(this);
    const QString userName = sources_->userDisplayName();
    QString languageCode;
    {
        QCoro::Task<QString> reading = sources_->userLanguage();
        languageCode = co_await std::move(reading);
        if (!self) throw std::runtime_error("The chat service is gone");
    }
    QString preferred = language_tables::englishName(languageCode);
    // A language code without a known English name still yields a language block, with "Unknown"
    // as the preferred language.
    if (preferred.isEmpty()) preferred = QStringLiteral("Unknown");
    std::optional<QString> transcriptLanguage;
    {
        QCoro::Task<std::optional<QString>> reading = sources_->transcriptLanguageName();
        transcriptLanguage = co_await std::move(reading);
        if (!self) throw std::runtime_error("The chat service is gone");
    }
    const QString languageBlock = session_chat_prompt::buildChatLanguagePrompt(preferred, transcriptLanguage, languageCode);
    const bool active = sources_->isSessionActive();
    const QString inactiveBlock = session_chat_prompt::sessionInactiveBlock(active);
    std::vector<QuestionAnswerModel> history;
    // The formatter takes values, so the shared items are copied, leaving out null pointers.
    history.reserve(inputs.history.size());
    for (const ChatItemPtr &item : inputs.history)
        if (item) history.push_back(*item);
    const QString historyBlock = session_chat_prompt::formatConversationHistoryForPrompt(history);
    QString userContextBlock;
    try {
        userContextBlock = SessionContextHelpers::renderUserContextBlock(inputs.sessionContextSnapshot);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error loading user session context"), e);
    }
    // The company context: its text closes the user context, its passages come after the files'.
    QString companyDocuments;
    // Company context and topic context exclude each other: with a topic included, the
    // organisation's text and passages are not even requested.
    if (!inputs.topicContextIncluded) {
        try {
            QCoro::Task<attachments::SessionPromptContextSource::CompanyPrompt> reading = sources_->companyContext(inputs.prompt);
            const attachments::SessionPromptContextSource::CompanyPrompt company = co_await std::move(reading);
            // Both parts are taken only after the await succeeded, so a failed read leaves the
            // user context as it was and the passages empty.
            userContextBlock += renderCompanyContextBlock(company.text);
            companyDocuments = company.documents;
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[Chat] Company context unavailable"), e);
        }
        if (!self) throw std::runtime_error("The chat service is gone");
    }
    QString topicBlock;
    if (inputs.topicContextIncluded)
        topicBlock = QStringLiteral(
                         "\nHere is the active topic for this conversation. Use it alongside the transcript and user context so your "
                         "reply stays consistent with the topic.\n<topic_context_bundle>\n") +
                     inputs.topicContext + QStringLiteral("\n</topic_context_bundle>\n");
    QString vocabulary;
    try {
        vocabulary = sources_->vocabularyBlock();
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[Chat] Vocabulary unavailable"), e);
    }
    QString notes;
    // An empty notes string counts as no notes and skips the call.
    if (inputs.sessionNotesJson && !inputs.sessionNotesJson->isEmpty()) {
        try {
            QCoro::Task<QString> reading = sources_->notesBlock(*inputs.sessionNotesJson);
            notes = co_await std::move(reading);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[Chat] Session notes unavailable"), e);
        }
        // Outside the catch: a block's failure loses only the block, a deleted service ends the request.
        if (!self) throw std::runtime_error("The chat service is gone");
    }
    QString references;
    // Any one of the three ids is enough to ask for documents. A missing session id is sent as an
    // empty string, while the other two stay optional.
    const std::optional<QString> referenceContextId =
        inputs.sessionContextSnapshot ? inputs.sessionContextSnapshot->referenceContextId() : std::nullopt;
    if ((inputs.referenceSessionId || referenceContextId || inputs.topicFileParentId)) {
        try {
            QCoro::Task<QString> reading =
                sources_->referenceDocumentsBlock(inputs.referenceSessionId.value_or(QString()), referenceContextId, inputs.topicFileParentId,
                                                  inputs.topicFileParentId ? QStringLiteral("topic_chat") : QStringLiteral("chat"), inputs.prompt);
            references = co_await std::move(reading);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[Chat] Reference documents unavailable"), e);
        }
        if (!self) throw std::runtime_error("The chat service is gone");
    }
    QString calendar;
    try {
        calendar = sources_->calendarSegment(inputs.calendarContextJson);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[Chat] Calendar context unavailable"), e);
    }
    logger().d(QStringLiteral("[Chat] calendarContext segmentChars=%1 source=%2")
                   .arg(calendar.size())
                   .arg(inputs.calendarContextJson && !inputs.calendarContextJson->isEmpty() ? QStringLiteral("request")
                                                                                             : QStringLiteral("active-session")));
    const QString dateBlock = sources_->dateBlock() + session_chat_prompt::userNameBlock(userName);
    const QString nameAccuracy = buildNameAccuracyDirective(NameDirectiveContext::Chat);
    QString transcript = inputs.transcript;
    // The stored transcript only fills a gap: a paused session with text in the request keeps the
    // request's own, and a blank stored one changes nothing.
    if (sources_->isSessionPaused() && transcript.trimmed().isEmpty()) {
        const QString stored = sources_->pausedSessionTranscript();
        if (!stored.trimmed().isEmpty()) {
            logger().i(QStringLiteral("Using transcript from paused session"));
            transcript = stored;
        }
    }
    // A type or a snapshot in the request switches off the live snapshot. With a type but no
    // snapshot, the prompt is built without any snapshot, so the live session's customisation does
    // not leak into a request about another type. With a snapshot alone, the type falls back to
    // the effective one.
    const bool requestNamesType = (inputs.sessionType && !inputs.sessionType->isEmpty()) || inputs.customSessionTypeSnapshot;
    const QString system = requestNamesType ? systemPromptForSnapshot(inputs.customSessionTypeSnapshot, inputs.sessionType) : systemPrompt();
    // Plain concatenation without separators, so each block must bring its own line breaks; a
    // block that failed or does not apply is an empty string and leaves no trace.
    const QString instruction = system + languageBlock + nameAccuracy + calendar + topicBlock + userContextBlock + vocabulary + dateBlock;
    session_chat_prompt::TaskParts parts;
    parts.transcriptBlock = session_chat_prompt::transcriptBlock(transcript, transcriptLanguage);
    parts.inactiveBlock = inactiveBlock;
    // Passages keep a fixed order: the session's notes, then its files, then the company's
    // documents.
    parts.sessionContextBlock = notes + references + companyDocuments;
    parts.historyBlock = historyBlock;
    parts.referencedSuggestionBlock = session_chat_prompt::referencedSuggestionBlock(inputs.referencedSuggestion);
    parts.prompt = inputs.prompt;
    // The instructions travel as a user message followed by a fixed assistant acknowledgement, and
    // the task comes last as a second user message.
    co_return std::vector<Message>{{QStringLiteral("user"), instruction},
                                   {QStringLiteral("assistant"), session_chat_prompt::kAcknowledgement},
                                   {QStringLiteral("user"), session_chat_prompt::taskMessage(parts)}};
}

// ---- sending

QCoro::Task<void> MessageService::sendMessage(SessionChatInputs inputs, SessionChatCallbacks callbacks) {
    // Each request has its own key: two sends in the same millisecond are tracked apart.
    const QString requestId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Shared by the map and the callbacks below, so a callback arriving after the service is gone
    // can still read whether the request has ended.
    auto state = std::make_shared<RequestState>();
    inFlight_[requestId] = state;
    QPointer<MessageService> self(this);
    // Returns true only for the first caller, which alone may report the outcome. The entry leaves
    // the map before that report, so a callback asking for inFlightCount() no longer counts this
    // request. The erase is skipped once the service is gone.
    const auto settleTerminal = [self, state, requestId] {
        if (state->terminal) return false;
        state->terminal = true;
        if (self) {
            const auto found = self->inFlight_.find(requestId);
            if (found != self->inFlight_.end() && found->second == state) self->inFlight_.erase(found);
        }
        return true;
    };
    // Leaving out the attempt and the maximum is what marks the error as final for the caller.
    const auto finalError = [callbacks](const QString &message, bool isPartial) {
        if (callbacks.onError) callbacks.onError(message, isPartial, std::nullopt, std::nullopt);
    };
    try {
        QCoro::Task<std::vector<Message>> building = constructMessages(inputs);
        std::vector<Message> messages = co_await std::move(building);
        // The code below reads sources_, so a deleted service ends the request here as a
        // cancellation.
        if (!self) {
            if (settleTerminal() && callbacks.onCancelled) callbacks.onCancelled();
            co_return;
        }
        const qint64 chars = LlmPromptSizeGuard::promptCharsForMessages(messages);
        // Checked before the scopes and the model are contacted. A prompt of exactly the limit
        // still passes; one character more is rejected with a final error.
        if (chars > LlmPromptSizeGuard::kMaxPromptChars) {
            logger().w(QStringLiteral("[Chat] Request rejected (code=prompt_too_large, promptChars=%1, limit=%2)")
                           .arg(chars)
                           .arg(LlmPromptSizeGuard::kMaxPromptChars));
            settleTerminal();
            finalError(sources_->tooLargeText(), false);
            co_return;
        }
        bool scopesCurrent = true;
        std::vector<QCoro::Task<bool>> checks;
        for (const auto &scope : inputs.sessionTopicScopes)
            if (scope) checks.push_back(scope());
        // Every check is awaited even after one has answered false, and that false sticks: answers
        // true, false, true give false.
        for (QCoro::Task<bool> &check : checks) {
            const bool current = co_await std::move(check);
            scopesCurrent = scopesCurrent && current;
        }
        // The caller's own check comes after the scope checks because those can suspend, and the
        // user may have moved on meanwhile. It is not called if the service is gone or a scope has
        // lapsed. An absent check counts as still wanted.
        if (!self || !scopesCurrent || (inputs.isSendCurrent && !inputs.isSendCurrent())) {
            if (settleTerminal() && callbacks.onCancelled) callbacks.onCancelled();
            co_return;
        }
        // These callbacks hold the state and the caller's functions by value and reach the service
        // only through its guarded pointer, so the model may call them after the service has been
        // destroyed.
        ChatCallbacks model;
        model.onCancelled = [settleTerminal, callbacks] {
            if (settleTerminal() && callbacks.onCancelled) callbacks.onCancelled();
        };
        model.onComplete = [settleTerminal, callbacks] {
            if (settleTerminal() && callbacks.onComplete) callbacks.onComplete();
        };
        model.onError = [settleTerminal, finalError, state](const QString &message, std::optional<bool> isPartial) {
            if (state->terminal) return;
            if (settleTerminal()) finalError(message, isPartial.value_or(false));
        };
        // A retry notice does not settle the request, so more text or a final outcome can follow.
        // It goes through the caller's onError with an attempt number, and with 5 as the maximum
        // when the model names none.
        model.onRetry = [state, callbacks](const QString &message, int attempt, bool isPartial, std::optional<int> maxRetries) {
            if (!state->terminal && callbacks.onError) callbacks.onError(message, isPartial, attempt, maxRetries.value_or(5));
        };
        model.onFollowUps = [state, callbacks](const QStringList &followUps) {
            if (!state->terminal && callbacks.onFollowUps) callbacks.onFollowUps(followUps);
        };
        // Text arriving after the final outcome is discarded, so a finished or cancelled answer
        // cannot change any more.
        model.onAnswer = [state, callbacks](const QString &text) {
            if (!state->terminal && callbacks.onPartial) callbacks.onPartial(text);
        };
        QCoro::Task<void> sending = sources_->sendToModel(std::move(messages), std::move(model));
        co_await std::move(sending);
    } catch (const std::exception &e) {
        // An exception becomes the final error only if nothing was reported yet. If the model
        // completes and sendToModel then throws, the caller has seen completion and the exception
        // is merely logged.
        if (settleTerminal()) {
            logger().e(QStringLiteral("Error in sendMessage"), e);
            finalError(QStringLiteral("An unexpected error occurred. Please try again."), false);
        } else {
            logger().i(QStringLiteral("Ignoring error after terminal chat callback"));
        }
    }
}

// ---- the legacy conversation text

QCoro::Task<void> MessageService::saveConversationHistory(qint64 localId, ChatItemList chatNewestFirst) {
    // Formatting happens inside the try as well, so any standard exception ends in the log and the
    // awaiting caller sees a normal return.
    try {
        const QString text = formatConversationHistoryForPersistence(chatNewestFirst);
        QCoro::Task<void> saving = sources_->saveConversationText(localId, text);
        co_await std::move(saving);
        logger().i(QStringLiteral("Conversation history saved successfully: %1 characters").arg(text.size()));
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error saving conversation history"), e);
    }
}

QCoro::Task<void> MessageService::appendConversationEntry(qint64 localId, QuestionAnswerModel exchange) {
    try {
        // Wrapping the exchange in a one-item list applies the same keep and skip rules as a full
        // save.
        const QString text = formatConversationHistoryForPersistence({std::make_shared<QuestionAnswerModel>(std::move(exchange))});
        // A filtered exchange, such as a welcome message, formats to nothing and is not appended.
        // A full save differs: it stores even an empty text.
        if (text.isEmpty()) co_return;
        QCoro::Task<void> appending = sources_->appendConversationText(localId, text);
        co_await std::move(appending);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error saving conversation history"), e);
    }
}
