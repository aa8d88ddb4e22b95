// The topic details screen's tabs and layouts, header, session list with its selection and
// hydration, highlights, and the topic's deletion.
#include "features/highlights/ports.h"
#include "features/history/ports.h"
#include "features/topics/ports.h"
#include "features/topic_details/topic_details_overlay_state.h"
#include "l10n/language_tables.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "ui/theme/theme_palette.h"
#include "ui/theme/toast_service.h"

#include <QColor>
#include <QHash>
#include <QSet>

#include <QPointer>

#include <algorithm>

namespace {

// Works out what the topic details screen shows and handles choosing sessions and highlights and
// deleting the topic. The window width gives the layout, layout and highlights give the tab list,
// and the current tab is resolved against that list at each read. Choosing a session shows its
// list row at once and then loads the full session, with a generation number that drops answers to
// earlier choices. Header, rows, date formats and the highlight test are cached, so a change to
// what they are built from has to be followed by a reset of the cache concerned.
AppLocalizations texts() { return LocalizationManager::currentOrEnglish(); }

// Whole numbers become text, so a session id held as 12 matches the key "12". An empty text is
// returned as it is, and callers that need an id test for it themselves.
std::optional<QString> textOf(const nlohmann::ordered_json &map, const char *key) {
    const auto found = map.find(key);
    if (found == map.end() || found->is_null()) return std::nullopt;
    if (found->is_string()) return QString::fromStdString(found->get<std::string>());
    if (found->is_number_integer()) return QString::number(found->get<qint64>());
    return std::nullopt;
}

QString titleOf(const nlohmann::ordered_json &session) {
    // A title of spaces counts as none, while a real one is returned untrimmed.
    if (const std::optional<QString> title = session_record::titleTextOf(session); title && !title->trimmed().isEmpty()) return *title;
    return texts().untitledSession();
}

// The topic's colour; a colour that is absent or does not parse is the dark brown.
QRgb topicRgb(const std::optional<QString> &stored) {
    const std::optional<QRgb> parsed = stored ? parseHexColor(*stored) : std::nullopt;
    return parsed.value_or(0xFF2B2724);
}

// The topic's colour as "#rrggbb".
QString colorText(const std::optional<QString> &stored) { return QColor::fromRgb(topicRgb(stored)).name(); }


}  // namespace

// ---- tabs and layouts

void TopicDetailsOverlayState::setWindowWidth(int width) {
    // The comparison is with the last width taken, so small steps add up: from 800, a width of 801
    // is ignored and 802 is taken. A stored width of 0 lets any first value through.
    if (std::abs(width - windowWidth_) <= 1 && windowWidth_ != 0) return;
    // Read before the new width is stored, because layout() is computed from windowWidth_.
    const QString before = layout();
    windowWidth_ = width;
    if (layout() != before) {
        emit layoutChanged();
        emit chatLayoutChanged();  // the chat column shows only outside the narrow layout
        refreshTabs();
        // refreshTabs() signals only when the list of keys changed. The two kinds of layout keep
        // separate selections, so the current tab can change while the keys stay the same.
        emit tabsChanged();
        autoSelectFirstSession();
        refreshTodosTab();
    }
}

QString TopicDetailsOverlayState::layout() const {
    return topic_details_tabs::layoutName(topic_details_tabs::layoutForWidth(windowWidth_));
}

// Worked out anew on each call from layout, highlights and kind of topic. tabKeys() and
// tabLabels() both walk this list in order, so an index into one fits the other.
std::vector<TopicDetailsTab> TopicDetailsOverlayState::tabList() const {
    const bool highlights = hasTopicHighlights();
    std::vector<TopicDetailsTab> tabs =
        narrow() ? topic_details_tabs::mobileTabs(highlights) : topic_details_tabs::wideTabs(highlights, layoutMode());
    return topic_details_tabs::withoutTeamTodos(std::move(tabs), currentTopic_.orgId.has_value());
}

QStringList TopicDetailsOverlayState::tabKeys() const {
    QStringList keys;
    for (TopicDetailsTab tab : tabList()) keys << topic_details_tabs::key(tab);
    return keys;
}

QStringList TopicDetailsOverlayState::tabLabels() const {
    const AppLocalizations t = texts();
    QStringList labels;
    for (TopicDetailsTab tab : tabList()) {
        // Each tab has to add exactly one label: a tab that added none would shift the later
        // labels against tabKeys().
        switch (tab) {
        case TopicDetailsTab::overview: labels << t.overview(); break;
        case TopicDetailsTab::sessions: labels << t.tabSessions(); break;
        case TopicDetailsTab::todos: labels << t.topicTodosTabLabel(); break;
        case TopicDetailsTab::highlights: labels << t.highlights(); break;
        case TopicDetailsTab::chat: labels << t.chat(); break;
        case TopicDetailsTab::settings: labels << t.settings(); break;
        }
    }
    return labels;
}

