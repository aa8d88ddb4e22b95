/*
 * Backs the chat pane of the session details: it shows either the service's live chat or a list of
 * its own for a stored session, resolves the prompts on offer and sends questions. A chat opened
 * live reads the live list until the session stops being active, then copies that list and follows
 * the stored history. A send captures who asks about which session, awaits the topic context,
 * checks that the capture still holds, and hands a request to the service; the conversation is
 * then saved through a serial queue. Work that crosses an await holds a QPointer, because the view
 * model can be deleted meanwhile.
 */
#include "features/session_details/session_chat_view_model.h"

#include "core/models/custom_session_type_snapshot.h"
#include "core/prompts/quick_prompt_resolver.h"
#include "core/session/session_context_helpers.h"
#include "core/session/session_custom_type_helpers.h"
#include "core/session/session_helpers.h"
#include "features/history/ports.h"
#include "features/session_details/session_details_sources.h"
#include "features/session_details/session_map_readers.h"
#include "l10n/localization_manager.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "runtime/serial_queue.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

namespace {

using Json = nlohmann::ordered_json;
// Maps empty text to none, so that a missing id and an empty one are treated alike wherever ids
// are compared or put into a request.
std::optional<QString> nonEmptyText(const QString &text) { return text.isEmpty() ? std::nullopt : std::optional<QString>(text); }

std::optional<QString> nonEmptyText(const std::optional<QString> &text) { return text ? nonEmptyText(*text) : std::nullopt; }

// The local id as the topic and history services take it: an integer, else null.
Json localIdValue(const SessionRecord &r) { return r.localId ? Json(*r.localId) : Json(); }

// Gives the save job a task for its "view model is gone" branch, so that both branches of its
// conditional have the same type.
QCoro::Task<bool> answered(bool value) { co_return value; }

void showChatError(const QString &description) {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    ToastService::showError(t.chatErrorTitle(), ToastService::described(description));
}

}  // namespace

// The overlay's own list as a send writes to it; a send that outlives the chat writes to a list of its own.
class SessionChatViewModel::LocalChatPort final : public ChatListPort {
public:
    explicit LocalChatPort(SessionChatViewModel *owner) : owner_(owner) { }
    // The choice is made on each call, not once: after the owner's destruction the same call gives
    // the orphaned list, which starts empty and does not carry over the earlier exchanges.
    std::vector<ChatExchange> &items() override { return owner_ ? owner_->localChat_ : orphaned_; }
    void refresh() override {
        if (owner_) emit owner_->chatChanged();
    }

private:
    QPointer<SessionChatViewModel> owner_;
    std::vector<ChatExchange> orphaned_;
};

// boundToLive_ and openedLive_ start equal but mean different things later. The hand-over clears
// boundToLive_, which decides the list that is shown; it leaves openedLive_ alone, which still
// steers the transcript, the custom type snapshot and the row a save goes to.
SessionChatViewModel::SessionChatViewModel(SessionChatOverlayView overlay, SessionChatServices *services, QObject *parent)
    : QObject(parent), shownSession_(overlay.shownSession), overlaySources_(overlay.sources), services_(services),
      localPort_(std::make_shared<LocalChatPort>(this)), saves_(new SerialQueue(this)), boundToLive_(overlay.openedLive),
      openedLive_(overlay.openedLive), showsChatPane_(overlay.showsChatPane), desktopChatCard_(overlay.desktopChatCard) {
    if (SessionDetailsSources *sources = overlaySources_.data())
        connect(sources, &SessionDetailsSources::sessionActiveChanged, this, [this] {
            // Reacts only to the end of activity. Once the hand-over has cleared boundToLive_,
            // further signals do nothing here.
            if (boundToLive_ && overlaySources_ && !overlaySources_->isSessionActive()) handOverFromLiveSession();
        });
    if (services) {
        // The change is passed on whether or not the live list is the one shown, but the view is
        // scrolled only when it is; otherwise a live answer would move a stored chat that someone
        // is reading.
        connect(services, &SessionChatServices::liveChatChanged, this, [this] {
            emit chatChanged();
            if (boundToLive_) emit scrollToEndRequested(false);
        });
        connect(services, &SessionChatServices::promptsChanged, this, &SessionChatViewModel::promptsChanged);
    }
    // A stored overlay whose load already ended gets its history now; later loads ask again.
    if (services && !boundToLive_ && overlay.loadEnded) subscribeToChatHistory();
}

// False as soon as the shown session is gone or the overlay was disposed, even though this object
// may still exist for a while. Callbacks and code after an await ask this before they touch the
// shown session or the input.
bool SessionChatViewModel::attachedToOverlay() const { return shownSession_ && !overlayDisposed_; }

// A new session map can switch chatMode() between shared and postSession, and its stored type
// steers which prompts are offered, so both are announced.
void SessionChatViewModel::shownSessionChanged() {
    emit modeChanged();
    emit promptsChanged();
}

void SessionChatViewModel::setDesktopChatCard(bool desktopCard) { desktopChatCard_ = desktopCard; }

// Unlike setIncludeTopicContext(), this does not emit shownSessionReplaced, so a choice that comes
// from outside is not mirrored back into the session map.
void SessionChatViewModel::takeStoredTopicContextChoice(bool include) {
    if (includeTopicContext_ == include) return;
    includeTopicContext_ = include;
    emit includeTopicContextChanged();
}

void SessionChatViewModel::scrollToEnd() { emit scrollToEndRequested(true); }

// A send already under way goes on after this and its answer is still saved; the scrolling and the
// clearing of the input are skipped, because attachedToOverlay() is false from here on.
void SessionChatViewModel::detachFromOverlay() { overlayDisposed_ = true; }

bool SessionChatViewModel::sharedNotOwned() const {
    return shownSession_ && session_details::isSharedNotOwned(*shownSession_, overlaySources_.data());
}

