/*
 * Flattens a topic's to-do projection into the list of header, row and toggle maps that QML draws,
 * and turns row actions back into signals carrying an entry's key. State that shapes the rows is
 * changed through methods ending in rebuild(), which refills items_ and then emits changed(); the
 * loading flag and the owner name only emit. Rows go out under the id from rowId(), and
 * keyOfTodoId() translates it back before a signal is sent. Toggling, editing or deleting a to-do
 * changes nothing here: the result shows once setProjection() brings a new projection.
 */
#include "features/topic_details/topic_todos_tab_model.h"

#include "l10n/language_tables.h"
#include "l10n/localization_manager.h"

#include <QVariantMap>

namespace {

const QString kPlaceholderIdPrefix = QStringLiteral("__topic_todo__");

// These strings reach QML as a header's kind and form part of its object names, so renaming one
// also changes what the view compares against. With no default case, compilers can warn about an
// unhandled enumerator.
QString kindName(TopicTodoSectionKind kind) {
    switch (kind) {
    case TopicTodoSectionKind::Overdue: return QStringLiteral("overdue");
    case TopicTodoSectionKind::Today: return QStringLiteral("today");
    case TopicTodoSectionKind::NextSevenDays: return QStringLiteral("nextSevenDays");
    case TopicTodoSectionKind::Later: return QStringLiteral("later");
    case TopicTodoSectionKind::NoSpecificDate: return QStringLiteral("noSpecificDate");
    case TopicTodoSectionKind::Session: return QStringLiteral("session");
    case TopicTodoSectionKind::Completed: return QStringLiteral("completed");
    }
    return {};
}

// A meeting without a title of its own (blank, or its identifier) is "Untitled Session".
QString displaySessionTitle(const QString &title, const QString &sessionId, const AppLocalizations &t) {
    // Trimmed before the comparison, so an identifier padded with spaces still counts as no title.
    const QString trimmed = title.trimmed();
    return trimmed.isEmpty() || trimmed == sessionId ? t.untitledSession() : trimmed;
}

QString sectionTitle(const TopicTodoSection &section, const AppLocalizations &t) {
    switch (section.kind) {
    case TopicTodoSectionKind::Overdue: return t.topicTodosOverdueSection();
    case TopicTodoSectionKind::Today: return t.today();
    case TopicTodoSectionKind::NextSevenDays: return t.topicTodosNextSevenDaysSection();
    case TopicTodoSectionKind::Later: return t.topicTodosLaterSection();
    case TopicTodoSectionKind::NoSpecificDate: return t.topicTodosNoSpecificDateSection();
    case TopicTodoSectionKind::Session: return displaySessionTitle(section.sessionTitle, section.sessionId, t);
    case TopicTodoSectionKind::Completed: return t.topicTodosCompletedSection();
    }
    return {};
}

// rebuild() writes this id into each row and keyOfTodoId() compares against it, so both directions
// must keep using this one function. An entry without an id and with key k1 becomes
// __topic_todo__k1.
QString rowId(const TopicTodoEntry &entry) { return entry.todoId ? *entry.todoId : kPlaceholderIdPrefix + entry.key; }

}  // namespace

TopicTodosTabModel::TopicTodosTabModel(QObject *parent) : QObject(parent) { }

// Seeding comes before the rebuild because the sections are grouped by organization_. A null
// projection is accepted and empties the list.
void TopicTodosTabModel::setProjection(std::shared_ptr<const TopicTodoProjection> projection) {
    projection_ = std::move(projection);
    seedOrganization();
    rebuild();
}

// By session when there are to-dos and none of the open ones has a readable due date; decided by
// the first projection that has to-dos, then left to the user.
void TopicTodosTabModel::seedOrganization() {
    if (userChose_ || seededFromEntries_) return;
    // hasEntries() also guards the dereference, being false for a null projection. An empty
    // projection gives DueDate but leaves seededFromEntries_ false, so the next projection can
    // still switch to Session.
    organization_ = hasEntries() && !projection_->hasResolvedOpenDueDates() ? TopicTodoOrganization::Session
                                                                              : TopicTodoOrganization::DueDate;
    seededFromEntries_ = hasEntries();
}

