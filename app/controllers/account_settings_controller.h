#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <set>

#include <qcoro/qcorotask.h>

#include "main/service_registry.h"
#include "runtime/user_data_resettable.h"

namespace firebase {
class Firestore;
}

// The signed-in account's settings behind the account settings screen: the recap e-mail options,
// the AI cloud-processing permission and iCloud audio sync from `users/{uid}`, written straight to
// the profile document. A switch whose write fails shows its saved value again. Every write is
// counted, so a reset can wait for them; all of it is dropped at sign-out. Main thread only.
class AccountSettingsController : public QObject, public RegisteredService, public UserDataResettable {
    Q_OBJECT
    Q_PROPERTY(bool autoRecapEnabled READ autoRecapEnabled NOTIFY settingsChanged)
    Q_PROPERTY(bool autoMinutesEnabled READ autoMinutesEnabled NOTIFY settingsChanged)
    Q_PROPERTY(bool detailedNotesEmail READ detailedNotesEmail NOTIFY settingsChanged)
    Q_PROPERTY(bool removeRecapBranding READ removeRecapBranding NOTIFY settingsChanged)
    Q_PROPERTY(bool iCloudAudioSyncEnabled READ iCloudAudioSyncEnabled NOTIFY settingsChanged)
    Q_PROPERTY(bool aiCloudProcessingEnabled READ aiCloudProcessingEnabled NOTIFY settingsChanged)
    Q_PROPERTY(QString recapEmail READ recapEmail WRITE setRecapEmail NOTIFY settingsChanged)
    Q_PROPERTY(QString email READ email NOTIFY settingsChanged)
    Q_PROPERTY(QString name READ name NOTIFY settingsChanged)
public:
    struct AiProcessingForAccount {
        bool enabled = true;
        QString uid;
        bool operator==(const AiProcessingForAccount &) const = default;
    };
    struct EmailValidation {
        bool isValid = false;
        QStringList emails;
        QString error;
    };

    // `database`: the one to use (tests); none asks the regional accessor at every use.
    explicit AccountSettingsController(QObject *parent = nullptr);
    explicit AccountSettingsController(firebase::Firestore *database, QObject *parent = nullptr);
    ~AccountSettingsController() override;

    void onInit() override;
    void onClose() override;
    Q_INVOKABLE void onRegionalServiceReady();

    bool autoRecapEnabled() const { return autoRecap_; }
    bool autoMinutesEnabled() const { return autoMinutes_; }
    bool detailedNotesEmail() const { return detailedNotes_; }
    bool removeRecapBranding() const { return removeBranding_; }
    bool iCloudAudioSyncEnabled() const { return iCloudAudioSync_; }
    bool aiCloudProcessingEnabled() const { return aiCloudProcessing_; }
    const std::optional<AiProcessingForAccount> &aiCloudProcessingForAccount() const { return aiForAccount_; }
    QString recapEmail() const { return recapEmail_; }
    void setRecapEmail(const QString &text);
    QString email() const { return email_; }
    QString name() const { return name_; }
    bool isDeletingAccount() const { return deleting_; }
    // While set, nothing of this controller is written to the cloud (an account deletion runs).
    void setDeletingAccount(bool deleting) { deleting_ = deleting; }

    QCoro::Task<void> loadUserData();
    // Each switch writes one field; the caught ones show a toast on failure. Every switch shows the
    // saved value again when its write fails.
    QCoro::Task<void> toggleAutoRecap(bool value);
    QCoro::Task<void> toggleAutoMinutes(bool value);
    QCoro::Task<void> toggleDetailedNotesEmail(bool value);
    QCoro::Task<void> toggleRemoveRecapBranding(bool value);
    QCoro::Task<void> toggleICloudAudioSync(bool value);
    QCoro::Task<void> saveRecapEmail();
    static EmailValidation validateEmailAddresses(const QString &text);
    // Stores the AI cloud-processing choice of an account (document and the local mirror).
    QCoro::Task<void> setAiCloudProcessingForAccount(QString uid, bool enabled);

    // Sign-out here, or on every device; refused while a recording runs.
    QCoro::Task<void> signOut();
    QCoro::Task<void> signOutAllDevices();
    Q_INVOKABLE void requestSignOut();
    Q_INVOKABLE void requestSignOutAllDevices();
    // Whether a recording is running (the audio manager's state); replaceable in tests.
    void setRecordingProbe(std::function<bool()> probe) { recordingProbe_ = std::move(probe); }

    QCoro::Task<void> drainDirectSettingsWrites();
    QCoro::Task<void> resetUserData() override;

    static QString mirrorKeyFor(const QString &uid);

signals:
    void settingsChanged();
    // The last running cloud write of this controller ended.
    void writesIdle();

private:
    firebase::Firestore &database() const;
    QString signedInUid() const;
    bool writesBlocked() const { return deleting_ || serverDeletionStarted_; }
    QCoro::Task<void> trackWrite(QCoro::Task<void> write);
    QCoro::Task<void> writeField(QString field, bool value);
    // The shared shape of a switch: shows `value`, writes it, shows the saved value again on failure.
    QCoro::Task<void> toggle(bool AccountSettingsController::*member, QString field, bool value, QString success,
                             QString errorLog, QString errorText, bool rethrow);
    bool isRecording() const;

    firebase::Firestore *database_ = nullptr;
    bool autoRecap_ = false;
    bool autoMinutes_ = false;
    bool detailedNotes_ = false;
    bool removeBranding_ = false;
    bool iCloudAudioSync_ = false;
    bool aiCloudProcessing_ = true;
    std::optional<AiProcessingForAccount> aiForAccount_;
    QString name_, email_, recapEmail_;
    quint64 loadGeneration_ = 0;
    bool closed_ = false;
    bool deleting_ = false;
    bool serverDeletionStarted_ = false;
    int runningWrites_ = 0;
    std::function<bool()> recordingProbe_;
};
