#include "features/settings/picker_visibility_dialog.h"

#include "features/settings/ports.h"
#include "l10n/app_localizations.h"
#include "l10n/language_tables.h"
#include "l10n/localization_manager.h"
#include "runtime/task_helpers.h"
#include "features/settings/picker_visibility_service.h"
#include "runtime/logger.h"

#include <QPointer>

#include <stdexcept>

namespace {

AppLocalizations texts() {
    if (LocalizationManager *manager = LocalizationManager::current()) return manager->localizations();
    return lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
}

}  // namespace

// ---- the checklist

PickerVisibilityChecklist::PickerVisibilityChecklist(Input input, QObject *parent)
    : QObject(parent), input_(std::move(input)) {
    all_ = !input_.initialSelection.has_value();
    if (input_.initialSelection) {
        checked_ = *input_.initialSelection;
    } else {
        for (const auto &item : input_.items) checked_.insert(item.first);
    }
    if (const auto locked = lockedId()) checked_.insert(*locked);
}

bool PickerVisibilityChecklist::hasItem(const QString &id) const {
    for (const auto &item : input_.items)
        if (item.first == id) return true;
    return false;
}

std::optional<QString> PickerVisibilityChecklist::lockedId() const {
    if (input_.defaultId && hasItem(*input_.defaultId)) return input_.defaultId;
    return std::nullopt;
}

void PickerVisibilityChecklist::setQuery(const QString &query) {
    if (query == query_) return;
    query_ = query;
    emit changed();
}

QStringList PickerVisibilityChecklist::visibleIds() const {
    QStringList out;
    const QString q = query_.toLower();
    for (const auto &[id, label] : input_.items) {
        const QString haystack = (id + u' ' + label + u' ' + input_.extraSearchText.value(id)).toLower();
        if (haystack.contains(q)) out << id;
    }
    return out;
}

QVariantList PickerVisibilityChecklist::rows() const {
    QVariantList out;
    const QStringList visible = visibleIds();
    const std::optional<QString> locked = lockedId();
    for (const auto &[id, label] : input_.items) {
        if (!visible.contains(id)) continue;
        out << QVariantMap{{QStringLiteral("id"), id},
                           {QStringLiteral("label"), label},
                           {QStringLiteral("icon"), input_.icons.value(id)},
                           {QStringLiteral("isDefault"), locked == id},
                           {QStringLiteral("checked"), checked_.contains(id)}};
    }
    return out;
}

void PickerVisibilityChecklist::toggle(const QString &id) {
    if (!hasItem(id) || lockedId() == id) return;
    if (checked_.contains(id)) checked_.remove(id);
    else checked_.insert(id);
    all_ = false;
    emit changed();
}

void PickerVisibilityChecklist::checkAll() {
    for (const auto &item : input_.items) checked_.insert(item.first);
    all_ = true;
    emit changed();
}

void PickerVisibilityChecklist::uncheckAll() {
    checked_.clear();
    if (const auto locked = lockedId()) checked_.insert(*locked);
    all_ = false;
    emit changed();
}

void PickerVisibilityChecklist::save() {
    if (finished_ || !canSave()) return;
    std::optional<QStringList> chosen;
    if (!all_) {
        QStringList ids;
        for (const auto &item : input_.items)
            if (checked_.contains(item.first)) ids << item.first;
        // Checked ids that are not items (a stored code no longer offered) are kept.
        for (const QString &id : checked_)
            if (!hasItem(id)) ids << id;
        chosen = ids;
    }
    if (input_.onSave) input_.onSave(chosen);
    finish();
}

void PickerVisibilityChecklist::cancel() { finish(); }

void PickerVisibilityChecklist::finish() {
    if (finished_) return;
    finished_ = true;
    emit finished();
}

// ---- the entry points

PickerVisibilityDialogs::PickerVisibilityDialogs(std::shared_ptr<Neighbours> neighbours, QObject *parent)
    : QObject(parent), env_(std::move(neighbours)) {
    if (!env_) throw std::invalid_argument("PickerVisibilityDialogs needs its neighbours");
}

QCoro::Task<void> PickerVisibilityDialogs::ensureLoaded() {
    QPointer<PickerVisibilityService> store(env_->store());
    if (!store) co_return;
    try {
        QCoro::Task<void> loading = withTimeout(store->ensureLoaded(), std::chrono::milliseconds(kLoadLimitMs));
        co_await std::move(loading);
    } catch (...) {
        // A slow or failed load does not block the dialog: it shows what is loaded.
        logger().w(QStringLiteral("[PickerVisibilityDialog] Picker visibility not loaded in time; showing what is loaded"));
    }
}

void PickerVisibilityDialogs::present(PickerVisibilityChecklist::Input input) {
    auto *checklist = new PickerVisibilityChecklist(std::move(input), this);
    connect(checklist, &PickerVisibilityChecklist::finished, checklist, &QObject::deleteLater);
    emit checklistReady(checklist);
}

