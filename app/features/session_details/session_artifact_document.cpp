/*
 * Builds a session's documents as lists of typed blocks and renders such a list as plain text or
 * Markdown. The composer functions decide which blocks appear and in what order, leaving out
 * sections with no content; the renderers map each block to a string. Both renderers share
 * joinBlocks, which drops empty strings and sets the spacing between blocks. Text is passed
 * through unescaped, so a Markdown block is converted for plain text but only trimmed for
 * Markdown.
 */
#include "features/session_details/session_artifact_document.h"

#include "features/meeting_ai/ports.h"
#include "l10n/app_localizations.h"

#include <QStringList>

namespace {

using Block = SessionArtifactBlock;

// These helpers fill a block by position: kind, level, label, text, items. Label and text have the
// same type, so changing the member order of SessionArtifactBlock would swap them here without a
// compile error.
Block heading(int level, const QString &text) { return Block{Block::Kind::Heading, level, {}, text, {}}; }
Block divider() { return Block{Block::Kind::Divider, 0, {}, {}, {}}; }
Block labeled(const QString &label, const QString &value) { return Block{Block::Kind::LabeledText, 0, label, value, {}}; }
Block markdown(const QString &text) { return Block{Block::Kind::Markdown, 0, {}, text, {}}; }
Block text(const QString &text) { return Block{Block::Kind::Text, 0, {}, text, {}}; }
Block quote(const QString &label, const QString &text) { return Block{Block::Kind::Quote, 0, label, text, {}}; }

// Whitespace alone counts as blank, so a value that passes this test is still non-empty after
// trimming.
bool blank(const std::optional<QString> &text) { return !text || text->trimmed().isEmpty(); }

// Every non-empty rendering, one blank line apart, trimmed, ending in one line feed.
QString joinBlocks(const QStringList &rendered) {
    QStringList parts;
    for (const QString &part : rendered)
        if (!part.isEmpty()) parts << part;
    QString out = parts.join(QStringLiteral("\n\n")).trimmed();
    // An empty document must stay an empty string, since the copy action uses that to tell that
    // there is nothing to copy.
    if (!out.isEmpty()) out += u'\n';
    return out;
}

QString noteSuffix(const SessionArtifactChecklistItem &item) {
    return item.note ? QStringLiteral(" (") + *item.note + u')' : QString();
}

// Level 1 alone; level 2 in upper case over a rule; deeper levels over a rule; the rule as long as
// the text, 3 to 40 dashes.
QString plainHeading(const Block &block) {
    if (block.level == 1) return block.text;
    const QString shown = block.level == 2 ? block.text.toUpper() : block.text;
    // The length is taken from the text as shown, since upper-casing can lengthen it ("ß" becomes
    // "SS"). At level 2, "Notes" gives "NOTES" over 5 dashes, "AI" gets the minimum of 3, and a
    // 60-character heading stops at 40.
    return shown + u'\n' + QString(qBound(qsizetype(3), shown.size(), qsizetype(40)), u'-');
}

QString plainBlock(const Block &block) {
    switch (block.kind) {
    case Block::Kind::Heading: return plainHeading(block);
    case Block::Kind::Text: return block.text.trimmed();
    case Block::Kind::Markdown: return recapMarkdownToPlainText(block.text).trimmed();
    case Block::Kind::LabeledText: return block.label + QStringLiteral(": ") + block.text;
    case Block::Kind::Quote: return block.label + QStringLiteral(":\n") + block.text;
    case Block::Kind::Checklist: {
        // One line for each item, with its state as a word: a done item "Call Ann" noted as
        // exported reads "[COMPLETED] Call Ann (Exported)" with English labels.
        QStringList lines;
        for (const SessionArtifactChecklistItem &item : block.items)
            lines << u'[' + (item.completed ? item.completedLabel : item.pendingLabel).toUpper() + QStringLiteral("] ") +
                         item.text + noteSuffix(item);
        return lines.join(u'\n');
    }
    // An empty string makes joinBlocks skip the divider, so plain text shows no rule and no extra
    // blank lines.
    case Block::Kind::Divider: return {};
    }
    return {};
}

QString markdownBlock(const Block &block) {
    switch (block.kind) {
    // Markdown knows heading levels 1 to 6, so a level outside that range is clamped: 0 gives "#"
    // and 8 gives "######".
    case Block::Kind::Heading: return QString(qBound(1, block.level, 6), u'#') + u' ' + block.text;
    case Block::Kind::Text:
    case Block::Kind::Markdown: return block.text.trimmed();
    case Block::Kind::LabeledText: return QStringLiteral("**") + block.label + QStringLiteral("**: ") + block.text;
    case Block::Kind::Quote: {
        // Each line needs its own marker; with one only at the start, an empty line inside the
        // text would end the quote. "a", an empty line and "b" become "> a", "> " and "> b".
        QStringList lines = block.text.split(u'\n');
        for (QString &line : lines) line = QStringLiteral("> ") + line;
        return QStringLiteral("**") + block.label + QStringLiteral("**:\n") + lines.join(u'\n');
    }
    case Block::Kind::Checklist: {
        // The checkbox carries the state here, so the items' status words are not used, unlike in
        // plain text.
        QStringList lines;
        for (const SessionArtifactChecklistItem &item : block.items)
            lines << (item.completed ? QStringLiteral("- [x] ") : QStringLiteral("- [ ] ")) + item.text + noteSuffix(item);
        return lines.join(u'\n');
    }
    // Depends on the blank line that joinBlocks puts before it: directly under a line of text,
    // Markdown would read the dashes as making that line a heading.
    case Block::Kind::Divider: return QStringLiteral("---");
    }
    return {};
}

}  // namespace

