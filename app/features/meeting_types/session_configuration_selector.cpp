/*
 * Turns the owner's current selections and the neighbours' lists into rows, indexes and visibility
 * flags for a session setup view, and writes choices back. No selection is cached here: the
 * getters rebuild their lists from owner_ and neighbours_ when read, and the changed signal tells
 * the view to read again. Choices that may have to wait run as coroutines started through
 * fireAndForget. A coroutine that uses members after a wait first checks a QPointer to the model,
 * which may be deleted meanwhile. Row lists and key lists must keep the same order, because a
 * dropdown's index is a position in its keys.
 */
#include "features/meeting_types/session_configuration_selector.h"

#include "core/prompts/custom_session_type_icons.h"
#include "core/prompts/prompt_library.h"
#include "l10n/language_tables.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "ui/theme/theme_palette.h"

#include <QColor>

#include <QPointer>

#include <array>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace {

// The array size is fixed at 6, so a new section needs both a new row and a larger size. A section
// without a row gets an empty text from sessionConfigSectionText.
constexpr std::array<std::pair<SessionConfigSection, std::string_view>, 6> kSectionNames{{
    {SessionConfigSection::audioSource, "audioSource"},
    {SessionConfigSection::saveAudio, "saveAudio"},
    {SessionConfigSection::topic, "topic"},
    {SessionConfigSection::sessionType, "sessionType"},
    {SessionConfigSection::language, "language"},
    {SessionConfigSection::context, "context"},
}};

// Asked for at each use and not stored, so labels follow the current localization the next time
// the rows are built.
AppLocalizations texts() { return LocalizationManager::currentOrEnglish(); }

const QString kMicrophone = QStringLiteral("microphone");
const QString kOmi = QStringLiteral("omi");

QString quoted(const QString &text) { return u'"' + text + u'"'; }

// A topic's local id as text for a log line ("null" without one).
QString idForLog(const SelectorTopic &topic) { return topic.id ? QString::number(*topic.id) : QStringLiteral("null"); }

// The topic dropdown's team key when no topic controller gives one.
QString teamKey(const SelectorTopic &topic) {
    // For example, orgId "org1" and firestoreId "abc" give "team-topic:org1:abc". The organisation
    // is part of the key, so equal firestoreIds in two organisations stay apart.
    return QStringLiteral("team-topic:") + topic.orgId + u':' + topic.firestoreId;
}

// "#AARRGGBB" of a topic's stored colour, or "" (the text colour) when it is missing or invalid.
QString topicColor(const QString &stored) {
    const std::optional<QRgb> rgb = parseHexColor(stored);
    return rgb ? QColor::fromRgba(*rgb).name(QColor::HexArgb) : QString();
}

}  // namespace

QString sessionConfigSectionText(SessionConfigSection section) {
    // The name is a string_view, so its length is passed along with the pointer instead of relying
    // on a terminating zero.
    for (const auto &[value, name] : kSectionNames)
        if (value == section) return QStringLiteral("SessionConfigSection.") + QString::fromUtf8(name.data(), qsizetype(name.size()));
    return {};
}

SessionConfigurationSelectorModel::SessionConfigurationSelectorModel(std::unique_ptr<Owner> owner,
                                                                     std::shared_ptr<Neighbours> neighbours, Layout layout,
                                                                     QObject *parent)
    : SessionConfigurationSelection(parent), owner_(std::move(owner)), neighbours_(std::move(neighbours)), layout_(std::move(layout)) {
    // The checks read the members, because the parameters have already been moved from and are
    // null here. The other methods use both pointers without testing them.
    if (!owner_) throw std::invalid_argument("The configuration selector needs its owner");
    if (!neighbours_) throw std::invalid_argument("The configuration selector needs the App's neighbours");
}

SessionConfigurationSelection *meeting_types::makeConfigurationSelector(std::unique_ptr<SessionConfigurationSelection::Owner> owner,
                                                                        std::shared_ptr<SessionConfigurationSelection::Neighbours> neighbours,
                                                                        SessionConfigurationSelection::Layout layout, QObject *parent) {
    // With a parent, Qt's object tree deletes the model. With a null parent the caller has to
    // delete it.
    return new SessionConfigurationSelectorModel(std::move(owner), std::move(neighbours), std::move(layout), parent);
}

// ---- statics

