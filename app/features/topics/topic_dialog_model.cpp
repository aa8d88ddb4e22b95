/*
 * Holds the form state behind the topic dialog and turns it into a create or an update. Each
 * opening goes through startCreate, which resets the state and raises the generation; the edit and
 * from-session openings then fill in their own values. Setters and picks change fields and emit
 * changed, and a save runs from save through saveTopic to persist, which branches to a personal
 * create, a personal update or the team path. Coroutines remember the generation they began with
 * and leave the state alone if the dialog was reopened or destroyed meanwhile. The finished signal
 * tells the screen to close.
 */
#include "features/topics/topic_dialog_model.h"

#include "features/topics/shared_topic_controller.h"
#include "features/topics/topic_color_palette_ports.h"
#include "features/topics/topic_icons_ports.h"
#include "runtime/clock.h"
#include "l10n/localization_manager.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"
#include "ui/theme/theme_palette.h"

#include <QTextBoundaryFinder>
#include <QVariantMap>

#include <stdexcept>

namespace {

// The default icon: the folder glyph.
const QString kDefaultIconName = QStringLiteral("57559");

QString hexName(QRgb color) { return QStringLiteral("#") + TopicDialogModel::storedColor(color); }

QString codePointText(char32_t c) { return QString::fromUcs4(&c, 1); }

// The first code point of a text, in decimal: what an emoji is saved as.
QString firstCodePointName(const QString &text) {
    // Goes through UCS-4 because most emoji take two UTF-16 units. Only the first code point
    // survives: a heart followed by a variation selector, U+2764 U+FE0F, gives "10084".
    const QList<uint> points = text.toUcs4();
    return points.isEmpty() ? QString() : QString::number(points.front());
}

std::vector<char32_t> found(const QString &query) {
    std::vector<char32_t> out;
    for (const TopicIcons::Entry &e : TopicIcons::searchIcons(query)) out.push_back(e.icon.codePoint);
    return out;
}

}  // namespace

// Masks the alpha off and pads to six digits, so 0xFF00AB12 becomes "00ab12" rather than "ab12".
QString TopicDialogModel::storedColor(QRgb color) { return QString::number(color & 0xFFFFFFu, 16).rightJustified(6, u'0'); }

TopicDialogModel::TopicDialogModel(QObject *parent) : TopicDialogModel(appSources(), parent) {}

TopicDialogModel::TopicDialogModel(std::shared_ptr<Sources> sources, QObject *parent) : QObject(parent), sources_(std::move(sources)) {
    // Must come before startCreate, which already asks the sources for the team controller.
    if (!sources_) throw std::invalid_argument("TopicDialogModel needs its sources");
    startCreate();
}

// The common reset of every opening: a field added to the dialog must be reset here too, or its
// value leaks from one opening into the next. Raising the generation first cuts off saves and
// access reads still running for the previous opening.
void TopicDialogModel::startCreate(const QString &initialName) {
    ++generation_;
    topic_.reset();
    name_ = initialName;
    description_.clear();
    context_.clear();
    color_ = topicColorPalette().front();
    iconName_ = kDefaultIconName;
    selectedIcon_ = TopicIcons::kDefaultIconCodePoint;
    selectedEmoji_ = TopicIcons::defaultEmoji();
    emojiField_.clear();
    emojiMode_ = false;
    iconQuery_.clear();
    foundIcons_ = found(QString());
    expandedChoice_.clear();
    expandedState_.clear();
    showDescription_ = false;
    descriptionAutofocus_ = false;
    useOtherSessions_ = true;
    saving_ = false;
    nameMissing_ = false;
    createdTopicId_ = -1;
    createdTeamTopicId_.clear();
    fromSession_ = false;
    draftUnavailable_ = false;
    draftNote_.clear();
    teamEdit_.reset();
    teamTopic_ = false;
    access_ = QStringLiteral("everyone");
    memberUids_.clear();
    people_.reset();
    loadingAccess_ = false;
    accessLoadFailed_ = false;
    // The team switch is offered only when team topics are available as the dialog opens.
    SharedTopicController *team = sources_->teamController();
    // An empty operation means the team switch is not offered; setTeamTopic and persist test it
    // for that. It is decided once per opening, so later changes in availability don't alter an
    // open form.
    teamCreate_ = team && team->available() ? SharedTopicDelegate::teamCreate(team) : nullptr;
    emit changed();
}