// The narrow layout has its own selection, so returning to a layout brings back the tab last used
// there. The resolved tab is not stored here; updateTabs() does that when the list changes.
QString TopicDetailsOverlayState::currentTab() const {
    const TopicDetailsTab tab = topic_details_tabs::resolve(narrow() ? mobileTab_ : selectedTab_, tabList());
    return topic_details_tabs::key(tab);
}

int TopicDetailsOverlayState::currentTabIndex() const { return int(tabKeys().indexOf(currentTab())); }

// Meant for changes to sessions or highlights. updateTabs() alone would decide on the cached
// highlight answer, and a first highlight would not bring its tab.
void TopicDetailsOverlayState::refreshTabs() {
    hasHighlightsCache_.reset();
    updateTabs();
}

void TopicDetailsOverlayState::updateTabs() {
    const QStringList keys = tabKeys();
    // Most updates leave the keys alone, and returning here spares the views a rebuild of the tab
    // bar.
    if (keys == lastTabs_) return;
    lastTabs_ = keys;
    // A tab that vanished (the last highlight deleted) falls back to the overview; a moved tab
    // stays selected.
    const std::vector<TopicDetailsTab> tabs = tabList();
    // Only the selection of the layout in use is stored; currentTab() resolves the other one when
    // its layout comes up.
    if (narrow()) mobileTab_ = topic_details_tabs::resolve(mobileTab_, tabs);
    else selectedTab_ = topic_details_tabs::resolve(selectedTab_, tabs);
    emit tabsChanged();
}

void TopicDetailsOverlayState::selectTab(const QString &key) {
    const std::optional<TopicDetailsTab> tab = topic_details_tabs::fromKey(key);
    if (!tab) return;
    const std::vector<TopicDetailsTab> tabs = tabList();
    // A known tab that is not offered at the moment, such as highlights when there are none, is
    // refused, so the stored selection is one from the list.
    if (std::find(tabs.begin(), tabs.end(), *tab) == tabs.end()) return;
    TopicDetailsTab &selection = narrow() ? mobileTab_ : selectedTab_;
    // Kept so that choosing the to-dos tab while already on it does not reload the sessions.
    const TopicDetailsTab previous = selection;
    selection = *tab;
    emit tabsChanged();
    // Entering the to-dos tab reloads the sessions, unless a load runs.
    if (*tab == TopicDetailsTab::todos && previous != TopicDetailsTab::todos && !isLoadingSessions_ && opened_)
        fireAndForget(loadSessions(), QStringLiteral("[TopicDetails] Reloading the sessions failed"));
    autoSelectFirstSession();
    // Runs after the reload was started: if the load is already marked as running, the tab shows
    // progress and no projection is built from the old list.
    refreshTodosTab();
}

// ---- header

TopicDetailsOverlayState::TopicViewInputs TopicDetailsOverlayState::topicViewInputs() const {
    // These are the values from outside the topic and its sessions that the header depends on, and
    // they serve as its cache key. Anything further that topicView() reads from outside belongs in
    // here, or the header would go stale.
    TopicViewInputs inputs;
    inputs.language = src().languageCode();
    if (const LocalizationManager *l10n = LocalizationManager::current()) inputs.textsLocale = l10n->localeName();
    inputs.today = Clock::instance().now().toLocalTime().date();
    // Rights are asked for a team topic only; for other topics the two fields keep their defaults.
    if (currentTopic_.orgId) {
        const QString teamId = currentTopic_.firestoreId.value_or(QString());
        inputs.teamRestricted = src().teamRestricted(teamId);
        inputs.teamCanManage = src().teamCanManage(teamId);
    }
    return inputs;
}