std::vector<SelectorTopic> SessionConfigurationSelectorModel::filterAssignableTopics(const std::vector<SelectorTopic> &topics) {
    // Shared topics are dropped silently and topics without any id with a warning. One id is
    // enough: a topic with local id 7 and an empty firestoreId stays, as does one with only a
    // firestoreId. The order of the rest is kept.
    std::vector<SelectorTopic> out;
    for (const SelectorTopic &t : topics) {
        if (t.isShared) continue;
        if (!t.id && t.firestoreId.isEmpty()) {
            logger().w(QStringLiteral("Filtered out topic ") + quoted(idForLog(t)) + QStringLiteral(" - missing valid ID"));
            continue;
        }
        out.push_back(t);
    }
    return out;
}

std::optional<int> SessionConfigurationSelectorModel::contextDropdownSearchThreshold(const std::vector<SelectorContext> &contexts) {
    // The comparison is strict: 12 contexts give no threshold, 13 give 12.
    return contexts.size() > size_t(kSearchThreshold) ? std::optional<int>(kSearchThreshold) : std::nullopt;
}

QString SessionConfigurationSelectorModel::contextDropdownSearchText(const std::vector<SelectorContext> &contexts,
                                                                    const QString &entry) {
    // The "no context" and "create" rows have no title to search for, so their search text is
    // empty, as it is for an unknown id.
    if (entry.isEmpty() || entry == kCreateContext) return {};
    for (const SelectorContext &c : contexts)
        if (c.id == entry) return c.title;
    return {};
}

MeetingType SessionConfigurationSelectorModel::asMeetingTypeShim(const CustomSessionType &type) {
    // The prefix keeps custom keys distinguishable from built-in ones and is cut off again in
    // selectType: id "42" becomes "custom:42" here and "42" there. The last field stays empty.
    return MeetingType{kCustomPrefix + type.id, type.name, type.conversationDescription, type.iconKey, {}};
}

// ---- layout

bool SessionConfigurationSelectorModel::shows(SessionConfigSection section) const {
    // A layout without a section set shows every section; an empty set that is present shows none.
    return !layout_.sections || layout_.sections->contains(section);
}

bool SessionConfigurationSelectorModel::sourceGiven() const {
    // Both are needed: a stored source alone does not bring up the source choice while
    // omiAvailable() is false.
    return owner_->omiAvailable() && owner_->transcriptSource().has_value();
}

bool SessionConfigurationSelectorModel::languageDetected() const {
    // The provider is asked only when the layout applies engine rules; otherwise the language
    // choice is treated as needed.
    return layout_.engineRules && neighbours_->providerDetectsLanguage();
}

bool SessionConfigurationSelectorModel::hasMoreOptions() const {
    // The group appears only if it would have something in it: the language choice, the source or
    // the save-audio switch. With a detected language and neither of the others given, it is left
    // out.
    return grouped() && (!languageDetected() || sourceGiven() || saveAudioGiven());
}

bool SessionConfigurationSelectorModel::sourceOnTop() const {
    return !grouped() && shows(SessionConfigSection::audioSource) && sourceGiven();
}

bool SessionConfigurationSelectorModel::saveAudioOnTop() const {
    // The switch is hidden while the source is "omi", even if the owner gives a save-audio value.
    // saveAudioInMoreOptions applies the same rule to the grouped layout.
    return !grouped() && shows(SessionConfigSection::saveAudio) && saveAudioGiven() && transcriptSource() != kOmi;
}

bool SessionConfigurationSelectorModel::topicShown() const {
    // An explicit answer from the owner wins over the list, so the topic section can be shown with
    // no topics or hidden with some. Without an answer it depends on listedTopics() having
    // entries.
    if (const std::optional<bool> shown = owner_->topicSectionShown())
        return (grouped() || shows(SessionConfigSection::topic)) && *shown;
    return (grouped() || shows(SessionConfigSection::topic)) && !listedTopics().empty();
}

bool SessionConfigurationSelectorModel::typeShown() const {
    return grouped() || shows(SessionConfigSection::sessionType);
}

bool SessionConfigurationSelectorModel::languageAndContextInRow() const {
    // The shared row needs both halves to be showable. If contexts are missing or the language is
    // detected, this is false and languageShown and contextShown decide separately, so neither
    // control appears twice.
    return !grouped() && layout_.sideBySide && shows(SessionConfigSection::language) &&
           shows(SessionConfigSection::context) && hasContexts() && !languageDetected();
}

