#pragma once

// What sibling features may use of the settings feature: the help centre's articles, opened in the
// user's language.
#include "features/settings/help_ports.h"

#include "core/models/meeting_type.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <chrono>

#include <qcoro/qcorotask.h>

#include <firebase/firestore.h>

// What the settings screens need of the App's other services, each narrowed to the operations a
// screen calls. The shell implements them over the App's services; each is a QObject owned by the
// service it stands for, so a screen sees it go when the service goes.
namespace settings_ports {

// This installation's identifier, as the help and legal category shows and resets it.
class DeviceIdentity : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QCoro::Task<QString> deviceId() = 0;
    // Asks the user, then replaces the identifier; true when replaced.
    virtual QCoro::Task<bool> confirmAndResetDeviceId() = 0;
};

// The App's tray icon, as the system category switches it, and the orderly quit it offers.
class TrayControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isShown() const = 0;
    // Whether the desktop shows tray icons at all.
    virtual bool isAvailable() const = 0;
    // Throws when the icon cannot be installed (the cause is logged).
    virtual void show() = 0;
    virtual void hide() = 0;
    // Stops a live session first.
    virtual QCoro::Task<void> quit() = 0;

signals:
    // isAvailable's answer changed.
    void availabilityChanged();
};

// The live suggestions' settings the sessions category shows and changes.
class SuggestionSettings : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // 0 (off), 3, 4 or 5; other values are ignored.
    virtual int frequency() const = 0;
    virtual void setFrequency(int value) = 0;
    virtual bool alerts() const = 0;
    virtual QCoro::Task<void> setAlerts(bool value) = 0;

signals:
    // The frequency or the alerts changed.
    void changed();
};

// The dashboard's session type and meeting language, as the settings screens show and change them.
class DashboardChoice : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The built-in session types it offers, and the one chosen.
    virtual const QList<MeetingType> &meetingTypes() const = 0;
    virtual const MeetingType &currentMeetingType() const = 0;
    virtual QCoro::Task<void> setCurrentMeetingType(MeetingType type) = 0;
    // Empty while unknown.
    virtual QString currentMeetingLanguage() const = 0;
    // Its texts follow the interface language `code`.
    virtual QCoro::Task<void> updateTranslations(QString code) = 0;

signals:
    void meetingTypesChanged();
    void currentMeetingTypeChanged();
};

// The live session's own settings the sessions category shows and changes. Each change publishes
// the value first, then stores it; a failed write fails the task.
class SessionPreferences : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool alwaysQuickStart() const = 0;
    virtual QCoro::Task<void> setAlwaysQuickStart(bool enabled) = 0;
    virtual bool autoPauseEnabled() const = 0;
    virtual QCoro::Task<void> setAutoPauseEnabled(bool enabled) = 0;
    virtual int autoPauseMinutes() const = 0;
    virtual QCoro::Task<void> setAutoPauseMinutes(int minutes) = 0;
    virtual bool meetingEndPromptsEnabled() const = 0;
    virtual QCoro::Task<void> setMeetingEndPromptsEnabled(bool enabled) = 0;

signals:
    // Any of the values changed.
    void changed();
};

// The signed-in user's profile document as the settings screens write and read it: the two
// languages, the session type default and the API key's presence.
class UserProfile : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The interface language the App follows now ("en" until the profile says otherwise).
    virtual QString currentLanguage() const = 0;
    virtual QCoro::Task<void> storeInterfaceLanguage(QString uid, QString code) = 0;
    virtual QCoro::Task<void> storeMeetingLanguage(QString uid, QString code) = 0;
    virtual QCoro::Task<firebase::DocumentSnapshot> userDocument(QString uid) = 0;
    virtual QCoro::Task<void> updateUserDocument(QString uid, firebase::Map fields) = 0;
};

// The account's settings the general and automation categories show and change: the first name,
// the stored languages and the recap e-mails. The automation screen binds to the properties.
class AccountSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool autoRecapEnabled READ autoRecapEnabled NOTIFY changed)
    Q_PROPERTY(bool autoMinutesEnabled READ autoMinutesEnabled NOTIFY changed)
    Q_PROPERTY(bool detailedNotesEmail READ detailedNotesEmail NOTIFY changed)
    Q_PROPERTY(bool removeRecapBranding READ removeRecapBranding NOTIFY changed)
    Q_PROPERTY(QString recapEmail READ recapEmail WRITE setRecapEmail NOTIFY changed)
