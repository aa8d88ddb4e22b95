/*
 * Holds the state of the highlights page and turns it into flat rows and one detail map for QML.
 * Data comes in through reread, which copies everything from the sources and ends in rebuild;
 * rebuild fills the row model and the detail map, then signals the change. User actions either
 * alter the open groups and rebuild, or go to the sources. Row indexes point into highlights_ and
 * hold only until the next reread.
 */
#include "features/highlights/highlights_screen_model.h"

#include "features/highlights/highlight_presentation.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "ui/theme/reading_scale_service.h"

#include <stdexcept>

using namespace highlight_view;

namespace {

// Nested sessions are remembered per topic under this joined key, and toggleGroup expects the same
// joined form for the kind "nested".
QString nestedKey(const QString &topicKey, const QString &sessionKey) { return topicKey + u':' + sessionKey; }

const char *modeName(HighlightsScreenModel::GroupMode mode) {
    switch (mode) {
    case HighlightsScreenModel::Sessions: return "By Session";
    case HighlightsScreenModel::Topics: return "By Topic";
    case HighlightsScreenModel::Highlights: break;
    }
    return "Highlights";
}

}  // namespace

HighlightsScreenModel::HighlightsScreenModel(QObject *parent) : HighlightsScreenModel(appSources(), parent) { }

HighlightsScreenModel::HighlightsScreenModel(std::shared_ptr<Sources> sources, QObject *parent)
    : QObject(parent), sources_(std::move(sources)), rowModel_(new HighlightRowsModel(this)) {
    // Checked before the first use: the watch and the first reread both dereference the sources.
    if (!sources_) throw std::invalid_argument("The highlights page needs the App's sources");
    sources_->watch(this, [this] { reread(); });
    reread();
}

void HighlightsScreenModel::reread() {
    // Saved before loading_ is overwritten, because the end of a load shows only as a change from
    // true to false.
    const bool wasLoading = loading_;
    highlights_ = sources_->highlights();
    sessions_ = sources_->sessions();
    topics_ = sources_->topics();
    loading_ = sources_->isLoading();
    selected_ = sources_->selected();
    // Updated only by a real selection, so the last highlight is still known after a deselect,
    // until dropFadedCard forgets it.
    if (selected_) lastShown_ = selected_;
    // The grouped list never opens fully collapsed: at the start, and whenever a load ends.
    if (!loading_ && (wasLoading || firstRead_)) ensureFirstAccordionExpanded();
    firstRead_ = false;
    rebuild();
}

QVariantList HighlightsScreenModel::groupModes() const {
    QVariantList modes;
    for (GroupMode mode : {Highlights, Sessions, Topics})
        modes << QVariantMap{{QStringLiteral("value"), int(mode)}, {QStringLiteral("label"), QString::fromLatin1(modeName(mode))}};
    return modes;
}

void HighlightsScreenModel::setGroupMode(int mode) {
    // The range check relies on Highlights being the lowest and Topics the highest value of the
    // enum.
    if (mode < Highlights || mode > Topics) return;
    if (mode_ != GroupMode(mode)) {
        mode_ = GroupMode(mode);
        // Must run before the rebuild, or the new mode's first rows would be built with the group
        // still closed.
        ensureFirstAccordionExpanded();
    }
    rebuild();
}

// Like the width and scale setters below, this only signals: rows and detail do not depend on the
// layout, so no rebuild is needed. An unchanged value emits nothing.
void HighlightsScreenModel::setCompact(bool compact) {
    if (compact_ == compact) return;
    compact_ = compact;
    emit changed();
}

void HighlightsScreenModel::setBodyWidth(double width) {
    if (bodyWidth_ == width) return;
    bodyWidth_ = width;
    emit changed();
}

void HighlightsScreenModel::setWindowWidth(double width) {
    if (windowWidth_ == width) return;
    windowWidth_ = width;
    emit changed();
}

void HighlightsScreenModel::setTextScale(double scale) {
    if (textScale_ == scale) return;
    textScale_ = scale;
    emit changed();
}

