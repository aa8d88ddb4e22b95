#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <vector>

// What the Sessions screen's top bars show beside the screen's own state: the session count of the
// title, the import menu and the session actions menu (built when it opens, so that the entry that
// clears a paused session follows the pause of that moment).
class SessionsTopBarModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int sessionCount READ sessionCount NOTIFY changed)
    // The count is the loaded sessions that pass the filter while the account's total is unknown and
    // the list may lack sessions.
    Q_PROPERTY(bool countIsLowerBound READ countIsLowerBound NOTIFY changed)
    // [{id, label, icon}] in menu order.
    Q_PROPERTY(QVariantList importMenuItems READ importMenuItems CONSTANT)
public:
    // One entry of the two menus: a value of the shared table, or a divider.
    struct MenuEntry {
        QString value;  // "" for a divider
        QString label;
        QString icon;
        bool isDivider() const { return value.isEmpty(); }
    };
    struct Environment {
        std::function<std::optional<qint64>()> totalSessionCount;
        std::function<int()> filteredLoadedCount;
        // Whether the loaded list holds every session of the account (no further pages anywhere).
        std::function<bool()> holdsWholeHistory;
        std::function<bool()> sessionPaused;
        // Calls `onChange` whenever the store's list, filter, loading state or total changes while
        // `context` lives.
        std::function<std::vector<QMetaObject::Connection>(QObject *context, std::function<void()> onChange)> watch;
        // Calls `onChange` whenever the store takes a new filter (not a new sort) while `context` lives.
        std::function<QMetaObject::Connection(QObject *context, std::function<void()> onChange)> watchFilter;
    };
    static void setAppEnvironment(Environment environment);

    explicit SessionsTopBarModel(QObject *parent = nullptr);
    explicit SessionsTopBarModel(Environment environment, QObject *parent = nullptr);
    ~SessionsTopBarModel() override;

    // Meeting-history import ("From Granola or Krisp") is offered on the desktop platform.
    static bool meetingHistoryImportSupported();
    static std::vector<MenuEntry> importMenu(bool meetingHistorySupported);
    static std::vector<MenuEntry> sessionActionsMenu(bool sessionPaused, bool meetingHistorySupported);

    int sessionCount() const;
    bool countIsLowerBound() const;
    QVariantList importMenuItems() const;
    // The session actions menu as it is now: [{id, label, icon, divider}].
    Q_INVOKABLE QVariantList sessionActionsMenuEntries() const;

signals:
    void changed();
    // The store took a new filter: the bars leave multi-select mode.
    void sessionFilterChanged();

private:
    Environment env_;
    std::vector<QMetaObject::Connection> watches_;
};
