#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "runtime/serial_queue.h"
#include "runtime/shared_task.h"
#include "runtime/user_data_resettable.h"
#include "core/config/settings_enums.h"

class PreferencesStore;
class Settings;
namespace firebase {
class Firestore;
}

// The account's cloud-processing permission, as the account settings hold it.
struct AiPermissionRecord {
    bool enabled = true;
    QString uid;
    bool operator==(const AiPermissionRecord &) const = default;
};

// Where the controller reads that permission: the current record (nullopt while nobody is signed
// in) and a subscription to its changes (called with a context object that owns the connections).
class AiPermissionFeed {
public:
    virtual ~AiPermissionFeed() = default;
    virtual std::optional<AiPermissionRecord> current() = 0;
    virtual QList<QMetaObject::Connection> subscribe(QObject *context, std::function<void()> changed) = 0;
};

// One account's stored AI processing choice.
struct AiProcessingPreference {
    AiProcessingMode mode = AiProcessingMode::Off;
    std::optional<qint64> pccConsentVersion;
    bool operator==(const AiProcessingPreference &) const = default;

    // {"mode": name, "pccConsentVersion": version or null}
    QString encode() const;
    // Throws std::invalid_argument("Invalid AI processing preference") for anything malformed.
    static AiProcessingPreference decode(const QString &text);
};

// The signed-in account's AI processing choice: where language-model work may run, whether that
// choice may be used now (isAuthorized), and a generation that changes whenever the account, the
// choice or its authorisation changes, so gateways made for an earlier state refuse work.
class AiProcessingController : public QObject, public UserDataResettable {
    Q_OBJECT
    Q_PROPERTY(QString modeName READ modeName NOTIFY changed)
    Q_PROPERTY(bool accountLoaded READ accountLoaded NOTIFY changed)
public:
    static constexpr qint64 kPccConsentVersion = 1;
    static constexpr const char *kLegacySnapshotKey = "local_llm_enabled_legacy_snapshot_v1";
    static constexpr const char *kLegacyKey = "local_llm_enabled";

    AiProcessingController(std::function<QCoro::Task<void>()> cancelAiRequests,
                           std::function<QCoro::Task<void>(QString uid, bool enabled)> setAiCloudProcessing,
                           QObject *parent = nullptr);
    ~AiProcessingController() override;

    std::optional<AiProcessingMode> mode() const { return mode_; }
    const std::optional<QString> &uid() const { return uid_; }
    std::optional<bool> cloudPermission() const { return cloudPermission_; }
    const std::optional<AiProcessingPreference> &preference() const { return preference_; }
    quint64 generation() const { return generation_; }
    bool isAuthorized() const;

    // "off", "local", "pcc", "cloud", or empty while no mode is set.
    QString modeName() const;
    bool accountLoaded() const { return uid_.has_value(); }

    // Follows the feed's permission from now on; fails with std::invalid_argument for a null feed.
    QCoro::Task<void> observePermissions(std::shared_ptr<AiPermissionFeed> feed);
    QCoro::Task<void> acceptPermission(std::optional<AiPermissionRecord> record);
    QCoro::Task<void> loadAccount(QString uid, bool enabled);
    // Throws std::logic_error ("AI processing account is unresolved", "PCC consent is required",
    // "Could not save AI processing selection") or the account setting's error.
    QCoro::Task<void> select(AiProcessingMode mode, bool pccConsentAccepted);
    QCoro::Task<void> resetUserData() override;
    void onClose();

    // The preferences store used (the App's unless a test gives one).
    void setPreferencesStore(PreferencesStore *store) { prefs_ = store; }

signals:
    void changed();

private:
    // The queued steps of an account load and of a saved choice (coroutines take values only).
    static QCoro::Task<void> loadOperation(QPointer<AiProcessingController> self, quint64 token, QString uid, bool enabled,
                                           SharedTask<void> cancellation);
    static QCoro::Task<void> saveOperation(QPointer<AiProcessingController> self, quint64 token, QString uid,
                                           AiProcessingPreference next, SharedTask<void> cancellation);
    bool current(quint64 token, const std::optional<QString> &uid) const { return generation_ == token && uid_ == uid; }
    std::optional<AiProcessingMode> effectiveMode(const AiProcessingPreference &p) const;
    PreferencesStore &prefs() const;
    void bump();
    void stopWatching();

    std::function<QCoro::Task<void>()> cancelAiRequests_;
    std::function<QCoro::Task<void>(QString, bool)> setAiCloudProcessing_;
    std::optional<AiProcessingMode> mode_;
    std::optional<QString> uid_;
    std::optional<bool> cloudPermission_;
    std::optional<AiProcessingPreference> preference_;
    quint64 generation_ = 0;
    SerialQueue chain_;
    QList<QMetaObject::Connection> watcher_;
    PreferencesStore *prefs_ = nullptr;
};

// The session route record {configured, modelId}: "local", "pcc", "cloud" (the portkey and vertex
// routes) or "disabled", and the selected local model for the local route.
struct SessionLlmIntent {
    QString configured;
    std::optional<QString> modelId;
    bool operator==(const SessionLlmIntent &) const = default;
};
SessionLlmIntent sessionLlmIntentFor(const QString &route, const QString &selectedLocalModel);

// Records under which AI route a session started: merges {configured, modelId, recordedAt} into
// users/{uid}/sessions/{sessionId}/llm/state of `database` (the user's regional one; nothing happens
// without one, or when the session or the user is empty). Failures are logged, never passed on.
QCoro::Task<void> recordSessionLlmIntent(QString sessionId, QString uid, firebase::Firestore *database,
                                         Settings *settings = nullptr);
