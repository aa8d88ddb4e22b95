#pragma once

#include "features/live_session/session_controller.h"
#include "core/models/meeting_type.h"
#include "core/models/session_context_snapshot.h"
#include "runtime/shared_task.h"
#include "features/live_session/start_sheet_rules.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class SessionConfigurationSelection;

// The start-session sheet's state and the starts that do not go through the dashboard's defaults:
// the sheet's Start, a planned session, a calendar event, and the long-press quick start that
// starts a plan due now. The sheet's values live from open() to close(); the calendar topic
// preselection runs while it is open and is made stale by the generation counter.
class StartSheetController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY changed)
    Q_PROPERTY(QString sessionTypeId READ sessionTypeId NOTIFY changed)
    Q_PROPERTY(QVariantList topics READ topics NOTIFY changed)
    Q_PROPERTY(QString topicKey READ topicKey NOTIFY changed)
    Q_PROPERTY(bool topicBusy READ topicBusy NOTIFY changed)
    Q_PROPERTY(QVariantList contexts READ contexts NOTIFY changed)
    Q_PROPERTY(QString contextId READ contextId NOTIFY changed)
    Q_PROPERTY(QString meetingLanguage READ meetingLanguage NOTIFY changed)
    Q_PROPERTY(bool omiOffered READ omiOffered NOTIFY changed)
    Q_PROPERTY(QString transcriptSource READ transcriptSourceText NOTIFY changed)
    Q_PROPERTY(bool keepAudio READ keepAudio NOTIFY changed)
    Q_PROPERTY(QVariantList plans READ plansVariant NOTIFY changed)
    Q_PROPERTY(QString pickedPlanId READ pickedPlanId NOTIFY changed)
    Q_PROPERTY(bool planPicked READ planPicked NOTIFY changed)
    Q_PROPERTY(bool showCalendarChip READ showCalendarChip NOTIFY changed)
    Q_PROPERTY(QVariantMap selectedEvent READ selectedEventVariant NOTIFY changed)
    Q_PROPERTY(QVariantList candidateEvents READ candidateEventsVariant NOTIFY changed)
    Q_PROPERTY(bool useCalendarContext READ useCalendarContext NOTIFY changed)
    // The invite chip: {"picker", "title", "time", "rows"} (start_sheet::inviteChipVariant).
    Q_PROPERTY(QVariantMap inviteChip READ inviteChipVariant NOTIFY changed)
    // The configuration selector over the sheet's values (topic, type, context, language, source,
    // keep-audio, the more-options area).
    Q_PROPERTY(QObject *configuration READ configurationObject CONSTANT)
    // The context editor opener whose requests the sheet shows (null without one).
    Q_PROPERTY(QObject *contextEditors READ contextEditors CONSTANT)
