// The settings tab's view of the shown session: each property is derived from the overlay's shown
// session (and the saved contexts and session types) when read; `changed` follows the overlay's.
#include "features/session_details/session_settings_tab_model.h"

#include "features/session_details/session_calendar_card_model.h"

#include "core/prompts/custom_session_type_icons.h"
#include "core/prompts/prompt_library.h"
#include "core/session/session_context_helpers.h"
#include "core/session/session_custom_type_helpers.h"
#include "core/session/session_helpers.h"
#include "features/history/ports.h"
#include "l10n/localization_manager.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

#include <QVariantMap>

namespace {

using Json = nlohmann::ordered_json;
using session_details::textAt;

// This value and the next share the dropdown's value space with real context ids. Both are
// compared with the overlay's selection value, so the texts must stay the same on both sides.
constexpr const char *kLegacyNoStoredContext = "__legacy_no_stored_context__";
constexpr const char *kNoContext = "none";
// Put before a custom type's id to tell it from a built-in type, as in "custom:7".
// SessionCustomTypeHelpers::customIdFromSelectionValue has to read the id back, since labels and
// icons are found through it.
constexpr const char *kCustomPrefix = "custom:";
// More saved contexts than this give the context dropdown a search field.
constexpr int kContextSearchThreshold = 12;
// The glyphs of a custom type that no longer exists and of an unknown built-in type.
const QString kDefaultCustomTypeIcon = iconForCustomSessionType(QString());
const QString kDefaultTypeIcon = iconForSessionType(QString(), QString(), {});

// The QPointer turns null once the overlay is destroyed, and readers then get an empty object
// instead of a dangling reference.
const Json &shown(const QPointer<SessionDetailsOverlayScreen> &overlay) {
    static const Json empty = Json::object();
    return overlay ? overlay->sessionData() : empty;
}

// The overlay's record of the shown session (one per version of it).
const SessionRecord &shownRecord(const QPointer<SessionDetailsOverlayScreen> &overlay) {
    static const SessionRecord none = session_record::recordOf(Json::object());
    return overlay ? overlay->shownRecord() : none;
}

}  // namespace

// Made on first use with the overlay as QObject parent, which deletes it. The cast is needed
// because this getter is const while the model calls the overlay's editing methods.
SessionSettingsTabModel *SessionDetailsOverlayScreen::settingsTab() const {
    if (!settingsTab_) settingsTab_ = new SessionSettingsTabModel(const_cast<SessionDetailsOverlayScreen *>(this), sources_);
    return settingsTab_;
}

QObject *SessionDetailsOverlayScreen::settingsTabObject() const { return settingsTab(); }

SessionSettingsTabModel::SessionSettingsTabModel(SessionDetailsOverlayScreen *overlay, SessionDetailsSources *sources)
    : QObject(overlay), overlay_(overlay), sources_(sources) {
    // The title field and the delete dialog are settled before `changed` goes out, so a binding
    // that reads again on that signal does not meet the previous session's dialog.
    connect(overlay, &SessionDetailsOverlayScreen::sessionDataChanged, this, [this] {
        syncTitleField();
        closeDeleteDialogOfAnotherSession();
        emit changed();
    });
    // The dropdowns follow the saved contexts and the session types.
    if (sources) connect(sources, &SessionDetailsSources::settingsChoicesChanged, this, &SessionSettingsTabModel::changed);
    // Fills the field for a session that is already shown; otherwise it would stay empty until the
    // next data change.
    syncTitleField();
}

SessionSettingsTabModel::~SessionSettingsTabModel() = default;

// The property is declared CONSTANT, so QML does not read it again after a change. The card, once
// made, is therefore kept and returned on each later call.
QObject *SessionSettingsTabModel::calendarCard() const {
    if (!calendarCard_ && overlay_) calendarCard_ = new SessionCalendarCardModel(overlay_, sources_);
    return calendarCard_;
}

// ---------------------------------------------------------------- flags

bool SessionSettingsTabModel::canEdit() const { return overlay_ && !overlay_->isSharedNotOwned(); }

// canEdit() must come first: it is also the null check for the overlay that the second operand
// dereferences.
bool SessionSettingsTabModel::canEditDateTime() const { return canEdit() && !overlay_->inputs().isActive; }

// ---------------------------------------------------------------- title

QString SessionSettingsTabModel::titleBoxText() const {
    const QString title = shownRecord(overlay_).title;
    return title.isEmpty() ? LocalizationManager::currentOrEnglish().untitledSession() : title;
}

