#pragma once

#include "core/models/custom_session_type.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPair>
#include <QSet>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace settings_ports {
class DashboardChoice;
}
class PickerVisibilityService;

// The checklist of one picker visibility dialog: which of the items are checked, a search over
// them, "Check all" / "Uncheck all", and a default entry that is always checked. Nothing is stored
// until Save, which hands the chosen set (or none, meaning all) to the caller's action.
class PickerVisibilityChecklist : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool searchable READ searchable CONSTANT)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
    // {id, label, icon, isDefault, checked} of the rows the search leaves, in item order.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
public:
    struct Input {
        QString title;
        QList<QPair<QString, QString>> items;  // id → label, in row order
        QHash<QString, QString> extraSearchText;
        bool searchable = false;
        QHash<QString, QString> icons;
        std::optional<QSet<QString>> initialSelection;  // none: all
        std::optional<QString> defaultId;
        // Called by Save with the chosen ids in item order, or none meaning all.
        std::function<void(std::optional<QStringList>)> onSave;
    };

    explicit PickerVisibilityChecklist(Input input, QObject *parent = nullptr);

    const QString &title() const { return input_.title; }
    bool searchable() const { return input_.searchable; }
    const QString &query() const { return query_; }
    void setQuery(const QString &query);
    QVariantList rows() const;
    QStringList visibleIds() const;
    bool canSave() const { return !checked_.isEmpty(); }
    bool isChecked(const QString &id) const { return checked_.contains(id); }
    bool allChosen() const { return all_; }
    // The default entry when it is among the items.
    std::optional<QString> lockedId() const;

    // Tapping a row or its box; the default row does not react.
    Q_INVOKABLE void toggle(const QString &id);
    Q_INVOKABLE void checkAll();
    Q_INVOKABLE void uncheckAll();
    // Save (when something is checked), then the dialog closes.
    Q_INVOKABLE void save();
    // Cancel, the close button, a tap outside: nothing is stored.
    Q_INVOKABLE void cancel();

signals:
    void changed();
    // The dialog is to close; emitted once.
    void finished();

private:
    bool hasItem(const QString &id) const;
    void finish();

    Input input_;
    QSet<QString> checked_;
    bool all_ = false;
    QString query_;
    bool finished_ = false;
};

// The two entry points: which session languages the start pickers show, and which session types
// the pickers show. Each prepares a checklist after the picker store has loaded (at most 3 s) and
// asks the view to present it; Save stores through the store for the user who opened it.
class PickerVisibilityDialogs : public QObject {
    Q_OBJECT
public:
    // What the dialogs read beyond themselves.
    class Neighbours {
    public:
        virtual ~Neighbours() = default;
        // Empty when signed out.
        virtual QString currentUid() = 0;
        // Null when there is none.
        virtual PickerVisibilityService *store() = 0;
        virtual settings_ports::DashboardChoice *dashboard() = 0;
        // The signed-in user's meeting language, when known.
        virtual std::optional<QString> meetingLanguage() = 0;
        // The user's custom session types.
        virtual QList<CustomSessionType> customTypes() = 0;
    };
    static constexpr int kLoadLimitMs = 3000;

    // Throws std::invalid_argument when `neighbours` is null.
    explicit PickerVisibilityDialogs(std::shared_ptr<Neighbours> neighbours, QObject *parent = nullptr);

    Q_INVOKABLE void showLanguages(const QString &defaultId = {});
    Q_INVOKABLE void showSessionTypes();
    // Both complete once the checklist was handed to the view (or nothing is shown).
    QCoro::Task<void> prepareLanguages(std::optional<QString> defaultId);
    QCoro::Task<void> prepareSessionTypes();

signals:
    // The view presents `checklist` (owned by this object until it finishes).
    void checklistReady(PickerVisibilityChecklist *checklist);

private:
    QCoro::Task<void> ensureLoaded();
    void present(PickerVisibilityChecklist::Input input);

    std::shared_ptr<Neighbours> env_;
};
