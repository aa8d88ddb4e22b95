/*
 * Holds the choices of a sheet that starts a session (type, topic, language, context, transcript
 * source, calendar event, plan) and turns them into a start. Opening resets those values, fills
 * them from the ports and emits changed(), then lets topic matching and the calendar refresh go on
 * in the background. changed() also refreshes the configuration selector, which reads and writes
 * the same fields through two adapter classes. Background work checks that the sheet still exists
 * and is open, and topic matching also compares generation_, which later choices and closing
 * raise. A press on Start settles pending writes, schedules the close and hands the values to
 * StartSheetStarts.
 */
#include "features/live_session/start_sheet_controller.h"

#include "features/live_session/start_sheet_invites.h"
#include "features/live_session/start_sheet_starts.h"

#include "features/meeting_types/ports.h"  // also the configuration selector
#include "features/topics/ports.h"
#include "l10n/app_localizations.h"
#include "l10n/language_tables.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"
#include "ui/theme/theme_palette.h"

#include <QColor>

#include <QPointer>

#include <stdexcept>
#include <string>

using namespace std::chrono_literals;

namespace {

// The record's invite candidates, each without its concurrent events (the picker lists them flat).
std::vector<SheetEvent> inviteCandidatesOf(const SheetEvent &event, const QDateTime &now) {
    std::vector<SheetEvent> out = event.inviteCandidates(now);
    for (SheetEvent &candidate : out) candidate.concurrentEvents.clear();
    return out;
}

void warn(const QString &m) { logger().w(m); }

AppLocalizations texts() { return LocalizationManager::currentOrEnglish(); }

}  // namespace

QVariantList StartSheetController::meetingLanguageChoices() {
    QVariantList out;
    for (const LanguageEntry &e : language_tables::sessionLanguages()) {
        // A language whose two names are equal is shown once; otherwise both appear, so "German"
        // with native "Deutsch" becomes "German (Deutsch)".
        const QString name = e.native == e.english ? e.english : e.english + QStringLiteral(" (") + e.native + u')';
        out << QVariantMap{{QStringLiteral("code"), e.code}, {QStringLiteral("name"), name}};
    }
    return out;
}

namespace {

// Passes a port through or throws std::invalid_argument, for example "the start sheet needs its
// topics". It runs in the constructor's initialiser list, so a missing port stops construction and
// the methods below can use ports_ without null checks.
template <typename Port>
std::shared_ptr<Port> required(std::shared_ptr<Port> port, const char *name) {
    if (!port) throw std::invalid_argument(std::string("the start sheet needs its ") + name);
    return port;
}

}  // namespace

StartSheetController::StartSheetController(Ports ports, QObject *parent)
    : QObject(parent),
      ports_{required(std::move(ports.meetingTypes), "meeting types"), required(std::move(ports.topics), "topics"),
             required(std::move(ports.contexts), "contexts"), required(std::move(ports.calendar), "calendar"),
             required(std::move(ports.session), "session start")} {
    // starts_ receives ports_, so it is made after the list above has checked them; as a child
    // object it is deleted with this controller.
    starts_ = new StartSheetStarts(ports_, this);
    connect(starts_, &StartSheetStarts::meetingLanguageApplied, this, [this](const QString &code) {
        // The field is written directly instead of through setMeetingLanguage, which would start
        // another write to the user's stored language.
        meetingLanguage_ = code;
        emit changed();
    });
    // Comes after ports_ is filled, because the selector's neighbours take their shared pointers
    // from it.
    buildConfiguration();
}

QObject *StartSheetController::configurationObject() const { return configuration_; }

namespace {

// Builds the selector's view of a topic. The id is the local one, with the Firestore id kept
// beside it, and the icon is resolved here to plain text, either an emoji or one drawn code point.
SelectorTopic selectorTopic(const SheetTopic &t) {
    SelectorTopic out;
    out.id = t.localId;
    out.firestoreId = t.firestoreId;
    out.orgId = t.orgId;
    out.name = t.name;
    out.dominantSessionType = t.dominantSessionType;
    out.color = t.color;
    // A dark colour is lifted until it reads on the dark theme's menus.
    if (const std::optional<QRgb> rgb = parseHexColor(t.color))
        out.darkColor = QColor::fromRgba(topicColorOnDarkSurface(*rgb)).name(QColor::HexRgb).mid(1);
    // A colour that does not parse leaves darkColor at its default. For one that does, mid(1)
    // above drops the leading '#', so "#ff8800" is stored as "ff8800".
    out.iconName = t.iconName;
    const TopicIcons::IconData icon = TopicIcons::getTopicIcon(t.iconName);
    out.iconIsEmoji = icon.isEmoji;
    // An emoji icon without a value falls back to the default emoji. The other branch dereferences
    // icon.icon, so an icon not marked as emoji must carry one.
    out.iconText = icon.isEmoji ? icon.emoji.value_or(TopicIcons::defaultEmoji()) : QString::fromUcs4(&icon.icon->drawnCodePoint, 1);
    return out;
}

// The way back from selectorTopic. The values are matched by position, so their order must follow
// the fields of SheetTopic; darkColor and the icon text are left out because they are derived from
// color and iconName.
SheetTopic sheetTopic(const SelectorTopic &t) {
    return {t.id, t.firestoreId, t.orgId, t.name, t.dominantSessionType, t.color, t.iconName};
}

}  // namespace

