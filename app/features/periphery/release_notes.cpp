/*
 * Turns a loosely typed map of release notes into optional texts, then supplies the fallbacks and
 * the Markdown clean-up for display. Reading never fails on a bad value: its key is collected in
 * one list, which is logged once at the end.
 */
#include "features/periphery/release_notes.h"

#include "runtime/logger.h"
#include "ui/controls/markdown_rich_text.h"

#include <QRegularExpression>

namespace {

// Missing and null values count as absent without a trace, while a number under "version" also
// puts "version" in `dropped`. An empty string is kept, so it suppresses the default title or
// version.
std::optional<QString> textValue(const QVariantMap &notes, const QString &key, QStringList &dropped) {
    auto it = notes.find(key);
    if (it == notes.end() || !it->isValid() || it->isNull()) return std::nullopt;
    if (it->typeId() != QMetaType::QString) {
        dropped << key;
        return std::nullopt;
    }
    return it->toString();
}

}  // namespace

ReleaseNotes readReleaseNotes(const QVariantMap &notes) {
    ReleaseNotes r;
    r.title = textValue(notes, QStringLiteral("title"), r.dropped);
    r.message = textValue(notes, QStringLiteral("message"), r.dropped);
    r.version = textValue(notes, QStringLiteral("version"), r.dropped);
    r.date = textValue(notes, QStringLiteral("date"), r.dropped);
    r.actionText = textValue(notes, QStringLiteral("action_text"), r.dropped);
    r.actionUrl = textValue(notes, QStringLiteral("action_url"), r.dropped);
    if (!r.dropped.isEmpty())
        logger().w(QStringLiteral("[WhatsNew] Dropped release-note values that are not texts: ") +
                   r.dropped.join(QStringLiteral(", ")));
    return r;
}

QString ReleaseNotes::titleText() const { return title.value_or(QStringLiteral("What's New")); }

QString ReleaseNotes::versionText(const QString &currentAppVersion) const {
    return version.value_or(QStringLiteral("v") + currentAppVersion);
}

QString ReleaseNotes::markdown() const { return replaceMarkdownImages(normalizeLegacyBullets(message.value_or(QString()))); }

QString normalizeLegacyBullets(const QString &message) {
    // White space after the bullet is required: "  •  Fix" becomes "  - Fix", but "•Fix" stays as
    // it is.
    static const QRegularExpression bullet(QStringLiteral("^(\\s*)•\\s+"));
    QStringList lines = message.split(u'\n');
    for (QString &line : lines) line.replace(bullet, QStringLiteral("\\1- "));
    return lines.join(u'\n');
}

