#pragma once

// The chat of one details overlay: the live chat of this device while the overlay shows the live
// session, else the overlay's own list of the session's exchanges kept in step with its stored chat
// history; the inline quick prompts, the follow-up chips and the prompts sheet; the three send paths
// with their staleness guard; and the conversation text saved after each send. Saves run one after
// another, and only a save that really failed reports an error.
// The dashboard's chat page is the same chat without an overlay: always the live chat list, about
// the session the page resolves for each question (see chatting_screen_target.h).
#include "core/prompts/prompt_translation_lookup.h"
#include "features/session_details/chatting_screen_target.h"
#include "features/session_details/session_chat_history.h"
#include "features/session_details/session_chat_services.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class SerialQueue;
class SessionDetailsSources;

// What a details overlay gives its chat. The chat reads the overlay's shown session as it changes
// (the overlay is its parent and outlives it) and is told of what else changes; it asks the overlay
// for a new shown session through shownSessionReplaced.
struct SessionChatOverlayView {
    const nlohmann::ordered_json *shownSession = nullptr;
    SessionDetailsSources *sources = nullptr;  // shared, not owned
    bool openedLive = false;                   // the overlay shows this device's live session
    bool showsChatPane = true;
    bool desktopChatCard = false;              // the chat is a card of the desktop layouts
    bool loadEnded = false;                    // the overlay's load ended and did not fail
};

class SessionChatViewModel : public QObject {
    Q_OBJECT
    // "live", "postSession" or "shared" (read-only, below the notice).
    Q_PROPERTY(QString mode READ chatMode NOTIFY modeChanged)
    Q_PROPERTY(bool showsInput READ showsInput NOTIFY modeChanged)
    Q_PROPERTY(int topPadding READ topPadding NOTIFY modeChanged)
    // The shown exchanges in display order: {id, question, answer, loading, failed, isSystem}.
    Q_PROPERTY(QVariantList messages READ messages NOTIFY chatChanged)
    Q_PROPERTY(QStringList followUps READ followUps NOTIFY chatChanged)
    // The inline quick prompts (at most 3): {label, index}.
    Q_PROPERTY(QVariantList quickPrompts READ quickPromptsVariant NOTIFY promptsChanged)
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged)
    // The session has a topic: the chat header shows the topic context switch.
    Q_PROPERTY(bool hasAssignedTopic READ hasAssignedTopic NOTIFY modeChanged)
    Q_PROPERTY(bool includeTopicContext READ includeTopicContext WRITE setIncludeTopicContext NOTIFY includeTopicContextChanged)
    // The prompts sheet: the session type whose prompts it offers, the custom session type snapshot
    // ({name, quickPrompts: [{label, prompt}]} or null) and the user's custom prompts ({id, prompt}).
    Q_PROPERTY(QString promptsTypeId READ promptsTypeId NOTIFY promptsChanged)
    Q_PROPERTY(QVariant customTypeSnapshot READ customTypeSnapshotVariant NOTIFY promptsChanged)
    Q_PROPERTY(QVariantList customPrompts READ customPromptsVariant NOTIFY promptsChanged)
    Q_PROPERTY(bool promptsSheetOpen READ promptsSheetOpen NOTIFY promptsSheetOpenChanged)
    // The chat page's add-photo button: the current session's cloud id (empty when none), and
    // whether a session runs here (the button adds only then).
    Q_PROPERTY(QString pagePhotoSessionId READ pagePhotoSessionId NOTIFY pageTargetChanged)
    Q_PROPERTY(bool pagePhotoEnabled READ pagePhotoEnabled NOTIFY pageTargetChanged)
