/*
 * Takes one dialog from the user's description to a stored session type. interpretNow() sends the
 * trimmed texts to the controller and fills the preview from its answer; saveNow() creates or
 * updates the type from that preview. The two steps are tied together by the previewed texts,
 * since saving is allowed only while they still equal the trimmed fields. After their awaits both
 * coroutines check that the dialog still exists and is unfinished before touching its members.
 * finish() is the single way out and takes effect once.
 */
#include "features/meeting_types/custom_session_type_dialog_state.h"

#include "core/prompts/custom_session_type_icons.h"
#include "core/prompts/known_session_types.h"
#include "core/text/text_whitespace.h"
#include "features/meeting_types/custom_session_type_controller.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QVariantMap>

#include <stdexcept>

namespace {

const QString kTag = QStringLiteral("[CustomSessionTypeDialog] ");

// The fields' length limits count UTF-16 units and can cut the last character in two; its first
// half is not kept.
QString withoutHalfCharacter(QString text) {
    // With a limit of 50 units, 49 letters followed by an emoji (two units) are cut after its
    // first half; dropping that half leaves the 49 letters.
    if (!text.isEmpty() && text.back().isHighSurrogate()) text.chop(1);
    return text;
}

}  // namespace

CustomSessionTypeDialogState::CustomSessionTypeDialogState(std::shared_ptr<Neighbours> neighbours,
                                                           std::optional<CustomSessionType> editing, QObject *parent)
    : QObject(parent), neighbours_(std::move(neighbours)), editing_(std::move(editing)) {
    if (!neighbours_) throw std::invalid_argument("CustomSessionTypeDialogState needs its neighbours");
    // Noted once here and not updated later, so sameAccount() can tell when another account has
    // taken over. Without a controller it stays empty.
    if (CustomSessionTypeController *types = controller()) uid_ = types->currentUid();
    if (!editing_) return;
    // Editing opens on the preview of what is stored; Save works until the texts change.
    about_ = editing_->conversationDescription;
    notes_ = editing_->notesRequest;
    name_ = editing_->name;
    step_ = Step::Preview;
    iconKey_ = editing_->iconKey;
    baseSessionType_ = editing_->baseSessionType;
    notesOutline_ = editing_->notesOutline;
    quickPrompts_ = editing_->quickPrompts;
    // Seeding these makes previewMatchesDescription() true at once, so an edited type can be
    // renamed without a new interpretation. They are trimmed because that check trims the fields:
    // a stored text with outer spaces would otherwise not match.
    previewedDescription_ = trimWhitespace(editing_->conversationDescription);
    previewedNotesRequest_ = trimWhitespace(editing_->notesRequest);
}

CustomSessionTypeController *CustomSessionTypeDialogState::controller() const {
    return neighbours_->controller();
}

// A missing controller counts as a changed account, so callers end the dialog in that case too.
bool CustomSessionTypeDialogState::sameAccount() const {
    CustomSessionTypeController *types = controller();
    return types && types->currentUid() == uid_;
}

void CustomSessionTypeDialogState::setAbout(const QString &given) {
    const QString text = withoutHalfCharacter(given);
    if (about_ == text) return;
    about_ = text;
    emit changed();
}

void CustomSessionTypeDialogState::setNotes(const QString &given) {
    const QString text = withoutHalfCharacter(given);
    if (notes_ == text) return;
    notes_ = text;
    emit changed();
}

void CustomSessionTypeDialogState::setName(const QString &given) {
    const QString text = withoutHalfCharacter(given);
    if (name_ == text) return;
    name_ = text;
    emit changed();
}

QString CustomSessionTypeDialogState::iconGlyph() const { return iconForCustomSessionType(iconKey_); }

QString CustomSessionTypeDialogState::baseSessionTypeName() const {
    // An id without a display name is shown as the id itself, so the preview is not left blank.
    const QString name = neighbours_->baseTypeName(baseSessionType_);
    return name.isEmpty() ? baseSessionType_ : name;
}