QString artifactFileExtension(ArtifactFileFormat format) {
    switch (format) {
    case ArtifactFileFormat::Text: return QStringLiteral("txt");
    case ArtifactFileFormat::Markdown: return QStringLiteral("md");
    case ArtifactFileFormat::Docx: return QStringLiteral("docx");
    case ArtifactFileFormat::Pdf: return QStringLiteral("pdf");
    }
    return QStringLiteral("txt");
}

SessionArtifactLabels SessionArtifactLabels::fromLocalizations(const AppLocalizations &t) {
    // Filled by position, in the order the 18 members are declared. All are QStrings, so a swapped
    // pair compiles and shows only as a wrong label. Original context goes into `quote` and
    // analysis into `insight`.
    return SessionArtifactLabels{t.date(),          t.duration(),        t.minutes(),
                                 t.summary(),       t.detailedNotes(),   t.sessionNotes(),
                                 t.highlights(),    t.mainIdea(),        t.originalContext(),
                                 t.analysis(),      t.chatHistory(),     t.yourTodos(),
                                 t.exported(),      t.exportCompletedStatus(), t.exportPendingStatus(),
                                 t.exportSuggestionLabel(), t.exportQuestionLabel(), t.exportAnswerLabel()};
}

namespace SessionArtifactComposer {

// The title is left empty here and in detailedNotes; withSessionHead fills it in later.
SessionArtifactDocument recap(const QString &recap) { return {{markdown(recapMarkdownForDisplay(recap))}, {}}; }

SessionArtifactDocument detailedNotes(const QString &minutes) { return {{markdown(minutes)}, {}}; }

SessionArtifactDocument withSessionHead(SessionArtifactDocument document, const QString &title, const QString &dateText) {
    if (document.title.isEmpty()) document.title = title;
    // A document that already opens with a level-1 heading, as allData makes it, must not get a
    // second one. Emptiness is tested first because front() is undefined on an empty vector.
    const bool headed = !document.blocks.empty() && document.blocks.front().kind == SessionArtifactBlock::Kind::Heading &&
                        document.blocks.front().level == 1;
    // The file title may already have been set above, even when no visible head is added for want
    // of a usable title.
    if (headed || title.trimmed().isEmpty()) return document;
    std::vector<SessionArtifactBlock> head{heading(1, title)};
    // Without a date the head is just the heading and the divider, with no empty text block
    // between them.
    if (!dateText.isEmpty()) head.push_back(text(dateText));
    head.push_back(divider());
    document.blocks.insert(document.blocks.begin(), head.begin(), head.end());
    return document;
}

SessionArtifactDocument allData(const SessionArtifactInput &input, const SessionArtifactLabels &labels) {
    SessionArtifactDocument doc;
    doc.title = input.title;
    auto &b = doc.blocks;
    // The head is written whatever the input holds, so even a session without content gives a
    // document with title, date and duration.
    b.push_back(heading(1, input.title));
    b.push_back(divider());
    b.push_back(labeled(labels.date, input.dateText));
    // The stored duration is printed as it is, followed by the unit word: "45" and "minutes" give
    // "45 minutes".
    b.push_back(labeled(labels.duration, input.duration + u' ' + labels.minutes));
    b.push_back(divider());
    if (!blank(input.recap)) {
        b.push_back(heading(2, labels.summary));
        // The recap's own sections sit under "Summary": "##" becomes level 3.
        b.push_back(markdown(rebaseRecapMarkdownHeadings(recapMarkdownForDisplay(input.recap->trimmed()), 2)));
    }
    if (!blank(input.meetingMinutes)) {
        b.push_back(heading(2, labels.detailedNotes));
        b.push_back(markdown(input.meetingMinutes->trimmed()));
    }
    if (!blank(input.notes)) {
        b.push_back(heading(2, labels.sessionNotes));
        // A plain text block, not Markdown: the plain-text renderer then leaves characters such as
        // "*" in the notes alone instead of reading them as markup.
        b.push_back(text(input.notes->trimmed()));
    }
    if (!input.highlights.empty()) {
        b.push_back(heading(2, labels.highlights));
        for (const SessionArtifactHighlight &h : input.highlights) {
            b.push_back(heading(3, h.title));
            b.push_back(labeled(labels.mainIdea, h.mainIdea));
            b.push_back(quote(labels.quote, h.quote));
            b.push_back(labeled(labels.insight, h.insight));
        }
    }
    if (!input.messages.empty()) {
        b.push_back(heading(2, labels.chatHistory));
        for (const SessionArtifactMessage &m : input.messages) {
            if (m.isSuggestion) {
                // A suggestion has no question to pair with, so its answer is set as a quote under
                // its own label, and any question in the entry is ignored.
                b.push_back(quote(labels.suggestion, m.answer));
                continue;
            }
            // An exchange with a missing or blank question still shows its answer.
            if (!blank(m.question)) b.push_back(labeled(labels.question, m.question->trimmed()));
            b.push_back(labeled(labels.answer, m.answer));
        }
    }
    if (!input.todos.empty()) {
        b.push_back(heading(2, labels.todos));
        // The to-dos share one block so that they render on consecutive lines; a block for each
        // would be set apart by blank lines.
        Block list{Block::Kind::Checklist, 0, {}, {}, {}};
        for (const SessionArtifactTodo &todo : input.todos)
            list.items.push_back({todo.text, todo.completed, labels.completed, labels.pending,
                                  todo.exported ? std::optional<QString>(labels.exported) : std::nullopt});
        b.push_back(std::move(list));
    }
    return doc;
}

}  // namespace SessionArtifactComposer

namespace SessionArtifactPlainTextRenderer {

QString render(const SessionArtifactDocument &document) {
    QStringList parts;
    for (const Block &block : document.blocks) parts << plainBlock(block);
    return joinBlocks(parts);
}

}  // namespace SessionArtifactPlainTextRenderer

namespace SessionArtifactMarkdownRenderer {

QString render(const SessionArtifactDocument &document) {
    QStringList parts;
    for (const Block &block : document.blocks) parts << markdownBlock(block);
    return joinBlocks(parts);
}

}  // namespace SessionArtifactMarkdownRenderer
