#pragma once

#include "runtime/service_registry.h"
#include "core/models/meeting_type.h"
#include "core/models/prompt_translation.h"
#include "core/session/session_type_selection.h"
#include "features/topics/topic_ports.h"
#include "runtime/async_event.h"
#include "runtime/user_data_resettable.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

// What a quick start does in the present state.
enum class QuickStartAction { ShowActiveSnackbar, ResumePaused, IgnoreResumeInFlight, FallBackToDialog, StartWithDefaults };

// The long-lived service behind the main window: the page shown, the signed-in user's meeting
// language, the built-in session types in the app language, the user's current session type, and
// the start, quick start and stop of live sessions from the user interface.
class DashboardController : public QObject, public RegisteredService, public UserDataResettable {
    Q_OBJECT
    Q_PROPERTY(int navigationIndex READ navigationIndex WRITE setNavigationIndex NOTIFY navigationIndexChanged)
    Q_PROPERTY(bool firstRunCheckDone READ firstRunCheckDone NOTIFY firstRunCheckDoneChanged)
    Q_PROPERTY(QString currentMeetingLanguage READ currentMeetingLanguage NOTIFY currentMeetingLanguageChanged)
    Q_PROPERTY(QVariantList meetingTypes READ meetingTypesVariant NOTIFY meetingTypesChanged)
    Q_PROPERTY(QVariantMap currentMeetingType READ currentMeetingTypeVariant NOTIFY currentMeetingTypeChanged)
    Q_PROPERTY(QVariantMap selectedMeetingType READ selectedMeetingTypeVariant NOTIFY selectedMeetingTypeChanged)
public:
    // Pages of the main window, by navigation index.
    enum Page { Chat = 0, Sessions = 1, Topics = 2, Highlights = 3, Home = 4, SettingsPage = 5 };
    Q_ENUM(Page)
    static constexpr int kPageCount = 6;
    static constexpr int kQuickStartHintLimit = 3;
    static constexpr int kPausedRestoreToastDelayMs = 500;
    static constexpr int kDatabaseReadyLimitMs = 10'000;

