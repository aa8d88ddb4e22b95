/*
 * Runs the page that edits one planned session and saves it by itself. Fields, notes and the
 * settings pickers report edits to scheduleAutosave, which restarts a timer; the timer, closing,
 * starting a session and the App losing focus all go through persist, which lets one write run at
 * a time. Signatures of the content decide whether anything is unsaved, and base_ lets a write
 * merge changes made elsewhere. Since the editor can be destroyed during any co_await, its tasks
 * hold a QPointer to it and test that before touching members again.
 */
#include "features/calendar/planned_session_editor.h"

#include "features/calendar/plan_rules.h"
#include "features/calendar/plan_time_fields.h"
#include "features/calendar/planned_session_editor_stand_ins.h"
#include "features/calendar/planned_sessions_controller.h"
#include "features/transcripts/ports.h"
#include "l10n/language_tables.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

#include <QGuiApplication>
#include <QTextDocument>
#include <QUuid>
#include <QVariantMap>

#include <qcoro/qcorosignal.h>

#include <chrono>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

const QString kLogTag = QStringLiteral("[PlannedSessionEditor] ");

// The static is built on first use and shared by the App; each editor works on its own copy, so a
// later setAppEnvironment does not reach editors that are already open.
PlannedSessionEditor::Environment &appEnvironmentSlot() {
    static PlannedSessionEditor::Environment environment;
    return environment;
}

QString newPlanId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

std::optional<QDateTime> startOf(const PlannedSession &plan) {
    // For a linked plan the calendar's start is shown, even if the plan also stores a
    // plannedStart.
    if (plan.calendarLink) return plan.calendarLink->originalStart.toDateTime().toLocalTime();
    if (plan.plannedStart) return plan.plannedStart->toDateTime().toLocalTime();
    return std::nullopt;
}

const QString kMicrophone = QStringLiteral("microphone");
const QString kOmi = QStringLiteral("omi");

// A stored transcript source as the pickers show it: anything but the wearable is the microphone.
QString sourceShown(const std::optional<QString> &stored) { return stored && *stored == kOmi ? kOmi : kMicrophone; }

// The stored value of a choice: kept while the user leaves it as it opened, none where it equals
// the user's default, else the choice itself.
template <typename T>
std::optional<T> overrideOf(const T &now, const T &shown, const T &fallback, const std::optional<T> &stored) {
    // Example with save-audio default true and nothing stored: it opens as true, switching it off
    // stores false, and switching it on again returns to the stored none. With a stored false,
    // choosing true equals the default and clears the override. The first test comes first so that
    // an untouched explicit value survives even when it equals the default.
    if (now == shown) return stored;
    if (now == fallback) return std::nullopt;
    return now;
}

// One field of a three-way merge. With base "A" and stored "B", an untouched "A" gives "B", while
// an edited "C" gives "C", so the local edit wins a conflict.
template <typename T>
T pick(const T &mine, const T &base, const T &stored) {
    return mine == base ? stored : mine;
}

// A task that is already complete, for interfaces that demand one where there is nothing to wait
// for.
QCoro::Task<void> nothing() { co_return; }

SelectorTopic selectorTopicOf(const CalendarRowTopic &t) {
    SelectorTopic out;
    out.id = t.localId;
    out.firestoreId = t.firestoreId;
    out.orgId = t.orgId.value_or(QString());
    out.name = t.name;
    return out;
}

}  // namespace

void PlannedSessionEditor::setAppEnvironment(Environment environment) {
    if (!environment.sources) environment.sources = std::make_shared<NoPlanEditorSources>();
    appEnvironmentSlot() = std::move(environment);
}
const PlannedSessionEditor::Environment &PlannedSessionEditor::appEnvironment() {
    Environment &environment = appEnvironmentSlot();
    if (!environment.sources) environment.sources = std::make_shared<NoPlanEditorSources>();
    return environment;
}

PlannedSessionEditor::PlannedSessionEditor(Inputs inputs, QObject *parent)
    : PlannedSessionEditor(appEnvironment(), std::move(inputs), parent) {}