double HighlightsScreenModel::bodySize() const { return ReadingSizes::body(windowWidth_, textScale_); }
double HighlightsScreenModel::metaSize() const { return ReadingSizes::meta(windowWidth_, textScale_); }

// The compact layout's list takes the whole width; no card is placed beside it.
double HighlightsScreenModel::listX() const {
    if (compact_) return 0;
    // With a selection the list sits at the left edge to make room for the card; without one it is
    // centred.
    return selected_ ? 0 : detailPlacement(bodyWidth_).centredListLeft;
}

double HighlightsScreenModel::listWidth() const {
    if (compact_) return bodyWidth_;
    const DetailPlacement p = detailPlacement(bodyWidth_);
    return selected_ ? p.listWidth : p.centredListWidth;
}

double HighlightsScreenModel::cardWidth() const { return detailPlacement(bodyWidth_).detailWidth; }

double HighlightsScreenModel::cardRightInset() const {
    const double inset = detailPlacement(bodyWidth_).detailRightInset;
    // Without a selection the card sits 24 nearer the right edge: at body width 1400 the inset
    // goes from 170 to 146.
    return selected_ ? inset : inset - 24;
}

// Opens one group only when the current mode has none open, so what the user has opened is left
// alone. The flat mode has no groups to open.
void HighlightsScreenModel::ensureFirstAccordionExpanded() {
    if (highlights_.empty() || mode_ == Highlights) return;
    if (mode_ == Sessions) {
        if (!expandedSessions_.isEmpty()) return;
        const SessionGroups groups = groupBySession(highlights_);
        if (!groups.empty()) expandedSessions_.insert(groups.front().first);
        return;
    }
    if (!expandedTopics_.isEmpty()) return;
    // Stops at the first topic that is not "uncategorized", since rebuild shows no row for that
    // one, and opens the topic together with its first session.
    for (const auto &[topicKey, sessions] : groupByTopic(highlights_, sessions_)) {
        if (topicKey == QLatin1String(kUncategorized)) continue;
        expandedTopics_.insert(topicKey);
        if (!sessions.empty()) expandedNested_.insert(nestedKey(topicKey, sessions.front().first));
        return;
    }
}

// `index` must be a valid position in highlights_; it is stored in the row as the value
// tapHighlight takes.
QVariantMap HighlightsScreenModel::highlightRow(int index, int depth) const {
    const Highlight &h = highlights_[size_t(index)];
    return {{QStringLiteral("kind"), QStringLiteral("highlight")},
            {QStringLiteral("index"), index},
            {QStringLiteral("title"), displayTitle(h)},
            {QStringLiteral("timeLabel"), rowTimeLabel(h.timeIndex)},
            {QStringLiteral("selected"), selected_ && sameHighlight(*selected_, h)},
            {QStringLiteral("depth"), depth}};
}

QVariantMap HighlightsScreenModel::sessionRow(const QString &key, const std::vector<int> &group, bool nested,
                                              const QString &topicKey) const {
    const SessionMap *session = findSession(sessions_, key);
    // A nested row gets no topic badge, because it already stands under its topic's row.
    const std::optional<topics::ListedTopic> topic = nested ? std::nullopt : findTopic(topics_, badgeTopicIdOfSession(session));
    // The two modes keep separate sets, so opening a session in one does not open it in the other.
    const bool expanded = nested ? expandedNested_.contains(nestedKey(topicKey, key)) : expandedSessions_.contains(key);
    const QString language = sources_->language();
    return {{QStringLiteral("kind"), QStringLiteral("session")},
            {QStringLiteral("key"), key},
            {QStringLiteral("title"), sessionTitle(session)},
            {QStringLiteral("timeLine"), sessionTimeAndDuration(session, language, Clock::instance().now().toLocalTime())},
            {QStringLiteral("count"), int(group.size())},
            {QStringLiteral("expanded"), expanded},
            {QStringLiteral("hasAudio"), sessionHasAudio(session)},
            {QStringLiteral("known"), session != nullptr},
            {QStringLiteral("nested"), nested},
            {QStringLiteral("topicKey"), topicKey},
            {QStringLiteral("hasTopic"), topic.has_value()},
            {QStringLiteral("topicName"), topic ? topic->name : QString()},
            {QStringLiteral("topicColor"), topic ? topic->color : QString()}};
}