QVariantList CustomSessionTypeDialogState::quickPromptsVariant() const {
    QVariantList out;
    for (const CustomQuickPrompt &p : quickPrompts_)
        out << QVariantMap{{QStringLiteral("label"), p.label}, {QStringLiteral("prompt"), p.prompt}};
    return out;
}

// Length is counted in UTF-16 units after trimming: "  Team sync " becomes "Team sync", 9 units,
// which is below 10 and so too short.
bool CustomSessionTypeDialogState::aboutTooShort() const { return trimWhitespace(about_).size() < kMinAboutLength; }

// Both limits are inclusive: trimmed lengths 2 and 50 pass, 1 and 51 do not, and a name of spaces
// alone counts as 0. The empty string means valid, which canSave() relies on.
QString CustomSessionTypeDialogState::nameError() const {
    const qsizetype length = trimWhitespace(name_).size();
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    if (length < kMinNameLength) return texts.customSessionTypeNameTooShort();
    if (length > kMaxNameLength) return texts.customSessionTypeNameTooLong();
    return {};
}

// Compares contents instead of keeping a "modified" flag: a trailing space does not matter, a
// changed word blocks Save, and typing the old word back allows it again without another
// interpretation.
bool CustomSessionTypeDialogState::previewMatchesDescription() const {
    return previewedDescription_ == trimWhitespace(about_) && previewedNotesRequest_ == trimWhitespace(notes_);
}

QVariantList CustomSessionTypeDialogState::iconChoices() const {
    QVariantList out;
    for (const QString &key : CustomSessionType::iconKeys())
        out << QVariantMap{{QStringLiteral("key"), key}, {QStringLiteral("glyph"), iconForCustomSessionType(key)}};
    return out;
}

QVariantList CustomSessionTypeDialogState::baseChoices() const {
    QVariantList out;
    for (const QString &id : KnownSessionTypes::all()) {
        const QString name = neighbours_->baseTypeName(id);
        out << QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("name"), name.isEmpty() ? id : name}};
    }
    return out;
}

// Refused while a save is running. The earlier preview values are kept, but the way forward again
// leads through interpretNow(), which replaces the outline, prompts and base type.
void CustomSessionTypeDialogState::back() {
    if (saving_ || finished_) return;
    step_ = Step::Describe;
    iconChoicesOpen_ = false;
    baseChoicesOpen_ = false;
    emit changed();
}

void CustomSessionTypeDialogState::toggleIconChoices() {
    iconChoicesOpen_ = !iconChoicesOpen_;
    emit changed();
}

void CustomSessionTypeDialogState::chooseIcon(const QString &key) {
    iconKey_ = key;
    iconChoicesOpen_ = false;
    emit changed();
}

void CustomSessionTypeDialogState::toggleBaseChoices() {
    baseChoicesOpen_ = !baseChoicesOpen_;
    emit changed();
}

void CustomSessionTypeDialogState::chooseBase(const QString &id) {
    baseSessionType_ = id;
    baseChoicesOpen_ = false;
    emit changed();
}

void CustomSessionTypeDialogState::cancel() { finish(std::nullopt); }

// The flag is set before the signals, so a slot that calls cancel() in response returns at once.
// The result is stored before finished() because listeners read it then.
void CustomSessionTypeDialogState::finish(std::optional<QString> id) {
    if (finished_) return;
    finished_ = true;
    result_ = std::move(id);
    emit changed();
    emit finished();
}

void CustomSessionTypeDialogState::continueToPreview() {
    if (!canContinue() || finished_) return;
    fireAndForget(interpretNow(), kTag + QStringLiteral("interpretation failed"), FailureLogLevel::Warning);
}