// Copies the stored title into the field unless the user is in the middle of an edit. With "Plan"
// synced last, a focused "Plan B" survives a session change, while a focused "Plan " equals it
// after trimming, counts as unedited and is replaced.
void SessionSettingsTabModel::syncTitleField() {
    // A focused field holding an unsaved edit keeps it.
    if (titleFieldFocused_ && titleFieldText_.trimmed() != lastSyncedTitle_) return;
    const QString title = shownRecord(overlay_).title;
    lastSyncedTitle_ = title.trimmed();
    setTitleFieldText(title);
}

// The equality check stops the round trip in which a bound field writes back the text it has just
// received.
void SessionSettingsTabModel::setTitleFieldText(const QString &text) {
    if (titleFieldText_ == text) return;
    titleFieldText_ = text;
    emit titleFieldTextChanged();
}

void SessionSettingsTabModel::editTitleField(const QString &text) { setTitleFieldText(text); }

// Only a real loss of focus saves; a repeated call with the same value returns early. The flag is
// cleared before the save, so a session change caused by that save can already refresh the field.
void SessionSettingsTabModel::setTitleFieldFocused(bool focused) {
    if (titleFieldFocused_ == focused) return;
    titleFieldFocused_ = focused;
    if (focused) return;
    submitTitleField();
    // A saved edit shows as saved (trimmed); one that was not saved stays as typed.
    if (titleFieldText_.trimmed() == shownRecord(overlay_).title.trimmed()) syncTitleField();
}

// Leaves the focus flag alone, so after Enter a later loss of focus submits the text once more.
void SessionSettingsTabModel::submitTitleField() {
    if (!overlay_ || !canEdit()) return;
    fireAndForget(overlay_->saveSessionTitleIfChanged(titleFieldText_), QStringLiteral("Failed to save the session title"));
}

void SessionSettingsTabModel::closeTitleField() {
    if (!titleFieldFocused_) return;
    // Clearing the flag first makes a focus loss that follows during closing return early in
    // setTitleFieldFocused, which would otherwise save a second time.
    titleFieldFocused_ = false;
    if (!overlay_ || !canEdit()) return;
    fireAndForget(overlay_->saveSessionTitleIfChanged(titleFieldText_, false), QStringLiteral("Failed to save the session title"));
}

// The text is trimmed before the check, so "  Plan " renames to "Plan" and "   " is refused. A
// true result means the rename was handed on, not that it has been stored.
bool SessionSettingsTabModel::submitRename(const QString &text) {
    const QString title = text.trimmed();
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    if (title.isEmpty()) {
        (void)ToastService::showError(t.error(), ToastService::described(t.sessionTitleCannotBeEmptyError()));
        return false;
    }
    if (overlay_) fireAndForget(overlay_->renameSession(title), QStringLiteral("Failed to rename the session"));
    return true;
}

// ---------------------------------------------------------------- date, source link

QDateTime SessionSettingsTabModel::sessionDate() const { return overlay_ ? overlay_->parseSessionDate() : QDateTime(); }

QString SessionSettingsTabModel::dateKey() const {
    return shownRecord(overlay_).date;
}

void SessionSettingsTabModel::commitDateTime(const QDateTime &value) {
    // Checked again at commit time, because an editor can still be open when the session starts
    // running or another one is shown.
    if (!overlay_ || !canEditDateTime()) return;
    fireAndForget(overlay_->updateSessionDateTime(value), QStringLiteral("Failed to update the session date"));
}

// openSourceLink and sourceLinkText both read through here, so for a session the user cannot edit
// there is neither a text to show nor a link to open.
QString SessionSettingsTabModel::sourceLink() const {
    if (!canEdit()) return {};
    const auto link = session_details::sourceLinkFor(shownRecord(overlay_).sourceUrl);
    return link ? link->toString() : QString();
}

QString SessionSettingsTabModel::sourceLinkText() const {
    const QString link = sourceLink();
    return link.isEmpty() ? QString() : session_details::sourceLinkDisplayText(QUrl(link));
}

void SessionSettingsTabModel::openSourceLink() {
    const QString link = sourceLink();
    if (link.isEmpty() || !sources_) return;
    // When the link does not open, the toast carries the link itself as its description.
    if (!sources_->openExternalLink(QUrl(link)))
        (void)ToastService::showError(LocalizationManager::currentOrEnglish().error(), ToastService::described(link));
}

// ---------------------------------------------------------------- session type