bool SessionConfigurationSelectorModel::languageShown() const {
    return !grouped() && !languageAndContextInRow() && shows(SessionConfigSection::language) && !languageDetected();
}

bool SessionConfigurationSelectorModel::contextShown() const {
    // The grouped layout ignores the section set here and asks only whether there are contexts.
    if (grouped()) return hasContexts();
    return !languageAndContextInRow() && shows(SessionConfigSection::context) && hasContexts();
}

bool SessionConfigurationSelectorModel::moreOptionsExpanded() const {
    return owner_->moreOptionsExpanded().value_or(false);
}

bool SessionConfigurationSelectorModel::sourceInMoreOptions() const { return hasMoreOptions() && sourceGiven(); }

bool SessionConfigurationSelectorModel::saveAudioInMoreOptions() const {
    return hasMoreOptions() && saveAudioGiven() && transcriptSource() != kOmi;
}

void SessionConfigurationSelectorModel::toggleMoreOptions() {
    // grouped() tests whether the owner gives an expanded value at all, so without one there is no
    // state to flip.
    if (!grouped()) return;
    owner_->setMoreOptionsExpanded(!moreOptionsExpanded());
    emit changed();
}

// ---- session type

SessionConfigurationSelectorModel::TypeList SessionConfigurationSelectorModel::typeList() const {
    TypeList list;
    // Entries are built in display order: custom types, built-ins, then the create entry if the
    // neighbours support it. The visibility filter below keeps that order.
    const QList<MeetingType> builtIns = owner_->builtInTypes();
    list.customTypes = neighbours_->customTypes();
    for (const CustomSessionType &c : std::as_const(list.customTypes)) list.entries << asMeetingTypeShim(c);
    list.entries << builtIns;
    if (neighbours_->createsCustomTypes())
        list.entries << MeetingType{kCreateCustomType, texts().createCustomSessionType(), {}, QStringLiteral("plus"), {}};

    const std::optional<CustomSessionType> custom = owner_->selectedCustomType();
    const MeetingType selected = owner_->selectedType();
    // A selected custom type takes precedence over the built-in one, which is also set as its base
    // in selectType. With neither selected, the first built-in is shown, but the owner's selection
    // is not changed.
    if (custom) list.value = asMeetingTypeShim(*custom);
    else if (!selected.meetingType.isEmpty()) list.value = selected;
    else if (!builtIns.isEmpty()) list.value = builtIns.first();
    bool listed = false;
    for (const MeetingType &t : std::as_const(list.entries))
        if (t.meetingType == list.value.meetingType) {
            if (custom) list.value = t;  // the listed shim, with the controller's current name
            listed = true;
            break;
        }
    // A selected type that is in neither list, such as a custom type the neighbours no longer
    // give, is put first so the dropdown can still show it. An empty value adds no row.
    if (!listed && !list.value.isEmpty()) list.entries.prepend(list.value);

    QStringList ids;
    for (const MeetingType &t : std::as_const(list.entries)) ids << t.meetingType;
    const QStringList visible = neighbours_->visibleTypeIds(ids, list.value.meetingType);
    QList<MeetingType> kept;
    // The selected type is kept whatever the visibility answer says, otherwise typeIndex would
    // find no row for it.
    for (const MeetingType &t : std::as_const(list.entries))
        if (t.meetingType == list.value.meetingType || visible.contains(t.meetingType)) kept << t;
    list.entries = kept;
    // Added after the filter, so this entry is always last and cannot be hidden. It is the way to
    // bring hidden types back.
    list.entries << MeetingType{kCustomize, texts().pickerCustomizeList(), {}, QStringLiteral("sliders"), {}};
    return list;
}

QStringList SessionConfigurationSelectorModel::typeEntryIds() const {
    QStringList out;
    for (const MeetingType &t : typeList().entries) out << t.meetingType;
    return out;
}

QString SessionConfigurationSelectorModel::typeValue() const { return typeList().value.meetingType; }

QVariantList SessionConfigurationSelectorModel::typeEntries() const {
    const QHash<QString, QString> icons = meetingTypeIcons();
    QVariantList out;
    for (const MeetingType &t : typeList().entries)
        out << QVariantMap{{QStringLiteral("key"), t.meetingType},
                           {QStringLiteral("label"), t.meetingTypeName},
                           {QStringLiteral("icon"), iconForSessionType(t.meetingType, t.meetingTypeIcon, icons)}};
    return out;
}