void PickerVisibilityDialogs::showLanguages(const QString &defaultId) {
    QPointer<PickerVisibilityDialogs> self(this);
    const std::optional<QString> given = defaultId.isEmpty() ? std::nullopt : std::optional<QString>(defaultId);
    fireAndForget(
        [self, given]() -> QCoro::Task<void> {
            if (!self) co_return;
            QCoro::Task<void> preparing = self->prepareLanguages(given);
            co_await std::move(preparing);
        },
        QStringLiteral("[PickerVisibilityDialog] Could not open the language list"), FailureLogLevel::Warning);
}

void PickerVisibilityDialogs::showSessionTypes() {
    QPointer<PickerVisibilityDialogs> self(this);
    fireAndForget(
        [self]() -> QCoro::Task<void> {
            if (!self) co_return;
            QCoro::Task<void> preparing = self->prepareSessionTypes();
            co_await std::move(preparing);
        },
        QStringLiteral("[PickerVisibilityDialog] Could not open the session type list"), FailureLogLevel::Warning);
}

QCoro::Task<void> PickerVisibilityDialogs::prepareLanguages(std::optional<QString> defaultId) {
    QPointer<PickerVisibilityDialogs> self(this);
    QCoro::Task<void> loading = ensureLoaded();
    co_await std::move(loading);
    if (!self) co_return;
    const QString uid = env_->currentUid();
    QPointer<PickerVisibilityService> store(env_->store());
    if (!defaultId) defaultId = env_->meetingLanguage();
    if (!defaultId && store) defaultId = store->defaultSessionLanguage();

    PickerVisibilityChecklist::Input input;
    input.title = texts().pickerLanguagesShown();
    input.searchable = true;
    for (const LanguageEntry &e : language_tables::sessionLanguages()) {
        input.items.append({e.code, language_tables::labelledName(e)});
        input.extraSearchText.insert(e.code, e.code + u' ' + e.native + u' ' + e.english);
    }
    if (store && store->visibility().shownSessionLanguages) {
        const QStringList shown = *store->visibility().shownSessionLanguages;
        input.initialSelection = QSet<QString>(shown.begin(), shown.end());
    }
    input.defaultId = defaultId;
    const std::shared_ptr<Neighbours> neighbours = env_;
    input.onSave = [store, uid, neighbours](std::optional<QStringList> chosen) {
        if (!store || neighbours->currentUid() != uid) return;
        PickerVisibility next = store->visibility();
        next.shownSessionLanguages = chosen;
        fireAndForget(store->save(next), QStringLiteral("[PickerVisibilityDialog] Could not save the languages shown"),
                      FailureLogLevel::Warning);
    };
    present(std::move(input));
}

QCoro::Task<void> PickerVisibilityDialogs::prepareSessionTypes() {
    QPointer<PickerVisibilityDialogs> self(this);
    QCoro::Task<void> loading = ensureLoaded();
    co_await std::move(loading);
    if (!self) co_return;
    const QString uid = env_->currentUid();
    QPointer<PickerVisibilityService> store(env_->store());

    const settings_ports::DashboardChoice *board = env_->dashboard();
    const QList<MeetingType> builtIn = board ? board->meetingTypes() : importedPrompts();
    const QList<CustomSessionType> custom = env_->customTypes();

    std::optional<QString> defaultType;
    if (store) {
        const std::optional<QString> customId = store->savedDefaultCustomSessionTypeId();
        defaultType = customId && !customId->isEmpty() ? customId : store->defaultSessionType();
    }

    PickerVisibilityChecklist::Input input;
    input.title = texts().pickerSessionTypesShown();
    input.searchable = false;
    for (const MeetingType &t : builtIn) {
        input.items.append({t.meetingType, t.meetingTypeName});
        input.icons.insert(t.meetingType, t.meetingTypeIcon);
    }
    for (const CustomSessionType &c : custom) input.items.append({c.id, c.name});
    if (defaultType) input.defaultId = sessionTypeVisibilityId(*defaultType);
    QSet<QString> selection;
    const QStringList hidden = store ? store->visibility().hiddenSessionTypes : QStringList();
    QStringList allIds;
    for (const auto &item : input.items) {
        allIds << item.first;
        if (!hidden.contains(item.first)) selection.insert(item.first);
    }
    input.initialSelection = selection;
    const std::shared_ptr<Neighbours> neighbours = env_;
    input.onSave = [store, uid, neighbours, allIds](std::optional<QStringList> chosen) {
        if (!store || neighbours->currentUid() != uid) return;
        PickerVisibility next = store->visibility();
        next.hiddenSessionTypes.clear();
        if (chosen)
            for (const QString &id : allIds)
                if (!chosen->contains(id)) next.hiddenSessionTypes << id;
        fireAndForget(store->save(next), QStringLiteral("[PickerVisibilityDialog] Could not save the session types shown"),
                      FailureLogLevel::Warning);
    };
    present(std::move(input));
}
