#pragma once

#include "features/sessions/session_context_editor_state.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

// Opens the context editor: for a new context (the list's add button, the start sheet's "Create new
// context") or for a saved one. It prepares the editor's state and asks the views to show it; the
// view that claims it closes when the state finishes. One editor at a time: a request while one is
// shown is answered with none.
class SessionContextEditors : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *current READ currentObject NOTIFY currentChanged)
public:
    // Refuses null neighbours; every editor it opens gets them.
    explicit SessionContextEditors(std::shared_ptr<SessionContextEditorNeighbours> neighbours, QObject *parent = nullptr);

    QObject *currentObject() const { return current_; }

    Q_INVOKABLE void openNew();
    // Nothing when no saved context has `id`.
    Q_INVOKABLE void openEdit(const QString &id);
    // Shows the editor and completes when it ends: the id of a context it created, or none.
    QCoro::Task<std::optional<QString>> open(std::optional<SessionContext> editing);

signals:
    void currentChanged();
    // A view shows `state` (owned here) until it finishes.
    void dialogRequested(QObject *state);

private:
    std::shared_ptr<SessionContextEditorNeighbours> neighbours_;
    QPointer<SessionContextEditorState> current_;
};

// The App's editor opener (lives as long as the process).
SessionContextEditors &sessionContextEditors();