QVariantMap TopicDetailsOverlayState::topicView() const {
    TopicViewInputs inputs = topicViewInputs();
    // The key holds the day, so "Today" turns into "Yesterday" after midnight with nothing else
    // changed. It holds neither the topic nor the number of sessions: a change to those needs
    // topicViewCache_ reset.
    if (topicViewCache_ && topicViewCache_->first == inputs) return topicViewCache_->second;
    const AppLocalizations t = texts();
    QVariantMap view;
    view[QStringLiteral("name")] = currentTopic_.name;
    view[QStringLiteral("description")] = currentTopic_.description.value_or(QString()).trimmed();
    view[QStringLiteral("color")] = colorText(currentTopic_.color);
    // As the dark theme draws it: the default dark brown (or a navy) would vanish on its background.
    view[QStringLiteral("darkColor")] = QColor::fromRgba(topicColorOnDarkSurface(topicRgb(currentTopic_.color))).name();
    const std::optional<QString> iconName =
        currentTopic_.iconName && !currentTopic_.iconName->isEmpty() ? currentTopic_.iconName : std::nullopt;
    QString iconText;
    bool iconIsEmoji = false;
    if (iconName) {
        const TopicIcons::IconData icon = TopicIcons::getTopicIcon(iconName);
        iconIsEmoji = icon.isEmoji;
        // An emoji is text already. A font icon is one code point, which fromUcs4 turns into one
        // or two QChars, so code points above 0xFFFF work as well.
        if (icon.isEmoji) iconText = icon.emoji.value_or(QString());
        else if (icon.icon) iconText = QString::fromUcs4(&icon.icon->drawnCodePoint, 1);
    }
    view[QStringLiteral("iconText")] = iconText;
    view[QStringLiteral("iconIsEmoji")] = iconIsEmoji;
    // "Today", "Yesterday", "N days ago" for 2 to 7 days back, else the abbreviated month and day.
    const QString updated = topic_list_tile::formatTopicDate(currentTopic_.updatedAt, inputs.today, dateFormat("MMMd"), t);
    view[QStringLiteral("metadata")] = t.sessions(int(sessions_.size())) + QStringLiteral(" \u2022 ") + updated;
    view[QStringLiteral("isShared")] = currentTopic_.isShared;
    const bool team = currentTopic_.orgId.has_value();
    view[QStringLiteral("isTeam")] = team;
    const bool restricted = inputs.teamRestricted;
    view[QStringLiteral("teamRestricted")] = restricted;
    view[QStringLiteral("teamTopicId")] = team ? currentTopic_.firestoreId.value_or(QString()) : QString();
    view[QStringLiteral("teamCanDelete")] = inputs.teamCanManage;
    view[QStringLiteral("teamReminder")] = !team ? QString() : restricted ? t.sharedTopicReminderRestricted() : t.sharedTopicReminder();
    const std::optional<QString> owner = currentTopic_.sharedOwnerName();
    // An empty owner name counts as none, so the line falls back to the general wording instead of
    // showing a gap where the name belongs.
    view[QStringLiteral("sharedBy")] = owner && !owner->isEmpty()
                                           ? t.sharedBy() + u' ' + *owner + QStringLiteral(" - ") + t.viewOnly()
                                           : t.sharedViewOnlyLead() + QStringLiteral(" - ") + t.viewOnly();
    // The inputs are moved into the cache, so nothing after this may read them.
    topicViewCache_.emplace(std::move(inputs), view);
    return view;
}

QString TopicDetailsOverlayState::deleteConfirmationText() const {
    // A team topic goes for the whole team; its sessions stay with their owners.
    return currentTopic_.orgId ? texts().sharedTopicDeleteBody() : texts().deleteTopicConfirmationMessage(currentTopic_.name);
}

