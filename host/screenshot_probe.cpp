#include "screenshot_probe.h"

#include <QColor>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextDocumentFragment>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// The part of `item` a user sees: inside its window and every clipping ancestor; empty when none.
QRectF shownRect(QQuickItem *item) {
    QQuickWindow *window = item->window();
    if (!window || item->width() <= 0 || item->height() <= 0) return {};
    QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    rect &= QRectF(QPointF(0, 0), QSizeF(window->size()));
    for (QQuickItem *up = item->parentItem(); up && !rect.isEmpty(); up = up->parentItem())
        if (up->clip()) rect &= up->mapRectToScene(QRectF(0, 0, up->width(), up->height()));
    return rect;
}

// Items named `name` under `item` that are shown (an invisible or transparent item hides its subtree).
void collect(QQuickItem *item, const QString &name, std::vector<QQuickItem *> &out) {
    if (!item || !item->isVisible() || item->opacity() <= 0) return;
    if (item->objectName() == name && !shownRect(item).isEmpty()) out.push_back(item);
    for (QQuickItem *child : item->childItems()) collect(child, name, out);
}

std::vector<QQuickItem *> shownItems(const QList<QQuickWindow *> &windows, const QString &name) {
    std::vector<QQuickItem *> out;
    if (name.isEmpty()) return out;
    for (QQuickWindow *window : windows)
        if (window) collect(window->contentItem(), name, out);
    return out;
}

QString escaped(QString text) {
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('|'), QLatin1String("\\|"));
    text.replace(QLatin1Char('\r'), QLatin1String("\\n"));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return text;
}

// The text a button shows, its markup taken out (a title drawn as styled text by its content item).
QString plainTitle(QQuickItem *button) {
    QString text = button->property("text").toString();
    if (text.isEmpty())
        if (const QObject *content = button->property("contentItem").value<QObject *>()) text = content->property("text").toString();
    return QTextDocumentFragment::fromHtml(text).toPlainText();
}

}  // namespace

ScreenshotProbeNames screenshotProbeNames(std::optional<int> page) {
    if (page == 1) return {QStringLiteral("sessionsScreen"), QStringLiteral("sessionTile")};
    if (page == 2) return {QStringLiteral("topicsScreen"), QStringLiteral("topicsListRow")};
    return {};
}

