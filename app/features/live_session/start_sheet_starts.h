#pragma once

#include "features/live_session/start_sheet_neighbours.h"

#include <QObject>
#include <QString>

#include <exception>
#include <optional>

#include <qcoro/qcorotask.h>

// The starts the start sheet makes and those beside it that do not go through the dashboard's
// defaults: the sheet's Start, a planned session, a calendar event, and the long-press quick start
// that starts a plan due now. Each start is for the account it began in and ends in the live
// session's start; failures become the start error toast. A child of the sheet, so its runs end
// with it.
class StartSheetStarts : public QObject {
    Q_OBJECT
public:
    using TranscriptSource = SessionController::TranscriptSource;

    StartSheetStarts(start_sheet::Neighbours neighbours, QObject *parent);

    QCoro::Task<void> handleStartSession(std::optional<SheetCustomType> customType, QString sessionTypeId,
                                         TranscriptSource source, std::optional<QString> topicKey,
                                         std::optional<SheetEvent> event, std::optional<QString> contextId);
    QCoro::Task<void> startPlannedSession(SheetPlan plan, std::optional<SheetEvent> event);
    QCoro::Task<void> startCalendarEvent(SheetEvent event);
    // The full event behind a preview when calendar context is on (at most the enrich limit), else
    // the preview.
    QCoro::Task<SheetEvent> calendarEventForStart(SheetEvent event);
    // The long press: a plan due now starts that plan, else the dashboard's quick start.
    QCoro::Task<void> runQuickStart();
    // The picker store's default custom type, while it is still listed.
    std::optional<SheetCustomType> defaultCustomType() const;

signals:
    // A plan brought its meeting language: the sheet shows it.
    void meetingLanguageApplied(const QString &code);

private:
    QString uid() const;
    start_sheet::Dashboard *dashboard() const;
    QCoro::Task<void> startPlanSteps(SheetPlan plan, std::optional<SheetEvent> event);
    QCoro::Task<void> applyPlanLanguage(QString language, QString user);
    QCoro::Task<void> startWith(SessionController::StartRequest request, QString user);
    void selectNewSession(const std::optional<QString> &previous, const QString &user);
    static void showStartError(const std::exception_ptr &error);

    start_sheet::Neighbours n_;
};
