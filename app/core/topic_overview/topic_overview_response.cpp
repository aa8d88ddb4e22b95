#include "core/topic_overview/topic_overview_response.h"

#include <QRegularExpression>

#include <array>
#include <cmath>

#include "core/text/json_handler.h"
#include "runtime/json_variant.h"

using Json = nlohmann::ordered_json;

namespace {

QString str(const Json &value) { return QString::fromStdString(value.get<std::string>()); }

[[noreturn]] void fail(const char *what) { throw TopicOverviewFormatError(std::string("Invalid topic overview field: ") + what); }

// A text field: trimmed; absent or null gives the fallback; another kind fails.
QString readText(const Json &map, const char *key, const QString &fallback = {}) {
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) return fallback;
    if (!it->is_string()) fail(key);
    return str(*it).trimmed();
}

std::optional<QString> readOptionalText(const Json &map, const char *key) {
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) fail(key);
    return str(*it).trimmed();
}

// An array field: absent or null gives an empty array; another kind fails.
const Json &readArray(const Json &map, const char *key) {
    static const Json empty = Json::array();
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) return empty;
    if (!it->is_array()) fail(key);
    return *it;
}

QStringList readTextList(const Json &map, const char *key) {
    QStringList out;
    for (const Json &entry : readArray(map, key)) {
        if (!entry.is_string()) continue;
        const QString text = str(entry).trimmed();
        if (!text.isEmpty()) out.append(text);
    }
    return out;
}

TopicInsightItem readItem(const Json &map) {
    TopicInsightItem item;
    item.type = readText(map, "type", QStringLiteral("note"));
    item.text = readText(map, "text");
    item.owner = readOptionalText(map, "owner");
    item.dueDate = readOptionalText(map, "dueDate");
    item.additionalContext = readOptionalText(map, "additionalContext");
    return item;
}

TopicInsightSection readSection(const Json &map) {
    TopicInsightSection section;
    section.sectionId = readText(map, "sectionId");
    section.title = readText(map, "title");
    for (const Json &entry : readArray(map, "items"))
        if (entry.is_object()) section.items.push_back(readItem(entry));
    return section;
}

TopicOverviewMetadata readMetadata(const Json &value) {
    TopicOverviewMetadata metadata;
    if (!value.is_object()) return metadata;
    if (const auto it = value.find("sessionCount"); it != value.end() && it->is_number()) {
        const double count = it->get<double>();
        metadata.sessionCount = std::isfinite(count) ? int(std::clamp(std::trunc(count), -2147483648.0, 2147483647.0)) : 0;
    }
    if (const auto it = value.find("insightsEnabled"); it != value.end() && it->is_boolean()) metadata.insightsEnabled = it->get<bool>();
    if (const auto it = value.find("generatedAt"); it != value.end() && it->is_string())
        metadata.generatedAt = parseTopicOverviewTime(str(*it));
    return metadata;
}

std::optional<TopicPrepNote> readPrepNote(const Json &value) {
    if (!value.is_object() || value.empty()) return std::nullopt;
    TopicPrepNote note;
    note.title = readText(value, "title");
    note.bullets = readTextList(value, "bullets");
    if (!note.hasContent()) return std::nullopt;
    return note;
}

// The whole answer leaked into the first paragraph: the inner overview, or the outer one without
// that paragraph.
Json repairLeakedOverview(const Json &map) {
    const auto it = map.find("overviewParagraphs");
    if (it == map.end() || !it->is_array() || it->empty() || !(*it)[0].is_string()) return map;
    const QString first = stripTopicOverviewCodeFence(str((*it)[0]));
    if (!first.startsWith(QLatin1Char('{'))) return map;
    if (std::optional<Json> inner = JsonVariant::parseText(first.toStdString()); inner && inner->is_object()) {
        const auto paragraphs = inner->find("overviewParagraphs");
        if (paragraphs != inner->end() && paragraphs->is_array()) return *inner;
    }
    Json copy = map;
    copy["overviewParagraphs"].erase(copy["overviewParagraphs"].begin());
    return copy;
}