// The selector reads and writes the sheet's own values; the sheet's change signal rebuilds it.
class StartSheetController::ConfigurationOwner final : public SessionConfigurationSelection::Owner {
public:
    // Keeps a plain reference, so the owner must not be used once the sheet is gone.
    explicit ConfigurationOwner(StartSheetController &sheet) : s_(sheet) {}

    QList<MeetingType> builtInTypes() const override {
        // Without a dashboard the selector gets an empty list of built-in types.
        Dashboard *board = s_.dashboard();
        return board ? board->meetingTypes() : QList<MeetingType>();
    }
    std::vector<LanguageEntry> languageTable() const override { return language_tables::sessionLanguages(); }
    std::vector<SelectorTopic> topics() const override {
        std::vector<SelectorTopic> out;
        for (const SheetTopic &t : s_.topics_) out.push_back(selectorTopic(t));
        return out;
    }
    std::vector<SelectorContext> contexts() const override {
        std::vector<SelectorContext> out;
        for (const SheetContext &c : s_.ports_.contexts->contexts()) out.push_back({c.id, c.title, c.isDefault});
        return out;
    }
    MeetingType selectedType() const override { return s_.selectedType_; }
    // Storing a type does not mark it as the user's choice; typeChosen does that separately
    // through typeTouched_. The split matters because preselectCalendarTopic may replace an
    // untouched type but leaves a touched one alone.
    void setSelectedType(MeetingType type) override {
        s_.selectedType_ = std::move(type);
        emit s_.changed();
    }
    std::optional<CustomSessionType> selectedCustomType() const override {
        return s_.selectedCustom_ ? std::optional(s_.selectedCustom_->toCustomSessionType()) : std::nullopt;
    }
    void setSelectedCustomType(std::optional<CustomSessionType> type) override {
        s_.selectedCustom_ = type ? std::optional(SheetCustomType::from(*type)) : std::nullopt;
        emit s_.changed();
    }
    QString selectedLanguage() const override { return s_.meetingLanguage_; }
    // Goes through the sheet's setter, so a language picked in the selector is also stored for the
    // signed-in user.
    void setSelectedLanguage(QString code) override { s_.setMeetingLanguage(code); }
    QString selectedContext() const override { return s_.contextId_; }
    void setSelectedContext(QString id) override { s_.setContextId(id); }
    QString selectedTopic() const override { return s_.topicKey_; }
    void setSelectedTopic(QString key) override { s_.setTopicKey(key); }
    bool topicBusy() const override { return s_.topicBusy_; }
    // While this flag is set, pressStart returns at once, so no session starts with a topic that
    // is still being settled.
    void setTopicBusy(bool busy) override {
        s_.topicBusy_ = busy;
        emit s_.changed();
    }
    std::optional<QString> transcriptSource() const override { return s_.transcriptSourceText(); }
    void setTranscriptSource(QString source) override { s_.setTranscriptSource(source); }
    bool omiAvailable() const override { return s_.omiOffered(); }
    std::optional<bool> saveAudio() const override { return s_.keepAudio(); }
    QCoro::Task<void> changeSaveAudio(bool value) override { return s_.ports_.session->updateAudioRecordingEnabled(value); }
    std::optional<bool> moreOptionsExpanded() const override { return s_.moreOptions_; }
    void setMoreOptionsExpanded(bool expanded) override {
        s_.moreOptions_ = expanded;
        emit s_.changed();
    }
    QString moreOptionsLabel() const override { return texts().planMoreOptions(); }
    std::optional<bool> topicSectionShown() const override { return std::nullopt; }
    bool shown() const override { return s_.open_; }
    // From here until the next open(), neither a calendar match nor clearing one changes the
    // session type.
    void typeChosen() override { s_.typeTouched_ = true; }
    void topicChosen(QString key) override { s_.noteTopicChosen(key); }
    // Nothing is left to do here, since setSelectedLanguage has its storing done by
    // setMeetingLanguage.
    QCoro::Task<void> languageChosen(QString) override { return nothing(); }
    // The sheet offers no topic of its own to create.
    QCoro::Task<std::optional<SelectorTopic>> createTopic() override { return noTopic(); }
    QCoro::Task<std::optional<QString>> createContext() override { return s_.ports_.contexts->createContext(); }

private:
    // The co_return makes this a coroutine, which gives callers a real task to await although
    // there is no work in it.
    static QCoro::Task<void> nothing() { co_return; }
    static QCoro::Task<std::optional<SelectorTopic>> noTopic() { co_return std::nullopt; }

    StartSheetController &s_;
};