// Chooses the delete call first and then runs it in a coroutine with its own copy of the topic.
// The deletion therefore goes on, and its outcome is reported, even if the screen is gone by then.
void TopicDetailsOverlayState::deleteTopic() {
    logger().i(QStringLiteral("[TopicDetails] Showing confirm delete topic dialog for topic ID: ") +
               (currentTopic_.id ? QString::number(*currentTopic_.id) : QStringLiteral("null")));
    // A team topic belongs to the organisation: it goes through the team's delete, never the own one.
    const std::shared_ptr<TopicDetailsSources> sources = env_.sources;
    // The closure holds the sources themselves and not this object, so it stays valid after the
    // screen is destroyed.
    std::function<QCoro::Task<bool>(Topic)> remove = [sources](Topic topic) { return sources->deleteTopic(std::move(topic)); };
    if (currentTopic_.orgId) {
        const QString teamId = currentTopic_.firestoreId.value_or(QString());
        // Asked again although confirmDeleteTopic() has tested it, since the right may be
        // withdrawn while the confirmation is open.
        if (!src().teamCanManage(teamId)) return;
        remove = [sources, teamId](Topic) { return sources->deleteTeamTopic(teamId); };
    }
    // The lambda captures nothing on purpose of lifetime: captures live in the lambda object,
    // which ends with deleteTopic(), while parameters are kept in the coroutine's own frame across
    // the wait.
    auto run = [](QPointer<TopicDetailsOverlayState> self, Topic topic,
                  std::function<QCoro::Task<bool>(Topic)> remove) -> QCoro::Task<void> {
        const QString localId = topic.id ? QString::number(*topic.id) : QStringLiteral("null");
        // A QCoro task runs at once up to its first wait, so the screen still exists here; after
        // the co_await `self` has to be tested.
        self->setLoading(true);
        try {
            auto deleting = remove(topic);
            const bool deleted = co_await std::move(deleting);
            // A result of false without an exception leaves the screen open and shows no message.
            if (deleted) {
                logger().i(QStringLiteral("[TopicDetails] Deleted topic ") + localId);
                if (self) emit self->closeRequested();
                ToastService::showSuccess(texts().success(), ToastService::described(texts().topicDeletedSuccessMessage(topic.name)));
            }
        } catch (const std::exception &error) {
            logger().e(QStringLiteral("[TopicDetails] Error deleting topic %1: %2").arg(localId, QString::fromUtf8(error.what())));
            ToastService::showError(texts().errorDeletingTopic(), ToastService::described(QString::fromUtf8(error.what())));
        }
        // Tested once more, because the close request above may have led to the screen's
        // destruction.
        if (self) self->setLoading(false);
    };
    fireAndForget(run(QPointer<TopicDetailsOverlayState>(this), currentTopic_, std::move(remove)),
                  QStringLiteral("[TopicDetails] Deleting the topic failed"));
}

// ---- sessions tab

QString TopicDetailsOverlayState::dateText(const SessionMap &session, bool logInvalid) const {
    const auto found = session.find("date");
    // A missing or null date is ordinary and gives an empty text without a log line. A number, or
    // text that does not parse, counts as invalid.
    if (found == session.end() || found->is_null()) return QString();
    const QDateTime date = found->is_string()
                               ? QDateTime::fromString(QString::fromStdString(found->get<std::string>()), Qt::ISODateWithMs)
                               : QDateTime();
    if (!date.isValid()) {
        // Once per session for this screen, not on every build of its row.
        const QString id = textOf(session, "id").value_or(QStringLiteral("null"));
        // Sessions without an id share the key "null", so they are logged once between them.
        if (logInvalid && !invalidDateLogged_.contains(id)) {
            invalidDateLogged_.insert(id);
            logger().w(QStringLiteral("[TopicDetails] Invalid date format for session %1: %2").arg(id, QString::fromStdString(found->dump())));
        }
        return QString();
    }
    // The three formats are made once per language, not for every row.
    QStringList parts;
    // Weekday, month with day, and time are formatted separately and joined in this order,
    // whatever the language.
    for (const char *skeleton : {"E", "MMMd", "jm"}) parts << dateFormat(skeleton).format(date);
    return parts.join(QStringLiteral(", "));
}

// The cache holds formatters for one language at a time and is emptied when the code changes,
// which destroys those handed out before. Use the returned reference at once and do not keep it.
const language_tables::LocalDateFormatter &TopicDetailsOverlayState::dateFormat(const char *skeleton) const {
    const QString code = src().languageCode();
    if (code != dateFormatsCode_) {
        dateFormats_.clear();
        dateFormatsCode_ = code;
    }
    std::shared_ptr<const language_tables::LocalDateFormatter> &format = dateFormats_[skeleton];
    if (!format) format = std::make_shared<const language_tables::LocalDateFormatter>(code, skeleton);
    return *format;
}

QString TopicDetailsOverlayState::sessionMetadataText(const SessionMap &session) const {
    // A team topic's rows name whose session each one is.
    if (currentTopic_.orgId) return topics::teamSessionMetadataText(dateText(session, true), session);
    QStringList parts;
    const QString date = dateText(session, true);
    if (!date.isEmpty()) parts << date;
    const auto duration = session.find("duration");
    if (duration != session.end() && duration->is_number()) {
        // Fractions are cut off: 1.9 becomes 1 and reads as one minute, while 0.9 becomes 0 and
        // adds no duration at all.
        const qint64 minutes = duration->is_number_integer() ? duration->get<qint64>() : qint64(duration->get<double>());
        if (minutes >= 1) parts << (minutes == 1 ? texts().oneMinute() : QString::number(minutes) + u' ' + texts().minutes());
    }
    return parts.join(QStringLiteral(" \u2022 "));
}

