/*
 * Presents one session shared by a teammate. The getters work out their values from the
 * controller's open state and detail at each call, and the controller's signals are passed on as
 * changed() so that views read them again. The tab is kept here, while opening and closing a share
 * is left to the controller.
 */
#include "features/sharing/teammate_session_model.h"

#include "features/sharing/team_share_hooks.h"

#include "core/models/notes_delta_text.h"
#include "l10n/language_tables.h"
#include "l10n/localization_manager.h"
#include "runtime/task_helpers.h"

#include <cmath>

// The shared controller pointer is read once, here, so it has to be set before the model is built.
// A model built without one reports "failed", and a later setController() does not reach it.
TeammateSessionModel::TeammateSessionModel(QObject *parent) : QObject(parent), controller_(sharing::teammateViewController()) {
    if (controller_) {
        connect(controller_.data(), &sharing::TeammateShareController::detailChanged, this, &TeammateSessionModel::changed);
        connect(controller_.data(), &sharing::TeammateShareController::selectionChanged, this, [this] {
            // Another share starts again on the recap.
            setTab(1);
            emit changed();
        });
    }
}

void TeammateSessionModel::setController(sharing::TeammateShareController *controller) { sharing::setTeammateViewController(controller); }

// The result points into the controller's detail and is null without one. Fetch it anew for each
// use and do not keep it across a change of the detail.
const sharing::SharedSessionProjection *TeammateSessionModel::projection() const {
    if (!controller_ || !controller_->detail()) return nullptr;
    return &*controller_->detail();
}

QString TeammateSessionModel::state() const {
    if (!controller_) return QStringLiteral("failed");
    switch (controller_->openState()) {
    // Ready without a detail still reports "loading", so a view that sees "ready" can count on a
    // projection.
    case sharing::TeammateOpenState::Ready: return projection() ? QStringLiteral("ready") : QStringLiteral("loading");
    case sharing::TeammateOpenState::Offline: return QStringLiteral("offline");
    case sharing::TeammateOpenState::Failed: return QStringLiteral("failed");
    case sharing::TeammateOpenState::Loading: break;
    }
    return QStringLiteral("loading");
}

QString TeammateSessionModel::title() const {
    const auto *p = projection();
    if (!p) return {};
    return p->session.title.isEmpty() ? LocalizationManager::currentOrEnglish().untitledSession() : p->session.title;
}

QString TeammateSessionModel::detailsLine() const {
    const auto *p = projection();
    if (!p) return {};
    const LocalizationManager *manager = LocalizationManager::current();
    QString code = manager ? manager->localeName() : QStringLiteral("en");
    // The formatters get a hyphenated code: "pt_BR" becomes "pt-BR".
    return detailsLine(p->session.startTime, p->session.duration, code.replace(u'_', u'-'));
}

// Builds the line from the parts that are known. Without a valid start only the minutes remain,
// and without either the line is empty and has no separator.
QString TeammateSessionModel::detailsLine(const std::optional<QDateTime> &start, const firebase::Value &duration,
                                          const QString &languageCode) {
    QStringList parts;
    if (start && start->isValid()) {
        // The locale's own abbreviated weekday-and-date and hour-and-minute forms, in local time.
        const language_tables::LocalDateFormatter day(languageCode, "MMMEd");
        const language_tables::LocalDateFormatter time(languageCode, "jm");
        parts << day.format(*start) << time.format(*start);
    }
    const double minutes = duration.toDouble();
    // 29.6 minutes become 30, while 0.4 rounds to 0 and is left out, as are negative and
    // non-finite values. The cap of 1e9 keeps the conversion to qint64 in range.
    const double rounded = std::isfinite(minutes) ? std::round(minutes) : 0;
    if (rounded > 0) parts << LocalizationManager::forCodeOrCurrent(languageCode).minutesShort(qint64(std::min(rounded, 1e9)));
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString TeammateSessionModel::sharedBy() const {
    const auto *p = projection();
    return p ? LocalizationManager::currentOrEnglish().teammateShareSharedBy(p->session.ownerDisplayName) : QString();
}

QString TeammateSessionModel::recap() const { return projection() ? projection()->recap : QString(); }
QString TeammateSessionModel::meetingMinutes() const { return projection() ? projection()->meetingMinutes : QString(); }
QString TeammateSessionModel::notesText() const { return projection() ? plainNotes(projection()->sessionNotes) : QString(); }

// Joins the text inserts of a notes document. Notes that do not parse as a list of inserts come
// back unchanged, and a single operation of another form does the same for the whole text, so no
// partly converted notes are shown.
QString TeammateSessionModel::plainNotes(const QString &notes) {
    if (notes.isEmpty()) return {};
    const std::optional<nlohmann::ordered_json> doc = notes_delta::parse(notes);
    if (!doc) return notes;
    if (!doc->is_array()) return notes;
    QString out;
    for (const auto &op : *doc) {
        if (!op.is_object()) return notes;
        auto insert = op.find("insert");
        if (insert == op.end()) return notes;
        // Embedded objects are drawn as nothing.
        if (insert->is_string()) out += QString::fromStdString(insert->get<std::string>());
    }
    // One final newline is removed, not all of them: "a\n\n" becomes "a\n".
    return out.endsWith(u'\n') ? out.chopped(1) : out;
}

QVariantList TeammateSessionModel::transcript() const {
    QVariantList out;
    const auto *p = projection();
    if (!p) return out;
    for (const auto &segment : p->transcriptSegments) {
        // A speakerId of -1 marks a gap. Its speaker is left empty and speakerLabel is not read,
        // while the text is still passed on.
        const bool gap = segment["speakerId"].get<qint64>() == -1;
        out.append(QVariantMap{{QStringLiteral("speaker"), gap ? QString() : QString::fromStdString(segment["speakerLabel"].get<std::string>())},
                               {QStringLiteral("text"), QString::fromStdString(segment["text"].get<std::string>())},
                               {QStringLiteral("gap"), gap}});
    }
    return out;
}

QVariantList TeammateSessionModel::todos() const {
    QVariantList out;
    const auto *p = projection();
    if (!p) return out;
    for (const auto &todo : p->userTodos)
        out.append(QVariantMap{{QStringLiteral("text"), QString::fromStdString(todo["text"].get<std::string>())},
                               {QStringLiteral("completed"), todo["completed"].get<bool>()}});
    return out;
}

void TeammateSessionModel::setTab(int tab) {
    // Tabs run from 0 to 4. Other values and the current tab are ignored without a signal, so a
    // view bound both ways does not loop.
    if (tab < 0 || tab > 4 || tab == tab_) return;
    tab_ = tab;
    emit tabChanged();
}

void TeammateSessionModel::retry() {
    // A retry opens the controller's current selection again, so without one there is nothing to
    // do.
    if (!controller_ || !controller_->selection()) return;
    fireAndForget(controller_->open(*controller_->selection()), QStringLiteral("[TeammateShares] Opening a share failed"),
                  FailureLogLevel::Warning);
}

void TeammateSessionModel::close() {
    if (controller_) controller_->closeSelection();
}