std::optional<QString> SessionChatViewModel::storedSessionType() const {
    if (!shownSession_) return std::nullopt;
    return session_details::extractSessionType(*shownSession_, overlaySources_ ? overlaySources_->meetingTypeCandidates()
                                                                                : std::vector<session_details::MeetingTypeCandidate>{});
}

SessionChatViewModel::~SessionChatViewModel() {
    // The watch's callback would ignore deliveries by itself once this object is gone, but the
    // service would go on watching; the returned function has to be called to end that.
    if (cancelWatch_) cancelWatch_();
}

QString SessionChatViewModel::chatMode() const {
    // The live binding is tested first, so a shared session opened live reads "live" until the
    // hand-over and "shared" after it.
    if (boundToLive_) return QStringLiteral("live");
    return sharedNotOwned() ? QStringLiteral("shared") : QStringLiteral("postSession");
}

int SessionChatViewModel::topPadding() const {
    // The chat-only card of the desktop layouts (the layout mode counts only while the chat pane is shown).
    if (shownSession_ && desktopChatCard_ && showsChatPane_ && overlaySources_ &&
        overlaySources_->desktopLayoutMode() == DesktopLayoutMode::ChatOnly)
        return 52;
    return boundToLive_ ? 8 : 16;
}

bool SessionChatViewModel::hasAssignedTopic() const {
    if (!shownSession_) return false;
    const SessionRecord session = session_record::recordOf(*shownSession_);
    return session.namesLocalTopic || session.namesCloudTopic;
}

// Gives a reference into whichever list is current, and falls back to the own list when there are
// no services. Don't keep the reference across an await or a hand-over: the list can change or be
// replaced meanwhile.
const std::vector<ChatExchange> &SessionChatViewModel::chatList() const {
    if (boundToLive_ && services_) return services_->liveChat().items();
    return localChat_;
}

QVariantList SessionChatViewModel::messages() const {
    const std::vector<ChatExchange> &chat = chatList();
    QVariantList out;
    // Rows follow the display order, so a row's position in the result is not an index into
    // chatList(); `i` is.
    for (int i : session_chat_history::displayOrder(chat)) {
        const ChatExchange &e = chat[size_t(i)];
        // A streaming exchange still counts as loading while its answer is empty. Outside a retry
        // the two counters are invalid variants, which lets the view tell "not retrying" from a
        // count of 0.
        out << QVariantMap{{QStringLiteral("id"), e.id.value_or(QString())},
                           {QStringLiteral("question"), e.question},
                           {QStringLiteral("answer"), e.answer},
                           {QStringLiteral("loading"), e.loading || (e.streaming && e.answer.isEmpty())},
                           {QStringLiteral("failed"), e.failed},
                           {QStringLiteral("isSystem"), e.isSystemMessage},
                           {QStringLiteral("retryAttempt"), e.retrying ? QVariant(e.retryAttempt) : QVariant()},
                           {QStringLiteral("maxRetries"), e.retrying ? QVariant(e.maxRetries) : QVariant()}};
    }
    return out;
}

QStringList SessionChatViewModel::followUps() const {
    const std::vector<ChatExchange> &chat = chatList();
    // A negative index means that no exchange offers follow-ups at present; it must be tested
    // before it is cast to size_t.
    const int active = session_chat_history::activeFollowUp(chat);
    return active < 0 ? QStringList() : chat[size_t(active)].followUps;
}

void SessionChatViewModel::setInputText(const QString &text) {
    if (inputText_ == text) return;
    inputText_ = text;
    emit inputTextChanged();
}

void SessionChatViewModel::setIncludeTopicContext(bool include) {
    if (includeTopicContext_ == include) return;
    includeTopicContext_ = include;
    emit includeTopicContextChanged();
    // Mirrored into the shown session only; nothing is written.
    if (shownSession_) {
        // A copy is edited and announced; the shown map is not changed here. Whoever listens to
        // shownSessionReplaced decides whether to take it over.
        Json map = *shownSession_;
        map["include_topic_context"] = include;
        emit shownSessionReplaced(map);
    }
}

void SessionChatViewModel::setLocalChat(std::vector<ChatExchange> chat) {
    localChat_ = std::move(chat);
    emit chatChanged();
}

// ---- stored history

void SessionChatViewModel::subscribeToChatHistory() {
    // The old watch is ended before the checks below, so it also ends when there is nothing new to
    // watch. Without this, a second load would leave two streams writing the same list.
    if (cancelWatch_) {
        cancelWatch_();
        cancelWatch_ = nullptr;
    }
    if (!services_ || !shownSession_) return;
    const SessionRecord session = session_record::recordOf(*shownSession_);
    QPointer self(this);
    cancelWatch_ = services_->watchHistory(
        session.firestoreId.value_or(QString()), session.idNumber,
        [self](std::vector<ChatExchange> incoming) {
            // A delivery that arrives after the overlay was disposed is dropped. The others are
            // whole lists, yet they go through reconcile() together with the list on screen and
            // the failed ids instead of simply replacing it.
            if (!self || !self->attachedToOverlay()) return;
            self->setLocalChat(session_chat_history::reconcile(self->localChat_, std::move(incoming), self->failedIds_));
            emit self->scrollToEndRequested(false);
        },
        [](QString error) { logger().e(QStringLiteral("Chat history stream error"), LogError(error)); });
}

void SessionChatViewModel::handOverFromLiveSession() {
    if (!boundToLive_ || !services_) return;
    // The live exchanges are copied before the binding is dropped, so the chat does not go blank
    // until the history's first delivery, and reconcile() has a local side to work with. The
    // signals come after the flag, because their receivers read chatMode() and chatList() again.
    localChat_ = services_->liveChat().items();
    boundToLive_ = false;
    emit modeChanged();
    emit chatChanged();
    subscribeToChatHistory();
}