    // What the dashboard reads and drives of the rest of the App. The defaults (DefaultSources)
    // are a signed-out App over the registered history store and live session; start-up's are
    // the shell's; tests script their own.
    class Sources {
    public:
        virtual ~Sources() = default;
        // The signed-in user id; empty when signed out.
        virtual QString currentUid() = 0;
        // The user's regional database is ready.
        virtual bool regionalReady() = 0;
        // The user's app-language code.
        virtual QCoro::Task<QString> userLanguage(QString uid) = 0;
        // The user document users/{uid}; nullopt when it does not exist.
        virtual QCoro::Task<std::optional<QVariantMap>> userDocument(QString uid) = 0;
        // The signed-in user's meeting language ("en" when signed out).
        virtual QCoro::Task<QString> meetingLanguage() = 0;
        // Cached translations of the built-in types; and the request that fills the cache.
        virtual QList<MeetingTypeTranslation> cachedTranslations(QString code) = 0;
        virtual QCoro::Task<void> requestTranslations(QString code) = 0;
        // The session history store's database is open; and a wait for that.
        virtual bool databaseReady() = 0;
        virtual QCoro::Task<void> databaseReadyWait() = 0;
        // A stored session by local id, only when it belongs to the signed-in user, made the session
        // history store's current session; nullopt when there is no such session; throws when it
        // cannot tell.
        virtual QCoro::Task<std::optional<QVariantMap>> loadOwnSession(qint64 id) = 0;
        // Restores the chat of a paused session (failures are logged by the caller).
        virtual QCoro::Task<void> restoreChatHistory(QVariantMap session) = 0;
        // The app's version text.
        virtual QCoro::Task<QString> appVersion() = 0;
        // The first evaluation of the managed default speech engine, after the first frame.
        virtual QCoro::Task<void> evaluateDesktopSpeechDefault() = 0;
        // Hands the user's default custom session type to the picker visibility store.
        virtual void savedDefaultSessionType(QString uid, QString sessionType, QString customSessionTypeId) = 0;
        // The remote text "version_updates" ("" when remote configuration is unavailable).
        virtual QString versionUpdates() = 0;
        // The live session controller's start with the resolved session type and the meeting language.
        virtual QCoro::Task<void> startSession(SessionTypeSelection sessionType, QString meetingLanguage) = 0;
        // The picker visibility store's default custom session type id (none: no default), and the
        // custom session types as their controller lists them now (empty: none).
        virtual std::optional<QString> defaultCustomSessionTypeId() = 0;
        virtual QList<CustomSessionType> listedCustomSessionTypes() = 0;
        // The id of the session history store's current session (nullopt when none); and making its
        // selected session the current one (true) or none (false).
        virtual std::optional<QString> currentSessionId() = 0;
        virtual void selectSession(bool current) = 0;
        // The listed topic with this local id (the topic dialog's created topic); none when not listed.
        virtual std::optional<Topic> listedTopic(qint64 localId) = 0;
        // A listed team topic of the member's organisation by its id.
        virtual std::optional<Topic> listedTeamTopic(QString teamTopicId) = 0;
    };
    // Signed out, "en", nothing cached or listed, the registered history store and live session.
    class DefaultSources : public Sources {
    public:
        QString currentUid() override;
        bool regionalReady() override;
        QCoro::Task<QString> userLanguage(QString uid) override;
        QCoro::Task<std::optional<QVariantMap>> userDocument(QString uid) override;
        QCoro::Task<QString> meetingLanguage() override;
        QList<MeetingTypeTranslation> cachedTranslations(QString code) override;
        QCoro::Task<void> requestTranslations(QString code) override;
        bool databaseReady() override;
        QCoro::Task<void> databaseReadyWait() override;
        QCoro::Task<std::optional<QVariantMap>> loadOwnSession(qint64 id) override;
        QCoro::Task<void> restoreChatHistory(QVariantMap session) override;
        QCoro::Task<QString> appVersion() override;
        QCoro::Task<void> evaluateDesktopSpeechDefault() override;
        void savedDefaultSessionType(QString uid, QString sessionType, QString customSessionTypeId) override;
        QString versionUpdates() override;
        QCoro::Task<void> startSession(SessionTypeSelection sessionType, QString meetingLanguage) override;
        std::optional<QString> defaultCustomSessionTypeId() override;
        QList<CustomSessionType> listedCustomSessionTypes() override;
        std::optional<QString> currentSessionId() override;
        void selectSession(bool current) override;
        std::optional<Topic> listedTopic(qint64 localId) override;
        std::optional<Topic> listedTeamTopic(QString teamTopicId) override;
    };
    static std::shared_ptr<Sources> defaultSources();

    explicit DashboardController(QObject *parent = nullptr);
    explicit DashboardController(std::shared_ptr<Sources> sources, QObject *parent = nullptr);
    ~DashboardController() override;

    // Registration starts getAppVersion() and init() without waiting.
    void onInit() override;

    int navigationIndex() const { return navigationIndex_; }
    // An index outside the page list is refused with an error log.
    void setNavigationIndex(int index);
    bool firstRunCheckDone() const { return firstRunCheckDone_; }
    QString currentMeetingLanguage() const { return currentMeetingLanguage_; }
    const QList<MeetingType> &meetingTypes() const { return meetingTypes_; }
    const MeetingType &currentMeetingType() const { return currentMeetingType_; }
    const MeetingType &selectedMeetingType() const { return selectedMeetingType_; }
    QString currentAppVersion() const { return currentAppVersion_; }
    QVariantList meetingTypesVariant() const;
    QVariantMap currentMeetingTypeVariant() const { return currentMeetingType_.toVariant(); }
    QVariantMap selectedMeetingTypeVariant() const { return selectedMeetingType_.toVariant(); }

    QCoro::Task<void> init();
    Q_INVOKABLE void onRegionalServiceReady();