bool TopicDialogModel::startEditAt(int topicIndex) {
    const std::vector<Topic> topics = sources_->topics();
    // Rejects negative indices before the cast to an unsigned size; on false the dialog state is
    // untouched.
    if (topicIndex < 0 || topicIndex >= int(topics.size())) return false;
    startEdit(topics[std::size_t(topicIndex)]);
    return true;
}

// Starts from the reset state, so whatever the topic lacks keeps its default. Listeners get a
// changed signal from the reset and another once the topic's values are in.
void TopicDialogModel::startEdit(Topic topic) {
    startCreate();
    name_ = topic.name;
    description_ = topic.description.value_or(QString());
    context_ = topic.topicContext.value_or(QString());
    // A missing or unparsable colour falls back to the first palette colour, which a later save
    // then stores.
    color_ = parseHexColor(topic.color.value_or(QString())).value_or(topicColorPalette().front());
    if (topic.iconName && !topic.iconName->isEmpty()) {
        iconName_ = *topic.iconName;
        // The name may stand for a glyph or an emoji. The kind it isn't gets its default as
        // selection, so both halves of the picker have something to show.
        const TopicIcons::IconData icon = TopicIcons::getTopicIcon(topic.iconName);
        selectedIcon_ = icon.icon ? icon.icon->codePoint : TopicIcons::kDefaultIconCodePoint;
        emojiMode_ = icon.isEmoji;
        selectedEmoji_ = icon.emoji.value_or(TopicIcons::defaultEmoji());
        emojiField_ = icon.emoji.value_or(QString());
    }
    showDescription_ = !description_.trimmed().isEmpty();
    // Moved only after all fields were read from it. From here on editing() is true and persist
    // updates instead of creating.
    topic_ = std::move(topic);
    teamCreate_ = nullptr;
    emit changed();
}

bool TopicDialogModel::startEditTeamById(const QString &topicId) {
    SharedTopicController *team = sources_->teamController();
    // No controller, unavailable team topics and an unlisted id all end as an empty optional,
    // hence one test below.
    const std::optional<SharedTopic> listed = team && team->available() ? team->topicById(topicId) : std::nullopt;
    if (!listed) return false;
    startEditTeam(*listed);
    return true;
}

void TopicDialogModel::startEditTeam(SharedTopic topic) {
    SharedTopicController *team = sources_->teamController();
    auto delegate = std::make_shared<SharedTopicDelegate>(team, std::move(topic));
    // This resets access_ and teamEdit_ on its way through startCreate, so both are set only
    // afterwards. loadAccess comes last because it reads the topic id from teamEdit_; without it
    // the organisation's candidates would be read instead.
    startEdit(delegate->presentation());
    access_ = delegate->topic().access;
    teamEdit_ = std::move(delegate);
    emit changed();
    loadAccess();
}

void TopicDialogModel::peopleSheetClosed() {
    // During a save the delegate's topic must not be swapped, as persistTeam is still working with
    // it.
    if (!teamEdit_ || saving_) return;
    SharedTopicController *team = sources_->teamController();
    if (team)
        if (std::optional<SharedTopic> listed = team->topicById(teamEdit_->topic().topicId)) {
            // Copied before the topic is moved into the delegate on the next line. An access
            // chosen in the dialog but not yet saved is replaced by the listed one.
            access_ = listed->access;
            teamEdit_->setTopic(std::move(*listed));
        }
    emit changed();
    loadAccess();
}

void TopicDialogModel::setTeamTopic(bool on) {
    if (saving_ || !teamCreate_ || teamTopic_ == on) return;
    teamTopic_ = on;  // the access and the chosen people are kept while it is off
    emit changed();
}

// A new topic may choose at any time outside a save. For an existing one the choice stays locked
// until its people were read and show that the member may manage the mode.
bool TopicDialogModel::accessChoiceEnabled() const { return !saving_ && (!teamEdit_ || (people_ && people_->canManageMode)); }

bool TopicDialogModel::showsRestrictedSeedNotice() const {
    // Compares the stored access with the chosen one, so the notice goes away when the user
    // switches back to "everyone".
    return teamEdit_ && !teamEdit_->topic().isRestricted() && access_ == QStringLiteral("restricted");
}

