#pragma once

#include "core/models/planned_session.h"
#include "features/calendar/today_calendar.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class ClockTimer;
class PlannedSessionsController;

// The page on which the user prepares one plan: its title, notes, planned time and topic, for an
// existing plan, a new plan pre-filled from a draft (a calendar event's, with its link) or a blank
// new plan. It saves by itself, 600 ms after the last change, when the page closes, when the App
// leaves the foreground and when the editor goes away; a plan is never written without a title. A
// write keeps the stored value of every field the user has not changed since the last save, so an
// edit made elsewhere meanwhile (another device, a calendar move) is kept.
class PlannedSessionEditor : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    // The notes as plain text (stored as a rich-text notes document).
    Q_PROPERTY(QString notes READ notes WRITE setNotes NOTIFY notesChanged)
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
    // The neighbours: the plans and the user's assignable topics.
    struct Environment {
        std::function<PlannedSessionsController *()> plans;
        std::function<std::vector<CalendarRowTopic>()> topics;
    };
    static void setAppEnvironment(Environment environment);
    static const Environment &appEnvironment();

    PlannedSessionEditor(Inputs inputs, QObject *parent = nullptr);
    PlannedSessionEditor(Environment environment, Inputs inputs, QObject *parent = nullptr);
    ~PlannedSessionEditor() override;

    const QString &title() const { return title_; }
    void setTitle(const QString &title);
    const QString &notes() const { return notes_; }
    void setNotes(const QString &notes);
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

    // Plain text of stored notes: the text of a rich-text notes document, else the text itself.
    static QString notesPlainText(const QString &stored);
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
    std::optional<CalendarRowTopic> topicFor(const QString &key) const;
    QString notesValue() const;
    QString contentSignature() const;
    QString signature(const std::optional<QString> &content = std::nullopt) const;
    PlannedSession buildPlan() const;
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
    QString notes_;
    QString initialNotes_;        // the plain text the notes opened with
    QString initialNotesValue_;   // and their stored value, kept while they are not edited
    std::optional<QDateTime> time_;
    bool timeFieldsOpen_ = false;
    QString topicKey_;
    QString initialTopicKey_;
    std::optional<bool> prepared_;
    QString planId_;
    bool stored_ = false;
    bool closed_ = false;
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
