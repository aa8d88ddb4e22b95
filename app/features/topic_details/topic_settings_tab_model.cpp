// The topic settings tab and its autosave: a snapshot of the five edited fields is compared with
// the last saved one; a save writes only what differs from the baseline topic.
#include "features/topic_details/topic_settings_tab_model.h"

#include "features/attachments/ports.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "ui/controls/auto_save_manager.h"
#include "ui/theme/theme_palette.h"
#include "ui/theme/toast_service.h"

#include <QColor>
#include <QPointer>

#include <stdexcept>

namespace {

AppLocalizations texts() { return LocalizationManager::currentOrEnglish(); }

// toUcs4 joins surrogate pairs, so an emoji outside the basic plane comes back whole and not as
// half a pair. Empty text gives an empty string.
QString firstCodePoint(const QString &text) {
    const QList<uint> points = text.toUcs4();
    if (points.isEmpty()) return QString();
    const char32_t first = points.front();
    return QString::fromUcs4(&first, 1);
}

QString decimalOfFirst(const QString &text) {
    const QList<uint> points = text.toUcs4();
    return points.isEmpty() ? QString() : QString::number(points.front());
}

}  // namespace

// The tab's side of the autosave; it outlives the tab while a flushed save runs.
class TopicSettingsAutoSaveController final : public AutoSaveController {
public:
    // A QPointer, because a save can end after the tab is gone; performSave tests it before
    // reporting back.
    QPointer<TopicSettingsTabModel> tab;
    std::shared_ptr<TopicSettingsTabModel::Sources> sources;
    // A copy of the tab's fields, refreshed by handleFieldChange and setTopic. The controller
    // needs its own because it may have to serialize them after the tab is destroyed.
    TopicSettingsSnapshot snapshot;
    Topic baseline;
    bool canEdit = true;

    QString signedInUid() const { return sources->currentUid(); }
    // A blank name blocks the whole save, including edits to the other fields; statusKind then
    // shows "nameRequired".
    bool canSave() const override { return canEdit && !snapshot.name.trimmed().isEmpty(); }
    QString serializedContent() const override { return snapshot.serialize(); }
    QCoro::Task<void> performSave(QString content) override {
        // Works from the content handed in, not from the snapshot member, which typing can replace
        // while the write is awaited. The baseline is copied for the same reason:
        // ensureFilesParent may change it meanwhile.
        const TopicSettingsSnapshot s = TopicSettingsSnapshot::deserialize(content);
        const Topic base = baseline;
        TopicSettingsUpdatePayload payload =
            TopicSettingsUpdatePayload::build(base, s.color, s.description, s.iconName, s.name, s.context, Clock::instance().now().toLocalTime());
        // Edits that vanish on trimming, such as "Work" to "Work ", end here as a successful save
        // without a write.
        if (!payload.hasChanges()) co_return;
        // Read before the write, so that the check after the await can tell whether the account
        // changed in between.
        const QString uid = signedInUid();
        auto updating = sources->updateTopic(base, payload);
        const bool stored = co_await std::move(updating);
        // A false result becomes an exception, so a refused write does not end like a successful
        // one. The baseline is still the old one then, and a later save compares against it and
        // includes the same changes again.
        if (!stored) throw TopicSettingsSaveException(QStringLiteral("updateTopic returned false"));
        // Another account signed in meanwhile: what was saved belongs to the earlier one.
        if (signedInUid() != uid) co_return;
        // Moves forward only once the write is stored. With the tab gone this is the sole update;
        // with the tab alive, handleSaved replaces it with a copy that also has the merged ids.
        baseline = payload.topic;
        if (tab) tab->handleSaved(payload.topic);
    }
};

