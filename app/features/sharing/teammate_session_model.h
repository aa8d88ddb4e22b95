#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "features/sharing/teammate_share_controller.h"

// The read-only view of the teammate's session open in the sessions screen's detail pane: the
// projection's header, its five tabs' contents, and the loading, offline and failed states with a
// retry. Reads the teammate share controller the shell sets. Main thread only.
class TeammateSessionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // "loading", "ready", "offline" or "failed"; "loading" also while no projection has arrived.
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString detailsLine READ detailsLine NOTIFY changed)
    Q_PROPERTY(QString sharedBy READ sharedBy NOTIFY changed)
    Q_PROPERTY(QString recap READ recap NOTIFY changed)
    Q_PROPERTY(QString meetingMinutes READ meetingMinutes NOTIFY changed)
    // The session notes as plain text (rich-text notes read as their text, anything else as is).
    Q_PROPERTY(QString notesText READ notesText NOTIFY changed)
    // [{speaker, text, gap}] in transcript order; a gap has no speaker.
    Q_PROPERTY(QVariantList transcript READ transcript NOTIFY changed)
    // [{text, completed}] in order.
    Q_PROPERTY(QVariantList todos READ todos NOTIFY changed)
    // transcript, recap, details, notes, todos; starts at recap.
    Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY tabChanged)
public:
    explicit TeammateSessionModel(QObject *parent = nullptr);
    // The shell's (sharing::setTeammateViewController); this sets it too.
    static void setController(sharing::TeammateShareController *controller);

    QString state() const;
    QString title() const;
    QString detailsLine() const;
    QString sharedBy() const;
    QString recap() const;
    QString meetingMinutes() const;
    QString notesText() const;
    QVariantList transcript() const;
    QVariantList todos() const;
    int tab() const { return tab_; }
    void setTab(int tab);

    Q_INVOKABLE void retry();
    Q_INVOKABLE void close();

    // "Wed, Dec 30 · 1:05 PM · 42 min" in the date forms of the app language `languageCode`: the
    // local start (when known) and the rounded minutes (when above 0), joined by middle dots.
    static QString detailsLine(const std::optional<QDateTime> &start, const firebase::Value &duration, const QString &languageCode);
    // The notes text of a rich-text document (an operation list) or the text itself.
    static QString plainNotes(const QString &notes);

signals:
    void changed();
    void tabChanged();

private:
    const sharing::SharedSessionProjection *projection() const;
    QPointer<sharing::TeammateShareController> controller_;
    int tab_ = 1;
};
