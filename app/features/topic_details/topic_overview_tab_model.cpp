/*
 * Decides whether a topic's stored overview can be shown or a new one must be made, then drives
 * that generation and turns the result into lists and texts for QML. loadOverview() and
 * refreshOverview() both lead into generateOverview(), which gathers a context, streams a
 * response, falls back to a single request, and hands the result to persist(). The response, the
 * plain text and the two progress flags are the shared display state, and the changed() signal
 * announces them together. The work runs in coroutines, so the model, account, topic or team may
 * change at a suspension and is checked again afterwards.
 */
#include "features/topic_details/topic_overview_tab_model.h"

#include <QPointer>
#include <QTextBoundaryFinder>

#include "features/history/ports.h"
#include "features/local_ai/ports.h"
#include "l10n/app_localizations.h"
#include "l10n/language_tables.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

#include <stdexcept>

namespace {

AppLocalizations texts() { return LocalizationManager::currentOrEnglish(); }

constexpr int kCollapsedItems = 5;

// Glyphs of the bundled outline icon font.
const QString kTaskIcon = QStringLiteral("\uE06C");
const QString kBulletIcon = QStringLiteral("\uE06F");
const QString kAgendaIcon = QStringLiteral("\uE063");
const QString kNoteIcon = QStringLiteral("\uE0CC");

// The item type wins over the section: a task inside next_agenda gets the task icon, and the
// agenda icon goes only to items there that are neither task nor bullet.
QString iconFor(const QString &type, const QString &sectionId) {
    if (type == QLatin1String("task")) return kTaskIcon;
    if (type == QLatin1String("bullet")) return kBulletIcon;
    if (sectionId == QLatin1String("next_agenda")) return kAgendaIcon;
    return kNoteIcon;
}

// The user text of a failed regeneration: the kind's own text, else the generic one.
QString regenerateFailureText(const std::exception_ptr &error) {
    const AppLocalizations l = texts();
    QMap<QString, QString> kinds = LlmErrorMessageResolver::pccDescriptions(l);
    // QMap::insert replaces an existing entry, so these two texts win over descriptions of the
    // same kind already in the map.
    kinds.insert(QStringLiteral("context_too_long"), l.localAiContextTooLongError());
    kinds.insert(QStringLiteral("prompt_too_large"), l.aiRequestTooLargeError());
    return LlmErrorMessageResolver::descriptionTextForKind(kinds, LlmErrorMessageResolver::kindFor(error), l.unexpectedError());
}

// Rethrowing is the way to get the concrete type back out of an exception_ptr. The pointer must
// not be null, which holds for the callers here because they take it from std::current_exception()
// inside a handler.
QString errorText(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const LLMException &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return texts().unexpectedError();
    }
}

}  // namespace

TopicOverviewTabModel::TopicOverviewTabModel(std::shared_ptr<Sources> sources, std::function<Topic()> topic,
                                             std::function<std::vector<SessionMap>()> sessions, std::function<bool()> inviteShared,
                                             std::function<void(Topic)> stored, QObject *parent)
    : QObject(parent),
      sources_(std::move(sources)),
      topic_(std::move(topic)),
      sessions_(std::move(sessions)),
      inviteShared_(std::move(inviteShared)),
      stored_(std::move(stored)) {
    // The member is tested, not the parameter, because the parameter has already been moved from
    // and is null by now.
    if (!sources_) throw std::invalid_argument("TopicOverviewTabModel needs its sources");
}

// This is the same event that generateStreaming() hands to the source as its stop signal.
// Coroutines still suspended at this point find out through their QPointer, which becomes null.
TopicOverviewTabModel::~TopicOverviewTabModel() { closed_->set(); }

namespace {

// Because generates() is false, generateOverview() returns before it asks these sources for a
// context or a response, so the throwing methods below are not reached from there.
class NoOverviewSources final : public TopicOverviewTabModel::Sources {
public:
    bool generates() override { return false; }
    bool readsContext() override { return false; }
    QCoro::Task<TopicOverviewTabModel::GenerationContext> context(Topic, std::vector<TopicOverviewTabModel::SessionMap>, bool) override {
        co_return TopicOverviewTabModel::GenerationContext{};
    }
    QCoro::Task<TopicOverviewResponse> stream(std::optional<QString>, int, QString, QString, std::function<void(const TopicOverviewStreamUpdate &)>,
                                              std::shared_ptr<AsyncEvent>) override {
        // With no co_await or co_return in its body this is a plain function, so it throws at the
        // call itself and not when the task is awaited. generateStreaming() makes the call inside
        // its try block, which covers both cases.
        throw std::runtime_error("No overview model");
    }
    QCoro::Task<TopicOverviewResponse> generate(std::optional<QString>, int, QString, QString) override {
        throw std::runtime_error("No overview model");
    }
    QCoro::Task<bool> store(Topic, QString, QDateTime) override { co_return false; }
    void copyText(QString) override {}
    QString languageCode() override { return QStringLiteral("en"); }
};

}  // namespace

