// The overlay's chat: its view model, made once the chat service is given.
#include "features/session_details/session_details_overlay_screen.h"

#include "features/session_details/session_chat_view_model.h"

void SessionDetailsOverlayScreen::setChatServices(SessionChatServices *services) {
    if (chat_) delete chat_;
    chat_ = services ? new SessionChatViewModel(this, services) : nullptr;
    emit chatChanged();
}

QObject *SessionDetailsOverlayScreen::chatObject() const { return chat_; }