// The custom session types, the topic controller, the speech engine's rules and the pickers'
// visibility, as the sheet's meeting types and topics give them. It holds the ports themselves, not
// the sheet, since a running choice may outlive the sheet.
class StartSheetController::ConfigurationNeighbours final : public SessionConfigurationSelection::Neighbours,
                                                            public SessionConfigurationSelection::TopicControl {
public:
    ConfigurationNeighbours(std::shared_ptr<start_sheet::MeetingTypes> types, std::shared_ptr<start_sheet::Topics> topics)
        : types_(std::move(types)), topics_(std::move(topics)) {}

    QList<CustomSessionType> customTypes() const override { return types_->customTypes(); }
    bool createsCustomTypes() const override { return true; }
    QCoro::Task<std::optional<CustomSessionType>> createCustomType() override { return types_->createCustomType(); }
    TopicControl *topicControl() override { return this; }
    bool providerDetectsLanguage() const override { return types_->providerDetectsLanguage(); }
    bool englishOnlyEngine() const override { return types_->englishOnlyEngine(); }
    QStringList visibleTypeIds(QStringList ids, QString keep) const override { return types_->visibleTypeIds(ids, keep); }
    QStringList visibleLanguageCodes(QStringList codes, QStringList keep) const override {
        // One code to keep is passed on, the first; value(0) yields an empty string when the list
        // is empty, where indexing would be out of range.
        return types_->visibleLanguageCodes(codes, keep.value(0));
    }

    std::vector<SelectorTopic> assignmentTopics() const override { return {}; }
    // The key is made by SheetTopic itself, as in preselectCalendarTopic, so keys from the
    // selector and from a calendar match can be compared with each other.
    QString selectionKey(SelectorTopic topic) const override { return sheetTopic(topic).selectionKey(); }
    std::optional<SelectorTopic> resolveSelection(QString key) const override {
        const std::optional<SheetTopic> topic = topics_->resolveSelection(key);
        return topic ? std::optional(selectorTopic(*topic)) : std::nullopt;
    }
    QCoro::Task<bool> prepareTopicSelection(SelectorTopic topic) override { return topics_->prepareSelection(sheetTopic(topic)); }

private:
    const std::shared_ptr<start_sheet::MeetingTypes> types_;
    const std::shared_ptr<start_sheet::Topics> topics_;
};

void StartSheetController::buildConfiguration() {
    configuration_ = meeting_types::makeConfigurationSelector(std::make_unique<ConfigurationOwner>(*this),
                                                              std::make_shared<ConfigurationNeighbours>(ports_.meetingTypes, ports_.topics),
                                                              {.labelled = true}, this);
    // This connection is why a method that writes a field shown by the selector has to emit
    // changed(): without it the selector keeps its old values until some other refresh.
    connect(this, &StartSheetController::changed, configuration_, &SessionConfigurationSelection::refresh);
}

StartSheetController::~StartSheetController() = default;

// Clearing the list after disconnecting lets open() and close() both call this, in any order and
// repeatedly, without handling a connection twice.
void StartSheetController::unwatchNeighbours() {
    for (const QMetaObject::Connection &c : watches_) QObject::disconnect(c);
    watches_.clear();
}

// Read from the session port on each call and not cached, which is what lets pressStart notice an
// account change across its waits.
QString StartSheetController::uid() const { return ports_.session->currentUid(); }

// Can be null; callers test it before use, and those that wait in between hold it in a QPointer.
StartSheetController::Dashboard *StartSheetController::dashboard() const { return ports_.session->dashboard(); }

std::optional<SheetCustomType> StartSheetController::defaultCustomType() const { return starts_->defaultCustomType(); }

// ---- opening and closing

