#pragma once

#include "core/models/highlight.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

class HighlightController;

// One row of the expanded sidebar's highlights list.
struct SidebarHighlightRow {
    QString id;         // the highlight's local id, empty when it has none
    QString title;
    bool open = false;  // the selected highlight while the highlights page shows
    bool operator==(const SidebarHighlightRow &) const = default;
};

// The rows of `highlights` (at most `maxRows`, in list order) given the selected highlight and
// whether the highlights page is the current page.
std::vector<SidebarHighlightRow> sidebarHighlightRows(const std::vector<Highlight> &highlights,
                                                      const std::optional<Highlight> &selected, bool sectionSelected,
                                                      int maxRows);

// The highlights section of the expanded sidebar over the highlight store: at most 50 rows,
// newest capture first, the open row, and the taps that select a highlight or show the page with
// none selected.
class SidebarHighlightList : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // {id, title, open} per row, at most `kMaxRows`.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    // A highlight is selected (the section's header then does not show selected).
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY changed)
    // The highlights page is the current page.
    Q_PROPERTY(bool sectionSelected READ sectionSelected WRITE setSectionSelected NOTIFY changed)
public:
    static constexpr int kMaxRows = 50;

    explicit SidebarHighlightList(QObject *parent = nullptr);

    QVariantList rows() const { return rows_; }
    // Row `index` alone (none out of range): a row's delegate reads only its own row, not the whole
    // list. `count` shares the rows' signal, so a binding that reads it reads the row again on
    // every change.
    Q_INVOKABLE QVariant rowAt(int index) const { return index >= 0 && index < rows_.size() ? rows_[index] : QVariant(); }
    int count() const { return int(rows_.size()); }
    bool hasSelection() const;
    bool sectionSelected() const { return sectionSelected_; }
    void setSectionSelected(bool selected);

    // Opens row `index` on the highlights page.
    Q_INVOKABLE void tap(int index);
    // Shows the highlights page with no highlight selected.
    Q_INVOKABLE void showSection();

signals:
    void changed();

private:
    void bind();
    void refresh();

    QPointer<HighlightController> store_;
    QVariantList rows_;
    bool sectionSelected_ = false;
};
