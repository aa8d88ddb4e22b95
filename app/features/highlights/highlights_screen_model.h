#pragma once

#include "core/models/highlight.h"
#include "features/highlights/highlight_rows_model.h"
#include "features/topics/ports.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The highlights page: the user's highlights flat, by session or by topic, the selection shown in
// the detail card (or the compact layout's sheet), and the share, delete and navigation of the
// detail panel. The grouping, the open accordions and the card that fades out live here as long
// as the page does; the list, its loading flag and the selection belong to the highlight store.
class HighlightsScreenModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The number of highlights, whatever the mode shows.
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    // One of GroupMode; switching back finds the accordions as they were left.
    Q_PROPERTY(int groupMode READ groupMode WRITE setGroupMode NOTIFY changed)
    // {value, label} of the three modes, in menu order.
    Q_PROPERTY(QVariantList groupModes READ groupModes CONSTANT)
    // The current mode's rows, accordion contents flattened under their headers:
    //   {kind: "highlight", index, title, timeLabel, selected, depth}
    //   {kind: "session", key, title, timeLine, count, expanded, hasAudio, nested, topicKey,
    //    topicName, topicColor, hasTopic, known}
    //   {kind: "topic", key, title, description, count, expanded, color, iconName, known}
    Q_PROPERTY(HighlightRowsModel *rowModel READ rowModel CONSTANT)
    // The window is phone sized: rows open the detail sheet, no card beside the list.
    Q_PROPERTY(bool compact READ compact WRITE setCompact NOTIFY changed)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY changed)
    // The card beside the list is on screen: shown for the selection, or fading out after it.
    Q_PROPERTY(bool cardPresent READ cardPresent NOTIFY changed)
    // The shown highlight's panel: {title, timeLabel, mainIdea, quote, insight (placeholders when
    // empty), sessionTitle, sessionHasAudio, hasTopic, topicName, topicColor, shareText}.
    Q_PROPERTY(QVariantMap detail READ detail NOTIFY changed)
    // Placement of the master-detail body for `bodyWidth`: the list's x and width and the card's
    // width and right inset (24 further right while it fades out).
    Q_PROPERTY(double bodyWidth READ bodyWidth WRITE setBodyWidth NOTIFY changed)
    Q_PROPERTY(double listX READ listX NOTIFY changed)
    Q_PROPERTY(double listWidth READ listWidth NOTIFY changed)
    Q_PROPERTY(double cardWidth READ cardWidth NOTIFY changed)
    Q_PROPERTY(double cardRightInset READ cardRightInset NOTIFY changed)
    // The reading sizes of the rows and sections for the window's width and the reading scale.
    Q_PROPERTY(double windowWidth READ windowWidth WRITE setWindowWidth NOTIFY changed)
    Q_PROPERTY(double textScale READ textScale WRITE setTextScale NOTIFY changed)
    Q_PROPERTY(double bodySize READ bodySize NOTIFY changed)
    Q_PROPERTY(double metaSize READ metaSize NOTIFY changed)
