#pragma once

#include <QObject>
#include <QQuickTextDocument>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "features/calendar/planned_sessions_controller.h"

class PlannedSessionEditor;

// The sessions list's side margins beside the planned-sessions panel, for QML.
class PlannedRailLayout : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    // The start margin; the end margin is the same.
    Q_INVOKABLE double margin(double width) const;
};

// What the planned-session page layer shows: the open page of the planned sessions controller (the
// editor or the week page, with its model) and the close request of Escape, the backdrop and the
// back gesture, which lets an open editor save first.
class PlannedPageLayerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool available READ available CONSTANT)
    Q_PROPERTY(QString pageKind READ pageKind NOTIFY pageChanged)
    Q_PROPERTY(QObject *page READ page NOTIFY pageChanged)
public:
    explicit PlannedPageLayerModel(QObject *parent = nullptr);

    bool available() const { return plans_ != nullptr; }
    QString pageKind() const;
    QObject *page() const;
    Q_INVOKABLE void requestClose(bool dismiss);

signals:
    void pageChanged();
    // A page was set (not when it was closed).
    void pageOpened();

private:
    QPointer<PlannedSessionsController> plans_;
};

// The day and time pickers of a plan: their choices and selections for `time` (milliseconds since
// the epoch, or null), and the time each choice gives.
class PlanTimeFieldsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant time READ time WRITE setTime NOTIFY changed)
    Q_PROPERTY(QVariantList dayChoices READ dayChoices NOTIFY changed)
    Q_PROPERTY(QVariantList minuteChoices READ minuteChoices NOTIFY changed)
    Q_PROPERTY(QString selectedDay READ selectedDay NOTIFY changed)
    Q_PROPERTY(int selectedMinute READ selectedMinute NOTIFY changed)
    Q_PROPERTY(bool dayEnabled READ dayEnabled NOTIFY changed)
public:
    explicit PlanTimeFieldsModel(QObject *parent = nullptr);

    const QVariant &time() const { return time_; }
    void setTime(const QVariant &time);
    QVariantList dayChoices() const;
    QVariantList minuteChoices() const;
    QString selectedDay() const;
    int selectedMinute() const;
    bool dayEnabled() const { return time_.isValid() && !time_.isNull(); }
    // The time after choosing a day ("yyyy-MM-dd") or a minute of the day (-1: no time).
    Q_INVOKABLE QVariant timeForDay(const QString &day) const;
    Q_INVOKABLE QVariant timeForMinute(int minuteOfDay) const;

signals:
    void changed();

private:
    QVariant time_;
};

// Puts the plan editor's notes into the notes text area's document, so that the editor reads and
// formats what the user sees; and pastes the clipboard into it as plain text.
class PlannedNotesBinding : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *editor READ editor WRITE setEditor NOTIFY changed)
    Q_PROPERTY(QQuickTextDocument *textDocument READ textDocument WRITE setTextDocument NOTIFY changed)
public:
    explicit PlannedNotesBinding(QObject *parent = nullptr);

    QObject *editor() const;
    void setEditor(QObject *editor);
    QQuickTextDocument *textDocument() const { return textDocument_; }
    void setTextDocument(QQuickTextDocument *document);
    // Replaces [selectionStart, selectionEnd) by the clipboard's (or the window system's selection's)
    // plain text; answers the caret after it.
    Q_INVOKABLE int pastePlainText(int selectionStart, int selectionEnd, bool fromSelection = false);

signals:
    void changed();

private:
    void attach();
    void detach();

    QPointer<PlannedSessionEditor> editor_;
    QPointer<QQuickTextDocument> textDocument_;
};