// The rows carry the selected flag, so the cache has to be dropped when the selection changes as
// well as when the list does.
QVariantList TopicDetailsOverlayState::sessionRows() const {
    // Every binding that reads the list gets the rows built once for this state of it.
    if (sessionRowsCache_) return *sessionRowsCache_;
    QVariantList rows;
    rows.reserve(qsizetype(sessions_.size()));
    for (const SessionMap &session : sessions_) {
        QVariantMap row;
        row[QStringLiteral("title")] = titleOf(session);
        row[QStringLiteral("metadata")] = sessionMetadataText(session);
        // Compared by identity, because the selection may hold the full session, whose map differs
        // from the list's row.
        row[QStringLiteral("selected")] =
            selectedSession_ && topicSessionMatchesIdentity(*selectedSession_, textOf(session, "firestore_id"), textOf(session, "id"));
        rows << row;
    }
    sessionRowsCache_ = rows;
    return rows;
}

void TopicDetailsOverlayState::autoSelectFirstSession() {
    if (narrow() || currentTab() != QLatin1String("sessions")) return;
    // A generation other than 0 means a session was chosen before, so one that the user closed is
    // not replaced by the first row.
    if (hydrationGeneration_ != 0 || selectedSession_ || sessions_.empty()) return;
    selectWideSession(sessions_.front());
}

void TopicDetailsOverlayState::selectSessionAt(int index) {
    // The sign is tested first: as std::size_t a negative index would turn into a huge number, and
    // the access below needs a valid one.
    if (index < 0 || std::size_t(index) >= sessions_.size()) return;
    selectWideSession(sessions_[std::size_t(index)]);
}

// Shows the given row as the selection at once and then loads the full session. The parameter is a
// copy because callers pass an element of sessions_, which handlers of the signals below may
// replace.
void TopicDetailsOverlayState::selectWideSession(SessionMap session) {
    isHydratingSession_ = true;
    selectedSession_ = session;
    // An empty cloud id counts as none: with cloud id "" and id 12 the key is "12". The second
    // reading is dereferenced only when the first was not empty.
    const QString key = textOf(session, "firestore_id").value_or(QString()).isEmpty() ? textOf(session, "id").value_or(QString())
                                                                                     : *textOf(session, "firestore_id");
    if (key != sessionDetailsKey_) sessionDetailsKey_ = key;
    emit selectionChanged();
    emit selectedSessionChanged();
    // Sent although the list is the same, since its rows show which session is selected.
    emit sessionsChanged();
    fireAndForget(hydrateSelectedSession(std::move(session)), QStringLiteral("[TopicDetails] Hydrating the session failed"));
}

QCoro::Task<void> TopicDetailsOverlayState::hydrateSelectedSession(SessionMap session) {
    QPointer<TopicDetailsOverlayState> self(this);
    const Visit began = visit();
    // Each selection takes the next number. If sessions are chosen as 4 and 5 in quick succession,
    // a late answer to 4 finds 5 stored and is dropped.
    const int generation = ++hydrationGeneration_;
    std::optional<SessionMap> full;
    const bool team = currentTopic_.orgId.has_value();
    try {
        if (team) {
            // A team topic's session: the member's own from their store, a teammate's as the team
            // shows it.
            auto loading = src().hydrateTeamSession(currentTopic_.firestoreId.value_or(QString()), session);
            full = co_await std::move(loading);
        } else {
            const SessionRecord record = session_record::recordOf(session);
            const std::optional<qint64> localId = record.localId;
            std::optional<QString> cloudId;
            if (record.firestoreIdAsHeld) {
                // Thrown into the handler below, so a cloud id that is held but is not text ends
                // as a failed load and not as a lookup by local id alone.
                if (!record.firestoreIdIsText) throw std::runtime_error("firestore_id is not text");
                cloudId = record.firestoreId;
            }
            // The sessions of an invite-shared topic are another user's, whose id goes along with
            // the request; otherwise there is none.
            const std::optional<QString> sharedOwner = isInviteShared() ? currentTopic_.ownerId : std::nullopt;
            auto loading = src().fullSession(localId, cloudId, sharedOwner);
            full = co_await std::move(loading);
        }
    } catch (const std::exception &error) {
        logger().w(QStringLiteral("[TopicDetails] Unable to hydrate selected Session"), LogError(error));
        full.reset();
    }
    // Both tests are needed: the first covers a visit that ended, the second another session
    // chosen during the same visit.
    if (!stillOn(self, began) || generation != self->hydrationGeneration_) co_return;
    self->isHydratingSession_ = false;
    // An empty result clears the selection, so the row shown during the wait does not stay as if
    // it were the full session.
    self->selectedSession_ = full;
    if (!full) self->sessionDetailsKey_.clear();
    emit self->selectionChanged();
    emit self->selectedSessionChanged();
    emit self->sessionsChanged();
    if (!full)
        ToastService::showError(texts().errorLoadingSessions(),
                                ToastService::described(team ? texts().sharedSessionUnavailable() : texts().unexpectedError()));
}

