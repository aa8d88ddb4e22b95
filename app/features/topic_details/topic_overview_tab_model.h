#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "core/topic_overview/topic_overview_response.h"
#include "core/topic_overview/topic_overview_stream_decoder.h"
#include "features/topics/ports.h"
#include "runtime/account_guard.h"
#include "runtime/async_event.h"

namespace language_tables {
class LocalDateFormatter;
}

// The topic screen's overview tab: the stored overview while it is valid, else a new one streamed
// in (one-shot when streaming fails for any reason but an over-long request), stored on the topic,
// shown as a summary card and one card per insight section, and copied as text or Markdown.
class TopicOverviewTabModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the topic details screen")
    Q_PROPERTY(bool isGenerating READ isGenerating NOTIFY changed)
    Q_PROPERTY(bool typewriterActive READ typewriterActive NOTIFY changed)
    // One entry per shown paragraph: key (position and text), text.
    Q_PROPERTY(QVariantList paragraphs READ paragraphs NOTIFY changed)
    // The summary card's text when there are no paragraphs.
    Q_PROPERTY(QString summaryText READ summaryText NOTIFY changed)
    // "Last Generated: …", or empty.
    Q_PROPERTY(QString lastGeneratedText READ lastGeneratedText NOTIFY changed)
    // One entry per section with items: id, title, items [{icon, isTask, priority, headline, meta, detail}], viewAllText.
    Q_PROPERTY(QVariantList sections READ sections NOTIFY changed)
    // The message card under the summary: no insights, or nothing generated.
    Q_PROPERTY(QString messageText READ messageText NOTIFY changed)
    Q_PROPERTY(bool canShare READ canShare NOTIFY changed)
    Q_PROPERTY(bool canRegenerate READ canRegenerate NOTIFY changed)

public:
    using SessionMap = nlohmann::ordered_json;
    struct GenerationContext {
        QString text;
        std::optional<QString> sessionType;
        int sessionCount = 0;
        bool uploadableOnly = false;
        // A team topic's: the keys of the sessions the context was read for.
        std::optional<QStringList> teamSessionKeys;
    };
    // What the tab makes, stores and copies the overview through.
    class Sources {
    public:
        virtual ~Sources() = default;
        // Whether a model is there to stream and generate an overview, and whether the prompt
        // context of a topic that is not a team's can be read; without either nothing is made.
        virtual bool generates() = 0;
        virtual bool readsContext() = 0;
        // The prompt context of the topic's sessions, the session type and count, and the mode.
        virtual QCoro::Task<GenerationContext> context(Topic topic, std::vector<SessionMap> sessions, bool inviteShared) = 0;
        virtual QCoro::Task<TopicOverviewResponse> stream(std::optional<QString> sessionType, int sessionCount, QString context, QString topicName,
                                                          std::function<void(const TopicOverviewStreamUpdate &)> onUpdate,
                                                          std::shared_ptr<AsyncEvent> stop) = 0;
        virtual QCoro::Task<TopicOverviewResponse> generate(std::optional<QString> sessionType, int sessionCount, QString context,
                                                            QString topicName) = 0;
        // Stores the overview's JSON on the topic; true when stored.
        virtual QCoro::Task<bool> store(Topic topic, QString json, QDateTime time) = 0;
        virtual void copyText(QString text) = 0;
        virtual QString languageCode() = 0;
    };
    // Sources that make nothing, store nothing, copy nothing and read in English.
    static std::shared_ptr<Sources> noSources();

    // `topic`, `sessions` and `inviteShared` read the screen's state; `stored` hands back the
    // topic with its new overview.
    // `sources` must not be null (std::invalid_argument).
    TopicOverviewTabModel(std::shared_ptr<Sources> sources, std::function<Topic()> topic, std::function<std::vector<SessionMap>()> sessions,
                          std::function<bool()> inviteShared, std::function<void(Topic)> stored, QObject *parent = nullptr);
    ~TopicOverviewTabModel() override;

    bool isGenerating() const { return isGenerating_; }
    bool typewriterActive() const { return typewriterActive_; }
    QVariantList paragraphs() const;
    QString summaryText() const;
    QString lastGeneratedText() const;
    QVariantList sections() const;
    QString messageText() const;
    bool canShare() const { return true; }
    bool canRegenerate() const { return !isGenerating_ && !inviteShared_(); }
    const std::optional<TopicOverviewResponse> &response() const { return response_; }
    const QString &overviewText() const { return overviewText_; }

    // A team topic's delegate: its overview is the member's private one, made from the team's
    // context of the topic and kept in the member's own tree.
    void setTeam(std::shared_ptr<topics::TeamTopicVisit> team) { team_ = std::move(team); }
    // Nothing of the topic stays shown (its delegate went stale).
    void wipe();

    // The end of the screen's first load: the stored overview, or a new one.
    void loadInBackground();
    QCoro::Task<void> loadOverview();
    QCoro::Task<void> refreshOverview();
    bool cachedOverviewIsValid() const;
    void applyCachedOverview();

    Q_INVOKABLE void regenerate();
    Q_INVOKABLE void expandSection(const QString &sectionId);
    // Opens the share sheet, or says there is nothing to share.
    Q_INVOKABLE void share();
    Q_INVOKABLE void copyAsText(bool asMarkdown);

signals:
    void changed();
    void shareSheetRequested();

private:
    // Each step takes the account the generation began for: once another account is signed in
    // (or none), its result is neither shown, stored, retried nor reported.
    QCoro::Task<void> generateOverview(AccountGuard::Ticket account);
    QCoro::Task<void> generateStreaming(GenerationContext context, QString topicName, AccountGuard::Ticket account);
    QCoro::Task<void> generateOneShot(GenerationContext context, QString topicName, AccountGuard::Ticket account);
    QCoro::Task<void> persist(TopicOverviewResponse response, GenerationContext context, AccountGuard::Ticket account);
    // The prompt context of a team topic: the team's rows of its sessions, in full.
    QCoro::Task<GenerationContext> teamContext(std::shared_ptr<topics::TeamTopicVisit> team, Topic topic, std::vector<SessionMap> sessions);
    TopicOverviewCopyLabels labels() const;
    void setGenerating(bool generating);
    void resetDisplay();

    std::shared_ptr<Sources> sources_;
    std::function<Topic()> topic_;
    std::function<std::vector<SessionMap>()> sessions_;
    std::function<bool()> inviteShared_;
    std::function<void(Topic)> stored_;
    std::shared_ptr<topics::TeamTopicVisit> team_;
    bool isGenerating_ = false;
    bool typewriterActive_ = false;
    std::optional<TopicOverviewResponse> response_;
    QString overviewText_;
    QSet<QString> expanded_;
    // The date and time formats of "Last generated", made once per language (each costs ICU a while).
    mutable QString lastGeneratedCode_;
    mutable std::shared_ptr<const language_tables::LocalDateFormatter> lastGeneratedDate_, lastGeneratedTime_;
    // Ended when the screen goes: a running stream stops.
    std::shared_ptr<AsyncEvent> closed_ = std::make_shared<AsyncEvent>();
};
