#pragma once

// Behaviour of CustomDropdown: open and closed state, the search query and the visible items,
// picking (enabled items only), the keyboard's current item, selection by value and the placement
// of the open list.

#include "ui/controls/dropdown_placement.h"

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class DropdownController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    // Search texts of the items (their labels unless the caller gives other texts).
    Q_PROPERTY(QStringList searchTexts READ searchTexts WRITE setSearchTexts NOTIFY itemsChanged)
    // One flag per item; a missing flag means enabled.
    Q_PROPERTY(QVariantList enabledFlags READ enabledFlags WRITE setEnabledFlags NOTIFY itemsChanged)
    Q_PROPERTY(QVariantList alwaysShownFlags READ alwaysShownFlags WRITE setAlwaysShownFlags NOTIFY itemsChanged)
    // No search box below 0 (the default).
    Q_PROPERTY(int searchThreshold READ searchThreshold WRITE setSearchThreshold NOTIFY itemsChanged)
    Q_PROPERTY(bool searchShown READ searchShown NOTIFY itemsChanged)
    Q_PROPERTY(QVariantList visibleIndexes READ visibleIndexes NOTIFY visibleChanged)
    Q_PROPERTY(bool noMatches READ noMatches NOTIFY visibleChanged)
    // Index of the item equal to the caller's value, -1 when none; where the keyboard starts.
    Q_PROPERTY(int selectedIndex READ selectedIndex WRITE setSelectedIndex NOTIFY selectedIndexChanged)
    // The item the keyboard is on while the list is open (an index into the items), else -1.
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentIndexChanged)
public:
    explicit DropdownController(QObject *parent = nullptr);

    bool isOpen() const { return open_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    QString query() const { return query_; }
    void setQuery(const QString &query);
    QStringList searchTexts() const { return searchTexts_; }
    void setSearchTexts(const QStringList &texts);
    QVariantList enabledFlags() const { return enabledFlags_; }
    void setEnabledFlags(const QVariantList &flags);
    QVariantList alwaysShownFlags() const { return alwaysShownFlags_; }
    void setAlwaysShownFlags(const QVariantList &flags);
    int searchThreshold() const { return searchThreshold_; }
    void setSearchThreshold(int threshold);
    bool searchShown() const { return dropdownShowsSearch(int(searchTexts_.size()), searchThreshold_); }
    QVariantList visibleIndexes() const;
    bool noMatches() const;
    Q_INVOKABLE bool isItemEnabled(int index) const;
    int selectedIndex() const { return selectedIndex_; }
    void setSelectedIndex(int index);
    int currentIndex() const { return currentIndex_; }

    // Items are compared by value: equal texts, numbers, dates, and records with equal fields.
    Q_INVOKABLE static bool sameValue(const QVariant &a, const QVariant &b);
    // The index of the first of `items` equal to `value`, -1 when none.
    Q_INVOKABLE static int indexOfValue(const QVariantList &items, const QVariant &value);

    // A tap on the field: opens a closed, enabled field; closes an open one.
    Q_INVOKABLE void toggle();
    Q_INVOKABLE void close();
    // A tap on the row of item `index`: an enabled item is reported through picked() and the list
    // closes; a disabled item only closes the list.
    Q_INVOKABLE void pick(int index);
    // Moves the current item by `step` visible rows (negative: up), skipping disabled ones; stays
    // put when no enabled row lies that way.
    Q_INVOKABLE void moveCurrent(int step);
    // Picks the current item, if any.
    Q_INVOKABLE void pickCurrent();
    // Placement of the open list: {above, maxHeight, estimatedHeight}.
    Q_INVOKABLE QVariantMap place(double windowHeight, double fieldTop, double fieldHeight, double bottomInset = 0,
                                  double safeTop = 0, double safeBottom = 0) const;

signals:
    void openChanged();
    void enabledChanged();
    void queryChanged();
    void itemsChanged();
    void visibleChanged();
    void picked(int index);
    void selectedIndexChanged();
    void currentIndexChanged();
    // The list opened with a search box: keyboard focus belongs in it.
    void searchFocusRequested();

private:
    bool open_ = false;
    bool enabled_ = true;
    QString query_;
    QStringList searchTexts_;
    QVariantList enabledFlags_;
    QVariantList alwaysShownFlags_;
    int searchThreshold_ = -1;
    int selectedIndex_ = -1;
    int currentIndex_ = -1;

    void setCurrentIndex(int index);
    // The selected item when it is visible and enabled, else the first visible enabled one.
    void resetCurrent();
    // After the items or the query change: a current item that is gone or disabled is replaced.
    void keepCurrentValid();
};