// Drops empty and repeated ids, keeps the given order and stops at the limit: of 500 distinct ids
// the last is left out. An unchanged result emits nothing.
void TopicDialogModel::setMemberUids(const QStringList &uids) {
    QStringList kept;
    for (const QString &uid : uids)
        if (!uid.isEmpty() && !kept.contains(uid) && kept.size() < kCreateMemberLimit) kept << uid;
    if (kept == memberUids_) return;
    memberUids_ = kept;
    emit changed();
}

QVariantList TopicDialogModel::candidates() const {
    QVariantList out;
    if (people_)
        for (const SharedTopicPerson &p : people_->candidates)
            out << QVariantMap{{QStringLiteral("uid"), p.uid}, {QStringLiteral("label"), p.label}};
    return out;
}

void TopicDialogModel::chooseAccess(const QString &value) {
    if (saving_ || value == access_ || (value != QStringLiteral("everyone") && value != QStringLiteral("restricted"))) return;
    if (teamEdit_ && !accessChoiceEnabled()) return;
    access_ = value;
    emit changed();
    // Candidates are read once per opening. If that read failed, people_ is still empty, so
    // choosing "everyone" and then "restricted" again makes another attempt.
    if (!teamEdit_ && value == QStringLiteral("restricted") && !people_) loadAccess();
}

void TopicDialogModel::loadAccess() { fireAndForget(loadAccessNow(), QStringLiteral("[TopicDialog] Reading who can see the topic failed")); }

QCoro::Task<void> TopicDialogModel::loadAccessNow() {
    // One read at a time: a second call returns at once and leaves the result to the first.
    if (loadingAccess_) co_return;
    QPointer<SharedTopicController> team = sources_->teamController();
    loadingAccess_ = true;
    accessLoadFailed_ = false;
    emit changed();
    QPointer<TopicDialogModel> self(this);
    const int generation = generation_;
    bool failed = false;
    std::optional<SharedTopicPeople> read;
    try {
        // Thrown inside the try so that a missing controller ends like a failed read, with the
        // loading flag cleared and the failure flag set.
        if (!team) throw std::runtime_error(SharedTopicController::kUnavailable);
        // A new topic reads the organisation's candidates.
        QCoro::Task<SharedTopicPeople> reading =
            team->getAccess(teamEdit_ ? std::optional<QString>(teamEdit_->topic().topicId) : std::nullopt);
        read = co_await std::move(reading);
    } catch (const std::exception &) {
        failed = true;
    }
    // A reopening has already cleared the loading flag and may have started its own read, so an
    // outdated one must touch neither the flags nor the people.
    if (!self || generation_ != generation) co_return;
    // After a failed reread the people from the earlier read stay, and with them the right to
    // change the access.
    if (read) people_ = std::move(read);
    accessLoadFailed_ = failed;
    loadingAccess_ = false;
    emit changed();
}

void TopicDialogModel::startCreateFromSession(const QString &name, const QString &context, bool draftUnavailable, const QString &note) {
    // Has to come first, as it clears the context and the draft fields set below.
    startCreate(name);
    context_ = context.left(kMaxContextLength);
    fromSession_ = true;
    draftUnavailable_ = draftUnavailable;
    draftNote_ = note;
    emit changed();
}

void TopicDialogModel::setName(const QString &name) {
    if (name_ == name) return;
    name_ = name;
    if (!name_.isEmpty()) nameMissing_ = false;
    emit changed();
}

void TopicDialogModel::setDescription(const QString &description) {
    if (description_ == description) return;
    description_ = description;
    emit changed();
}

void TopicDialogModel::setTopicContext(const QString &context) {
    // Cuts before comparing: with 20000 characters held, one more typed at the end gives the same
    // text and no signal.
    const QString kept = context.left(kMaxContextLength);
    if (context_ == kept) return;
    context_ = kept;
    emit changed();
}

QStringList TopicDialogModel::paletteColors() const {
    QStringList colors;
    for (QRgb color : topicColorPalette()) colors << hexName(color);
    return colors;
}

// Follows the order of the wallpapers, as paletteGradients does, so an index means the same
// wallpaper in both.
QStringList TopicDialogModel::paletteInk() const {
    QStringList colors;
    for (const TopicWallpaper &w : topicWallpapers()) colors << hexName(w.inkColor);
    return colors;
}

