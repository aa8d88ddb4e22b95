/*
 * Supplies the session count and the two menus of the Sessions top bars from a
 * SessionsTopBarSource. Nothing is cached: the getters ask the source on each call, and the
 * source's watches only tell QML when to read again. Without a source the getters fall back to
 * fixed answers. Menu entries are built by static functions that take the pause state and platform
 * support as arguments, then converted to variants for QML.
 */
#include "features/sessions/sessions_top_bar_model.h"

#include "core/config/platform_init.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"

#include <algorithm>
#include <climits>

namespace {

AppLocalizations texts() {
    if (LocalizationManager *manager = LocalizationManager::current()) return manager->localizations();
    return lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
}

// Built on first use, so it is ready whenever setAppSource is called. A model copies the pointer
// when constructed, so a later setAppSource reaches only models made after it.
std::shared_ptr<SessionsTopBarSource> &appSourceSlot() {
    static std::shared_ptr<SessionsTopBarSource> source;
    return source;
}

QVariantList asVariants(const std::vector<SessionsTopBarModel::MenuEntry> &entries) {
    QVariantList out;
    for (const SessionsTopBarModel::MenuEntry &e : entries)
        out << QVariantMap{{QStringLiteral("id"), e.value},
                           {QStringLiteral("label"), e.label},
                           {QStringLiteral("icon"), e.icon},
                           {QStringLiteral("divider"), e.isDivider()}};
    return out;
}

// The import entries shared by both menus, in menu order.
void appendImports(std::vector<SessionsTopBarModel::MenuEntry> &out, bool meetingHistorySupported) {
    const AppLocalizations t = texts();
    out.push_back({QStringLiteral("import_audio"), t.importAudioOrVideoFile(), QStringLiteral("\uE55A")});
    out.push_back({QStringLiteral("import_online_video"), t.importOnlineVideo(), QStringLiteral("\uE0B9")});
    out.push_back({QStringLiteral("import_transcript"), t.importTranscript(), QStringLiteral("\uE0CC")});
    if (meetingHistorySupported)
        out.push_back({QStringLiteral("import_meeting_history"), t.importFromGranolaOrKrisp(), QStringLiteral("\uE1F5")});
}

}  // namespace

void SessionsTopBarModel::setAppSource(std::shared_ptr<SessionsTopBarSource> source) { appSourceSlot() = std::move(source); }

SessionsTopBarModel::SessionsTopBarModel(QObject *parent) : SessionsTopBarModel(appSourceSlot(), parent) { }

SessionsTopBarModel::SessionsTopBarModel(std::shared_ptr<SessionsTopBarSource> source, QObject *parent)
    : QObject(parent), source_(std::move(source)) {
    if (!source_) return;
    watches_ = source_->watch(this, [this] { emit changed(); });
    watches_.push_back(source_->watchFilter(this, [this] { emit sessionFilterChanged(); }));
}

SessionsTopBarModel::~SessionsTopBarModel() {
    // The source is shared and may outlive this model, so its connections are cut before the
    // members go.
    for (const QMetaObject::Connection &c : watches_) QObject::disconnect(c);
}

bool SessionsTopBarModel::meetingHistoryImportSupported() { return PlatformInit::gates().isMeetingHistoryImportSupported(); }

std::vector<SessionsTopBarModel::MenuEntry> SessionsTopBarModel::importMenu(bool meetingHistorySupported) {
    std::vector<MenuEntry> out;
    appendImports(out, meetingHistorySupported);
    return out;
}

// The empty entry is the divider between the session actions and the imports. A paused session
// with meeting history gives nine entries: three actions, the divider, clear_pause and four
// imports; neither gives seven.
std::vector<SessionsTopBarModel::MenuEntry> SessionsTopBarModel::sessionActionsMenu(bool sessionPaused,
                                                                                    bool meetingHistorySupported) {
    const AppLocalizations t = texts();
    std::vector<MenuEntry> out{{QStringLiteral("multi_select"), t.selectSessions(), QStringLiteral("\uE06C")},
                               {QStringLiteral("merge"), t.mergeSessions(), QStringLiteral("\uE102")},
                               {QStringLiteral("refresh"), t.refreshSessions(), QStringLiteral("\uE145")},
                               {}};
    if (sessionPaused) out.push_back({QStringLiteral("clear_pause"), t.clearPausedSession(), QStringLiteral("\uE07F")});
    appendImports(out, meetingHistorySupported);
    return out;
}

// With 50 sessions listed, a total of 48 shows 50 and a total of 120 shows 120. The upper bound
// keeps the cast to int in range.
int SessionsTopBarModel::sessionCount() const {
    if (!source_) return 0;
    const int listed = source_->filteredLoadedCount();
    // The cloud's total lags behind the list (a session just stored is listed before it is
    // counted there), so it never shows fewer sessions than are listed.
    if (const std::optional<qint64> total = source_->totalSessionCount())
        return static_cast<int>(std::clamp<qint64>(*total, listed, INT_MAX));
    return listed;
}

// A known total is taken as exact even when sessionCount raises it to the listed number. Without a
// total, the count is exact only if the loaded list is the whole history.
bool SessionsTopBarModel::countIsLowerBound() const {
    if (!source_) return true;
    if (source_->totalSessionCount()) return false;
    return !source_->holdsWholeHistory();
}

QVariantList SessionsTopBarModel::importMenuItems() const { return asVariants(importMenu(meetingHistoryImportSupported())); }

QVariantList SessionsTopBarModel::sessionActionsMenuEntries() const {
    // The pause is read at this call, and a missing source counts as not paused.
    return asVariants(sessionActionsMenu(source_ && source_->sessionPaused(), meetingHistoryImportSupported()));
}
