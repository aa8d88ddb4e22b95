#pragma once

// The release notes of one app version as the what's-new dialog shows them.

#include <QString>
#include <QStringList>
#include <QVariant>

#include "ui/controls/markdown_rich_text.h"  // replaceMarkdownImages

#include <optional>

struct ReleaseNotes {
    std::optional<QString> title;
    std::optional<QString> message;
    std::optional<QString> version;
    std::optional<QString> date;
    std::optional<QString> actionText;
    std::optional<QString> actionUrl;
    // Keys whose value was not a text and was dropped.
    QStringList dropped;

    QString titleText() const;                                  // "What's New" by default
    QString versionText(const QString &currentAppVersion) const;  // "v" + running version by default
    bool hasAction() const { return actionText && actionUrl; }
    // The message with legacy bullets as Markdown list items and images replaced by their text.
    QString markdown() const;
};

// Reads a notes map ("title", "message", "version", "date", "action_text", "action_url"); a value that
// is not a text is dropped (and named in `dropped`) rather than failing the dialog.
ReleaseNotes readReleaseNotes(const QVariantMap &notes);

// In each line, a leading run of white space, "•" and white space becomes the same leading white
// space followed by "- ".
QString normalizeLegacyBullets(const QString &message);