std::shared_ptr<TopicOverviewTabModel::Sources> TopicOverviewTabModel::noSources() { return std::make_shared<NoOverviewSources>(); }

TopicOverviewCopyLabels TopicOverviewTabModel::labels() const {
    const AppLocalizations l = texts();
    // The lambdas hold their own copy of the localizations, so the labels stay usable after this
    // function returns.
    return {l.topicOverviewInsightsTitle(), l.topicOverviewNextAgendaTitle(),
            [l](const QString &owner) { return l.topicOverviewInsightOwner(owner); },
            [l](const QString &due) { return l.topicOverviewInsightDue(due); }};
}

void TopicOverviewTabModel::setGenerating(bool generating) {
    // The signal is sent only when the flag flips. Code that changes the text, the response or the
    // typewriter flag therefore cannot rely on this call to refresh the view and emits changed()
    // itself where needed.
    if (isGenerating_ == generating) return;
    isGenerating_ = generating;
    emit changed();
}

// Sends no signal, so that callers can finish setting the rest of the state and announce it once.
void TopicOverviewTabModel::resetDisplay() {
    overviewText_.clear();
    response_.reset();
    expanded_.clear();
}

bool TopicOverviewTabModel::cachedOverviewIsValid() const {
    const Topic topic = topic_();
    // Equal times still count as valid: a topic updated at 10:00 with an overview from 10:00 is
    // kept, while a topic updated at 10:01 makes that overview stale. A missing or empty text, or
    // a missing time, is invalid too.
    return topic.cachedOverview && !topic.cachedOverview->isEmpty() && topic.overviewUpdatedAt &&
           !(topic.updatedAt > *topic.overviewUpdatedAt);
}

void TopicOverviewTabModel::applyCachedOverview() {
    const Topic topic = topic_();
    // Stored text that does not parse as a response is still shown: response_ stays empty,
    // paragraphs() and sections() return nothing, and the rendered text reaches the view through
    // summaryText().
    response_ = topic.cachedOverview ? TopicOverviewResponse::tryParse(*topic.cachedOverview) : std::nullopt;
    expanded_.clear();
    overviewText_ = response_ ? response_->formatForClipboard(labels()) : TopicOverviewResponse::renderOverviewText(topic.cachedOverview, labels());
    typewriterActive_ = false;
    emit changed();
}

void TopicOverviewTabModel::loadInBackground() {
    if (isGenerating_) {
        logger().d(QStringLiteral("Overview generation already in progress, skipping"));
        return;
    }
    fireAndForget(loadOverview(), QStringLiteral("Error loading overview in background"));
}

void TopicOverviewTabModel::wipe() {
    resetDisplay();
    typewriterActive_ = false;
    emit changed();
}

