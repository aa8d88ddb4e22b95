#pragma once

// The topic chat pane: the topic's chat items (newest first), the question being typed, the quick
// prompts and the follow-ups of the latest answer. A question becomes a user item, the answer a
// placeholder the streamed text goes into; finished items are stored through the topic's chat
// store (an own topic), or only marked sent (a topic shared by invitation, whose chat is not kept).
#include "core/models/custom_prompt.h"
#include "core/models/meeting_type.h"
#include "core/models/quick_prompt_option.h"
#include "core/prompts/prompt_translation_lookup.h"
#include "features/chat/ports.h"
#include "features/topics/ports.h"
#include "runtime/shared_task.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

class TopicChatPaneModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the topic details screen")
    // Newest first: id, isUser, question, answer, loading, failed, timestamp, retryAttempt, maxRetries, unsent.
    Q_PROPERTY(QVariantList messages READ messagesView NOTIFY messagesChanged)
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged)
    // {label, index} per quick prompt.
    Q_PROPERTY(QVariantList quickPrompts READ quickPromptsView NOTIFY promptsChanged)
    // The latest answer's follow-ups while it is the newest finished answer with text; else none.
    Q_PROPERTY(QStringList followUps READ shownFollowUps NOTIFY messagesChanged)
    Q_PROPERTY(QString followUpSource READ followUpSource NOTIFY messagesChanged)
    // A topic shared by invitation: its chat is not kept.
    Q_PROPERTY(bool isEphemeral READ isEphemeral NOTIFY topicChanged)
    // The prompts sheet: open, the user's own prompts ({id, prompt}) and the session type whose
    // built-in prompts it lists; a topic has no custom session type's prompts.
    Q_PROPERTY(bool promptsSheetOpen READ promptsSheetOpen NOTIFY promptsSheetOpenChanged)
    Q_PROPERTY(QVariantList customPrompts READ customPromptsView NOTIFY promptsChanged)
    Q_PROPERTY(QString promptsTypeId READ promptsTypeId NOTIFY promptsChanged)
    Q_PROPERTY(QVariant customTypeSnapshot READ customTypeSnapshot CONSTANT)