// ---- quick prompts and the prompts sheet

MeetingType SessionChatViewModel::resolveMeetingTypeForPrompts() const {
    // The type is found by falling back: the session's stored type, or the current one if none is
    // stored; then the current type; then the first candidate. If the stored type is "a", the
    // current one "b" and the candidates are b and c, the result is b. The imported prompts stand
    // in when the services list no types.
    if (!services_) return {};
    const MeetingType current = services_->currentMeetingType();
    const std::optional<QString> stored = storedSessionType();
    const QString wanted = stored && !stored->isEmpty() ? *stored : current.meetingType;
    QList<MeetingType> candidates = services_->meetingTypes();
    if (candidates.isEmpty()) candidates = importedPrompts();
    for (const MeetingType &type : candidates)
        if (type.meetingType == wanted) return type;
    // Without candidates the current type is returned as it is. This also guards first() below,
    // which needs a list that is not empty.
    if (candidates.isEmpty()) return current;
    for (const MeetingType &type : candidates)
        if (type.meetingType == current.meetingType) return type;
    return candidates.first();
}

std::optional<Json> SessionChatViewModel::customSessionTypeSnapshotForPrompts() const {
    // The page reads the live snapshot and nothing else. An overlay opened live prefers the live
    // snapshot too, even after the hand-over since openedLive_ is tested, and falls back to what
    // its own session map holds.
    if (page_) return services_ ? services_->liveCustomSessionTypeSnapshot() : std::nullopt;
    if (!shownSession_) return std::nullopt;
    if (openedLive_ && services_)
        if (auto live = services_->liveCustomSessionTypeSnapshot()) return live;
    return SessionCustomTypeHelpers::resolveSnapshot(std::nullopt, *shownSession_, std::nullopt);
}

QList<QuickPromptOption> SessionChatViewModel::resolveInlineQuickPrompts() const {
    if (!services_) return {};
    try {
        const MeetingType type = resolveMeetingTypeForPrompts();
        const std::optional<Json> snapshotJson = customSessionTypeSnapshotForPrompts();
        const std::optional<CustomSessionTypeSnapshot> snapshot =
            snapshotJson ? CustomSessionTypeSnapshot::fromUnknown(*snapshotJson) : std::nullopt;
        // Translations, keyed "<goal>:<prompt>", only for another language with cached ones.
        const PromptTranslationLookup::QuickPromptTexts texts = translations().quickPromptTexts(type.meetingType);
        // The cut to three comes last, after hidden prompts, usage counts and the snapshot have
        // had their say. chooseQuickPrompt() takes its index from this shortened list.
        return resolveQuickPrompts(services_->customPrompts(), texts.friendly, services_->hiddenPromptsFor(type.meetingType), type,
                                   texts.shortTexts, services_->promptUsage(), snapshot)
            .mid(0, 3);
    } catch (const std::exception &e) {
        // An exception here costs the chips, not the chat: it is logged and the view gets an empty
        // list.
        logger().e(QStringLiteral("Error resolving inline quick prompts: ") + QString::fromUtf8(e.what()));
        return {};
    }
}

QVariantList SessionChatViewModel::quickPromptsVariant() const {
    QVariantList out;
    const QList<QuickPromptOption> options = resolveInlineQuickPrompts();
    // The index is the position in a list resolved just now. chooseQuickPrompt() resolves the list
    // again instead of keeping this one, so both have to go through resolveInlineQuickPrompts()
    // for the index to mean the same prompt.
    for (int i = 0; i < options.size(); ++i)
        out << QVariantMap{{QStringLiteral("label"), options[i].displayText}, {QStringLiteral("index"), i}};
    return out;
}

QVariant SessionChatViewModel::customTypeSnapshotVariant() const {
    const std::optional<Json> snapshot = customSessionTypeSnapshotForPrompts();
    return snapshot ? JsonVariant::toVariant(*snapshot) : QVariant();
}

QVariantList SessionChatViewModel::customPromptsVariant() const {
    QVariantList out;
    if (!services_) return out;
    // Having no prompt controller and having no custom prompts look the same to the view: an empty
    // list.
    if (const auto prompts = services_->customPrompts())
        for (const CustomPrompt &p : *prompts)
            out << QVariantMap{{QStringLiteral("id"), p.id}, {QStringLiteral("prompt"), p.prompt}};
    return out;
}

PromptTranslationLookup SessionChatViewModel::translations() const {
    // The three functions capture the services by QPointer and not this object, so the lookup may
    // outlive the view model. When the services are gone it reports English and no translations.
    QPointer<SessionChatServices> services = services_;
    PromptTranslationLookup::Source source;
    source.language = [services] { return services ? services->interfaceLanguage() : QStringLiteral("en"); };
    source.prompts = [services](const QString &typeId, const QString &language) {
        return services ? services->promptTranslations(typeId, language) : std::nullopt;
    };
    source.goals = [services](const QString &typeId, const QString &language) {
        return services ? services->goalTranslations(typeId, language) : std::nullopt;
    };
    return PromptTranslationLookup(std::move(source));
}

QString SessionChatViewModel::goalTitle(int goalIndex, const QString &english) const {
    return translations().goalTitle(resolveMeetingTypeForPrompts().meetingType, goalIndex, english);
}

QString SessionChatViewModel::promptRowText(int goalIndex, int promptIndex, const QString &english) const {
    return translations().shortPrompt(resolveMeetingTypeForPrompts().meetingType, goalIndex, promptIndex, english);
}

QString SessionChatViewModel::promptQuestion(int goalIndex, int promptIndex, const QString &english) const {
    return translations().friendlyPrompt(resolveMeetingTypeForPrompts().meetingType, goalIndex, promptIndex, english);
}

void SessionChatViewModel::showPromptsSheet() {
    if (promptsSheetOpen_) return;
    promptsSheetOpen_ = true;
    emit promptsSheetOpenChanged();
}

