/*
 * Holds the sidebar's state in memory, restores it from the preferences and writes it back after
 * user actions. The setters only change a member and signal it; toggles and the end of a drag also
 * queue a write, so load() and the moves within a drag store nothing. A drag runs through
 * dragUpdate() calls closed by one dragEnd(), which decides between keeping the width, collapsing
 * and expanding. Section heights are computed on request from the open sections and the row counts
 * given.
 */
#include "shell/sidebar_controller.h"

#include "runtime/preferences_store.h"
#include "runtime/serial_queue.h"

#include <QPointer>
#include "runtime/logger.h"

#include <algorithm>

namespace {
constexpr SidebarSection kSections[] = {SidebarSection::Sessions, SidebarSection::Topics, SidebarSection::Highlights};
constexpr double kRowHeight = 28;
constexpr double kHeaderHeight = 40;
constexpr int kMaxRows = 50;
}  // namespace

// Works in rounds: entries that fit into an equal share get their full wish, and what they leave
// over raises the share of the others. With wishes 100, 300, 500 and 600 available, the share is
// 200 and the first gets 100; the other two then split 500 and get 250 each.
QList<double> allocateSidebarSectionHeights(const QList<double> &desired, double available) {
    QList<double> result(desired.size(), 0.0);
    if (desired.isEmpty() || available <= 0) return result;
    QList<int> remaining;
    for (int i = 0; i < desired.size(); ++i) remaining << i;
    while (!remaining.isEmpty() && available > 0) {
        const double share = available / remaining.size();
        QList<int> fitting;
        for (int i : remaining)
            if (desired[i] - result[i] <= share) fitting << i;
        // Nobody fits, so the equal share is final. Otherwise a round removes at least one entry,
        // which is what ends the loop.
        if (fitting.isEmpty()) {
            for (int i : remaining) result[i] += share;
            return result;
        }
        for (int i : fitting) {
            available -= desired[i] - result[i];
            result[i] = desired[i];
            remaining.removeOne(i);
        }
    }
    return result;
}

SidebarController::SidebarController(QObject *parent) : QObject(parent), saves_(new SerialQueue(this)) {}

SidebarController::~SidebarController() = default;

void SidebarController::onInit() {
    load();
    followAccount();
}

QString SidebarController::sectionName(SidebarSection section) {
    switch (section) {
    case SidebarSection::Sessions: return QStringLiteral("sessions");
    case SidebarSection::Topics: return QStringLiteral("topics");
    case SidebarSection::Highlights: return QStringLiteral("highlights");
    }
    return {};
}

std::optional<SidebarSection> SidebarController::sectionFromName(const QString &name) {
    for (SidebarSection s : kSections)
        if (sectionName(s) == name) return s;
    return std::nullopt;
}

QStringList SidebarController::openSectionNames() const {
    QStringList names;
    for (SidebarSection s : kSections)
        if (open_.contains(s)) names << sectionName(s);
    return names;
}

void SidebarController::load() {
    // The preference store reads synchronously; wrongly typed values read as absent.
    auto &prefs = PreferencesStore::instance();
    setExpanded(prefs.getBool(kExpandedKey).value_or(false));
    std::optional<double> stored = prefs.getDouble(kWidthKey);
    // A width stored as an integer does not read as a double, so it is tried as an integer before
    // the default applies.
    if (!stored) {
        if (auto asInt = prefs.getInt(kWidthKey)) stored = double(*asInt);
    }
    setWidth(std::clamp(stored.value_or(kDefaultWidth), kMinWidth, kMaxWidth));
    // The closed sections are what is stored, so with no preference every section starts open, and
    // unknown names in the list have no effect.
    const QStringList closed = prefs.getStringList(kClosedSectionsKey).value_or(QStringList());
    QList<SidebarSection> open;
    for (SidebarSection s : kSections)
        if (!closed.contains(sectionName(s))) open << s;
    if (open != open_) {
        open_ = open;
        emit openSectionsChanged();
    }
}

void SidebarController::setExpanded(bool expanded) {
    if (expanded_ == expanded) return;
    expanded_ = expanded;
    emit expandedChanged();
}

void SidebarController::setWidth(double width) {
    if (width_ == width) return;
    width_ = width;
    emit widthChanged();
}

int SidebarController::pendingWrites() const { return saves_->pendingCount(); }