// What the files section asks of the tab: the topic's file parent id, reserved on first use.
class TopicFilesHost final : public QObject, public attachments::FileParentHost {
public:
    explicit TopicFilesHost(TopicSettingsTabModel *tab) : QObject(tab), tab_(tab) {}
    QCoro::Task<std::optional<QString>> ensureFileParent() override { return ensure(tab_); }

private:
    // Static and given the pointer by value: the coroutine frame then holds nothing of the host,
    // which is a child of the tab and dies with it during the await.
    static QCoro::Task<std::optional<QString>> ensure(QPointer<TopicSettingsTabModel> tab) {
        if (!tab) co_return std::nullopt;
        QCoro::Task<std::optional<QString>> ensuring = tab->ensureFilesParent();
        co_return co_await std::move(ensuring);
    }
    QPointer<TopicSettingsTabModel> tab_;
};

// Built once and shared. emojis() lists it in this order and selectEmoji() takes an index into it,
// so both must use the same list.
const QStringList &TopicSettingsTabModel::emojiSet() {
    static const QStringList set{
        QStringLiteral("📁"), QStringLiteral("💼"), QStringLiteral("🏠"), QStringLiteral("🎯"), QStringLiteral("💡"), QStringLiteral("📊"),
        QStringLiteral("🎨"), QStringLiteral("🔧"), QStringLiteral("📱"), QStringLiteral("💻"), QStringLiteral("📚"), QStringLiteral("🎵"),
        QStringLiteral("🎬"), QStringLiteral("🍕"), QStringLiteral("☕"), QStringLiteral("✈\uFE0F"), QStringLiteral("🏃"), QStringLiteral("🎉"),
        QStringLiteral("❤\uFE0F"), QStringLiteral("⭐"), QStringLiteral("🔥"), QStringLiteral("💯"), QStringLiteral("🚀"), QStringLiteral("🎪"),
    };
    return set;
}

TopicSettingsTabModel::TopicSettingsTabModel(std::shared_ptr<Sources> sources, Topic topic, QObject *parent)
    : QObject(parent), sources_(std::move(sources)), input_(topic), baseline_(topic) {
    // Tests the member, since the parameter has already been moved from. It comes before
    // canEdit(), which calls the sources for a team topic.
    if (!sources_) throw std::invalid_argument("TopicSettingsTabModel needs its sources");
    showDescription_ = !topic.description.value_or(QString()).trimmed().isEmpty();
    // Must run before the controller is set up: it fills snapshot_, which is copied to the
    // controller and serialized as the last saved content below.
    applyTopic(topic);
    controller_ = std::make_shared<TopicSettingsAutoSaveController>();
    controller_->tab = this;
    controller_->sources = sources_;
    controller_->snapshot = snapshot_;
    controller_->baseline = baseline_;
    controller_->canEdit = canEdit();
    // Gets the controller as a raw pointer and no parent from the tab. The controller must
    // therefore stay alive while the manager uses it, also after the tab is destroyed.
    manager_ = new AutoSaveManager(controller_.get());
    // Marks the loaded fields as already saved, so the manager has a starting point to compare
    // later content with.
    manager_->setLastSavedContent(snapshot_.serialize());
    connect(manager_, &AutoSaveManager::changed, this, &TopicSettingsTabModel::changed);
    filesHost_ = new TopicFilesHost(this);
}

TopicSettingsTabModel::~TopicSettingsTabModel() {
    // Cut first, so that the manager's signals during the flush no longer reach an object that is
    // being destroyed.
    disconnect(manager_, nullptr, this, nullptr);
    controller_->tab = nullptr;  // the save that finishes without the tab reports to nobody
    // The pending edit is written now; the manager and its controller live until that save ends.
    auto finish = [](AutoSaveManager *manager, std::shared_ptr<TopicSettingsAutoSaveController> controller) -> QCoro::Task<void> {
        auto flushing = manager->flushAndWait();
        co_await std::move(flushing);
        manager->dispose();
        manager->deleteLater();
        controller.reset();
    };
    // The manager and the shared controller go in as arguments, because coroutine parameters are
    // copied into the frame, while lambda captures would end with this scope. The controller's own
    // reference to the sources keeps those alive too.
    fireAndForget(finish(manager_, controller_), QStringLiteral("[TopicSettings] The last save failed"));
}

