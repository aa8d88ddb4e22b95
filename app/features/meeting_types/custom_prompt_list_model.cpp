/*
 * Presents the controller's prompts as rows for QML and passes the user's actions back to it.
 * Actions never edit rows_ directly: the controller writes and reloads, its promptsChanged signal
 * runs sync(), and sync() turns the difference into row operations. submitNew() and saveEdit()
 * start the coroutines add() and edit(), which report failures to the user in two ways, through
 * errorText for a new prompt and through a toast for an edit.
 */
#include "features/meeting_types/custom_prompt_list_model.h"

#include "features/meeting_types/custom_prompt_controller.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <algorithm>
#include <stdexcept>

CustomPromptListModel::CustomPromptListModel(QObject *parent) : CustomPromptListModel(appNeighbours(), parent) {}

CustomPromptListModel::CustomPromptListModel(std::shared_ptr<CustomPromptListNeighbours> neighbours, QObject *parent)
    : QAbstractListModel(parent), neighbours_(std::move(neighbours)) {
    if (!neighbours_) throw std::invalid_argument("CustomPromptListModel needs its neighbours");
    controller_ = neighbours_->controller();
    // controller_ is set only in this constructor, so a model built before there is a controller
    // stays empty and reports loading for its whole life.
    if (!controller_) return;
    connect(controller_, &CustomPromptController::promptsChanged, this, &CustomPromptListModel::sync);
    connect(controller_, &CustomPromptController::isLoadingChanged, this, &CustomPromptListModel::isLoadingChanged);
    // The controller may have loaded its list before this model was made, and no further signal
    // would announce that.
    sync();
}

int CustomPromptListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant CustomPromptListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const CustomPrompt &p = rows_[size_t(index.row())];
    switch (role) {
    case IdRole: return p.id;
    case TextRole:
    case Qt::DisplayRole: return p.prompt;
    default: return {};
    }
}

QHash<int, QByteArray> CustomPromptListModel::roleNames() const { return {{IdRole, "promptId"}, {TextRole, "promptText"}}; }

bool CustomPromptListModel::isLoading() const { return !controller_ || controller_->isLoading(); }

// Brings the rows to the controller's list by removals, moves and inserts, so a row keeps its
// delegate (and an open editor) when the list is only reordered.
void CustomPromptListModel::sync() {
    if (!controller_) return;
    const std::vector<CustomPrompt> &next = controller_->prompts();
    const int before = int(rows_.size());
    // Goes from the last row to the first, so erasing a row doesn't shift the ones still to be
    // checked.
    for (int row = int(rows_.size()) - 1; row >= 0; --row) {
        const QString &id = rows_[size_t(row)].id;
        if (std::none_of(next.begin(), next.end(), [&](const CustomPrompt &p) { return p.id == id; })) {
            beginRemoveRows({}, row, row);
            rows_.erase(rows_.begin() + row);
            endRemoveRows();
        }
    }
    // After step i, rows 0 to i match the controller's list. For rows A, B, C and a new list C, A,
    // D, the loop above removes B, then C moves from 1 to 0, A is already in place and D is
    // inserted at 2.
    for (int i = 0; i < int(next.size()); ++i) {
        const auto found = std::find_if(rows_.begin() + i, rows_.end(), [&](const CustomPrompt &p) { return p.id == next[size_t(i)].id; });
        if (found == rows_.end()) {
            beginInsertRows({}, i, i);
            rows_.insert(rows_.begin() + i, next[size_t(i)]);
            endInsertRows();
            continue;
        }
        const int from = int(found - rows_.begin());
        if (from != i) {
            // The search started at i, so a move only ever goes up. Qt then takes the destination
            // as the plain row number; a downward move would need one more. The vector must change
            // between the begin and end calls.
            beginMoveRows({}, from, from, {}, i);
            CustomPrompt moved = std::move(*found);
            rows_.erase(found);
            rows_.insert(rows_.begin() + i, std::move(moved));
            endMoveRows();
        }
        if (!(rows_[size_t(i)] == next[size_t(i)])) {
            rows_[size_t(i)] = next[size_t(i)];
            // Naming no roles tells views that all of the row's data may have changed.
            emit dataChanged(index(i), index(i));
        }
    }
    // Compares totals, so one removal plus one insert, as in 3 rows before and 3 after, sends no
    // countChanged.
    if (int(rows_.size()) != before) emit countChanged();
}

