#pragma once

#include "runtime/registered_service.h"
#include "runtime/shared_task.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class AccountDatabase;
class SerialQueue;

// Which session languages, session types and quick prompts the pickers show. Immutable.
struct PickerVisibility {
    // Absent: every language. Never an empty list (normalised on read and write).
    std::optional<QStringList> shownSessionLanguages;
    // By visibility id: a built-in type's id, or a custom type's bare id.
    QStringList hiddenSessionTypes;
    // Session type id → stable ids of its hidden quick prompts.
    QMap<QString, QStringList> hiddenQuickPrompts;

    QStringList hiddenPromptsFor(const QString &sessionType) const { return hiddenQuickPrompts.value(sessionType); }
    // "shownSessionLanguages" (list or null), "hiddenSessionTypes", "hiddenQuickPrompts".
    QJsonObject toJson() const;
    // Unknown language codes, the pickers' own entries and wrongly typed values are dropped.
    static PickerVisibility fromMap(const QJsonObject &map, const QStringList &languageCodes);
    friend bool operator==(const PickerVisibility &a, const PickerVisibility &b) {
        return a.shownSessionLanguages == b.shownSessionLanguages && a.hiddenSessionTypes == b.hiddenSessionTypes &&
               a.hiddenQuickPrompts == b.hiddenQuickPrompts;
    }
};

// The id without a leading "custom:".
QString sessionTypeVisibilityId(const QString &id);
// The compact JSON text of [sessionType, shortPrompt].
QString stablePromptId(const QString &sessionType, const QString &shortPrompt);
// The entries a session-type picker shows, in order: the create and customise entries, the kept
// ids, and every id whose visibility id is not hidden.
QStringList visibleSessionTypes(const QStringList &ids, const QStringList &hidden, const QStringList &keep);
// The language codes a picker shows, in table order: all when `shown` is absent or empty.
QStringList visibleSessionLanguages(const QStringList &tableCodes, const std::optional<QStringList> &shown,
                                    const QStringList &keep);

// The per-user picker visibility: a local copy in the preferences for instant use, mirrored to the
// cloud document users/{uid}/settings/picker_visibility and reconciled by "updatedAt" (newer wins,
// ties keep the copy in hand). Also carries the user's default session type.
class PickerVisibilityService : public QObject, public RegisteredService {
    Q_OBJECT
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
public:
    // The cloud side, as functions so that tests can point them at a fake.
    struct Cloud {
        std::function<QString()> currentUid;
        // The user's regional database is ready for this user.
        std::function<bool(QString uid)> regionReady;
        // users/{uid}: nullopt when missing.
        std::function<QCoro::Task<std::optional<QVariantMap>>(QString uid)> userDocument;
        // users/{uid}/settings/picker_visibility with "updatedAt" in milliseconds; nullopt when missing.
        std::function<QCoro::Task<std::optional<QJsonObject>>(QString uid)> readSettings;
        // Sets the whole document: the map with "updatedAt" as a cloud timestamp of `updatedAtMs`.
        std::function<QCoro::Task<void>(QString uid, QJsonObject map, qint64 updatedAtMs)> writeSettings;
    };
    // Through `accounts`' regional database, once it is open for the signed-in account; none: the
    // App's account database that start-up installs (until then the copy stays on this device).
    static Cloud firebaseCloud(std::shared_ptr<AccountDatabase> accounts);
    static void setAppAccounts(std::shared_ptr<AccountDatabase> accounts);

    explicit PickerVisibilityService(QObject *parent = nullptr);
    PickerVisibilityService(Cloud cloud, QObject *parent = nullptr);
    ~PickerVisibilityService() override;

    // The registered service (created and registered when missing), with a load started.
    static PickerVisibilityService &instance();

    void onInit() override;
    // Follows sign-in changes: adopts the new user and loads.
    void userChanged();

    const PickerVisibility &visibility() const { return visibility_; }
    bool loaded() const { return loaded_; }
    std::optional<QString> savedDefaultSessionType() const { return savedDefaultType_; }
    std::optional<QString> savedDefaultCustomSessionTypeId() const { return savedDefaultCustomId_; }
    qint64 updateTime() const { return updatedAt_; }

    QCoro::Task<void> ensureLoaded();
    QCoro::Task<void> ensureCacheLoaded();
    QCoro::Task<void> save(PickerVisibility value);
    QCoro::Task<void> setPromptHidden(QString sessionType, QString stablePromptId, bool hidden);
    void setSavedDefaultSessionType(const QString &uid, const QString &sessionType,
                                    const std::optional<QString> &customSessionTypeId);

    // The dashboard's current meeting type and language, asked when a default is needed (set at start-up;
    // without it the dashboard contributes nothing).
    struct DashboardDefaults {
        std::function<QString()> meetingType;
        std::function<std::optional<QString>()> meetingLanguage;
    };
    static void setDashboardDefaults(DashboardDefaults source);

    // The default type the pickers always keep: "custom:<id>", the saved type, or the dashboard's.
    std::optional<QString> defaultSessionType() const;
    std::optional<QString> defaultSessionLanguage() const;
    QStringList filterTypes(const QStringList &ids, const QString &selectedId) const;

    static QString preferenceKey(const QString &uid) { return QStringLiteral("picker_visibility:") + uid; }

signals:
    void visibilityChanged();
    void loadedChanged();
    void defaultsChanged();

private:
    QString signedInUid() const;
    void setUid(const QString &uid);
    bool owns(const QString &uid, quint64 generation) const;
    void setLoaded(bool loaded);
    void setVisibility(PickerVisibility value);
    QCoro::Task<void> load(QString uid, quint64 generation);
    QCoro::Task<void> writeCache(QString uid, QJsonObject map);
    QCoro::Task<void> writeCloud(QString uid, quint64 generation, QJsonObject map, qint64 updatedAt);
    QJsonObject withTime(const QJsonObject &map, qint64 updatedAt) const;

    Cloud cloud_;
    PickerVisibility visibility_;
    bool loaded_ = false;
    std::optional<QString> savedDefaultType_;
    std::optional<QString> savedDefaultCustomId_;
    QString uid_;
    quint64 generation_ = 0;
    QString cacheLoadedUid_;
    QString cloudLoadedUid_;
    qint64 updatedAt_ = 0;
    SharedTask<void> running_;
    SerialQueue *cacheWrites_;
    SerialQueue *cloudWrites_;
};
