/*
 * Shows short messages as cards and ends each one by timeout, button or call. State lives in two
 * places: the overlay is a list model holding the cards being drawn, and the tables hold the
 * callbacks and timers of toasts that have not ended, joined by the toast id. Showing adds the
 * card first, then the table entries; ending takes the entries out first, then dismisses the card,
 * and runs a callback last. A card can therefore outlive its entry while it animates out. Without
 * a current overlay nothing is shown.
 */
#include "ui/theme/toast_service.h"

#include <QMetaObject>
#include <QUuid>

#include <map>
#include <memory>

namespace {

const ToastKindStyle kSuccess{0xFF22C55E, 0xFFDCFCE7, 0xFF14532D, 0xFFBBF7D0, 0xFF166534, QStringLiteral("\ue06c"), 4};
const ToastKindStyle kError{0xFFEF4444, 0xFFFEE2E2, 0xFF7F1D1D, 0xFFFECACA, 0xFF991B1B, QStringLiteral("\ue193"), 10};
const ToastKindStyle kInfo{0xFF0EA5E9, 0xFFE0F2FE, 0xFF0C4A6E, 0xFFBAE6FD, 0xFF075985, QStringLiteral("\ue0f9"), 5};
const ToastKindStyle kWarning{0xFFF59E0B, 0xFFFEF3C7, 0xFF78350F, 0xFFFDE68A, 0xFF92400E, QStringLiteral("\ue0f9"), 8};

// Width 767 is narrow and 768 is not; margins and card placement both use this limit.
constexpr double kNarrowBelow = 768;

// The callbacks of a toast that has not ended yet. They are kept apart from the card so that
// ending a toast removes them at once.
struct LiveEntry {
    std::function<void()> onAction;
    std::function<void()> onDismiss;
};

// Insertion-ordered tables keyed by toast id.
struct Tables {
    // A vector, because the order matters: on a narrow window the entries ahead of the newest are
    // dropped.
    std::vector<std::pair<QString, LiveEntry>> live;
    // The table owns the timers, so erasing an entry also cancels its timeout.
    std::map<QString, std::unique_ptr<ClockTimer>> timers;

    // The pointer is valid only until the live table next changes.
    LiveEntry *find(const QString &id) {
        for (auto &[k, v] : live)
            if (k == id) return &v;
        return nullptr;
    }
    // Drops the id from both tables; answers the live entry it held.
    std::optional<LiveEntry> take(const QString &id) {
        // This destroys the timer, so a timer's own callback must take it out of the table before
        // calling here.
        timers.erase(id);
        for (auto it = live.begin(); it != live.end(); ++it)
            if (it->first == id) {
                // Moved out so that the caller can run a callback after the entry is gone. A
                // second call for the same id finds nothing, which keeps a toast from ending
                // twice.
                LiveEntry e = std::move(it->second);
                live.erase(it);
                return e;
            }
        return std::nullopt;
    }
};

Tables &tables() {
    static Tables t;
    return t;
}

// Not owned; the overlay clears it when destroyed.
ToastOverlay *g_overlay = nullptr;

}  // namespace

QString toastTypeName(ToastType type) {
    switch (type) {
    case ToastType::Success: return QStringLiteral("success");
    case ToastType::Error: return QStringLiteral("error");
    case ToastType::Info: return QStringLiteral("info");
    case ToastType::Warning: return QStringLiteral("warning");
    }
    return {};
}

QString toastTypeText(ToastType type) { return QStringLiteral("ToastType.") + toastTypeName(type); }

const ToastKindStyle &toastKindStyle(ToastType type) {
    switch (type) {
    case ToastType::Success: return kSuccess;
    case ToastType::Error: return kError;
    case ToastType::Info: return kInfo;
    case ToastType::Warning: return kWarning;
    }
    return kInfo;
}

// ---- overlay ----

ToastOverlay::ToastOverlay(QObject *parent) : QAbstractListModel(parent) {}

ToastOverlay::~ToastOverlay() {
    // Compared first, so that destroying an older overlay does not unset a newer one.
    if (g_overlay == this) g_overlay = nullptr;
}

ToastOverlay *ToastOverlay::current() { return g_overlay; }
void ToastOverlay::setCurrent(ToastOverlay *overlay) { g_overlay = overlay; }

void ToastOverlay::setWindowWidth(double width) {
    if (width == windowWidth_) return;
    windowWidth_ = width;
    emit windowWidthChanged();
}

int ToastOverlay::indexOf(const QString &id) const {
    for (size_t i = 0; i < cards_.size(); ++i)
        if (cards_[i].id == id) return int(i);
    return -1;
}

bool ToastOverlay::contains(const QString &id) const { return indexOf(id) >= 0; }