namespace {

// One consistent reading of the type lists and the session's choice, built anew for each property
// read so that labels, icons and rows agree with each other.
struct TypeChoices {
    std::vector<MeetingType> types;
    std::vector<CustomSessionType> customTypes;
    // Points into `types` of this same object. Moving the struct keeps it valid, but a copy would
    // still point into the source, and changing `types` after the match is set would leave it
    // dangling.
    const MeetingType *match = nullptr;
    std::optional<QString> displayName;
    QString value;
    QStringList items;
};

// Collects the types, finds the built-in match and the display name, then settles the selected
// value and the rows. The display name is set before the early return, so the closed field can be
// labelled even without any rows.
TypeChoices typeChoices(const SessionDetailsOverlayScreen *overlay, SessionDetailsSources *sources) {
    TypeChoices out;
    if (!overlay || !sources) return out;
    out.types = sources->dashboardSessionTypes();
    out.customTypes = sources->customSessionTypes().value_or(std::vector<CustomSessionType>{});
    const auto current = overlay->currentSessionTypeValue();
    for (const MeetingType &type : out.types)
        if (current && type.meetingType == *current) {
            out.match = &type;
            break;
        }
    std::vector<SessionCustomTypeHelpers::MeetingTypeName> names;
    for (const MeetingType &type : out.types) names.emplace_back(type.meetingType, type.meetingTypeName);
    const QString display = SessionCustomTypeHelpers::displaySessionTypeName(overlay->sessionData(), names);
    if (!display.isEmpty()) out.displayName = display;
    // Guards the front() call below. It also leaves `value` empty, which typeFieldIcon reads as
    // having nothing to show.
    if (out.types.empty()) return out;

    // The value falls back in steps: the overlay's selection, then the matched built-in type, then
    // the first built-in type. A session without any type therefore shows the first one as
    // selected.
    std::optional<QString> value = overlay->currentSessionTypeSelectionValue();
    if (!value && out.match) value = out.match->meetingType;
    out.value = value.value_or(out.types.front().meetingType);
    QStringList items;
    // Custom types come before built-in ones. Custom ids 7 and 9 with the built-in types "meeting"
    // and "lecture" give custom:7, custom:9, meeting, lecture.
    for (const CustomSessionType &type : out.customTypes) items << QString::fromLatin1(kCustomPrefix) + type.id;
    for (const MeetingType &type : out.types) items << type.meetingType;
    // A selected type missing from both lists, such as a deleted custom one, gets a row at the
    // top, so the selected value is among the items handed to the filter.
    if (!items.contains(out.value)) items.prepend(out.value);
    out.items = sources->filterPickerTypes(items, out.value);
    return out;
}

// Null means either that the item is not a custom value or that its type is gone; callers that
// must tell these apart test the id themselves. The pointer lives as long as `choices`.
const CustomSessionType *customTypeOf(const TypeChoices &choices, const QString &item) {
    const auto id = SessionCustomTypeHelpers::customIdFromSelectionValue(item);
    if (!id) return nullptr;
    for (const CustomSessionType &type : choices.customTypes)
        if (type.id == *id) return &type;
    return nullptr;
}

const MeetingType *builtInTypeOf(const TypeChoices &choices, const QString &item) {
    for (const MeetingType &type : choices.types)
        if (type.meetingType == item) return &type;
    return nullptr;
}

// A custom item whose type is gone takes the session's display name, else its bare id: "custom:3"
// reads "Standup" when that is the display name, otherwise "3". An unknown built-in item shows its
// raw value.
QString typeLabel(const TypeChoices &choices, const QString &item) {
    if (const auto id = SessionCustomTypeHelpers::customIdFromSelectionValue(item)) {
        if (const CustomSessionType *type = customTypeOf(choices, item)) return type->name;
        return choices.displayName.value_or(*id);
    }
    const MeetingType *type = builtInTypeOf(choices, item);
    return type ? type->meetingTypeName : item;
}

QString typeIcon(const TypeChoices &choices, const QString &item) {
    // The custom test comes first so that a deleted custom type gets the custom glyph and not the
    // one for unknown built-in types.
    if (SessionCustomTypeHelpers::customIdFromSelectionValue(item)) {
        const CustomSessionType *type = customTypeOf(choices, item);
        return type ? iconForCustomSessionType(type->iconKey) : kDefaultCustomTypeIcon;
    }
    const MeetingType *type = builtInTypeOf(choices, item);
    if (!type) return kDefaultTypeIcon;
    return iconForSessionType(item, type->meetingTypeIcon, meetingTypeIcons());
}

}  // namespace

