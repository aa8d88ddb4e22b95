#pragma once

#include "features/live_session/session_controller.h"
#include "core/models/meeting_type.h"
#include "runtime/shared_task.h"
#include "features/live_session/start_sheet_neighbours.h"
#include "features/live_session/start_sheet_rules.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class SessionConfigurationSelection;
class StartSheetStarts;

// The start-session sheet's state and the starts that do not go through the dashboard's defaults:
// the sheet's Start, a planned session, a calendar event, and the long-press quick start that
// starts a plan due now (which run in its StartSheetStarts). The sheet's values live from open() to
// close(); the calendar topic preselection runs while it is open and is made stale by the
// generation counter.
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

    using Dashboard = start_sheet::Dashboard;
    // The sheet's neighbours by role; each is required (a null one throws std::invalid_argument).
    using Ports = start_sheet::Neighbours;
    // The session languages in table order: {"code", "name"} with the English and native names.
    static QVariantList meetingLanguageChoices();

    explicit StartSheetController(Ports ports, QObject *parent = nullptr);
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
    QObject *contextEditors() const { return ports_.contexts->editors(); }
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
    void clearPreselection();
    void forgetPreselection();
    void noteTopicChosen(const QString &key);
    std::optional<SheetPlan> offeredPlan(const QString &id) const;
    void closeAfterFrame();
    // The configuration selector's owner (the sheet's own values) and its App neighbours.
    class ConfigurationOwner;
    class ConfigurationNeighbours;
    void buildConfiguration();
    void unwatchNeighbours();

    Ports ports_;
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
    StartSheetStarts *starts_ = nullptr;  // a child
};
