#pragma once

// A session document flattened into paragraphs with styled runs: the one layout that the PDF and
// the Word renderings share, so both carry the same text in the same order. Markdown blocks are
// parsed (GitHub-flavoured, raw HTML kept as text); headings, nested and numbered lists, quotes,
// tables and rules survive as paragraph properties, bold and italic as run properties, and
// everything else (links, code, images, strikethrough) as its text.

#include "features/session_details/session_artifact_document.h"

#include <QString>

#include <optional>
#include <vector>

struct ArtifactInline {
    QString text;
    bool bold = false;
    bool italic = false;

    bool operator==(const ArtifactInline &) const = default;
};

struct ArtifactParagraph {
    bool isDivider = false;  // a horizontal rule, no text
    QString text;            // used when `inlines` is absent
    std::optional<std::vector<ArtifactInline>> inlines;
    std::optional<int> headingLevel;
    bool quote = false;
    std::optional<int> listLevel;  // 0 for a top-level list
    std::optional<int> listId;     // one per list instance, nested ones included, from 1
    bool ordered = false;
    int listNumber = 1;
    bool continuation = false;  // a later paragraph of one list item: indented, no marker

    // `inlines`, else one plain run of `text`.
    std::vector<ArtifactInline> resolvedInlines() const;
};

std::vector<ArtifactParagraph> artifactParagraphs(const SessionArtifactDocument &document);

// Adjacent runs of one style merge; empty texts are dropped.
void addArtifactInline(std::vector<ArtifactInline> &runs, const QString &text, bool bold, bool italic);
// Leading white space off the first run and trailing off the last; a run left empty goes.
std::vector<ArtifactInline> trimArtifactInlines(std::vector<ArtifactInline> runs);