// Turns a topic into the edited fields and the picker state. It overwrites whatever was typed, so
// setTopic calls it only when no edit or save is open.
void TopicSettingsTabModel::applyTopic(const Topic &topic) {
    snapshot_.name = topic.name;
    snapshot_.description = topic.description.value_or(QString());
    snapshot_.context = topic.topicContext.value_or(QString());
    // A missing or unreadable colour falls back to the first palette entry, or to a fixed one if
    // the palette is empty. The snapshot then holds the colour actually shown.
    const std::optional<QRgb> parsed = topic.color ? parseHexColor(*topic.color) : std::nullopt;
    if (parsed) selectedColor_ = *parsed;
    else selectedColor_ = topicColorPalette().empty() ? 0xFF2B2724 : topicColorPalette().front();
    snapshot_.color = topicColorToHex(selectedColor_);
    const std::optional<QString> iconName = topic.iconName && !topic.iconName->isEmpty() ? topic.iconName : std::nullopt;
    if (iconName) {
        snapshot_.iconName = *iconName;
        // The stored name decides which picker is active. For an emoji, the icon choice returns to
        // its default; for an icon, the emoji choice does, so nothing of an earlier topic remains
        // selected.
        const TopicIcons::IconData icon = TopicIcons::getTopicIcon(iconName);
        if (icon.isEmoji) {
            useEmoji_ = true;
            selectedEmoji_ = icon.emoji.value_or(QString());
            customEmoji_ = selectedEmoji_;
            selectedIcon_ = TopicIcons::kDefaultIconCodePoint;
        } else {
            useEmoji_ = false;
            selectedIcon_ = icon.icon ? icon.icon->codePoint : TopicIcons::kDefaultIconCodePoint;
            selectedEmoji_ = TopicIcons::defaultEmoji();
            customEmoji_.clear();
        }
    } else {
        selectedIcon_ = TopicIcons::kDefaultIconCodePoint;
        // Without a stored icon the snapshot takes the default's code point in decimal, the same
        // form selectIcon writes.
        snapshot_.iconName = QString::number(TopicIcons::kDefaultIconCodePoint);
        useEmoji_ = false;
        selectedEmoji_ = TopicIcons::defaultEmoji();
        customEmoji_.clear();
    }
}

void TopicSettingsTabModel::setTopic(const Topic &topic) {
    const Topic previous = input_;
    // Taken even while an edit is open: edit rights, the shared notice, the session choice and the
    // files section read input_. The baseline and the typed fields follow only under the condition
    // below.
    input_ = topic;
    if (controller_) controller_->canEdit = canEdit();
    const bool changedTopic = topic.firestoreId != previous.firestoreId || topic.id != previous.id || topic.name != previous.name ||
                              topic.description != previous.description || topic.color != previous.color ||
                              topic.iconName != previous.iconName || topic.topicContext != previous.topicContext ||
                              topic.updatedAt != previous.updatedAt || topic.topicContextUpdatedAt != previous.topicContextUpdatedAt;
    // What the user is typing, and a save in flight, win over a change from elsewhere; an older
    // copy never replaces a newer baseline.
    if (changedTopic && !manager_->hasPendingChanges() && !manager_->isSaving() && !isLocallyDirty() &&
        !(topic.updatedAt < baseline_.updatedAt)) {
        // Baseline, fields, both controller copies and the last saved content move together. If
        // one stayed behind, the next save would compare the new topic with old values. Equal
        // update times are accepted; with a baseline from 10:05, a copy from 10:04 is refused.
        baseline_ = topic;
        applyTopic(topic);
        controller_->baseline = baseline_;
        controller_->snapshot = snapshot_;
        manager_->setLastSavedContent(snapshot_.serialize());
    }
    emit changed();
}

// Asks the same build() that a save uses, so "dirty" means "a save would write something". The
// time only stamps a context change and does not affect the answer.
bool TopicSettingsTabModel::isLocallyDirty() const {
    return TopicSettingsUpdatePayload::build(baseline_, snapshot_.color, snapshot_.description, snapshot_.iconName, snapshot_.name,
                                             snapshot_.context, Clock::instance().now().toLocalTime())
        .hasChanges();
}