int SessionConfigurationSelectorModel::typeIndex() const {
    // One snapshot serves both the entries and the value, so they are compared within the same
    // build. The result is -1 if the value has no row.
    const TypeList list = typeList();
    for (qsizetype i = 0; i < list.entries.size(); ++i)
        if (list.entries[i].meetingType == list.value.meetingType) return int(i);
    return -1;
}

void SessionConfigurationSelectorModel::selectBuiltInOf(const CustomSessionType &custom) {
    // The custom type's base becomes the built-in selection. If the base is not among the
    // built-ins, the previous selection stays.
    for (const MeetingType &t : owner_->builtInTypes())
        if (t.meetingType == custom.baseSessionType) return owner_->setSelectedType(t);
}

void SessionConfigurationSelectorModel::chooseType(const QString &key) {
    fireAndForget(selectType(key), QStringLiteral("Session type choice failed"));
}

// The key is taken by value because the coroutine can outlive the caller's string. An unknown key
// ends the choice without changing the selection or emitting changed.
QCoro::Task<void> SessionConfigurationSelectorModel::selectType(QString key) {
    QPointer<SessionConfigurationSelectorModel> self(this);
    // Customizing the list is not a choice of type, so it returns before typeChosen() is called
    // and the selection stays as it was.
    if (key == kCustomize) {
        emit sessionTypePickerRequested();
        co_return;
    }
    owner_->typeChosen();
    // This must be tested before the prefix branch: "custom:create" also starts with "custom:" and
    // would be looked up there as a type with id "create".
    if (key == kCreateCustomType) {
        if (!neighbours_->createsCustomTypes()) co_return;
        const std::shared_ptr<Neighbours> neighbours = neighbours_;
        QCoro::Task<std::optional<CustomSessionType>> creating = neighbours->createCustomType();
        const std::optional<CustomSessionType> created = co_await std::move(creating);
        // self is tested first, since owner_ belongs to the model and may be gone after the wait.
        // A creation without a result leaves the selection alone.
        if (!self || !created) co_return;
        owner_->setSelectedCustomType(*created);
        selectBuiltInOf(*created);
    } else if (key.startsWith(kCustomPrefix)) {
        const QString id = key.mid(kCustomPrefix.size());
        // A local copy of the list, so that the iterator from find_if stays valid after the
        // temporary from typeList() is gone.
        const QList<CustomSessionType> listed = typeList().customTypes;
        const auto found = std::find_if(listed.begin(), listed.end(), [&](const CustomSessionType &c) { return c.id == id; });
        if (found == listed.end()) co_return;
        owner_->setSelectedCustomType(*found);
        selectBuiltInOf(*found);
    } else {
        const QList<MeetingType> builtIns = owner_->builtInTypes();
        const auto found = std::find_if(builtIns.begin(), builtIns.end(), [&](const MeetingType &t) { return t.meetingType == key; });
        if (found == builtIns.end()) co_return;
        // The custom selection has to be cleared, because typeList() prefers it and would go on
        // showing it in place of the built-in type.
        owner_->setSelectedCustomType(std::nullopt);
        owner_->setSelectedType(*found);
    }
    emit changed();
}

// ---- topic

std::vector<SelectorTopic> SessionConfigurationSelectorModel::listedTopics() const {
    std::vector<SelectorTopic> all = callerTopics();
    if (const TopicControl *control = topicControl()) {
        // Duplicates are looked for among the caller's topics only, using a copy taken before all
        // starts to grow.
        const std::vector<SelectorTopic> own = all;
        for (const SelectorTopic &t : control->assignmentTopics()) {
            // The controller adds team topics only; own topics come from the caller. A team topic
            // counts as known when both orgId and firestoreId match, whatever its local id.
            if (!t.isTeam()) continue;
            const bool known = std::any_of(own.begin(), own.end(), [&](const SelectorTopic &o) {
                return o.orgId == t.orgId && o.firestoreId == t.firestoreId;
            });
            if (!known) all.push_back(t);
        }
    }
    return filterAssignableTopics(all);
}

// Gives the key used for a topic's row. An own topic uses its local id and falls back to
// firestoreId, while a team topic takes the controller's key. This can differ from the key that is
// stored, which topicValue translates back.
QString SessionConfigurationSelectorModel::topicKeyOf(const SelectorTopic &topic) const {
    if (topic.isTeam()) {
        const TopicControl *control = topicControl();
        return control ? control->selectionKey(topic) : teamKey(topic);
    }
    return topic.id ? topic.idText() : topic.firestoreId;
}