public:
    using QObject::QObject;
    virtual QString name() const = 0;
    // Stores the first name, then shows it as the account's name.
    virtual QCoro::Task<void> storeFirstName(QString uid, QString name) = 0;
    virtual QCoro::Task<QString> interfaceLanguage() = 0;
    virtual QCoro::Task<QString> meetingLanguage() = 0;

    virtual bool autoRecapEnabled() const = 0;
    virtual bool autoMinutesEnabled() const = 0;
    virtual bool detailedNotesEmail() const = 0;
    virtual bool removeRecapBranding() const = 0;
    virtual QString recapEmail() const = 0;
    // The address being edited; saveRecapEmail() stores it.
    virtual void setRecapEmail(const QString &text) = 0;
    virtual QCoro::Task<void> setAutoRecap(bool value) = 0;
    virtual QCoro::Task<void> saveRecapEmail() = 0;
    virtual QCoro::Task<void> setRemoveRecapBranding(bool value) = 0;
    virtual QCoro::Task<void> setAutoMinutes(bool value) = 0;
    virtual QCoro::Task<void> setDetailedNotesEmail(bool value) = 0;

signals:
    // Any of the values changed.
    void changed();
};

// The on-device engine's voice-activity detection, as the sessions category asks to turn it on
// for auto-pause. The shell implements it over the speech provider manager.
class VoiceDetection : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The on-device engine is the selected provider and its voice-activity detection is off.
    virtual bool offOnSelectedOnDeviceEngine() const = 0;
    // Turns it on in the on-device engine's stored configuration; a failed write fails the task.
    virtual QCoro::Task<void> enable() = 0;
};

// The account's cloud-sync switch as the privacy category shows and flips it.
class CloudSyncSwitch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool enabled() const = 0;
    virtual bool saving() const = 0;
    // The team enforces the setting: the switch cannot be changed here.
    virtual bool lockedByTeam() const = 0;
    // "orgCloudSyncEnforcedOn", "orgCloudSyncEnforcedOff" or empty.
    virtual QString lockTextKey() const = 0;
    virtual QCoro::Task<void> setEnabled(bool enabled) = 0;

signals:
    // Any of the values changed.
    void changed();
};

// The account's custom vocabulary as the personalization category shows and edits it. Each change
// is stored by the vocabulary's owner, which lets the personalization sync take it on.
class Vocabulary : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isLoading() const = 0;
    virtual bool isEnabled() const = 0;
    virtual QString errorMessage() const = 0;
    virtual QStringList sortedTerms() const = 0;
    virtual int totalTerms() const = 0;
    virtual int maxTerms() const = 0;
    // Each answers whether the change was made.
    virtual QCoro::Task<bool> setEnabled(bool enabled) = 0;
    virtual QCoro::Task<bool> addTerm(QString term) = 0;
    virtual QCoro::Task<bool> removeTerm(QString term) = 0;
    virtual QCoro::Task<bool> clearAll() = 0;
    // The import's outcome: "success" (bool), then "addedCount" (int) or "error" (text).
    virtual QCoro::Task<QVariantMap> importText(QString text) = 0;
    // The terms as one text, for the clipboard.
    virtual QString exportText() const = 0;

signals:
    // The terms, the switch, the loading state or the error changed.
    void changed();
};

// One HTTPS POST to the App's public API, bounded in time and size, no redirects, TLS verification
// always on. The shell implements it over the App's HTTPS client.
struct ApiAnswer {
    int status = 0;  // 0 when no HTTP answer arrived
    QByteArray body;
    bool timedOut = false;
};
class ApiHttps {
public:
    virtual ~ApiHttps() = default;
    // A JSON `body` with `bearer` as the authorisation; `limit` for the answer to begin, then again
    // for its body. Never throws for network failures.
    virtual QCoro::Task<ApiAnswer> postJson(QUrl url, QByteArray bearer, QByteArray body, std::chrono::milliseconds limit) = 0;
};

}  // namespace settings_ports