QStringList screenshotProbeLines(const QList<QQuickWindow *> &windows, std::optional<int> page) {
    const ScreenshotProbeNames names = screenshotProbeNames(page);
    const std::vector<QQuickItem *> screens = shownItems(windows, names.screen);
    const QString layout = screens.empty() ? QString() : screens.front()->property("layout").toString();
    std::vector<QQuickItem *> rows = shownItems(windows, names.row);
    // Top to bottom as shown, then left to right.
    std::vector<std::pair<QPointF, QQuickItem *>> placed;
    for (QQuickItem *row : rows) placed.emplace_back(row->mapToScene(QPointF(0, 0)), row);
    std::stable_sort(placed.begin(), placed.end(), [](const auto &a, const auto &b) {
        return a.first.y() != b.first.y() ? a.first.y() < b.first.y() : a.first.x() < b.first.x();
    });
    QStringList titles, lines;
    for (const auto &[at, row] : placed) titles << escaped(row->property("title").toString());
    lines << QStringLiteral("ROZI_PROBE_INFO page=%1 layout=%2 rows=%3")
                 .arg(page ? QString::number(*page) : QString(), escaped(layout), titles.join(QLatin1Char('|')));
    for (std::size_t i = 0; i < placed.size(); ++i)
        lines << QStringLiteral("ROZI_PROBE_INFO row=%1 meta=%2").arg(i).arg(escaped(placed[i].second->property("meta").toString()));
    // The open topic's details screen: its layout, tabs (labels as shown), the tab shown and the
    // metadata line.
    const std::vector<QQuickItem *> topics = shownItems(windows, QStringLiteral("topicDetailsOverlay"));
    if (!topics.empty()) {
        if (QObject *screen = topics.front()->property("screen").value<QObject *>()) {
            QStringList labels;
            for (const QString &label : screen->property("tabLabels").toStringList()) labels << escaped(label);
            lines << QStringLiteral("ROZI_PROBE_INFO topic=%1 layout=%2 tab=%3 tabs=%4 metadata=%5")
                         .arg(escaped(screen->property("topic").toMap().value(QStringLiteral("name")).toString()),
                              escaped(screen->property("layout").toString()), escaped(screen->property("currentTab").toString()),
                              labels.join(QLatin1Char('|')),
                              escaped(screen->property("topic").toMap().value(QStringLiteral("metadata")).toString()));
        }
    }
    const std::vector<QQuickItem *> overlays = shownItems(windows, QStringLiteral("sessionDetailsOverlay"));
    if (!overlays.empty()) {
        QQuickItem *overlay = overlays.front();
        QStringList tabs;
        for (const QVariant &tab : overlay->property("tabs").toList()) tabs << escaped(tab.toString());
        lines << QStringLiteral("ROZI_PROBE_INFO overlay=1 layout=%1 embedded=%2 tab=%3 header=%4 tabs=%5")
                     .arg(escaped(overlay->property("layout").toString()), overlay->property("embedded").toBool() ? "1" : "0",
                          escaped(overlay->property("currentTab").toString()), escaped(overlay->property("headerTitle").toString()),
                          tabs.join(QLatin1Char('|')));
        // What the shown session holds, as its tabs show it: the summary, the to-dos, whether it has
        // detailed notes, and the highlights' titles.
        QObject *state = overlay->property("overlay").value<QObject *>();
        QObject *details = state ? state->property("detailsTab").value<QObject *>() : nullptr;
        if (details) {
            QStringList todos, highlights;
            for (const QVariant &todo : details->property("todos").toList()) todos << escaped(todo.toMap().value("text").toString());
            if (QObject *marks = state->property("highlights").value<QObject *>())
                for (const QVariant &row : marks->property("rows").toList()) highlights << escaped(row.toMap().value("title").toString());
            lines << QStringLiteral("ROZI_PROBE_INFO overlay_content summary=%1 todos=%2 notes=%3 highlights=%4")
                         .arg(escaped(details->property("recapText").toString()), todos.join(QLatin1Char('|')),
                              details->property("hasMinutes").toBool() ? "1" : "0", highlights.join(QLatin1Char('|')));
        }
    }
    // The details overlay's stored transcript: its speaker chips as the roster lists them (name and
    // colour), and the time of the recording's player when one is shown.
    const std::vector<QQuickItem *> transcripts = shownItems(windows, QStringLiteral("sessionStoredTranscript"));
    if (!transcripts.empty()) {
        QStringList speakers;
        if (QObject *model = transcripts.front()->property("model").value<QObject *>()) {
            for (const QVariant &speaker : model->property("speakers").toList()) {
                const QVariantMap chip = speaker.toMap();
                speakers << escaped(chip.value(QStringLiteral("name")).toString()) + QLatin1Char(' ') +
                                chip.value(QStringLiteral("color")).value<QColor>().name();
            }
        }
        QString time;
        const std::vector<QQuickItem *> players = shownItems(windows, QStringLiteral("sessionAudioPlayer"));
        if (!players.empty()) {
            for (QObject *child : players.front()->children()) {
                const QVariant text = child->property("timeText");
                if (text.isValid()) {
                    time = text.toString();
                    break;
                }
            }
        }
        lines << QStringLiteral("ROZI_PROBE_INFO transcript speakers=%1 player=%2")
                     .arg(speakers.join(QLatin1Char('|')), escaped(time));
    }
    // The company contexts section as its model lists it (each context's name, each file's name
    // and detail line), and the context viewer while it is open (its title and the text's length).
    const std::vector<QQuickItem *> companies = shownItems(windows, QStringLiteral("companyContextsSection"));
    if (!companies.empty()) {
        QStringList names, files;
        if (QObject *model = companies.front()->property("model").value<QObject *>()) {
            for (const QVariant &context : model->property("contexts").toList()) {
                const QVariantMap card = context.toMap();
                names << escaped(card.value(QStringLiteral("name")).toString());
                for (const QVariant &file : card.value(QStringLiteral("files")).toList())
                    files << escaped(file.toMap().value(QStringLiteral("name")).toString() + QStringLiteral(" (") +
                                     file.toMap().value(QStringLiteral("detail")).toString() + QLatin1Char(')'));
            }
        }
        lines << QStringLiteral("ROZI_PROBE_INFO company_contexts contexts=%1 files=%2").arg(names.join(QLatin1Char('|')), files.join(QLatin1Char('|')));
    }
    // Speech & AI's file context: its title, the search model's presence line and the download
    // button's text while that button shows.
    const std::vector<QQuickItem *> fileContext = shownItems(windows, QStringLiteral("search-by-meaning-section"));
    if (!fileContext.empty()) {
        const auto shownText = [&windows](const QString &name) {
            const std::vector<QQuickItem *> found = shownItems(windows, name);
            return found.empty() ? QString() : escaped(found.front()->property("text").toString());
        };
        lines << QStringLiteral("ROZI_PROBE_INFO file_context title=%1 presence=%2 download=%3")
                     .arg(escaped(fileContext.front()->property("title").toString()), shownText(QStringLiteral("attachment-semantic-presence")),
                          shownText(QStringLiteral("attachment-semantic-download")));
    }
    // The files of a session's Notes tab (the card's title, each row's name and detail line, and
    // whether a photo row shows its picture), of its recap and of a context editor (its rows).
    const auto fileRows = [](const QVariantList &rows, bool photos) {
        QStringList out;
        for (const QVariant &value : rows) {
            const QVariantMap row = value.toMap();
            QString text = row.value(QStringLiteral("name")).toString() + QStringLiteral(" (") + row.value(QStringLiteral("detail")).toString() +
                           QLatin1Char(')');
            if (photos && row.value(QStringLiteral("isPhoto")).toBool())
                text += row.value(QStringLiteral("photoPath")).toString().isEmpty() ? QStringLiteral(" photo=none") : QStringLiteral(" photo=shown");
            out << escaped(text);
        }
        return out.join(QLatin1Char('|'));
    };
    // (The card's host names the card; its title and its model keep their names.)
    for (QQuickItem *title : shownItems(windows, QStringLiteral("session-files-title"))) {
        const QObject *model = nullptr;
        for (QQuickItem *up = title->parentItem(); up && !model; up = up->parentItem())
            model = up->findChild<QObject *>(QStringLiteral("session-attachments-model"), Qt::FindDirectChildrenOnly);
        lines << QStringLiteral("ROZI_PROBE_INFO session_files title=%1 files=%2")
                     .arg(escaped(plainTitle(title)), model ? fileRows(model->property("rows").toList(), true) : QString());
    }
    // The read files under a session's recap: the strip's heading, whether it offers "Manage in
    // Notes", and its rows as the card's.
    for (QQuickItem *heading : shownItems(windows, QStringLiteral("attachments-recap-heading"))) {
        const QObject *model = nullptr;
        for (QQuickItem *up = heading->parentItem(); up && !model; up = up->parentItem())
            model = up->findChild<QObject *>(QStringLiteral("attachments-recap-model"), Qt::FindDirectChildrenOnly);
        lines << QStringLiteral("ROZI_PROBE_INFO recap_files heading=%1 manage=%2 files=%3")
                     .arg(escaped(heading->property("text").toString()),
                          shownItems(windows, QStringLiteral("attachments-manage-in-notes")).empty() ? QStringLiteral("0") : QStringLiteral("1"),
                          model ? fileRows(model->property("rows").toList(), true) : QString());
    }
    for (QQuickItem *description : shownItems(windows, QStringLiteral("context-files-description"))) {
        const QObject *model = nullptr;
        for (QQuickItem *up = description->parentItem(); up && !model; up = up->parentItem())
            model = up->findChild<QObject *>(QStringLiteral("context-attachments-model"), Qt::FindDirectChildrenOnly);
        if (!model) continue;
        lines << QStringLiteral("ROZI_PROBE_INFO context_files state=%1 files=%2")
                     .arg(model->property("listState").toString(), fileRows(model->property("rows").toList(), false));
    }
    // The photo over the whole window: its name, the window's pixel ratio, whether the picture
    // loaded and the size it is drawn at against the size of the file's picture.
    for (QQuickItem *image : shownItems(windows, QStringLiteral("attachment-photo-full-image"))) {
        QString name;  // the dialog's headline
        for (QQuickItem *up = image->parentItem(); up && name.isEmpty(); up = up->parentItem()) name = up->property("headline").toString();
        lines << QStringLiteral("ROZI_PROBE_INFO photo_view name=%1 dpr=%2 status=%3 painted=%4x%5 picture=%6x%7")
                     .arg(escaped(name))
                     .arg(image->window() ? image->window()->effectiveDevicePixelRatio() : 0)
                     .arg(image->property("status").toInt() == 1 ? QStringLiteral("ready") : QStringLiteral("not_ready"))
                     .arg(qRound(image->property("paintedWidth").toReal()))
                     .arg(qRound(image->property("paintedHeight").toReal()))
                     .arg(qRound(image->implicitWidth()))
                     .arg(qRound(image->implicitHeight()));
    }
    const std::vector<QQuickItem *> viewerTitles = shownItems(windows, QStringLiteral("company-context-title"));
    if (!viewerTitles.empty()) {
        const std::vector<QQuickItem *> bodies = shownItems(windows, QStringLiteral("company-context-full-text"));
        const qsizetype length = bodies.empty() ? 0 : bodies.front()->property("text").toString().size();
        lines << QStringLiteral("ROZI_PROBE_INFO company_context_viewer title=%1 text_chars=%2")
                     .arg(escaped(viewerTitles.front()->property("text").toString()))
                     .arg(length);
    }
    return lines;
}

bool screenshotItemShown(const QList<QQuickWindow *> &windows, const QString &name) { return !shownItems(windows, name).empty(); }

bool selectScreenshotOverlayTab(const QList<QQuickWindow *> &windows, const QString &key) {
    const std::vector<QQuickItem *> overlays = shownItems(windows, QStringLiteral("sessionDetailsOverlay"));
    if (overlays.empty() || overlays.front()->property("layout").toString().isEmpty()) return false;
    QVariant selected;
    QMetaObject::invokeMethod(overlays.front(), "selectTab", Q_RETURN_ARG(QVariant, selected), Q_ARG(QVariant, key));
    return selected.toBool();
}