std::optional<SelectorTopic> SessionConfigurationSelectorModel::findTopic(const QString &key) const {
    // The "no topic" and "create" rows stand for no topic, so they are never passed to the
    // resolver.
    if (key.isEmpty() || key == kCreateTopic) return std::nullopt;
    // An own topic's entry is keyed by its local id; the controller's resolver still knows that
    // key once the topic has a cloud id.
    if (const TopicControl *control = topicControl()) return control->resolveSelection(key);
    // Without a controller an entry is found by either id or by its row key, so a topic with local
    // id 7 and firestoreId "abc" is found by "7" and by "abc".
    for (const SelectorTopic &t : listedTopics())
        if ((!t.firestoreId.isEmpty() && t.firestoreId == key) || (t.id && t.idText() == key) || topicKeyOf(t) == key)
            return t;
    return std::nullopt;
}

QStringList SessionConfigurationSelectorModel::topicEntryKeys() const {
    // The order must match topicEntries: the empty key, the topics, then the create key. With
    // topics keyed "7" and "abc", "abc" has index 2 in both lists.
    QStringList out{QString()};
    for (const SelectorTopic &t : listedTopics()) out << topicKeyOf(t);
    out << kCreateTopic;
    return out;
}

QString SessionConfigurationSelectorModel::normalizedTopicValue(const QString &selection) const {
    if (selection.isEmpty() || selection == kCreateTopic) return selection;
    const std::vector<SelectorTopic> topics = callerTopics();
    // With no topics the value is empty without the warning below, which is meant for a selection
    // that is missing from a filled list.
    if (topics.empty()) return {};
    for (const SelectorTopic &t : topics) {
        if (t.firestoreId != selection && t.idText() != selection) continue;
        // The local id comes first because topicKeyOf keys own rows that way. A stored "abc" for a
        // topic with local id 7 becomes "7" and so matches its row.
        if (t.id) return t.idText();
        if (!t.firestoreId.isEmpty()) return t.firestoreId;
        logger().e(QStringLiteral("CRITICAL: Matched topic ") + quoted(selection) +
                   QStringLiteral(" has no valid ID after filtering - data integrity bug"));
        return {};
    }
    logger().w(QStringLiteral("Topic dropdown: Reset selectedTopicId ") + quoted(selection) +
               QStringLiteral(" - no matching topic found (") + QString::number(topics.size()) + QStringLiteral(" available)"));
    return {};
}

QString SessionConfigurationSelectorModel::topicValue() const {
    const QString stored = storedTopic();
    // Team topics are settled here, since normalizedTopicValue searches the caller's topics only
    // and would reset one that only the controller lists.
    if (const TopicControl *control = topicControl(); control && !stored.isEmpty())
        if (const std::optional<SelectorTopic> team = control->resolveSelection(stored); team && team->isTeam())
            return stored;
    const QString value = normalizedTopicValue(stored);
    // A normalized key may still have no row, for example when its topic is shared and so filtered
    // out. The dropdown then falls back to the "no topic" row.
    return topicEntryKeys().contains(value) ? value : QString();
}

QVariantList SessionConfigurationSelectorModel::topicEntries() const {
    QVariantList out;
    const std::vector<SelectorTopic> topics = listedTopics();
    out << QVariantMap{{QStringLiteral("key"), QString()}, {QStringLiteral("label"), texts().noTopic()},
                       {QStringLiteral("kind"), QStringLiteral("none")}, {QStringLiteral("search"), QString()}};
    for (const SelectorTopic &t : topics)
        out << QVariantMap{{QStringLiteral("key"), topicKeyOf(t)},
                           {QStringLiteral("label"), t.name},
                           {QStringLiteral("kind"), QStringLiteral("topic")},
                           {QStringLiteral("search"), t.name},
                           {QStringLiteral("iconName"), t.iconName},
                           {QStringLiteral("iconText"), t.iconText},
                           {QStringLiteral("iconIsEmoji"), t.iconIsEmoji},
                           {QStringLiteral("color"), topicColor(t.color)},
                           {QStringLiteral("darkColor"), topicColor(t.darkColor.isEmpty() ? t.color : t.darkColor)},
                           {QStringLiteral("team"), t.isTeam()}};
    out << QVariantMap{{QStringLiteral("key"), kCreateTopic}, {QStringLiteral("label"), texts().createNewTopic()},
                       {QStringLiteral("kind"), QStringLiteral("create")}, {QStringLiteral("search"), QString()}};
    return out;
}

