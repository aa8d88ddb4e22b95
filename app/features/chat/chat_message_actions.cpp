/*
 * Exposes the chat's C++ helpers to QML as a singleton, converting between QML's variant lists,
 * doubles and ints and the types used by the rule functions. Layout takes two steps: QML measures
 * its labels with labelWidth, adds its own chip padding if it has any, and passes the widths to
 * promptChipRows. The object's only own state is the optional clipboard writer, which copy
 * consults on each call. Key handling, set keys and tap counting are forwarded to the free
 * functions.
 */
#include "features/chat/chat_message_actions.h"

#include "core/text/chat_share_text.h"
#include "features/chat/chat_input_rules.h"
#include "l10n/localization_manager.h"
#include "ui/controls/markdown_rich_text.h"
#include "ui/theme/toast_service.h"

#include <QClipboard>
#include <QDateTime>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLocale>

ChatMessageActions::ChatMessageActions(QObject *parent) : QObject(parent) {}

QString ChatMessageActions::shareText(const QString &answer, const QString &question) const {
    return chatShareText(answer, question);
}

void ChatMessageActions::copy(const QString &answer, const QString &question) {
    const QString text = chatShareText(answer, question);
    // An installed writer replaces the system clipboard completely; the two are never both
    // written.
    if (write_) write_(text);
    else if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    // Looked up on each copy, so the toast uses the language current at that moment.
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    ToastService::showSuccess(t.success(), ToastService::described(t.copiedToClipboard()));
}

bool ChatMessageActions::openLink(const QString &link) const { return openMarkdownLink(link); }

QString ChatMessageActions::timeOfDay(double milliseconds) const {
    // Negative times also give an empty string, so a time before 1970 cannot be shown.
    if (milliseconds <= 0) return QString();
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(qint64(milliseconds));
    return QLocale().toString(when.time(), QLocale::ShortFormat);
}

QString ChatMessageActions::speechMessageId(const QString &requestId, double timestamp, const QString &identity) const {
    if (!requestId.isEmpty()) return requestId;
    // The cast to an integer matters: QString::number on the double would use six significant
    // digits and give "1.7e+12" for many different times. With 1700000000000 and identity "a" the
    // id is "answer-1700000000000-a".
    return QStringLiteral("answer-") + QString::number(qint64(timestamp)) + u'-' + identity;
}

double ChatMessageActions::labelWidth(const QString &label, double pixelSize, int weight) const {
    QFont font = QGuiApplication::font();  // the family QML text takes by default
    // Qt rejects pixel sizes of zero or less, so 0.3 is measured at 1 rather than at the default
    // size.
    font.setPixelSize(std::max(1, qRound(pixelSize)));
    font.setWeight(QFont::Weight(std::clamp(weight, 100, 900)));
    return QFontMetricsF(font).horizontalAdvance(label);
}

QVariantList ChatMessageActions::promptChipRows(const QVariantList &chipWidths, double available, double moreWidth) const {
    std::vector<double> widths;
    widths.reserve(size_t(chipWidths.size()));
    for (const QVariant &width : chipWidths) widths.push_back(width.toDouble());
    QVariantList rows;
    for (const std::vector<int> &row : placePromptChipRows(widths, available, moreWidth)) {
        QVariantList indices;
        for (int index : row) indices << index;
        // The explicit QVariant keeps each row nested. Streaming the list itself would append its
        // elements and flatten [[0, 1], [2]] into [0, 1, 2].
        rows << QVariant(indices);
    }
    return rows;
}

int ChatMessageActions::inputKeyAction(int key, int modifiers, bool composing, const QString &text) const {
    // QML sees the enum's position as a number, so reordering ChatInputKey changes what 0, 1 and 2
    // mean there.
    return int(chatInputKeyAction(key, modifiers, composing, text));
}

QString ChatMessageActions::followUpSetKey(const QString &source, const QStringList &followUps) const {
    // Without the leading :: the name would resolve to this member and recurse forever.
    return ::followUpSetKey(source, followUps);
}

void ChatMessageActions::followUpTapped(int index, bool fromSuggestion) { recordFollowUpTap(index, fromSuggestion); }