// Flattens the groups into one list, where a closed group contributes only its header. Highlights
// get depth 0 in the flat mode, 1 under a session and 2 under a session within a topic.
void HighlightsScreenModel::rebuild() {
    QVariantList rows;
    if (mode_ == Highlights) {
        for (int i = 0; i < int(highlights_.size()); ++i) rows << highlightRow(i, 0);
    } else if (mode_ == Sessions) {
        for (const auto &[key, group] : groupBySession(highlights_)) {
            rows << sessionRow(key, group, false, QString());
            if (expandedSessions_.contains(key))
                for (int index : group) rows << highlightRow(index, 1);
        }
    } else {
        for (const auto &[topicKey, sessions] : groupByTopic(highlights_, sessions_)) {
            if (topicKey == QLatin1String(kUncategorized)) continue;
            // A key that matches no listed topic still gets a row, titled "Uncategorized" and with
            // "known" false.
            const std::optional<topics::ListedTopic> topic = findTopic(topics_, topicKey);
            int count = 0;
            // Counts highlights over the topic's sessions whether open or not: sessions of 3 and 2
            // give 5.
            for (const auto &group : sessions) count += int(group.second.size());
            const bool open = expandedTopics_.contains(topicKey);
            rows << QVariantMap{{QStringLiteral("kind"), QStringLiteral("topic")},
                                {QStringLiteral("key"), topicKey},
                                {QStringLiteral("title"), topic ? topic->name : QStringLiteral("Uncategorized")},
                                {QStringLiteral("description"), topic ? topic->description.value_or(QString()) : QString()},
                                {QStringLiteral("count"), count},
                                {QStringLiteral("expanded"), open},
                                {QStringLiteral("color"), topic ? topic->color : QString()},
                                {QStringLiteral("iconName"), topic ? topic->iconName : QString()},
                                {QStringLiteral("known"), topic.has_value()}};
            if (!open) continue;
            for (const auto &[sessionKey, group] : sessions) {
                rows << sessionRow(sessionKey, group, true, topicKey);
                if (expandedNested_.contains(nestedKey(topicKey, sessionKey)))
                    for (int index : group) rows << highlightRow(index, 2);
            }
        }
    }
    rowModel_->update(std::move(rows));

    QVariantMap detail;
    // With nothing to show, `detail` stays an empty map.
    if (const std::optional<Highlight> h = shown()) {
        const AppLocalizations texts = LocalizationManager::currentOrEnglish();
        const SessionMap *session = findSession(sessions_, sessionKeyOf(*h));
        const std::optional<topics::ListedTopic> topic = findTopic(topics_, badgeTopicIdOfSession(session));
        const SectionTexts sections = sectionTexts(*h, texts);
        detail = {{QStringLiteral("title"), displayTitle(*h)},
                  {QStringLiteral("timeLabel"), detailTimeLabel(h->timeIndex)},
                  {QStringLiteral("mainIdea"), sections.mainIdea},
                  {QStringLiteral("quote"), sections.quote},
                  {QStringLiteral("insight"), sections.insight},
                  {QStringLiteral("sessionTitle"), sessionTitle(session)},
                  {QStringLiteral("sessionHasAudio"), sessionHasAudio(session)},
                  {QStringLiteral("hasTopic"), topic.has_value()},
                  {QStringLiteral("topicName"), topic ? topic->name : QString()},
                  {QStringLiteral("topicColor"), topic ? topic->color : QString()},
                  {QStringLiteral("shareText"), shareText(*h)}};
    }
    detail_ = detail;
    // Emitted last, so that whoever reacts to it reads the new rows and the new detail together.
    emit changed();
}