int SessionConfigurationSelectorModel::topicIndex() const { return int(topicEntryKeys().indexOf(topicValue())); }

int SessionConfigurationSelectorModel::topicSearchThreshold() const {
    // Counts topics only, not the two fixed rows: 12 topics give -1, 13 give 12.
    return listedTopics().size() > size_t(kSearchThreshold) ? kSearchThreshold : -1;
}

QString SessionConfigurationSelectorModel::canonicalTopicId(const QString &key) const {
    if (key.isEmpty() || key == kCreateTopic) return key;
    const std::vector<SelectorTopic> topics = callerTopics();
    if (topics.empty()) return {};
    if (key.startsWith(QLatin1String("invalid_"))) {
        logger().e(QStringLiteral("CRITICAL: Dropdown received invalid_ value: ") + key +
                   QStringLiteral(" - topic has no valid ID"));
        return {};
    }
    // The preference is the reverse of normalizedTopicValue: the stored key is the firestoreId
    // where there is one. For local id 7 and firestoreId "abc", choosing row "7" stores "abc",
    // which topicValue shows as "7" again.
    for (const SelectorTopic &t : topics)
        if (t.firestoreId == key || t.idText() == key) return !t.firestoreId.isEmpty() ? t.firestoreId : t.idText();
    return {};
}

void SessionConfigurationSelectorModel::applyTopicDominantSessionType(const QString &key) {
    if (key.isEmpty()) return;
    for (const SelectorTopic &t : callerTopics()) {
        // The emptiness and id tests keep a missing id from matching. Only the first matching
        // topic counts: without a dominant type, or with one that is not a built-in, the session
        // type stays as it is.
        if (!((!t.firestoreId.isEmpty() && t.firestoreId == key) || (t.id && t.idText() == key))) continue;
        if (t.dominantSessionType.isEmpty()) return;
        for (const MeetingType &type : owner_->builtInTypes())
            if (type.meetingType == t.dominantSessionType) {
                owner_->setSelectedType(type);
                return;
            }
        logger().d(QStringLiteral("Topic dominant session type ") + quoted(t.dominantSessionType) +
                   QStringLiteral(" not in available meeting types; leaving selection unchanged."));
        return;
    }
}

void SessionConfigurationSelectorModel::setTopicBusy(bool busy) {
    owner_->setTopicBusy(busy);
    // selectTopic relies on this signal: the call that clears the flag also makes the view read
    // the new selection.
    emit changed();
}

void SessionConfigurationSelectorModel::chooseTopic(const QString &key) {
    fireAndForget(selectTopic(key), QStringLiteral("Topic choice failed"));
}

QCoro::Task<void> SessionConfigurationSelectorModel::selectTopic(QString key) {
    QPointer<SessionConfigurationSelectorModel> self(this);
    // One topic choice at a time: while an earlier one is still waiting, a new one is dropped
    // before topicChosen() is called.
    if (topicBusy()) co_return;
    owner_->topicChosen(key);
    // Kept for the awaits below: the selector may go meanwhile.
    const std::shared_ptr<Neighbours> neighbours = neighbours_;
    TopicControl *control = neighbours->topicControl();
    if (key == kCreateTopic) {
        // Read before the wait, so the earlier selection can be written back if no topic is
        // created.
        const QString remembered = storedTopic();
        setTopicBusy(true);
        try {
            QCoro::Task<std::optional<SelectorTopic>> creating = owner_->createTopic();
            const std::optional<SelectorTopic> created = co_await std::move(creating);
            if (!self) co_return;
            if (!created) {
                owner_->setSelectedTopic(remembered);
            } else if (owner_->shown()) {
                // Stays true without a controller, which means there is nothing to prepare. A
                // controller that answers false leaves the stored selection unchanged.
                bool prepared = true;
                if (control) {
                    QCoro::Task<bool> preparing = control->prepareTopicSelection(*created);
                    prepared = co_await std::move(preparing);
                    if (!self) co_return;
                }
                if (prepared) {
                    // Not looked up through findTopic or canonicalTopicId, so it does not depend
                    // on the new topic being in the owner's list yet.
                    const QString newKey = control ? control->selectionKey(*created)
                                           : !created->firestoreId.isEmpty() ? created->firestoreId
                                                                             : created->idText();
                    owner_->setSelectedTopic(newKey);
                    applyTopicDominantSessionType(newKey);
                }
            }
        } catch (...) {
            // Without this the busy flag would stay set after a failure and every later choice
            // would be dropped at the top. The exception still goes on to the caller.
            if (self) setTopicBusy(false);
            throw;
        }
        setTopicBusy(false);
        co_return;
    }
    const std::optional<SelectorTopic> topic = findTopic(key);
    // A key that matches no topic, including the empty "no topic" key, gives an empty selection.
    // Otherwise the row key is turned into the form that is stored.
    const QString newKey = !topic ? QString()
                           : control ? control->selectionKey(*topic)
                                     : canonicalTopicId(key);
    // Compares stored forms, not row keys. Without a controller, choosing row "7" while "abc" is
    // stored for the same topic ends here, with no busy state.
    if (newKey == storedTopic()) co_return;
    setTopicBusy(true);
    try {
        bool prepared = true;
        // Clearing the topic needs no preparation, so it goes straight to the write below.
        if (control && topic) {
            QCoro::Task<bool> preparing = control->prepareTopicSelection(*topic);
            prepared = co_await std::move(preparing);
            if (!self) co_return;
        }
        if (prepared) {
            owner_->setSelectedTopic(newKey);
            applyTopicDominantSessionType(newKey);
        }
    } catch (...) {
        if (self) setTopicBusy(false);
        throw;
    }
    setTopicBusy(false);
}