void StartSheetController::open() {
    // Everything needed for the first picture is set before changed() is emitted further down; the
    // slower work starts after that. Clearing the watches first keeps a second open() without a
    // close() from doubling them.
    Dashboard *board = dashboard();
    open_ = true;
    moreOptions_ = false;
    // While open, the configuration follows the neighbours it shows.
    unwatchNeighbours();
    {
        // The watchers hold the selector weakly, so a late notification after its deletion does
        // nothing.
        QPointer<SessionConfigurationSelection> selector(configuration_);
        const auto refresh = [selector] {
            if (selector) selector->refresh();
        };
        // Connections that were not made are left out, so watches_ holds just those that can be
        // disconnected.
        for (const QMetaObject::Connection &c : ports_.meetingTypes->watch(this, refresh))
            if (c) watches_.push_back(c);
        for (const QMetaObject::Connection &c : ports_.contexts->watch(this, refresh))
            if (c) watches_.push_back(c);
    }
    // The invite rows name the provider by the calendar sources connected now.
    {
        QPointer<StartSheetController> self(this);
        if (QMetaObject::Connection c = ports_.calendar->watchSources(this, [self] {
                // Emitting is enough, because inviteChipVariant asks the calendar port about the
                // provider again when the view reads it.
                if (self && self->open_) emit self->changed();
            }))
            watches_.push_back(c);
    }
    topicKey_.clear();
    topicBusy_ = false;
    transcriptSource_ = TranscriptSource::microphone;
    topicTouched_ = typeTouched_ = false;
    // Forgets instead of clearing: clearPreselection would put back the type saved in an earlier
    // opening, while the type for this one is chosen below.
    forgetPreselection();
    // An empty task makes the next preselectCalendarTopic load the topics again instead of reusing
    // the list from the last opening.
    topicsLoading_ = {};
    topics_.clear();
    plans_.reset();
    pickedPlanId_.clear();
    // Start then no longer waits for a language write from an earlier opening. That write itself
    // still runs, because fireAndForget was given its own copy of the shared task.
    languageWrite_ = {};

    // 1. The meeting language is refreshed in the background; the type starts as the current one.
    if (board) {
        // The dashboard may be deleted before the load gets its turn, so the task holds it weakly
        // and ends if it is gone.
        QPointer<Dashboard> guard(board);
        fireAndForget(
            [guard]() -> QCoro::Task<void> {
                if (!guard) co_return;
                QCoro::Task<void> loading = guard->loadCurrentMeetingLanguage();
                co_await std::move(loading);
            },
            QStringLiteral("Failed to load the meeting language"), FailureLogLevel::Warning);
        selectedType_ = board->currentMeetingType();
        // Before the dashboard has chosen a current type, the first type is shown.
        if (selectedType_.isEmpty() && !board->meetingTypes().isEmpty()) selectedType_ = board->meetingTypes().first();
        // The load above is not awaited, so this is the language known at this moment. Without a
        // dashboard, type and language stay as they were, and an empty language becomes "en".
        meetingLanguage_ = board->currentMeetingLanguage();
    }
    if (meetingLanguage_.isEmpty()) meetingLanguage_ = QStringLiteral("en");

    // 2. The picker store's default custom type, and the type it implies.
    selectedCustom_ = defaultCustomType();
    const std::optional<QString> savedCustomId = ports_.meetingTypes->savedDefaultCustomId();
    if (board && savedCustomId && !savedCustomId->isEmpty()) {
        // The base type of the default custom type wins over the saved default session type, which
        // is asked for when no custom type was found.
        std::optional<QString> typeId = selectedCustom_ ? std::optional<QString>(selectedCustom_->baseSessionType)
                                                        : ports_.meetingTypes->defaultSessionType();
        selectedType_ = board->currentMeetingType();
        // An id that the dashboard does not list leaves the current type from the line above in
        // place.
        if (typeId)
            for (const MeetingType &t : board->meetingTypes())
                if (t.meetingType == *typeId) selectedType_ = t;
    }

    // 3. The calendar event shown in the chip.
    const QDateTime now = Clock::instance().now();
    candidates_.clear();
    selectedEvent_.reset();
    std::optional<SheetEvent> cached = ports_.calendar->cachedNextEvent();
    if (cached) {
        candidates_ = inviteCandidatesOf(*cached, now);
        // An event in its active window is shown itself; otherwise the first candidate is, and
        // with no candidates the chip stays empty.
        if (cached->isInActiveWindow(now)) {
            // Works on a copy, because the refresh check near the end of this method still needs
            // the cached event as it was.
            SheetEvent shown = *cached;
            shown.concurrentEvents.clear();
            selectedEvent_ = shown;
        } else if (!candidates_.empty()) {
            selectedEvent_ = candidates_.front();
        }
    }
    // The context starts switched on when there is an event to use and the setting allows it.
    useCalendarContext_ = selectedEvent_ && ports_.calendar->useCalendarContextInAi();

    // 6. Context and the plan due now.
    contextId_ = ports_.contexts->currentContextId();
    {
        const std::vector<SheetPlan> all = ports_.calendar->plans();
        // plans_ is filled just when a plan is due now. Otherwise it stays unset, so no plans are
        // listed and offeredPlan finds none, even if the calendar holds later ones.
        if (const auto due = start_sheet::preselectPlan(all, now)) {
            plans_ = all;
            pickedPlanId_ = due->id;
        }
    }
    // The view gets a complete picture before the background tasks start, so it need not wait for
    // topics or the calendar.
    emit changed();

    // 4. and 5. The topic preselection and the calendar refresh run in the background.
    QPointer<StartSheetController> self(this);
    // This and the refresh below may both end up matching a topic. They share one topic load
    // through topicsLoading_, and the later run raises generation_, which makes the earlier one
    // stop.
    fireAndForget(
        [self]() -> QCoro::Task<void> {
            if (!self) co_return;
            QCoro::Task<void> running = self->preselectCalendarTopic();
            co_await std::move(running);
        },
        QStringLiteral("Calendar Topic preselect failed"), FailureLogLevel::Warning);
    {
        const std::optional<QDateTime> last = ports_.calendar->lastCacheRefresh();
        if (start_sheet::shouldRefreshCalendarPreviewCache(last, now, cached)) {
            // A recent cache keeps the shown event even if the refreshed list lacks it. With a
            // last refresh at 10:00:00 and now at 10:02:00, 120 seconds are compared with
            // kCacheKeepSeconds; without a valid last refresh the pick is not protected.
            const bool keepPick = last && last->isValid() && last->secsTo(now) <= start_sheet::kCacheKeepSeconds;
            fireAndForget(
                [self, keepPick]() -> QCoro::Task<void> {
                    if (!self) co_return;
                    QCoro::Task<void> refreshing = self->refreshCalendarPreview(keepPick);
                    co_await std::move(refreshing);
                },
                QStringLiteral("Calendar preview refresh failed"), FailureLogLevel::Warning);
        }
    }
}

