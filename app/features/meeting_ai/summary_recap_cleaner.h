#pragma once

#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

// The clean-up of what the model generated for a recap.

// Prompt tags, reasoning blocks and LaTeX symbols removed, one outer code fence dropped, "*" bullets
// written as "- " outside fences, and repeated identical sections cut; none when nothing usable is
// left (empty, or an unpaired UTF-16 surrogate).
std::optional<QString> sanitizeGeneratedRecapMarkdown(const QString &text);

// The recap of a parsed answer: its "recap_markdown" text cleaned, else the older
// summary/key_points/action_items envelope converted; none when neither gives a recap.
std::optional<QString> recapMarkdownFromGeneratedEnvelope(const nlohmann::ordered_json &answer, const QString &actionItemsHeading,
                                                          const QString &keyPointsHeading);

// The older envelope as Markdown: the summary, then "## " sections of the key points and the action
// items; empty when nothing is there.
QString convertLegacyRecapEnvelopeToMarkdown(const nlohmann::ordered_json &answer, const QString &actionItemsHeading,
                                             const QString &keyPointsHeading);

// Titles, to-do texts and due dates: model residue removed and the remains of a cut-off JSON value
// ("{", "[", "," at the end) dropped.
QString cleanSummaryRecapText(const QString &text);
