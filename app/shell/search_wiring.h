#pragma once

#include <QPointer>

#include <memory>

class DashboardController;
class HighlightController;
class SessionHistoryController;

// The App's services the global search reads: the session history store (search and selection),
// the highlights and the main window's page. Start-up names each once it is made; one not named
// yet, or gone, reads as absent.
struct SearchServices {
    QPointer<SessionHistoryController> store;
    QPointer<HighlightController> highlights;
    QPointer<DashboardController> dashboard;
};

// Hands the search screens the QML engine makes the App's services; until then they read none.
void installSearchServices(std::shared_ptr<const SearchServices> services);
