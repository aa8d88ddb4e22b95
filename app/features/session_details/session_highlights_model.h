#pragma once

// The Highlights tab of the session details overlay: the shown session's highlights, newest
// capture first, the selected one (the newest when none is), the texts the list and the detail
// panel show, copy and the confirmed delete. The labels and texts are the highlights feature's own
// (highlight_presentation.h); this model only picks and orders them for one session.
#include "core/models/highlight.h"

#include <nlohmann/json.hpp>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

class SessionDetailsSources;

class SessionHighlightsModel : public QObject {
    Q_OBJECT
    // One map per highlight: "title" (the title, else the main idea), "timeLabel" (the list's
    // whole minutes, "1m"–"999m"), "detailTimeLabel" ("mm:ss"), "selected".
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY changed)
    // The selected highlight: "title", "timeLabel", "mainIdea", "quote", "insight" (the last three
    // with their "not available" texts); empty when none is selected.
    Q_PROPERTY(QVariantMap detail READ detail NOTIFY changed)
public:
    using Json = nlohmann::ordered_json;
    // `shownSession` gives the session map shown now; `share` copies a text with the screen's
    // success toast. Call refresh() when the shown session changes.
    SessionHighlightsModel(SessionDetailsSources *sources, std::function<const Json &()> shownSession,
                           std::function<void(const QString &)> share, QObject *parent = nullptr);

    // Reads the list again from the highlight controller; selects the newest when none is selected.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void select(int row);
    // Copies the selected highlight's title, a blank line and its main idea, with the success toast.
    Q_INVOKABLE void copySelected();
    // The confirmed delete: starts the deletion without waiting and clears the selection at once.
    Q_INVOKABLE void deleteSelected();

    const std::vector<Highlight> &highlights() const { return highlights_; }
    const std::optional<Highlight> &selected() const { return selected_; }
    QVariantList rows() const;
    int count() const { return int(highlights_.size()); }
    bool hasSelection() const { return selected_.has_value(); }
    QVariantMap detail() const;
    // A list item is marked when both have an id and the ids match, or both a cloud id that matches.
    bool isSelected(const Highlight &highlight) const;

signals:
    void changed();

private:
    QPointer<SessionDetailsSources> sources_;
    std::function<const Json &()> shownSession_;
    std::function<void(const QString &)> share_;
    std::vector<Highlight> highlights_;
    std::optional<Highlight> selected_;
};