void SessionChatViewModel::closePromptsSheet() {
    if (!promptsSheetOpen_) return;
    promptsSheetOpen_ = false;
    emit promptsSheetOpenChanged();
}

void SessionChatViewModel::recordPromptUsage(const QString &sessionTypeId, const QString &usageKey) {
    if (services_) services_->recordUsage(sessionTypeId, usageKey);
}

// Without `longPrompt` the text is both shown and asked. With it, the chat shows `text` while the
// model is asked `longPrompt`. The sends are started and not awaited, so this returns before an
// answer exists.
void SessionChatViewModel::handlePromptSelection(const QString &text, std::optional<QString> longPrompt) {
    closePromptsSheet();
    if (boundToLive_) {
        // The chat page leaves typed text in place; the details' live chat shows the prompt in the input.
        if (!page_) setInputText(text);
        if (!longPrompt)
            fireAndForget(sendLiveChatMessage(text, std::nullopt), QStringLiteral("Failed to send live chat message"));
        else
            fireAndForget(sendLiveChatMessage(std::nullopt, Prompt{text, text, *longPrompt}),
                          QStringLiteral("Failed to send live chat message"));
        return;
    }
    if (!longPrompt) {
        // sendMessage() without arguments takes its question from the input, so the text must be
        // there first. It is cleared when the question is appended; if another send is under way,
        // this one returns at once and the text stays in the input.
        setInputText(text);
        fireAndForget(sendMessage(), QStringLiteral("Failed to send post-session chat message"));
        return;
    }
    QuickPromptOption option;
    option.displayText = text;
    option.shortText = text;
    option.sendText = *longPrompt;
    fireAndForget(handleQuickPromptPostSession(option), QStringLiteral("Failed to send post-session quick prompt"));
}

void SessionChatViewModel::chooseBuiltInPrompt(int goalIndex, int promptIndex) {
    const MeetingType type = resolveMeetingTypeForPrompts();
    // The indexes come from the view, while the type is resolved anew and may have changed since
    // the sheet was drawn. Indexes that no longer fit are ignored.
    if (goalIndex < 0 || goalIndex >= type.goals.size()) return;
    // The reference points into the local `type`, which lives to the end of the function, so it
    // survives whatever the signals of handlePromptSelection() set off.
    const QList<Prompt> &prompts = type.goals[goalIndex].prompts;
    if (promptIndex < 0 || promptIndex >= prompts.size()) return;
    // The chat shows the friendly text as the translations give it, but the model is asked the
    // type's own longPrompt. The use is counted when the send is started, whether or not it
    // succeeds.
    handlePromptSelection(promptQuestion(goalIndex, promptIndex, prompts[promptIndex].friendlyPrompt), prompts[promptIndex].longPrompt);
    recordPromptUsage(type.meetingType, builtInQuickPromptKey(goalIndex, promptIndex));
}

void SessionChatViewModel::chooseCustomPrompt(const QString &id) {
    if (!services_) return;
    const auto prompts = services_->customPrompts();
    if (!prompts) return;
    for (const CustomPrompt &p : *prompts) {
        if (p.id != id) continue;
        // Resolved before the prompt is sent, so the use is counted under the type that was in
        // effect when the prompt was chosen.
        const QString typeId = resolveMeetingTypeForPrompts().meetingType;
        handlePromptSelection(p.prompt, std::nullopt);
        recordPromptUsage(typeId, QStringLiteral("custom:") + p.id);
        return;
    }
}

void SessionChatViewModel::chooseCustomSessionTypePrompt(int index) {
    const std::optional<Json> json = customSessionTypeSnapshotForPrompts();
    const std::optional<CustomSessionTypeSnapshot> snapshot = json ? CustomSessionTypeSnapshot::fromUnknown(*json) : std::nullopt;
    if (!snapshot || index < 0 || index >= snapshot->quickPrompts.size()) return;
    const QString typeId = resolveMeetingTypeForPrompts().meetingType;
    handlePromptSelection(snapshot->quickPrompts[index].label, snapshot->quickPrompts[index].prompt);
    // The snapshot is read a second time because handlePromptSelection() has run since. The use is
    // counted under the custom type id found now, and not at all if the snapshot has gone; the
    // session type id is still the one from before.
    if (const std::optional<Json> still = customSessionTypeSnapshotForPrompts())
        if (const auto now = CustomSessionTypeSnapshot::fromUnknown(*still))
            recordPromptUsage(typeId, customSessionTypeQuickPromptKey(now->customSessionTypeId, index));
}

void SessionChatViewModel::chooseQuickPrompt(int index) {
    const QList<QuickPromptOption> options = resolveInlineQuickPrompts();
    if (index < 0 || index >= options.size()) return;
    const QuickPromptOption option = options[index];
    if (boundToLive_) {
        // The input is filled before the send starts, because sendLiveChatMessage() remembers the
        // input at that moment and compares with it when it decides whether to clear it.
        setInputText(option.displayText);
        // A custom option sends one text that is both question and display. The others go as a
        // Prompt, so the chat shows displayText and the model gets sendText.
        if (option.isCustom)
            fireAndForget(sendLiveChatMessage(option.sendText, std::nullopt), QStringLiteral("Failed to send live chat message"));
        else
            fireAndForget(sendLiveChatMessage(std::nullopt, Prompt{option.displayText, option.displayText, option.sendText}),
                          QStringLiteral("Failed to send live chat message"));
    } else {
        fireAndForget(handleQuickPromptPostSession(option), QStringLiteral("Failed to send post-session quick prompt"));
    }
    recordPromptUsage(option.meetingTypeId, option.promptKey);
}