QCoro::Task<void> CustomSessionTypeDialogState::interpretNow() {
    if (!canContinue() || finished_) co_return;
    QPointer self(this);
    // Local copies, because the user can go on typing during the await. They are what gets
    // recorded as previewed below, so text changed meanwhile no longer matches and Save stays off
    // until the new text is interpreted.
    const QString description = trimWhitespace(about_);
    const QString notesRequest = trimWhitespace(notes_);
    interpreting_ = true;
    interpretationFailed_ = false;
    emit changed();
    std::optional<CustomSessionTypeInterpretation> result;
    if (CustomSessionTypeController *types = controller()) {
        QCoro::Task<std::optional<CustomSessionTypeInterpretation>> interpreting = types->interpret(description, notesRequest);
        result = co_await std::move(interpreting);
    }
    if (!self || finished_) co_return;  // the dialog went meanwhile: the answer is dropped
    interpreting_ = false;
    // Checked before the answer is used: an interpretation requested under one account must not
    // fill a dialog that would save under another.
    if (!sameAccount()) {
        finish(std::nullopt);
        co_return;
    }
    // A failure changes neither the step nor the texts, and with interpreting_ already cleared the
    // user can press Continue again.
    if (!result) {
        interpretationFailed_ = true;
        emit changed();
        co_return;
    }
    // An edited type keeps its name and icon, which the user may have chosen; the base type,
    // outline and prompts are replaced in both cases.
    if (!editing_) {
        name_ = result->name;
        iconKey_ = result->iconKey;
    }
    baseSessionType_ = result->baseSessionType;
    notesOutline_ = result->notesOutline;
    quickPrompts_ = result->quickPrompts;
    previewedDescription_ = description;
    previewedNotesRequest_ = notesRequest;
    reinterpreted_ = true;
    iconChoicesOpen_ = false;
    baseChoicesOpen_ = false;
    step_ = Step::Preview;
    emit changed();
}

void CustomSessionTypeDialogState::save() {
    if (!canSave() || finished_) return;
    fireAndForget(saveNow(), kTag + QStringLiteral("saving failed"), FailureLogLevel::Warning);
}

QCoro::Task<void> CustomSessionTypeDialogState::saveNow() {
    if (!canSave() || finished_) co_return;
    CustomSessionTypeController *types = controller();
    if (!types) co_return;
    // Comes before the write starts, so a dialog left open across an account change ends with no
    // result and stores nothing.
    if (!sameAccount()) {
        finish(std::nullopt);
        co_return;
    }
    QPointer self(this);
    // Set before the first await; canSave() is false from here on, so a second press of Save
    // cannot start a second write.
    saving_ = true;
    saveError_.clear();
    emit changed();
    const QString name = trimWhitespace(name_);
    // Read before the awaits: a dismissed dialog's state may be gone when they end.
    const std::optional<QString> editedId = editing_ ? std::optional(editing_->id) : std::nullopt;
    std::optional<QString> result;
    bool failed = false;
    try {
        if (!editing_) {
            QCoro::Task<std::optional<QString>> creating =
                types->create(baseSessionType_, previewedDescription_, iconKey_, name, notesOutline_, previewedNotesRequest_, quickPrompts_);
            result = co_await std::move(creating);
        } else {
            CustomSessionTypeController::Update update;
            // When only the name, icon or base type changed, the update keeps its default state
            // and those three travel as separate arguments.
            if (reinterpreted_) {
                // A new interpretation replaces the texts, the outline and the prompts too.
                update.conversationDescription = previewedDescription_;
                update.notesRequest = previewedNotesRequest_;
                update.notesOutline = notesOutline_;
                update.quickPrompts = quickPrompts_;
                update.interpretationVersion = CustomSessionTypeController::kInterpretationVersion;
            }
            QCoro::Task<void> updating = types->updateSessionType(editing_->id, baseSessionType_, iconKey_, name, std::move(update));
            co_await std::move(updating);
            result = editedId;
        }
    } catch (...) {
        // A store that refused the write: the user may try again; nothing claims success.
        logger().w(kTag + QStringLiteral("saving failed"));
        // Only a local is set here, as the dialog may have been destroyed during the await.
        // Members are touched after the check below.
        failed = true;
    }
    // The pointer is tested first, because reading finished_ through a destroyed dialog would be
    // invalid.
    if (!self || finished_) co_return;
    if (failed) {
        saving_ = false;
        saveError_ = LocalizationManager::currentOrEnglish().unexpectedError();
        emit changed();
        co_return;
    }
    finish(std::move(result));
}