void StartSheetController::close() {
    // A repeated close does nothing and emits nothing, so the view may close the sheet before the
    // timer of closeAfterFrame does.
    if (!open_) return;
    open_ = false;
    unwatchNeighbours();
    // Makes a topic match still under way see another generation and stop, even if the sheet has
    // been opened again by then.
    ++generation_;
    emit changed();
}

void StartSheetController::closeAfterFrame() {
    QPointer<StartSheetController> self(this);
    // The zero delay puts the close on a later turn of the event loop, so pressStart can still
    // read the sheet's fields after calling this. The view is told first, while open_ is still
    // true.
    Clock::instance().singleShot(Clock::Duration(0), this, [self] {
        if (!self) return;
        emit self->closeRequested();
        self->close();
    });
}

// ---- calendar preview and topic preselection

QCoro::Task<void> StartSheetController::refreshCalendarPreview(bool keepPick) {
    QPointer<StartSheetController> self(this);
    QCoro::Task<void> refreshing = ports_.calendar->refreshCachedNextEvent();
    co_await std::move(refreshing);
    // The sheet may have been deleted or closed during the wait, so self is tested before any
    // member is touched.
    if (!self || !open_) co_return;
    const QDateTime now = Clock::instance().now();
    // Read after the wait, so an event the user picked while the refresh ran counts as the
    // previous one.
    const std::optional<SheetEvent> previous = selectedEvent_;
    std::optional<SheetEvent> event = ports_.calendar->cachedNextEvent();
    std::vector<SheetEvent> candidates = event ? inviteCandidatesOf(*event, now) : std::vector<SheetEvent>{};
    std::optional<SheetEvent> match;
    // Looks for the shown event among the new candidates, so that the pick survives with its
    // refreshed data.
    for (const SheetEvent &c : candidates)
        if (c.matchesPick(start_sheet::picked(previous))) {
            match = c;
            break;
        }
    // Nothing is changed or emitted here: the old candidates stay too, which keeps the shown event
    // and the picker's list in step.
    if (keepPick && previous && !match) co_return;
    if (!event || !event->isInActiveWindow(now)) {
        event = candidates.empty() ? std::nullopt : std::optional<SheetEvent>(candidates.front());
    } else {
        event->concurrentEvents.clear();
    }
    candidates_ = std::move(candidates);
    // The user's pick goes before the event the calendar would suggest.
    selectedEvent_ = match ? match : event;
    // The context is switched off when no event is left and on when the first one appears and the
    // setting allows it. If an event was already shown, the user's own toggle stands.
    if (!selectedEvent_) {
        useCalendarContext_ = false;
    } else if (!previous && ports_.calendar->useCalendarContextInAi()) {
        useCalendarContext_ = true;
    }
    emit changed();
    if (!useCalendarContext_) co_return;
    QCoro::Task<void> preselecting = preselectCalendarTopic();
    co_await std::move(preselecting);
}

// Loads the topics, asks for the one that fits the shown event and selects it, with its usual
// session type. It works on values read before each wait and checks the sheet again afterwards,
// because the user can pick, toggle or close in the meantime.
QCoro::Task<void> StartSheetController::preselectCalendarTopic() {
    QPointer<StartSheetController> self(this);
    try {
        // Each run takes a new number, so of several overlapping runs the latest can still apply
        // its match.
        const int generation = ++generation_;
        const std::optional<SheetEvent> event = selectedEvent_;
        if (open_) {
            // A topic preselected for one event must not stay for another, so it is undone when
            // the event has changed or is gone.
            if ((event && preselectEvent_ && !event->matchesPick(start_sheet::picked(preselectEvent_))) || (!event && preselectedKey_))
                clearPreselection();
        }
        // Overlapping runs wait on the same load, so toggling the context several times does not
        // fetch the topics again.
        if (!topicsLoading_.isValid()) topicsLoading_ = SharedTask<std::vector<SheetTopic>>(ports_.topics->load());
        SharedTask<std::vector<SheetTopic>> loading = topicsLoading_;
        QCoro::Task<std::vector<SheetTopic>> waiting = loading.get();
        std::vector<SheetTopic> list = co_await std::move(waiting);
        if (!self) co_return;
        // Done before the generation check on purpose: the list serves the picker even when this
        // run has been overtaken and may no longer select anything.
        if (topics_.empty() && !list.empty()) {
            topics_ = std::move(list);
            emit changed();
        }
        if (!open_ || generation != generation_ || topicTouched_) co_return;
        // An existing topic is never replaced by a match, whether it was picked or preselected.
        if (!useCalendarContext_ || !event || !topicKey_.isEmpty()) co_return;
        QCoro::Task<std::optional<SheetTopic>> matching =
            ports_.topics->matchCalendarTopic(start_sheet::seriesKey(*event), event->title);
        const std::optional<SheetTopic> topic = co_await std::move(matching);
        if (!self) co_return;
        // The earlier conditions are tested again after the second wait, together with the event:
        // a match found for one event must not be applied once another is shown.
        if (!open_ || generation != generation_ || topicTouched_ || !event->matchesPick(start_sheet::picked(selectedEvent_)) ||
            !useCalendarContext_ || !topicKey_.isEmpty() || !topic)
            co_return;
        preselectedKey_ = topic->selectionKey();
        preselectEvent_ = event;
        // The type and custom type are saved before they are overwritten, so clearPreselection can
        // restore them.
        savedType_ = selectedType_;
        savedCustom_ = selectedCustom_;
        topicKey_ = *preselectedKey_;
        if (!typeTouched_ && !topic->dominantSessionType.isEmpty())
            if (Dashboard *board = dashboard())
                for (const MeetingType &t : board->meetingTypes())
                    if (t.meetingType == topic->dominantSessionType) {
                        selectedType_ = t;
                        // The custom type has to go as well, since sessionTypeId prefers it and
                        // would hide the type just set.
                        selectedCustom_.reset();
                    }
        emit changed();
    } catch (...) {
        // The failure ends here in the log, so refreshCalendarPreview, which awaits this method,
        // completes normally.
        if (self) warn(QStringLiteral("Calendar Topic preselect failed: ") + exceptionText(std::current_exception()));
    }
}