PlannedSessionEditor::PlannedSessionEditor(Environment environment, Inputs inputs, QObject *parent)
    : QObject(parent), env_(std::move(environment)), inputs_(std::move(inputs)) {
    if (!env_.sources) env_.sources = std::make_shared<NoPlanEditorSources>();
    const std::optional<PlannedSession> &existing = inputs_.existing;
    const std::optional<PlannedSession> &draft = inputs_.draft;
    // An existing plan takes precedence over a draft when both are given.
    const PlannedSession *source = existing ? &*existing : (draft ? &*draft : nullptr);
    notes_ = new PlannedSessionNotes(this);
    connect(notes_, &PlannedSessionNotes::changed, this, &PlannedSessionEditor::notesChanged);
    // Two signals with two jobs: `changed` refreshes the views, while `edited` also starts the
    // autosave.
    connect(notes_, &PlannedSessionNotes::edited, this, &PlannedSessionEditor::scheduleAutosave);
    if (source) {
        title_ = source->title;
        time_ = startOf(*source);
        // The topic of a draft is honoured; its other settings are not.
        topicKey_ = plan_rules::shownTopicKey(env_.sources->topics(), *source);
    }
    notes_->load(source ? source->notes : QString());
    initSettings(existing);
    initialTopicKey_ = topicKey_;
    // The id is fixed before the first save, so that repeated writes of a new plan address the
    // same plan. A draft's own id is kept if it has one.
    planId_ = existing ? existing->id : (draft && !draft->id.isEmpty() ? draft->id : newPlanId());
    stored_ = existing.has_value();
    if (existing) prepared_ = existing->prepped;
    // These snapshots need the fields, initial values and plan id set above. As savedSignature_
    // starts equal to the present state, opening a plan or a prefilled draft and closing it
    // untouched writes nothing.
    base_ = buildPlan();
    lastContent_ = contentSignature();
    savedSignature_ = signature();
    sessionSettings_ = makeSettings({SessionConfigSection::sessionType, SessionConfigSection::language, SessionConfigSection::context});
    // The topic is picked in the header's chip; while there is no topic to pick (so no chip), the
    // second group offers the picker, whose "Create new topic" makes the plan's first topic.
    audioSettings_ = makeSettings({SessionConfigSection::audioSource, SessionConfigSection::saveAudio, SessionConfigSection::topic});

    autosave_ = Clock::instance().createTimer(this);
    autosave_->setSingleShot(true);
    connect(autosave_, &ClockTimer::timeout, this, [this] {
        // The timer does not check for changes itself; persist returns early when nothing is
        // unsaved.
        fireAndForget(persist(), kLogTag + QStringLiteral("Could not save a planned session"), FailureLogLevel::Warning);
    });
    if (inputs_.onStart) {
        // The start turns orange ten minutes ahead without any input.
        readyTicker_ = Clock::instance().createTimer(this);
        connect(readyTicker_, &ClockTimer::timeout, this, &PlannedSessionEditor::changed);
        readyTicker_->start(std::chrono::seconds(kReadyTickSeconds));
    }
    controller_ = plans();
    if (PlannedSessionsController *controller = controller_.data()) {
        // The controller may keep the closer longer than the editor lives, so it holds a QPointer
        // and answers with a finished task once the editor is gone.
        QPointer<PlannedSessionEditor> self(this);
        closerToken_ = controller->setEditorCloser([self](bool dismiss) -> QCoro::Task<void> {
            if (!self) return nothing();
            return self->closeAndSaveTask(dismiss);
        });
    }
    // Leaving the foreground saves at once instead of waiting for the autosave, as the App might
    // not become active again. Without a QGuiApplication the cast gives null and the step is
    // skipped.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) return;
            fireAndForget(persist(), kLogTag + QStringLiteral("Could not save a planned session"), FailureLogLevel::Warning);
        });
    }
}

// Withdraws the closer, then hands unsaved work to a task that no longer needs this object.
// closed_ blocks that last write after a deletion, a vanished plan or an account change.
PlannedSessionEditor::~PlannedSessionEditor() {
    PlannedSessionsController *controller = controller_.data();
    if (!controller) return;
    controller->clearEditorCloser(closerToken_);
    if (closed_ || !hasUnsavedChanges()) return;
    // Unsaved work is still written when the page goes away (it was replaced, or the App closes it).
    PlannedSession plan = buildPlan();
    fireAndForget(saveOnClose(QPointer<PlannedSessionsController>(controller), std::move(plan), base_, stored_, firstCreatedAt_,
                              inputs_.expectedUid),
                  kLogTag + QStringLiteral("Could not save a planned session on close"), FailureLogLevel::Warning);
}

// Takes values and a QPointer to the controller, and touches no editor member, because the editor
// is destroyed while this is still running. Exceptions are logged, since no page is left to show
// them.
QCoro::Task<void> PlannedSessionEditor::saveOnClose(QPointer<PlannedSessionsController> plans, PlannedSession plan,
                                                    PlannedSession base, bool stored,
                                                    std::optional<firebase::Timestamp> firstCreatedAt,
                                                    std::optional<QString> expectedUid) {
    if (!plans) co_return;
    try {
        const std::optional<PlannedSession> current = plans->byId(plan.id);
        // Deleted elsewhere: nothing is recreated.
        if (stored && !current) co_return;
        // Without the merge, closing an old page would write back fields that another place has
        // changed since it opened.
        if (current) plan = keepChangesMadeElsewhere(plan, base, *current);
        if (firstCreatedAt) plan = plan.copyWith({.createdAt = *firstCreatedAt});
        QCoro::Task<PlannedSession> saving = plans->save(plan, stored, expectedUid);
        co_await std::move(saving);
    } catch (const std::exception &e) {
        logger().w(kLogTag + QStringLiteral("Could not save a planned session on close"), e);
    }
}

PlannedSessionsController *PlannedSessionEditor::plans() const { return env_.sources->plans(); }

// The session settings a plan opens with: its own, else the user's defaults (a new plan's type
// from the pickers' stored default, else the dashboard's current type).
void PlannedSessionEditor::initSettings(const std::optional<PlannedSession> &plan) {
    const Sources &sources = *env_.sources;
    meetingTypes_ = sources.meetingTypes();
    defaultMeetingType_ = sources.currentMeetingType();
    // With no current type the first listed one is used, so a type is shown as long as the list is
    // not empty.
    if (defaultMeetingType_.isEmpty() && !meetingTypes_.isEmpty()) defaultMeetingType_ = meetingTypes_.first();
    defaultLanguage_ = sources.currentMeetingLanguage();
    if (defaultLanguage_.isEmpty()) defaultLanguage_ = QStringLiteral("en");
    defaultSaveAudio_ = sources.audioRecordingEnabled();

    std::optional<QString> typeKey;
    if (plan) {
        // The lookup can come back empty for a type that no longer exists; customType_ then stays
        // none, and buildPlan still keeps the stored id while the type is left alone.
        if (plan->customSessionTypeId) customType_ = sources.findCustomType(*plan->customSessionTypeId);
        typeKey = plan->sessionType;
    } else {
        // A new plan follows the stored default id: a custom type found under it contributes its
        // base type, an id that finds none falls back to the default session type, and no id
        // leaves the dashboard's type in place.
        const std::optional<QString> defaultId = sources.defaultCustomTypeId();
        if (defaultId && !defaultId->isEmpty()) customType_ = sources.findCustomType(*defaultId);
        if (customType_) typeKey = customType_->baseSessionType;
        else if (defaultId && !defaultId->isEmpty()) typeKey = sources.defaultSessionType();
    }
    // Set first so that a key missing from the list leaves a usable type instead of an empty one.
    type_ = defaultMeetingType_;
    if (typeKey)
        for (const MeetingType &t : std::as_const(meetingTypes_))
            if (t.meetingType == *typeKey) type_ = t;
    language_ = plan && plan->language ? *plan->language : defaultLanguage_;
    saveAudio_ = plan && plan->saveAudio ? *plan->saveAudio : defaultSaveAudio_;
    source_ = sourceShown(plan ? plan->transcriptSource : std::nullopt);
    contextId_ = plan && plan->contextId ? *plan->contextId : QString();
    // buildPlan compares against these opening values to tell an untouched setting from one the
    // user chose, so they must be taken after the fields above are final.
    initialTypeId_ = type_.meetingType;
    initialCustomTypeId_ = customType_ ? std::optional(customType_->id) : std::nullopt;
    initialLanguage_ = language_;
    initialSaveAudio_ = saveAudio_;
    initialContextId_ = contextId_;
}

