#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

// A topic's overview: the AI-written digest of the sessions filed under one topic, as it is cached
// on the topic (its JSON text), shown on the topic screen and copied as text or Markdown. Values are
// immutable: every change makes a copy.

// A stored overview whose values are of the wrong kind.
class TopicOverviewFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TopicInsightItem {
    QString type = QStringLiteral("note");
    QString text;
    std::optional<QString> owner;
    std::optional<QString> dueDate;
    std::optional<QString> additionalContext;
};

struct TopicInsightSection {
    QString sectionId;
    QString title;
    std::vector<TopicInsightItem> items;
};

struct TopicOverviewMetadata {
    int sessionCount = 0;
    bool insightsEnabled = true;
    std::optional<QDateTime> generatedAt;
};

struct TopicPrepNote {
    QString title;
    QStringList bullets;
    bool hasContent() const { return !title.isEmpty() || !bullets.isEmpty(); }
    // The note as the chat shows it: the title, a blank line, one "• " line per bullet; "Topic prep
    // for <name>" when the note is empty.
    QString formatForChat(const QString &topicName) const;
};

// The words the text renderings put around the content.
struct TopicOverviewCopyLabels {
    QString insightsTitle;
    QString nextAgendaTitle;
    std::function<QString(const QString &owner)> ownerLabel;
    std::function<QString(const QString &due)> dueLabel;
    static TopicOverviewCopyLabels english();
};

struct InsightPriorityViewData {
    std::optional<QString> priority;  // "P0", "P1", … upper case
    QString text;
};

struct InsightRenderSegments {
    QString headline;
    QStringList meta;
    std::optional<QString> detail;
};

// One item as a plain line: text, owner, due date and context joined by " • ".
QString describeInsightItem(const TopicInsightItem &item, const TopicOverviewCopyLabels &labels);
// One item as a Markdown list line ("- [ ] " for tasks); empty for an item without text.
QString describeInsightItemMarkdown(const TopicInsightItem &item, const TopicOverviewCopyLabels &labels);

struct TopicOverviewResponse {
    QString topicName;
    QString sessionType;
    QStringList overviewParagraphs;
    std::vector<TopicInsightSection> insightSections;
    TopicOverviewMetadata metadata;
    std::optional<TopicPrepNote> prepNote;
    bool uploadableBackground = false;

    // The stored form, keys in their fixed order; "bg": "uploadable" only when uploadable.
    nlohmann::ordered_json toJson() const;
    QString toJsonText() const;
    // Tolerant of missing values, strict about wrong kinds (TopicOverviewFormatError). An overview
    // leaked whole into the first paragraph is repaired first.
    static TopicOverviewResponse fromJson(const nlohmann::ordered_json &map);
    // Strict JSON, then the lenient extractor; none for anything unreadable. Never throws.
    static std::optional<TopicOverviewResponse> tryParse(const QString &text);
    // Whether a stored text carries the uploadable marker. Never throws.
    static bool isUploadableSource(const std::optional<QString> &text);
    // An overview of plain paragraphs: no sections, insights off, generated now, not uploadable.
    static TopicOverviewResponse legacy(const QStringList &paragraphs, int sessionCount, const QString &sessionType,
                                        const QString &topicName);

    TopicOverviewResponse copyWith(std::optional<TopicOverviewMetadata> metadata, std::optional<QString> sessionType = std::nullopt,
                                   std::optional<bool> uploadableBackground = std::nullopt) const;
    TopicOverviewResponse withGeneratedAt(const QDateTime &time) const;
    TopicOverviewResponse withSessionCount(int count) const;
    // The same overview for an empty type.
    TopicOverviewResponse withSessionType(const QString &type) const;
    // Insights switched off.
    TopicOverviewResponse withInsightsEnabled() const;

    bool hasRenderableInsights() const;
    // A paragraph with text or a section: only such an overview is worth caching.
    bool hasContent() const;
    QString formatForClipboard(const TopicOverviewCopyLabels &labels = TopicOverviewCopyLabels::english()) const;
    QString formatForSharing(bool asMarkdown, const TopicOverviewCopyLabels &labels = TopicOverviewCopyLabels::english()) const;
    // A stored text for reading: empty for blank, passed through when it is not an overview.
    static QString renderOverviewText(const std::optional<QString> &storedText,
                                      const TopicOverviewCopyLabels &labels = TopicOverviewCopyLabels::english());
};

// A leading "```lang" fence and its closing fence removed, trimmed; a text without an opening
// fence only trimmed.
QString stripTopicOverviewCodeFence(const QString &text);
// The prep note's text for comparing two notes: bullets and white space folded, lower case.
QString canonicalizePrepNoteText(const QString &text);
// A leading "[p1]" tag (either case) split off as "P1".
InsightPriorityViewData parsePriorityTaggedText(const QString &text);
InsightRenderSegments buildInsightRenderSegments(const TopicInsightItem &item, const TopicOverviewCopyLabels &labels,
                                                 const InsightPriorityViewData &priority);
// The known sections first (next agenda, progress, decisions, actions, stakeholders), then the rest.
std::vector<TopicInsightSection> prioritizeInsightSections(const std::vector<TopicInsightSection> &sections);

// The stored form of a generation time: local date-time, milliseconds, no zone.
QString topicOverviewTimeText(const QDateTime &time);
std::optional<QDateTime> parseTopicOverviewTime(const QString &text);
