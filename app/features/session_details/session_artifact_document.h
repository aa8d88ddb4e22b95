#pragma once

// A session's documents as the details screen copies and downloads them: the recap, the detailed
// notes and "all data" (title, date, duration, recap, notes, highlights, chat, to-dos), as a list
// of blocks with their plain-text and Markdown forms. Nothing of a document is stored.

#include <QString>

#include <optional>
#include <vector>

class AppLocalizations;

// The formats a document is rendered in, in this order; each with its file extension.
enum class ArtifactFileFormat { Text, Markdown, Docx, Pdf };
QString artifactFileExtension(ArtifactFileFormat format);

struct SessionArtifactChecklistItem {
    QString text;
    bool completed = false;
    QString completedLabel;       // status word of a done item ("Completed")
    QString pendingLabel;         // status word of an open item ("Pending")
    std::optional<QString> note;  // shown in parentheses after the text ("Exported")
};

struct SessionArtifactBlock {
    enum class Kind {
        Heading,      // `text` at `level`: 1 the title, 2 a section, 3 an entry
        Text,         // `text` is plain text, one or more lines
        Markdown,     // `text` is a Markdown fragment
        LabeledText,  // `label`: `text`
        Quote,        // `text` quoted (may hold line breaks), led by `label`
        Checklist,    // `items`
        Divider,
    };
    Kind kind = Kind::Text;
    int level = 0;
    QString label;
    QString text;
    std::vector<SessionArtifactChecklistItem> items;
};

struct SessionArtifactDocument {
    std::vector<SessionArtifactBlock> blocks;
    QString title;  // the file's own title (a PDF's metadata); empty: none
};

struct SessionArtifactTodo {
    QString text;
    bool completed = false;
    bool exported = false;
};

struct SessionArtifactMessage {
    std::optional<QString> question;
    QString answer;
    bool isSuggestion = false;  // an answer that came without a question
};

struct SessionArtifactHighlight {
    QString title;
    QString mainIdea;
    QString quote;
    QString insight;
};

// What the all-data document gathers of a session and its screen.
struct SessionArtifactInput {
    QString title;
    QString dateText;
    QString duration;
    std::optional<QString> recap;
    std::optional<QString> meetingMinutes;
    std::optional<QString> notes;
    std::vector<SessionArtifactHighlight> highlights;
    std::vector<SessionArtifactMessage> messages;
    std::vector<SessionArtifactTodo> todos;
};

// The 18 texts the all-data document prints, in the user's language.
struct SessionArtifactLabels {
    QString date, duration, minutes, summary, detailedNotes, sessionNotes, highlights, mainIdea, quote, insight,
        chatHistory, todos, exported, completed, pending, suggestion, question, answer;

    static SessionArtifactLabels fromLocalizations(const AppLocalizations &texts);
};

namespace SessionArtifactComposer {

// One Markdown block: the recap in its display form.
SessionArtifactDocument recap(const QString &recap);
// One Markdown block: the notes as they are.
SessionArtifactDocument detailedNotes(const QString &minutes);
// The title as a level-1 heading, a divider, the date and duration lines, a divider, then each of
// recap, detailed notes, notes, highlights, chat and to-dos that is not blank.
SessionArtifactDocument allData(const SessionArtifactInput &input, const SessionArtifactLabels &labels);
// The document led by the session's title as a level-1 heading, its date and a divider, and
// titled so; one that already leads with a level-1 heading (all data) only gets the title.
SessionArtifactDocument withSessionHead(SessionArtifactDocument document, const QString &title, const QString &dateText);

}  // namespace SessionArtifactComposer

// Both renderings end in exactly one line feed, or are empty when every block renders empty.
// Nothing is escaped: Markdown characters of a title or an answer pass through as they are.
namespace SessionArtifactPlainTextRenderer {
QString render(const SessionArtifactDocument &document);
}

namespace SessionArtifactMarkdownRenderer {
QString render(const SessionArtifactDocument &document);
}