// Adapts the editor to the shared settings selector: reads come straight from the editor's fields,
// and setters change them and start the autosave. It holds no setting of its own, so both groups
// made from it see the same values. withTopic_ limits the topic functions to the group that
// contains the topic section; the other one reports no topics and ignores topic writes.
class PlannedSessionEditor::SettingsOwner final : public SessionConfigurationSelection::Owner {
public:
    SettingsOwner(PlannedSessionEditor &editor, bool withTopic) : e_(editor), self_(&editor), withTopic_(withTopic) {}

    QList<MeetingType> builtInTypes() const override { return e_.meetingTypes_; }
    std::vector<LanguageEntry> languageTable() const override { return language_tables::sessionLanguages(); }
    std::vector<SelectorTopic> topics() const override {
        std::vector<SelectorTopic> out;
        if (!withTopic_) return out;
        for (const CalendarRowTopic &t : e_.env_.sources->topics())
            out.push_back(selectorTopicOf(t));
        return out;
    }
    std::vector<SelectorContext> contexts() const override {
        return e_.env_.sources->contexts();
    }
    MeetingType selectedType() const override { return e_.type_; }
    void setSelectedType(MeetingType type) override {
        e_.type_ = std::move(type);
        e_.settingChanged();
    }
    std::optional<CustomSessionType> selectedCustomType() const override { return e_.customType_; }
    void setSelectedCustomType(std::optional<CustomSessionType> type) override {
        e_.customType_ = std::move(type);
        e_.settingChanged();
    }
    QString selectedLanguage() const override { return e_.language_; }
    void setSelectedLanguage(QString code) override {
        e_.language_ = code;
        e_.settingChanged();
    }
    QString selectedContext() const override { return e_.contextId_; }
    void setSelectedContext(QString id) override {
        e_.contextId_ = id;
        e_.settingChanged();
    }
    QString selectedTopic() const override { return withTopic_ ? e_.topicKey_ : QString(); }
    void setSelectedTopic(QString key) override {
        // Goes through setTopicKey, which ignores an unchanged key and announces a new one.
        if (withTopic_) e_.setTopicKey(key);
    }
    bool topicBusy() const override { return withTopic_ && e_.topicPickerBusy_; }
    void setTopicBusy(bool busy) override {
        if (withTopic_) e_.topicPickerBusy_ = busy;
    }
    std::optional<QString> transcriptSource() const override { return e_.source_; }
    void setTranscriptSource(QString source) override {
        // Reduces the input to the two known sources, so an unexpected name cannot end up in a
        // saved plan.
        e_.source_ = source == kOmi ? kOmi : kMicrophone;
        e_.settingChanged();
    }
    bool omiAvailable() const override { return e_.env_.sources->omiAvailable(); }
    std::optional<bool> saveAudio() const override { return e_.saveAudio_; }
    QCoro::Task<void> changeSaveAudio(bool value) override {
        // The choice belongs to this plan alone, and the user's default is not written. There is
        // nothing to await.
        e_.saveAudio_ = value;
        e_.settingChanged();
        return nothing();
    }
    std::optional<bool> moreOptionsExpanded() const override { return std::nullopt; }
    void setMoreOptionsExpanded(bool) override {}
    QString moreOptionsLabel() const override { return {}; }
    // The header chip picks the topic once there are topics to pick.
    std::optional<bool> topicSectionShown() const override {
        return withTopic_ ? std::optional(e_.topicRows().isEmpty()) : std::nullopt;
    }
    // self_ is tested before it is used, as this can be asked after a wait during which the editor
    // was destroyed.
    bool shown() const override { return self_ && !self_->closed_; }
    void typeChosen() override {}
    void topicChosen(QString) override {}
    QCoro::Task<void> languageChosen(QString) override { return nothing(); }
    QCoro::Task<std::optional<SelectorTopic>> createTopic() override {
        // Passes the QPointer and not e_, since the reference would dangle if the editor went away
        // while the topic is being created.
        if (withTopic_) return createPickerTopic(self_);
        return noTopic();
    }
    QCoro::Task<std::optional<QString>> createContext() override {
        return e_.env_.sources->createContext();
    }

private:
    static QCoro::Task<std::optional<SelectorTopic>> noTopic() { co_return std::nullopt; }

    PlannedSessionEditor &e_;
    QPointer<PlannedSessionEditor> self_;
    bool withTopic_;
};