public:
    enum GroupMode { Highlights = 0, Sessions = 1, Topics = 2 };
    Q_ENUM(GroupMode)
    using SessionMap = nlohmann::ordered_json;

    // What the page reads and does elsewhere in the App; the shell makes the App's, tests script
    // their own.
    class Sources {
    public:
        virtual ~Sources() = default;
        virtual std::vector<Highlight> highlights() = 0;  // newest capture first
        virtual bool isLoading() = 0;
        virtual std::optional<Highlight> selected() = 0;
        virtual void select(std::optional<Highlight> highlight) = 0;
        // Starts a load, or joins the one running for the same user.
        virtual void reload() = 0;
        // Starts deleting one highlight; its failure is the store's to log.
        virtual void remove(Highlight highlight) = 0;
        virtual std::vector<SessionMap> sessions() = 0;  // the in-memory session list
        virtual std::vector<topics::ListedTopic> topics() = 0;
        virtual QString language() = 0;  // the interface language's code
        // Selects the session (scrolled to) and shows the sessions page.
        virtual void showSession(SessionMap session) = 0;
        // Selects the topic, with the session to open in it, and shows the topics page.
        virtual void showTopic(topics::ListedTopic topic, std::optional<QString> sessionKey) = 0;
        virtual void copyText(QString text) = 0;
        virtual void successToast(QString title, QString text) = 0;
        // Calls `changed` in `context` whenever the list, the loading flag, the selection or the
        // session list changes.
        virtual void watch(QObject *context, std::function<void()> changed) = 0;
    };
    // The App's services (made by the shell).
    static std::shared_ptr<Sources> appSources();

    explicit HighlightsScreenModel(QObject *parent = nullptr);
    explicit HighlightsScreenModel(std::shared_ptr<Sources> sources, QObject *parent = nullptr);

    int count() const { return int(highlights_.size()); }
    bool isLoading() const { return loading_; }
    int groupMode() const { return int(mode_); }
    void setGroupMode(int mode);
    QVariantList groupModes() const;
    HighlightRowsModel *rowModel() const { return rowModel_; }
    const QVariantList &rows() const { return rowModel_->rows(); }
    bool compact() const { return compact_; }
    void setCompact(bool compact);
    bool hasSelection() const { return selected_.has_value(); }
    bool cardPresent() const { return shown().has_value(); }
    QVariantMap detail() const { return detail_; }
    double bodyWidth() const { return bodyWidth_; }
    void setBodyWidth(double width);
    double windowWidth() const { return windowWidth_; }
    void setWindowWidth(double width);
    double textScale() const { return textScale_; }
    void setTextScale(double scale);
    double bodySize() const;
    double metaSize() const;
    double listX() const;
    double listWidth() const;
    double cardWidth() const;
    double cardRightInset() const;

    // The tap on a row: the selected highlight's row closes its card (wide layouts); any other row
    // is selected, and in the compact layout its sheet opens.
    Q_INVOKABLE void tapHighlight(int index);
    // Opens or closes an accordion: kind "topic", "session" or "nested" (key topic ":" session).
    Q_INVOKABLE void toggleGroup(const QString &kind, const QString &key);
    Q_INVOKABLE void refresh();
    // After the user confirmed: clears the selection, then starts deleting the shown highlight.
    Q_INVOKABLE void deleteShown();
    // Copies the shown highlight's share text and confirms with a toast.
    Q_INVOKABLE void shareShown();
    // The detail panel's session tag and topic badge.
    Q_INVOKABLE void openShownSession();
    Q_INVOKABLE void openShownTopic();
    // The accordions' links.
    Q_INVOKABLE void openSession(const QString &sessionKey);
    Q_INVOKABLE void openTopic(const QString &topicKey);
    // The card's fade-out ended: a card still unselected is dropped.
    Q_INVOKABLE void dropFadedCard();

    // The keys of the open accordions of each mode.
    const QSet<QString> &expandedSessions() const { return expandedSessions_; }
    const QSet<QString> &expandedTopics() const { return expandedTopics_; }
    const QSet<QString> &expandedNestedSessions() const { return expandedNested_; }

signals:
    void changed();
    // The compact layout's detail sheet is to open for the selection.
    void detailSheetRequested();

private:
    void reread();
    void rebuild();
    void ensureFirstAccordionExpanded();
    std::optional<Highlight> shown() const { return selected_ ? selected_ : lastShown_; }
    QVariantMap highlightRow(int index, int depth) const;
    QVariantMap sessionRow(const QString &key, const std::vector<int> &group, bool nested, const QString &topicKey) const;

    std::shared_ptr<Sources> sources_;
    std::vector<Highlight> highlights_;
    std::vector<SessionMap> sessions_;
    std::vector<topics::ListedTopic> topics_;
    bool loading_ = false;
    std::optional<Highlight> selected_;
    std::optional<Highlight> lastShown_;
    GroupMode mode_ = Highlights;
    QSet<QString> expandedSessions_;
    QSet<QString> expandedTopics_;
    QSet<QString> expandedNested_;
    bool firstRead_ = true;
    bool compact_ = false;
    double bodyWidth_ = 0;
    double windowWidth_ = 1000;
    double textScale_ = 1;
    HighlightRowsModel *rowModel_;
    QVariantMap detail_;
};
