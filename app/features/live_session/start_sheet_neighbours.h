#pragma once

// What the start-session sheet and the starts beside it read and drive, by role: the meeting types
// and the pickers' choices, the topics, the session contexts, the calendar and the plans, and the
// session start. The App's implementations are the shell's; tests script their own.
#include "core/models/meeting_type.h"
#include "core/models/session_context_snapshot.h"
#include "features/live_session/session_controller.h"
#include "features/live_session/start_sheet_rules.h"

#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

namespace start_sheet {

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

// The session types and languages the configuration offers: the custom types, the picker
// visibility store, and the speech engine's language abilities.
class MeetingTypes {
public:
    virtual ~MeetingTypes() = default;
    // The custom types as the custom session type controller lists them.
    virtual QList<CustomSessionType> customTypes() const = 0;
    virtual std::optional<SheetCustomType> findCustomType(const QString &id) const = 0;
    // Opens the dialog for a new custom type; the created type, or none.
    virtual QCoro::Task<std::optional<CustomSessionType>> createCustomType() = 0;
    // The picker store's saved default custom type and default session type.
    virtual std::optional<QString> savedDefaultCustomId() const = 0;
    virtual std::optional<QString> defaultSessionType() const = 0;
    // The type ids of `ids` the picker shows; `selectedId` is shown whatever the store says.
    virtual QStringList visibleTypeIds(const QStringList &ids, const QString &selectedId) const = 0;
    // The language codes of `codes` the picker shows; `keep` is shown whatever the user hid.
    virtual QStringList visibleLanguageCodes(const QStringList &codes, const QString &keep) const = 0;
    // Whether the selected speech provider detects the spoken language, and whether the selected
    // engine transcribes English only.
    virtual bool providerDetectsLanguage() const = 0;
    virtual bool englishOnlyEngine() const = 0;
    // Calls `onChange` (while `context` lives and the connections are kept) when the custom types,
    // the picker visibility or the speech provider change.
    virtual std::vector<QMetaObject::Connection> watch(QObject *context, std::function<void()> onChange) = 0;
};

// The topics the sheet offers and files sessions under.
class Topics {
public:
    virtual ~Topics() = default;
    // The own topics (a shared one is not offered) followed by the team's.
    virtual QCoro::Task<std::vector<SheetTopic>> load() = 0;
    virtual QCoro::Task<std::optional<SheetTopic>> matchCalendarTopic(QString seriesId, QString title) = 0;
    // The topic behind a picker key, and the one a plan names.
    virtual std::optional<SheetTopic> resolveSelection(const QString &key) const = 0;
    virtual std::optional<SheetTopic> resolveTopic(const QString &orgId, const QString &firestoreId,
                                                   std::optional<qint64> localId) const = 0;
    // What choosing the topic asks of the member first (false: refused or declined).
    virtual QCoro::Task<bool> prepareSelection(SheetTopic topic) = 0;
};

// The saved session contexts.
class Contexts {
public:
    virtual ~Contexts() = default;
    virtual std::vector<SheetContext> contexts() const = 0;
    virtual QString currentContextId() const = 0;
    virtual void setActiveContext(const QString &id) = 0;
    // The snapshot a new session freezes: of the picked id ("" no context), or of the current
    // selection when none is given; none records no snapshot.
    virtual std::optional<SessionContextSnapshot> snapshot(const std::optional<QString> &id) const = 0;
    // Opens the context editor for a new context; the created context's id, or none.
    virtual QCoro::Task<std::optional<QString>> createContext() = 0;
    // The context editor opener whose requests the sheet shows (null without one).
    virtual QObject *editors() const = 0;
    // Calls `onChange` (while `context` lives) when the saved contexts change.
    virtual std::vector<QMetaObject::Connection> watch(QObject *context, std::function<void()> onChange) = 0;
};

// The calendar meeting prompter's next event, the calendar sources, the planned sessions with
// today's calendar, and the calendar-context setting.
class Calendar {
public:
    virtual ~Calendar() = default;
    virtual std::optional<SheetEvent> cachedNextEvent() const = 0;
    // When the cached next event was last fetched; none while it never was.
    virtual std::optional<QDateTime> lastCacheRefresh() const = 0;
    virtual QCoro::Task<void> refreshCachedNextEvent() = 0;
    virtual QCoro::Task<SheetEvent> fullEventForTrigger(SheetEvent preview) = 0;
    // Whether the invite rows name the calendar provider (more than one calendar source), and a
    // watch of the calendar sources while open (an empty connection: nothing to watch).
    virtual bool inviteShowsProvider() const = 0;
    virtual QMetaObject::Connection watchSources(QObject *context, std::function<void()> onChange) = 0;
    // The signed-in user's plans, each with the event of today's calendar it is shown with.
    virtual std::vector<SheetPlan> plans() const = 0;
    virtual bool useCalendarContextInAi() const = 0;
};

// The session start: the signed-in account, the dashboard, the live session controller, the
// session history store's current row, and the settings and profile a start writes.
class SessionStart {
public:
    using TranscriptSource = SessionController::TranscriptSource;
    virtual ~SessionStart() = default;
    virtual QString currentUid() const = 0;
    // The dashboard's view (null while there is none).
    virtual Dashboard *dashboard() const = 0;
    // Throws when there is no live session controller.
    virtual QCoro::Task<void> startSession(SessionController::StartRequest request) = 0;
    virtual bool sessionActive() const = 0;
    virtual bool sessionPaused() const = 0;
    virtual std::optional<TranscriptSource> currentTranscriptSource() const = 0;
    // The session history store's current session id, and its selection (none or the current).
    virtual std::optional<QString> currentSessionId() const = 0;
    virtual void selectSession(bool current) = 0;
    virtual bool audioRecordingEnabled() const = 0;
    virtual QCoro::Task<void> updateAudioRecordingEnabled(bool value) = 0;
    virtual QCoro::Task<void> updateUserMeetingLanguage(QString uid, QString code) = 0;
    // Whether the Omi wearable is on offer as a transcript source.
    virtual bool omiAvailable() const = 0;
};

// The sheet's neighbours by role; each is required (a null one throws std::invalid_argument).
struct Neighbours {
    std::shared_ptr<MeetingTypes> meetingTypes;
    std::shared_ptr<Topics> topics;
    std::shared_ptr<Contexts> contexts;
    std::shared_ptr<Calendar> calendar;
    std::shared_ptr<SessionStart> session;
};

}  // namespace start_sheet