// One configuration group over the editor's settings: every choice lands in the editor and is
// saved by the autosave.
SessionConfigurationSelection *PlannedSessionEditor::makeSettings(QSet<SessionConfigSection> sections) {
    std::shared_ptr<SessionConfigurationSelection::Neighbours> neighbours = env_.selectorNeighbours;
    if (!neighbours) neighbours = std::make_shared<NoPlanSelectorNeighbours>();
    // Read before `sections` is moved into the options below; afterwards the set may be empty.
    const bool withTopic = sections.contains(SessionConfigSection::topic);
    auto *model = meeting_types::makeConfigurationSelector(std::make_unique<SettingsOwner>(*this, withTopic), std::move(neighbours),
                                                           {.sections = std::move(sections), .sideBySide = true, .labelled = true},
                                                           this);
    // The selector reads the editor's fields on demand, so it has to be told to refresh when they
    // change by another way, such as the header's topic chip.
    connect(this, &PlannedSessionEditor::changed, model, &SessionConfigurationSelection::refresh);
    return model;
}

QObject *PlannedSessionEditor::sessionSettings() const { return sessionSettings_; }
QObject *PlannedSessionEditor::audioSettings() const { return audioSettings_; }

// Takes the editor as a QPointer parameter, which lives in the coroutine across the wait. It hands
// the topic back to the picker and, unlike createTopicTask, does not set the plan's topic key
// itself.
QCoro::Task<std::optional<SelectorTopic>> PlannedSessionEditor::createPickerTopic(QPointer<PlannedSessionEditor> self) {
    if (!self || self->closed_) co_return std::nullopt;
    QCoro::Task<std::optional<CalendarRowTopic>> creating = self->env_.sources->createTopic();
    const std::optional<CalendarRowTopic> created = co_await std::move(creating);
    // A topic made after the editor closed is not the plan's.
    if (!self || self->closed_ || !created) co_return std::nullopt;
    co_return selectorTopicOf(*created);
}

void PlannedSessionEditor::settingChanged() {
    // A picker may still report a choice after the page has closed; scheduling then would restart
    // a timer that was stopped on purpose.
    if (closed_) return;
    scheduleAutosave();
}

// ---- notes

QString PlannedSessionEditor::notes() const { return notes_->plainText(); }
void PlannedSessionEditor::setNotes(const QString &notes) { notes_->setPlainText(notes); }
void PlannedSessionEditor::attachNotesDocument(QTextDocument *document) { notes_->attach(document); }
void PlannedSessionEditor::detachNotesDocument(QTextDocument *document) { notes_->detach(document); }

bool PlannedSessionEditor::isFormatActive(int format, int selectionStart, int selectionEnd) const {
    return notes_->isFormatActive(format, selectionStart, selectionEnd);
}

void PlannedSessionEditor::toggleFormat(int format, int selectionStart, int selectionEnd) {
    notes_->toggleFormat(format, selectionStart, selectionEnd);
}

void PlannedSessionEditor::setTitle(const QString &title) {
    // Cut before comparing, so typing beyond the limit gives the same text and triggers neither a
    // signal nor a save.
    const QString bounded = title.left(kTitleMaxLength);
    if (title_ == bounded) return;
    title_ = bounded;
    emit titleChanged();
    scheduleAutosave();
}

QString PlannedSessionEditor::heading() const {
    if (hasTitle()) return title_.trimmed();
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    return isEditing() ? texts.editPlanTitle() : texts.planSessionAction();
}

bool PlannedSessionEditor::fromCalendar() const {
    // For an existing plan its own link alone decides; a draft passed along with it is ignored.
    if (inputs_.existing) return inputs_.existing->calendarLink.has_value();
    return inputs_.draft && inputs_.draft->calendarLink.has_value();
}

QString PlannedSessionEditor::timeText() const { return plan_time::headerTime(time_, fromCalendar(), Clock::instance().now()); }

void PlannedSessionEditor::setTime(std::optional<QDateTime> time) {
    // The calendar owns a linked plan's time.
    if (fromCalendar() || time_ == time) return;
    time_ = std::move(time);
    emit changed();
    scheduleAutosave();
}

QVariant PlannedSessionEditor::timeVariant() const { return time_ ? QVariant(time_->toMSecsSinceEpoch()) : QVariant(); }

void PlannedSessionEditor::setTimeVariant(const QVariant &time) {
    // Null clears the time; a number is taken as milliseconds since the epoch. setTime then
    // applies the rule for linked plans.
    if (!time.isValid() || time.isNull()) setTime(std::nullopt);
    else setTime(QDateTime::fromMSecsSinceEpoch(time.toLongLong()).toLocalTime());
}

void PlannedSessionEditor::setTimeFieldsOpen(bool open) {
    // A linked plan's time cannot be edited, so a request to open the fields becomes a request to
    // close them. This is view state and schedules no save.
    if (fromCalendar()) open = false;
    if (timeFieldsOpen_ == open) return;
    timeFieldsOpen_ = open;
    emit changed();
}

bool PlannedSessionEditor::prepped() const {
    if (prepared_) return *prepared_;
    // Without a mark of its own the plan as it was opened is judged, not the current fields. That
    // suffices because a content edit sets prepared_ to true.
    return plan_rules::isPrepped(inputs_.existing);
}

// Requires a finished write by this editor, so a plan that was merely opened does not claim to be
// saved. One more edit makes the signatures differ and hides the note again.
bool PlannedSessionEditor::showSaved() const { return savedOnce_ && !saving_ && signature(lastContent_) == savedSignature_; }

bool PlannedSessionEditor::readyToStart() const { return plan_rules::readyToStart(time_, Clock::instance().now()); }

void PlannedSessionEditor::setTopicKey(const QString &key) {
    if (topicKey_ == key) return;
    topicKey_ = key;
    emit changed();
    scheduleAutosave();
}

