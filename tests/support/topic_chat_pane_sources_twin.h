#pragma once

// The topic chat pane's sources scripted by tests: each operation a test sets runs its function;
// one it leaves unset goes to `app` (the App's own sources) when given, else answers as an App
// without that service would (nobody signed in, nothing stored, nothing sent).
#include "features/topic_details/topic_chat_pane_model.h"

#include <QUuid>

#include <functional>
#include <memory>
#include <stdexcept>

struct TopicChatPaneTwin {
    using Json = TopicChatPaneModel::Json;
    using Sources = TopicChatPaneModel::Sources;
    using SendRequest = TopicChatPaneModel::SendRequest;
    using SendCallbacks = TopicChatPaneModel::SendCallbacks;
    TopicChatPaneTwin() = default;
    // Over the App's sources (a pane environment made by the shell), its translations kept.
    explicit TopicChatPaneTwin(const TopicChatPaneModel::Environment &app) : app(app.sources), translations(app.translations) {}
    std::shared_ptr<Sources> app;
    std::function<QString()> currentUid;
    std::function<void(QObject *context, std::function<void()> changed)> followSignIn;
    std::function<QString()> newId;
    std::function<bool()> uploadableOnly;
    std::function<std::function<void()>(std::optional<qint64> topicId, std::optional<QString> topicFirestoreId,
                                        std::function<void(std::vector<TopicChatItem>)> onList, std::function<void(QString)> onError)>
        watchHistory;
    std::function<QCoro::Task<TopicChatItem>(TopicChatItem item)> saveItem;
    std::function<QCoro::Task<QString>(Topic topic, std::vector<Json> sessions, bool uploadableOnly, QString query, QString overviewText)> background;
    std::function<QString(const QString &background, const Topic &topic)> combine;
    std::function<QString(const std::optional<QString> &stored)> overviewText;
    std::function<bool(const std::optional<QString> &stored)> overviewIsUploadable;
    std::function<QCoro::Task<void>(SendRequest request, SendCallbacks callbacks)> send;
    std::function<QList<QuickPromptOption>(const Topic &topic, const std::vector<Json> &sessions)> quickPrompts;
    std::function<std::optional<QString>(const Topic &topic, const std::vector<Json> &sessions)> sessionType;
    std::function<std::optional<MeetingType>(const Topic &topic)> meetingType;
    std::function<std::vector<CustomPrompt>()> customPrompts;
    std::function<void(QString typeId, QString promptKey)> recordUsage;
    std::function<std::optional<QString>(const Topic &topic)> fileParentId;
    std::function<QCoro::Task<void>(Topic topic)> refreshNotes;
    std::function<SharedTask<void>(QString parentId)> prepareFiles;
    std::function<QCoro::Task<void>(SharedTask<void> preparation)> waitForFiles;
    PromptTranslationLookup::Source translations;
    std::function<void(QObject *context, std::function<void()> changed)> followTranslations;

    // The pane's environment over a copy of these functions.
    operator TopicChatPaneModel::Environment() const;
};

class TopicChatPaneSourcesTwin final : public TopicChatPaneModel::Sources {
public:
    using Json = TopicChatPaneModel::Json;
    explicit TopicChatPaneSourcesTwin(TopicChatPaneTwin twin) : t_(std::move(twin)) {}

