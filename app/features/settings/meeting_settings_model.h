#pragma once

// The sessions category's state: the default session type (stored on the profile and mirrored in
// the dashboard), always quick start, keeping session audio, auto-pause after inactivity (which
// asks to turn on voice-activity detection when the on-device engine has it off) and meeting-end
// reminders. Every value belongs to its owning service; the model reads them and hands changes back.

#include "core/models/custom_session_type.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class PickerVisibilityService;

namespace settings_ports {
class DashboardChoice;
class SessionPreferences;
class SuggestionSettings;
class UserProfile;
class VoiceDetection;
}

class MeetingSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // {id, name, description}: custom types ("custom:<id>") first, then the built-in types, as
    // the pickers show them (the selected one always kept).
    Q_PROPERTY(QVariantList sessionTypes READ sessionTypes NOTIFY changed)
    Q_PROPERTY(QString selectedTypeId READ selectedTypeId NOTIFY changed)
    Q_PROPERTY(QString typeDescription READ typeDescription NOTIFY changed)
    Q_PROPERTY(bool alwaysQuickStart READ alwaysQuickStart NOTIFY changed)
    Q_PROPERTY(bool audioRecording READ audioRecording NOTIFY changed)
    Q_PROPERTY(bool autoPause READ autoPause NOTIFY changed)
    Q_PROPERTY(int autoPauseMinutes READ autoPauseMinutes NOTIFY changed)
    Q_PROPERTY(bool meetingEndPrompts READ meetingEndPrompts NOTIFY changed)
    // Live suggestions: 0 (off), 3, 4 or 5; -1 while no suggestion controller is registered.
    Q_PROPERTY(int feedbackFrequency READ feedbackFrequency NOTIFY changed)
    Q_PROPERTY(bool suggestionAlerts READ suggestionAlerts NOTIFY changed)
public:
    // What the sessions category reads and changes of the App. The App's is made over the installed
    // services (one not installed is none, and its values show their defaults); tests script their own.
    class Sources {
    public:
        virtual ~Sources() = default;
        virtual QString currentUid() const = 0;
        // Each none when the App has not installed it.
        virtual settings_ports::DashboardChoice *dashboard() const = 0;
        virtual settings_ports::SessionPreferences *sessionSettings() const = 0;
        virtual settings_ports::SuggestionSettings *feedback() const = 0;
        virtual void openSuggestionsHelp() = 0;
        virtual QList<CustomSessionType> customTypes() const = 0;
        // The picker store: saved default custom id, its default type, the picker filter (the ids
        // shown of `ids`), and the hand-over of a new default.
        virtual std::optional<QString> savedDefaultCustomId() const = 0;
        virtual std::optional<QString> defaultSessionType() const = 0;
        virtual QStringList visibleTypeIds(QStringList ids, QString selectedId) const = 0;
        virtual void setSavedDefault(QString uid, QString type, std::optional<QString> customId) = 0;
        // users/{uid}: "preferredMeetingType" and "preferredCustomSessionTypeId" (none deletes it).
        virtual QCoro::Task<void> storeDefault(QString uid, QString type, std::optional<QString> customId) = 0;
        virtual bool audioRecordingEnabled() const = 0;
        // True when the value changed.
        virtual bool setAudioRecordingEnabled(bool value) = 0;
        // The on-device engine is selected with voice-activity detection off.
        virtual bool vadNeeded() const = 0;
        virtual QCoro::Task<void> enableVad() = 0;
        virtual void successToast(QString title, QString text) = 0;
        virtual void infoToast(QString title, QString text) = 0;
        virtual void errorToast(QString title, QString text) = 0;
    };
    // The App's services the screens' models use; start-up installs them once.
    struct AppServices {
        QPointer<settings_ports::DashboardChoice> dashboard;
        QPointer<settings_ports::SessionPreferences> sessionSettings;
        QPointer<settings_ports::SuggestionSettings> feedback;
        QPointer<settings_ports::UserProfile> users;
        QPointer<settings_ports::VoiceDetection> voiceDetection;
        QPointer<PickerVisibilityService> pickers;
    };
    static void setAppServices(AppServices services);
    static std::unique_ptr<Sources> appSources();

    explicit MeetingSettingsModel(QObject *parent = nullptr);
    // `sources` must not be null.
    MeetingSettingsModel(std::unique_ptr<Sources> sources, QObject *parent = nullptr);

    QVariantList sessionTypes() const;
    QString selectedTypeId() const;
    QString typeDescription() const;
    bool alwaysQuickStart() const;
    bool audioRecording() const;
    bool autoPause() const;
    int autoPauseMinutes() const;
    bool meetingEndPrompts() const;
    int feedbackFrequency() const;
    bool suggestionAlerts() const;

    Q_INVOKABLE void chooseSessionType(const QString &id);
    QCoro::Task<void> updateMeetingType(QString id);
    Q_INVOKABLE void setAlwaysQuickStart(bool value);
    Q_INVOKABLE void setAudioRecording(bool value);
    Q_INVOKABLE void setAutoPause(bool value);
    QCoro::Task<void> turnAutoPause(bool value);
    Q_INVOKABLE void setAutoPauseMinutes(double value);
    Q_INVOKABLE void setMeetingEndPrompts(bool value);
    Q_INVOKABLE void setFeedbackFrequency(int value);
    Q_INVOKABLE void setSuggestionAlerts(bool value);
    Q_INVOKABLE void openSuggestionsHelp();
    // The dialog's answer to vadConfirmationRequested.
    Q_INVOKABLE void answerVad(bool enable);

signals:
    void changed();
    // The view asks the voice-activity question and answers through answerVad().
    void vadConfirmationRequested();
    void vadAnswered(bool enable);

private:
    std::optional<CustomSessionType> findCustom(const QString &id) const;
    void follow();

    std::unique_ptr<Sources> sources_;
    QPointer<settings_ports::DashboardChoice> followedDashboard_;
    QPointer<settings_ports::SessionPreferences> followedSettings_;
    QPointer<settings_ports::SuggestionSettings> followedFeedback_;
};