QVariantList SessionSettingsTabModel::typeItems() const {
    // Read once for all rows; the `value` of a row is what chooseType later receives.
    const TypeChoices choices = typeChoices(overlay_, sources_);
    QVariantList rows;
    for (const QString &item : choices.items)
        rows << QVariantMap{{QStringLiteral("value"), item},
                            {QStringLiteral("label"), typeLabel(choices, item)},
                            {QStringLiteral("icon"), typeIcon(choices, item)}};
    return rows;
}

QString SessionSettingsTabModel::typeValue() const { return typeChoices(overlay_, sources_).value; }

// The session's display name wins over the label of the selected row, so the closed field and the
// row can read differently.
QString SessionSettingsTabModel::typeFieldLabel() const {
    const TypeChoices choices = typeChoices(overlay_, sources_);
    return choices.displayName.value_or(typeLabel(choices, choices.value));
}

QString SessionSettingsTabModel::typeFieldIcon() const {
    const TypeChoices choices = typeChoices(overlay_, sources_);
    return choices.value.isEmpty() ? QString() : typeIcon(choices, choices.value);
}

// A custom type's description comes from the snapshot held in the session's data, not from the
// saved type. A blank one falls through to the description of the matching built-in type, and
// without a match the text is empty.
QString SessionSettingsTabModel::typeDescription() const {
    if (!overlay_) return {};
    if (const auto snapshot = SessionCustomTypeHelpers::customSessionTypeSnapshot(overlay_->sessionData())) {
        const QString description = textAt(*snapshot, "conversationDescription").value_or(QString()).trimmed();
        if (!description.isEmpty()) return description;
    }
    const TypeChoices choices = typeChoices(overlay_, sources_);
    return choices.match ? choices.match->meetingTypeDescription : QString();
}

// Custom types alone do not show the dropdown, in line with typeChoices, which builds no rows
// without built-in types.
bool SessionSettingsTabModel::typeDropdownShown() const { return sources_ && !sources_->dashboardSessionTypes().empty(); }

// The model stores no choice of its own: the dropdown shows the new type once the overlay's
// session data has it.
void SessionSettingsTabModel::chooseType(const QString &value) {
    if (!overlay_ || !canEdit()) return;
    fireAndForget(overlay_->handleSessionTypeChange(value), QStringLiteral("Failed to update session type"));
}

void SessionSettingsTabModel::openTypeHelp() {
    if (sources_) sources_->openSettingsHelp(false);
}

// ---------------------------------------------------------------- session context

namespace {

// No value and an empty list count the same here; a session's context can then be named only by
// its snapshot.
std::vector<SessionContext> savedContexts(SessionDetailsSources *sources) {
    if (!sources) return {};
    return sources->savedSessionContexts().value_or(std::vector<SessionContext>{});
}

// Names an item by the first source that knows it: fixed rows, saved contexts, then the session's
// snapshot. If "Sales" was renamed "Sales EU" after the snapshot, the label is "Sales EU"; once
// that context is deleted it is "Sales" again. An item nobody knows shows its id.
QString contextLabel(const QString &item, const std::vector<SessionContext> &contexts,
                     const std::optional<SessionContextSnapshot> &snapshot, const QString &snapshotValue) {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    if (item == QLatin1String(kLegacyNoStoredContext)) return t.sessionContextLegacyNone();
    if (item == QLatin1String(kNoContext)) return t.noContext();
    // A context without an id matches no item, because an empty optional differs from one that
    // holds a text.
    for (const SessionContext &context : contexts)
        if (context.id == std::optional<QString>(item)) return context.title;
    if (!snapshot || snapshot->isNone) return item;
    // A context deleted since, or frozen without id, still shows its frozen title.
    if (snapshotValue == item) return snapshot->title;
    return item;
}

}  // namespace

// Builds the rows as the fixed ones followed by the saved contexts. With contexts c1 and c2, a
// selected c1 gives none, c1, c2, while a selected c9 that no longer exists gives c9, none, c1,
// c2.
QVariantList SessionSettingsTabModel::contextItems() const {
    if (!overlay_) return {};
    const auto contexts = savedContexts(sources_);
    const auto snapshot = SessionContextHelpers::sessionContextSnapshot(overlay_->sessionData());
    const QString value = overlay_->currentSessionContextSelectionValue();
    QStringList items;
    // Offered only while it is the session's current value; after another choice the row is gone
    // and cannot be picked again.
    if (value == QLatin1String(kLegacyNoStoredContext)) items << value;
    items << QString::fromLatin1(kNoContext);
    // Contexts with a missing or blank id are left out, since a row needs an id to be selected by.
    for (const SessionContext &context : contexts)
        if (context.id && !context.id->trimmed().isEmpty()) items << *context.id;
    if (!items.contains(value)) items.prepend(value);
    QVariantList rows;
    for (const QString &item : items) {
        const QString label = contextLabel(item, contexts, snapshot, value);
        // The two fixed rows carry an empty search text; context rows are searched by the label
        // they show.
        const bool searchable = item != QLatin1String(kNoContext) && item != QLatin1String(kLegacyNoStoredContext);
        rows << QVariantMap{{QStringLiteral("value"), item},
                            {QStringLiteral("label"), label},
                            {QStringLiteral("searchText"), searchable ? label : QString()}};
    }
    return rows;
}

