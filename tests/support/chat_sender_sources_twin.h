/*
 * Supplies the session chat sender with its model, session state, prompt blocks and conversation
 * storage from functions a test sets. ChatSenderTwin is the plain set of functions;
 * ChatSenderSourcesTwin puts it behind the ChatSenderSources interface. Each call tries the
 * scripted function, then the same method of `base_`, then a fixed answer. Synchronous getters
 * without arguments share this order through pick(); the calls that take arguments or return tasks
 * spell it out, and use ready(), nothing() or noModel() for the last step.
 */
#pragma once

// The session chat sender's sources scripted by tests: each operation a test sets runs its
// function; one a test leaves unset goes to `base` when given (the App's own sources, with a part
// replaced), else answers as an App without that neighbour would (empty blocks, "en", no model).
#include "features/chat/message_service.h"

#include <functional>
#include <memory>
#include <stdexcept>

// A set function always wins, even when its answer is empty: a `dateBlock` that returns QString()
// suppresses the block that `base` would give. To let `base` answer, leave the function unset.
struct ChatSenderTwin {
    using CompanyPrompt = attachments::SessionPromptContextSource::CompanyPrompt;
    std::function<QCoro::Task<void>(std::vector<Message>, ChatCallbacks)> sendToModel;
    std::function<QString()> llmRoute;
    std::function<QString()> effectiveSessionType;
    std::function<std::optional<CustomSessionTypeSnapshot>()> liveCustomSessionTypeSnapshot;
    std::function<QStringList()> customSessionTypeNames;
    std::function<QString()> userDisplayName;
    std::function<QCoro::Task<QString>()> userLanguage;
    std::function<QCoro::Task<std::optional<QString>>()> transcriptLanguageName;
    // Active, paused and the paused transcript are answered independently and nothing keeps them
    // consistent, so a test of a paused session has to set each one it relies on.
    std::function<bool()> isSessionActive;
    std::function<bool()> isSessionPaused;
    std::function<QString()> pausedSessionTranscript;
    std::function<QString()> vocabularyBlock;
    std::function<QCoro::Task<QString>(QString notesJson)> notesBlock;
    std::function<QCoro::Task<QString>(QString sessionId, std::optional<QString> contextId, std::optional<QString> topicParentId,
                                       QString purpose, QString question)>
        referenceDocumentsBlock;
    std::function<QCoro::Task<CompanyPrompt>(QString question)> companyContext;
    std::function<QString(std::optional<QString> calendarJson)> calendarSegment;
    std::function<QString()> dateBlock;
    std::function<QString()> tooLargeText;
    std::function<QCoro::Task<void>(qint64 localId, QString text)> saveConversationText;
    std::function<QCoro::Task<void>(qint64 localId, QString text)> appendConversationText;
};

class ChatSenderSourcesTwin final : public ChatSenderSources {
public:
    // `base` may itself be a twin, which gives layers: with A over B, a function set in both runs
    // from A, one set only in B runs from B, and one set in neither gets B's fixed answer.
    explicit ChatSenderSourcesTwin(ChatSenderTwin twin, std::shared_ptr<ChatSenderSources> base = nullptr)
        : t_(std::move(twin)), base_(std::move(base)) { }

