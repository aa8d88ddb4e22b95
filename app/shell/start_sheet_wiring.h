#pragma once

// The start sheet's neighbours in the running App. The sheet is made by the shell's QML singleton,
// which the window makes while the splash shows, before start-up builds the services it reads; so
// the App's ports read the pieces below, which start-up names here once it has made them (before
// that, the sheet has none of them and answers as without).
#include "features/live_session/start_sheet_controller.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class SessionController;

namespace start_sheet_wiring {

// The calendar meeting prompter's next event and the calendar connections.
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
void installCalendar(std::shared_ptr<AppCalendar> calendar);

// The picker visibility store (before it is named, every type and language is shown and there is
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
void installPickerVisibility(std::shared_ptr<AppPickerVisibility> visibility);

// The team's topics offered beside the own ones, and what starting under one asks of the member
// first (false: refused or declined).
class AppTeamTopics {
public:
    virtual ~AppTeamTopics() = default;
    virtual std::vector<SheetTopic> topics() const = 0;
    virtual QCoro::Task<bool> prepare(SheetTopic topic) = 0;
};
void installTeamTopics(std::shared_ptr<AppTeamTopics> teamTopics);

// The dashboard, the live session controller, the cloud-sync switch, the speech providers, the
// session history store's current row and the user's profile.
class AppNeighbours {
public:
    virtual ~AppNeighbours() = default;
    virtual StartSheetController::Dashboard *dashboard() const = 0;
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
void installNeighbours(std::shared_ptr<AppNeighbours> neighbours);

// The App's ports, made once: the shell's sheet and the planned-session editor share them.
const StartSheetController::Ports &appPorts();

}  // namespace start_sheet_wiring
