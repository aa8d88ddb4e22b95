#pragma once

#include "runtime/registered_service.h"
#include "runtime/shared_task.h"
#include "runtime/user_data_resettable.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class AttachmentStore;
class ClockTimer;
class EmbeddingService;
class PreferencesStore;

// Fetches the search (embedding) model without asking once the signed-in account will need it:
// it has usable attached files, or one of its topic chats grew large. Never while a live session
// owns the machine, never with short or unknown free space, never after the user declined the
// recommendation; its own download stops as soon as a session becomes busy or the account changes.
// A download the user stopped keeps automatic downloads off until the process ends. Main thread only.
class SearchModelAutoDownload : public QObject, public RegisteredService, public UserDataResettable {
    Q_OBJECT
public:
    static constexpr auto kAccountDelay = std::chrono::seconds(60);
    static constexpr qint64 kMinimumFreeMB = 346;

    struct SpaceCheck {
        bool sufficient = false;
        qint64 availableMB = -1;
    };
    struct Environment {
        std::function<EmbeddingService *()> embeddings;
        std::function<AttachmentStore *()> store;
        std::function<std::optional<QString>()> currentUserId;
        // Whether a live session (or the finalisation of a stopped one) owns the machine; absent: busy.
        std::function<bool()> sessionBusyNow;
        // The setting "file_context_prompt_dismissed"; absent: false.
        std::function<bool()> promptDismissed;
        // The storage checker's answer for a model file in a directory: whether it judged the
        // space sufficient and the free MB (units of 1,048,576 bytes); none when free space
        // cannot be read. Absent: always none.
        std::function<std::optional<SpaceCheck>(QString fileName, QString directory)> checkSpace;
        std::function<PreferencesStore *()> preferences;
        // Calls `onChange` on every change of the signed-in user id; absent: no subscription.
        std::function<QMetaObject::Connection(QObject *receiver, std::function<void()> onChange)> observeUser;
        // Calls `onChange` on every change of the live session's state; nothing while no session
        // controller is registered.
        std::function<QList<QMetaObject::Connection>(QObject *receiver, std::function<void()> onChange)> observeSession;
    };

    explicit SearchModelAutoDownload(QObject *parent = nullptr);
    SearchModelAutoDownload(Environment env, QObject *parent = nullptr);
    ~SearchModelAutoDownload() override;

    static QString searchModelBigTopicKeyFor(const QString &userId) { return QStringLiteral("search_model_big_topic_") + userId; }

    void onInit() override { start(); }
    void onClose() override;
    void start();
    // A topic chat's notes context went above 35,000 characters. Never throws.
    void noteBigTopicChat();
    QCoro::Task<void> resetUserData() override;

    // The evaluation loop now running, if any (tests await it).
    bool isEvaluating() const { return runFuture_.isValid() && !runFuture_.isReady(); }
    bool userStopped() const { return userStopped_; }

private:
    // The platform gate (PlatformInit::isSearchModelAutoDownloadSupported).
    bool supported() const;
    bool sessionBusyNow() const;
    bool promptDismissed() const;
    std::optional<QString> signedInUser() const;
    bool current(const QString &id, quint64 generation) const;
    void accountChanged();
    void forgetAccount();
    void cancelOwnDownload();
    void observeSession();
    void request();
    void onDownloadStateChanged();
    QCoro::Task<void> run();
    QCoro::Task<void> evaluate();
    QCoro::Task<bool> wanted(QString id, quint64 generation);
    // Whether there is room for the model: a known free space judged sufficient, at least 346 MB.
    QCoro::Task<bool> checkDisk();
    // Stores the account's big-topic flag (throws when the store refuses), then asks for an evaluation.
    void rememberBigTopic(const QString &id, quint64 generation);

    Environment env_;
    bool started_ = false;
    bool closed_ = false;
    std::optional<QString> accountId_;
    quint64 generation_ = 0;
    ClockTimer *accountTimer_ = nullptr;
    std::optional<QString> bigTopicAccountId_;
    bool pending_ = false;
    SharedTask<void> runFuture_;
    SharedTask<bool> ownDownload_;
    quint64 ownDownloadCount_ = 0;
    int lastDownloadState_ = -1;
    bool cancelledOwn_ = false;
    bool userStopped_ = false;
    QList<QMetaObject::Connection> sessionObserver_;
    QList<QMetaObject::Connection> subscriptions_;
    QPointer<EmbeddingService> observedEmbeddings_;
};
