#pragma once

// Debounced saving for editors without a save button: each edit schedules a save, which runs once
// the user has paused for two seconds; at most one save runs at a time; edits during a save lead
// to one follow-up save with the newest content.

#include "runtime/async_event.h"
#include "runtime/clock.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// What an editor supplies: whether saving is possible, its content in stored form, and the save.
class AutoSaveController {
public:
    virtual ~AutoSaveController() = default;
    virtual bool canSave() const = 0;
    virtual QString serializedContent() const = 0;
    // Stores `content`; a failure is an exception.
    virtual QCoro::Task<void> performSave(QString content) = 0;
};

class AutoSaveManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY changed)
    Q_PROPERTY(bool hasPendingChanges READ hasPendingChanges NOTIFY changed)
    Q_PROPERTY(bool showSaved READ showSaved NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
public:
    static constexpr Clock::Duration kDebounce{2000};
    static constexpr Clock::Duration kSavedIndicatorDuration{3000};

    // `controller` is not owned and must outlive the manager (or call dispose() first).
    explicit AutoSaveManager(AutoSaveController *controller, QObject *parent = nullptr);
    ~AutoSaveManager() override;

    // The content the editor opened with: an unchanged editor never saves.
    void setLastSavedContent(const QString &content) { lastSavedContent_ = content; }
    QString lastSavedContent() const { return lastSavedContent_; }

    bool isSaving() const { return isSaving_; }
    bool resavePending() const { return resavePending_; }
    bool hasPendingChanges() const { return hasPendingChanges_; }
    std::optional<QDateTime> lastSavedAt() const { return lastSavedAt_; }
    bool showSaved() const { return lastSavedAt_.has_value(); }
    QString errorMessage() const { return errorMessage_; }

    // An edit: (re)starts the two-second debounce, or marks a re-save while a save runs.
    Q_INVOKABLE void scheduleSave();
    void markDirtyWhileSaving();
    // Saves now instead of after the debounce (a running save gets a follow-up instead).
    QCoro::Task<void> flush();
    QCoro::Task<void> saveNow();
    // Like flush, but also waits for a running save and its follow-up, so that on return the
    // newest content is stored (or its save failed). Used before the application quits.
    QCoro::Task<void> flushAndWait();
    // Stops both timers; nothing more is saved.
    void dispose();

    // Saves every live manager's pending content before the application quits, waiting at most
    // `limit` of the Clock in all. Managers whose save fails or outlasts the limit keep their content
    // pending; the caller exits anyway.
    static QCoro::Task<void> flushAllBeforeQuit(Clock::Duration limit = std::chrono::seconds(5));

    // Reacts to the application becoming hidden (flushes at once); inactivity alone does nothing.
    void onApplicationStateChanged(Qt::ApplicationState state);

signals:
    // After every change of isSaving, hasPendingChanges, lastSavedAt or errorMessage.
    void changed();
    // A save (successful or not) has ended.
    void saveEnded();

private:
    void startDebounce();
    void runFollowUp();
    // Resumes when the running save has ended (at once when none runs).
    QCoro::Task<void> waitForSaveEnd();

    AutoSaveController *controller_;
    ClockTimer *debounce_;
    ClockTimer *savedIndicator_;
    QString lastSavedContent_;
    bool isSaving_ = false;
    bool resavePending_ = false;
    bool hasPendingChanges_ = false;
    bool disposed_ = false;
    std::optional<QDateTime> lastSavedAt_;
    QString errorMessage_;
    std::vector<std::shared_ptr<AsyncEvent>> saveEndWaiters_;
};