// ---- language

QStringList SessionConfigurationSelectorModel::languageEntryCodes() const {
    const std::vector<LanguageEntry> table = owner_->languageTable();
    QStringList codes;
    for (const LanguageEntry &e : table) codes << e.code;
    // The current language is passed along with the codes. The answer is used only as a filter, so
    // the table's order is kept, and the customize entry is added afterwards so that it cannot be
    // filtered out.
    const QStringList visible = neighbours_->visibleLanguageCodes(codes, {languageValue()});
    QStringList kept;
    for (const QString &c : std::as_const(codes))
        if (visible.contains(c)) kept << c;
    codes = kept;
    codes << kCustomize;
    return codes;
}

QString SessionConfigurationSelectorModel::languageValue() const {
    const QString en = QStringLiteral("en");
    // An engine limited to English overrides the stored language for display only; the owner's
    // value is not rewritten. An empty language or one missing from the table is also shown as
    // "en".
    if (englishOnly()) return en;
    const QString selected = owner_->selectedLanguage();
    if (selected.isEmpty()) return en;
    for (const LanguageEntry &e : owner_->languageTable())
        if (e.code == selected) return selected;
    return en;
}

QVariantList SessionConfigurationSelectorModel::languageEntries() const {
    const std::vector<LanguageEntry> table = owner_->languageTable();
    QVariantList out;
    for (const QString &code : languageEntryCodes()) {
        // The code itself is the label unless the table has an entry for it.
        QString label = code == kCustomize ? texts().pickerCustomizeList() : code;
        for (const LanguageEntry &e : table)
            if (e.code == code) label = language_tables::labelledName(e);
        out << QVariantMap{{QStringLiteral("key"), code}, {QStringLiteral("label"), label}};
    }
    return out;
}

int SessionConfigurationSelectorModel::languageIndex() const { return int(languageEntryCodes().indexOf(languageValue())); }

QString SessionConfigurationSelectorModel::languageClosedText() const {
    const QString value = languageValue();
    const std::vector<LanguageEntry> table = owner_->languageTable();
    for (const LanguageEntry &e : table)
        if (e.code == value)
            return englishOnly() ? texts().sessionLanguageEnglishOnlyModel(e.native)
                                 : language_tables::labelledName(e);
    // Reached when the table has no entry for the value, for instance an empty table; the bare
    // code then stands in for the name.
    return englishOnly() ? texts().sessionLanguageEnglishOnlyModel(value) : value;
}

void SessionConfigurationSelectorModel::chooseLanguage(const QString &code) {
    fireAndForget(selectLanguage(code), QStringLiteral("Session language choice failed"));
}

QCoro::Task<void> SessionConfigurationSelectorModel::selectLanguage(QString code) {
    if (code == kCustomize) {
        if (!englishOnly()) emit languagePickerRequested();
        co_return;
    }
    // An English-only engine takes no language choice, so the stored language survives for when
    // the rule no longer applies.
    if (englishOnly()) co_return;
    owner_->setSelectedLanguage(code);
    // Emitted before the wait, so the view shows the new language at once. Nothing of the model is
    // used after the wait, so no QPointer is needed.
    emit changed();
    QCoro::Task<void> telling = owner_->languageChosen(code);
    co_await std::move(telling);
}