// Undoes a preselection if the user has not decided the topic. The topic is emptied, and the type
// restored, just when the preselected topic is still the current one.
void StartSheetController::clearPreselection() {
    if (topicTouched_ || !preselectedKey_) return;
    if (topicKey_ == *preselectedKey_) {
        topicKey_.clear();
        if (!typeTouched_ && savedType_) {
            selectedType_ = *savedType_;
            // savedCustom_ is an optional inside an optional: the outer one tells whether anything
            // was saved, the inner one whether a custom type was selected then. In both empty
            // cases no custom type remains.
            selectedCustom_ = savedCustom_ ? *savedCustom_ : std::nullopt;
        }
    }
    forgetPreselection();
    emit changed();
}

// Drops the memory of a preselection without touching the current topic or type, so what is
// selected at this point becomes final.
void StartSheetController::forgetPreselection() {
    preselectedKey_.reset();
    preselectEvent_.reset();
    savedType_.reset();
    savedCustom_.reset();
}

// ---- handlers

void StartSheetController::setTopicKey(const QString &key) {
    // Has to come before topicTouched_ is set, because clearPreselection returns early once it is.
    // Choosing "no topic" thus also gives back the type that the preselection replaced, while
    // choosing another topic keeps the present type.
    if (key.isEmpty()) clearPreselection();
    topicKey_ = key;
    topicTouched_ = true;
    ++generation_;
    forgetPreselection();
    emit changed();
}

// Any choice in the topic picker decides the topic, also one that stores nothing new (the
// current entry again, or a creation that was cancelled): no calendar match replaces it.
void StartSheetController::noteTopicChosen(const QString &key) {
    // Same order as in setTopicKey, but the key is not stored here: storing is left to
    // setSelectedTopic.
    if (key.isEmpty()) clearPreselection();
    topicTouched_ = true;
    ++generation_;
    forgetPreselection();
}

void StartSheetController::selectSessionType(const QString &id) {
    // The choice runs through the selector, not by setting selectedType_ here, and a failure is
    // logged.
    fireAndForget(configuration_->selectType(id), QStringLiteral("Session type choice failed"));
}

void StartSheetController::setContextId(const QString &id) {
    // This is the sheet's own choice; it becomes the active context when pressStart calls
    // setActiveContext.
    contextId_ = id;
    emit changed();
}

// Shows the language at once and stores it in the background. An empty code is ignored, and
// without a signed-in user the choice stays in the sheet.
void StartSheetController::setMeetingLanguage(const QString &code) {
    if (code.isEmpty()) return;
    meetingLanguage_ = code;
    emit changed();
    const QString user = uid();
    if (user.isEmpty()) return;
    QPointer<Dashboard> board(dashboard());
    // The lambda captures nothing and takes its values as parameters, because a coroutine keeps
    // its parameters in its own frame, while captures would vanish with the lambda when this
    // method returns.
    auto write = [](std::shared_ptr<start_sheet::SessionStart> store, QString user, QString code,
                    QPointer<Dashboard> board) -> QCoro::Task<void> {
        QCoro::Task<void> storing = store->updateUserMeetingLanguage(user, code);
        co_await std::move(storing);
        if (!board) co_return;
        QCoro::Task<void> loading = board->loadCurrentMeetingLanguage();
        co_await std::move(loading);
    };
    // The shared task has two users: fireAndForget below logs a failure, and pressStart waits for
    // the same write.
    languageWrite_ = SharedTask<void>(write(ports_.session, user, code, board));
    SharedTask<void> pending = languageWrite_;
    fireAndForget([pending]() { return pending.get(); }, QStringLiteral("Could not store the meeting language"),
                  FailureLogLevel::Warning);
}