public:
    using TranscriptSource = SessionController::TranscriptSource;

    // The dashboard as far as the sheet reads and drives it: its meeting types and current choice,
    // the meeting language, the sessions page and its quick start. An adapter goes with the
    // dashboard it stands for (a QObject, so the sheet's guards see it go).
    class Dashboard : public QObject {
    public:
        // What the dashboard's quick start would do now, as far as the sheet tells the cases apart.
        enum class QuickStart { startWithDefaults, fallBackToDialog, other };
        using QObject::QObject;
        virtual QList<MeetingType> meetingTypes() const = 0;
        virtual MeetingType currentMeetingType() const = 0;
        virtual QString currentMeetingLanguage() const = 0;
        virtual QCoro::Task<void> loadCurrentMeetingLanguage() = 0;
        virtual QCoro::Task<void> setCurrentMeetingType(MeetingType type) = 0;
        virtual void openSessionsPage() = 0;
        virtual QuickStart quickStartAction() const = 0;
        virtual void quickStart() = 0;
    };
    // The neighbours the sheet and the starts read. A function left empty means that neighbour is
    // not there; appEnvironment() reads the services the running App installed (below).
    struct Environment {
        std::function<QString()> currentUid;
        std::function<Dashboard *()> dashboard;
        // Topics.
        std::function<QCoro::Task<std::vector<SheetTopic>>()> loadTopics;
        std::function<QCoro::Task<std::optional<SheetTopic>>(QString seriesId, QString title)> matchCalendarTopic;
        std::function<std::optional<SheetTopic>(QString key)> resolveSelection;
        std::function<std::optional<SheetTopic>(QString orgId, QString firestoreId, std::optional<qint64> localId)>
            resolveTopic;
        std::function<QCoro::Task<bool>(SheetTopic topic)> prepareTopicSelection;
        // The calendar meeting prompter.
        std::function<std::optional<SheetEvent>()> cachedNextEvent;
        std::function<std::optional<QDateTime>()> lastCacheRefresh;
        std::function<QCoro::Task<void>()> refreshCachedNextEvent;
        std::function<QCoro::Task<SheetEvent>(SheetEvent preview)> fullEventForTrigger;
        // Whether the invite rows name the calendar provider (more than one calendar source), and
        // a watch of the calendar sources (connected accounts, device calendars) while open.
        std::function<bool()> inviteShowsProvider;
        std::function<QMetaObject::Connection(QObject *context, std::function<void()> onChange)> watchCalendarSources;
        // Planned sessions (the live list) and today's calendar.
        std::function<std::vector<SheetPlan>()> plans;
        // Session contexts.
        std::function<std::vector<SheetContext>()> contexts;
        std::function<QString()> currentContextId;
        std::function<void(QString id)> setActiveContext;
        // The snapshot a new session freezes: of the picked id ("" no context), or of the current
        // selection when none is given; none records no snapshot.
        std::function<std::optional<SessionContextSnapshot>(std::optional<QString> id)> contextSnapshot;
        // Opens the context editor for a new context; the created context's id, or none.
        std::function<QCoro::Task<std::optional<QString>>()> createContext;
        std::function<QObject *()> contextEditors;
        // Custom session types.
        // The custom types as the custom session type controller lists them.
        std::function<QList<CustomSessionType>()> customTypes;
        std::function<std::optional<SheetCustomType>(QString id)> findCustomType;
        // Opens the dialog for a new custom type; the created type, or none.
        std::function<QCoro::Task<std::optional<CustomSessionType>>()> createCustomType;
        // The picker visibility store.
        std::function<std::optional<QString>()> savedDefaultCustomId;
        std::function<std::optional<QString>()> defaultSessionType;
        std::function<QStringList(QStringList ids, QString selectedId)> visibleTypeIds;
        // Settings and the user's profile.
        std::function<bool()> useCalendarContextInAi;
        std::function<bool()> audioRecordingEnabled;
        std::function<QCoro::Task<void>(bool value)> updateAudioRecordingEnabled;
        std::function<QCoro::Task<void>(QString uid, QString code)> updateUserMeetingLanguage;
        std::function<bool()> omiAvailable;
        std::function<QVariantList()> languages;
        std::function<QStringList(QStringList codes, QString keep)> visibleLanguageCodes;
        // The speech provider manager (empty when not registered): whether the selected provider
        // detects the spoken language, and whether the selected engine transcribes English only.
        std::function<bool()> providerDetectsLanguage;
        std::function<bool()> englishOnlyEngine;
        // Calls `onChange` (while `context` lives and the connections are kept) when a neighbour the
        // configuration shows changes: the custom types, the picker visibility, the speech provider,
        // the saved contexts.
        std::function<std::vector<QMetaObject::Connection>(QObject *context, std::function<void()> onChange)>
            watchNeighbours;
        // The live session.
        std::function<QCoro::Task<void>(SessionController::StartRequest request)> startSession;
        std::function<bool()> sessionActive;
        std::function<bool()> sessionPaused;
        std::function<std::optional<TranscriptSource>()> currentTranscriptSource;
        // The session history store: the current session's id, and its selection (none or the current).
        std::function<std::optional<QString>()> currentSessionId;
        std::function<void(bool current)> selectSession;
    };
    static Environment appEnvironment();
    // The running App's calendar as the sheet reads it, installed by the shell once the calendar
    // meeting prompter and the calendar connections are registered. appEnvironment() reads it at
    // each use, so a sheet made earlier sees it too; before it is installed the sheet has no calendar.
    class AppCalendar {
    public:
        virtual ~AppCalendar() = default;
        virtual std::optional<SheetEvent> cachedNextEvent() const = 0;
        // When the cached next event was last fetched; none while it never was.
        virtual std::optional<QDateTime> lastCacheRefresh() const = 0;
        virtual QCoro::Task<void> refreshCachedNextEvent() = 0;
        virtual QCoro::Task<SheetEvent> fullEventForTrigger(SheetEvent preview) = 0;
        virtual bool inviteShowsProvider() const = 0;
        virtual QMetaObject::Connection watchCalendarSources(QObject *context, std::function<void()> onChange) = 0;
    };
    static void installAppCalendar(std::shared_ptr<AppCalendar> calendar);
    // The picker visibility store as the sheet reads it (the shell installs it; appEnvironment()
    // reads it at each use; before it is installed every type and language is shown and there is
    // no saved default).
    class AppPickerVisibility {
    public:
        virtual ~AppPickerVisibility() = default;
        virtual std::optional<QString> savedDefaultCustomSessionTypeId() const = 0;
        virtual std::optional<QString> defaultSessionType() const = 0;
        // The type ids of `ids` the picker shows; `selectedId` is shown whatever the store says.
        virtual QStringList filterTypes(const QStringList &ids, const QString &selectedId) const = 0;
        // The language codes of `codes` the picker shows; `keep` and the store's default session
        // language are shown whatever the user hid.
        virtual QStringList visibleSessionLanguages(const QStringList &codes, const QString &keep) const = 0;
        // Calls `onChange` (while `context` lives) when the visibility or the defaults change.
        virtual std::vector<QMetaObject::Connection> watch(QObject *context, std::function<void()> onChange) = 0;
    };
    static void installAppPickerVisibility(std::shared_ptr<AppPickerVisibility> visibility);
    // The team's topics the App offers beside the own ones (none while unavailable), and what
    // starting under one asks of the member first (false: refused or declined).
    struct AppTeamTopics {
        std::function<std::vector<SheetTopic>()> topics;
        std::function<QCoro::Task<bool>(SheetTopic topic)> prepare;
    };
    static void installAppTeamTopics(AppTeamTopics teamTopics);
    // The running App's other neighbours the sheet reads: the dashboard, the live session controller,
    // the cloud-sync switch, the speech providers, the session history store's current row and the
    // user's profile. The shell installs them once start-up has made them; appEnvironment() reads
    // them at each use, so a sheet made earlier sees them too; before they are installed the sheet
    // has none of them.
    class AppNeighbours {
    public:
        virtual ~AppNeighbours() = default;
        virtual Dashboard *dashboard() const = 0;
        virtual SessionController *sessionController() const = 0;
        virtual bool cloudSyncEnabled() const = 0;
        // The selected speech provider, whether it detects the spoken language, and a watch of the
        // selection (none without the provider manager).
        virtual QString selectedProviderId() const = 0;
        virtual bool providerDetectsLanguage() const = 0;
        virtual QMetaObject::Connection watchSelectedProvider(QObject *context, std::function<void()> onChange) = 0;
        // The session history store's current session id, and its selection (none or the current).
        virtual std::optional<QString> currentSessionId() const = 0;
        virtual void selectSession(bool current) = 0;
        // Stores the meeting language in the user's profile (nothing without the profile).
        virtual QCoro::Task<void> storeMeetingLanguage(QString uid, QString code) = 0;
    };
    static void installAppNeighbours(std::shared_ptr<AppNeighbours> neighbours);
    // The session languages in table order: {"code", "name"} with the English and native names.
    static QVariantList meetingLanguageChoices();

    explicit StartSheetController(QObject *parent = nullptr);
    StartSheetController(Environment environment, QObject *parent = nullptr);
    ~StartSheetController() override;

    static constexpr int kCalendarEnrichLimitMs = 3000;

    // ---- the sheet
    // Opening: the selections from the dashboard and the picker store, the calendar event and its
    // refresh, the context and the plan due now.
    Q_INVOKABLE void open();
    // Cancel, the close button, a tap outside or a start: every pending run becomes stale.
    Q_INVOKABLE void close();
    Q_INVOKABLE void setTopicKey(const QString &key);
    // A type picker value: a built-in id or "custom:" + id (through the configuration selector).
    Q_INVOKABLE void selectSessionType(const QString &id);
    Q_INVOKABLE void setContextId(const QString &id);
    Q_INVOKABLE void setMeetingLanguage(const QString &code);
    Q_INVOKABLE void setTranscriptSource(const QString &source);
    Q_INVOKABLE void setUseCalendarContext(bool use);
    Q_INVOKABLE void pickEvent(const QString &pickId);
    Q_INVOKABLE void pickPlan(const QString &id);
    // Start pressed.
    Q_INVOKABLE void start();
    QCoro::Task<void> pressStart();
    // The footer's button widths and whether they stand in a row: {cancelWidth, startWidth, inRow}.
    Q_INVOKABLE QVariantMap footerLayout(double cancelLabelWidth, double startLabelWidth, double available) const;
    // The long press: a plan due now starts that plan, else the dashboard's quick start.
    Q_INVOKABLE void quickStart();
    QCoro::Task<void> runQuickStart();

    bool isOpen() const { return open_; }
    SessionConfigurationSelection *configuration() const { return configuration_; }
    QObject *configurationObject() const;
    QObject *contextEditors() const { return env_.contextEditors ? env_.contextEditors() : nullptr; }
    QString sessionTypeId() const;
    QVariantList topics() const;
    const QString &topicKey() const { return topicKey_; }
    bool topicBusy() const { return topicBusy_; }
    QVariantList contexts() const;
    const QString &contextId() const { return contextId_; }
    const QString &meetingLanguage() const { return meetingLanguage_; }
    bool omiOffered() const;
    TranscriptSource transcriptSource() const { return transcriptSource_; }
    QString transcriptSourceText() const;
    bool keepAudio() const;
    QVariantList plansVariant() const;
    const QString &pickedPlanId() const { return pickedPlanId_; }
    bool planPicked() const;
    bool showCalendarChip() const;
    const std::optional<SheetEvent> &selectedEvent() const { return selectedEvent_; }
    QVariantMap selectedEventVariant() const;
    QVariantList candidateEventsVariant() const;
    QVariantMap inviteChipVariant() const;
    bool useCalendarContext() const { return useCalendarContext_; }
    int generation() const { return generation_; }
    const MeetingType &selectedMeetingType() const { return selectedType_; }
    const std::optional<SheetCustomType> &selectedCustomType() const { return selectedCustom_; }
    // Whether the topic counts as decided: touched by the user or preselected.
    bool topicDecided() const { return topicTouched_ || preselectedKey_.has_value(); }

    // ---- the starts
    // Every start ends here; failures become the start error toast.
    QCoro::Task<void> handleStartSession(std::optional<SheetCustomType> customType, QString sessionTypeId,
                                         TranscriptSource source, std::optional<QString> topicKey = std::nullopt,
                                         std::optional<SheetEvent> event = std::nullopt,
                                         bool skipCalendarTopicMatch = false,
                                         std::optional<QString> contextId = std::nullopt);
    QCoro::Task<void> startPlannedSession(SheetPlan plan, std::optional<SheetEvent> event = std::nullopt);
    QCoro::Task<void> startCalendarEvent(SheetEvent event);
    // The full event behind a preview when calendar context is on (at most 3 s), else the preview.
    QCoro::Task<SheetEvent> calendarEventForStart(SheetEvent event);
    // The calendar topic preselection; also run on opening, after a refresh and after the user
    // toggles or picks an event.
    QCoro::Task<void> preselectCalendarTopic();
    QCoro::Task<void> refreshCalendarPreview(bool keepPick);