void SessionChatViewModel::chooseFollowUp(const QString &text) {
    std::vector<ChatExchange> &chat = boundToLive_ && services_ ? services_->liveChat().items() : localChat_;
    const int active = session_chat_history::activeFollowUp(chat);
    std::optional<QString> referenced;
    // Only a system message, that is an automatic suggestion, is passed on as what the question
    // refers to; follow-ups under an ordinary answer pass none. The text is copied here, before
    // the live list is changed below.
    if (active >= 0 && chat[size_t(active)].isSystemMessage) referenced = chat[size_t(active)].answer;
    if (boundToLive_ && services_) {
        // The chips go at once, even when the send is then dropped.
        for (ChatExchange &e : chat) e.followUps.clear();
        // Editing through items() tells no one, so observers learn that the chips have gone only
        // by this call.
        services_->liveChat().refresh();
        fireAndForget(sendLiveChatMessage(text, std::nullopt, referenced), QStringLiteral("Failed to send live chat message"));
        return;
    }
    fireAndForget(sendMessage(text, referenced), QStringLiteral("Failed to send post-session chat message"));
}

void SessionChatViewModel::send() {
    if (boundToLive_) {
        // The overlay path of sendLiveChatMessage() rejects a missing question but not an empty
        // one, so empty input is stopped here. sendMessage() makes that check itself.
        if (!inputText_.isEmpty())
            fireAndForget(sendLiveChatMessage(inputText_, std::nullopt), QStringLiteral("Failed to send live chat message"));
        return;
    }
    fireAndForget(sendMessage(), QStringLiteral("Failed to send post-session chat message"));
}

// ---- sending

SessionChatViewModel::SendCapture SessionChatViewModel::captureSend() const {
    // Notes who asks and which session is shown, as both stand before the first await.
    // isSendCurrent() compares against this later, so a capture taken after the await would prove
    // nothing.
    SendCapture capture;
    if (!shownSession_) return capture;
    try {
        if (SessionDetailsSources *sources = overlaySources_.data()) capture.uid = sources->signedInUserId();
    } catch (const std::exception &) {
        // A user lookup that throws counts as nobody signed in. isSendCurrent() treats it the same
        // way, so two failing lookups still agree.
        capture.uid = std::nullopt;
    }
    const SessionRecord session = session_record::recordOf(*shownSession_);
    capture.localId = session.idText;
    capture.firestoreId = session.firestoreId;
    return capture;
}

bool SessionChatViewModel::isSendCurrent(const SendCapture &capture) const {
    if (!attachedToOverlay()) return false;
    std::optional<QString> uid;
    try {
        if (SessionDetailsSources *sources = overlaySources_.data()) uid = sources->signedInUserId();
    } catch (const std::exception &) {
        uid = std::nullopt;
    }
    // If user A asks and user B is signed in by the time the topic lookup returns, the question is
    // dropped and not sent under B's account.
    if (uid != capture.uid) return false;
    // A session with neither id cannot be matched against the shown one. In that case the same
    // user and an attached overlay are enough.
    if (!nonEmptyText(capture.localId) && !nonEmptyText(capture.firestoreId)) return true;
    return session_details::matchesSessionIdentity(shownSession_, capture.localId, capture.firestoreId);
}

std::function<bool()> SessionChatViewModel::guardFor(SendCapture capture) const {
    // The guard goes into the request and can be called after this object is gone; the QPointer
    // then makes it answer false. The const_cast serves only to build the QPointer, as the guard
    // calls nothing but a const method.
    QPointer<SessionChatViewModel> self(const_cast<SessionChatViewModel *>(this));
    return [self, capture] { return self && self->isSendCurrent(capture); };
}

QCoro::Task<TopicChatContext> SessionChatViewModel::resolveTopicContextForChat(QString question, QString uid, bool live) {
    if (!includeTopicContext_ || !services_ || !shownSession_) co_return TopicChatContext{};
    // Copied, because the shown map can be replaced while the lookup is awaited; the record used
    // after the await then still describes the session that was asked about.
    const Json session = *shownSession_;
    const SessionRecord record = session_record::recordOf(session);
    QPointer self(this);
    QCoro::Task<TopicChatContext> lookup = services_->resolveTopicContext(
        record.firestoreId.value_or(QString()), uid, localIdValue(record), live ? std::optional<Json>(session) : std::nullopt,
        question, {});
    TopicChatContext topic = co_await std::move(lookup);
    // The choice is checked again after the await. If it was switched off while the lookup ran,
    // the context found is thrown away and the question goes out without it.
    if (!self || !self->includeTopicContext_) co_return TopicChatContext{};
    // A session that names a local topic counts as a topic chat even when the lookup resolved no
    // scope, so isTopicChat can be true while hasTopicScope is false in the request.
    topic.isTopicChat = topic.isTopicChat || topic.hasScope || record.namesLocalTopic;
    co_return topic;
}

QString SessionChatViewModel::currentTranscript() const {
    if (!shownSession_) return {};
    SessionDetailsSources *sources = overlaySources_.data();
    const bool isActive = openedLive_;
    const Json &session = *shownSession_;
    // The running transcript goes first, for a chat opened live whose session is still active. The
    // unconfirmed text is joined on with a space; trimming removes that space again when either
    // part is empty.
    if (sources && isActive && sources->isSessionActive()) {
        const SessionDetailsSources::LiveTranscript live = sources->liveTranscript();
        return (live.permanent + QLatin1Char(' ') + live.temp).trimmed();
    }
    // A session that was not opened live is settled here whenever its map has content, even if the
    // transcript in it is empty. One opened live must carry a transcript in the map; otherwise the
    // paused, followed and last finished sessions are tried in turn.
    if (session.is_object() && !session.empty() && (!isActive || session_record::recordOf(session).carriesTranscript))
        return session_details::completedTranscriptFromSession(session);
    if (!sources) return {};
    if (isActive && sources->isSessionPaused())
        if (const auto current = sources->currentSession()) return session_record::recordOf(*current).transcript;
    // Covers a session followed from elsewhere, including one opened live that has an active id
    // but is not paused. Without a followed document the permanent live text has to do; the
    // temporary part is left out.
    if (sources->isRealtimeSyncMode() || (isActive && sources->activeSessionId() && !sources->isSessionPaused())) {
        if (const auto followed = sources->followedSession()) return session_record::recordOf(*followed).transcript;
        return sources->liveTranscript().permanent;
    }
    if (services_)
        if (const auto finished = services_->lastFinishedSession()) return session_record::recordOf(*finished).transcript;
    return {};
}

