#pragma once

#include "features/attachments/attachment_neighbours.h"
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
    // What the App's settings and the storage checker say about fetching the model.
    class DownloadConditions {
    public:
        virtual ~DownloadConditions() = default;
        // The setting "file_context_prompt_dismissed".
        virtual bool promptDismissed() const = 0;
        // The storage checker's answer for a model file in a directory: whether it judged the
        // space sufficient and the free MB (units of 1,048,576 bytes); none when free space
        // cannot be read.
        virtual std::optional<SpaceCheck> checkSpace(QString fileName, QString directory) const = 0;
    };
    // The service's collaborators: the embedding service and the attachment store of this feature,
    // the preferences it keeps its flags in, and the neighbours it reads.
    struct Collaborators {
        EmbeddingService &embeddings;
        AttachmentStore &store;
        PreferencesStore &preferences;
        attachments::SignedInAccount &account;
        attachments::LiveSessionActivity &session;
        DownloadConditions &conditions;
    };

    explicit SearchModelAutoDownload(Collaborators collaborators, QObject *parent = nullptr);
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

    QPointer<EmbeddingService> embeddings_;
    QPointer<AttachmentStore> store_;
    PreferencesStore &preferences_;
    attachments::SignedInAccount &account_;
    attachments::LiveSessionActivity &session_;
    DownloadConditions &conditions_;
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