QVariantList PlannedSessionEditor::topicChoices() const {
    return plan_rules::topicChoices(env_.sources->topics());
}

QVariantList PlannedSessionEditor::topicRows() const { return env_.sources->topicRows(); }

QString PlannedSessionEditor::shownTopicKey() const {
    // Translates the held key into the topic's present one: a key "7" from before the upload
    // becomes the cloud id. A topic missing from the list shows as none, though topicKey_ keeps
    // its value.
    const std::optional<CalendarRowTopic> topic = topicFor(topicKey_);
    return topic ? plan_rules::topicKey(*topic) : QString();
}

void PlannedSessionEditor::createTopic() {
    fireAndForget(createTopicTask(), kLogTag + QStringLiteral("Could not create a Topic for a planned session"),
                  FailureLogLevel::Warning);
}

QCoro::Task<void> PlannedSessionEditor::createTopicTask() {
    QPointer<PlannedSessionEditor> self(this);
    if (closed_) co_return;
    QCoro::Task<std::optional<CalendarRowTopic>> creating = env_.sources->createTopic();
    const std::optional<CalendarRowTopic> created = co_await std::move(creating);
    // The editor may have been destroyed or closed during the wait, or the user may have
    // cancelled; `self` has to be tested before closed_ is read.
    if (!self || closed_ || !created) co_return;
    // The new topic was read into the list; its key from there (a cloud id it may have got since).
    const QString key = plan_rules::topicKey(*created);
    if (key.isEmpty()) co_return;
    // Announced before the key is set, so the choices already contain the topic when it is
    // selected.
    emit changed();
    setTopicKey(key);
}

std::optional<CalendarRowTopic> PlannedSessionEditor::topicFor(const QString &key) const {
    if (key.isEmpty()) return std::nullopt;
    return plan_rules::topicForKey(env_.sources->topics(), key);
}

QString PlannedSessionEditor::notesValue() const { return notes_->value(); }

QString PlannedSessionEditor::contentSignature() const {
    // Each value has a fixed place in the array and an absent one is null, so different contents
    // cannot run together into the same text as they could when simply joined. The title is
    // trimmed as in buildPlan; a trailing space alone is no change.
    Json content = Json::array();
    content.push_back(title_.trimmed().toStdString());
    content.push_back(notesValue().toStdString());
    if (time_) content.push_back(time_->toLocalTime().toString(Qt::ISODate).toStdString());
    else content.push_back(nullptr);
    content.push_back(type_.meetingType.toStdString());
    if (customType_) content.push_back(customType_->id.toStdString());
    else content.push_back(nullptr);
    content.push_back(language_.toStdString());
    content.push_back(saveAudio_);
    content.push_back(source_.toStdString());
    content.push_back(topicKey_.toStdString());
    content.push_back(contextId_.toStdString());
    return QString::fromStdString(content.dump());
}

QString PlannedSessionEditor::signature(const std::optional<QString> &content) const {
    // The prepared mark is added here and kept out of contentSignature, so changing the mark alone
    // counts as unsaved but not as an edit of the content.
    Json both = Json::array();
    both.push_back(content.value_or(contentSignature()).toStdString());
    if (prepared_) both.push_back(*prepared_);
    else both.push_back(nullptr);
    return QString::fromStdString(both.dump());
}

// A plan without a title is not written, and this answers false for it however much else was
// entered. Callers must therefore not read false as "everything is stored"; closeAndSaveTask
// handles the untitled case separately.
bool PlannedSessionEditor::hasUnsavedChanges() const { return hasTitle() && signature() != savedSignature_; }

// Gets a cloud id in advance for an own topic that has neither a cloud nor a sync id, so the plan
// need not refer to it by a local id. Team topics, topics with an id and an existing plan's
// untouched topic need none.
QCoro::Task<std::optional<QString>> PlannedSessionEditor::reserveTopicId() {
    if (inputs_.existing && topicKey_ == initialTopicKey_) co_return std::nullopt;
    const std::optional<CalendarRowTopic> topic = topicFor(topicKey_);
    if (!topic || topic->orgId || !topic->firestoreId.isEmpty() || !topic->syncDocId.isEmpty()) co_return std::nullopt;
    QCoro::Task<std::optional<QString>> reserving = env_.sources->reserveTopicId(*topic);
    co_return co_await std::move(reserving);
}