ConversationPersistenceRequest SessionChatViewModel::buildPersistenceRequest() const {
    // Freezes the session state as it is before the question goes out. The service decides later,
    // when the answer is there, which row the text belongs to, and by then the live session may be
    // another one.
    ConversationPersistenceRequest r;
    if (!shownSession_) return r;
    SessionDetailsSources *sources = overlaySources_.data();
    const Json &session = *shownSession_;
    if (sources) {
        r.isSessionActive = sources->isSessionActive();
        r.isSessionPaused = sources->isSessionPaused();
        r.isFollowingRemote = sources->isRealtimeSyncMode();
        r.currentSession = sources->currentSession();
        r.sessions = sources->sessions();
        r.activeSessionId = sources->activeSessionId();
        if (r.isFollowingRemote)
            if (const auto followed = sources->followedSession()) r.followedSessionId = session_record::cloudIdOf(*followed).value_or(QString());
    }
    if (services_) r.lastFinishedSession = services_->lastFinishedSession();
    r.chatItemsAreLive = boundToLive_;
    r.localSessionId = session_record::recordOf(session).idNumber;
    if (session.is_object() && !session.empty()) r.viewedSession = session;
    r.isSharedNotOwned = sharedNotOwned();

    // The mark on any one of the three maps is enough, since the shown map may lag behind the
    // current or the last finished one.
    const bool modern = session_details::hasModernChat(session) ||
                        (r.currentSession && session_details::hasModernChat(*r.currentSession)) ||
                        (r.lastFinishedSession && session_details::hasModernChat(*r.lastFinishedSession));
    std::optional<qint64> liveLocalId;
    if ((r.isSessionActive || r.isSessionPaused) && r.currentSession) liveLocalId = session_record::recordOf(*r.currentSession).idNumber;
    // Missing services count as sync being on, so no entry is appended locally in that case.
    const bool cloudSyncOn = !services_ || services_->cloudSyncEnabled();
    r.persistLegacyConversation = !modern && r.localSessionId.has_value();
    // The two flags exclude each other through `modern`. Take a modern session in row 7 with sync
    // off: if the live session is row 9, or there is none, an entry is appended; if the live
    // session is row 7 itself, it is not.
    r.appendConversationEntry = modern && !cloudSyncOn && r.localSessionId.has_value() && r.localSessionId != liveLocalId;
    return r;
}

ChatMessageRequest SessionChatViewModel::baseRequest(const SendCapture &capture, const TopicChatContext &topic, bool live) const {
    ChatMessageRequest request;
    // Dereferenced without a test, so a session must be shown. The senders call isSendCurrent()
    // just before this, with no await between, and that returns false when there is no session.
    const Json &session = *shownSession_;
    const SessionRecord record = session_record::recordOf(session);
    const bool shared = sharedNotOwned();
    request.transcript = currentTranscript();
    request.isTopicChat = topic.isTopicChat;
    request.topicContext = topic.context;
    request.hasTopicScope = topic.hasScope;
    request.topicScope = topic.scope;
    request.destinationScopes = topic.destinationScopes;
    request.persistenceRequest = buildPersistenceRequest();
    // For a shared session that belongs to someone else the cloud id, the reference id and the
    // local chat scope all stay empty, so the request does not tie the exchange to that row.
    if (!shared) {
        request.sessionFirestoreId = nonEmptyText(capture.firestoreId);
        request.referenceSessionId = request.sessionFirestoreId;
        // The chat scope: an own, unshared row with an integer id.
        if (capture.uid && record.idNumber && !record.isShared) request.chatScope = std::make_pair(*capture.uid, *record.idNumber);
    }
    // A live question takes its topic from the resolved context alone. A stored one takes the
    // local topic id from its row, and the cloud id from the context first and the row second;
    // session type and custom snapshot are filled in for stored sessions only.
    if (live) {
        request.topicId = topic.topicId;
        request.topicFirestoreId = topic.topicFirestoreId;
    } else {
        request.topicId = record.topicId;
        request.topicFirestoreId = topic.topicFirestoreId ? topic.topicFirestoreId : nonEmptyText(record.topicFirestoreId);
        request.sessionType = storedSessionType();
        request.customSessionTypeSnapshot = SessionCustomTypeHelpers::customSessionTypeSnapshot(session);
    }
    if (const auto context = SessionContextHelpers::sessionContextSnapshot(session)) request.sessionContextSnapshot = context->toJsonMap();
    request.sessionNotesJson = nonEmptyText(record.sessionNotes);
    request.calendarContextJson = nonEmptyText(record.calendarContextJson);
    request.isSendCurrent = guardFor(capture);
    return request;
}