void TopicSettingsTabModel::handleFieldChange() {
    if (!canEdit()) return;
    // Copied before the manager is told, because the manager reads the content through the
    // controller.
    controller_->snapshot = snapshot_;
    emit changed();
    // A running save already has its content, so a new edit is only marked for afterwards;
    // otherwise the save is scheduled.
    if (manager_->isSaving()) manager_->markDirtyWhileSaving();
    else manager_->scheduleSave();
}

// Called by performSave once the write is stored and the account is unchanged. It leaves snapshot_
// alone, so text typed during the save stays.
void TopicSettingsTabModel::handleSaved(const Topic &saved) {
    Topic result = saved;
    // The saved topic was built from the baseline as it was when the save began. An id reserved
    // since then is missing there: with no syncDocId in the saved topic and "f1" in input_, the
    // result keeps "f1".
    result.firestoreId = saved.firestoreId ? saved.firestoreId : (input_.firestoreId ? input_.firestoreId : baseline_.firestoreId);
    result.syncDocId = saved.syncDocId ? saved.syncDocId : (input_.syncDocId ? input_.syncDocId : baseline_.syncDocId);
    // The session choice is stored on its own path and may have changed during this save, so
    // input_ has the current value and the saved topic may have an old one.
    result.useOtherSessions = input_.useOtherSessions;
    result.useOtherSessionsChangedAt = input_.useOtherSessionsChangedAt;
    baseline_ = result;
    controller_->baseline = result;
    input_ = result;
    // Emits the local copy, so a slot that calls setTopic and replaces input_ does not change the
    // argument under the other receivers.
    emit topicUpdated(result);
    emit changed();
}

void TopicSettingsTabModel::setName(const QString &text) {
    if (!canEdit() || text == snapshot_.name) return;
    snapshot_.name = text;
    handleFieldChange();
}

void TopicSettingsTabModel::setDescription(const QString &text) {
    if (!canEdit() || text == snapshot_.description) return;
    snapshot_.description = text;
    handleFieldChange();
}

void TopicSettingsTabModel::setContext(const QString &text) {
    if (!canEdit() || text == snapshot_.context) return;
    snapshot_.context = text.left(Topic::kMaxTopicContextLength);
    handleFieldChange();
}

void TopicSettingsTabModel::showDescriptionField() {
    if (!canEdit()) return;
    showDescription_ = true;
    emit changed();
}

// Both sides get full alpha before comparing, so 0x00FDE68A and 0xFFFDE68A count as the same
// colour.
QVariantList TopicSettingsTabModel::colors() const {
    QVariantList out;
    for (QRgb color : topicColorPalette())
        out << QVariantMap{{QStringLiteral("color"), QColor::fromRgb(color).name()}, {QStringLiteral("selected"), (color | 0xFF000000u) == (selectedColor_ | 0xFF000000u)}};
    return out;
}

QString TopicSettingsTabModel::selectedColorText() const { return QColor::fromRgb(selectedColor_).name(); }

// The index refers to the list from colors(), which walks the same palette. An index out of range
// is ignored.
void TopicSettingsTabModel::selectColor(int index) {
    const std::vector<QRgb> &palette = topicColorPalette();
    if (!canEdit() || index < 0 || std::size_t(index) >= palette.size()) return;
    selectedColor_ = palette[std::size_t(index)];
    snapshot_.color = topicColorToHex(selectedColor_);
    handleFieldChange();
}

void TopicSettingsTabModel::setUseEmoji(bool useEmoji) {
    if (!canEdit() || useEmoji == useEmoji_) return;
    useEmoji_ = useEmoji;
    handleFieldChange();
}

void TopicSettingsTabModel::setIconQuery(const QString &query) {
    if (!canEdit() || query == iconQuery_) return;
    iconQuery_ = query;
    emit changed();
}

// An entry has two code points: drawnCodePoint is what the glyph shows, codePoint is what is
// compared and stored. Nothing is marked as selected while an emoji is in use.
QVariantList TopicSettingsTabModel::icons() const {
    QVariantList out;
    for (const TopicIcons::Entry &entry : TopicIcons::searchIcons(iconQuery_))
        out << QVariantMap{{QStringLiteral("glyph"), QString::fromUcs4(&entry.icon.drawnCodePoint, 1)},
                           {QStringLiteral("name"), entry.name},
                           {QStringLiteral("selected"), !useEmoji_ && entry.icon.codePoint == selectedIcon_}};
    return out;
}