void TopicDetailsOverlayState::closeSelectedSession() {
    if (!selectedSession_) return;
    selectedSession_.reset();
    isHydratingSession_ = false;
    sessionDetailsKey_.clear();
    emit selectionChanged();
    emit selectedSessionChanged();
    emit sessionsChanged();
}

// Removes a session that was moved out of this topic, and closes it if it is the one shown. The
// topic may be named by its local id, its cloud id or both, and one match is enough; a call about
// another topic changes nothing.
void TopicDetailsOverlayState::sessionLeftTopic(const QString &sessionKey, const QVariant &topicLocalId, const QString &topicCloudId) {
    if (sessionKey.isEmpty()) return;
    bool isNumber = false;
    // isNumber stays false for a null or non-numeric id, so the 0 used in its place cannot match a
    // topic.
    const qint64 local = topicLocalId.isNull() ? 0 : topicLocalId.toLongLong(&isNumber);
    const bool thisTopic = (isNumber && currentTopic_.id && *currentTopic_.id == local) ||
                           (!topicCloudId.isEmpty() && currentTopic_.firestoreId && *currentTopic_.firestoreId == topicCloudId);
    if (!thisTopic) return;
    const auto isTheSession = [&sessionKey](const SessionMap &s) { return textOf(s, "id") == sessionKey || textOf(s, "firestore_id") == sessionKey; };
    // The selection may hold the hydrated session, which can lack the list row's local id: it is
    // the moved session when it shares either id with a listed row of that session.
    QSet<QString> keys{sessionKey};
    // With key "12" and a row holding id 12 and cloud id "ab", the set becomes "12" and "ab", so a
    // selection that carries only "ab" is recognised too.
    for (const SessionMap &s : sessions_)
        if (isTheSession(s))
            for (const char *field : {"id", "firestore_id"})
                if (const QString k = textOf(s, field).value_or(QString()); !k.isEmpty()) keys.insert(k);
    const auto isSelectedOne = [&keys](const SessionMap &s) {
        for (const char *field : {"id", "firestore_id"})
            if (const QString k = textOf(s, field).value_or(QString()); !k.isEmpty() && keys.contains(k)) return true;
        return false;
    };
    // Done while sessions_ still has the row, and before setSessions(), which then finds no
    // selection pointing to a removed session.
    if (selectedSession_ && isSelectedOne(*selectedSession_)) closeSelectedSession();
    std::vector<SessionMap> kept;
    kept.reserve(sessions_.size());
    for (const SessionMap &s : sessions_)
        if (!isTheSession(s)) kept.push_back(s);
    // An equal size means that no row matched, and the list is not set again for nothing.
    if (kept.size() != sessions_.size()) setSessions(std::move(kept));
}

QVariantMap TopicDetailsOverlayState::selectedSessionView() const {
    if (!selectedSession_) return {};
    // The embedded session details screen gets a team session without the team's own keys.
    return JsonVariant::toVariant(currentTopic_.orgId ? topics::withoutTeamSessionKeys(*selectedSession_) : *selectedSession_).toMap();
}

QString TopicDetailsOverlayState::selectedSessionTitle() const {
    return selectedSession_ ? titleOf(*selectedSession_) : texts().selectSessionToViewDetails();
}

bool TopicDetailsOverlayState::selectedSessionIsActive() const {
    return selectedSession_ && src().isActiveSession(*selectedSession_);
}

// ---- highlights tab

