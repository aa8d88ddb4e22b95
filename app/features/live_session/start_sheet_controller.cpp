#include "features/live_session/start_sheet_controller.h"

#include "features/live_session/start_sheet_invites.h"

#include "features/meeting_types/ports.h"  // also the configuration selector
#include "features/topics/ports.h"
#include "core/session/session_type_selection.h"
#include "l10n/app_localizations.h"
#include "l10n/language_tables.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"
#include "ui/theme/theme_palette.h"

#include <QColor>
#include "ui/theme/toast_service.h"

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

void info(const QString &m) { logger().i(m); }
void warn(const QString &m) { logger().w(m); }

AppLocalizations texts() { return LocalizationManager::currentOrEnglish(); }


QString idText(const std::optional<QString> &id) { return id ? *id : QStringLiteral("null"); }

QString idText(const std::optional<qint64> &id) { return id ? QString::number(*id) : QStringLiteral("null"); }

}  // namespace

QVariantList StartSheetController::meetingLanguageChoices() {
    QVariantList out;
    for (const LanguageEntry &e : language_tables::sessionLanguages()) {
        const QString name = e.native == e.english ? e.english : e.english + QStringLiteral(" (") + e.native + u')';
        out << QVariantMap{{QStringLiteral("code"), e.code}, {QStringLiteral("name"), name}};
    }
    return out;
}

namespace {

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
    buildConfiguration();
}

QObject *StartSheetController::configurationObject() const { return configuration_; }

namespace {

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
    out.iconName = t.iconName;
    const TopicIcons::IconData icon = TopicIcons::getTopicIcon(t.iconName);
    out.iconIsEmoji = icon.isEmoji;
    out.iconText = icon.isEmoji ? icon.emoji.value_or(TopicIcons::defaultEmoji()) : QString::fromUcs4(&icon.icon->drawnCodePoint, 1);
    return out;
}

SheetTopic sheetTopic(const SelectorTopic &t) {
    return {t.id, t.firestoreId, t.orgId, t.name, t.dominantSessionType, t.color, t.iconName};
}

}  // namespace

// The selector reads and writes the sheet's own values; the sheet's change signal rebuilds it.
void StartSheetController::buildConfiguration() {
    using Selector = SessionConfigurationSelection;
    Selector::Environment e;
    e.builtInTypes = [this] {
        Dashboard *board = dashboard();
        return board ? board->meetingTypes() : QList<MeetingType>();
    };
    e.languageTable = [] { return language_tables::sessionLanguages(); };
    e.topics = [this] {
        std::vector<SelectorTopic> out;
        for (const SheetTopic &t : topics_) out.push_back(selectorTopic(t));
        return out;
    };
    e.contexts = [this] {
        std::vector<SelectorContext> out;
        for (const SheetContext &c : ports_.contexts->contexts()) out.push_back({c.id, c.title, c.isDefault});
        return out;
    };
    e.selectedType = [this] { return selectedType_; };
    e.setSelectedType = [this](MeetingType type) {
        selectedType_ = std::move(type);
        emit changed();
    };
    e.selectedCustomType = [this]() -> std::optional<CustomSessionType> {
        return selectedCustom_ ? std::optional(selectedCustom_->toCustomSessionType()) : std::nullopt;
    };
    e.setSelectedCustomType = [this](std::optional<CustomSessionType> type) {
        selectedCustom_ = type ? std::optional(SheetCustomType::from(*type)) : std::nullopt;
        emit changed();
    };
    e.selectedLanguage = [this] { return meetingLanguage_; };
    e.setSelectedLanguage = [this](QString code) { setMeetingLanguage(code); };
    e.createContext = [contexts = ports_.contexts] { return contexts->createContext(); };
    e.selectedContext = [this] { return contextId_; };
    e.setSelectedContext = [this](QString id) { setContextId(id); };
    e.selectedTopic = [this] { return topicKey_; };
    e.setSelectedTopic = [this](QString key) { setTopicKey(key); };
    e.transcriptSource = [this] { return transcriptSourceText(); };
    e.setTranscriptSource = [this](QString source) { setTranscriptSource(source); };
    e.saveAudio = [this] { return keepAudio(); };
    e.saveAudioChange = [session = ports_.session](bool value) { return session->updateAudioRecordingEnabled(value); };
    e.topicBusy = [this] { return topicBusy_; };
    e.setTopicBusy = [this](bool busy) {
        topicBusy_ = busy;
        emit changed();
    };
    e.omiAvailable = [this] { return omiOffered(); };
    e.moreOptionsExpanded = [this] { return moreOptions_; };
    e.setMoreOptionsExpanded = [this](bool expanded) {
        moreOptions_ = expanded;
        emit changed();
    };
    e.moreOptionsLabel = [] { return texts().planMoreOptions(); };
    e.labelled = true;
    e.typeChosen = [this] { typeTouched_ = true; };
    e.topicChosen = [this](QString key) { noteTopicChosen(key); };
    const std::shared_ptr<start_sheet::MeetingTypes> types = ports_.meetingTypes;
    e.createCustomType = [types] { return types->createCustomType(); };
    e.customTypes = [types] { return types->customTypes(); };
    const std::shared_ptr<start_sheet::Topics> topics = ports_.topics;
    e.topicControl.assignmentTopics = [] { return std::vector<SelectorTopic>{}; };
    e.topicControl.selectionKey = [](SelectorTopic topic) { return sheetTopic(topic).selectionKey(); };
    e.topicControl.resolveSelection = [topics](QString key) -> std::optional<SelectorTopic> {
        const std::optional<SheetTopic> topic = topics->resolveSelection(key);
        return topic ? std::optional(selectorTopic(*topic)) : std::nullopt;
    };
    e.topicControl.prepareTopicSelection = [topics](SelectorTopic topic) {
        return topics->prepareSelection(sheetTopic(topic));
    };
    e.providerDetectsLanguage = [types] { return types->providerDetectsLanguage(); };
    e.englishOnlyEngine = [types] { return types->englishOnlyEngine(); };
    e.shown = [this] { return open_; };
    e.visibleTypeIds = [types](QStringList ids, QString selected) { return types->visibleTypeIds(ids, selected); };
    e.visibleLanguageCodes = [types](QStringList codes, QStringList keep) {
        return types->visibleLanguageCodes(codes, keep.value(0));
    };
    configuration_ = meeting_types::makeConfigurationSelector(std::move(e), this);
    connect(this, &StartSheetController::changed, configuration_, &Selector::refresh);
}