public:
    using Json = nlohmann::ordered_json;

    // One question as the sender takes it.
    struct SendRequest {
        QString prompt;                                  // what drives the request
        QString topicContext;                            // the combined topic text
        std::vector<std::pair<QString, QString>> history; // (question, answer), newest first
        std::vector<qint64> historyTimesMs;              // the answers' times, in the same order
        std::optional<QString> sessionType;
        std::optional<qint64> topicId;
        std::optional<QString> topicFirestoreId;
        std::optional<QString> topicFileParentId;
        std::function<bool()> isCurrent;
    };
    struct SendCallbacks {
        std::function<void(const QString &)> onPartial;
        std::function<void(const QStringList &)> onFollowUps;
        std::function<void()> onComplete;
        // A retry notice carries its attempt and maximum; a final error neither.
        std::function<void(const QString &, bool isPartial, std::optional<int> attempt, std::optional<int> maximum)> onError;
        std::function<void()> onCancelled;
    };
    // What the pane reads and drives of the App: the account, the topic's stored chat, its
    // background and files, the model call and the prompts. The App's is made by the shell; tests
    // script their own.
    class Sources {
    public:
        virtual ~Sources() = default;
        virtual QString currentUid() = 0;
        // Calls `changed` (while `context` lives) whenever the signed-in account may have changed.
        virtual void followSignIn(QObject *context, std::function<void()> changed) = 0;
        virtual QString newId() = 0;
        // With cloud sync on only what may go to the cloud feeds a personal topic's chat.
        virtual bool uploadableOnly() = 0;
        // The own topic's chat: `onList` with the whole list (newest first) on every change; the
        // returned function ends the watch (empty: nothing is watched).
        virtual std::function<void()> watchHistory(std::optional<qint64> topicId, std::optional<QString> topicFirestoreId,
                                                   std::function<void(std::vector<TopicChatItem>)> onList,
                                                   std::function<void(QString)> onError) = 0;
        // Stores one item of an own topic; gives it back as saved; throws when it was not stored.
        virtual QCoro::Task<TopicChatItem> saveItem(TopicChatItem item) = 0;
        // The background drawn from the topic's sessions for `query`; may throw.
        virtual QCoro::Task<QString> background(Topic topic, std::vector<Json> sessions, bool uploadableOnly, QString query,
                                                QString overviewText) = 0;
        // The header, the user's topic context and the background in one text.
        virtual QString combine(const QString &background, const Topic &topic) = 0;
        // The rendered text of a stored overview, and whether it may go where the cloud goes.
        virtual QString overviewText(const std::optional<QString> &stored) = 0;
        virtual bool overviewIsUploadable(const std::optional<QString> &stored) = 0;
        // Sends the question; completes when it settled.
        virtual QCoro::Task<void> send(SendRequest request, SendCallbacks callbacks) = 0;
        // The topic's quick prompts and its session type; the record of one quick prompt's use.
        virtual QList<QuickPromptOption> quickPrompts(const Topic &topic, const std::vector<Json> &sessions) = 0;
        virtual std::optional<QString> sessionType(const Topic &topic, const std::vector<Json> &sessions) = 0;
        // The session type whose built-in prompts the sheet lists, and the user's own prompts.
        virtual std::optional<MeetingType> meetingType(const Topic &topic) = 0;
        virtual std::vector<CustomPrompt> customPrompts() = 0;
        virtual void recordUsage(QString typeId, QString promptKey) = 0;
        // The id of the topic's files as reference documents (none: no files are searched).
        virtual std::optional<QString> fileParentId(const Topic &topic) = 0;
        // Brings a personal topic's notes up to date when its chat opens: the cloud fill (forced once
        // the last one is over an hour old), the reconcile of its local sessions, the embedding wake.
        virtual QCoro::Task<void> refreshNotes(Topic topic) = 0;
        // Starts reading in the topic's files (the cloud copies, its own changes pushed) under
        // `parentId`; an empty task when nothing can be prepared.
        virtual SharedTask<void> prepareFiles(QString parentId) = 0;
        // Waits for a preparation of the files for at most 2 s; never throws.
        virtual QCoro::Task<void> waitForFiles(SharedTask<void> preparation) = 0;
        // The changes of the translations held for the interface language (called while `context` lives).
        virtual void followTranslations(QObject *context, std::function<void()> changed) = 0;
    };
    struct Environment {
        explicit Environment(std::shared_ptr<Sources> sources) : sources(std::move(sources)) {}
        std::shared_ptr<Sources> sources;
        // The translations held for the interface language.
        PromptTranslationLookup::Source translations;
    };

    explicit TopicChatPaneModel(Environment environment, QObject *parent = nullptr);
    ~TopicChatPaneModel() override;

    // The topic and its sessions as the screen lists them; another topic (by its ids) watches its chat anew.
    void setTopic(const Topic &topic, bool inviteShared);
    // The screen's list of the topic's sessions, read where the chat needs it (never copied while it
    // is only listed); `sessionsChanged` tells of a new list.
    void setSessionsSource(std::function<const std::vector<Json> &()> source) { sessionsSource_ = std::move(source); }
    void sessionsChanged() { emit promptsChanged(); }
    // A team topic's delegate: the chat is the member's private one, asked with the team's context
    // of the topic and kept in the member's own tree; answers stop once the delegate is stale.
    void setTeam(std::shared_ptr<topics::TeamTopicVisit> team) { team_ = std::move(team); }
    // Nothing of the topic stays shown (its delegate went stale).
    void wipe();
    // Called when the prompt services changed.
    void refreshPrompts() { emit promptsChanged(); }

    const std::vector<TopicChatItem> &items() const { return items_; }
    QVariantList messagesView() const;
    QString inputText() const { return inputText_; }
    void setInputText(const QString &text);
    QVariantList quickPromptsView() const;
    QStringList shownFollowUps() const;
    QString followUpSource() const { return followUpSourceId_.value_or(QString()); }
    bool isEphemeral() const { return inviteShared_; }

    // The typed question.
    Q_INVOKABLE void send();
    Q_INVOKABLE void chooseQuickPrompt(int index);
    Q_INVOKABLE void chooseFollowUp(const QString &question);
    bool promptsSheetOpen() const { return promptsSheetOpen_; }
    QVariantList customPromptsView() const;
    QString promptsTypeId() const;
    QVariant customTypeSnapshot() const { return {}; }
    Q_INVOKABLE void showPromptsSheet();
    Q_INVOKABLE void closePromptsSheet();
    // The sheet's texts in the interface language where a translation is held, else the English ones.
    Q_INVOKABLE QString goalTitle(int goalIndex, const QString &english) const;
    Q_INVOKABLE QString promptRowText(int goalIndex, int promptIndex, const QString &english) const;
    // A built-in prompt: its friendly text is asked, its long prompt drives the request.
    Q_INVOKABLE void chooseBuiltInPrompt(int goalIndex, int promptIndex);
    // One of the user's own prompts, asked in its own words.
    Q_INVOKABLE void chooseCustomPrompt(const QString &id);
    Q_INVOKABLE void chooseCustomSessionTypePrompt(int) { }

    // One send; `question` replaces the typed text, `llmPrompt` the text the request is about.
    QCoro::Task<void> sendMessage(std::optional<QString> question, std::optional<QString> llmPrompt);
    // Stores one item as the topic allows; throws when an own topic's item was not stored.
    QCoro::Task<void> persistItem(TopicChatItem item);

    // The answered pairs that enter a request, newest first (answer, then its question).
    static std::vector<TopicChatItem> selectPromptHistory(const std::vector<TopicChatItem> &itemsNewestFirst, bool uploadableOnly);