QCoro::Task<void> SessionChatViewModel::sendMessage(std::optional<QString> customPrompt, std::optional<QString> referencedSuggestion) {
    if (postSessionSendInProgress_ || !shownSession_ || !services_) co_return;
    // With no custom prompt the input is the question. It is copied now, so typing during the
    // awaits does not change what is asked.
    const bool fromInput = !customPrompt.has_value();
    const QString text = customPrompt.value_or(inputText_);
    if (text.isEmpty()) co_return;
    QPointer self(this);
    // Set before the first await, so a second tap during the lookup or the delivery is dropped.
    // Any way out past this line must clear it while the object still exists, or no further
    // question could be sent from here.
    postSessionSendInProgress_ = true;
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    if (sharedNotOwned()) {
        ToastService::showWarning(t.chatErrorTitle(), ToastService::described(t.ephemeralChatNotice()));
        if (fromInput) setInputText(QString());
        postSessionSendInProgress_ = false;
        co_return;
    }
    const SendCapture capture = captureSend();
    try {
        QCoro::Task<TopicChatContext> lookup = resolveTopicContextForChat(text, capture.uid.value_or(QString()), false);
        const TopicChatContext topic = co_await std::move(lookup);
        if (!self) co_return;
        // A send that is no longer current is dropped without a message, but control still reaches
        // the end, where the flag is cleared.
        if (isSendCurrent(capture)) {
            ChatMessageRequest request = baseRequest(capture, topic, false);
            request.question = text;
            request.displayQuestion = text;
            request.referencedSuggestion = referencedSuggestion;
            request.onQuestionAppended = [self, text](const ChatExchange &) {
                if (!self || !self->attachedToOverlay()) return;
                emit self->scrollToEndRequested(true);
                // The input is cleared when the question appears in the list, not when sending
                // starts, and only if it still holds that question. Text typed during the topic
                // lookup is kept.
                if (self->inputText_ == text) self->setInputText(QString());
            };
            QCoro::Task<void> delivery = sendChatMessageRequest(std::move(request), false);
            co_await std::move(delivery);
        }
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Failed to send post-session chat message"), e);
        // The message was taken from the localization before the awaits, and it is shown only
        // while the overlay is there. A throw from the service's own send does not arrive here,
        // because sendChatMessageRequest() reports it.
        if (self && self->attachedToOverlay()) showChatError(t.chatErrorCouldNotSendMessage());
    }
    if (self) self->postSessionSendInProgress_ = false;
}

QCoro::Task<void> SessionChatViewModel::handleQuickPromptPostSession(QuickPromptOption option) {
    // Differs from sendMessage() in three ways: the question and the shown text are separate, the
    // input is left alone, and postSessionSendInProgress_ is neither tested nor set. The option is
    // taken by value, because the coroutine outlives the list it was picked from.
    if (!shownSession_ || !services_) co_return;
    QPointer self(this);
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    if (sharedNotOwned()) {
        ToastService::showWarning(t.chatErrorTitle(), ToastService::described(t.ephemeralChatNotice()));
        co_return;
    }
    const SendCapture capture = captureSend();
    try {
        QCoro::Task<TopicChatContext> lookup = resolveTopicContextForChat(option.sendText, capture.uid.value_or(QString()), false);
        const TopicChatContext topic = co_await std::move(lookup);
        if (!self || !isSendCurrent(capture)) co_return;
        ChatMessageRequest request = baseRequest(capture, topic, false);
        request.question = option.sendText;
        request.displayQuestion = option.displayText;
        request.onQuestionAppended = [self](const ChatExchange &) {
            if (self && self->attachedToOverlay()) emit self->scrollToEndRequested(true);
        };
        QCoro::Task<void> delivery = sendChatMessageRequest(std::move(request), false);
        co_await std::move(delivery);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Failed to send post-session quick prompt"), e);
        if (self && self->attachedToOverlay()) showChatError(t.chatErrorCouldNotSendMessage());
    }
}

QCoro::Task<void> SessionChatViewModel::sendLiveChatMessage(std::optional<QString> customPrompt, std::optional<Prompt> prompt,
                                                            std::optional<QString> referencedSuggestion) {
    // The page branch comes before the test for a shown session, so the page can ask without one.
    if (page_) {
        QCoro::Task<void> asking = sendPageMessage(std::move(customPrompt), std::move(prompt), std::move(referencedSuggestion));
        co_await std::move(asking);
        co_return;
    }
    if (!shownSession_ || !services_ || (!customPrompt && !prompt)) co_return;
    QPointer self(this);
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    // Taken before the await, so that on appending the input can be compared with what it held
    // when the send began.
    const QString remembered = inputText_;
    const SendCapture capture = captureSend();
    // A custom prompt wins over `prompt` and serves as both question and display. Otherwise the
    // model gets longPrompt and the chat shows friendlyPrompt.
    const QString question = customPrompt ? *customPrompt : prompt->longPrompt;
    const QString shown = customPrompt ? *customPrompt : prompt->friendlyPrompt;
    try {
        QCoro::Task<TopicChatContext> lookup = resolveTopicContextForChat(question, capture.uid.value_or(QString()), true);
        const TopicChatContext topic = co_await std::move(lookup);
        if (!self || !isSendCurrent(capture)) co_return;
        ChatMessageRequest request = baseRequest(capture, topic, true);
        request.question = question;
        request.displayQuestion = shown;
        request.referencedSuggestion = referencedSuggestion;
        // With "abc" in the input and the follow-up "Why?", the texts differ and "abc" stays. If
        // "abc" itself was sent, the input is cleared, unless it was edited in the meantime. A
        // Prompt has no custom text and so clears whatever was remembered.
        request.onQuestionAppended = [self, customPrompt, remembered](const ChatExchange &) {
            if (!self || !self->attachedToOverlay()) return;
            emit self->scrollToEndRequested(true);
            // A follow-up or prompt sent beside a half-typed question leaves the input alone.
            if (customPrompt && *customPrompt != remembered) return;
            if (self->inputText_ == remembered) self->setInputText(QString());
        };
        QCoro::Task<void> delivery = sendChatMessageRequest(std::move(request), true);
        co_await std::move(delivery);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Failed to send live chat message"), e);
        if (self && self->attachedToOverlay()) showChatError(t.chatErrorCouldNotSendMessage());
    }
}

