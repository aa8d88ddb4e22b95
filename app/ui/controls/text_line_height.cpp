/*
 * Keeps a proportional line height on all blocks by rewriting their formats whenever the document,
 * the factor or the contents change. The contents signal also fires for these rewrites, so a flag
 * stops the recursion.
 */
#include "ui/controls/text_line_height.h"

#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>

TextLineHeight::TextLineHeight(QObject *parent) : QObject(parent) { }

void TextLineHeight::setDocument(QQuickTextDocument *document) {
    if (document_ == document) return;
    // Without this, edits in the previous document would go on triggering work on the new one.
    QObject::disconnect(watch_);
    document_ = document;
    if (document_ && document_->textDocument())
        watch_ = connect(document_->textDocument(), &QTextDocument::contentsChanged, this, &TextLineHeight::reapply);
    reapply();
    emit changed();
}

void TextLineHeight::setFactor(double factor) {
    if (factor_ == factor) return;
    factor_ = factor;
    reapply();
    emit changed();
}

void TextLineHeight::apply(QTextDocument *document, double factor) {
    if (!document) return;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        // A factor of 1.5 is stored as 150 percent; blocks already at that value are left
        // unedited.
        if (format.lineHeightType() == QTextBlockFormat::ProportionalHeight && qFuzzyCompare(format.lineHeight(), factor * 100)) continue;
        format.setLineHeight(factor * 100, QTextBlockFormat::ProportionalHeight);
        // Replaces the whole block format, which is why it starts from the block's own and keeps
        // alignment and margins.
        QTextCursor(block).setBlockFormat(format);
    }
}

void TextLineHeight::reapply() {
    // Setting the formats changes the contents again; that round is skipped.
    if (applying_ || !document_) return;
    applying_ = true;
    apply(document_->textDocument(), factor_);
    applying_ = false;
}