    QString currentUid() override {
        if (t_.currentUid) return t_.currentUid();
        return t_.app ? t_.app->currentUid() : QString();
    }
    void followSignIn(QObject *context, std::function<void()> changed) override {
        if (t_.followSignIn) t_.followSignIn(context, std::move(changed));
        else if (t_.app) t_.app->followSignIn(context, std::move(changed));
    }
    QString newId() override {
        if (t_.newId) return t_.newId();
        return t_.app ? t_.app->newId() : QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    bool uploadableOnly() override {
        if (t_.uploadableOnly) return t_.uploadableOnly();
        return t_.app && t_.app->uploadableOnly();
    }
    std::function<void()> watchHistory(std::optional<qint64> topicId, std::optional<QString> topicFirestoreId,
                                       std::function<void(std::vector<TopicChatItem>)> onList, std::function<void(QString)> onError) override {
        if (t_.watchHistory) return t_.watchHistory(topicId, std::move(topicFirestoreId), std::move(onList), std::move(onError));
        return t_.app ? t_.app->watchHistory(topicId, std::move(topicFirestoreId), std::move(onList), std::move(onError)) : std::function<void()>();
    }
    QCoro::Task<TopicChatItem> saveItem(TopicChatItem item) override {
        if (t_.saveItem) return t_.saveItem(std::move(item));
        if (t_.app) return t_.app->saveItem(std::move(item));
        return unstored();
    }
    QCoro::Task<QString> background(Topic topic, std::vector<Json> sessions, bool uploadableOnly, QString query, QString overviewText) override {
        if (t_.background) return t_.background(std::move(topic), std::move(sessions), uploadableOnly, std::move(query), std::move(overviewText));
        if (t_.app) return t_.app->background(std::move(topic), std::move(sessions), uploadableOnly, std::move(query), std::move(overviewText));
        return noText();
    }
    QString combine(const QString &background, const Topic &topic) override {
        if (t_.combine) return t_.combine(background, topic);
        return t_.app ? t_.app->combine(background, topic) : background;
    }
    QString overviewText(const std::optional<QString> &stored) override {
        if (t_.overviewText) return t_.overviewText(stored);
        return t_.app ? t_.app->overviewText(stored) : QString();
    }
    bool overviewIsUploadable(const std::optional<QString> &stored) override {
        if (t_.overviewIsUploadable) return t_.overviewIsUploadable(stored);
        return t_.app && t_.app->overviewIsUploadable(stored);
    }
    QCoro::Task<void> send(TopicChatPaneModel::SendRequest request, TopicChatPaneModel::SendCallbacks callbacks) override {
        if (t_.send) return t_.send(std::move(request), std::move(callbacks));
        if (t_.app) return t_.app->send(std::move(request), std::move(callbacks));
        return cancelled(std::move(callbacks));
    }
    QList<QuickPromptOption> quickPrompts(const Topic &topic, const std::vector<Json> &sessions) override {
        if (t_.quickPrompts) return t_.quickPrompts(topic, sessions);
        return t_.app ? t_.app->quickPrompts(topic, sessions) : QList<QuickPromptOption>();
    }
    std::optional<QString> sessionType(const Topic &topic, const std::vector<Json> &sessions) override {
        if (t_.sessionType) return t_.sessionType(topic, sessions);
        return t_.app ? t_.app->sessionType(topic, sessions) : std::nullopt;
    }
    std::optional<MeetingType> meetingType(const Topic &topic) override {
        if (t_.meetingType) return t_.meetingType(topic);
        return t_.app ? t_.app->meetingType(topic) : std::nullopt;
    }
    std::vector<CustomPrompt> customPrompts() override {
        if (t_.customPrompts) return t_.customPrompts();
        return t_.app ? t_.app->customPrompts() : std::vector<CustomPrompt>();
    }
    void recordUsage(QString typeId, QString promptKey) override {
        if (t_.recordUsage) t_.recordUsage(std::move(typeId), std::move(promptKey));
        else if (t_.app) t_.app->recordUsage(std::move(typeId), std::move(promptKey));
    }
    std::optional<QString> fileParentId(const Topic &topic) override {
        if (t_.fileParentId) return t_.fileParentId(topic);
        return t_.app ? t_.app->fileParentId(topic) : std::nullopt;
    }
    QCoro::Task<void> refreshNotes(Topic topic) override {
        if (t_.refreshNotes) return t_.refreshNotes(std::move(topic));
        if (t_.app) return t_.app->refreshNotes(std::move(topic));
        return done();
    }
    SharedTask<void> prepareFiles(QString parentId) override {
        if (t_.prepareFiles) return t_.prepareFiles(std::move(parentId));
        return t_.app ? t_.app->prepareFiles(std::move(parentId)) : SharedTask<void>();
    }
    QCoro::Task<void> waitForFiles(SharedTask<void> preparation) override {
        if (t_.waitForFiles) return t_.waitForFiles(std::move(preparation));
        if (t_.app) return t_.app->waitForFiles(std::move(preparation));
        return done();
    }
    void followTranslations(QObject *context, std::function<void()> changed) override {
        if (t_.followTranslations) t_.followTranslations(context, std::move(changed));
        else if (t_.app) t_.app->followTranslations(context, std::move(changed));
    }

private:
    static QCoro::Task<void> done() { co_return; }
    static QCoro::Task<QString> noText() { co_return QString(); }
    static QCoro::Task<TopicChatItem> unstored() {
        throw std::runtime_error("The topic chat store is not available");
        co_return TopicChatItem{};
    }
    // Without a sender the question is withdrawn.
    static QCoro::Task<void> cancelled(TopicChatPaneModel::SendCallbacks callbacks) {
        if (callbacks.onCancelled) callbacks.onCancelled();
        co_return;
    }
    TopicChatPaneTwin t_;
};

inline TopicChatPaneTwin::operator TopicChatPaneModel::Environment() const {
    TopicChatPaneModel::Environment e(std::make_shared<TopicChatPaneSourcesTwin>(*this));
    e.translations = translations;
    return e;
}
