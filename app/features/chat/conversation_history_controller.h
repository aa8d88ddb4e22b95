#pragma once

// startup placeholder: the chat history, standing in until its own subsystem is built. It offers
// what start-up and sign-out call, and the live chat's in-memory list that the automatic live
// suggestions write into and read back (the chat's questions and answers come with the chat).
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "runtime/user_data_resettable.h"

class ClockTimer;

// One item of the live chat: the user's question (empty for an automatic suggestion) and the answer.
struct LiveChatItem {
    QString id;
    QString question;
    QString answer;
    QStringList followups;
    std::optional<QString> shortText;
    bool isWelcomeMessage = false;
    // How much of the answer is shown yet (an automatic suggestion is revealed progressively).
    qsizetype revealed = 0;
};

class ConversationHistoryController : public QObject, public UserDataResettable {
    Q_OBJECT
    // The live chat for QML, newest first: {id, question, answer, shownText, followups, isWelcome, revealing}.
    Q_PROPERTY(QVariantList liveItems READ liveItemsVariant NOTIFY liveItemsChanged)
public:
    // Characters revealed per step, and the step.
    static constexpr int kRevealChars = 24;
    static constexpr int kRevealStepMs = 30;

    explicit ConversationHistoryController(QObject *parent = nullptr);
    ~ConversationHistoryController() override;

    QCoro::Task<void> resetUserData() override;

    const std::vector<LiveChatItem> &liveItems() const { return items_; }
    QVariantList liveItemsVariant() const;

    // Inserts an automatic suggestion as the newest item, reveals it progressively and clears the
    // follow-up chips of the earlier items; completes with the new item's id (a random UUID).
    QCoro::Task<QString> addSystemMessageStreaming(QString message, QStringList followups, std::optional<QString> shortText);

    // Empties the live chat.
    void clearLiveItems();

    // The registered controller, which the chat page's views read; the shell sets it at registration.
    static ConversationHistoryController *registeredInstance();
    static void setRegisteredInstance(ConversationHistoryController *controller);

signals:
    void liveItemsChanged();

private:
    void revealStep();

    std::vector<LiveChatItem> items_;
    ClockTimer *revealTimer_ = nullptr;
};
