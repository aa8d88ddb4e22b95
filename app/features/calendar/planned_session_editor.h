#pragma once

#include "core/models/custom_session_type.h"
#include "core/models/meeting_type.h"
#include "core/models/planned_session.h"
#include "features/calendar/planned_session_notes.h"
#include "features/calendar/today_calendar.h"
#include "features/meeting_types/ports.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class ClockTimer;
class PlannedSessionsController;
class QTextDocument;

// The page on which the user prepares one plan: its title, notes, planned time, topic and session
// settings (type, language, context, audio source, whether the audio is kept), for an
// existing plan, a new plan pre-filled from a draft (a calendar event's, with its link) or a blank
// new plan. It saves by itself, 600 ms after the last change, when the page closes, when the App
// leaves the foreground and when the editor goes away; a plan is never written without a title. A
// write keeps the stored value of every field the user has not changed since the last save, so an
// edit made elsewhere meanwhile (another device, a calendar move) is kept.
class PlannedSessionEditor : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    // The notes' plain text; the notes themselves are the rich-text document (notesDocument()).
    Q_PROPERTY(QString notes READ notes WRITE setNotes NOTIFY notesChanged)
    // Whether the notes' trimmed plain text is empty (the hint shows).
    Q_PROPERTY(bool notesBlank READ notesBlank NOTIFY notesChanged)
    // Bumped on every notes change, so that the format buttons are asked again.
    Q_PROPERTY(int notesRevision READ notesRevision NOTIFY notesChanged)
    // The two settings groups: session type, language and context; audio source and save-audio.
    Q_PROPERTY(QObject *sessionSettings READ sessionSettings CONSTANT)
    Q_PROPERTY(QObject *audioSettings READ audioSettings CONSTANT)
    Q_PROPERTY(QString heading READ heading NOTIFY changed)
    Q_PROPERTY(bool isEditing READ isEditing CONSTANT)
    Q_PROPERTY(bool fromCalendar READ fromCalendar CONSTANT)
    Q_PROPERTY(QString timeText READ timeText NOTIFY changed)
    // The planned start in milliseconds since the epoch, or null.
    Q_PROPERTY(QVariant time READ timeVariant WRITE setTimeVariant NOTIFY changed)
    Q_PROPERTY(bool timeFieldsOpen READ timeFieldsOpen WRITE setTimeFieldsOpen NOTIFY changed)
    Q_PROPERTY(bool prepped READ prepped NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(bool showSaved READ showSaved NOTIFY changed)
    Q_PROPERTY(bool showDelete READ isEditing CONSTANT)
    Q_PROPERTY(bool offersAddAnother READ offersAddAnother CONSTANT)
    Q_PROPERTY(bool hasTitle READ hasTitle NOTIFY titleChanged)
    Q_PROPERTY(bool showStart READ showStart NOTIFY titleChanged)
    Q_PROPERTY(bool readyToStart READ readyToStart NOTIFY changed)
    Q_PROPERTY(QString topicKey READ topicKey WRITE setTopicKey NOTIFY changed)
    // {key, name} of every assignable topic, "" (no topic) first; empty when there is none.
    Q_PROPERTY(QVariantList topicChoices READ topicChoices NOTIFY changed)
    // The header chip's rows of the assignable topics, in list order; empty when there is none.
    Q_PROPERTY(QVariantList topicRows READ topicRows NOTIFY changed)
    // The key of the chip's row for the plan's topic (a key stored before the topic's upload
    // names the same row); empty when the topic is not listed.
    Q_PROPERTY(QString shownTopicKey READ shownTopicKey NOTIFY changed)
    Q_PROPERTY(QString planId READ planId NOTIFY changed)
public:
    static constexpr int kAutosaveMs = 600;
    static constexpr int kReadyTickSeconds = 30;
    static constexpr int kTitleMaxLength = 120;

    using StartAction = std::function<QCoro::Task<void>(std::optional<PlannedSession> storedPlan)>;

    // What the editor edits and whom it tells; all fixed for its lifetime.
    struct Inputs {
        std::optional<PlannedSession> existing;
        std::optional<PlannedSession> draft;  // ignored when `existing` is given
        std::optional<QString> expectedUid;   // the account signed in when it was built
        std::function<void()> onClose;        // closes the editor's page
        std::function<void()> onDismiss;      // closes the whole surface (else onClose)
        StartAction onStart;                  // none: no start button
    };
    // The neighbours: the plans, the user's assignable topics, and what the settings groups offer
    // and start from; each answers "none" while its service is not there.
    class Sources {
    public:
        virtual ~Sources() = default;
        virtual PlannedSessionsController *plans() const = 0;
        virtual std::vector<CalendarRowTopic> topics() const = 0;
        // The topic chip's rows of the same topics (key, name, isTeam, iconText, iconIsEmoji,
        // hasColor, color).
        virtual QVariantList topicRows() const = 0;
        // Reserves the cloud id of an own topic that has neither a cloud id nor a sync id (it is
        // minted and stored on the topic); none when it cannot be had.
        virtual QCoro::Task<std::optional<QString>> reserveTopicId(CalendarRowTopic topic) = 0;
        // The topic creation dialog; the created topic once the topics are read again, or none.
        virtual QCoro::Task<std::optional<CalendarRowTopic>> createTopic() = 0;
        // The dashboard's session types, its current type and its current meeting language.
        virtual QList<MeetingType> meetingTypes() const = 0;
        virtual MeetingType currentMeetingType() const = 0;
        virtual QString currentMeetingLanguage() const = 0;
        // Loads the user's meeting language into the dashboard; never fails. An editor opens after
        // it, when there is one to load.
        virtual bool loadsMeetingLanguage() const = 0;
        virtual QCoro::Task<void> loadMeetingLanguage() = 0;
        // The setting that keeps a session's audio.
        virtual bool audioRecordingEnabled() const = 0;
        // The user's custom session types by id, and the pickers' stored defaults: the default
        // custom type's id and the default session type ("custom:" + id, or a built-in id).
        virtual std::optional<CustomSessionType> findCustomType(const QString &id) const = 0;
        virtual std::optional<QString> defaultCustomTypeId() const = 0;
        virtual std::optional<QString> defaultSessionType() const = 0;
        // The saved session contexts, and the editor for a new one (its id, or none).
        virtual std::vector<SelectorContext> contexts() const = 0;
        virtual QCoro::Task<std::optional<QString>> createContext() = 0;
        // Cloud sync on and the wearable linked: the audio source can be chosen.
        virtual bool omiAvailable() const = 0;
    };
    struct Environment {
        // Null: none of the neighbours is there (before start-up installs the App's).
        std::shared_ptr<Sources> sources;
        // What the configuration pickers read of the App (custom types and their dialog, the speech
        // engine's language rules, the pickers' visible entries); null: none of them.
        std::shared_ptr<SessionConfigurationSelection::Neighbours> selectorNeighbours;
    };
    static void setAppEnvironment(Environment environment);
    static const Environment &appEnvironment();

    PlannedSessionEditor(Inputs inputs, QObject *parent = nullptr);
    PlannedSessionEditor(Environment environment, Inputs inputs, QObject *parent = nullptr);
    ~PlannedSessionEditor() override;

    const QString &title() const { return title_; }
    void setTitle(const QString &title);
    QString notes() const;
    // Replaces the notes with plain text.
    void setNotes(const QString &notes);
    bool notesBlank() const { return notes().trimmed().isEmpty(); }
    int notesRevision() const { return notes_->revision(); }
    // The document the notes editor shows: the editor's own until a text area's document is
    // attached; that one then holds the notes (and the editor's own again once it is destroyed).
    QTextDocument *notesDocument() const { return notes_->document(); }
    void attachNotesDocument(QTextDocument *document);
    // The text area's document goes to another editor: the notes move back into the editor's own.
    void detachNotesDocument(QTextDocument *document);
    // The format buttons: 0 bold, 1 italic, 2 underline, 3 bulleted list, 4 numbered list.
    Q_INVOKABLE bool isFormatActive(int format, int selectionStart, int selectionEnd) const;
    Q_INVOKABLE void toggleFormat(int format, int selectionStart, int selectionEnd);

    // The session settings as the groups show them.
    const MeetingType &meetingType() const { return type_; }
    const std::optional<CustomSessionType> &customType() const { return customType_; }
    const QString &language() const { return language_; }
    bool saveAudio() const { return saveAudio_; }
    const QString &transcriptSource() const { return source_; }
    const QString &contextId() const { return contextId_; }
    SessionConfigurationSelection *sessionSettingsModel() const { return sessionSettings_; }
    SessionConfigurationSelection *audioSettingsModel() const { return audioSettings_; }
    QObject *sessionSettings() const;
    QObject *audioSettings() const;
    QString heading() const;
    bool isEditing() const { return inputs_.existing.has_value(); }
    bool fromCalendar() const;
    QString timeText() const;
    const std::optional<QDateTime> &time() const { return time_; }
    void setTime(std::optional<QDateTime> time);
    QVariant timeVariant() const;
    void setTimeVariant(const QVariant &time);
    bool timeFieldsOpen() const { return timeFieldsOpen_; }
    void setTimeFieldsOpen(bool open);
    bool prepped() const;
    bool saving() const { return saving_; }
    bool showSaved() const;
    bool offersAddAnother() const { return !inputs_.existing && !inputs_.draft; }
    bool hasTitle() const { return !title_.trimmed().isEmpty(); }
    bool showStart() const { return bool(inputs_.onStart) && hasTitle(); }
    bool readyToStart() const;
    const QString &topicKey() const { return topicKey_; }
    void setTopicKey(const QString &key);
    QVariantList topicChoices() const;
    QVariantList topicRows() const;
    QString shownTopicKey() const;
    // The chip's "Create new topic": the created topic becomes the plan's.
    Q_INVOKABLE void createTopic();
    QCoro::Task<void> createTopicTask();
    // The settings group's "Create new topic": the created topic as the picker reads it.
    static QCoro::Task<std::optional<SelectorTopic>> createPickerTopic(QPointer<PlannedSessionEditor> self);
    const QString &planId() const { return planId_; }
    bool closed() const { return closed_; }
    bool hasUnsavedChanges() const;

    // The close of the back arrow (dismiss false) and of the close button, Escape and the backdrop
    // (dismiss true): a plan that has input but no title is kept open once with a warning.
    Q_INVOKABLE void closeAndSave(bool dismiss = false);
    QCoro::Task<void> closeAndSaveTask(bool dismiss);
    // The delete the user has confirmed.
    Q_INVOKABLE void deleteConfirmed();
    QCoro::Task<void> deleteTask();
    Q_INVOKABLE void saveAndAddAnother();
    QCoro::Task<void> saveAndAddAnotherTask();
    Q_INVOKABLE void startSession();
    QCoro::Task<void> startSessionTask();
    // Writes the pending change now (the autosave's write).
    QCoro::Task<void> persist();

    // The field picked per field: the user's (`mine`) where it changed since `base`, else the stored.
    static PlannedSession keepChangesMadeElsewhere(const PlannedSession &mine, const PlannedSession &base,
                                                   const PlannedSession &stored);

signals:
    void titleChanged();
    void notesChanged();
    void changed();
    // The title field should take the focus (a missing title, the next plan).
    void focusTitleRequested();
    void writeFinished();

private:
    PlannedSessionsController *plans() const;
    void initSettings(const std::optional<PlannedSession> &plan);
    // A settings group's owner: the editor's own values (the topic ones only for a group with the
    // topic section).
    class SettingsOwner;
    SessionConfigurationSelection *makeSettings(QSet<SessionConfigSection> sections);
    void settingChanged();
    std::optional<CalendarRowTopic> topicFor(const QString &key) const;
    QString notesValue() const;
    QString contentSignature() const;
    QString signature(const std::optional<QString> &content = std::nullopt) const;
    PlannedSession buildPlan(const std::optional<QString> &reservedTopicId = std::nullopt) const;
    // The cloud id reserved for the chosen topic when it has only a local id; none otherwise.
    QCoro::Task<std::optional<QString>> reserveTopicId();
    void scheduleAutosave();
    QCoro::Task<void> write();
    void planGone();
    void close(bool dismiss);
    void resetForNext();
    static QCoro::Task<void> saveOnClose(QPointer<PlannedSessionsController> plans, PlannedSession plan,
                                         PlannedSession base, bool stored, std::optional<firebase::Timestamp> firstCreatedAt,
                                         std::optional<QString> expectedUid);

    Environment env_;
    Inputs inputs_;
    QString title_;
    PlannedSessionNotes *notes_ = nullptr;
    // Fixed at opening: the types offered and the user's defaults.
    QList<MeetingType> meetingTypes_;
    MeetingType defaultMeetingType_;
    QString defaultLanguage_;
    bool defaultSaveAudio_ = false;
    // The settings now and as they were shown at opening.
    MeetingType type_;
    std::optional<CustomSessionType> customType_;
    QString language_;
    bool saveAudio_ = false;
    QString source_;
    QString contextId_;
    QString initialTypeId_;
    std::optional<QString> initialCustomTypeId_;
    QString initialLanguage_;
    bool initialSaveAudio_ = false;
    QString initialContextId_;
    SessionConfigurationSelection *sessionSettings_ = nullptr;
    SessionConfigurationSelection *audioSettings_ = nullptr;
    std::optional<QDateTime> time_;
    bool timeFieldsOpen_ = false;
    QString topicKey_;
    QString initialTopicKey_;
    std::optional<bool> prepared_;
    QString planId_;
    bool stored_ = false;
    bool closed_ = false;
    // The settings group's topic picker is creating a topic.
    bool topicPickerBusy_ = false;
    bool titleWarned_ = false;
    std::optional<firebase::Timestamp> firstCreatedAt_;
    PlannedSession base_;
    QString lastContent_;
    QString savedSignature_;
    bool saving_ = false;
    bool savedOnce_ = false;
    bool writing_ = false;
    // The controller as it was at opening; null once it is being destroyed.
    QPointer<PlannedSessionsController> controller_;
    ClockTimer *autosave_ = nullptr;
    ClockTimer *readyTicker_ = nullptr;
    int closerToken_ = 0;
};

// Builds an editor as the page of the planned-session page layer (its close closes the page).
PlannedSessionEditor *showPlannedSessionEditor(PlannedSessionsController *plans, PlannedSessionEditor::Inputs inputs);