// ---- context

QStringList SessionConfigurationSelectorModel::contextEntryIds() const {
    // Same order as contextEntries: the empty id, the contexts, then the create entry.
    // contextIndex depends on it.
    QStringList out{QString()};
    for (const SelectorContext &c : contexts()) out << c.id;
    out << kCreateContext;
    return out;
}

QString SessionConfigurationSelectorModel::contextValue() const {
    const QString selected = owner_->selectedContext();
    // The create id is in the list, so it is ruled out by name. A selected context that no longer
    // exists is shown as "no context", while the owner keeps its id.
    return selected != kCreateContext && contextEntryIds().contains(selected) ? selected : QString();
}

QVariantList SessionConfigurationSelectorModel::contextEntries() const {
    const std::vector<SelectorContext> all = contexts();
    QVariantList out;
    out << QVariantMap{{QStringLiteral("key"), QString()}, {QStringLiteral("label"), texts().noContext()},
                       {QStringLiteral("kind"), QStringLiteral("none")}, {QStringLiteral("search"), QString()}};
    for (const SelectorContext &c : all)
        out << QVariantMap{{QStringLiteral("key"), c.id}, {QStringLiteral("label"), c.title},
                           {QStringLiteral("kind"), QStringLiteral("context")}, {QStringLiteral("isDefault"), c.isDefault},
                           {QStringLiteral("search"), contextDropdownSearchText(all, c.id)}};
    out << QVariantMap{{QStringLiteral("key"), kCreateContext}, {QStringLiteral("label"), texts().createNewContext()},
                       {QStringLiteral("kind"), QStringLiteral("create")}, {QStringLiteral("search"), QString()}};
    return out;
}

int SessionConfigurationSelectorModel::contextIndex() const { return int(contextEntryIds().indexOf(contextValue())); }

void SessionConfigurationSelectorModel::chooseContext(const QString &id) {
    fireAndForget(selectContext(id), QStringLiteral("Context choice failed"));
}

QCoro::Task<void> SessionConfigurationSelectorModel::selectContext(QString id) {
    QPointer<SessionConfigurationSelectorModel> self(this);
    if (id != kCreateContext) {
        // The id is stored unchecked; contextValue handles an unknown one when it is shown.
        owner_->setSelectedContext(id);
        emit changed();
        co_return;
    }
    const QString remembered = owner_->selectedContext();
    QCoro::Task<std::optional<QString>> creating = owner_->createContext();
    const std::optional<QString> created = co_await std::move(creating);
    if (!self) co_return;
    // If nothing was created, the context selected before the wait is written back, which also
    // undoes any change made to it meanwhile.
    owner_->setSelectedContext(created ? *created : remembered);
    emit changed();
}

// ---- transcript source and audio

QString SessionConfigurationSelectorModel::transcriptSource() const {
    // A missing source or any value other than "omi" reads as "microphone", and
    // chooseTranscriptSource narrows what it writes in the same way.
    return owner_->transcriptSource() == kOmi ? kOmi : kMicrophone;
}

void SessionConfigurationSelectorModel::chooseTranscriptSource(const QString &source) {
    owner_->setTranscriptSource(source == kOmi ? kOmi : kMicrophone);
    emit changed();
}

void SessionConfigurationSelectorModel::requestAudioRecordingChange(bool value) {
    fireAndForget(changeAudioRecording(value), QStringLiteral("Failed to update audio recording preference from start sheet"));
}

QCoro::Task<void> SessionConfigurationSelectorModel::changeAudioRecording(bool value) {
    QPointer<SessionConfigurationSelectorModel> self(this);
    // Without a save-audio value from the owner there is no setting to change.
    if (!saveAudioGiven()) co_return;
    // The owner sets the flag; a failure is only logged.
    try {
        QCoro::Task<void> changing = owner_->changeSaveAudio(value);
        co_await std::move(changing);
    } catch (...) {
        logger().e(QStringLiteral("Failed to update audio recording preference from start sheet"),
                   LogError::fromCurrentException());
    }
    // Sent after a failure too, so the view reads the owner's actual value again and does not keep
    // showing the requested one.
    if (self) emit changed();
}
