#pragma once

// The live chat's automatic suggestions for the chat page: the live list of the chat history
// controller, newest first, as QML reads it.
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

class ConversationHistoryController;

class LiveSuggestionsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // {id, question, answer, shownText, followups, isWelcome, revealing} per item, newest first.
    Q_PROPERTY(QVariantList items READ items NOTIFY itemsChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY itemsChanged)
public:
    struct Environment {
        std::function<ConversationHistoryController *()> chat;
    };
    // The registered chat history controller.
    static Environment appEnvironment();

    explicit LiveSuggestionsModel(QObject *parent = nullptr);
    LiveSuggestionsModel(Environment environment, QObject *parent = nullptr);
    ~LiveSuggestionsModel() override;

    QVariantList items() const;
    bool empty() const { return items().isEmpty(); }

signals:
    void itemsChanged();

private:
    Environment env_;
    QPointer<ConversationHistoryController> chat_;
    QMetaObject::Connection observer_;
};
