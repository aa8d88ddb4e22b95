#include "features/session_details/session_artifact_document.h"

#include "features/meeting_ai/ports.h"
#include "l10n/app_localizations.h"

#include <QStringList>

namespace {

using Block = SessionArtifactBlock;

Block heading(int level, const QString &text) { return Block{Block::Kind::Heading, level, {}, text, {}}; }
Block divider() { return Block{Block::Kind::Divider, 0, {}, {}, {}}; }
Block field(const QString &label, const QString &text) { return Block{Block::Kind::Field, 0, label, text, {}}; }
Block markdown(const QString &text) { return Block{Block::Kind::Markdown, 0, {}, text, {}}; }
Block paragraph(const QString &text) { return Block{Block::Kind::Paragraph, 0, {}, text, {}}; }
Block quote(const QString &label, const QString &text) { return Block{Block::Kind::Quote, 0, label, text, {}}; }

bool blank(const std::optional<QString> &text) { return !text || text->trimmed().isEmpty(); }

// A text kept on the one line of a Markdown field or list item.
QString oneLine(const QString &text) { return text.simplified(); }

QString joinBlocks(const QStringList &parts) {
    QString out = parts.join(QStringLiteral("\n\n"));
    if (!out.isEmpty()) out += u'\n';
    return out;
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
    return SessionArtifactLabels{t.date(),          t.duration(),        t.minutes(),
                                 t.summary(),       t.detailedNotes(),   t.sessionNotes(),
                                 t.highlights(),    t.mainIdea(),        t.originalContext(),
                                 t.analysis(),      t.chatHistory(),     t.yourTodos(),
                                 t.exported(),      t.exportCompletedStatus(), t.exportPendingStatus(),
                                 t.exportSuggestionLabel(), t.exportQuestionLabel(), t.exportAnswerLabel()};
}

namespace SessionArtifactComposer {

SessionArtifactDocument recap(const QString &recap) { return {{markdown(recapMarkdownForDisplay(recap))}}; }

SessionArtifactDocument detailedNotes(const QString &minutes) { return {{markdown(minutes)}}; }

SessionArtifactDocument allData(const SessionArtifactInput &input, const SessionArtifactLabels &labels) {
    SessionArtifactDocument doc;
    auto &b = doc.blocks;
    b.push_back(heading(1, input.title));
    b.push_back(divider());
    b.push_back(field(labels.date, input.dateText));
    b.push_back(field(labels.duration, input.duration + u' ' + labels.minutes));
    b.push_back(divider());
    if (!blank(input.recap)) {
        b.push_back(heading(2, labels.summary));
        // The recap's own sections sit under "Summary": "##" becomes level 3.
        b.push_back(markdown(rebaseRecapMarkdownHeadings(recapMarkdownForDisplay(*input.recap), 2).trimmed()));
    }
    if (!blank(input.meetingMinutes)) {
        b.push_back(heading(2, labels.detailedNotes));
        b.push_back(markdown(input.meetingMinutes->trimmed()));
    }
    if (!blank(input.notes)) {
        b.push_back(heading(2, labels.sessionNotes));
        b.push_back(paragraph(input.notes->trimmed()));
    }
    if (!input.highlights.empty()) {
        b.push_back(heading(2, labels.highlights));
        for (const SessionArtifactHighlight &h : input.highlights) {
            b.push_back(heading(3, h.title));
            b.push_back(field(labels.mainIdea, h.mainIdea));
            b.push_back(field(labels.quote, h.quote));
            b.push_back(field(labels.insight, h.insight));
        }
    }
    if (!input.messages.empty()) {
        b.push_back(heading(2, labels.chatHistory));
        for (const SessionArtifactMessage &m : input.messages) {
            if (m.isSuggestion) {
                b.push_back(quote(labels.suggestion, m.answer));
                continue;
            }
            if (!blank(m.question)) b.push_back(field(labels.question, *m.question));
            b.push_back(field(labels.answer, m.answer));
        }
    }
    if (!input.todos.empty()) {
        b.push_back(heading(2, labels.todos));
        Block list{Block::Kind::Checklist, 0, {}, {}, {}};
        for (const SessionArtifactTodo &todo : input.todos)
            list.items.push_back({todo.text, todo.completed, todo.completed ? labels.completed : labels.pending,
                                  todo.exported ? labels.exported : QString()});
        b.push_back(std::move(list));
    }
    return doc;
}

}  // namespace SessionArtifactComposer

namespace SessionArtifactPlainTextRenderer {

QString render(const SessionArtifactDocument &document) {
    QStringList parts;
    for (const Block &block : document.blocks) {
        switch (block.kind) {
        case Block::Kind::Heading: parts << block.text; break;
        case Block::Kind::Divider: parts << QStringLiteral("----------"); break;
        case Block::Kind::Field: parts << block.label + QStringLiteral(": ") + block.text; break;
        case Block::Kind::Markdown: {
            const QString text = recapMarkdownToPlainText(block.text).trimmed();
            if (!text.isEmpty()) parts << text;
            break;
        }
        case Block::Kind::Paragraph:
            if (!block.text.trimmed().isEmpty()) parts << block.text;
            break;
        case Block::Kind::Quote: parts << block.label + QStringLiteral(": ") + block.text; break;
        case Block::Kind::Checklist: {
            QStringList lines;
            for (const SessionArtifactChecklistItem &item : block.items) {
                QString line = (item.done ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) + item.text +
                               QStringLiteral(" (") + item.state + u')';
                if (!item.exportedMark.isEmpty()) line += QStringLiteral(" - ") + item.exportedMark;
                lines << line;
            }
            parts << lines.join(u'\n');
            break;
        }
        }
    }
    return joinBlocks(parts);
}

}  // namespace SessionArtifactPlainTextRenderer

namespace SessionArtifactMarkdownRenderer {

QString render(const SessionArtifactDocument &document) {
    QStringList parts;
    for (const Block &block : document.blocks) {
        switch (block.kind) {
        case Block::Kind::Heading:
            parts << QString(qBound(1, block.level, 6), u'#') + u' ' + oneLine(block.text);
            break;
        case Block::Kind::Divider: parts << QStringLiteral("---"); break;
        case Block::Kind::Field: parts << QStringLiteral("**") + block.label + QStringLiteral(":** ") + block.text; break;
        case Block::Kind::Markdown:
        case Block::Kind::Paragraph:
            if (!block.text.trimmed().isEmpty()) parts << block.text.trimmed();
            break;
        case Block::Kind::Quote: {
            QStringList lines = block.text.split(u'\n');
            lines.first() = QStringLiteral("**") + block.label + QStringLiteral(":** ") + lines.first();
            for (QString &line : lines) line = QStringLiteral("> ") + line;
            parts << lines.join(u'\n');
            break;
        }
        case Block::Kind::Checklist: {
            QStringList lines;
            for (const SessionArtifactChecklistItem &item : block.items) {
                QString line = (item.done ? QStringLiteral("- [x] ") : QStringLiteral("- [ ] ")) + oneLine(item.text) +
                               QStringLiteral(" (") + item.state + u')';
                if (!item.exportedMark.isEmpty()) line += QStringLiteral(" · ") + item.exportedMark;
                lines << line;
            }
            parts << lines.join(u'\n');
            break;
        }
        }
    }
    return joinBlocks(parts);
}

}  // namespace SessionArtifactMarkdownRenderer