PlannedSession PlannedSessionEditor::buildPlan(const std::optional<QString> &reservedTopicId) const {
    const std::optional<PlannedSession> &existing = inputs_.existing;
    const std::optional<PlannedSession> &draft = inputs_.draft;
    // Starting from the existing plan carries over fields that are not set below.
    PlannedSession plan = existing ? *existing : PlannedSession{};
    const PlannedSession *topicSource = existing ? &*existing : (draft ? &*draft : nullptr);
    // The opening topic is kept as stored, unless a draft's topic had only a local id and one was
    // reserved for it.
    if (topicSource && topicKey_ == initialTopicKey_ && (existing || !reservedTopicId)) {
        // All three ids are copied from the source and not looked up again, so a topic that is not
        // in the list right now is not lost by saving.
        plan.topicLocalId = topicSource->topicLocalId;
        plan.topicFirestoreId = topicSource->topicFirestoreId;
        plan.topicOrgId = topicSource->topicOrgId;
    } else {
        // A key that finds no listed topic clears the plan's topic.
        plan = plan_rules::withTopic(plan, topicFor(topicKey_), reservedTopicId);
    }
    // The type pair: an existing plan's own while the user leaves both as they opened.
    const std::optional<QString> customId = customType_ ? std::optional(customType_->id) : std::nullopt;
    // Keeping the pair also protects a stored custom type that could not be found at opening: both
    // custom ids are then none and compare equal, so the stored id is not replaced by none.
    if (!(existing && type_.meetingType == initialTypeId_ && customId == initialCustomTypeId_)) {
        plan.customSessionTypeId = customId;
        // A custom type is stored with its base type beside it; the built-in type is used when it
        // names no base.
        const QString typeId = customType_ && !customType_->baseSessionType.isEmpty() ? customType_->baseSessionType
                                                                                     : type_.meetingType;
        plan.sessionType = typeId.isEmpty() ? std::nullopt : std::optional(typeId);
    }
    if (!(existing && contextId_ == initialContextId_)) plan.contextId = contextId_.isEmpty() ? std::nullopt : std::optional(contextId_);
    // Language and save-audio are stored only where they differ from the user's defaults.
    plan.language = overrideOf(language_, initialLanguage_, defaultLanguage_,
                               existing ? existing->language : std::optional<QString>());
    plan.saveAudio = overrideOf(saveAudio_, initialSaveAudio_, defaultSaveAudio_,
                                existing ? existing->saveAudio : std::optional<bool>());
    // A new plan on the microphone stores no source. Once an existing plan has stored one, the
    // choice is written out, so switching back from the wearable is recorded as "microphone".
    plan.transcriptSource = source_ != kMicrophone || (existing && existing->transcriptSource) ? std::optional(source_)
                                                                                             : std::nullopt;
    const firebase::Timestamp now = firebase::Timestamp::now();
    plan.id = planId_;
    plan.title = title_.trimmed();
    plan.notes = notesValue();
    plan.plannedStart = time_ ? std::optional(firebase::Timestamp::fromDateTime(time_->toUTC())) : std::nullopt;
    // A new plan keeps the creation time of its first successful save in later writes; until then
    // each build uses the current time.
    plan.createdAt = existing ? existing->createdAt : firstCreatedAt_.value_or(now);
    plan.updatedAt = now;
    // The link is passed through from the opened plan or draft, as the editor has no field that
    // changes it.
    plan.calendarLink = existing ? existing->calendarLink : (draft ? draft->calendarLink : std::nullopt);
    plan.prepped = prepared_;
    return plan;
}

// Merges the editor's plan with the one now stored, using `base` as their common starting point.
// If the plan opened with title "A" and notes "x", another place saved notes "y" and the user
// typed title "B", the result has "B" and "y". Where both sides changed the same field, the
// editor's value wins.
PlannedSession PlannedSessionEditor::keepChangesMadeElsewhere(const PlannedSession &mine, const PlannedSession &base,
                                                              const PlannedSession &stored) {
    PlannedSession out = mine;
    // The three ids describe one topic and are taken together; merging them singly could join one
    // topic's local id to another's cloud id.
    if (mine.topicLocalId == base.topicLocalId && mine.topicFirestoreId == base.topicFirestoreId &&
        mine.topicOrgId == base.topicOrgId) {
        out.topicLocalId = stored.topicLocalId;
        out.topicFirestoreId = stored.topicFirestoreId;
        out.topicOrgId = stored.topicOrgId;
    }
    // The type and the custom type likewise form a pair and come from the same side.
    if (mine.sessionType == base.sessionType && mine.customSessionTypeId == base.customSessionTypeId) {
        out.sessionType = stored.sessionType;
        out.customSessionTypeId = stored.customSessionTypeId;
    }
    out.title = pick(mine.title, base.title, stored.title);
    out.notes = pick(mine.notes, base.notes, stored.notes);
    out.contextId = pick(mine.contextId, base.contextId, stored.contextId);
    out.language = pick(mine.language, base.language, stored.language);
    out.saveAudio = pick(mine.saveAudio, base.saveAudio, stored.saveAudio);
    out.transcriptSource = pick(mine.transcriptSource, base.transcriptSource, stored.transcriptSource);
    out.plannedStart = pick(mine.plannedStart, base.plannedStart, stored.plannedStart);
    out.prepped = pick(mine.prepped, base.prepped, stored.prepped);
    // The stored link is taken without comparison, because the editor does not edit it.
    out.calendarLink = stored.calendarLink;
    return out;
}

void PlannedSessionEditor::scheduleAutosave() {
    const QString content = contentSignature();
    // Called for any reported edit, even one that leaves the content the same. Only a real
    // difference sets the prepared mark and re-arms the title warning; the timer and the signal
    // run either way.
    if (content != lastContent_) {
        lastContent_ = content;
        // Any edit marks the plan as prepared.
        prepared_ = true;
        titleWarned_ = false;
    }
    autosave_->start(std::chrono::milliseconds(kAutosaveMs));
    emit changed();
}

// Writes the unsaved state now, and returns once it is stored, has failed or there was nothing to
// do. Callers find out which by testing hasUnsavedChanges afterwards.
QCoro::Task<void> PlannedSessionEditor::persist() {
    QPointer<PlannedSessionEditor> self(this);
    autosave_->stop();
    // Writes never overlap.
    while (writing_) {
        // A loop is needed here: several waiting calls can wake on the same signal, and the first
        // to continue may set writing_ again before the next one looks.
        co_await qCoro(this, &PlannedSessionEditor::writeFinished);
        if (!self) co_return;
    }
    // Tested after the wait, as the write that just ended may have stored everything already or
    // the page may have closed.
    if (closed_ || !hasUnsavedChanges()) co_return;
    writing_ = true;
    QCoro::Task<void> writing = write();
    co_await std::move(writing);
    if (!self) co_return;
    // write() handles standard exceptions itself, so this point is also reached after a failed
    // save and the waiting calls are released.
    writing_ = false;
    emit writeFinished();
}