signals:
    void changed();
    // The sheet is to close (after a Start; the view closes whatever sheet is open).
    void closeRequested();

private:
    QString uid() const;
    Dashboard *dashboard() const;
    std::optional<SheetCustomType> defaultCustomType() const;
    QList<CustomSessionType> listedCustomSessionTypes() const;
    void clearPreselection();
    void forgetPreselection();
    void noteTopicChosen(const QString &key);
    std::optional<SheetPlan> offeredPlan(const QString &id) const;
    void closeAfterFrame();
    QCoro::Task<void> startPlanSteps(SheetPlan plan, std::optional<SheetEvent> event);
    QCoro::Task<void> applyPlanLanguage(QString language, QString user);
    QCoro::Task<void> startWith(SessionController::StartRequest request, QString user);
    void selectNewSession(const std::optional<QString> &previous, const QString &user);
    static void showStartError(const std::exception_ptr &error);
    void buildConfiguration();
    void unwatchNeighbours();

    Environment env_;
    bool open_ = false;
    MeetingType selectedType_;
    std::optional<SheetCustomType> selectedCustom_;
    QString meetingLanguage_;
    QString topicKey_;
    bool topicBusy_ = false;
    TranscriptSource transcriptSource_ = TranscriptSource::microphone;
    QString contextId_;
    std::vector<SheetEvent> candidates_;
    std::optional<SheetEvent> selectedEvent_;
    bool useCalendarContext_ = false;
    bool topicTouched_ = false;
    bool typeTouched_ = false;
    int generation_ = 0;
    std::optional<QString> preselectedKey_;
    std::optional<SheetEvent> preselectEvent_;
    std::optional<MeetingType> savedType_;
    std::optional<std::optional<SheetCustomType>> savedCustom_;
    SharedTask<std::vector<SheetTopic>> topicsLoading_;
    std::vector<SheetTopic> topics_;
    std::optional<std::vector<SheetPlan>> plans_;
    QString pickedPlanId_;
    SharedTask<void> languageWrite_;
    bool moreOptions_ = false;
    std::vector<QMetaObject::Connection> watches_;  // while open
    SessionConfigurationSelection *configuration_ = nullptr;
};