QVariantList TopicDialogModel::paletteGradients() const {
    QVariantList out;
    for (const TopicWallpaper &w : topicWallpapers()) {
        QVariantList colors;
        for (QRgb c : w.gradientColors) {
            // fromRgb ignores the alpha of the source and gives an opaque colour, so the opacity
            // set next is exactly the one used.
            QColor color = QColor::fromRgb(c);
            color.setAlphaF(0.6f);
            colors << color;
        }
        const QPointF begin = TopicWallpaper::point(w.gradientBegin);
        const QPointF end = TopicWallpaper::point(w.gradientEnd);
        out << QVariantMap{{QStringLiteral("colors"), colors}, {QStringLiteral("x1"), begin.x()}, {QStringLiteral("y1"), begin.y()},
                           {QStringLiteral("x2"), end.x()}, {QStringLiteral("y2"), end.y()}};
    }
    return out;
}

int TopicDialogModel::colorIndex() const {
    const std::vector<QRgb> &palette = topicColorPalette();
    // Compares the full QRgb values, alpha included, so a topic's colour outside the palette gives
    // -1 and no swatch is marked.
    for (std::size_t i = 0; i < palette.size(); ++i)
        if (palette[i] == color_) return int(i);
    return -1;
}

void TopicDialogModel::setUseOtherSessions(bool value) {
    if (saving_ || useOtherSessions_ == value) return;
    useOtherSessions_ = value;
    emit changed();
}

void TopicDialogModel::pickColor(int index) {
    // Pinned before the colour changes: the new selection could otherwise open or collapse the row
    // under the user's pointer.
    pinRow(QStringLiteral("color"));
    const std::vector<QRgb> &palette = topicColorPalette();
    if (index < 0 || index >= int(palette.size()) || saving_) return;
    color_ = palette[std::size_t(index)];
    emit changed();
}

void TopicDialogModel::addDescription() {
    if (showDescription_) return;
    // Set only here, so a description shown because the edited topic already has one does not take
    // the focus.
    descriptionAutofocus_ = true;
    showDescription_ = true;
    emit changed();
}

void TopicDialogModel::save() { fireAndForget(saveTopic(), QStringLiteral("[TopicDialog] Save failed")); }