void TopicSettingsTabModel::selectIcon(int index) {
    // Repeats the search with the current query, so the index matches the filtered list that
    // icons() returned and not the full set.
    const std::vector<TopicIcons::Entry> entries = TopicIcons::searchIcons(iconQuery_);
    if (!canEdit() || index < 0 || std::size_t(index) >= entries.size()) return;
    selectedIcon_ = entries[std::size_t(index)].icon.codePoint;
    snapshot_.iconName = QString::number(selectedIcon_);
    useEmoji_ = false;
    handleFieldChange();
}

QVariantList TopicSettingsTabModel::emojis() const {
    QVariantList out;
    for (const QString &emoji : emojiSet())
        out << QVariantMap{{QStringLiteral("text"), emoji}, {QStringLiteral("name"), emoji},
                           {QStringLiteral("selected"), useEmoji_ && selectedEmoji_ == emoji}};
    return out;
}

void TopicSettingsTabModel::selectEmoji(int index) {
    if (!canEdit() || index < 0 || index >= emojiSet().size()) return;
    selectedEmoji_ = emojiSet()[index];
    snapshot_.iconName = decimalOfFirst(selectedEmoji_);
    customEmoji_ = selectedEmoji_;
    useEmoji_ = true;
    handleFieldChange();
}

// Keeps only the first code point: "🚀🔥" leaves "🚀" and stores "128640". Empty text is ignored, so
// clearing the input does not remove the current choice.
void TopicSettingsTabModel::setCustomEmoji(const QString &text) {
    if (!canEdit() || text.isEmpty()) return;
    selectedEmoji_ = firstCodePoint(text);
    customEmoji_ = selectedEmoji_;
    snapshot_.iconName = decimalOfFirst(text);
    useEmoji_ = true;
    handleFieldChange();
}

QString TopicSettingsTabModel::sharedNotice() const {
    const std::optional<QString> owner = input_.sharedOwnerName();
    const AppLocalizations t = texts();
    return t.sharedBy() + u' ' + (owner && !owner->isEmpty() ? *owner : t.sharedOwnerFallback()) + QStringLiteral(" - ") + t.viewOnly();
}

// The order is the priority. A blank name comes first because canSave() refuses it, and no later
// state can resolve that until the user types a name. A read-only topic has no status.
QString TopicSettingsTabModel::statusKind() const {
    if (!canEdit()) return QString();
    if (snapshot_.name.trimmed().isEmpty() && isLocallyDirty()) return QStringLiteral("nameRequired");
    if (!manager_->errorMessage().isEmpty()) return QStringLiteral("error");
    if (manager_->isSaving()) return QStringLiteral("saving");
    if (manager_->showSaved()) return QStringLiteral("saved");
    return QString();
}

QString TopicSettingsTabModel::statusText() const {
    const QString kind = statusKind();
    const AppLocalizations t = texts();
    if (kind == QLatin1String("nameRequired")) return t.topicSettingsNameRequiredHint();
    if (kind == QLatin1String("error")) return t.errorUpdateTopicDetails(manager_->errorMessage());
    if (kind == QLatin1String("saving")) return t.saving();
    if (kind == QLatin1String("saved")) return t.saved();
    return QString();
}

void TopicSettingsTabModel::setUseOtherSessions(bool value) {
    // One choice at a time: a second call while the first is being stored is dropped, not queued.
    if (!showSessionContextChoice() || savingChoice_) return;
    fireAndForget(saveSessionContextChoice(value), QStringLiteral("[TopicSettings] Saving the session-context choice failed"));
}

