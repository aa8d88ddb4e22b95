#pragma once

#include <QAbstractListModel>
#include <QString>

#include <vector>

// The rows of the topics page (year dividers and topics) as a list model. A new list is applied as
// the smallest change the view can follow: rows that went are removed, a few rows that changed place
// are moved, new rows are inserted and rows whose content changed are reported; a reorder of many
// rows (a new sort) rebinds the rows in place, so the view keeps its delegates either way. A row
// never changes between a topic and another kind of row in place (the view draws each with a
// delegate of its own): a list in which one would replaces all rows.
class TopicsListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { KindRole = Qt::UserRole + 1, KeyRole, LabelRole, TopicIndexRole, NameRole, DescriptionRole, TopicColorRole, StarredRole, SessionsRole, TeamRole, RestrictedRole, CanEditRole, CanDeleteRole, CanPinRole,
                AccentRole, IconTextRole, IconIsEmojiRole, ActivityRole, SharedRole, SharedOwnerRole, SharedOwnerShortRole, ShareCountRole, SelectedRole,
                // The icon as each of the tile's two drawings takes it: the icon font's glyph (empty
                // for an emoji) and the emoji (empty for a glyph). Each changes as one value, so a
                // reused tile never hands one drawing the other's text on its way to a new topic.
                IconGlyphRole, IconEmojiRole };

    struct Item {
        // Stable identity across updates: the topic's ids, or the topic a divider heads.
        QString key;
        bool divider = false;
        // A group heading ("Team", "Personal") or the team list's error line instead of a topic.
        bool group = false, error = false;
        QString label;  // a divider's year, a heading's or the error line's text
        int topicIndex = -1;
        QString name, description, color, sessions;
        bool starred = false;
        // A team topic (`topicIndex` then indexes the team list), shown with the team badge.
        bool team = false, restricted = false;
        bool canEdit = true, canDelete = true, canPin = true;
        // The tile: its theme's colour ("#rrggbb"), icon, activity line, and share state (a topic
        // another user shared with this one and its owner as each layout names it; how many
        // people this user shared it with).
        QString accent, iconText, activity;
        bool iconIsEmoji = false;
        bool shared = false;
        QString sharedOwner, sharedOwnerShort;
        int shareCount = 0;
        bool selected = false;  // the open topic
        bool operator==(const Item &) const = default;
    };

    // More moves than this and the rows are rebound in place instead.
    static constexpr int kMaxMoves = 16;
    // How long the rows of a replaced list are kept before they are freed.
    static constexpr int kFreeReplacedDelayMs = 100;
    // A topic's row, as against a year divider, a group heading or the error line.
    static bool isTopicRow(const Item &item) { return !item.divider && !item.group && !item.error; }
    // The icon as the tile's two drawings take it: the icon font's glyph, or the emoji.
    static QString iconGlyph(const Item &item) { return item.iconIsEmoji ? QString() : item.iconText; }
    static QString iconEmoji(const Item &item) { return item.iconIsEmoji ? item.iconText : QString(); }

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(items_.size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<Item> &items() const { return items_; }
    void setItems(std::vector<Item> items);
    // The row of this key, -1 when none has it.
    Q_INVOKABLE int rowOfKey(const QString &key) const;

signals:
    // All rows have gone and the new ones come next (a new list in which a row would change
    // between a topic and another kind of row). A view that lays itself out now returns its
    // delegates to its reuse pools, so that the new rows take them instead of making new ones.
    void replacedRowsRemoved();
    // The new rows of such a list are in (a view that keeps its place finds it again now).
    void replacedRowsInserted();

private:
    void rebindInPlace(std::vector<Item> items);
    // Takes the first `count` rows of `items` where they differ from the shown ones and tells the
    // view which roles of which rows changed.
    void replaceChanged(std::vector<Item> &items, int count);

    std::vector<Item> items_;
};