QString SessionSettingsTabModel::contextValue() const { return overlay_ ? overlay_->currentSessionContextSelectionValue() : QString(); }

QString SessionSettingsTabModel::contextFieldLabel() const {
    if (!overlay_) return {};
    const QString value = overlay_->currentSessionContextSelectionValue();
    // The value is passed both as the item and as the snapshot's value, so a selected context that
    // was deleted still gets its frozen title.
    return contextLabel(value, savedContexts(sources_), SessionContextHelpers::sessionContextSnapshot(overlay_->sessionData()), value);
}

int SessionSettingsTabModel::contextSearchThreshold() const {
    // The count must exceed the limit: 12 saved contexts give -1, 13 give 12. Contexts without an
    // id count too, although they have no row.
    return int(savedContexts(sources_).size()) > kContextSearchThreshold ? kContextSearchThreshold : -1;
}

void SessionSettingsTabModel::chooseContext(const QString &value) {
    if (!overlay_ || !canEdit()) return;
    fireAndForget(overlay_->handleSessionContextChange(value), QStringLiteral("Failed to update session context"));
}

void SessionSettingsTabModel::openContextHelp() {
    if (sources_) sources_->openSettingsHelp(true);
}

// ---------------------------------------------------------------- cloud upload

QVariant SessionSettingsTabModel::uploadLocalId() const {
    const auto local = shownRecord(overlay_).idNumber;
    // An invalid QVariant reaches QML as undefined, which keeps a missing id apart from the number
    // 0.
    return local ? QVariant::fromValue(*local) : QVariant();
}

QString SessionSettingsTabModel::uploadFirestoreId() const { return session_record::cloudIdOf(shown(overlay_)).value_or(QString()); }

bool SessionSettingsTabModel::uploadAllowed() const {
    return shownRecord(overlay_).cloudUploadAllowed;
}

// ---------------------------------------------------------------- deletion

QString SessionSettingsTabModel::deleteDialogTitle() const { return deleteDialog_ ? deleteDialog_->title : QString(); }

QString SessionSettingsTabModel::deleteDialogText() const { return deleteDialog_ ? deleteDialog_->text : QString(); }

// Nothing is deleted yet. The overlay returns a confirmation holding the dialog's texts and the
// ids of the session it was asked for, and confirmDelete hands that same object back.
void SessionSettingsTabModel::requestDelete() {
    if (!overlay_ || !canEdit()) return;
    deleteDialog_ = overlay_->showDeleteConfirmation();
    emit deleteDialogChanged();
}

void SessionSettingsTabModel::closeDeleteDialogOfAnotherSession() {
    if (!deleteDialog_) return;
    // "Delete" would remove the session the dialog was opened for, not the one shown now.
    const SessionRecord &session = shownRecord(overlay_);
    // Both ids must still agree, with a missing cloud id read as an empty text. A dialog opened
    // for local id 5 without a cloud id stays open while that holds, and closes when local id 6 is
    // shown or session 5 gains a cloud id.
    if (session.idNumber == deleteDialog_->localId && session.firestoreId.value_or(QString()) == deleteDialog_->cloudId)
        return;
    deleteDialog_.reset();
    emit deleteDialogChanged();
}

void SessionSettingsTabModel::cancelDelete() {
    if (!deleteDialog_) return;
    deleteDialog_.reset();
    emit deleteDialogChanged();
}

void SessionSettingsTabModel::confirmDelete() {
    if (!deleteDialog_ || !overlay_) return;
    // The confirmation is moved out and the dialog closed before the deletion starts. A second
    // click then finds no dialog and returns, and a session change during the deletion has no
    // dialog left to close. The reset is needed because a moved-from optional still holds a value.
    auto confirmation = std::move(*deleteDialog_);
    deleteDialog_.reset();
    emit deleteDialogChanged();
    fireAndForget(overlay_->confirmSessionDeletion(std::move(confirmation)), QStringLiteral("Error during session deletion"));
}
