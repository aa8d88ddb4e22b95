#pragma once

#include "core/models/custom_session_type.h"
#include "features/meeting_types/custom_session_type_dialog_state.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

// Opens the custom session type dialog: for a new type (the list's add button, a picker's
// "custom:create") or for a listed one (the list's edit button). It prepares the dialog's state and
// asks the view to show it; the view closes when the state finishes. One dialog at a time: a request
// while one is shown is answered with none and leaves the shown one as it is.
class CustomSessionTypeDialogs : public QObject {
    Q_OBJECT
    // The shown dialog's state, or null.
    Q_PROPERTY(QObject *current READ currentObject NOTIFY currentChanged)
public:
    // Refuses null neighbours.
    explicit CustomSessionTypeDialogs(std::shared_ptr<CustomSessionTypeDialogState::Neighbours> neighbours, QObject *parent = nullptr);

    CustomSessionTypeDialogState *current() const { return current_; }
    QObject *currentObject() const { return current_; }

    // A built-in type's display name as the dialog shows it (the id when it has none).
    Q_INVOKABLE QString baseTypeName(const QString &id) const;

    Q_INVOKABLE void openNew();
    // Nothing when no listed type has `id`.
    Q_INVOKABLE void openEdit(const QString &id);
    // Shows the dialog and completes when it ends: the created or edited type's id, or none.
    QCoro::Task<std::optional<QString>> open(std::optional<CustomSessionType> editing);

signals:
    void currentChanged();
    // The view shows `state` until it finishes (owned here).
    void dialogRequested(QObject *state);

private:
    std::shared_ptr<CustomSessionTypeDialogState::Neighbours> neighbours_;
    QPointer<CustomSessionTypeDialogState> current_;
};
