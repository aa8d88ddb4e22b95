#include "features/session_details/rich_markdown_fill.h"

#include "features/meeting_ai/ports.h"

#include <QMetaProperty>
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

void RichMarkdownFill::setImagesAsText(bool asText) {
    if (imagesAsText_ == asText) return;
    imagesAsText_ = asText;
    emit imagesAsTextChanged();
    requestFill();
}

void RichMarkdownFill::setImageAddresses(bool addresses) {
    if (imageAddresses_ == addresses) return;
    imageAddresses_ = addresses;
    emit imagesAsTextChanged();
    requestFill();
}

MarkdownImages RichMarkdownFill::imageForm() const {
    if (!imagesAsText_) return MarkdownImages::Dropped;
    return imageAddresses_ ? MarkdownImages::AltTextOrAddress : MarkdownImages::AltText;
}

void RichMarkdownFill::setSource(QObject *source) {
    if (source_ == source) return;
    source_ = source;
    follow();
    emit sourceChanged();
    requestFill();
}

void RichMarkdownFill::setSourceProperty(const QString &name) {
    if (sourceProperty_ == name) return;
    sourceProperty_ = name;
    follow();
    emit sourceChanged();
    requestFill();
}

void RichMarkdownFill::setReady(bool ready) {
    if (ready_ == ready) return;
    ready_ = ready;
    emit readyChanged();
    requestFill();
}

void RichMarkdownFill::follow() {
    QObject::disconnect(sourceConnection_);
    if (!source_ || sourceProperty_.isEmpty()) return;
    const QMetaObject *type = source_->metaObject();
    const int index = type->indexOfProperty(sourceProperty_.toUtf8().constData());
    if (index < 0) return;
    const QMetaProperty property = type->property(index);
    if (!property.hasNotifySignal()) return;
    sourceConnection_ = connect(source_, property.notifySignal(), this,
                                metaObject()->method(metaObject()->indexOfSlot("requestFill()")));
}

QString RichMarkdownFill::text() const {
    if (!source_ || sourceProperty_.isEmpty()) return markdown_;
    return source_->property(sourceProperty_.toUtf8().constData()).toString();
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
    if (!ready_) {
        // The edit may show a text of its own meanwhile (a chat answer while it streams): what the
        // fill put in goes only if it is still there, and the next text waits for the polish.
        if (filledDocument_ == target && target->revision() == filledRevision_ && !filled_.isEmpty()) target->clear();
        filledDocument_ = nullptr;
        filled_.clear();
        filledSource_.clear();
        return;
    }
    // Every change of the source's signal comes here; the display form is worked out only for a
    // text that differs from the one last seen.
    const QString markdown = text();
    const MarkdownImages images = imageForm();
    if (target == filledDocument_ && markdown == filledSource_ && recap_ == filledAsRecap_ && images == filledImages_)
        return;
    const QString shown = recap_ && !markdown.isEmpty() ? recapMarkdownForDisplay(markdown) : markdown;
    if (!filledDocument_ && shown.isEmpty()) return;  // nothing was put in yet
    if (target != filledDocument_ || shown != filled_ || images != filledImages_)
        setMarkdownRichText(*target, shown, MarkdownLinks::Openable, images);
    // The edit builds scene nodes only for the lines in its view (the Flickable it scrolls in), as
    // Qt's TextEdit does by itself only for a `text` of more than 10,000 characters set through that
    // property, which a document filled here never is. A long recap no longer shapes its every line
    // for the first frame.
    if (QQuickItem *edit = parentItem()) observeViewport(edit);
    filledDocument_ = target;
    filled_ = shown;
    filledSource_ = markdown;
    filledAsRecap_ = recap_;
    filledImages_ = images;
    filledRevision_ = target->revision();
}

void RichMarkdownFill::observeViewport(QQuickItem *edit) {
    edit->setFlag(QQuickItem::ItemObservesViewport);
    if (observedEdit_ == edit) return;
    if (observedEdit_) disconnect(observedEdit_, nullptr, this, nullptr);
    observedEdit_ = edit;
    // Qt 6.4's edit, drawing only the lines in view, redraws a changed selection's lines without
    // taking down the ones it drew before above them: those lines were drawn twice (bolder) after
    // every selection by mouse. Every change of the selection redraws the lines in view whole.
    connect(edit, SIGNAL(selectedTextChanged()), this, SLOT(redrawEdit()));
}

void RichMarkdownFill::redrawEdit() {
    if (observedEdit_) QMetaObject::invokeMethod(observedEdit_, "updateWholeDocument");
}
