// The highlights page over the App's services: the highlight store's list, loading flag, selection,
// reload and delete, the session history store's in-memory sessions and selection, the dashboard's
// page, the topics' names, the clipboard and the toasts.
#include "features/highlights/highlights_screen_model.h"

#include "features/accounts/user_repository.h"
#include "features/highlights/highlight_controller.h"
#include "features/history/session_history_controller.h"
#include "shell/shell_services.h"
#include "runtime/task_helpers.h"
#include "shell/dashboard_controller.h"
#include "shell/topic_details_wiring.h"
#include "ui/theme/toast_service.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

namespace {

// The page's view of the App: the services it uses, looked up once when the page is made (start-up
// registered them before the window) and held weakly.
class AppHighlightsSources final : public HighlightsScreenModel::Sources {
public:
    AppHighlightsSources(QPointer<HighlightController> store, QPointer<SessionHistoryController> history, QPointer<UserRepository> users,
                         QPointer<DashboardController> dashboard)
        : store_(std::move(store)), history_(std::move(history)), users_(std::move(users)), dashboard_(std::move(dashboard)) {}

    std::vector<Highlight> highlights() override { return store_ ? store_->highlights() : std::vector<Highlight>(); }
    bool isLoading() override { return store_ && store_->isLoading(); }
    std::optional<Highlight> selected() override { return store_ ? store_->selectedHighlight() : std::nullopt; }
    void select(std::optional<Highlight> highlight) override {
        if (store_) store_->setSelectedHighlight(std::move(highlight));
    }
    void reload() override {
        if (store_) fireAndForget(store_->startHighlightLoad(), QStringLiteral("[HighlightsScreen] Highlight load failed"));
    }
    void remove(Highlight highlight) override {
        if (store_) fireAndForget(store_->deleteHighlight(std::move(highlight)), QStringLiteral("[HighlightsScreen] Highlight delete failed"));
    }
    std::vector<SessionMap> sessions() override { return history_ ? toJsonList(history_->sessions()) : std::vector<SessionMap>(); }
    std::vector<topics::ListedTopic> topics() override { return topics::listedTopics().value_or(std::vector<topics::ListedTopic>()); }
    QString language() override { return users_ ? users_->currentLanguage() : QStringLiteral("en"); }
    void showSession(SessionMap session) override {
        if (!history_ || !dashboard_) return;
        dashboard_->setNavigationIndex(DashboardController::Sessions);
        // The sessions list scrolls the session into view once.
        history_->setScrollToSelected(true);
        history_->setSelectedSession(std::move(session));
    }
    // The topic opens on the topics page; with a session, its details screen shows that session.
    void showTopic(topics::ListedTopic topic, std::optional<QString> sessionKey) override {
        if (!dashboard_) return;
        setPendingTopicSession(sessionKey.value_or(QString()));
        topics::selectListedTopic(topic);
        dashboard_->setNavigationIndex(DashboardController::Topics);
    }
    void copyText(QString text) override {
        if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    }
    void successToast(QString title, QString text) override { ToastService::showSuccess(title, ToastService::described(text)); }
    void watch(QObject *context, std::function<void()> changed) override {
        if (HighlightController *store = store_) {
            QObject::connect(store, &HighlightController::highlightsChanged, context, [changed] { changed(); });
            QObject::connect(store, &HighlightController::isLoadingChanged, context, [changed] { changed(); });
            QObject::connect(store, &HighlightController::selectedHighlightChanged, context, [changed] { changed(); });
        }
        if (SessionHistoryController *history = history_)
            QObject::connect(history, &SessionHistoryController::sessionsChanged, context, [changed] { changed(); });
    }

private:
    QPointer<HighlightController> store_;
    QPointer<SessionHistoryController> history_;
    QPointer<UserRepository> users_;
    QPointer<DashboardController> dashboard_;
};

}  // namespace

std::shared_ptr<HighlightsScreenModel::Sources> HighlightsScreenModel::appSources() {
    const ShellServices &named = ShellServicesHost::app().services();
    return std::make_shared<AppHighlightsSources>(named.highlights.data(), named.store.data(), named.users.data(), named.dashboard.data());
}
