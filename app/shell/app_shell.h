#pragma once

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QVariantList>

#include <vector>
#include <QtQml/qqmlregistration.h>

class DashboardController;
class DesktopDropController;
class LaterLaunchFiles;
class HighlightController;
class SidebarController;
class SessionController;
class TranscriptScreen;
class StartSheetController;
class PickerVisibilityDialogs;
class QQmlEngine;
class QJSEngine;

// The signed-in user's frame as QML sees it: whether someone is signed in, the dashboard, sidebar
// and session controllers of the service registry (followed through registry resets), and the
// development sign-in. The main window reports its first frame here.
class AppShell : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged)
    Q_PROPERTY(QObject *dashboard READ dashboardObject NOTIFY servicesChanged)
    Q_PROPERTY(QObject *sidebar READ sidebarObject NOTIFY servicesChanged)
    Q_PROPERTY(QObject *session READ sessionObject NOTIFY servicesChanged)
    Q_PROPERTY(QObject *highlights READ highlightsObject NOTIFY servicesChanged)
    // The Sessions screen's controller (page 1).
    Q_PROPERTY(QObject *transcriptScreen READ transcriptScreenObject NOTIFY servicesChanged)
    Q_PROPERTY(QObject *drop READ dropObject CONSTANT)
    Q_PROPERTY(QObject *startSheet READ startSheetObject CONSTANT)
    Q_PROPERTY(QObject *pickerDialogs READ pickerDialogsObject CONSTANT)
    // The opener of the custom session type dialog (new or edited type).
    Q_PROPERTY(QObject *customSessionTypeDialogs READ customSessionTypeDialogsObject CONSTANT)
    // The settings store's observable values (the warning banner's text and audio warning).
    Q_PROPERTY(QObject *settings READ settingsObject CONSTANT)
    // The one SessionDetailsSources of the App, over the registered services (made anew when they change).
    Q_PROPERTY(QObject *sessionDetailsSources READ sessionDetailsSourcesObject NOTIFY sessionDetailsSourcesChanged)
    // The dashboard's chat page (a SessionChatViewModel over the live chat), made with the sources.
    Q_PROPERTY(QObject *chatPage READ chatPageObject NOTIFY sessionDetailsSourcesChanged)
    // The session details menu's export to webhooks, whose dialogs the main window shows.
    Q_PROPERTY(QObject *webhookExport READ webhookExportObject CONSTANT)
public:
    explicit AppShell(QObject *parent);
    ~AppShell() override;
    static AppShell *create(QQmlEngine *, QJSEngine *);
    static AppShell *instance();

    bool signedIn() const;
    DashboardController *dashboard() const;
    // The registered sidebar controller; one is created and registered when none is.
    SidebarController *sidebar();
    QObject *dashboardObject() const;
    QObject *sidebarObject();
    QObject *sessionObject() const;
    QObject *highlightsObject() const;
    QObject *transcriptScreenObject() const;
    QObject *dropObject() const;
    // The start-session sheet and the starts of plans, calendar events and the long press.
    StartSheetController *startSheet() const { return startSheet_; }
    QObject *startSheetObject() const;
    // The dialogs that choose which languages and session types the pickers show.
    QObject *pickerDialogsObject() const;
    QObject *customSessionTypeDialogsObject() const;
    QObject *settingsObject() const;
    QObject *sessionDetailsSourcesObject() const;
    QObject *webhookExportObject() const;
    QObject *chatPageObject() const { return chatPage_.data(); }

    // Whether a main window has reported itself built since the process started.
    bool dashboardWasShown() const { return dashboardWasShown_; }
    // Once per process, after the frame shows: the development sign-in when one is configured.
    Q_INVOKABLE void start();
    // The main window finished building (its first frame follows).
    Q_INVOKABLE void dashboardCompleted();
    // The main window's frame for a width: the desktop frame from the tablet layout up.
    Q_INVOKABLE bool isDesktopFrame(double width) const;
    // The session languages in table order: {"code", "name"} with the English and native names.
    Q_INVOKABLE QVariantList meetingLanguages() const;
    // The settings category to open on: 0 when none is given, else clamped to the nine categories.
    static int categoryIndexFor(const QVariant &initial);
    Q_INVOKABLE int settingsCategoryIndex(const QVariant &initial) const { return categoryIndexFor(initial); }
    // How far the settings title has collapsed (0 shown … 1 gone) after `offset` pixels of scrolling.
    static double titleCollapseFor(double offset);
    Q_INVOKABLE double settingsTitleCollapse(double offset) const { return titleCollapseFor(offset); }
    // Opens the settings dialog on a category (the screenshot tool's --settings).
    Q_INVOKABLE void openSettings(int category);

signals:
    void signedInChanged();
    void servicesChanged();
    void dashboardShown();
    void settingsRequested(int category);
    void sessionDetailsSourcesChanged();

private:
    void bind();
    void followAuth();
    void afterSignIn();

    DesktopDropController *drop_;
    LaterLaunchFiles *laterLaunches_ = nullptr;
    StartSheetController *startSheet_;
    PickerVisibilityDialogs *pickerDialogs_;
    QPointer<DashboardController> dashboard_;
    QPointer<SidebarController> sidebar_;
    QPointer<SessionController> session_;
    QPointer<HighlightController> highlights_;
    QPointer<TranscriptScreen> transcriptScreen_;
    // The services the details sources connect to when made, and the sources made over them.
    std::vector<QPointer<QObject>> detailsSourceServices_;
    QPointer<QObject> sessionDetailsSources_;
    QPointer<QObject> chatPage_;
    bool started_ = false;
    bool dashboardWasShown_ = false;
    bool authFollowed_ = false;
    bool lastSignedIn_ = false;
};
