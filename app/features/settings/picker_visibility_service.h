#pragma once

#include "runtime/registered_service.h"
#include "runtime/shared_task.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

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
    // The cloud side: the signed-in account and the documents of its regional database.
    class Cloud {
    public:
        virtual ~Cloud() = default;
        virtual QString currentUid() = 0;
        // The user's regional database is ready for this user.
        virtual bool regionReady(QString uid) = 0;
        // users/{uid}: nullopt when missing.
        virtual QCoro::Task<std::optional<QVariantMap>> userDocument(QString uid) = 0;
        // users/{uid}/settings/picker_visibility with "updatedAt" in milliseconds; nullopt when missing.
        virtual QCoro::Task<std::optional<QJsonObject>> readSettings(QString uid) = 0;
        // Sets the whole document: the map with "updatedAt" as a cloud timestamp of `updatedAtMs`.
        virtual QCoro::Task<void> writeSettings(QString uid, QJsonObject map, qint64 updatedAtMs) = 0;
    };
    // Through `accounts`' regional database, once it is open for the signed-in account (until then,
    // and without accounts, the copy stays on this device).
    static std::shared_ptr<Cloud> firebaseCloud(std::shared_ptr<AccountDatabase> accounts);

    // Refuses a null cloud.
    explicit PickerVisibilityService(std::shared_ptr<Cloud> cloud, QObject *parent = nullptr);
    ~PickerVisibilityService() override;

    void onInit() override;
    // Follows sign-in changes: adopts the new user and loads.
    void userChanged();
    // Starts a load whose failure is logged: a cloud step deferred until the account's region opened
    // is retried by the next one.
    void startLoad();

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

    // The dashboard's current meeting type and language, asked when a default is needed (installed
    // at start-up; without it, or after a null one, the dashboard contributes nothing).
    class DashboardDefaults {
    public:
        virtual ~DashboardDefaults() = default;
        // "" where the dashboard has none.
        virtual QString meetingType() = 0;
        virtual std::optional<QString> meetingLanguage() = 0;
    };
    static void setDashboardDefaults(std::shared_ptr<DashboardDefaults> source);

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

    std::shared_ptr<Cloud> cloud_;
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