// Writes run one after another in request order; each writes the value its key has when it runs.
void SidebarController::queueWrite(const char *what) {
    QPointer<SidebarController> self(this);
    const QString key = QString::fromLatin1(what);
    saves_->post(
        [self, key]() -> QCoro::Task<void> {
            // The controller may be gone by the time the queued task runs.
            if (!self) co_return;
            auto &prefs = PreferencesStore::instance();
            bool ok = true;
            // The value is read here, not when the write was requested: two quick toggles write
            // the final state twice, never an outdated one.
            if (key == QLatin1String(kExpandedKey)) ok = prefs.setBool(kExpandedKey, self->expanded_);
            else if (key == QLatin1String(kWidthKey)) ok = prefs.setDouble(kWidthKey, self->width_);
            else {
                QStringList closed;
                for (SidebarSection s : kSections)
                    if (!self->open_.contains(s)) closed << sectionName(s);
                ok = prefs.setStringList(kClosedSectionsKey, closed);
            }
            // Throwing makes a refused write end the task as a failure instead of passing as done.
            if (!ok) throw std::runtime_error("the preference store refused the write of " + key.toStdString());
        },
        QStringLiteral("Error saving desktop sidebar preferences"));
}

void SidebarController::toggleExpanded() {
    setExpanded(!expanded_);
    queueWrite(kExpandedKey);
}

void SidebarController::toggleSection(SidebarSection section) {
    if (open_.contains(section)) open_.removeOne(section);
    else {
        // Rebuilt in the order of kSections rather than appended, because load() compares the
        // lists with their order.
        QList<SidebarSection> open;
        for (SidebarSection s : kSections)
            if (s == section || open_.contains(s)) open << s;
        open_ = open;
    }
    emit openSectionsChanged();
    queueWrite(kClosedSectionsKey);
}

void SidebarController::toggleSectionNamed(const QString &name) {
    if (auto section = sectionFromName(name)) toggleSection(*section);
}

// dragWidth_ sums the movements without limits while the shown width is clamped. From 260, a move
// of -100 gives 160 but shows 200; only the unclamped sum can reach the collapse threshold.
void SidebarController::dragUpdate(double dx) {
    if (!dragWidth_) {
        dragStartWidth_ = width_;
        dragWidth_ = expanded_ ? width_ : kRailWidth;
    }
    *dragWidth_ += dx;
    if (expanded_) setWidth(std::clamp(*dragWidth_, kMinWidth, kMaxWidth));
}

void SidebarController::dragEnd() {
    // A press and release without movement has started no drag and changes nothing.
    if (!dragWidth_) return;
    const double dragged = *dragWidth_;
    dragWidth_.reset();
    if (expanded_) {
        if (dragged >= kCollapseThreshold) {
            queueWrite(kWidthKey);
        } else {
            // Collapsing brings back the width from before the drag, so expanding again does not
            // show the minimum. That width needs no write, since the drag has stored none.
            if (dragStartWidth_) setWidth(*dragStartWidth_);
            setExpanded(false);
            queueWrite(kExpandedKey);
        }
    } else if (dragged > kCollapseThreshold) {
        setExpanded(true);
        queueWrite(kExpandedKey);
    }
    dragStartWidth_.reset();
}

QList<double> SidebarController::sectionHeights(double areaHeight, const QList<int> &counts, double s) const {
    const double r = kRowHeight * s;
    const double h = kHeaderHeight * s;
    QList<double> wished;
    int m = 0;
    for (int i = 0; i < 3; ++i) {
        const int count = std::min(i < counts.size() ? counts[i] : 0, kMaxRows);
        const bool open = open_.contains(kSections[i]);
        // Closed or empty sections wish for 0 and take no part in m. At scale 1, three rows wish
        // for 4 * 28 + 20 = 132.
        const double w = (open && count > 0) ? (count + 1) * r + 4 + 16 : 0;
        if (w > 0) ++m;
        wished << w;
    }
    // The floor leaves each section with rows the height of one row plus its 20 of spacing, even
    // when the area is too low for that. With height 600 and counts 3, 10, 0, all open, the share
    // is 600 - 160 = 440 and the result 132, 308, 0.
    const double share = std::max(areaHeight - (3 * h + 8 + 16 * m), m * (4 + r + 16));
    return allocateSidebarSectionHeights(wished, share);
}