public:
    using Json = nlohmann::ordered_json;
    // How far above its end a chat list may be scrolled and still follow new answers.
    static constexpr double kFollowSlackPx = 50;

    // An overlay's chat, a child of the overlay; `services` is shared, not owned.
    SessionChatViewModel(SessionChatOverlayView overlay, SessionChatServices *services, QObject *parent);
    // The dashboard's chat page over the live chat; `sources` and `services` are shared, not owned.
    SessionChatViewModel(SessionDetailsSources *sources, SessionChatServices *services, QObject *parent);
    ~SessionChatViewModel() override;

    QString chatMode() const;
    bool showsInput() const { return chatMode() != QLatin1String("shared"); }
    int topPadding() const;
    bool boundToLiveSession() const { return boundToLive_; }
    // The list the chat shows: the live chat while bound to it, else the overlay's own.
    const std::vector<ChatExchange> &chatList() const;
    QVariantList messages() const;
    QStringList followUps() const;
    QString inputText() const { return inputText_; }
    void setInputText(const QString &text);
    bool hasAssignedTopic() const;
    bool includeTopicContext() const { return includeTopicContext_; }
    void setIncludeTopicContext(bool include);

    // ---- what the overlay tells its chat
    // The shown session changed.
    void shownSessionChanged();
    void setDesktopChatCard(bool desktopCard);
    // The session's stored topic-context choice, taken without mirroring it back.
    void takeStoredTopicContextChoice(bool include);
    // Jumps the chat list to its end.
    void scrollToEnd();
    // The overlay was disposed: results still in flight change nothing shown.
    void detachFromOverlay();

    // ---- stored history
    // (Re)subscribes to the stored chat of the shown session; every delivery is reconciled.
    void subscribeToChatHistory();
    // The live session ended on this screen: the live chat and the typed text carry over.
    void handOverFromLiveSession();

    // ---- quick prompts and the prompts sheet
    QList<QuickPromptOption> resolveInlineQuickPrompts() const;
    QVariantList quickPromptsVariant() const;
    MeetingType resolveMeetingTypeForPrompts() const;
    std::optional<Json> customSessionTypeSnapshotForPrompts() const;
    QString promptsTypeId() const { return resolveMeetingTypeForPrompts().meetingType; }
    QVariant customTypeSnapshotVariant() const;
    QVariantList customPromptsVariant() const;
    bool promptsSheetOpen() const { return promptsSheetOpen_; }
    // The prompts sheet's texts in the interface language: a goal's title and a prompt's row (its
    // short text) and its shown question (its friendly text); the given English text without a
    // cached translation.
    Q_INVOKABLE QString goalTitle(int goalIndex, const QString &english) const;
    Q_INVOKABLE QString promptRowText(int goalIndex, int promptIndex, const QString &english) const;
    QString promptQuestion(int goalIndex, int promptIndex, const QString &english) const;
    Q_INVOKABLE void showPromptsSheet();
    Q_INVOKABLE void closePromptsSheet();

    // ---- sending (each returned task completes without error)
    // Typed text (or `customPrompt`) in the post-session chat; one at a time.
    QCoro::Task<void> sendMessage(std::optional<QString> customPrompt = std::nullopt,
                                  std::optional<QString> referencedSuggestion = std::nullopt);
    QCoro::Task<void> handleQuickPromptPostSession(QuickPromptOption option);
    // A text (`customPrompt`) or a built-in prompt (shown friendly, asked long) in the live chat.
    QCoro::Task<void> sendLiveChatMessage(std::optional<QString> customPrompt, std::optional<Prompt> prompt,
                                          std::optional<QString> referencedSuggestion = std::nullopt);
    // The chat page's question: about the session the page resolves now (`customPrompt` shown and
    // asked as it is, else the prompt's friendly text shown and its long text asked).
    QCoro::Task<void> sendPageMessage(std::optional<QString> customPrompt, std::optional<Prompt> prompt,
                                      std::optional<QString> referencedSuggestion);
    // What the chat page reads of the live-session services and the history store now.
    chatting_screen::TargetInputs pageTargetInputs() const;
    QString pagePhotoSessionId() const;
    bool pagePhotoEnabled() const;
    // The chat page keeps the files of the session it talks about read in: once per session and
    // saved context, a failed reading not tried again until either changes.
    void preparePageAttachments();
    // What reads a session's files in for the page: the attachments' own unless a test scripts it.
    using PageAttachmentPreparer = std::function<QCoro::Task<std::optional<bool>>(QString sessionId, std::optional<QString> contextId)>;
    void setPageAttachmentPreparerForTesting(PageAttachmentPreparer preparer) { pagePreparer_ = std::move(preparer); }
    ConversationPersistenceRequest buildPersistenceRequest() const;
    // Saves the conversation text (or marks the session modern); false only when the save failed
    // or no session row could be found. Saves queue behind each other.
    QCoro::Task<bool> saveConversationHistory();

    Q_INVOKABLE void send();
    Q_INVOKABLE void chooseQuickPrompt(int index);
    Q_INVOKABLE void chooseFollowUp(const QString &text);
    // The prompts sheet's choices: a built-in prompt, a custom prompt, a custom session type prompt.
    Q_INVOKABLE void chooseBuiltInPrompt(int goalIndex, int promptIndex);
    Q_INVOKABLE void chooseCustomPrompt(const QString &id);
    Q_INVOKABLE void chooseCustomSessionTypePrompt(int index);