// Points into the card vector, so it must not be kept across a call that adds or removes cards.
const ToastOverlay::Card *ToastOverlay::card(const QString &id) const {
    const int i = indexOf(id);
    return i < 0 ? nullptr : &cards_[size_t(i)];
}

QStringList ToastOverlay::ids() const {
    QStringList out;
    for (const auto &c : cards_) out << c.id;
    return out;
}

void ToastOverlay::removeAt(int row) {
    // The erase has to sit between these two calls, or attached views lose track of the rows.
    beginRemoveRows({}, row, row);
    cards_.erase(cards_.begin() + row);
    endRemoveRows();
}

void ToastOverlay::show(Card card) {
    // Read now because the card is moved away below.
    const bool narrow = card.narrow;
    if (card.progress) {
        // Captures the id, not the row, because rows shift as other cards go. After the card is
        // removed the lookup gives -1 and the change is ignored.
        connect(card.progress.data(), &ToastProgressHolder::changed, this, [this, id = card.id] {
            const int i = indexOf(id);
            if (i >= 0) emit dataChanged(index(i), index(i), {HasProgressRole, ProgressValueRole, ProgressLabelRole});
        });
    }
    beginInsertRows({}, int(cards_.size()), int(cards_.size()));
    cards_.push_back(std::move(card));
    endInsertRows();
    // Keep at most kPerPosition cards per position, dropping the oldest.
    int inPosition = 0;
    // Cards already animating out do not count towards the limit, and the loop below skips them.
    for (const auto &c : cards_)
        if (c.narrow == narrow && !c.leaving) ++inPosition;
    // The index advances only when nothing was removed: once row 0 is gone, the former row 1 is
    // row 0 and must be looked at next. Starting from the front makes the oldest card go first.
    for (int i = 0; inPosition > kPerPosition && i < int(cards_.size());) {
        if (cards_[size_t(i)].narrow == narrow && !cards_[size_t(i)].leaving) {
            removeAt(i);
            --inPosition;
        } else {
            ++i;
        }
    }
}

void ToastOverlay::dismiss(const QString &id, bool animated) {
    const int i = indexOf(id);
    if (i < 0) return;
    if (!animated) {
        removeAt(i);
        return;
    }
    // A repeated dismissal during the animation is ignored, so only one removal is scheduled.
    if (cards_[size_t(i)].leaving) return;
    cards_[size_t(i)].leaving = true;
    emit dataChanged(index(i), index(i), {LeavingRole});
    // The row is looked up again when the animation time is over, since it may have moved or been
    // cleared by then.
    Clock::instance().singleShot(std::chrono::milliseconds(kAnimationMs), this, [this, id] {
        const int row = indexOf(id);
        if (row >= 0) removeAt(row);
    });
}

// Removes the cards at once, without animation. Removals still scheduled find no row afterwards
// and do nothing.
void ToastOverlay::clear() {
    beginResetModel();
    cards_.clear();
    endResetModel();
}

void ToastOverlay::closePressed(const QString &id) { ToastService::closePressed(id); }
void ToastOverlay::actionPressed(const QString &id) { ToastService::actionPressed(id); }

QMarginsF ToastOverlay::marginsFor(double windowWidth) {
    // Margins are left, top, right, bottom: a wide window keeps 16 at the right and bottom, a
    // narrow one 12 at both sides and 16 below.
    if (windowWidth >= kNarrowBelow) return QMarginsF(0, 0, 16, 16);
    return QMarginsF(12, 0, 12, 16);
}

QMarginsF ToastOverlay::margins() const { return marginsFor(windowWidth_); }

// A flat list: only the invisible root has rows.
int ToastOverlay::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(cards_.size()); }

QVariant ToastOverlay::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= int(cards_.size())) return {};
    const Card &c = cards_[size_t(index.row())];
    // Without a holder an empty progress stands in, so the role cases need no null check.
    const ToastProgress progress = c.progress ? c.progress->progress() : ToastProgress{};
    switch (role) {
    case IdRole: return c.id;
    case TitleRole: return c.title;
    case DescriptionRole: return c.description;
    case KindRole: return c.kind;
    case IconRole: return c.icon;
    case ActionLabelRole: return c.actionLabel;
    case HasActionRole: return c.hasAction;
    case InteractiveRole: return c.interactive;
    case BackgroundRole: return QColor::fromRgba(c.background);
    case BorderRole: return QColor::fromRgba(c.border);
    case AccentRole: return QColor::fromRgba(c.accent);
    case TitleColorRole: return QColor::fromRgba(c.titleColor);
    case DescriptionColorRole: return QColor::fromRgba(c.descriptionColor);
    case CloseColorRole: return QColor::fromRgba(c.closeColor);
    case PositionRole: return c.narrow ? QStringLiteral("bottomCenter") : QStringLiteral("bottomRight");
    case HasProgressRole: return !c.progress.isNull();
    // An invalid variant tells the view that there is no value, which differs from a value of 0.
    case ProgressValueRole: return progress.value ? QVariant(*progress.value) : QVariant();
    case ProgressLabelRole: return progress.label;
    case LeavingRole: return c.leaving;
    // "Saved" with the description "3 files" is announced as "Saved. 3 files"; without a
    // description the title stands alone.
    case AnnouncementRole: return c.description.isEmpty() ? c.title : c.title + ". " + c.description;
    case FocusScopeRole: return QVariant::fromValue(c.focusScope.data());
    }
    return {};
}