QCoro::Task<void> TopicSettingsTabModel::saveSessionContextChoice(bool value) {
    QPointer<TopicSettingsTabModel> self(this);
    // Topic and account are copied before the await; afterwards they show whether the answer still
    // belongs to what the tab displays.
    const Topic topic = input_;
    const QString uid = sources_->currentUid();
    savingChoice_ = true;
    emit changed();
    try {
        auto saving = sources_->setUseOtherSessions(topic, value);
        const std::optional<Topic> result = co_await std::move(saving);
        // The tab may have been destroyed during the await, so members are reached through self
        // from here on and only after testing it.
        const bool sameAccount = self && self->sources_->currentUid() == uid;
        if (sameAccount && self->input_.userId == topic.userId &&
            (topic.id ? self->input_.id == topic.id : self->input_.firestoreId == topic.firestoreId)) {
            // A failed save leaves input_ as it was. The toast appears only if the tab still shows
            // that topic for the same account.
            if (!result) {
                ToastService::showError(texts().error(), ToastService::described(texts().topicSessionContextSaveFailed()));
            } else {
                // A choice that arrived during the save wins if it is later. Begun at 10:00 and
                // stored as 10:01, the result is dropped when input_ now says 10:02, but taken
                // when input_ still says 10:00.
                const std::optional<QDateTime> current = self->input_.useOtherSessionsChangedAt;
                const bool newerArrived = current != topic.useOtherSessionsChangedAt && current && result->useOtherSessionsChangedAt &&
                                          *current > *result->useOtherSessionsChangedAt;
                if (!newerArrived) {
                    // Starts from the current input_, not from the copy made at the beginning, so
                    // other fields that changed during the await are kept. Only the two choice
                    // fields come from the result.
                    Topic updated = self->input_;
                    updated.useOtherSessions = result->useOtherSessions;
                    updated.useOtherSessionsChangedAt = result->useOtherSessionsChangedAt;
                    self->input_ = updated;
                    emit self->topicUpdated(updated);
                }
            }
        }
    } catch (...) {
        if (self) {
            // Released on failure as well, or setUseOtherSessions would refuse every later choice.
            // The rethrow lets fireAndForget receive the error.
            self->savingChoice_ = false;
            emit self->changed();
        }
        throw;
    }
    // Tested again, because a slot of topicUpdated could have destroyed the tab.
    if (self) {
        savingChoice_ = false;
        emit changed();
    }
}

// False for a team topic, when signed out, and for another user's topic. A shared topic qualifies
// only if its owner is that same user.
bool TopicSettingsTabModel::showFiles() const {
    const QString uid = sources_->currentUid();
    if (input_.orgId || uid.isEmpty() || input_.userId != uid) return false;
    return !input_.isShared || input_.ownerId == input_.userId;
}

QString TopicSettingsTabModel::filesParentId() const {
    if (!showFiles()) return QString();
    return sources_->fileParentId(input_).value_or(QString());
}

QCoro::Task<std::optional<QString>> TopicSettingsTabModel::ensureFilesParent() {
    QPointer<TopicSettingsTabModel> self(this);
    const Topic topic = input_;
    QCoro::Task<std::optional<QString>> ensuring = sources_->ensureFileParentId(topic);
    const std::optional<QString> id = co_await std::move(ensuring);
    // An empty id counts as none, so callers have a single failure value to test.
    if (!id || id->isEmpty()) co_return std::nullopt;
    // Another topic shown, another owner, or another account signed in meanwhile: the id is only
    // handed back, the tab's topic is left alone.
    if (!self) co_return id;
    const QString uid = self->sources_->currentUid();
    const bool sameTopic = self->input_.id == topic.id && self->input_.userId == topic.userId && uid == topic.userId;
    // Checked after the await: if the topic got an id in the meantime, that one stays.
    const bool hadNone = !self->sources_->fileParentId(self->input_);
    if (sameTopic && hadNone) {
        // Goes into the baseline as well, because the next save's topic is a copy of the baseline
        // and would otherwise lack the id. Neither place counts as an edit, since build() does not
        // compare syncDocId.
        self->baseline_.syncDocId = id;
        self->controller_->baseline = self->baseline_;
        Topic updated = self->input_;
        updated.syncDocId = id;
        self->input_ = updated;
        emit self->topicUpdated(updated);
        emit self->changed();
    }
    co_return id;
}