QCoro::Task<void> TopicOverviewTabModel::loadOverview() {
    // The model can be destroyed while this coroutine is suspended. After each co_await, self has
    // to be tested before any member is touched.
    QPointer<TopicOverviewTabModel> self(this);
    const AccountGuard::Ticket account = AccountGuard::instance().capture();
    // A local copy keeps the visit alive and fixed across suspensions, since setTeam() may replace
    // team_ in the meantime.
    const std::shared_ptr<topics::TeamTopicVisit> team = team_;
    setGenerating(true);
    try {
        bool regenerate = false;
        if (team) {
            // The member's own overview of a team topic, read once per visit.
            QCoro::Task<void> loading = team->loadPrivateState();
            co_await std::move(loading);
            if (!self || !account.stillCurrent() || !team->isCurrent()) {
                if (self) setGenerating(false);
                co_return;
            }
            // This has to come before the validity check below, because cachedOverviewIsValid()
            // reads the topic back through topic_() and would otherwise judge the one from before
            // the private state was loaded.
            stored_(team->presentation());
            // Made from other sessions than those listed now: made anew.
            regenerate = !team->overviewMatchesSessions();
        }
        if (regenerate || !cachedOverviewIsValid()) {
            QCoro::Task<void> generating = generateOverview(account);
            co_await std::move(generating);
        } else {
            applyCachedOverview();
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // A cancellation or a changed account is only logged at info level. Other errors are
        // logged as errors, and the toast appears only while the model still exists.
        if (LlmErrorMessageResolver::isCancellation(error) || !account.stillCurrent()) {
            logger().i(QStringLiteral("Initial topic overview generation cancelled"));
        } else {
            logger().e(QStringLiteral("Error loading overview: ") + errorText(error));
            if (self) ToastService::showError(texts().errorLoadingOverview(), ToastService::described(errorText(error)));
        }
    }
    // Also needed after a normal return: generateOverview() can leave early, for example with no
    // sessions or no model, without clearing the flag set at the start.
    if (self) setGenerating(false);
}

QCoro::Task<void> TopicOverviewTabModel::refreshOverview() {
    // The same condition as canRegenerate(), repeated here because the method can be called
    // without going through the button's enabled state.
    if (isGenerating_ || inviteShared_()) co_return;
    QPointer<TopicOverviewTabModel> self(this);
    const AccountGuard::Ticket account = AccountGuard::instance().capture();
    try {
        QCoro::Task<void> generating = generateOverview(account);
        co_await std::move(generating);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (LlmErrorMessageResolver::isCancellation(error) || !account.stillCurrent()) {
            logger().i(QStringLiteral("Topic overview regeneration cancelled"));
        } else {
            logger().e(QStringLiteral("Error regenerating overview: ") + errorText(error));
            if (self) ToastService::showError(texts().error(), ToastService::described(regenerateFailureText(error)));
        }
    }
    if (self) {
        typewriterActive_ = false;
        setGenerating(false);
    }
}

void TopicOverviewTabModel::regenerate() { fireAndForget(refreshOverview(), QStringLiteral("Error regenerating overview")); }

QCoro::Task<void> TopicOverviewTabModel::generateOverview(AccountGuard::Ticket account) {
    QPointer<TopicOverviewTabModel> self(this);
    const std::vector<SessionMap> sessions = sessions_();
    // Having no sessions is an ordinary result, not an error: the explanation becomes the overview
    // text, any earlier response is dropped, and nothing is stored.
    if (sessions.empty()) {
        resetDisplay();
        overviewText_ = texts().noSessionsForOverview();
        typewriterActive_ = false;
        emit changed();
        co_return;
    }
    const Topic topic = topic_();
    const std::shared_ptr<topics::TeamTopicVisit> team = team_;
    // A team topic needs only the model, since teamContext() reads its context from the visit.
    // Leaving here keeps whatever is currently displayed.
    if (!sources_->generates() || (!team && !sources_->readsContext())) co_return;
    QCoro::Task<GenerationContext> gathering = team ? teamContext(team, topic, sessions) : sources_->context(topic, sessions, inviteShared_());
    const GenerationContext context = co_await std::move(gathering);
    // The account is the one captured when the load or refresh began, so a sign-out or switch
    // while the context was being read ends the run before anything is sent to the model.
    if (!self || !account.stillCurrent()) co_return;
    // Another topic opened meanwhile: this generation is not for it.
    if (topic_().id != topic.id || topic_().firestoreId != topic.firestoreId) co_return;
    // A team topic's name is a teammate's text.
    const QString topicName = team ? topics::teamPromptText(topic.name, topics::TeamTextKind::name) : topic.name;

    // The old overview is cleared only once the context is ready. If gathering fails or the topic
    // changes first, the earlier text stays on the screen.
    resetDisplay();
    isGenerating_ = true;
    typewriterActive_ = false;
    emit changed();
    // C++ does not allow co_await inside a catch handler, so the error is carried out of it and
    // the fallback is awaited below.
    std::exception_ptr streamError;
    try {
        QCoro::Task<void> streaming = generateStreaming(context, topicName, account);
        co_await std::move(streaming);
    } catch (...) {
        streamError = std::current_exception();
    }
    if (streamError) {
        // A stream the screen cancelled, an over-long request, or one that failed after the account
        // changed ends here; anything else is tried once in one piece.
        if (!self || !account.stillCurrent() || LlmErrorMessageResolver::isCancellation(streamError) ||
            LlmErrorMessageResolver::isContextTooLong(streamError)) {
            if (self) typewriterActive_ = false;
            // The caller's handler decides between a log line and a toast, so loading and
            // refreshing can report the same failure with different texts.
            std::rethrow_exception(streamError);
        }
        logger().w(QStringLiteral("Streaming topic overview failed. Falling back to non-streaming path: ") + LogError::typeNameOf(streamError));
        // generateStreaming() cleared the flag when it failed, or already at its first update, so
        // the busy state is raised again for the second attempt.
        setGenerating(true);
        QCoro::Task<void> once = generateOneShot(context, topicName, account);
        co_await std::move(once);
    }
    if (self) {
        isGenerating_ = false;
        typewriterActive_ = false;
        emit changed();
    }
}

// The parameters are taken by value so that they live in the coroutine frame. References could
// dangle once the caller's objects are gone during a suspension.
QCoro::Task<void> TopicOverviewTabModel::generateStreaming(GenerationContext context, QString topicName, AccountGuard::Ticket account) {
    QPointer<TopicOverviewTabModel> self(this);
    typewriterActive_ = true;
    emit changed();
    // std::function may copy the callback, and a shared flag lets every copy agree on whether the
    // first update has arrived.
    auto seen = std::make_shared<bool>(false);
    const std::shared_ptr<topics::TeamTopicVisit> team = team_;
    // The callback captures self and not this, so an update that arrives after the model was
    // destroyed is dropped.
    auto onUpdate = [self, seen, account, team](const TopicOverviewStreamUpdate &update) {
        if (!self || !account.stillCurrent()) return;
        self->response_ = update.response;
        // Team topics that went away meanwhile leave nothing on the screen.
        if (team) team->pruneStaleOverlay();
        // Tested a second time because the prune call above runs code outside this class, after
        // which the model may no longer exist.
        if (!self) return;
        if (!*seen) {
            *seen = true;
            // The first update ends the busy state so that partial text can replace the loading
            // view, while typewriterActive_ stays true until the stream ends.
            self->isGenerating_ = false;
        }
        emit self->changed();
    };
    TopicOverviewResponse response;
    try {
        QCoro::Task<TopicOverviewResponse> streaming =
            sources_->stream(context.sessionType, context.sessionCount, context.text, topicName, onUpdate, closed_);
        response = co_await std::move(streaming);
    } catch (...) {
        // The flags are cleared before the error travels on, so a failure that is not retried
        // leaves no animation running.
        if (self) {
            isGenerating_ = false;
            typewriterActive_ = false;
            emit changed();
        }
        throw;
    }
    if (!self || !account.stillCurrent()) co_return;
    typewriterActive_ = false;
    // The final response replaces the last partial one. overviewText_ is filled only here, so
    // during the stream the view lives on response_ alone.
    response_ = response;
    overviewText_ = response.formatForClipboard(labels());
    emit changed();
    QCoro::Task<void> storing = persist(response, context, account);
    co_await std::move(storing);
}

// Nothing is caught here: a failure of this second attempt passes through generateOverview() to
// the load or refresh that started it, which reports it.
QCoro::Task<void> TopicOverviewTabModel::generateOneShot(GenerationContext context, QString topicName, AccountGuard::Ticket account) {
    QPointer<TopicOverviewTabModel> self(this);
    typewriterActive_ = false;
    emit changed();
    QCoro::Task<TopicOverviewResponse> generating = sources_->generate(context.sessionType, context.sessionCount, context.text, topicName);
    const TopicOverviewResponse response = co_await std::move(generating);
    if (!self || !account.stillCurrent()) co_return;
    response_ = response;
    // Text and response are set together, because copyAsText() and share() use the text when there
    // is no response, and summaryText() reads the text directly.
    overviewText_ = response.formatForClipboard(labels());
    emit changed();
    QCoro::Task<void> storing = persist(response, context, account);
    co_await std::move(storing);
}

QCoro::Task<void> TopicOverviewTabModel::persist(TopicOverviewResponse response, GenerationContext context, AccountGuard::Ticket account) {
    // An overview with nothing to show is never stored as a valid one.
    if (!response.hasContent()) co_return;
    // An invite-shared topic belongs to its owner: its overview is shown for this visit only.
    if (inviteShared_()) co_return;
    QPointer<TopicOverviewTabModel> self(this);
    const Topic topic = topic_();
    const QString json = response.copyWith(std::nullopt, std::nullopt, context.uploadableOnly).toJsonText();
    // One time value serves both the store and the topic handed back, so the copy on the screen
    // and the stored one carry the same overview time.
    const QDateTime time = Clock::instance().now().toLocalTime();
    if (const std::shared_ptr<topics::TeamTopicVisit> team = team_) {
        // Kept in the member's own tree with the keys of the sessions it was made from.
        try {
            QCoro::Task<void> saving = team->saveOverview(json, time, context.teamSessionKeys);
            co_await std::move(saving);
        } catch (const std::exception &e) {
            // The controller keeps it for this session of the App; it is made again next time.
            logger().w(QStringLiteral("Failed to cache generated overview. Topic ID: ") + topic.firestoreId.value_or(QString()), e);
        }
        // Reached after a failed save as well, since the handler above only logs. The presentation
        // is then still handed to the screen if the visit is current.
        team->pruneStaleOverlay();
        // The order matters: self is tested first because the last comparison reads a member
        // through it. That comparison catches a different visit having been set during the save.
        if (!self || !account.stillCurrent() || !team->isCurrent() || team != self->team_) co_return;
        stored_(team->presentation());
        emit changed();
        co_return;
    }
    QCoro::Task<bool> storing = sources_->store(topic, json, time);
    const bool stored = co_await std::move(storing);
    if (!self || !account.stillCurrent()) co_return;
    // A failed store leaves the generated overview on the screen, but the topic keeps its old
    // cached text and time, so the next validity check does not see the new one.
    if (!stored) {
        logger().w(QStringLiteral("Failed to cache generated overview. Topic ID: ") +
                   (topic.id ? QString::number(*topic.id) : topic.firestoreId.value_or(QString())));
        co_return;
    }
    // The screen moved on to another topic meanwhile: the stored copy is not this screen's.
    const Topic now = topic_();
    if (now.id != topic.id || now.firestoreId != topic.firestoreId) co_return;
    // The changes are applied to the topic as it is now and not to the one read before the store,
    // so edits made to it during the wait are not overwritten.
    Topic::Changes changes;
    changes.cachedOverview = json;
    changes.overviewUpdatedAt = time;
    stored_(now.copyWith(changes));
    emit changed();
}

QCoro::Task<TopicOverviewTabModel::GenerationContext> TopicOverviewTabModel::teamContext(std::shared_ptr<topics::TeamTopicVisit> team, Topic topic,
                                                                                          std::vector<SessionMap> sessions) {
    QCoro::Task<topics::TeamTopicChatContext> reading = team->chatContext();
    const topics::TeamTopicChatContext shared = co_await std::move(reading);
    GenerationContext context;
    context.text = topics::teamTopicPromptContext(shared, topic, std::nullopt);
    // A type of only blanks counts as missing: "  " trims to an empty string, and the dominant
    // type is then worked out from the session records.
    const QString stored = topic.dominantSessionType.value_or(QString()).trimmed();
    context.sessionType =
        stored.isEmpty() ? session_record::dominantSessionType(session_record::recordsOf(sessions)) : std::optional<QString>(stored);
    context.sessionCount = int(sessions.size());
    // The keys come from the same read as the prompt text. persist() saves them beside the
    // overview, so they describe the sessions it was really made from.
    context.teamSessionKeys = shared.sessionKeys;
    co_return context;
}

QVariantList TopicOverviewTabModel::paragraphs() const {
    QVariantList out;
    if (!response_) return out;
    // The key uses the position in the full list, so skipped blanks do not shift it: "A", " ", "B"
    // gives the keys "0-A" and "2-B".
    for (qsizetype i = 0; i < response_->overviewParagraphs.size(); ++i) {
        const QString text = response_->overviewParagraphs[i].trimmed();
        if (text.isEmpty()) continue;
        // Where each user-perceived character ends, so that the typewriter never splits one.
        QVariantList ends;
        // Positions count UTF-16 units. For "a" followed by "e" with a combining accent the ends
        // are 1 and 3, so the accent appears together with its letter. The finder returns -1 past
        // the end, which stops the loop.
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        while (finder.toNextBoundary() > 0) ends.append(int(finder.position()));
        out.append(QVariantMap{{QStringLiteral("key"), QString::number(i) + u'-' + text},
                               {QStringLiteral("text"), text},
                               {QStringLiteral("graphemeEnds"), ends}});
    }
    return out;
}

QString TopicOverviewTabModel::summaryText() const {
    // An empty text falls back to the no-sessions message, so the summary card is not blank for
    // lack of text.
    return overviewText_.isEmpty() ? texts().noSessionsForOverview() : overviewText_;
}

QString TopicOverviewTabModel::lastGeneratedText() const {
    const Topic topic = topic_();
    if (!topic.overviewUpdatedAt) return {};
    const QString code = sources_->languageCode();
    // Formatters are rebuilt only when the language code differs from the one they were made for.
    // The members are mutable so that this const getter can fill them.
    if (!lastGeneratedDate_ || code != lastGeneratedCode_) {
        lastGeneratedDate_ = std::make_shared<const language_tables::LocalDateFormatter>(code, "yMMMd");
        lastGeneratedTime_ = std::make_shared<const language_tables::LocalDateFormatter>(code, "jm");
        lastGeneratedCode_ = code;
    }
    return texts().lastGenerated() + QStringLiteral(": ") + lastGeneratedDate_->format(*topic.overviewUpdatedAt) + u' ' +
           lastGeneratedTime_->format(*topic.overviewUpdatedAt);
}

QVariantList TopicOverviewTabModel::sections() const {
    QVariantList out;
    if (!response_ || !response_->hasRenderableInsights()) return out;
    const TopicOverviewCopyLabels l = labels();
    for (const TopicInsightSection &section : prioritizeInsightSections(response_->insightSections)) {
        if (section.items.empty()) continue;
        const bool expanded = expanded_.contains(section.sectionId);
        // With 8 items a collapsed section shows 5, and an expanded one shows all 8. A section
        // with 3 shows 3 either way.
        const int shown = expanded ? int(section.items.size()) : std::min<int>(kCollapsedItems, int(section.items.size()));
        QVariantList items;
        for (int i = 0; i < shown; ++i) {
            const TopicInsightItem &item = section.items[std::size_t(i)];
            const InsightPriorityViewData priority = parsePriorityTaggedText(item.text);
            const InsightRenderSegments segments = buildInsightRenderSegments(item, l, priority);
            items.append(QVariantMap{{QStringLiteral("icon"), iconFor(item.type, section.sectionId)},
                                     {QStringLiteral("isTask"), item.type == QLatin1String("task")},
                                     {QStringLiteral("priority"), priority.priority.value_or(QString())},
                                     {QStringLiteral("headline"), segments.headline},
                                     {QStringLiteral("meta"), segments.meta.join(QStringLiteral(" • "))},
                                     {QStringLiteral("detail"), segments.detail.value_or(QString())}});
        }
        // Strictly more than the limit: exactly 5 items are all visible already and get no "view
        // all" text, while 6 items get one that states the full count of 6.
        const bool overflow = !expanded && section.items.size() > std::size_t(kCollapsedItems);
        out.append(QVariantMap{
            {QStringLiteral("id"), section.sectionId},
            {QStringLiteral("title"), section.sectionId == QLatin1String("next_agenda") ? l.nextAgendaTitle : section.title},
            {QStringLiteral("items"), items},
            {QStringLiteral("viewAllText"), overflow ? texts().topicOverviewViewAllItems(qint64(section.items.size())) : QString()}});
    }
    return out;
}

QString TopicOverviewTabModel::messageText() const {
    // The message gives way to anything else there is to show: a running generation, a response,
    // or a plain text.
    if (isGenerating_ || response_ || !overviewText_.isEmpty()) return {};
    return texts().noSessionsForOverview();
}

void TopicOverviewTabModel::expandSection(const QString &sectionId) {
    // Expansion goes one way. The set is emptied when a cached overview is applied or the display
    // is reset, so a newly shown overview starts collapsed.
    if (expanded_.contains(sectionId)) return;
    expanded_.insert(sectionId);
    emit changed();
}

void TopicOverviewTabModel::share() {
    // Either form is enough to share, so a stored overview that could not be parsed still opens
    // the sheet. Copying happens separately in copyAsText().
    if (!response_ && overviewText_.isEmpty()) {
        ToastService::showInfo(texts().info(), ToastService::described(texts().overviewIsEmptyToShare()));
        return;
    }
    emit shareSheetRequested();
}

void TopicOverviewTabModel::copyAsText(bool asMarkdown) {
    // asMarkdown matters only with a parsed response; the plain text fallback is rendered the same
    // way for both choices.
    const QString text = response_ ? response_->formatForSharing(asMarkdown, labels())
                                   : TopicOverviewResponse::renderOverviewText(overviewText_, labels());
    // The result is tested, not the state, because formatting may yield nothing even when a
    // response exists. Leaving here keeps the clipboard as it was and avoids a false success
    // toast.
    if (text.isEmpty()) {
        ToastService::showInfo(texts().info(), ToastService::described(texts().overviewIsEmptyToShare()));
        return;
    }
    sources_->copyText(text);
    ToastService::showSuccess(texts().success(), ToastService::described(texts().copiedToClipboard()));
}
