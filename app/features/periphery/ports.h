#pragma once

#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

// What the other features use of the periphery.
namespace periphery {

// The window's modal prompt view, as a feature asks the user one question through it.
class ModalPrompts {
public:
    virtual ~ModalPrompts() = default;
    // Whether a view that can show prompts is attached.
    virtual bool hasView() const = 0;
    // Shows the prompt of `kind` with `arguments`; answers the choice the view reports, or an
    // empty text when no view is attached, another prompt is open or the prompt was replaced.
    virtual QCoro::Task<QString> show(QString kind, QVariantMap arguments) = 0;
};

}  // namespace periphery
