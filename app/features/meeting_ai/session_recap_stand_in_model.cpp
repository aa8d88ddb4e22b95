#include "features/meeting_ai/session_recap_stand_in_model.h"

#include "features/meeting_ai/recap_draft_registry.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include <utility>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

SessionRecapStandInModel::Environment &appEnvironmentSlot() {
    static SessionRecapStandInModel::Environment environment;
    return environment;
}

QString textOf(const Json &value) { return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString(); }

}  // namespace

void SessionRecapStandInModel::setAppEnvironment(Environment environment) { appEnvironmentSlot() = std::move(environment); }

SessionRecapStandInModel::SessionRecapStandInModel(QObject *parent) : SessionRecapStandInModel(appEnvironmentSlot(), parent) { }

SessionRecapStandInModel::SessionRecapStandInModel(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)) {
    if (env_.watchSelectedSession) selectionObserver_ = env_.watchSelectedSession(this, [this] { followSelection(); });
    if (env_.watchStoredSessions) {
        storeObserver_ = env_.watchStoredSessions(this, [this] { requestReload(); });
    }
    watchDrafts();
    followSelection();
}

SessionRecapStandInModel::~SessionRecapStandInModel() {
    QObject::disconnect(selectionObserver_);
    QObject::disconnect(storeObserver_);
    QObject::disconnect(draftsObserver_);
}

QString SessionRecapStandInModel::displayRecap(const QString &storedRecap) { return storedRecap; }

QString SessionRecapStandInModel::renderMarkdown(const QString &markdown) {
    if (markdown.trimmed().isEmpty()) return QString();
    QTextDocument document;
    QFont font = document.defaultFont();
    font.setPixelSize(14);
    document.setDefaultFont(font);
    document.setMarkdown(markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML));
    // Images out (nothing is loaded), links made plain text (nothing is followed). Collected first:
    // an edit invalidates the fragment iterators.
    std::vector<std::pair<int, int>> images;
    std::vector<std::pair<int, int>> links;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()) images.emplace_back(fragment.position(), fragment.length());
            else if (format.isAnchor() || format.hasProperty(QTextFormat::AnchorHref)) links.emplace_back(fragment.position(), fragment.length());
        }
    }
    for (const auto &[position, length] : links) {
        QTextCursor cursor(&document);
        cursor.setPosition(position);
        cursor.setPosition(position + length, QTextCursor::KeepAnchor);
        QTextCharFormat format = cursor.charFormat();
        format.setAnchor(false);
        format.clearProperty(QTextFormat::AnchorHref);
        format.clearProperty(QTextFormat::AnchorName);
        format.clearForeground();
        cursor.setCharFormat(format);
    }
    for (auto it = images.rbegin(); it != images.rend(); ++it) {
        QTextCursor cursor(&document);
        cursor.setPosition(it->first);
        cursor.setPosition(it->first + it->second, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    return document.toHtml();
}

QVariantList SessionRecapStandInModel::todoRows(const Json &todos) {
    Json list = todos;
    if (todos.is_string()) {
        std::optional<Json> parsed = JsonVariant::parseText<Json>(todos.get<std::string>());
        list = parsed ? std::move(*parsed) : Json();
    }
    QVariantList rows;
    if (!list.is_array()) return rows;
    for (const Json &item : list) {
        if (!item.is_object()) continue;
        const QString text = textOf(item.value("text", Json())).trimmed();
        if (text.isEmpty()) continue;
        const Json completed = item.value("completed", Json());
        rows.append(QVariantMap{{QStringLiteral("text"), text},
                                {QStringLiteral("dueDate"), textOf(item.value("dueDate", Json())).trimmed()},
                                {QStringLiteral("completed"), completed.is_boolean() && completed.get<bool>()}});
    }
    return rows;
}

void SessionRecapStandInModel::watchDrafts() {
    drafts_ = env_.backgroundDrafts ? env_.backgroundDrafts() : nullptr;
    if (!drafts_) return;
    draftsObserver_ = QObject::connect(drafts_, &RecapDraftRegistry::draftsChanged, this, [this] {
        const bool had = hadDraft_;
        present();
        // The draft ended: the finalize job has stored what it had by now.
        if (had && !hadDraft_) requestReload();
    });
}

void SessionRecapStandInModel::followSelection() {
    std::optional<Selected> selected = env_.selectedSession ? env_.selectedSession() : std::nullopt;
    if (selected && !selected->localId && selected->firestoreId.isEmpty()) selected.reset();
    if (selected == selected_) return;
    selected_ = std::move(selected);
    stored_.reset();
    ++generation_;  // an answer for the session before is dropped
    present(true);
    reloadAgain_ = false;
    startReload();
}

// A burst of store changes reads the session once more after the read under way, not once each.
void SessionRecapStandInModel::requestReload() {
    if (reloading_) {
        reloadAgain_ = true;
        return;
    }
    startReload();
}

void SessionRecapStandInModel::startReload() {
    fireAndForget(reload(), QStringLiteral("[SessionRecap] Reading the session failed"), FailureLogLevel::Warning);
}

QCoro::Task<void> SessionRecapStandInModel::reload() {
    if (!selected_ || !env_.loadSession) co_return;
    const quint64 generation = ++generation_;
    const Selected session = *selected_;
    QPointer self(this);
    std::optional<Stored> stored;
    bool failed = false;
    reloading_ = true;
    try {
        auto loading = env_.loadSession(session);
        stored = co_await std::move(loading);
    } catch (const std::exception &e) {
        failed = true;
        logger().w(QStringLiteral("[SessionRecap] Could not read the selected session"), e);
    }
    if (!self) co_return;
    reloading_ = false;
    if (reloadAgain_) {
        reloadAgain_ = false;
        startReload();
    }
    if (generation_ != generation || selected_ != session) co_return;
    if (failed) co_return;  // what was shown stays
    stored_ = std::move(stored);
    present();
}

void SessionRecapStandInModel::present(bool selectionMoved) {
    QString recap, minutes;
    QVariantList todos;
    bool streaming = false;
    bool hasDraft = false;
    if (selected_) {
        const QString key = sessionRecapDraftKey(selected_->firestoreId, selected_->localId);
        const QString persisted = stored_ ? displayRecap(stored_->recap) : QString();
        const SessionRecapPresentation shown = resolveSessionRecapPresentation(key, persisted, drafts_.data());
        hasDraft = shown.source == RecapPresentationSource::backgroundDraft;
        streaming = hasDraft;
        recap = renderMarkdown(shown.recap);
        if (stored_) {
            todos = todoRows(stored_->todos);
            minutes = renderMarkdown(stored_->minutes);
        }
    }
    hadDraft_ = hasDraft;
    if (!selectionMoved && recap == recapText_ && minutes == minutesText_ && todos == todos_ && streaming == streaming_) {
        return;
    }
    recapText_ = std::move(recap);
    minutesText_ = std::move(minutes);
    todos_ = std::move(todos);
    streaming_ = streaming;
    emit changed();
}