void HighlightsScreenModel::tapHighlight(int index) {
    if (index < 0 || size_t(index) >= highlights_.size()) return;
    // Refers into highlights_, which reread replaces, so `h` must not be used after that call.
    const Highlight &h = highlights_[size_t(index)];
    // A second tap on the selected row deselects it in the wide layout; in the compact one it
    // selects again and requests the sheet again.
    if (selected_ && sameHighlight(*selected_, h) && !compact_) {
        sources_->select(std::nullopt);
        reread();
        return;
    }
    sources_->select(h);
    reread();
    // Comes after the reread, so detail_ is already filled when the sheet is asked for.
    if (compact_) emit detailSheetRequested();
}

void HighlightsScreenModel::toggleGroup(const QString &kind, const QString &key) {
    auto flip = [](QSet<QString> &set, const QString &k) {
        // remove answers whether the key was there, so one call both tests and closes.
        if (!set.remove(k)) set.insert(k);
    };
    if (kind == QLatin1String("session")) {
        flip(expandedSessions_, key);
    } else if (kind == QLatin1String("nested")) {
        flip(expandedNested_, key);
    } else if (kind == QLatin1String("topic")) {
        // Closing a topic leaves its nested sessions' state alone, so they are as before when it
        // opens again.
        if (expandedTopics_.remove(key)) {
            rebuild();
            return;
        }
        expandedTopics_.insert(key);
        // Opening a topic also opens its first session. This inserts instead of flipping, so a
        // session already open stays open.
        for (const auto &[topicKey, sessions] : groupByTopic(highlights_, sessions_))
            if (topicKey == key && !sessions.empty()) expandedNested_.insert(nestedKey(topicKey, sessions.front().first));
    } else {
        return;
    }
    rebuild();
}

void HighlightsScreenModel::refresh() {
    sources_->reload();
}

void HighlightsScreenModel::deleteShown() {
    // A copy, so the highlight survives the deselect and reread that come before its removal.
    const std::optional<Highlight> h = shown();
    if (!h) return;
    // Cleared first, so the page no longer has the highlight selected when the sources remove it.
    sources_->select(std::nullopt);
    reread();
    sources_->remove(*h);
}

void HighlightsScreenModel::shareShown() {
    const std::optional<Highlight> h = shown();
    if (!h) return;
    sources_->copyText(shareText(*h));
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    sources_->successToast(texts.success(), texts.copiedToClipboard());
}

void HighlightsScreenModel::openShownSession() {
    const std::optional<Highlight> h = shown();
    if (!h) return;
    const QString key = sessionKeyOf(*h);
    // Without a session id there is nothing to look up.
    if (key == QLatin1String(kUnknownSession)) return;
    const SessionMap *session = findSession(sessions_, key);
    // The topic is preferred and is given the session key along with it; the session opens
    // directly only when no listed topic matches. An unknown session yields an empty topic id,
    // which finds no topic, so nothing opens.
    if (const std::optional<topics::ListedTopic> topic = findTopic(topics_, badgeTopicIdOfSession(session))) {
        sources_->showTopic(*topic, key);
        return;
    }
    if (session) sources_->showSession(*session);
}

void HighlightsScreenModel::openShownTopic() {
    const std::optional<Highlight> h = shown();
    if (!h) return;
    const SessionMap *session = findSession(sessions_, sessionKeyOf(*h));
    if (const std::optional<topics::ListedTopic> topic = findTopic(topics_, badgeTopicIdOfSession(session)))
        sources_->showTopic(*topic, std::nullopt);
}

void HighlightsScreenModel::openSession(const QString &sessionKey) {
    const SessionMap *session = findSession(sessions_, sessionKey);
    if (session) sources_->showSession(*session);
}

void HighlightsScreenModel::openTopic(const QString &topicKey) {
    if (const std::optional<topics::ListedTopic> topic = findTopic(topics_, topicKey))
        sources_->showTopic(*topic, std::nullopt);
}

void HighlightsScreenModel::dropFadedCard() {
    // A highlight selected in the meantime keeps its card; otherwise the last one is forgotten and
    // the rebuild refreshes the detail.
    if (selected_ || !lastShown_) return;
    lastShown_.reset();
    rebuild();
}