void StartSheetController::setTranscriptSource(const QString &source) {
    // An unknown source, or omi while it is not available, falls back to the microphone.
    transcriptSource_ = start_sheet::isOmiSource(source) && omiOffered() ? TranscriptSource::omi
                                                                          : TranscriptSource::microphone;
    emit changed();
}

void StartSheetController::setUseCalendarContext(bool use) {
    useCalendarContext_ = use;
    emit changed();
    QPointer<StartSheetController> self(this);
    // Runs for false too: the new run raises generation_, which stops a match still under way, and
    // then returns before matching.
    fireAndForget(
        [self]() -> QCoro::Task<void> {
            if (!self) co_return;
            QCoro::Task<void> running = self->preselectCalendarTopic();
            co_await std::move(running);
        },
        QStringLiteral("Calendar Topic preselect failed"), FailureLogLevel::Warning);
}

void StartSheetController::pickEvent(const QString &pickId) {
    // An id that is no longer among the candidates changes nothing.
    for (const SheetEvent &c : candidates_)
        if (start_sheet::pickKey(c) == pickId) {
            selectedEvent_ = c;
            useCalendarContext_ = false;  // set below through the toggle, which also preselects
            setUseCalendarContext(true);
            return;
        }
}

void StartSheetController::pickPlan(const QString &id) {
    // An empty id takes the plan back, and Start then uses the sheet's other choices.
    pickedPlanId_ = id;
    emit changed();
}

// ---- what the view shows

QString StartSheetController::sessionTypeId() const {
    // A custom type wins over the built-in one and carries a prefix to tell them apart: id "abc"
    // gives "custom:abc".
    return selectedCustom_ ? QStringLiteral("custom:") + selectedCustom_->id : selectedType_.meetingType;
}

QVariantList StartSheetController::topics() const {
    QVariantList out;
    for (const SheetTopic &t : topics_) out << t.toVariant();
    return out;
}

QVariantList StartSheetController::contexts() const {
    QVariantList out;
    for (const SheetContext &c : ports_.contexts->contexts())
        out << QVariantMap{{QStringLiteral("id"), c.id}, {QStringLiteral("title"), c.title}};
    return out;
}

bool StartSheetController::omiOffered() const { return ports_.session->omiAvailable(); }

QString StartSheetController::transcriptSourceText() const {
    return transcriptSource_ == TranscriptSource::omi ? QStringLiteral("omi") : QStringLiteral("microphone");
}

bool StartSheetController::keepAudio() const { return ports_.session->audioRecordingEnabled(); }

QVariantList StartSheetController::plansVariant() const {
    QVariantList out;
    if (!plans_) return out;
    // One reading of the clock serves all rows, so they are described for the same moment.
    const QDateTime now = Clock::instance().now();
    for (const SheetPlan &p : *plans_) out << p.toVariant(now);
    return out;
}

// Finds a plan by id, returning nothing for an empty id or when no plans were offered at opening.
std::optional<SheetPlan> StartSheetController::offeredPlan(const QString &id) const {
    if (id.isEmpty() || !plans_) return std::nullopt;
    // The offered list is the controller's live list: a plan deleted meanwhile is gone.
    const std::vector<SheetPlan> live = ports_.calendar->plans();
    for (const SheetPlan &p : live)
        if (p.id == id) return p;
    return std::nullopt;
}

// False for a plan that has been deleted, although pickedPlanId_ keeps its id until Start is
// pressed.
bool StartSheetController::planPicked() const { return offeredPlan(pickedPlanId_).has_value(); }

bool StartSheetController::showCalendarChip() const {
    // A picked plan hides the chip, because pressStart then takes the plan and ignores the
    // selected event.
    return !planPicked() && selectedEvent_ && ports_.calendar->useCalendarContextInAi();
}

QVariantMap StartSheetController::selectedEventVariant() const {
    return selectedEvent_ ? start_sheet::eventVariant(*selectedEvent_) : QVariantMap();
}

QVariantList StartSheetController::candidateEventsVariant() const {
    QVariantList out;
    for (const SheetEvent &e : candidates_) out << start_sheet::eventVariant(e);
    return out;
}

QVariantMap StartSheetController::inviteChipVariant() const {
    // With fewer than two candidates there is nothing to tell apart, so the provider is not named.
    const bool showProvider = candidates_.size() >= 2 && ports_.calendar->inviteShowsProvider();
    const LocalizationManager *manager = LocalizationManager::current();
    QString language = manager ? manager->localeName() : QStringLiteral("en");
    // Qt writes locale names with an underscore; the chip gets the hyphen form, so "pt_BR" becomes
    // "pt-BR".
    language.replace(u'_', u'-');
    return start_sheet::inviteChipVariant(selectedEvent_, useCalendarContext_, candidates_, showProvider, language);
}