    QCoro::Task<void> sendToModel(std::vector<Message> messages, ChatCallbacks callbacks) override {
        if (t_.sendToModel) return t_.sendToModel(std::move(messages), std::move(callbacks));
        if (base_) return base_->sendToModel(std::move(messages), std::move(callbacks));
        // `messages` and `callbacks` are discarded here without any callback being run; the
        // failure shows only when the returned task is awaited.
        return noModel();
    }
    QString llmRoute() override { return pick(t_.llmRoute, &ChatSenderSources::llmRoute, QString()); }
    QString effectiveSessionType() override { return pick(t_.effectiveSessionType, &ChatSenderSources::effectiveSessionType, QString()); }
    std::optional<CustomSessionTypeSnapshot> liveCustomSessionTypeSnapshot() override {
        return pick(t_.liveCustomSessionTypeSnapshot, &ChatSenderSources::liveCustomSessionTypeSnapshot, std::optional<CustomSessionTypeSnapshot>());
    }
    QStringList customSessionTypeNames() override { return pick(t_.customSessionTypeNames, &ChatSenderSources::customSessionTypeNames, QStringList()); }
    bool isSessionActive() override { return pick(t_.isSessionActive, &ChatSenderSources::isSessionActive, false); }
    bool isSessionPaused() override { return pick(t_.isSessionPaused, &ChatSenderSources::isSessionPaused, false); }
    QString pausedSessionTranscript() override { return pick(t_.pausedSessionTranscript, &ChatSenderSources::pausedSessionTranscript, QString()); }
    QString userDisplayName() override { return pick(t_.userDisplayName, &ChatSenderSources::userDisplayName, QString()); }
    QCoro::Task<QString> userLanguage() override {
        if (t_.userLanguage) return t_.userLanguage();
        if (base_) return base_->userLanguage();
        return ready(QStringLiteral("en"));
    }
    QCoro::Task<std::optional<QString>> transcriptLanguageName() override {
        if (t_.transcriptLanguageName) return t_.transcriptLanguageName();
        if (base_) return base_->transcriptLanguageName();
        // The type is written out because ready() deduces its task type from the argument; a bare
        // std::nullopt would give a task of the wrong type.
        return ready(std::optional<QString>());
    }
    QString vocabularyBlock() override { return pick(t_.vocabularyBlock, &ChatSenderSources::vocabularyBlock, QString()); }
    QCoro::Task<QString> notesBlock(QString notesJson) override {
        if (t_.notesBlock) return t_.notesBlock(std::move(notesJson));
        if (base_) return base_->notesBlock(std::move(notesJson));
        return ready(QString());
    }
    QCoro::Task<QString> referenceDocumentsBlock(QString sessionId, std::optional<QString> contextId, std::optional<QString> topicParentId,
                                                 QString purpose, QString question) override {
        if (t_.referenceDocumentsBlock)
            return t_.referenceDocumentsBlock(std::move(sessionId), std::move(contextId), std::move(topicParentId), std::move(purpose), std::move(question));
        if (base_)
            return base_->referenceDocumentsBlock(std::move(sessionId), std::move(contextId), std::move(topicParentId), std::move(purpose),
                                                  std::move(question));
        return ready(QString());
    }
    QCoro::Task<ChatSenderTwin::CompanyPrompt> companyContext(QString question) override {
        if (t_.companyContext) return t_.companyContext(std::move(question));
        if (base_) return base_->companyContext(std::move(question));
        return ready(ChatSenderTwin::CompanyPrompt{});
    }
    QString calendarSegment(std::optional<QString> calendarJson) override {
        if (t_.calendarSegment) return t_.calendarSegment(std::move(calendarJson));
        // Without script or base the calendar JSON is ignored, so a stored context adds nothing to
        // the prompt unless the test provides the segment.
        return base_ ? base_->calendarSegment(std::move(calendarJson)) : QString();
    }
    QString dateBlock() override { return pick(t_.dateBlock, &ChatSenderSources::dateBlock, QString()); }
    QString tooLargeText() override {
        // This text stands in only when there is no base; a base's own text is returned as it is,
        // even if empty.
        return pick(t_.tooLargeText, &ChatSenderSources::tooLargeText, QStringLiteral("This request is too large to process."));
    }
    QCoro::Task<void> saveConversationText(qint64 localId, QString text) override {
        if (t_.saveConversationText) return t_.saveConversationText(localId, std::move(text));
        if (base_) return base_->saveConversationText(localId, std::move(text));
        // The text is dropped and the task still succeeds, so a test that checks what was saved
        // must script this function.
        return nothing();
    }
    QCoro::Task<void> appendConversationText(qint64 localId, QString text) override {
        if (t_.appendConversationText) return t_.appendConversationText(localId, std::move(text));
        if (base_) return base_->appendConversationText(localId, std::move(text));
        return nothing();
    }

private:
    // T is deduced from all three arguments, which must agree exactly; that is why callers pass a
    // typed empty value such as QString() and not nullptr or {}. The value is built before the
    // call even if a script or base then answers, so it should be cheap and free of side effects.
    template <typename T>
    T pick(const std::function<T()> &scripted, T (ChatSenderSources::*app)(), T absent) {
        if (scripted) return scripted();
        // Calling through the member pointer is still a virtual call, so the override in the
        // object behind `base_` runs.
        if (base_) return (base_.get()->*app)();
        return absent;
    }
    template <typename T>
    static QCoro::Task<T> ready(T value) {
        // `value` is a by-value parameter and so lives in the coroutine frame; a reference could
        // dangle once the caller's temporary is gone.
        co_return value;
    }
    static QCoro::Task<void> nothing() { co_return; }
    static QCoro::Task<void> noModel() {
        throw std::runtime_error("The language model is not available");
        // Unreachable, yet needed: it makes the function a coroutine, so the exception is stored
        // in the task and does not escape from sendToModel() before a task exists.
        co_return;
    }

    ChatSenderTwin t_;
    // Shared ownership keeps the base alive as long as the twin. Null means that unset functions
    // get the fixed answers.
    std::shared_ptr<ChatSenderSources> base_;
};

// The sender's sources over `twin` (and `base` for what it leaves unset).
inline std::shared_ptr<ChatSenderSources> scriptedChatSources(ChatSenderTwin twin, std::shared_ptr<ChatSenderSources> base = nullptr) {
    // Both arguments are moved in, so later changes to the caller's ChatSenderTwin do not reach
    // the sources; a test that must change an answer midway captures a variable by reference in
    // its function.
    return std::make_shared<ChatSenderSourcesTwin>(std::move(twin), std::move(base));
}
