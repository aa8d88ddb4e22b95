#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <firebase/value.h>

#include <chrono>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "runtime/serial_queue.h"

// A support-chat token minted for one user.
struct IntercomUserJwt {
    QString jwt;
    QString uid;
};

// The identity under which the host's support chat knows the signed-in user: a signed token from
// "mintIntercomUserJwt" handed to the chat on "com.example.dize_dedare/intercom", renewed when the
// window comes back more than 30 minutes after the last entry, and the chat's logout at sign-out.
// Work begun before a logout (a newer generation) records nothing. No token reaches a log.
class IntercomService : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kChannel = "com.example.dize_dedare/intercom";
    static constexpr std::chrono::minutes kRenewAfter{30};
    static constexpr std::chrono::seconds kEntryWatchdog{10};
    static constexpr std::chrono::seconds kMintTimeout{5};

    // Who the chat's user is and the cloud function that mints their token.
    class Identity {
    public:
        virtual ~Identity() = default;
        // "mintIntercomUserJwt" with its request map; the result map.
        virtual QCoro::Task<firebase::Map> mint(firebase::Map data) = 0;
        virtual QString currentUid() = 0;  // empty: nobody signed in
    };
    struct User {
        QString uid;
        std::optional<QString> displayName;
    };

    // Refuses a null identity.
    explicit IntercomService(std::shared_ptr<Identity> identity, QObject *parent = nullptr);

    // A token for `uid` while `uid` is still the signed-in user; none (logged) on any failure.
    static QCoro::Task<std::optional<IntercomUserJwt>> fetchIntercomUserJwt(QString platform, QString uid, std::shared_ptr<Identity> identity,
                                                                           std::chrono::milliseconds timeout = kMintTimeout);

    // Queues an entry of `user` into the chat (one at a time, in call order); true when it completed
    // for the still signed-in user, false otherwise or after 10 seconds. Never throws.
    QCoro::Task<bool> enter(User user);
    // The window came back to the foreground: renews the entered user's token when it is due.
    void handleResumed();

    // Forgets the chat's user (every entry in flight becomes stale) and logs the native chat out,
    // waiting for it. A missing native chat is a warning and a refusal of the native side an error
    // line; any other failure reaches the caller.
    QCoro::Task<void> logout();

    // Nothing in the App enters a user first; tests start from an entered user.
    void setEnteredForTesting(const QString &uid, const QDateTime &at) {
        enteredUserId_ = uid;
        lastEnteredAt_ = at;
    }

    quint64 generation() const { return generation_; }
    const std::optional<QString> &enteredUserId() const { return enteredUserId_; }
    const std::optional<QDateTime> &lastEnteredAt() const { return lastEnteredAt_; }

private:
    struct Entry;
    bool isCurrentUser(const QString &uid, quint64 generation) const;
    bool needsRefresh(const QString &uid) const;
    void arm(const std::shared_ptr<Entry> &entry);
    QCoro::Task<void> runEntry(std::shared_ptr<Entry> entry);
    QCoro::Task<void> logoutNative();

    std::shared_ptr<Identity> identity_;
    quint64 generation_ = 0;
    std::optional<QString> enteredUserId_;
    std::optional<QDateTime> lastEnteredAt_;
    SerialQueue entries_;
};