    // Opens the main window's topic dialog in its create form with the name prefilled; the created
    // topic, or none when the dialog closed without one. A request still open gets none.
    QCoro::Task<std::optional<Topic>> showTopicCreationDialog(std::optional<QString> initialName = std::nullopt);
    // Its from-session form: the drafted (or fallback) name and context for review; `draftNote`
    // replaces the dialog's own note when no draft stands behind the values.
    struct TopicDraftForm {
        QString name;
        QString context;
        bool draftUnavailable = true;
        QString draftNote;
    };
    QCoro::Task<std::optional<Topic>> showTopicCreationDialogFromSession(TopicDraftForm form);
    // The topic dialog of that request closed; `topicId` is the created topic's local id, else -1.
    Q_INVOKABLE void finishTopicCreationDialog(int request, qint64 topicId, const QString &teamTopicId = QString());
    QCoro::Task<void> getAppVersion();
    QCoro::Task<void> setCurrentMeetingType(MeetingType type);
    QCoro::Task<void> updateTranslations(QString languageCode);
    QCoro::Task<void> loadCurrentMeetingLanguage();
    QCoro::Task<void> checkForPausedSession();
    QCoro::Task<void> resetUserData() override;

    // The first-run and what's-new check, once per account; `stillShown` tells whether the main
    // window is still on screen after a wait.
    QCoro::Task<void> checkFirstTimeUser(std::function<bool()> stillShown = {});
    static bool shouldShowUpdateDialog(const QString &lastShownVersion, const QString &currentVersion);

    Q_INVOKABLE void openSessionsScreen() { setNavigationIndex(Sessions); }
    // The main Start action, the quick start (long press) and the Stop action.
    Q_INVOKABLE void startRozi();
    Q_INVOKABLE void quickStartRozi();
    // The help screen's "Watch Tutorial": the tutorial above everything.
    Q_INVOKABLE void showTutorialOverlay() { emit tutorialOverlayRequested(); }
    Q_INVOKABLE void stopRozi();
    // The start sheet's Start: the chosen built-in type and meeting language.
    Q_INVOKABLE void startFromSheet(const QString &sessionTypeId, const QString &meetingLanguage);
    // First frame of the main window: the first-run check.
    Q_INVOKABLE void dashboardShown();

    QuickStartAction currentQuickStartAction() const;
    QCoro::Task<void> runQuickStart();
    // The common start routine: the built-in type, or a custom type that is still listed, frozen
    // now; failures become the start error toast.
    QCoro::Task<void> handleStartSession(QString sessionTypeId, std::optional<QString> customSessionTypeId = std::nullopt);
    // The start error toast's text for a failure.
    static QString startErrorText(const std::exception_ptr &error);

signals:
    void navigationIndexChanged();
    void firstRunCheckDoneChanged();
    void currentMeetingLanguageChanged();
    void meetingTypesChanged();
    void currentMeetingTypeChanged();
    void selectedMeetingTypeChanged();
    // The start-session sheet is to open (the main window shows it).
    void startSheetRequested();
    // The what's-new dialog is to show these notes.
    void updateDialogRequested(const QVariantMap &notes, const QString &currentAppVersion);
    // The first-run tutorial is to show above everything.
    void tutorialRequested();
    // The user asked for the tutorial.
    void tutorialOverlayRequested();
    // The topic dialog is to open in its create form for this request (finishTopicCreationDialog).
    void topicCreationDialogRequested(int request, const QString &initialName);
    // The same in the from-session form.
    void topicCreationFromSessionRequested(int request, const QString &name, const QString &context, bool draftUnavailable,
                                           const QString &draftNote);

private:
    struct TopicDialogRequest {
        AsyncEvent closed;
        std::optional<Topic> topic;
    };
    QString uid() const;
    void setMeetingTypes(QList<MeetingType> types);
    void setCurrentMeetingLanguage(const QString &language);
    void setSelectedMeetingType(const MeetingType &type);
    QList<MeetingType> translated(const QList<MeetingTypeTranslation> &translations) const;
    void showSessionInProgress() const;
    void resumePaused();
    void openStartSheet();
    QCoro::Task<void> showQuickStartHint();
    QCoro::Task<void> checkForPausedSessionSteps(QString uid);
    void selectNewlyStartedSession(const std::optional<QString> &previous, const QString &user);

    Sources &src() const { return *sources_; }
    std::shared_ptr<Sources> sources_;
    QString currentAppVersion_;
    int navigationIndex_ = Sessions;
    bool firstRunCheckDone_ = false;
    QString currentMeetingLanguage_;
    MeetingType selectedMeetingType_;
    QList<MeetingType> meetingTypes_;
    MeetingType currentMeetingType_;
    int nextTopicDialogRequest_ = 0;
    std::map<int, std::shared_ptr<TopicDialogRequest>> topicDialogRequests_;
};
