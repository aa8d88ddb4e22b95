#pragma once

// What the session details overlay's settings tab shows and does, over the overlay's shown session:
// the title (an inline field on the desktop, a box that opens the rename dialog when narrow), the
// date and time editors, the source link, the session type and session context dropdowns, the
// cloud upload section's inputs, and the danger zone with its delete confirmation. Everything is
// read again from the shown session whenever it changes; the edits are the overlay's.
#include "features/session_details/session_details_overlay_screen.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <optional>

class SessionSettingsTabModel : public QObject {
    Q_OBJECT
    // Whether the session is the user's own, and whether its date may change (not while it runs here).
    Q_PROPERTY(bool canEdit READ canEdit NOTIFY changed)
    Q_PROPERTY(bool canEditDateTime READ canEditDateTime NOTIFY changed)
    // The title box's text: the title, or "Untitled Session".
    Q_PROPERTY(QString titleBoxText READ titleBoxText NOTIFY changed)
    // The inline title field's text: the stored title, except while the focused field holds an edit.
    Q_PROPERTY(QString titleFieldText READ titleFieldText NOTIFY titleFieldTextChanged)
    Q_PROPERTY(QDateTime sessionDate READ sessionDate NOTIFY changed)
    // The stored `date` text; a new one re-creates the editors, dropping typed text.
    Q_PROPERTY(QString dateKey READ dateKey NOTIFY changed)
    // The source link (full) and its shown text; empty when not shown.
    Q_PROPERTY(QString sourceLink READ sourceLink NOTIFY changed)
    Q_PROPERTY(QString sourceLinkText READ sourceLinkText NOTIFY changed)
    // The type dropdown: its rows {value, label, icon}, the chosen value, the closed field's label
    // and icon, the text under it, and whether it shows at all.
    Q_PROPERTY(QVariantList typeItems READ typeItems NOTIFY changed)
    Q_PROPERTY(QString typeValue READ typeValue NOTIFY changed)
    Q_PROPERTY(QString typeFieldLabel READ typeFieldLabel NOTIFY changed)
    Q_PROPERTY(QString typeFieldIcon READ typeFieldIcon NOTIFY changed)
    Q_PROPERTY(QString typeDescription READ typeDescription NOTIFY changed)
    Q_PROPERTY(bool typeDropdownShown READ typeDropdownShown NOTIFY changed)
    // The context dropdown: its rows {value, label, searchText}, the value, its label, and the
    // search threshold (-1: no search field).
    Q_PROPERTY(QVariantList contextItems READ contextItems NOTIFY changed)
    Q_PROPERTY(QString contextValue READ contextValue NOTIFY changed)
    Q_PROPERTY(QString contextFieldLabel READ contextFieldLabel NOTIFY changed)
    Q_PROPERTY(int contextSearchThreshold READ contextSearchThreshold NOTIFY changed)
    // The cloud upload section's session: its local id (an integer, or undefined), cloud id and
    // whether its upload is already allowed.
    Q_PROPERTY(QVariant uploadLocalId READ uploadLocalId NOTIFY changed)
    Q_PROPERTY(QString uploadFirestoreId READ uploadFirestoreId NOTIFY changed)
    Q_PROPERTY(bool uploadAllowed READ uploadAllowed NOTIFY changed)
    // The delete confirmation while it is open.
    Q_PROPERTY(bool deleteDialogOpen READ deleteDialogOpen NOTIFY deleteDialogChanged)
    Q_PROPERTY(QString deleteDialogTitle READ deleteDialogTitle NOTIFY deleteDialogChanged)
    Q_PROPERTY(QString deleteDialogText READ deleteDialogText NOTIFY deleteDialogChanged)
    // The calendar context card over the same session.
    Q_PROPERTY(QObject *calendarCard READ calendarCard CONSTANT)

public:
    SessionSettingsTabModel(SessionDetailsOverlayScreen *overlay, SessionDetailsSources *sources);
    ~SessionSettingsTabModel() override;

    bool canEdit() const;
    bool canEditDateTime() const;
    QString titleBoxText() const;
    QString titleFieldText() const { return titleFieldText_; }
    QDateTime sessionDate() const;
    QString dateKey() const;
    QString sourceLink() const;
    QString sourceLinkText() const;
    QVariantList typeItems() const;
    QString typeValue() const;
    QString typeFieldLabel() const;
    QString typeFieldIcon() const;
    QString typeDescription() const;
    bool typeDropdownShown() const;
    QVariantList contextItems() const;
    QString contextValue() const;
    QString contextFieldLabel() const;
    int contextSearchThreshold() const;
    QVariant uploadLocalId() const;
    QString uploadFirestoreId() const;
    bool uploadAllowed() const;
    bool deleteDialogOpen() const { return deleteDialog_.has_value(); }
    QString deleteDialogTitle() const;
    QString deleteDialogText() const;
    QObject *calendarCard() const;

    // The inline title field: its text as typed, its focus (leaving it saves), and Enter (saves).
    Q_INVOKABLE void editTitleField(const QString &text);
    Q_INVOKABLE void setTitleFieldFocused(bool focused);
    Q_INVOKABLE void submitTitleField();
    // The field goes away (the overlay closes): a focused edit is saved once, without a toast.
    Q_INVOKABLE void closeTitleField();
    // The rename dialog's Save: false (after the error toast) when the text is blank, so the
    // dialog stays open; otherwise the rename starts and the dialog may close.
    Q_INVOKABLE bool submitRename(const QString &text);
    // A date or time editor committed a new local date-time.
    Q_INVOKABLE void commitDateTime(const QDateTime &value);
    Q_INVOKABLE void chooseType(const QString &value);
    Q_INVOKABLE void chooseContext(const QString &value);
    Q_INVOKABLE void openSourceLink();
    Q_INVOKABLE void openTypeHelp();
    Q_INVOKABLE void openContextHelp();
    // "Delete Session", and the confirmation's "Delete" and "Cancel".
    Q_INVOKABLE void requestDelete();
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();

signals:
    void changed();
    void titleFieldTextChanged();
    void deleteDialogChanged();

private:
    void syncTitleField();
    void setTitleFieldText(const QString &text);

    QPointer<SessionDetailsOverlayScreen> overlay_;
    QPointer<SessionDetailsSources> sources_;
    QString titleFieldText_;
    QString lastSyncedTitle_;
    bool titleFieldFocused_ = false;
    // Closes the delete confirmation unanswered once another session is shown.
    void closeDeleteDialogOfAnotherSession();
    std::optional<SessionDetailsOverlayScreen::DeleteConfirmation> deleteDialog_;
    mutable QObject *calendarCard_ = nullptr;  // a child, made on first use
};
