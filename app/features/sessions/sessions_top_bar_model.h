#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The session store and the live session as the Sessions screen's top bars read them.
class SessionsTopBarSource {
public:
    virtual ~SessionsTopBarSource() = default;
    virtual std::optional<qint64> totalSessionCount() const = 0;
    virtual int filteredLoadedCount() const = 0;
    // Whether the loaded list holds every session of the account (no further pages anywhere).
    virtual bool holdsWholeHistory() const = 0;
    virtual bool sessionPaused() const = 0;
    // Calls `onChange` whenever the store's list, filter, loading state or total changes while
    // `context` lives.
    virtual std::vector<QMetaObject::Connection> watch(QObject *context, std::function<void()> onChange) = 0;
    // Calls `onChange` whenever the store takes a new filter (not a new sort) while `context` lives.
    virtual QMetaObject::Connection watchFilter(QObject *context, std::function<void()> onChange) = 0;
};

// What the Sessions screen's top bars show beside the screen's own state: the session count of the
// title, the import menu and the session actions menu (built when it opens, so that the entry that
// clears a paused session follows the pause of that moment).
class SessionsTopBarModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int sessionCount READ sessionCount NOTIFY changed)
    // The account's total once known (never below the sessions listed), else the loaded sessions
    // that pass the filter. It is a lower bound while the total is unknown and the list may lack
    // sessions.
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
    // The source the bars the QML engine makes read (none: no sessions, nothing paused).
    static void setAppSource(std::shared_ptr<SessionsTopBarSource> source);

    explicit SessionsTopBarModel(QObject *parent = nullptr);
    explicit SessionsTopBarModel(std::shared_ptr<SessionsTopBarSource> source, QObject *parent = nullptr);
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
    std::shared_ptr<SessionsTopBarSource> source_;
    std::vector<QMetaObject::Connection> watches_;
};