namespace {

// The highlights by the session they belong to: by the session's cloud id, else (a highlight
// without one) by its local session id; each list in the highlights' order.
struct HighlightIndex {
    // The lists hold positions in the vector given to the constructor. The index keeps no copy of
    // it, so the vector must stay unchanged while the index is in use.
    QHash<QString, QList<qsizetype>> byCloud;
    QHash<QString, QList<qsizetype>> byLocal;
    explicit HighlightIndex(const std::vector<Highlight> &all) {
        for (qsizetype i = 0; i < qsizetype(all.size()); ++i) {
            const Highlight &h = all[std::size_t(i)];
            // Each highlight is filed at most once; one with a cloud session id is not filed under
            // its local session id as well.
            if (!h.sessionFirestoreId.isEmpty()) byCloud[h.sessionFirestoreId] << i;
            else if (h.localSessionId) byLocal[*h.localSessionId] << i;
        }
    }
    // The highlights of one session: by its cloud id when it has one, else by its local id.
    const QList<qsizetype> *of(const nlohmann::ordered_json &session) const {
        const std::optional<QString> cloud = textOf(session, "firestore_id");
        // A session with a cloud id is looked up by that alone, with no second try by local id.
        // The pointer returned leads into the index and is valid only as long as it.
        if (cloud && !cloud->isEmpty()) {
            const auto found = byCloud.constFind(*cloud);
            return found == byCloud.constEnd() ? nullptr : &*found;
        }
        const std::optional<QString> local = textOf(session, "id");
        if (!local || local->isEmpty()) return nullptr;
        const auto found = byLocal.constFind(*local);
        return found == byLocal.constEnd() ? nullptr : &*found;
    }
};

}  // namespace

// Gathers in the order of the sessions; the stable sort then puts the newest first and keeps that
// order among equal stamps. highlightRows() and selectHighlightAt() both rely on it, so a row's
// index names the same highlight in each while the data is unchanged.
std::vector<Highlight> TopicDetailsOverlayState::topicHighlights() const {
    if (currentTopic_.orgId) return {};
    const std::vector<Highlight> all = src().highlights();
    const HighlightIndex index(all);
    std::vector<Highlight> gathered;
    for (const SessionMap &session : sessions_)
        if (const QList<qsizetype> *found = index.of(session))
            for (const qsizetype i : *found) gathered.push_back(all[std::size_t(i)]);
    std::stable_sort(gathered.begin(), gathered.end(), [](const Highlight &a, const Highlight &b) { return a.timestamp > b.timestamp; });
    return gathered;
}

// Read by every tab property: one pass over the sessions, nothing copied or sorted.
bool TopicDetailsOverlayState::hasTopicHighlights() const {
    if (currentTopic_.orgId) return false;
    if (hasHighlightsCache_) return *hasHighlightsCache_;
    bool found = false;
    // No list yet (the screen is being made): nothing to look up.
    const std::vector<Highlight> all = sessions_.empty() ? std::vector<Highlight>() : src().highlights();
    if (!all.empty()) {
        const HighlightIndex index(all);
        found = std::any_of(sessions_.begin(), sessions_.end(), [&index](const SessionMap &session) { return index.of(session) != nullptr; });
    }
    // A negative answer is cached too, so it has to be reset when sessions or highlights change,
    // as refreshTabs() does.
    hasHighlightsCache_ = found;
    return found;
}

namespace {

bool isSelectedHighlight(const std::optional<Highlight> &selected, const Highlight &h) {
    if (!selected) return false;
    // When both sides have a local id, it alone decides. The cloud id is compared only when one of
    // them lacks it, and two empty cloud ids do not match.
    if (selected->localId && !selected->localId->isEmpty() && h.localId) return *selected->localId == *h.localId;
    return !selected->firestoreId.isEmpty() && selected->firestoreId == h.firestoreId;
}

}  // namespace

QVariantList TopicDetailsOverlayState::highlightRows() const {
    const std::vector<Highlight> gathered = topicHighlights();
    QVariantList rows;
    for (const Highlight &h : gathered) {
        QVariantMap row;
        row[QStringLiteral("title")] = highlight_view::displayTitle(h);
        row[QStringLiteral("timeLabel")] = highlight_view::rowTimeLabel(h.timeIndex);
        row[QStringLiteral("selected")] = isSelectedHighlight(selectedHighlight_, h);
        rows << row;
    }
    return rows;
}

QVariantMap TopicDetailsOverlayState::selectedHighlightView() const {
    if (!selectedHighlight_) return {};
    const Highlight &h = *selectedHighlight_;
    const highlight_view::SectionTexts sections = highlight_view::sectionTexts(h, texts());
    QVariantMap view;
    view[QStringLiteral("title")] = highlight_view::displayTitle(h);
    view[QStringLiteral("detailTime")] = highlight_view::detailTimeLabel(h.timeIndex);
    view[QStringLiteral("mainIdea")] = sections.mainIdea;
    view[QStringLiteral("originalContext")] = sections.quote;
    view[QStringLiteral("analysis")] = sections.insight;
    // The highlight as its detail card reads it.
    view[QStringLiteral("card")] = highlight_view::highlightToMap(h);
    // Points into sessions_ and is used only within this call.
    const SessionMap *session = nullptr;
    for (const SessionMap &s : sessions_) {
        const std::optional<QString> cloud = textOf(s, "firestore_id");
        const std::optional<QString> local = textOf(s, "id");
        // The same rule as in HighlightIndex. In the second test both ids are optionals, and two
        // empty ones would be equal, hence the check that localSessionId is set.
        if ((!h.sessionFirestoreId.isEmpty() && cloud == h.sessionFirestoreId) ||
            (h.sessionFirestoreId.isEmpty() && h.localSessionId && local == h.localSessionId)) {
            session = &s;
            break;
        }
    }
    // When the highlight's session is not in the list, the title is empty and no recording is
    // reported.
    view[QStringLiteral("sessionTitle")] = session ? textOf(*session, "title").value_or(QString()) : QString();
    view[QStringLiteral("sessionHasRecording")] = session && !textOf(*session, "audio_file_path").value_or(QString()).isEmpty();
    return view;
}