void CustomPromptListModel::setAdding(bool adding) {
    if (adding_ == adding) return;
    adding_ = adding;
    emit addingChanged();
}

void CustomPromptListModel::setErrorText(QString text) {
    if (errorText_ == text) return;
    errorText_ = std::move(text);
    emit errorTextChanged();
}

void CustomPromptListModel::startAdding() { setAdding(true); }

void CustomPromptListModel::cancelAdding() {
    setAdding(false);
    setErrorText({});
}

// Uses the same check the controller applies before storing, so a text accepted here isn't
// rejected there.
QString CustomPromptListModel::validate(const QString &text) const { return CustomPrompt::validate(text).value_or(QString()); }

void CustomPromptListModel::submitNew(const QString &text) {
    fireAndForget(add(text), QStringLiteral("[CustomPrompts] Adding failed"), FailureLogLevel::Warning);
}

// On failure the add area stays open with the message, so the user can correct the text. Without a
// controller the call ends silently and promptAdded isn't sent.
QCoro::Task<void> CustomPromptListModel::add(QString text) {
    if (!controller_) co_return;
    QPointer<CustomPromptListModel> self(this);
    QString failure;
    try {
        QCoro::Task<void> adding = controller_->addPrompt(text);
        co_await std::move(adding);
    } catch (const CustomPromptValidationError &e) {
        failure = e.message();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // The card may have been closed during the wait, and the setters below would then touch a
    // destroyed model.
    if (!self) co_return;
    if (!failure.isEmpty()) {
        setErrorText(failure);
        co_return;
    }
    setAdding(false);
    setErrorText({});
    emit promptAdded();
}

void CustomPromptListModel::saveEdit(const QString &id, const QString &text) {
    fireAndForget(edit(id, text), QStringLiteral("[CustomPrompts] Saving an edit failed"), FailureLogLevel::Warning);
}

QCoro::Task<void> CustomPromptListModel::edit(QString id, QString text) {
    if (!controller_) co_return;
    const auto &prompts = controller_->prompts();
    const auto it = std::find_if(prompts.begin(), prompts.end(), [&](const CustomPrompt &p) { return p.id == id; });
    // The prompt may have been deleted while its editor was open; nothing is written and editSaved
    // isn't sent.
    if (it == prompts.end()) co_return;
    QPointer<CustomPromptListModel> self(this);
    QString failure;
    try {
        // The iterator points into the controller's own list, which the reload may replace. It is
        // used only for this call, which copies the prompt, and never after the wait.
        QCoro::Task<void> saving = controller_->updatePrompt(*it, text);
        co_await std::move(saving);
    } catch (const CustomPromptValidationError &e) {
        failure = e.message();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    if (!failure.isEmpty()) {
        // errorText belongs to the add area, so a failed edit is shown as a toast. The row stays
        // in edit mode because editSaved isn't sent.
        neighbours_->errorToast(QStringLiteral("Error"), QStringLiteral("Failed to update prompt: ") + failure);
        co_return;
    }
    emit editSaved(id);
}

void CustomPromptListModel::deletePrompt(const QString &id) {
    if (!controller_) return;
    fireAndForget(controller_->deletePrompt(id), QStringLiteral("[CustomPrompts] Deleting failed"), FailureLogLevel::Warning);
}

void CustomPromptListModel::dropRow(int from, int to) {
    if (!controller_) return;
    // Slots are counted with the dragged row still in place, while reorderPrompts() counts without
    // it. In A, B, C, D, dropping row 0 at slot 3 gives index 2 and B, C, A, D. Dropping a row at
    // the slot just below itself gives its own index, which reorderPrompts() ignores.
    const int target = from < to ? to - 1 : to;
    fireAndForget(controller_->reorderPrompts(from, target), QStringLiteral("[CustomPrompts] Reordering failed"),
                  FailureLogLevel::Warning);
}
