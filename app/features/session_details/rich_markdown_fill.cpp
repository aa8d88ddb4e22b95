#include "features/session_details/rich_markdown_fill.h"

#include "features/meeting_ai/ports.h"
#include "ui/controls/markdown_rich_text.h"

#include <QTextDocument>

RichMarkdownFill::RichMarkdownFill(QQuickItem *parent) : QQuickItem(parent) {}

void RichMarkdownFill::setDocument(QQuickTextDocument *document) {
    if (document_ == document) return;
    document_ = document;
    emit documentChanged();
    requestFill();
}

void RichMarkdownFill::setMarkdown(const QString &markdown) {
    if (markdown_ == markdown) return;
    markdown_ = markdown;
    emit markdownChanged();
    requestFill();
}

void RichMarkdownFill::setRecap(bool recap) {
    if (recap_ == recap) return;
    recap_ = recap;
    emit recapChanged();
    requestFill();
}

void RichMarkdownFill::requestFill() {
    // The first text waits for the window's polish; once one is shown, a new one (a streaming draft)
    // goes in at once.
    if (filledDocument_) fill();
    else polish();
}

void RichMarkdownFill::updatePolish() { fill(); }

void RichMarkdownFill::fill() {
    QTextDocument *target = document_ ? document_->textDocument() : nullptr;
    if (!target) return;
    const QString shown = recap_ && !markdown_.isEmpty() ? recapMarkdownForDisplay(markdown_) : markdown_;
    if (target == filledDocument_ && shown == filled_) return;
    if (!filledDocument_ && shown.isEmpty()) return;  // nothing was put in yet
    setMarkdownRichText(*target, shown);
    filledDocument_ = target;
    filled_ = shown;
}