StartSheetController::~StartSheetController() = default;

void StartSheetController::unwatchNeighbours() {
    for (const QMetaObject::Connection &c : watches_) QObject::disconnect(c);
    watches_.clear();
}

QString StartSheetController::uid() const { return ports_.session->currentUid(); }

StartSheetController::Dashboard *StartSheetController::dashboard() const { return ports_.session->dashboard(); }

QList<CustomSessionType> StartSheetController::listedCustomSessionTypes() const { return ports_.meetingTypes->customTypes(); }

std::optional<SheetCustomType> StartSheetController::defaultCustomType() const {
    const std::optional<QString> id = ports_.meetingTypes->savedDefaultCustomId();
    if (!id || id->isEmpty()) return std::nullopt;
    return ports_.meetingTypes->findCustomType(*id);
}

// ---- opening and closing

void StartSheetController::open() {
    Dashboard *board = dashboard();
    open_ = true;
    moreOptions_ = false;
    // While open, the configuration follows the neighbours it shows.
    unwatchNeighbours();
    {
        QPointer<SessionConfigurationSelection> selector(configuration_);
        const auto refresh = [selector] {
            if (selector) selector->refresh();
        };
        for (const QMetaObject::Connection &c : ports_.meetingTypes->watch(this, refresh))
            if (c) watches_.push_back(c);
        for (const QMetaObject::Connection &c : ports_.contexts->watch(this, refresh))
            if (c) watches_.push_back(c);
    }
    // The invite rows name the provider by the calendar sources connected now.
    {
        QPointer<StartSheetController> self(this);
        if (QMetaObject::Connection c = ports_.calendar->watchSources(this, [self] {
                if (self && self->open_) emit self->changed();
            }))
            watches_.push_back(c);
    }
    topicKey_.clear();
    topicBusy_ = false;
    transcriptSource_ = TranscriptSource::microphone;
    topicTouched_ = typeTouched_ = false;
    forgetPreselection();
    topicsLoading_ = {};
    topics_.clear();
    plans_.reset();
    pickedPlanId_.clear();
    languageWrite_ = {};

    // 1. The meeting language is refreshed in the background; the type starts as the current one.
    if (board) {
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
        meetingLanguage_ = board->currentMeetingLanguage();
    }
    if (meetingLanguage_.isEmpty()) meetingLanguage_ = QStringLiteral("en");

    // 2. The picker store's default custom type, and the type it implies.
    selectedCustom_ = defaultCustomType();
    const std::optional<QString> savedCustomId = ports_.meetingTypes->savedDefaultCustomId();
    if (board && savedCustomId && !savedCustomId->isEmpty()) {
        std::optional<QString> typeId = selectedCustom_ ? std::optional<QString>(selectedCustom_->baseSessionType)
                                                        : ports_.meetingTypes->defaultSessionType();
        selectedType_ = board->currentMeetingType();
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
        if (cached->isInActiveWindow(now)) {
            SheetEvent shown = *cached;
            shown.concurrentEvents.clear();
            selectedEvent_ = shown;
        } else if (!candidates_.empty()) {
            selectedEvent_ = candidates_.front();
        }
    }
    useCalendarContext_ = selectedEvent_ && ports_.calendar->useCalendarContextInAi();

    // 6. Context and the plan due now.
    contextId_ = ports_.contexts->currentContextId();
    {
        const std::vector<SheetPlan> all = ports_.calendar->plans();
        if (const auto due = start_sheet::preselectPlan(all, now)) {
            plans_ = all;
            pickedPlanId_ = due->id;
        }
    }
    emit changed();

    // 4. and 5. The topic preselection and the calendar refresh run in the background.
    QPointer<StartSheetController> self(this);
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
    if (!open_) return;
    open_ = false;
    unwatchNeighbours();
    ++generation_;
    emit changed();
}