// Returns a copy, which stays usable after the projection is replaced.
std::optional<TopicTodoEntry> TopicTodosTabModel::entry(const QString &key) const {
    if (!projection_) return std::nullopt;
    for (const TopicTodoEntry &e : projection_->entries())
        if (e.key == key) return e;
    return std::nullopt;
}

// The loading flag is not part of items_, so announcing the change is enough and no rebuild is
// needed.
void TopicTodosTabModel::setLoading(bool loading) {
    if (loading_ == loading) return;
    loading_ = loading;
    emit changed();
}

void TopicTodosTabModel::setReadOnly(bool readOnly) {
    if (readOnly_ == readOnly) return;
    readOnly_ = readOnly;
    rebuild();  // rows offer the export only when not read-only
}

void TopicTodosTabModel::setOwnerName(const QString &ownerName) {
    if (ownerName_ == ownerName) return;
    ownerName_ = ownerName;
    emit changed();
}

QString TopicTodosTabModel::organization() const {
    return organization_ == TopicTodoOrganization::Session ? QStringLiteral("session") : QStringLiteral("dueDate");
}

// The text is composed at each call from the current language. An owner name made only of spaces
// counts as none and gives the general notice.
QString TopicTodosTabModel::readOnlyNotice() const {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    const QString owner = ownerName_.trimmed();
    if (owner.isEmpty()) return t.topicTodosSharedReadOnlyState();
    return t.sharedBy() + u' ' + owner + QStringLiteral(" - ") + t.viewOnly();
}

void TopicTodosTabModel::chooseOrganization(const QString &organization) {
    // Every string other than session selects the due-date grouping.
    organization_ = organization == u"session" ? TopicTodoOrganization::Session : TopicTodoOrganization::DueDate;
    // Set even when the choice equals the current grouping, so that later projections no longer
    // seed it.
    userChose_ = true;
    rebuild();
}

void TopicTodosTabModel::toggleCompleted() {
    showCompleted_ = !showCompleted_;
    rebuild();
}

std::optional<QString> TopicTodosTabModel::keyOfTodoId(const QString &todoId) const {
    if (!projection_) return std::nullopt;
    for (const TopicTodoEntry &e : projection_->entries())
        if (rowId(e) == todoId) return e.key;
    return std::nullopt;
}

void TopicTodosTabModel::toggleTodo(const QString &todoId, bool completed) {
    // Checked here as well as in the view, because QML can invoke these actions directly. The
    // signal carries the wanted state rather than a flip.
    if (readOnly_) return;
    if (const auto key = keyOfTodoId(todoId)) emit toggleRequested(*key, completed);
}

void TopicTodosTabModel::updateTodo(const QString &todoId, const QString &text, const QString &dueDate) {
    if (readOnly_) return;
    if (const auto key = keyOfTodoId(todoId)) emit updateRequested(*key, text, dueDate);
}

void TopicTodosTabModel::deleteTodo(const QString &todoId) {
    if (readOnly_) return;
    if (const auto key = keyOfTodoId(todoId)) emit deleteRequested(*key);
}

void TopicTodosTabModel::exportTodo(const QString &todoId) {
    if (readOnly_) return;
    const auto key = keyOfTodoId(todoId);
    if (!key || exporting_.contains(*key)) return;
    const auto found = entry(*key);
    // keyOfTodoId() also resolves placeholder ids, so the entry itself must be asked whether it
    // has a real id.
    if (found && found->todoId) emit exportRequested(*key);
}

void TopicTodosTabModel::setExporting(const QString &entryKey, bool exporting) {
    // Nothing to do when the mark already stands as asked, which spares a rebuild. Marks are held
    // by entry key and so outlast a change of projection.
    if (exporting == exporting_.contains(entryKey)) return;
    if (exporting) exporting_.insert(entryKey);
    else exporting_.remove(entryKey);
    rebuild();
}

