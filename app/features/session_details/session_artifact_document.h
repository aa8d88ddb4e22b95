#pragma once

// A session's documents as the details screen copies and downloads them: the recap, the detailed
// notes and "all data" (title, date, duration, recap, notes, highlights, chat, to-dos), as a list
// of blocks with their plain-text and Markdown forms.

#include <QString>

#include <optional>
#include <vector>

class AppLocalizations;

// The formats a document is rendered in, in this order; each with its file extension.
enum class ArtifactFileFormat { Text, Markdown, Docx, Pdf };
QString artifactFileExtension(ArtifactFileFormat format);

struct SessionArtifactChecklistItem {
    QString text;
    bool done = false;
    QString state;         // "Completed" or "Pending"
    QString exportedMark;  // "Exported", or empty
};

struct SessionArtifactBlock {
    enum class Kind {
        Heading,    // `text` at `level` (1–6)
        Divider,
        Field,      // `label`: `text` on one line
        Markdown,   // `text` is Markdown
        Paragraph,  // `text` is plain text
        Quote,      // `text` quoted, led by `label`
        Checklist,  // `items`
    };
    Kind kind = Kind::Paragraph;
    int level = 0;
    QString label;
    QString text;
    std::vector<SessionArtifactChecklistItem> items;
};

struct SessionArtifactDocument {
    std::vector<SessionArtifactBlock> blocks;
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

}  // namespace SessionArtifactComposer

namespace SessionArtifactPlainTextRenderer {
QString render(const SessionArtifactDocument &document);
}

namespace SessionArtifactMarkdownRenderer {
QString render(const SessionArtifactDocument &document);
}