Json optionalJson(const std::optional<QString> &value) { return value ? Json(value->toStdString()) : Json(nullptr); }

QString escapeYaml(QString text) {
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    text.remove(QLatin1Char('\r'));
    return text;
}

QString sectionTitle(const TopicInsightSection &section, const TopicOverviewCopyLabels &labels) {
    return section.sectionId == QLatin1String("next_agenda") ? labels.nextAgendaTitle : section.title;
}

QString trimmedOr(const std::optional<QString> &value) { return value ? value->trimmed() : QString(); }

}  // namespace

QString topicOverviewTimeText(const QDateTime &time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

std::optional<QDateTime> parseTopicOverviewTime(const QString &text) {
    QDateTime time = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
    if (!time.isValid()) return std::nullopt;
    return time.toLocalTime();
}

TopicOverviewCopyLabels TopicOverviewCopyLabels::english() {
    return {QStringLiteral("Insights"), QStringLiteral("Suggested Next Meeting Agenda"),
            [](const QString &owner) { return QStringLiteral("Owner: ") + owner; },
            [](const QString &due) { return QStringLiteral("Due: ") + due; }};
}

QString TopicPrepNote::formatForChat(const QString &topicName) const {
    QString out;
    if (!title.isEmpty()) out += title + QLatin1Char('\n');
    if (!bullets.isEmpty()) {
        if (!title.isEmpty()) out += QLatin1Char('\n');
        for (const QString &bullet : bullets) out += QStringLiteral("• ") + bullet + QLatin1Char('\n');
    }
    if (out.isEmpty()) out = QStringLiteral("Topic prep for ") + topicName;
    return out.trimmed();
}

QString describeInsightItem(const TopicInsightItem &item, const TopicOverviewCopyLabels &labels) {
    QStringList parts;
    if (const QString text = item.text.trimmed(); !text.isEmpty()) parts << text;
    if (const QString owner = trimmedOr(item.owner); !owner.isEmpty()) parts << labels.ownerLabel(owner);
    if (const QString due = trimmedOr(item.dueDate); !due.isEmpty()) parts << labels.dueLabel(due);
    if (const QString context = trimmedOr(item.additionalContext); !context.isEmpty()) parts << context;
    return parts.join(QStringLiteral(" • "));
}

QString describeInsightItemMarkdown(const TopicInsightItem &item, const TopicOverviewCopyLabels &labels) {
    const QString text = item.text.trimmed();
    if (text.isEmpty()) return {};
    QString out = (item.type == QLatin1String("task") ? QStringLiteral("- [ ] ") : QStringLiteral("- ")) + text;
    QStringList meta;
    if (const QString owner = trimmedOr(item.owner); !owner.isEmpty()) meta << QStringLiteral("**") + labels.ownerLabel(owner) + QStringLiteral("**");
    if (const QString due = trimmedOr(item.dueDate); !due.isEmpty()) meta << QStringLiteral("*") + labels.dueLabel(due) + QStringLiteral("*");
    if (!meta.isEmpty()) out += QStringLiteral(" (") + meta.join(QStringLiteral(", ")) + QLatin1Char(')');
    if (const QString context = trimmedOr(item.additionalContext); !context.isEmpty()) out += QStringLiteral("\n  - ") + context;
    return out;
}

Json TopicOverviewResponse::toJson() const {
    Json out = Json::object();
    out["topicName"] = topicName.toStdString();
    out["sessionType"] = sessionType.toStdString();
    Json paragraphs = Json::array();
    for (const QString &p : overviewParagraphs) paragraphs.push_back(p.toStdString());
    out["overviewParagraphs"] = std::move(paragraphs);
    Json sections = Json::array();
    for (const TopicInsightSection &section : insightSections) {
        Json s = Json::object();
        s["sectionId"] = section.sectionId.toStdString();
        s["title"] = section.title.toStdString();
        Json items = Json::array();
        for (const TopicInsightItem &item : section.items) {
            Json i = Json::object();
            i["type"] = item.type.toStdString();
            i["text"] = item.text.toStdString();
            i["owner"] = optionalJson(item.owner);
            i["dueDate"] = optionalJson(item.dueDate);
            i["additionalContext"] = optionalJson(item.additionalContext);
            items.push_back(std::move(i));
        }
        s["items"] = std::move(items);
        sections.push_back(std::move(s));
    }
    out["insightSections"] = std::move(sections);
    Json meta = Json::object();
    meta["sessionCount"] = metadata.sessionCount;
    meta["insightsEnabled"] = metadata.insightsEnabled;
    meta["generatedAt"] = metadata.generatedAt ? Json(topicOverviewTimeText(*metadata.generatedAt).toStdString()) : Json(nullptr);
    out["metadata"] = std::move(meta);
    if (prepNote) {
        Json note = Json::object();
        note["title"] = prepNote->title.toStdString();
        Json bullets = Json::array();
        for (const QString &b : prepNote->bullets) bullets.push_back(b.toStdString());
        note["bullets"] = std::move(bullets);
        out["prepNote"] = std::move(note);
    } else {
        out["prepNote"] = nullptr;
    }
    if (uploadableBackground) out["bg"] = "uploadable";
    return out;
}

QString TopicOverviewResponse::toJsonText() const { return QString::fromStdString(toJson().dump()); }

TopicOverviewResponse TopicOverviewResponse::fromJson(const Json &outer) {
    if (!outer.is_object()) throw TopicOverviewFormatError("Topic overview is not an object");
    const Json map = repairLeakedOverview(outer);
    TopicOverviewResponse response;
    response.topicName = readText(map, "topicName");
    response.sessionType = readText(map, "sessionType");
    response.overviewParagraphs = [&] {
        QStringList out;
        for (const Json &entry : readArray(map, "overviewParagraphs")) {
            if (!entry.is_string()) continue;
            const QString text = str(entry).trimmed();
            if (!text.isEmpty()) out << text;
        }
        return out;
    }();
    for (const Json &entry : readArray(map, "insightSections"))
        if (entry.is_object()) response.insightSections.push_back(readSection(entry));
    if (const auto it = map.find("metadata"); it != map.end()) response.metadata = readMetadata(*it);
    if (const auto it = map.find("prepNote"); it != map.end()) response.prepNote = readPrepNote(*it);
    const auto bg = outer.find("bg");
    response.uploadableBackground = bg != outer.end() && bg->is_string() && bg->get<std::string>() == "uploadable";
    return response;
}

std::optional<TopicOverviewResponse> TopicOverviewResponse::tryParse(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    try {
        if (std::optional<Json> parsed = JsonVariant::parseText(trimmed.toStdString()); parsed && parsed->is_object()) {
            try {
                return fromJson(*parsed);
            } catch (const std::exception &) {
            }
        }
        std::optional<Json> extracted = JsonHandler::extractJsonObject(trimmed);
        if (!extracted || !extracted->is_object() || extracted->empty()) return std::nullopt;
        return fromJson(*extracted);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

bool TopicOverviewResponse::isUploadableSource(const std::optional<QString> &text) {
    if (!text || text->isEmpty()) return false;
    const std::optional<Json> parsed = JsonVariant::parseText(text->toStdString());
    if (!parsed || !parsed->is_object()) return false;
    const auto bg = parsed->find("bg");
    return bg != parsed->end() && bg->is_string() && bg->get<std::string>() == "uploadable";
}

TopicOverviewResponse TopicOverviewResponse::legacy(const QStringList &paragraphs, int sessionCount, const QString &sessionType,
                                                    const QString &topicName) {
    TopicOverviewResponse response;
    response.topicName = topicName;
    response.sessionType = sessionType;
    response.overviewParagraphs = paragraphs;
    response.metadata = {sessionCount, false, QDateTime::currentDateTime()};
    return response;
}

TopicOverviewResponse TopicOverviewResponse::copyWith(std::optional<TopicOverviewMetadata> newMetadata, std::optional<QString> newType,
                                                      std::optional<bool> uploadable) const {
    TopicOverviewResponse copy = *this;
    if (newMetadata) copy.metadata = *newMetadata;
    if (newType) copy.sessionType = *newType;
    if (uploadable) copy.uploadableBackground = *uploadable;
    return copy;
}

TopicOverviewResponse TopicOverviewResponse::withGeneratedAt(const QDateTime &time) const {
    TopicOverviewResponse copy = *this;
    copy.metadata.generatedAt = time;
    return copy;
}

TopicOverviewResponse TopicOverviewResponse::withSessionCount(int count) const {
    TopicOverviewResponse copy = *this;
    copy.metadata.sessionCount = count;
    return copy;
}

TopicOverviewResponse TopicOverviewResponse::withSessionType(const QString &type) const {
    if (type.isEmpty()) return *this;
    TopicOverviewResponse copy = *this;
    copy.sessionType = type;
    return copy;
}

TopicOverviewResponse TopicOverviewResponse::withInsightsEnabled() const {
    TopicOverviewResponse copy = *this;
    copy.metadata.insightsEnabled = false;
    return copy;
}

bool TopicOverviewResponse::hasContent() const {
    if (!insightSections.empty()) return true;
    for (const QString &paragraph : overviewParagraphs)
        if (!paragraph.trimmed().isEmpty()) return true;
    return false;
}

bool TopicOverviewResponse::hasRenderableInsights() const {
    if (!metadata.insightsEnabled) return false;
    for (const TopicInsightSection &section : insightSections)
        if (!section.items.empty()) return true;
    return false;
}

QString TopicOverviewResponse::formatForClipboard(const TopicOverviewCopyLabels &labels) const {
    QString out;
    bool wrote = false;
    for (const QString &paragraph : overviewParagraphs) {
        const QString text = paragraph.trimmed();
        if (text.isEmpty()) continue;
        if (wrote) out += QLatin1Char('\n');
        out += text + QLatin1Char('\n');
        wrote = true;
    }
    if (hasRenderableInsights()) {
        if (!out.isEmpty()) out += QLatin1Char('\n');
        out += labels.insightsTitle + QStringLiteral(":\n");
        for (const TopicInsightSection &section : insightSections) {
            if (section.items.empty()) continue;
            out += sectionTitle(section, labels) + QLatin1Char('\n');
            for (const TopicInsightItem &item : section.items) out += QStringLiteral(" - ") + describeInsightItem(item, labels) + QLatin1Char('\n');
            out += QLatin1Char('\n');
        }
    }
    return out.trimmed();
}

QString TopicOverviewResponse::formatForSharing(bool asMarkdown, const TopicOverviewCopyLabels &labels) const {
    if (!asMarkdown) return formatForClipboard(labels);
    QStringList lines;
    lines << QStringLiteral("---") << QStringLiteral("topic: \"") + escapeYaml(topicName) + QLatin1Char('"')
          << QStringLiteral("type: \"") + escapeYaml(sessionType) + QLatin1Char('"');
    if (metadata.generatedAt) lines << QStringLiteral("generated: ") + topicOverviewTimeText(*metadata.generatedAt);
    lines << QStringLiteral("sessions: ") + QString::number(metadata.sessionCount) << QStringLiteral("tags: [rozi-topic-insights]")
          << QStringLiteral("---") << QString();
    lines << QStringLiteral("# ") + topicName << QString();
    if (!overviewParagraphs.isEmpty()) {
        lines << QStringLiteral("## Overview") << QString();
        for (const QString &paragraph : overviewParagraphs) {
            const QString text = paragraph.trimmed();
            if (text.isEmpty()) continue;
            lines << text << QString();
        }
    }
    if (hasRenderableInsights()) {
        lines << QStringLiteral("## ") + labels.insightsTitle << QString();
        for (const TopicInsightSection &section : insightSections) {
            if (section.items.empty()) continue;
            lines << QStringLiteral("### ") + sectionTitle(section, labels) << QString();
            for (const TopicInsightItem &item : section.items)
                if (const QString line = describeInsightItemMarkdown(item, labels); !line.isEmpty()) lines << line;
            lines << QString();
        }
    }
    if (prepNote && prepNote->hasContent()) {
        lines << QStringLiteral("## Prep Note") << QString();
        if (!prepNote->title.isEmpty()) lines << prepNote->title << QString();
        for (const QString &bullet : prepNote->bullets) lines << QStringLiteral("- ") + bullet;
        lines << QString();
    }
    return lines.join(QLatin1Char('\n')).trimmed();
}

QString TopicOverviewResponse::renderOverviewText(const std::optional<QString> &storedText, const TopicOverviewCopyLabels &labels) {
    if (!storedText || storedText->trimmed().isEmpty()) return {};
    const std::optional<TopicOverviewResponse> parsed = tryParse(*storedText);
    if (!parsed) return *storedText;
    return parsed->formatForClipboard(labels);
}

QString stripTopicOverviewCodeFence(const QString &text) {
    static const QRegularExpression opening(QStringLiteral("^```[A-Za-z0-9]*\\s*"));
    static const QRegularExpression closing(QStringLiteral("\\s*```\\z"));
    QString out = text.trimmed();
    const QRegularExpressionMatch open = opening.match(out);
    if (!open.hasMatch()) return out;
    out.remove(0, open.capturedLength());
    if (const QRegularExpressionMatch close = closing.match(out); close.hasMatch()) out.truncate(close.capturedStart());
    return out.trimmed();
}

QString canonicalizePrepNoteText(const QString &text) {
    static const QRegularExpression lineBreaks(QStringLiteral("\\r\\n|\\r|\\n"));
    static const QRegularExpression bullet(QStringLiteral("^\\s*[-*]\\s*"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QStringList out;
    for (QString line : text.split(lineBreaks)) {
        line.remove(QStringLiteral("•"));
        line.remove(bullet);
        line.replace(spaces, QStringLiteral(" "));
        line = line.trimmed().toLower();
        if (!line.isEmpty()) out << line;
    }
    return out.join(QLatin1Char('\n'));
}

InsightPriorityViewData parsePriorityTaggedText(const QString &text) {
    static const QRegularExpression tag(QStringLiteral("^\\[(p\\d)\\]\\s*(.*)\\z"), QRegularExpression::CaseInsensitiveOption);
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace()) ++start;
    const QString rest = text.mid(start);
    const QRegularExpressionMatch match = tag.match(rest);
    if (!match.hasMatch()) return {std::nullopt, rest};
    const QString remainder = match.captured(2).trimmed();
    return {match.captured(1).toUpper(), remainder.isEmpty() ? rest : remainder};
}

InsightRenderSegments buildInsightRenderSegments(const TopicInsightItem &item, const TopicOverviewCopyLabels &labels,
                                                 const InsightPriorityViewData &priority) {
    InsightRenderSegments segments;
    segments.headline = (priority.text.trimmed().isEmpty() ? item.text : priority.text).trimmed();
    if (const QString owner = trimmedOr(item.owner); !owner.isEmpty()) segments.meta << labels.ownerLabel(owner);
    if (const QString due = trimmedOr(item.dueDate); !due.isEmpty()) segments.meta << labels.dueLabel(due);
    if (const QString detail = trimmedOr(item.additionalContext); !detail.isEmpty()) segments.detail = detail;
    return segments;
}

std::vector<TopicInsightSection> prioritizeInsightSections(const std::vector<TopicInsightSection> &sections) {
    static const std::array<const char *, 5> first = {"next_agenda", "progress_summary", "unresolved_decisions", "action_items",
                                                      "stakeholder_positions"};
    std::vector<TopicInsightSection> out;
    std::vector<bool> taken(sections.size(), false);
    for (const char *id : first)
        for (std::size_t i = 0; i < sections.size(); ++i)
            if (!taken[i] && sections[i].sectionId == QLatin1String(id)) {
                out.push_back(sections[i]);
                taken[i] = true;
            }
    for (std::size_t i = 0; i < sections.size(); ++i)
        if (!taken[i]) out.push_back(sections[i]);
    return out;
}