// Performs one save: reserve a topic id if needed, build the plan, merge it with the stored one
// and hand it to the controller. It must be entered through persist, which sets writing_ and so
// keeps two of these from interleaving.
QCoro::Task<void> PlannedSessionEditor::write() {
    QPointer<PlannedSessionEditor> self(this);
    QPointer<PlannedSessionsController> controller(plans());
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    saving_ = true;
    emit changed();
    // Reserving waits, and the user can pick another topic meanwhile; the reserved id would then
    // be filed under the wrong topic.
    const QString topicKeyAtStart = topicKey_;
    try {
        QCoro::Task<std::optional<QString>> reserving = reserveTopicId();
        const std::optional<QString> reserved = co_await std::move(reserving);
        if (!self) co_return;
        // A topic change meanwhile drops this write; the change has scheduled the next one.
        if (closed_ || !hasUnsavedChanges() || topicKey_ != topicKeyAtStart) {
            saving_ = false;
            emit changed();
            co_return;
        }
        // Taken together with the plan and before the save is awaited. If the user types on during
        // the save, the current signature no longer equals this one and the newer text still
        // counts as unsaved.
        const QString sig = signature();
        const PlannedSession plan = buildPlan(reserved);
        if (!controller) throw std::runtime_error("The planned sessions are not available");
        PlannedSession toSave = plan;
        if (stored_)
            if (const std::optional<PlannedSession> current = controller->byId(planId_))
                toSave = keepChangesMadeElsewhere(plan, base_, *current);
        // stored_ tells the controller whether this plan was saved before; expectedUid ties the
        // write to the account the page was opened for.
        QCoro::Task<PlannedSession> saving = controller->save(toSave, stored_, inputs_.expectedUid);
        const PlannedSession saved = co_await std::move(saving);
        if (!self) co_return;
        stored_ = true;
        // The base is the editor's own plan, not the merged one. Suppose notes "y" from elsewhere
        // were merged over an untouched "x": with base "x" the next write still sees no local
        // change and keeps "y", whereas a base of "y" would make the old "x" look like an edit and
        // overwrite it.
        base_ = plan;
        if (!firstCreatedAt_) firstCreatedAt_ = saved.createdAt;
        savedSignature_ = sig;
        savedOnce_ = true;
    } catch (const PlannedSessionGone &e) {
        logger().i(kLogTag + QStringLiteral("Planned session editor closed, its plan is gone: ") + QString::fromUtf8(e.what()));
        // The log line uses nothing of the editor, while planGone does, hence the test between
        // them.
        if (self) planGone();
    } catch (const std::logic_error &e) {
        // Another account, or nobody, is signed in now: close without writing anything.
        logger().w(kLogTag + QStringLiteral("Planned session editor closed after an account change"), e);
        if (self) {
            // Set before close, since closing can destroy the editor and the destructor would
            // otherwise write the unsaved plan after all.
            closed_ = true;
            autosave_->stop();
            close(false);
        }
    } catch (const std::exception &e) {
        // savedSignature_ is left as it was, so the changes still count as unsaved and the next
        // edit, close or loss of focus tries again.
        logger().w(kLogTag + QStringLiteral("Could not save a planned session"), e);
        if (self) ToastService::showError(texts.error(), ToastService::described(texts.planSaveFailed()));
    }
    // The handlers above may have closed the page and with it ended this editor.
    if (!self) co_return;
    saving_ = false;
    emit changed();
}

void PlannedSessionEditor::planGone() {
    // closed_ comes first: it keeps persist and the destructor from writing a plan that was
    // deleted elsewhere.
    closed_ = true;
    autosave_->stop();
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    ToastService::showWarning(texts.warning(), ToastService::described(texts.plannedSessionGone()));
    close(false);
}

// A dismissal uses its own handler if there is one and otherwise falls back to the plain close.
// Either handler may end the editor, so code after this call must not touch members without
// testing for that.
void PlannedSessionEditor::close(bool dismiss) {
    if (dismiss && inputs_.onDismiss) inputs_.onDismiss();
    else if (inputs_.onClose) inputs_.onClose();
}

void PlannedSessionEditor::closeAndSave(bool dismiss) {
    fireAndForget(closeAndSaveTask(dismiss), kLogTag + QStringLiteral("Could not close a planned session"), FailureLogLevel::Warning);
}

// Saves and then closes, staying open when the save failed. It runs for the page's own close and
// for the closer given to the controller.
QCoro::Task<void> PlannedSessionEditor::closeAndSaveTask(bool dismiss) {
    QPointer<PlannedSessionEditor> self(this);
    // An untouched new plan has equal signatures and closes without a warning. On the second close
    // titleWarned_ is set, persist skips the untitled plan, and hasUnsavedChanges is false, so the
    // page goes.
    if (!hasTitle() && !titleWarned_ && signature() != savedSignature_) {
        // Something was entered but there is no title: warn once, a second close discards it.
        titleWarned_ = true;
        const AppLocalizations texts = LocalizationManager::currentOrEnglish();
        ToastService::showWarning(texts.warning(), ToastService::described(texts.planCloseNeedsTitle()));
        emit focusTitleRequested();
        co_return;
    }
    QCoro::Task<void> persisting = persist();
    co_await std::move(persisting);
    // Unsaved changes at this point mean that the save failed or that the user typed during it;
    // the page stays open so nothing is lost.
    if (!self || closed_ || hasUnsavedChanges()) co_return;
    close(dismiss);
}

void PlannedSessionEditor::deleteConfirmed() {
    fireAndForget(deleteTask(), kLogTag + QStringLiteral("Could not delete a planned session"), FailureLogLevel::Warning);
}

