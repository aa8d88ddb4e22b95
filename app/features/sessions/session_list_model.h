#pragma once

#include <memory>
#include <optional>

#include "features/sessions/session_list_entries.h"

#include <QAbstractListModel>
#include <QString>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <vector>

// The entries of the Sessions screen's list, top to bottom, for one ListView: the tiles on top,
// year headings or day headers, the stored sessions' tiles and the paging footers. The screen
// fills it; a change of selection, ticks or the finish flash only updates the rows' states.
class SessionListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        KindRole = Qt::UserRole + 1,  // "processing", "live", "remote", "year", "day", "session", "loadMore", "loadingMore"
        TitleRole,                    // a tile's shown title; the processing tile's step
        MetaRole,                     // a stored tile's meta line
        SessionRole,                  // the session map (stored, live and remote tiles)
        IdentifierRole,
        HeadingRole,                  // a year heading's or a day header's text
        DayRole,                      // a day header's day, "yyyy-MM-dd"
        ExpandedRole,
        IsOpenRole,
        IsCheckedRole,
        IsCurrentRole,
        FlashingRole,
        PausedRole,                   // the live tile's session is paused
        HasAudioRole,                 // the stored session has a recording
        IsSharedRole,                 // the stored session was shared with the user ("is_shared")
        SharedByRole,                 // who shared it: the share's owner name, "someone" without one; "" for none
        AudioCloudKeysRole,           // the session's keys of an iCloud copy of its recording (a small map)
    };

    struct Row {
        session_list::EntryKind kind = session_list::EntryKind::Session;
        QString title;
        QString meta;
        // Shared with the screen's composed rows, not copied; handed to QML as a map only when a
        // delegate reads it.
        std::shared_ptr<const nlohmann::ordered_json> session;
        QString identifier;
        QString heading;
        QString day;
        bool expanded = false;
        bool isOpen = false;
        bool isChecked = false;
        bool isCurrent = false;
        bool flashing = false;
        bool paused = false;
        // A session a teammate shared (its heading names the owner).
        bool teammate = false;
    };

    explicit SessionListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(rows_.size()); }
    // The session map of an entry, read by a tile only when it needs it (a deletion), so that
    // making a tile converts no map.
    Q_INVOKABLE QVariantMap sessionAt(int row) const;
    const std::vector<Row> &rows() const { return rows_; }

    // Replaces every entry. Entries that differ in kind or identity replace the old ones row by row
    // (the list keeps its delegates) and `entriesReplaced` follows; else only what changed is
    // reported, so that delegates keep their state (a swipe, a glint).
    void setRows(std::vector<Row> rows);
    // Marks the stored session tile of `identifier` as the open one (none for nullopt); only the
    // tiles whose mark changed are reported.
    void setOpenSession(const std::optional<QString> &identifier);

signals:
    void countChanged();
    // The entries now stand for other sessions or kinds: the list shows its top again.
    void entriesReplaced();

private:
    std::vector<Row> rows_;
};

// The role name of an entry kind.
QString sessionListKindName(session_list::EntryKind kind);