QHash<int, QByteArray> ToastOverlay::roleNames() const {
    // QML delegates bind to these names, so renaming one here breaks them without a C++ compile
    // error.
    return {{IdRole, "toastId"},           {TitleRole, "title"},
            {DescriptionRole, "description"}, {KindRole, "kind"},
            {IconRole, "icon"},            {ActionLabelRole, "actionLabel"},
            {HasActionRole, "hasAction"},  {InteractiveRole, "interactive"},
            {BackgroundRole, "backgroundColor"}, {BorderRole, "borderColor"},
            {AccentRole, "accent"},        {TitleColorRole, "titleColor"},
            {DescriptionColorRole, "descriptionColor"}, {CloseColorRole, "closeColor"},
            {PositionRole, "position"},    {HasProgressRole, "hasProgress"},
            {ProgressValueRole, "progressValue"}, {ProgressLabelRole, "progressLabel"},
            {LeavingRole, "leaving"},      {AnnouncementRole, "announcement"},
            {FocusScopeRole, "focusScope"}};
}

// ---- service ----

std::optional<QString> ToastService::showToast(const QString &title, ToastType type, Options options) {
    ToastOverlay *overlay = ToastOverlay::current();
    // The options are dropped here, and none of their callbacks will run.
    if (!overlay) return std::nullopt;
    const bool dark = overlay->isDark();
    const ToastKindStyle &style = toastKindStyle(type);
    // Decided once from the width at this moment; resizing the window later does not move the card
    // to the other position.
    const bool narrow = overlay->windowWidth() < kNarrowBelow;
    // A duration given by the caller wins; otherwise the kind decides, for example 10 seconds for
    // an error.
    const Clock::Duration duration = options.duration.value_or(std::chrono::seconds(style.defaultSeconds));

    ToastOverlay::Card card;
    card.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    card.title = title;
    card.description = options.description;
    card.kind = toastTypeName(type);
    card.icon = options.icon.isEmpty() ? style.icon : options.icon;
    card.actionLabel = options.actionLabel;
    // A button needs both a label and something to run.
    card.hasAction = !options.actionLabel.isEmpty() && bool(options.onAction);
    // A toast counts as interactive when its caller wants to hear about the dismissal.
    card.interactive = bool(options.onDismiss);
    card.narrow = narrow;
    card.dark = dark;
    card.background = dark ? style.backgroundDark : style.backgroundLight;
    card.border = dark ? style.borderDark : style.borderLight;
    card.accent = style.accent;
    card.titleColor = dark ? 0xFFFFFFFF : 0xDD000000;
    card.descriptionColor = dark ? 0xB3FFFFFF : 0xFF6B7280;
    card.closeColor = dark ? 0x8AFFFFFF : 0xFFBDBDBD;
    card.progress = options.progress;
    // An interactive toast's buttons join the keyboard traversal of the scope focused now.
    if (options.onDismiss) card.focusScope = overlay->currentFocusScope();
    // Copied before the card is moved away; the table, the timer and the queued step all use it.
    const QString id = card.id;
    overlay->show(std::move(card));

    tables().live.emplace_back(id, LiveEntry{std::move(options.onAction), std::move(options.onDismiss)});
    // A persistent toast gets no timer and waits for a button or a call to end it.
    if (!options.persistent) {
        std::unique_ptr<ClockTimer> timer(Clock::instance().createTimer());
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &ClockTimer::timeout, [id] {
            // The timer is owned by the table; delete it only after this slot returns.
            auto &t = tables();
            auto found = t.timers.find(id);
            if (found != t.timers.end()) {
                // Releasing it first matters: the take below erases the id from the timer table,
                // which would otherwise destroy the timer while it is still emitting.
                found->second.release()->deleteLater();
                t.timers.erase(found);
            }
            std::optional<LiveEntry> entry = t.take(id);
            if (ToastOverlay *o = ToastOverlay::current()) o->dismiss(id, true);
            // Runs last, when tables and overlay are already up to date, so the callback may
            // itself show or dismiss toasts.
            if (entry && entry->onDismiss) entry->onDismiss();
        });
        timer->start(duration);
        tables().timers[id] = std::move(timer);
    }

    // At the end of the next frame: drop a toast closed before it was drawn, and on a narrow window
    // keep only the newest.
    QPointer<ToastOverlay> guard(overlay);
    // Queued, so it runs after the current code has returned to the event loop, with later toasts
    // from the same burst already in the table. The overlay may be gone by then, hence the guard.
    QMetaObject::invokeMethod(
        overlay,
        [guard, id, narrow] {
            if (!guard) return;
            auto &t = tables();
            // The entry has been taken already, so a card still animating out is removed at once.
            if (!t.find(id)) {
                guard->dismiss(id, false);
                return;
            }
            if (!narrow) return;
            // Iterates over a copy because take changes the live table. With A, B and C live, the
            // step for C drops A and B and stops at itself. The dropped toasts' callbacks are
            // discarded, not run.
            const auto snapshot = t.live;
            for (const auto &[other, entry] : snapshot) {
                if (other == id) break;
                t.take(other);
                guard->dismiss(other, false);
            }
        },
        Qt::QueuedConnection);
    return id;
}