QCoro::Task<void> SessionChatViewModel::sendChatMessageRequest(ChatMessageRequest request, bool live) {
    QPointer self(this);
    QPointer<SessionChatServices> services = services_;
    // The live chat belongs to the chat service, which outlives every overlay.
    std::shared_ptr<ChatListPort> port = live ? std::shared_ptr<ChatListPort>(&services_->liveChat(), [](ChatListPort *) { })
                                              : std::shared_ptr<ChatListPort>(localPort_);
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    try {
        // The port is shared with the service's task, so a stored chat's list stays reachable for
        // it even if this object is deleted during the await. Until `self` has been tested, no
        // member may be read.
        QCoro::Task<ChatExchange> sending = services->sendMessage(std::move(request), std::move(port));
        co_await std::move(sending);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Failed to send chat message"), e);
        showChatError(t.chatErrorCouldNotSaveMessage());
        // No save follows a send that threw. The toast above is shown even if the overlay has
        // closed in the meantime.
        co_return;
    }
    if (!self) co_return;
    const bool saved = co_await saveConversationHistory();
    // A closed overlay is disposed at once and deleted later: the save ran, nothing is shown.
    if (!self || !self->attachedToOverlay()) co_return;
    if (saved) {
        // Only the legacy text has to be mirrored into the shown map here. For a modern chat the
        // save has already announced a map with the marks set.
        if (!session_details::hasModernChat(*self->shownSession_)) {
            Json map = *self->shownSession_;
            map["conversations"] = session_chat_history::formatConversationHistoryForPersistence(self->chatList()).toStdString();
            emit self->shownSessionReplaced(map);
        }
    } else {
        showChatError(t.chatErrorCouldNotSaveMessage());
    }
    emit self->scrollToEndRequested(false);
}

QCoro::Task<bool> SessionChatViewModel::saveConversationHistory() {
    QPointer self(this);
    // One save at a time: a save asked while another runs waits for it instead of failing.
    // The job and its task are named: a temporary in a co_await expression can be destroyed twice.
    auto job = [self]() -> QCoro::Task<bool> { return self ? self->saveConversationHistoryNow() : answered(false); };
    QCoro::Task<bool> saving = saves_->run(std::move(job));
    try {
        co_return co_await std::move(saving);
    } catch (const SerialQueueCancelled &) {
        // A job the queue cancelled counts as a save that failed, so callers have one false to
        // handle and no exception.
        co_return false;
    }
}

QCoro::Task<bool> SessionChatViewModel::saveConversationHistoryNow() {
    if (!shownSession_ || !services_) co_return false;
    QPointer self(this);
    QPointer<SessionChatServices> services = services_;
    SessionDetailsSources *sources = overlaySources_.data();
    // A copy, because the signal and the awaits below can replace the shown map. Anything that is
    // not an object becomes an empty one, so that keys can be set on it.
    const Json copy = shownSession_->is_object() ? *shownSession_ : Json::object();
    const std::optional<Json> current = sources ? sources->currentSession() : std::nullopt;
    const SessionRecord shown = session_record::recordOf(copy);

    // The mark on the shown map or on the current session is enough. No legacy text is written
    // then; the shown map gets the mark under both of its keys, and the service marks the row.
    if (session_details::hasModernChat(copy) || (current && session_details::hasModernChat(*current))) {
        Json marked = copy;
        marked["hasModernChat"] = true;
        marked["has_modern_chat"] = 1;
        emit shownSessionReplaced(marked);
        QCoro::Task<void> marking = services->markSessionAsModernChat(shown.firestoreId.value_or(QString()), shown.idNumber);
        co_await std::move(marking);
        co_return true;
    }

    std::optional<qint64> localId;
    // A chat opened live is saved to the current session's row or not at all. Falling through to
    // the searches below could put it into another session's row.
    if (openedLive_) {
        if (current) localId = session_record::recordOf(*current).idNumber;
        if (!localId) co_return false;
    }
    if (!localId) localId = shown.idNumber;
    const SessionList emptyList;
    // The list is used by reference and only up to the next await; after that the sources may have
    // changed it.
    const SessionList &list = sources ? sources->sessions() : emptyList;
    // Without a local id of its own, the session is looked up by cloud id. The search stops at the
    // first match even if that row has no integer id; the next step then still gets its turn.
    if (!localId)
        if (const auto cloudId = nonEmptyText(shown.firestoreId))
            for (const SessionListRow &map : list)
                if (session_record::hasCloudId(map, *cloudId)) {
                    localId = session_record::recordOf(map).idNumber;
                    break;
                }
    // The last resort is the session being followed, by its cloud id, or else the active session's
    // id.
    if (!localId && sources) {
        std::optional<QString> followed;
        if (sources->isRealtimeSyncMode())
            if (const auto doc = sources->followedSession()) followed = nonEmptyText(session_record::cloudIdOf(*doc));
        if (!followed) followed = sources->activeSessionId();
        // The id may be of either kind, so it is compared with both the cloud id and the text of
        // the local one: "42" finds the row whose local id is 42.
        if (followed && !followed->isEmpty())
            for (const SessionListRow &map : list)
                if (session_record::hasCloudId(map, *followed) || session_record::idTextOf(map) == *followed) {
                    localId = session_record::recordOf(map).idNumber;
                    break;
                }
    }
    if (!localId) {
        logger().w(QStringLiteral("Unable to resolve local session id for persistence."));
        co_return false;
    }
    try {
        // The chat is read at this moment, so a save that waited in the queue writes the list as
        // it is now and not as it was when the save was asked for.
        QCoro::Task<void> saving = services->saveConversationHistory(*localId, chatList());
        co_await std::move(saving);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Failed to save conversation history for localId=") + QString::number(*localId), e);
        co_return false;
    }
    // The text is stored by now. False for a view model that has gone only tells the caller that
    // there is nothing left to update.
    co_return bool(self);
}
