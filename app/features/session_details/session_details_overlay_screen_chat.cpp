// The overlay's chat: its view model, made once the chat service is given, and what the overlay tells it.
#include "features/session_details/session_details_overlay_screen.h"

#include "features/session_details/session_chat_view_model.h"

void SessionDetailsOverlayScreen::setChatServices(SessionChatServices *services) {
    if (chat_) delete chat_;
    chat_ = nullptr;
    if (services) {
        SessionChatOverlayView view;
        view.shownSession = &sessionData_;
        view.sources = sources_.data();
        view.openedLive = inputs_.isActive;
        view.showsChatPane = inputs_.showChatPane;
        view.desktopChatCard = isDesktopChatCard();
        view.loadEnded = !isLoadingSession_ && !sessionLoadFailed_;
        chat_ = new SessionChatViewModel(view, services, this);
        connect(this, &SessionDetailsOverlayScreen::sessionDataChanged, chat_, &SessionChatViewModel::shownSessionChanged);
        connect(chat_, &SessionChatViewModel::shownSessionReplaced, this, [this](const Json &session) { updateSessionData(session); });
    }
    emit chatChanged();
}

QObject *SessionDetailsOverlayScreen::chatObject() const { return chat_; }