QCoro::Task<void> PlannedSessionEditor::deleteTask() {
    QPointer<PlannedSessionEditor> self(this);
    // Applies to a plan the page was opened with, not to a new one that this page has saved
    // meanwhile.
    if (!inputs_.existing || closed_) co_return;
    saving_ = true;
    autosave_->stop();
    // No autosave may bring the plan back.
    closed_ = true;
    emit changed();
    // A write that already reached the controller has to finish first, or it could store the plan
    // again after the deletion. One still reserving a topic id sees closed_ and gives up.
    while (writing_) {
        co_await qCoro(this, &PlannedSessionEditor::writeFinished);
        if (!self) co_return;
    }
    QPointer<PlannedSessionsController> controller(plans());
    try {
        if (!controller) throw std::runtime_error("The planned sessions are not available");
        QCoro::Task<void> deleting = controller->deletePlan(inputs_.existing->id, inputs_.expectedUid);
        co_await std::move(deleting);
        if (!self) co_return;
        // Reset before close, because members may no longer exist afterwards.
        saving_ = false;
        close(false);
        co_return;
    } catch (const std::logic_error &e) {
        logger().w(kLogTag + QStringLiteral("Planned session editor closed after an account change"), e);
        if (self) close(false);
    } catch (const std::exception &e) {
        logger().w(kLogTag + QStringLiteral("Could not delete a planned session"), e);
        if (self) {
            // The plan still exists after a failed deletion, so editing and saving are allowed
            // again.
            closed_ = false;
            const AppLocalizations texts = LocalizationManager::currentOrEnglish();
            ToastService::showError(texts.error(), ToastService::described(texts.planSaveFailed()));
        }
    }
    if (!self) co_return;
    saving_ = false;
    emit changed();
}

void PlannedSessionEditor::saveAndAddAnother() {
    fireAndForget(saveAndAddAnotherTask(), kLogTag + QStringLiteral("Could not save a planned session"), FailureLogLevel::Warning);
}

// Saves the plan and reuses the page for a new one. Without a title it does nothing, and a failed
// save leaves the entries in place.
QCoro::Task<void> PlannedSessionEditor::saveAndAddAnotherTask() {
    QPointer<PlannedSessionEditor> self(this);
    if (!hasTitle()) co_return;
    // Copied before the wait, so the message names the title as it was when the action was chosen.
    const QString saved = title_.trimmed();
    QCoro::Task<void> persisting = persist();
    co_await std::move(persisting);
    if (!self || closed_ || hasUnsavedChanges()) co_return;
    ToastService::showSuccess(LocalizationManager::currentOrEnglish().saved(), ToastService::described(saved));
    resetForNext();
}

// Turns the page into one for a new plan after a successful save. The snapshots at the end have to
// follow the cleared fields, or the empty page would count as changed.
void PlannedSessionEditor::resetForNext() {
    title_.clear();
    notes_->load(QString());
    time_.reset();
    // Without a new id the next save would go to the plan just stored.
    planId_ = newPlanId();
    firstCreatedAt_.reset();
    stored_ = closed_ = titleWarned_ = savedOnce_ = false;
    prepared_.reset();
    // The topic and the session settings carry over to the next plan.
    base_ = buildPlan();
    lastContent_ = contentSignature();
    savedSignature_ = signature();
    // Clearing the notes may have left an autosave pending, and the empty page has nothing to
    // save.
    autosave_->stop();
    emit titleChanged();
    emit notesChanged();
    emit changed();
    emit focusTitleRequested();
}

void PlannedSessionEditor::startSession() {
    fireAndForget(startSessionTask(), kLogTag + QStringLiteral("Could not start a planned session"), FailureLogLevel::Warning);
}

// Saves first and starts only if nothing is left unsaved, so the session gets the plan as the user
// last saw it. An untitled new plan is not stored; its start runs with no plan.
QCoro::Task<void> PlannedSessionEditor::startSessionTask() {
    QPointer<PlannedSessionEditor> self(this);
    if (!inputs_.onStart) co_return;
    QCoro::Task<void> persisting = persist();
    co_await std::move(persisting);
    if (!self || closed_ || hasUnsavedChanges()) co_return;
    PlannedSessionsController *controller = plans();
    const std::optional<PlannedSession> storedPlan = controller ? controller->byId(planId_) : std::nullopt;
    // stored_ separates a plan that was saved and has since disappeared from one that was never
    // saved; only the former stops the start.
    if (!storedPlan && stored_) {
        planGone();
        co_return;
    }
    // The page closes first (which ends this editor); the start runs on its own.
    StartAction start = inputs_.onStart;
    close(true);
    QCoro::Task<void> starting = start(storedPlan);
    co_await std::move(starting);
}

// Opens an editor as the controller's page and returns it, or null without a controller. Close and
// account defaults are filled in only where the caller left them out.
PlannedSessionEditor *showPlannedSessionEditor(PlannedSessionsController *plans, PlannedSessionEditor::Inputs inputs) {
    if (!plans) return nullptr;
    QPointer<PlannedSessionsController> controller(plans);
    if (!inputs.onClose)
        inputs.onClose = [controller] {
            // The editor's close can come after the controller is gone, so the handler holds a
            // QPointer and then does nothing.
            if (controller) controller->closePage();
        };
    if (!inputs.expectedUid) {
        // The account is fixed when the page opens and goes along with each save and deletion, so
        // a later sign-in as someone else is not taken for the plan's owner. An empty id leaves it
        // unset.
        const QString uid = plans->currentUid();
        if (!uid.isEmpty()) inputs.expectedUid = uid;
    }
    auto *editor = new PlannedSessionEditor(std::move(inputs));
    plans->openPage(QStringLiteral("editor"), editor);
    return editor;
}