signals:
    void messagesChanged();
    void inputTextChanged();
    void promptsChanged();
    void topicChanged();
    void promptsSheetOpenChanged();
    // The list should show its newest line.
    void scrollToEndRequested();

private:
    struct Streaming {
        QString answer;
        bool loading = true;
        std::optional<int> retryAttempt;
        std::optional<int> maxRetries;
    };
    void subscribe();
    // Another account signed in: the earlier account's chat is no longer watched or shown.
    void onSignInChanged();
    void setItems(std::vector<TopicChatItem> items);
    // Replaces the item with `id` through `change`; false when it is no longer listed.
    bool update(const QString &id, const std::function<void(TopicChatItem &)> &change);
    void remove(const QString &id);
    bool personal() const;
    // A team topic shown without its delegate: no chat is shown, asked or kept.
    bool teamWithoutDelegate() const;
    // Refreshes the topic's notes without waiting (personal topics only); a failure is logged.
    void prepareNotes();
    // Starts reading in the files of the topic's file parent, which a question then waits for.
    void prepareFiles();
    // Stores the question, then marks it sent or not sent while `current` holds.
    QCoro::Task<void> storeQuestion(TopicChatItem item, std::function<bool()> current);

    Sources &src() const { return *env_.sources; }
    Environment env_;
    Topic topic_;
    bool inviteShared_ = false;
    bool hasTopic_ = false;
    std::function<const std::vector<Json> &()> sessionsSource_;
    const std::vector<Json> &sessions() const;
    std::vector<TopicChatItem> items_;
    std::map<QString, Streaming> streaming_;
    QSet<QString> failedIds_;  // answers that failed here (never stored)
    int sendCounter_ = 0;
    std::optional<QString> followUpSourceId_;
    QStringList followUps_;
    QString inputText_;
    bool promptsSheetOpen_ = false;
    std::function<void()> cancelWatch_;
    std::shared_ptr<topics::TeamTopicVisit> team_;
    QMetaObject::Connection teamWatch_;
    // The account the topic was opened for: only it watches the chat and asks questions.
    QString openedUid_;
    bool endedForAccount_ = false;  // its chat was put away when another account signed in
    // Changes whenever another topic is shown: a send made for an earlier one stops.
    int topicGeneration_ = 0;
    // The file parent last prepared for (none: the topic has no files of its own) and its preparation.
    bool filesPrepared_ = false;
    std::optional<QString> preparedParentId_;
    SharedTask<void> filesPreparation_;
    PromptTranslationLookup translations_;
};
