#include "features/session_details/rich_markdown_fill.h"

#include "features/meeting_ai/ports.h"
#include "ui/controls/markdown_rich_text.h"

#include <QTextDocument>

RichMarkdownFill::RichMarkdownFill(QObject *parent) : QObject(parent) {}

void RichMarkdownFill::setDocument(QQuickTextDocument *document) {
    if (document_ == document) return;
    document_ = document;
    emit documentChanged();
    refill();
}

void RichMarkdownFill::setMarkdown(const QString &markdown) {
    if (markdown_ == markdown) return;
    markdown_ = markdown;
    emit markdownChanged();
    refill();
}

void RichMarkdownFill::setRecap(bool recap) {
    if (recap_ == recap) return;
    recap_ = recap;
    emit recapChanged();
    refill();
}

void RichMarkdownFill::componentComplete() {
    complete_ = true;
    refill();
}

void RichMarkdownFill::refill() {
    // Once every property has its first value: the document is filled once, not once per property.
    if (!complete_ || !document_) return;
    QTextDocument *target = document_->textDocument();
    if (!target) return;
    const QString shown = recap_ && !markdown_.isEmpty() ? recapMarkdownForDisplay(markdown_) : markdown_;
    if (hasFilled_ && target == filledDocument_ && shown == filled_) return;
    setMarkdownRichText(*target, shown);
    filledDocument_ = target;
    filled_ = shown;
    hasFilled_ = true;
}