// Owns the saving flag around persist, so each early return and each exception in there still
// releases the form. The exception is kept and rethrown after the reset, for save to log.
QCoro::Task<void> TopicDialogModel::saveTopic() {
    if (saving_) co_return;
    saving_ = true;
    emit changed();
    QPointer<TopicDialogModel> self(this);
    const int generation = generation_;
    std::exception_ptr failure;
    try {
        co_await persist();
    } catch (...) {
        failure = std::current_exception();
    }
    // If a handler of finished has already reopened the dialog, the flag belongs to the new
    // opening and is left alone.
    if (self && generation_ == generation && saving_) {
        saving_ = false;
        emit changed();
    }
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> TopicDialogModel::persist() {
    // Only an empty name fails; blanks are kept as typed.
    if (name_.isEmpty()) {
        nameMissing_ = true;
        emit changed();
        co_return;
    }
    QPointer<TopicDialogModel> self(this);
    const int generation = generation_;
    // A context of blanks only counts as none. The name and description are not trimmed.
    const QString trimmedContext = context_.trimmed();
    const std::optional<QString> context = trimmedContext.isEmpty() ? std::nullopt : std::optional<QString>(trimmedContext);
    const QString color = storedColor(color_);
    // Comes before the personal branches because a team edit also has topic_ set, from the
    // delegate's presentation, and would otherwise be saved as a personal topic.
    if ((teamTopic_ && teamCreate_) || teamEdit_) {
        co_await persistTeam(teamDraft(context, color));
        co_return;
    }
    if (!topic_) {
        auto creating = sources_->create(name_, description_.isEmpty() ? std::nullopt : std::optional<QString>(description_), color, iconName_,
                                    context, useOtherSessions_);
        const std::optional<Topic> created = co_await std::move(creating);
        // The controller reports its own failures: the dialog closes either way.
        if (!self || generation_ != generation) co_return;
        createdTopicId_ = created && created->id ? *created->id : -1;
        emit finished(created.has_value());
        co_return;
    }
    const Topic &topic = *topic_;
    // The trimmed text is compared with the stored one, so adding blanks around an already trimmed
    // context is no change and doesn't renew its timestamp.
    const bool contextChanged = context != topic.topicContext;
    const bool descriptionChanged = description_ != topic.description.value_or(QString());
    TopicController::TopicEdit edit;
    edit.name = name_;
    edit.color = color;
    edit.iconName = iconName_;
    // A field left unset in the edit means no change, while an emptied description is sent as an
    // empty text.
    if (descriptionChanged) edit.description = description_;
    if (contextChanged) {
        edit.newTopicContext = context.value_or(QString());
        edit.newTopicContextUpdatedAt = Clock::instance().now();
    }
    auto updating = sources_->update(topic, edit);
    const bool updated = co_await std::move(updating);
    // A failed edit keeps the dialog open: the controller's error toast stands and the user may retry.
    if (self && generation_ == generation && updated) emit finished(true);
}

// Builds the whole topic from the form rather than a list of changes. An edited topic keeps its
// creation time, user and session setting; a new one gets the current time and an empty user id.
Topic TopicDialogModel::teamDraft(const std::optional<QString> &context, const QString &color) const {
    const QDateTime now = Clock::instance().now();
    Topic draft;
    draft.createdAt = topic_ ? topic_->createdAt : now;
    draft.updatedAt = now;
    draft.userId = topic_ ? topic_->userId : QString();
    draft.name = name_;
    draft.description = description_.isEmpty() ? std::nullopt : std::optional<QString>(description_);
    draft.color = color;
    draft.iconName = iconName_;
    draft.topicContext = context;
    draft.useOtherSessions = topic_ ? topic_->useOtherSessions.value_or(true) : useOtherSessions_;
    draft.useOtherSessionsChangedAt = topic_ ? topic_->useOtherSessionsChangedAt : std::nullopt;
    return draft;
}

QCoro::Task<void> TopicDialogModel::persistTeam(Topic draft) {
    QPointer<TopicDialogModel> self(this);
    const int generation = generation_;
    if (!teamEdit_) {
        // The operation outlives a reopening of the dialog: the copy is awaited.
        const SharedTopicDelegate::CreateOperation create = teamCreate_;
        const bool restricted = access_ == QStringLiteral("restricted");
        // Chosen people go along only with a restricted topic. They stay in memberUids_ after a
        // switch back to "everyone", but are not sent then.
        QCoro::Task<std::optional<Topic>> creating = create(std::move(draft), access_, restricted ? memberUids_ : QStringList());
        const std::optional<Topic> created = co_await std::move(creating);
        // A failure has told the user and keeps the dialog open for another try.
        if (!self || generation_ != generation || !created) co_return;
        createdTeamTopicId_ = created->firestoreId.value_or(QString());
        emit finished(true);
        co_return;
    }
    // This copy keeps the delegate alive through the waits, even when a reopening drops teamEdit_.
    const std::shared_ptr<SharedTopicDelegate> delegate = teamEdit_;
    // Both values are taken before the first wait, so the later comparison is between the access
    // at the start of the save and the one chosen then.
    const QString stored = delegate->topic().access;
    const QString chosen = access_;
    QCoro::Task<std::optional<Topic>> saving = SharedTopicDelegate::saveDraft(delegate, std::move(draft));
    const std::optional<Topic> saved = co_await std::move(saving);
    // Without saved fields the access is not touched either, and the dialog stays open.
    if (!saved || !self || generation_ != generation) co_return;
    if (chosen != stored) {
        // The fields are saved; only the change of who can see the topic may still fail.
        QPointer<SharedTopicController> team = sources_->teamController();
        bool failed = false;
        try {
            if (!team) throw std::runtime_error(SharedTopicController::kUnavailable);
            QCoro::Task<void> managing = team->manageAccess(delegate->topic().topicId, QStringLiteral("setMode"), chosen);
            co_await std::move(managing);
        } catch (const std::exception &) {
            failed = true;
        }
        // Also keeps the error toast from appearing over a dialog that was reopened for something
        // else.
        if (!self || generation_ != generation) co_return;
        if (failed) {
            const AppLocalizations t = LocalizationManager::currentOrEnglish();
            (void)ToastService::showError(t.error(), ToastService::described(t.sharedTopicAccessFailed()));
            co_return;
        }
    }
    emit finished(true);
}

void TopicDialogModel::setEmojiMode(bool on) {
    if (emojiMode_ == on) return;
    emojiMode_ = on;  // the saved icon changes only with a pick
    emit changed();
}

void TopicDialogModel::setIconQuery(const QString &query) {
    if (iconQuery_ == query) return;
    iconQuery_ = query;
    // The selected glyph stays selected when the search no longer finds it; iconIndex is then -1
    // until it is listed again.
    foundIcons_ = found(query);
    expandedChoice_[QStringLiteral("icon")] = true;  // typing keeps the row open, also once cleared
    emit changed();
}

QStringList TopicDialogModel::iconOptions() const {
    QStringList out;
    // Gives one text for each found glyph, in the same order, because pickIcon takes the position
    // in this list as an index into foundIcons_. The drawn code point serves display only; the
    // selection and the saved name use the catalogue's.
    for (const char32_t c : foundIcons_) out << codePointText(TopicIcons::getIconByCodepoint(QString::number(c)).drawnCodePoint);
    return out;
}

int TopicDialogModel::iconIndex() const {
    for (std::size_t i = 0; i < foundIcons_.size(); ++i)
        if (foundIcons_[i] == selectedIcon_) return int(i);
    return -1;
}

QStringList TopicDialogModel::popularEmojis() {
    // Entries are parted by exactly one space: a second one would add an empty entry to the
    // picker.
    static const QStringList list = QString::fromUtf8(u8"📁 💼 🏠 🎯 💡 📊 🎨 🔧 📱 💻 📚 🎵 🎬 🍕 ☕ ✈️ 🏃 🎉 ❤️ ⭐ 🔥 💯 🚀 🎪")
                                        .split(QLatin1Char(' '));
    return list;
}

QString TopicDialogModel::emojiModeGlyph() { return QString::fromUtf8(u8"😀"); }

// Called by the view for each row, it also records the answer, which pinRow later turns into a
// fixed choice. With 8 per line and 24 items, a selected index of 7 or more opens the row by
// default, and 6 leaves it collapsed.
bool TopicDialogModel::rowExpanded(const QString &key, int perLine, int itemCount, int selectedIndex, bool autoExpand) {
    // A view not laid out yet may report zero or less; at least one item per line is assumed.
    perLine = std::max(1, perLine);
    bool expanded = true;
    if (perLine < itemCount) {
        if (auto choice = expandedChoice_.find(key); choice != expandedChoice_.end()) expanded = choice->second;
        else expanded = autoExpand || selectedIndex >= perLine - 1;
    }
    expandedState_[key] = expanded;
    return expanded;
}

void TopicDialogModel::toggleRow(const QString &key, bool shownExpanded) {
    // Takes the state the view shows, not the stored one, so the first toggle also works on a row
    // opened by default.
    expandedChoice_[key] = !shownExpanded;
    emit changed();
}

// Freezes a row as it was last shown, so that a pick doesn't change its default state. An explicit
// choice is left alone, and a row never shown counts as collapsed.
void TopicDialogModel::pinRow(const QString &key) {
    if (expandedChoice_.count(key)) return;
    auto shown = expandedState_.find(key);
    expandedChoice_[key] = shown != expandedState_.end() && shown->second;
}

void TopicDialogModel::pickIcon(int index) {
    if (saving_ || index < 0 || index >= int(foundIcons_.size())) return;
    pinRow(QStringLiteral("icon"));
    selectedIcon_ = foundIcons_[std::size_t(index)];
    // Saved as the decimal code point, the same form as the default icon's name.
    iconName_ = QString::number(selectedIcon_);
    emojiMode_ = false;
    emit changed();
}

void TopicDialogModel::pickEmoji(const QString &emoji) {
    if (saving_ || emoji.isEmpty()) return;
    selectedEmoji_ = emoji;
    // The name saved is only the first code point, while the picker and the field keep the whole
    // emoji as picked.
    iconName_ = firstCodePointName(emoji);
    emojiField_ = emoji;
    emojiMode_ = true;
    emit changed();
}

void TopicDialogModel::editEmojiField(const QString &typed) {
    // The field holds one character: the first grapheme of what was typed or pasted.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, typed);
    // The boundary is counted in UTF-16 units: for two party poppers in a row it is 2, which keeps
    // the first one whole. An empty text has no next boundary and gives -1.
    const qsizetype end = graphemes.toNextBoundary();
    const QString text = end > 0 ? typed.left(end) : typed;
    // Only the field is cleared; the saved icon and the selected emoji stay as they were.
    if (text.isEmpty()) {
        emojiField_.clear();
        emit changed();
        return;
    }
    pickEmoji(text);
}