void TopicDetailsOverlayState::selectNewestHighlightIfNone() {
    // The panel never stays empty while highlights exist. A highlight that vanished otherwise stays
    // held until another is chosen.
    if (selectedHighlight_) return;
    if (currentTopic_.orgId) return;
    if (sessions_.empty()) {
        // Without sessions no highlight can belong to the list, so the answer is stored without
        // reading the highlights.
        hasHighlightsCache_ = false;
        return;
    }
    // The first of topicHighlights(), found without copying and sorting them all: the newest, and of
    // those stamped alike the first in the sessions' order.
    const std::vector<Highlight> all = src().highlights();
    const HighlightIndex index(all);
    const Highlight *newest = nullptr;
    // The comparison is strict, so the first of equal stamps stays: for 5, 9, 9 in the sessions'
    // order the first 9 is taken, the one the stable sort would put on top.
    for (const SessionMap &session : sessions_)
        if (const QList<qsizetype> *found = index.of(session))
            for (const qsizetype i : *found)
                if (!newest || all[std::size_t(i)].timestamp > newest->timestamp) newest = &all[std::size_t(i)];
    // The same pass tells the tabs whether a session of the list has a highlight.
    hasHighlightsCache_ = newest != nullptr;
    // Copied, because `newest` points into the local vector. No signal is sent from here.
    if (newest) selectedHighlight_ = *newest;
}

// The index is that of a row in highlightRows(). The list is gathered again, so an index beyond a
// list that has shrunk since is ignored.
void TopicDetailsOverlayState::selectHighlightAt(int index) {
    const std::vector<Highlight> gathered = topicHighlights();
    if (index < 0 || std::size_t(index) >= gathered.size()) return;
    selectedHighlight_ = gathered[std::size_t(index)];
    emit highlightsChanged();
}

void TopicDetailsOverlayState::copySelectedHighlight() {
    if (!selectedHighlight_) return;
    src().copyText(selectedHighlight_->title + QStringLiteral("\n\n") + selectedHighlight_->mainIdea);
    ToastService::showSuccess(texts().success(), ToastService::described(texts().copiedToClipboard()));
}

void TopicDetailsOverlayState::shareHighlightText(const QString &text) {
    // Tested first, so an empty overview does not overwrite what the clipboard holds.
    if (text.isEmpty()) {
        ToastService::showInfo(texts().info(), ToastService::described(texts().overviewIsEmptyToShare()));
        return;
    }
    src().copyText(text);
    ToastService::showSuccess(texts().success(), ToastService::described(texts().copiedToClipboard()));
}

void TopicDetailsOverlayState::deleteSelectedHighlight() {
    if (!selectedHighlight_) return;
    const Highlight highlight = *selectedHighlight_;
    // The copy above is needed for the deletion. The selection is cleared before the call, so
    // anything that reacts to the deletion finds none held and may choose the next one.
    selectedHighlight_.reset();
    src().deleteHighlight(highlight);
    emit highlightsChanged();
    // Needed because the cached highlight answer may be wrong now: if this was the last highlight,
    // its tab has to go.
    refreshTabs();
}

void TopicDetailsOverlayState::openSelectedHighlightSession() {
    if (!selectedHighlight_) return;
    const Highlight &h = *selectedHighlight_;
    for (const SessionMap &s : sessions_) {
        const bool match = (!h.sessionFirestoreId.isEmpty() && textOf(s, "firestore_id") == h.sessionFirestoreId) ||
                           (h.sessionFirestoreId.isEmpty() && h.localSessionId && textOf(s, "id") == h.localSessionId);
        if (match) {
            // Returns right away, since showSession() may change the list this loop walks and the
            // selection `h` refers to. When no session matches, nothing happens.
            showSession(s);
            return;
        }
    }
}