void StartSheetController::closeAfterFrame() {
    QPointer<StartSheetController> self(this);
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
    if (!self || !open_) co_return;
    const QDateTime now = Clock::instance().now();
    const std::optional<SheetEvent> previous = selectedEvent_;
    std::optional<SheetEvent> event = ports_.calendar->cachedNextEvent();
    std::vector<SheetEvent> candidates = event ? inviteCandidatesOf(*event, now) : std::vector<SheetEvent>{};
    std::optional<SheetEvent> match;
    for (const SheetEvent &c : candidates)
        if (c.matchesPick(start_sheet::picked(previous))) {
            match = c;
            break;
        }
    if (keepPick && previous && !match) co_return;
    if (!event || !event->isInActiveWindow(now)) {
        event = candidates.empty() ? std::nullopt : std::optional<SheetEvent>(candidates.front());
    } else {
        event->concurrentEvents.clear();
    }
    candidates_ = std::move(candidates);
    selectedEvent_ = match ? match : event;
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

QCoro::Task<void> StartSheetController::preselectCalendarTopic() {
    QPointer<StartSheetController> self(this);
    try {
        const int generation = ++generation_;
        const std::optional<SheetEvent> event = selectedEvent_;
        if (open_) {
            if ((event && preselectEvent_ && !event->matchesPick(start_sheet::picked(preselectEvent_))) || (!event && preselectedKey_))
                clearPreselection();
        }
        if (!topicsLoading_.isValid()) topicsLoading_ = SharedTask<std::vector<SheetTopic>>(ports_.topics->load());
        SharedTask<std::vector<SheetTopic>> loading = topicsLoading_;
        QCoro::Task<std::vector<SheetTopic>> waiting = loading.get();
        std::vector<SheetTopic> list = co_await std::move(waiting);
        if (!self) co_return;
        if (topics_.empty() && !list.empty()) {
            topics_ = std::move(list);
            emit changed();
        }
        if (!open_ || generation != generation_ || topicTouched_) co_return;
        if (!useCalendarContext_ || !event || !topicKey_.isEmpty()) co_return;
        QCoro::Task<std::optional<SheetTopic>> matching =
            ports_.topics->matchCalendarTopic(start_sheet::seriesKey(*event), event->title);
        const std::optional<SheetTopic> topic = co_await std::move(matching);
        if (!self) co_return;
        if (!open_ || generation != generation_ || topicTouched_ || !event->matchesPick(start_sheet::picked(selectedEvent_)) ||
            !useCalendarContext_ || !topicKey_.isEmpty() || !topic)
            co_return;
        preselectedKey_ = topic->selectionKey();
        preselectEvent_ = event;
        savedType_ = selectedType_;
        savedCustom_ = selectedCustom_;
        topicKey_ = *preselectedKey_;
        if (!typeTouched_ && !topic->dominantSessionType.isEmpty())
            if (Dashboard *board = dashboard())
                for (const MeetingType &t : board->meetingTypes())
                    if (t.meetingType == topic->dominantSessionType) {
                        selectedType_ = t;
                        selectedCustom_.reset();
                    }
        emit changed();
    } catch (...) {
        if (self) warn(QStringLiteral("Calendar Topic preselect failed: ") + exceptionText(std::current_exception()));
    }
}

void StartSheetController::clearPreselection() {
    if (topicTouched_ || !preselectedKey_) return;
    if (topicKey_ == *preselectedKey_) {
        topicKey_.clear();
        if (!typeTouched_ && savedType_) {
            selectedType_ = *savedType_;
            selectedCustom_ = savedCustom_ ? *savedCustom_ : std::nullopt;
        }
    }
    forgetPreselection();
    emit changed();
}

void StartSheetController::forgetPreselection() {
    preselectedKey_.reset();
    preselectEvent_.reset();
    savedType_.reset();
    savedCustom_.reset();
}

// ---- handlers

void StartSheetController::setTopicKey(const QString &key) {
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
    if (key.isEmpty()) clearPreselection();
    topicTouched_ = true;
    ++generation_;
    forgetPreselection();
}

void StartSheetController::selectSessionType(const QString &id) {
    fireAndForget(configuration_->selectType(id), QStringLiteral("Session type choice failed"));
}

void StartSheetController::setContextId(const QString &id) {
    contextId_ = id;
    emit changed();
}

void StartSheetController::setMeetingLanguage(const QString &code) {
    if (code.isEmpty()) return;
    meetingLanguage_ = code;
    emit changed();
    const QString user = uid();
    if (user.isEmpty()) return;
    QPointer<Dashboard> board(dashboard());
    auto write = [](std::shared_ptr<start_sheet::SessionStart> store, QString user, QString code,
                    QPointer<Dashboard> board) -> QCoro::Task<void> {
        QCoro::Task<void> storing = store->updateUserMeetingLanguage(user, code);
        co_await std::move(storing);
        if (!board) co_return;
        QCoro::Task<void> loading = board->loadCurrentMeetingLanguage();
        co_await std::move(loading);
    };
    languageWrite_ = SharedTask<void>(write(ports_.session, user, code, board));
    SharedTask<void> pending = languageWrite_;
    fireAndForget([pending]() { return pending.get(); }, QStringLiteral("Could not store the meeting language"),
                  FailureLogLevel::Warning);
}

void StartSheetController::setTranscriptSource(const QString &source) {
    transcriptSource_ = start_sheet::isOmiSource(source) && omiOffered() ? TranscriptSource::omi
                                                                          : TranscriptSource::microphone;
    emit changed();
}

void StartSheetController::setUseCalendarContext(bool use) {
    useCalendarContext_ = use;
    emit changed();
    QPointer<StartSheetController> self(this);
    fireAndForget(
        [self]() -> QCoro::Task<void> {
            if (!self) co_return;
            QCoro::Task<void> running = self->preselectCalendarTopic();
            co_await std::move(running);
        },
        QStringLiteral("Calendar Topic preselect failed"), FailureLogLevel::Warning);
}

void StartSheetController::pickEvent(const QString &pickId) {
    for (const SheetEvent &c : candidates_)
        if (start_sheet::pickKey(c) == pickId) {
            selectedEvent_ = c;
            useCalendarContext_ = false;  // set below through the toggle, which also preselects
            setUseCalendarContext(true);
            return;
        }
}

void StartSheetController::pickPlan(const QString &id) {
    pickedPlanId_ = id;
    emit changed();
}

// ---- what the view shows

QString StartSheetController::sessionTypeId() const {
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
    const QDateTime now = Clock::instance().now();
    for (const SheetPlan &p : *plans_) out << p.toVariant(now);
    return out;
}

std::optional<SheetPlan> StartSheetController::offeredPlan(const QString &id) const {
    if (id.isEmpty() || !plans_) return std::nullopt;
    // The offered list is the controller's live list: a plan deleted meanwhile is gone.
    const std::vector<SheetPlan> live = ports_.calendar->plans();
    for (const SheetPlan &p : live)
        if (p.id == id) return p;
    return std::nullopt;
}

bool StartSheetController::planPicked() const { return offeredPlan(pickedPlanId_).has_value(); }

bool StartSheetController::showCalendarChip() const {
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
    const bool showProvider = candidates_.size() >= 2 && ports_.calendar->inviteShowsProvider();
    const LocalizationManager *manager = LocalizationManager::current();
    QString language = manager ? manager->localeName() : QStringLiteral("en");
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

QCoro::Task<void> StartSheetController::pressStart() {
    QPointer<StartSheetController> self(this);
    if (topicBusy_) co_return;
    if (!pickedPlanId_.isEmpty()) {
        const std::optional<SheetPlan> plan = offeredPlan(pickedPlanId_);
        if (!plan) {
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
            co_await std::move(waiting);
        } catch (...) {
        }
        if (!self || uid() != user) co_return;
    }
    const MeetingType type = selectedType_;
    if (topicKey_.isEmpty())
        if (QPointer<Dashboard> board = dashboard()) {
            QCoro::Task<void> setting = board->setCurrentMeetingType(type);
            co_await std::move(setting);
            if (!self || uid() != user) co_return;
        }
    ports_.contexts->setActiveContext(contextId_);
    if (!open_) co_return;
    closeAfterFrame();
    std::optional<SheetEvent> event = useCalendarContext_ ? selectedEvent_ : std::nullopt;
    std::optional<QString> key = topicKey_.isEmpty() ? std::nullopt : std::optional<QString>(topicKey_);
    QCoro::Task<void> starting =
        handleStartSession(selectedCustom_, type.meetingType, transcriptSource_, key, event, topicDecided(), contextId_);
    co_await std::move(starting);
}

// ---- the starts

void StartSheetController::showStartError(const std::exception_ptr &error) {
    ToastService::Options options;
    options.description = start_sheet::startErrorText(error);
    ToastService::showError(QStringLiteral("Error"), std::move(options));
}

void StartSheetController::selectNewSession(const std::optional<QString> &previous, const QString &user) {
    if (uid() != user) return;
    start_sheet::SessionStart &session = *ports_.session;
    if (!session.sessionActive() || session.sessionPaused()) return;
    const std::optional<QString> current = session.currentSessionId();
    if (!current || current == previous) return;
    session.selectSession(false);
    if (Dashboard *board = dashboard()) board->openSessionsPage();
    session.selectSession(true);
}

QCoro::Task<void> StartSheetController::startWith(SessionController::StartRequest request, QString user) {
    QPointer<StartSheetController> self(this);
    const std::shared_ptr<start_sheet::SessionStart> session = ports_.session;
    const std::optional<QString> previous = session->currentSessionId();
    const std::optional<qint64> localTopic = request.localTopicId;
    const std::optional<QString> cloudTopic = request.topicFirestoreId;
    QCoro::Task<void> starting = session->startSession(std::move(request));
    co_await std::move(starting);
    if (!self) co_return;
    // A start that failed has told the user already and returns as well: only a session that
    // now runs counts as started.
    if (!session->sessionActive()) {
        logger().w(QStringLiteral("Rozi session did not start"));
        co_return;
    }
    info(QStringLiteral("Rozi session started successfully with localTopicId: ") + idText(localTopic) +
         QStringLiteral(", topicFirestoreId: ") + idText(cloudTopic));
    selectNewSession(previous, user);
}

QCoro::Task<void> StartSheetController::handleStartSession(std::optional<SheetCustomType> customType,
                                                           QString sessionTypeId, TranscriptSource source,
                                                           std::optional<QString> topicKey,
                                                           std::optional<SheetEvent> event,
                                                           bool skipCalendarTopicMatch,
                                                           std::optional<QString> contextId) {
    Q_UNUSED(skipCalendarTopicMatch);
    QPointer<StartSheetController> self(this);
    std::exception_ptr failure;
    try {
        std::optional<SheetTopic> topic;
        if (topicKey && !topicKey->isEmpty()) topic = ports_.topics->resolveSelection(*topicKey);
        SessionController::StartRequest request;
        // A custom type still listed is frozen now, under its base type.
        request.setSessionTypeSelection(SessionTypeSelection::resolve(
            sessionTypeId, customType ? std::optional<QString>(customType->id) : std::nullopt, listedCustomSessionTypes()));
        if (topic) {
            request.localTopicId = topic->localId;
            if (!topic->firestoreId.isEmpty()) request.topicFirestoreId = topic->firestoreId;
            if (!topic->orgId.isEmpty()) request.topicOrgId = topic->orgId;
        }
        request.transcriptSource = source;
        // The invite the user kept (or the plan's or prompt's event): its context is attached to
        // the new session.
        request.calendarEvent = std::move(event);
        request.sessionContextSnapshot = ports_.contexts->snapshot(contextId);
        QCoro::Task<void> starting = startWith(std::move(request), uid());
        co_await std::move(starting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self) co_return;
    logger().e("Error starting Rozi session", exceptionText(failure));
    showStartError(failure);
}

QCoro::Task<SheetEvent> StartSheetController::calendarEventForStart(SheetEvent event) {
    if (!ports_.calendar->useCalendarContextInAi()) co_return event;
    try {
        QCoro::Task<SheetEvent> fetching =
            withTimeout(ports_.calendar->fullEventForTrigger(event), std::chrono::milliseconds(kCalendarEnrichLimitMs));
        SheetEvent full = co_await std::move(fetching);
        co_return full;
    } catch (...) {
        warn(QStringLiteral("Could not enrich calendar start; using its preview"));
    }
    co_return event;
}

QCoro::Task<void> StartSheetController::startCalendarEvent(SheetEvent event) {
    QPointer<StartSheetController> self(this);
    const QString user = uid();
    QCoro::Task<SheetEvent> enriching = calendarEventForStart(event);
    const SheetEvent enriched = co_await std::move(enriching);
    if (!self || uid() != user) co_return;
    const std::optional<SheetCustomType> custom = defaultCustomType();
    QString typeId;
    if (custom && !custom->baseSessionType.isEmpty()) typeId = custom->baseSessionType;
    else if (Dashboard *board = dashboard()) typeId = board->currentMeetingType().meetingType;
    const std::optional<TranscriptSource> current = ports_.session->currentTranscriptSource();
    QCoro::Task<void> starting =
        handleStartSession(custom, typeId, current.value_or(TranscriptSource::microphone), std::nullopt, enriched);
    co_await std::move(starting);
}

QCoro::Task<void> StartSheetController::startPlannedSession(SheetPlan plan, std::optional<SheetEvent> event) {
    QPointer<StartSheetController> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<void> steps = startPlanSteps(std::move(plan), std::move(event));
        co_await std::move(steps);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self) co_return;
    logger().e("Error starting a Planned Session", exceptionText(failure));
    showStartError(failure);
}

QCoro::Task<void> StartSheetController::applyPlanLanguage(QString language, QString user) {
    if (language.isEmpty()) co_return;
    meetingLanguage_ = language;
    emit changed();
    if (user.isEmpty()) co_return;
    QPointer<Dashboard> board(dashboard());
    const std::shared_ptr<start_sheet::SessionStart> store = ports_.session;
    fireAndForget(
        [store, user, language, board]() -> QCoro::Task<void> {
            try {
                QCoro::Task<void> storing = store->updateUserMeetingLanguage(user, language);
                co_await std::move(storing);
            } catch (...) {
                warn(QStringLiteral("Could not persist Planned Session language"));
                co_return;
            }
            if (!board) co_return;
            QCoro::Task<void> loading = board->loadCurrentMeetingLanguage();
            co_await std::move(loading);
        },
        QStringLiteral("Could not persist Planned Session language"), FailureLogLevel::Warning);
}

QCoro::Task<void> StartSheetController::startPlanSteps(SheetPlan plan, std::optional<SheetEvent> event) {
    QPointer<StartSheetController> self(this);
    const QString user = uid();
    auto byId = [this](const QString &id) -> std::optional<SheetPlan> {
        for (const SheetPlan &p : ports_.calendar->plans())
            if (p.id == id) return p;
        return std::nullopt;
    };
    const bool stored = byId(plan.id).has_value();
    // 2. The event of today's calendar the plan is linked to.
    if (!event && plan.calendarEvent) event = plan.calendarEvent;
    // 3. and 4. The plan's topic; a team topic is prepared (permission and confirmation) first.
    std::optional<SheetTopic> topic;
    topic = ports_.topics->resolveTopic(plan.topicOrgId, plan.topicFirestoreId,
                                        plan.topicFirestoreId.isEmpty() ? plan.topicLocalId : std::nullopt);
    if (topic && !topic->orgId.isEmpty()) {
        QCoro::Task<bool> preparing = ports_.topics->prepareSelection(*topic);
        const bool prepared = co_await std::move(preparing);
        if (!self || !prepared) co_return;
    }
    // 5. The account guard, and the full event.
    if (uid() != user) co_return;
    if (event) {
        QCoro::Task<SheetEvent> enriching = calendarEventForStart(*event);
        event = co_await std::move(enriching);
        if (!self || uid() != user) co_return;
    }
    // 6. A plan that is not stored brings its language now.
    if (!stored) {
        QCoro::Task<void> applying = applyPlanLanguage(plan.language, user);
        co_await std::move(applying);
        if (!self || uid() != user) co_return;
    }
    // 7. The keep-audio choice of the latest plan; an edit during a wait is applied on the next pass.
    const bool starting = ports_.session->audioRecordingEnabled();
    std::optional<bool> applied;
    for (;;) {
        if (stored) {
            const std::optional<SheetPlan> latest = byId(plan.id);
            if (!latest) {
                ToastService::Options options;
                options.description = texts().plannedSessionGone();
                ToastService::showWarning(texts().warning(), std::move(options));
                co_return;
            }
            plan = *latest;
        }
        std::optional<bool> wanted = plan.saveAudio;
        if (!wanted && applied) wanted = starting;
        if (!wanted || wanted == applied) break;
        QCoro::Task<void> writing = ports_.session->updateAudioRecordingEnabled(*wanted);
        co_await std::move(writing);
        if (!self || uid() != user) co_return;
        applied = wanted;
    }
    // 8. A stored plan brings the language of its latest version.
    if (stored) {
        QCoro::Task<void> applying = applyPlanLanguage(plan.language, user);
        co_await std::move(applying);
        if (!self || uid() != user) co_return;
    }
    // 9. Session type and custom type.
    QString typeId = plan.sessionType;
    if (typeId.isEmpty() && topic) typeId = topic->dominantSessionType;
    if (typeId.isEmpty())
        if (Dashboard *board = dashboard()) typeId = board->currentMeetingType().meetingType;
    SessionController::StartRequest request;
    request.setSessionTypeSelection(SessionTypeSelection::resolve(typeId, plan.customSessionTypeId, listedCustomSessionTypes()));
    // 10. The plan's context (none given: the one selected for new sessions) is frozen onto the
    // session; the user's active context is left as it is.
    request.sessionContextSnapshot = ports_.contexts->snapshot(plan.contextId);
    // 11. The plan's transcript source, else the current one, else the microphone.
    if (!plan.transcriptSource.isEmpty())
        request.transcriptSource = start_sheet::isOmiSource(plan.transcriptSource) ? TranscriptSource::omi
                                                                                    : TranscriptSource::microphone;
    else if (const std::optional<TranscriptSource> current = ports_.session->currentTranscriptSource())
        request.transcriptSource = *current;
    if (topic) {
        request.localTopicId = topic->localId;
        if (!topic->firestoreId.isEmpty()) request.topicFirestoreId = topic->firestoreId;
        if (!topic->orgId.isEmpty()) request.topicOrgId = topic->orgId;
    }
    request.plannedTitle = plan.title;
    request.plannedSession = PlannedSessionSnapshot{plan.id, plan.title, plan.notes};
    request.planned = true;
    request.calendarEvent = event;
    // 12. The start, then the new session is shown.
    QCoro::Task<void> startingTask = startWith(std::move(request), user);
    co_await std::move(startingTask);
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

QCoro::Task<void> StartSheetController::runQuickStart() {
    QPointer<StartSheetController> self(this);
    QPointer<Dashboard> board(dashboard());
    if (!board) co_return;
    const Dashboard::QuickStart action = board->quickStartAction();
    if (action == Dashboard::QuickStart::startWithDefaults || action == Dashboard::QuickStart::fallBackToDialog) {
        QCoro::Task<void> loading = board->loadCurrentMeetingLanguage();
        co_await std::move(loading);
        if (!self || !board) co_return;
        if (board->quickStartAction() == Dashboard::QuickStart::startWithDefaults)
            if (const auto plan = start_sheet::dueWithin(ports_.calendar->plans(), Clock::instance().now())) {
                QCoro::Task<void> starting = startPlannedSession(*plan);
                co_await std::move(starting);
                co_return;
            }
    }
    board->quickStart();
}