QVariantMap StartSheetController::footerLayout(double cancelLabelWidth, double startLabelWidth,
                                              double available) const {
    const start_sheet::FooterLayout layout = start_sheet::footerLayout(cancelLabelWidth, startLabelWidth, available);
    return {{QStringLiteral("cancelWidth"), layout.cancelWidth},
            {QStringLiteral("startWidth"), layout.startWidth},
            {QStringLiteral("inRow"), layout.inRow}};
}

// ---- Start pressed

void StartSheetController::start() {
    QPointer<StartSheetController> self(this);
    fireAndForget(
        [self]() -> QCoro::Task<void> {
            if (!self) co_return;
            QCoro::Task<void> pressing = self->pressStart();
            co_await std::move(pressing);
        },
        QStringLiteral("Error starting Rozi session"));
}

// Takes one of two ways: a picked plan starts by itself, otherwise the sheet's choices are
// gathered. In both, the close is scheduled before the start is awaited, so the sheet does not
// stay up while the session is being set up.
QCoro::Task<void> StartSheetController::pressStart() {
    QPointer<StartSheetController> self(this);
    if (topicBusy_) co_return;
    if (!pickedPlanId_.isEmpty()) {
        const std::optional<SheetPlan> plan = offeredPlan(pickedPlanId_);
        if (!plan) {
            // The plan was deleted in the meantime. The sheet stays open without it, and the next
            // press starts from the other choices.
            pickedPlanId_.clear();
            emit changed();
            co_return;
        }
        if (!open_) co_return;
        closeAfterFrame();
        QCoro::Task<void> starting = startPlannedSession(*plan);
        co_await std::move(starting);
        co_return;
    }
    // The start is for the account the sheet was pressed in; a sign-in of another one meanwhile ends it.
    const QString user = uid();
    // A meeting language chosen just before is stored before the start reads it.
    if (languageWrite_.isValid() && !languageWrite_.isReady()) {
        SharedTask<void> pending = languageWrite_;
        try {
            QCoro::Task<void> waiting = pending.get();
            // A failed write does not stop the start; setMeetingLanguage already has it logged
            // through fireAndForget.
            co_await std::move(waiting);
        } catch (...) {
        }
        if (!self || uid() != user) co_return;
    }
    // Copied before the wait below, so the type given to the dashboard and the type started are
    // the same even if the selection changes meanwhile.
    const MeetingType type = selectedType_;
    // With a topic chosen, the dashboard's current type is left as it is.
    if (topicKey_.isEmpty())
        if (QPointer<Dashboard> board = dashboard()) {
            QCoro::Task<void> setting = board->setCurrentMeetingType(type);
            co_await std::move(setting);
            if (!self || uid() != user) co_return;
        }
    ports_.contexts->setActiveContext(contextId_);
    // Closing the sheet during the waits above cancels the start.
    if (!open_) co_return;
    closeAfterFrame();
    // The event goes along just when its context is switched on, and an empty topic key is passed
    // as no topic at all.
    std::optional<SheetEvent> event = useCalendarContext_ ? selectedEvent_ : std::nullopt;
    std::optional<QString> key = topicKey_.isEmpty() ? std::nullopt : std::optional<QString>(topicKey_);
    QCoro::Task<void> starting =
        handleStartSession(selectedCustom_, type.meetingType, transcriptSource_, key, event, topicDecided(), contextId_);
    co_await std::move(starting);
}

// ---- the long press

void StartSheetController::quickStart() {
    QPointer<StartSheetController> self(this);
    fireAndForget(
        [self]() -> QCoro::Task<void> {
            if (!self) co_return;
            QCoro::Task<void> running = self->runQuickStart();
            co_await std::move(running);
        },
        QStringLiteral("Error starting Rozi session"));
}

// Returns the task of starts_ without being a coroutine itself. The long press therefore uses none
// of the values selected in the sheet here, and does not need it to be open.
QCoro::Task<void> StartSheetController::runQuickStart() { return starts_->runQuickStart(); }

// ---- the starts

QCoro::Task<void> StartSheetController::handleStartSession(std::optional<SheetCustomType> customType,
                                                           QString sessionTypeId, TranscriptSource source,
                                                           std::optional<QString> topicKey,
                                                           std::optional<SheetEvent> event,
                                                           bool skipCalendarTopicMatch,
                                                           std::optional<QString> contextId) {
    Q_UNUSED(skipCalendarTopicMatch);
    return starts_->handleStartSession(std::move(customType), std::move(sessionTypeId), source, std::move(topicKey),
                                       std::move(event), std::move(contextId));
}

// The event is optional; pressStart gives just the plan.
QCoro::Task<void> StartSheetController::startPlannedSession(SheetPlan plan, std::optional<SheetEvent> event) {
    return starts_->startPlannedSession(std::move(plan), std::move(event));
}

QCoro::Task<void> StartSheetController::startCalendarEvent(SheetEvent event) {
    return starts_->startCalendarEvent(std::move(event));
}

// Unlike the starts above, this yields an event to the caller instead of starting a session with
// it here.
QCoro::Task<SheetEvent> StartSheetController::calendarEventForStart(SheetEvent event) {
    return starts_->calendarEventForStart(std::move(event));
}
