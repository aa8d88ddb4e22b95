// The recap e-mail's text blocks: detailed minutes and the session's chat, shaped for the mail
// template. Words spoken in a meeting reach an HTML e-mail here, so &, < and > are escaped before
// the few tags of the inline formatting are added.
#include "features/notifications/mailer_send_service.h"

#include "core/text/text_whitespace.h"

#include "runtime/logger.h"
#include "runtime/whitespace_sets.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString &text) { return text.toStdString(); }

// Bold spans, then single-asterisk emphasis, over the escaped text.
QString inlineFormatted(const QString &text) {
    static const QRegularExpression bold(QStringLiteral("\\*\\*(.*?)\\*\\*"));
    static const QRegularExpression emphasis(QStringLiteral("\\*(?!\\*)(.*?)(?<!\\*)\\*"));
    QString out = MailerSendService::escapeHtml(text);
    out.replace(bold, QStringLiteral("<strong>\\1</strong>"));
    out.replace(emphasis, QStringLiteral("<em>\\1</em>"));
    return out;
}

bool isBulletLine(const QString &line) {
    static const QRegularExpression numbered(QStringLiteral("^\\d+\\.[%1]+").arg(characterClassBody(isPatternWhitespace)));
    const QString t = trimWhitespace(line);
    return t.startsWith(QLatin1Char('-')) || t.startsWith(QChar(0x2022)) || t.startsWith(QLatin1Char('*')) ||
           numbered.match(t).hasMatch();
}

// The text of a bullet line after its marker or number prefix.
QString bulletText(const QString &line) {
    static const QRegularExpression numbered(QStringLiteral("^\\d+\\.[%1]+").arg(characterClassBody(isPatternWhitespace)));
    const QString t = trimWhitespace(line);
    const QRegularExpressionMatch m = numbered.match(t);
    if (m.hasMatch()) return trimWhitespace(t.mid(m.capturedLength()));
    return trimWhitespace(t.mid(1));
}

Json textPart(const QString &content) { return Json{{"type", "text"}, {"content", utf8(MailerSendService::escapeHtml(content))}}; }

}  // namespace

QString MailerSendService::escapeHtml(QString text) {
    text.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    text.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    text.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return text;
}

nlohmann::ordered_json MailerSendService::formatDetailedMinutes(const std::optional<QString> &text) {
    Json parts = Json::array();
    if (!text || trimWhitespace(*text).isEmpty()) return parts;
    QStringList paragraph;
    std::optional<Json> list;
    auto closeParagraph = [&] {
        if (paragraph.isEmpty()) return;
        QString content = inlineFormatted(trimWhitespace(paragraph.join(QLatin1Char('\n'))));
        content.replace(QLatin1Char('\n'), QLatin1String("<br>"));
        parts.push_back(Json{{"type", "paragraph"}, {"content", utf8(content)}});
        paragraph.clear();
    };
    auto closeList = [&] {
        if (list && !(*list)["items"].empty()) parts.push_back(*list);
        list.reset();
    };
    const QStringList lines = text->split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString t = trimWhitespace(line);
        if (t.isEmpty()) {
            closeParagraph();
            closeList();
            continue;
        }
        int level = 0;
        if (t.startsWith(QLatin1String("# "))) level = 1;
        else if (t.startsWith(QLatin1String("## "))) level = 2;
        else if (t.startsWith(QLatin1String("### "))) level = 3;
        if (level > 0) {
            closeParagraph();
            closeList();
            parts.push_back(Json{{"type", "header"}, {"level", level}, {"content", utf8(inlineFormatted(trimWhitespace(t.mid(level + 1))))}});
            continue;
        }
        if (t.startsWith(QLatin1String("* ")) || t.startsWith(QLatin1String("- ")) || t.startsWith(QString(QChar(0x2022)) + QLatin1Char(' '))) {
            closeParagraph();
            const QString item = trimWhitespace(t.mid(2));
            if (!item.isEmpty()) {
                if (!list) list = Json{{"type", "list"}, {"items", Json::array()}};
                (*list)["items"].push_back(Json{{"text", utf8(inlineFormatted(item))}});
            }
            continue;
        }
        closeList();
        paragraph << line;
    }
    closeParagraph();
    closeList();
    return parts;
}

nlohmann::ordered_json MailerSendService::formatStructuredConversations(const nlohmann::ordered_json &chat) {
    Json entries = Json::array();
    if (!chat.is_array()) return entries;
    for (const Json &item : chat) {
        if (!item.is_object()) continue;
        const std::string type = item.contains("type") && item["type"].is_string() ? item["type"].get<std::string>() : "qa";
        const QString answer = item.contains("answer") && item["answer"].is_string()
                                   ? QString::fromStdString(item["answer"].get<std::string>())
                                   : QString();
        const bool suggestion = type == "suggestion";
        Json entry;
        if (!suggestion && item.contains("question") && item["question"].is_string())
            entry["question"] = utf8(escapeHtml(QString::fromStdString(item["question"].get<std::string>())));
        else
            entry["question"] = nullptr;
        entry["suggestion"] = suggestion;
        entry["answer_parts"] = processAnswerBullets(answer);
        entries.push_back(std::move(entry));
    }
    return entries;
}

nlohmann::ordered_json MailerSendService::processAnswerBullets(const QString &answer) {
    Json parts = Json::array();
    if (answer.isEmpty()) {
        parts.push_back(textPart(QString()));
        return parts;
    }
    try {
        QString text = answer;
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        const QStringList blocks = text.split(QLatin1String("\n\n"));
        for (const QString &block : blocks) {
            if (trimWhitespace(block).isEmpty()) continue;
            const QStringList lines = block.split(QLatin1Char('\n'));
            bool anyBullet = false;
            for (const QString &line : lines) anyBullet = anyBullet || isBulletLine(line);
            if (!anyBullet) {
                parts.push_back(textPart(trimWhitespace(block)));
                continue;
            }
            std::optional<QString> mainPoint;
            Json subPoints = Json::array();
            auto closeMain = [&] {
                if (!mainPoint) return;
                parts.push_back(Json{{"type", "bullet"}, {"main_point", utf8(escapeHtml(*mainPoint))}, {"sub_points", subPoints}});
                mainPoint.reset();
            };
            for (const QString &line : lines) {
                const QString t = trimWhitespace(line);
                if (t.isEmpty()) continue;
                if (isBulletLine(line)) {
                    closeMain();
                    subPoints = Json::array();
                    mainPoint = bulletText(line);
                } else if (line.startsWith(QLatin1String("  ")) || line.startsWith(QLatin1Char('\t'))) {
                    if (mainPoint) subPoints.push_back(utf8(escapeHtml(t)));
                    else parts.push_back(textPart(t));
                } else if (mainPoint) {
                    *mainPoint += QLatin1Char(' ') + t;
                } else {
                    parts.push_back(textPart(t));
                }
            }
            closeMain();
        }
        if (parts.empty()) parts.push_back(textPart(trimWhitespace(answer)));
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error processing answer bullets"), e);
        parts.push_back(textPart(trimWhitespace(answer)));
    }
    return parts;
}