signals:
    void modeChanged();
    void chatChanged();
    void promptsChanged();
    void inputTextChanged();
    void includeTopicContextChanged();
    void promptsSheetOpenChanged();
    void pageTargetChanged();
    // The chat list should jump to its end; unless `force`, only when within kFollowSlackPx of it.
    void scrollToEndRequested(bool force);
    // An overlay's chat changed the shown session: the overlay shows `session` instead.
    void shownSessionReplaced(const nlohmann::ordered_json &session);

private:
    class LocalChatPort;
    bool attachedToOverlay() const;
    bool sharedNotOwned() const;
    std::optional<QString> storedSessionType() const;
    struct SendCapture {
        std::optional<QString> uid;
        std::optional<QString> localId;  // the shown session's ids as text
        std::optional<QString> firestoreId;
    };
    SendCapture captureSend() const;
    bool isSendCurrent(const SendCapture &capture) const;
    std::function<bool()> guardFor(SendCapture capture) const;
    QCoro::Task<TopicChatContext> resolveTopicContextForChat(QString question, QString uid, bool live);
    ChatMessageRequest baseRequest(const SendCapture &capture, const TopicChatContext &topic, bool live) const;
    QCoro::Task<void> sendChatMessageRequest(ChatMessageRequest request, bool live);
    QString currentTranscript() const;
    void recordPromptUsage(const QString &sessionTypeId, const QString &usageKey);
    void handlePromptSelection(const QString &text, std::optional<QString> longPrompt);
    QCoro::Task<bool> saveConversationHistoryNow();
    void setLocalChat(std::vector<ChatExchange> chat);
    // The held translations of the services' interface language.
    PromptTranslationLookup translations() const;

    QCoro::Task<std::optional<Json>> resolveRemoteSession(chatting_screen::TargetInputs inputs);
    void savePageConversation(chatting_screen::TargetInputs inputs);
    static QCoro::Task<void> preparePageAttachmentsTask(QPointer<SessionChatViewModel> self, chatting_screen::TargetInputs inputs,
                                                        QString targetId);

    // An overlay's shown session and sources; null for the chat page.
    const Json *shownSession_ = nullptr;
    QPointer<SessionDetailsSources> overlaySources_;
    QPointer<SessionDetailsSources> pageSources_;  // the chat page's; null for an overlay's chat
    QPointer<SessionChatServices> services_;
    std::shared_ptr<LocalChatPort> localPort_;
    SerialQueue *saves_ = nullptr;
    std::vector<ChatExchange> localChat_;
    QSet<QString> failedIds_;
    std::function<void()> cancelWatch_;
    bool boundToLive_ = false;
    bool openedLive_ = false;
    bool showsChatPane_ = true;
    bool desktopChatCard_ = false;
    bool overlayDisposed_ = false;
    bool page_ = false;
    // The chat page's reading of its session's files: a generation and the keys (session id, a
    // vertical bar, the context id or "null") prepared, in flight and failed.
    quint64 pagePrepareGeneration_ = 0;
    bool pagePrepareQueued_ = false;
    PageAttachmentPreparer pagePreparer_;
    std::optional<QString> pagePreparedKey_, pagePrepareInFlightKey_, pagePrepareFailedKey_;
    bool postSessionSendInProgress_ = false;
    bool includeTopicContext_ = true;
    bool promptsSheetOpen_ = false;
    QString inputText_;
};