// Success is always timed: persistence is switched off, while a given duration and an action are
// kept.
void ToastService::showSuccess(const QString &title, Options options) {
    options.persistent = false;
    options.onDismiss = nullptr;
    options.progress = nullptr;
    showToast(title, ToastType::Success, std::move(options));
}

// Unlike success, a warning may be persistent.
void ToastService::showWarning(const QString &title, Options options) {
    options.onDismiss = nullptr;
    options.progress = nullptr;
    showToast(title, ToastType::Warning, std::move(options));
}

std::optional<QString> ToastService::showError(const QString &title, Options options) {
    // A caller's duration is ignored, so the default of the kind applies unless the toast is
    // persistent.
    options.duration.reset();
    options.onDismiss = nullptr;
    options.progress = nullptr;
    return showToast(title, ToastType::Error, std::move(options));
}

std::optional<QString> ToastService::showInfo(const QString &title, Options options) {
    options.duration.reset();
    // Label and callback are both cleared, so an info toast shows no action button.
    options.actionLabel.clear();
    options.onAction = nullptr;
    options.onDismiss = nullptr;
    options.progress = nullptr;
    return showToast(title, ToastType::Info, std::move(options));
}

// Unlike the other wrappers, this one lets progress and onDismiss through; it too ignores a given
// duration.
std::optional<QString> ToastService::showProgress(const QString &title, ToastType type, Options options) {
    options.duration.reset();
    if (options.onAction) {
        // However often the button is pressed, the caller's action runs once.
        auto once = std::make_shared<bool>(false);
        options.onAction = [once, action = std::move(options.onAction)] {
            if (*once) return;
            *once = true;
            // The flag is set before this call, so an action that triggers itself again does
            // nothing.
            action();
        };
    }
    return showToast(title, type, std::move(options));
}

// Ends a toast from code: neither of its callbacks runs, and an unknown or already ended id
// changes nothing.
void ToastService::dismiss(const QString &id) {
    auto &t = tables();
    const bool wasLive = t.find(id) != nullptr;
    t.take(id);
    if (wasLive)
        if (ToastOverlay *o = ToastOverlay::current()) o->dismiss(id, true);
}

// Forgets all toasts without running their callbacks; clearing the timers first stops pending
// timeouts.
void ToastService::dismissAll() {
    auto &t = tables();
    t.timers.clear();
    t.live.clear();
    if (ToastOverlay *o = ToastOverlay::current()) o->clear();
}

// Entry, card, callback, in that order: a second press finds no entry, so onDismiss runs at most
// once.
void ToastService::closePressed(const QString &id) {
    std::optional<LiveEntry> entry = tables().take(id);
    if (ToastOverlay *o = ToastOverlay::current()) o->dismiss(id, true);
    if (entry && entry->onDismiss) entry->onDismiss();
}

// Pressing the action also ends the toast, but runs onAction only; onDismiss is dropped with the
// entry.
void ToastService::actionPressed(const QString &id) {
    std::optional<LiveEntry> entry = tables().take(id);
    if (ToastOverlay *o = ToastOverlay::current()) o->dismiss(id, true);
    if (entry && entry->onAction) entry->onAction();
}

// Oldest first, as the live table keeps insertion order.
QStringList ToastService::liveIds() {
    QStringList out;
    for (const auto &[id, e] : tables().live) out << id;
    return out;
}

// Sorted by id, not by age, because the timers sit in a map; persistent toasts do not appear.
QStringList ToastService::timedIds() {
    QStringList out;
    for (const auto &[id, t] : tables().timers) out << id;
    return out;
}
