#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <nlohmann/json.hpp>

#include <optional>

class ActiveSessionController;
class DashboardController;
class SessionController;
class SessionHistoryController;

// One row of the expanded sidebar's sessions list.
struct SidebarSessionRow {
    QString id;          // the session's "id" as text
    QString title;       // the trimmed title; empty when missing (the row then reads "Untitled Session")
    bool live = false;   // the running or paused session: reads "Current Session" with a dot
    bool paused = false;
    bool open = false;   // the selected session while the sessions page shows
};

// What the sidebar matches a live session by: "firestore_id" when it is a non-empty text, else "id"
// as text.
QString sidebarSessionKey(const nlohmann::ordered_json &session);
// The row of `session` given the live session's identifier (none while no session is active), the
// paused flag, the selected session's id and whether the sessions page is the current page.
SidebarSessionRow sidebarSessionRow(const nlohmann::ordered_json &session, const std::optional<QString> &activeId,
                                    bool paused, const std::optional<QString> &selectedId, bool sectionSelected);

// The sessions section of the expanded sidebar over the session history store: at most 50 rows, the
// live row, the open row, and the taps that select a session or show the page with none selected.
class SidebarSessionList : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // {id, title, live, paused, open} per row, at most `kMaxRows`.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    // A session is selected (the section's header then does not show selected).
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY changed)
    // The sessions page is the current page.
    Q_PROPERTY(bool sectionSelected READ sectionSelected WRITE setSectionSelected NOTIFY changed)
public:
    static constexpr int kMaxRows = 50;

    explicit SidebarSessionList(QObject *parent = nullptr);

    QVariantList rows() const { return rows_; }
    // Row `index` alone (none out of range): a row's delegate reads only its own row, not the whole
    // list. `count` shares the rows' signal, so a binding that reads it reads the row again on
    // every change.
    Q_INVOKABLE QVariant rowAt(int index) const { return index >= 0 && index < rows_.size() ? rows_[index] : QVariant(); }
    int count() const { return int(rows_.size()); }
    bool hasSelection() const;
    bool sectionSelected() const { return sectionSelected_; }
    void setSectionSelected(bool selected);

    // Opens row `index` on the sessions page.
    Q_INVOKABLE void tap(int index);
    // Shows the sessions page with no session selected.
    Q_INVOKABLE void showSection();

signals:
    void changed();

private:
    void bind();
    // Rebuilds the rows; signals only when the rows or the selection flag differ from the last
    // signalled ones (true then).
    bool refresh();
    std::optional<QString> activeSessionId() const;

    QPointer<SessionHistoryController> store_;
    QPointer<SessionController> session_;
    QPointer<ActiveSessionController> active_;
    QVariantList rows_;
    bool signalledSelection_ = false;
    bool sectionSelected_ = false;
};