void TopicTodosTabModel::rebuild() {
    items_.clear();
    if (projection_) {
        const AppLocalizations t = LocalizationManager::currentOrEnglish();
        const QString locale = projection_->localeName();
        const language_tables::LocalDateFormatter thisYear(locale, "MMMd");
        const language_tables::LocalDateFormatter otherYear(locale, "yMMMd");
        // The year comes from the projection's own today, so date texts agree with its sections.
        // In December, a to-do due in January is shown with its year.
        const int year = projection_->today().date().year();
        const auto row = [&](const TopicTodoEntry &e, bool showSessionTitle) {
            QString dueText;
            if (e.resolvedDueDate) dueText = (e.resolvedDueDate->date().year() == year ? thisYear : otherYear).format(*e.resolvedDueDate);
            // dueText is for display and stays empty when the date could not be resolved, while
            // dueDate passes on the raw text. Comparing is_exported with JSON true makes a
            // missing, null or string value read as not exported instead of throwing.
            const QVariantMap todo{{"key", e.key},
                                   {"id", rowId(e)},
                                   {"text", QString::fromStdString(e.todo.value("text", std::string()))},
                                   {"completed", e.completed},
                                   {"dueText", dueText},
                                   {"dueDate", e.rawDueDate.value_or(QString())},
                                   {"exported", e.todo.value("is_exported", nlohmann::ordered_json()) == nlohmann::ordered_json(true)},
                                   {"exporting", exporting_.contains(e.key)}};
            return QVariantMap{{"type", "row"},
                               {"key", e.key},
                               {"todo", todo},
                               {"canExport", !readOnly_ && e.todoId.has_value()},
                               {"sessionTitle", showSessionTitle ? displaySessionTitle(e.sessionTitle, e.sessionId, t) : QString()},
                               {"objectName", QStringLiteral("topic-todo-") + e.key}};
        };
        const auto toggle = [&] {
            const int count = projection_->completedCount();
            return QVariantMap{{"type", "toggle"},
                               {"count", count},
                               {"expanded", showCompleted_},
                               {"label", showCompleted_ ? t.topicTodosHideCompleted(count) : t.topicTodosShowCompleted(count)}};
        };
        bool toggleAdded = false;
        for (const TopicTodoSection &section : projection_->sections(organization_, showCompleted_)) {
            if (section.kind == TopicTodoSectionKind::Completed) {
                // The toggle goes above the completed rows, and once only, however many completed
                // sections follow.
                if (!toggleAdded) items_.push_back(toggle());
                toggleAdded = true;
                for (const TopicTodoEntry &e : section.entries) items_.push_back(row(e, true));
                continue;
            }
            // Session sections share one kind, so the session id tells their object names apart:
            // id s1 gives TopicTodoSectionKind.session-s1.
            const QString suffix = QStringLiteral("TopicTodoSectionKind.") + kindName(section.kind) + u'-' + section.sessionId;
            items_.push_back(QVariantMap{{"type", "header"},
                                         {"kind", kindName(section.kind)},
                                         {"sessionId", section.sessionId},
                                         {"title", sectionTitle(section, t)},
                                         {"count", int(section.entries.size())},
                                         {"objectName", QStringLiteral("topic-todos-section-") + suffix},
                                         {"countObjectName", QStringLiteral("topic-todos-section-count-") + suffix}});
            // Under a session header the rows leave the session title empty, since the header
            // already shows it.
            for (const TopicTodoEntry &e : section.entries) items_.push_back(row(e, section.kind != TopicTodoSectionKind::Session));
        }
        // When no completed section was returned, the toggle closes the list so that the hidden
        // to-dos can still be revealed.
        if (projection_->completedCount() > 0 && !toggleAdded) items_.push_back(toggle());
    }
    emit changed();
}
