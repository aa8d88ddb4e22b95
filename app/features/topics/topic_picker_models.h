#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <map>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

// The topic chip's dropdown state: the rows its host passes (topic_choices::rowsOf), the shown
// topic's key and the search. The chip keeps the host's order.
class TopicFilterChipModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList topics READ topics WRITE setTopics NOTIFY changed)
    Q_PROPERTY(QString selectedKey READ selectedKey WRITE setSelectedKey NOTIFY changed)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY changed)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QVariantMap selectedRow READ selectedRow NOTIFY changed)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY changed)
    Q_PROPERTY(bool showSearch READ showSearch NOTIFY changed)
    Q_PROPERTY(bool noMatches READ noMatches NOTIFY changed)
public:
    explicit TopicFilterChipModel(QObject *parent = nullptr) : QObject(parent) {}

    QVariantList topics() const { return topics_; }
    void setTopics(const QVariantList &topics);
    QString selectedKey() const { return selectedKey_; }
    void setSelectedKey(const QString &key);
    QString searchText() const { return searchText_; }
    void setSearchText(const QString &text);
    QVariantList rows() const;
    QVariantMap selectedRow() const;
    bool hasSelection() const { return !selectedRow().isEmpty(); }
    bool showSearch() const;
    bool noMatches() const;

    // Where the dropdown opens: x, y, width, maxHeight, upwards. Row texts are measured at 13 px;
    // `noTopicText` is the "No topic" row's text (empty when the row is not offered).
    Q_INVOKABLE QVariantMap placement(double chipX, double chipY, double chipWidth, double chipHeight, double windowWidth,
                                      double windowHeight, const QString &noTopicText, const QStringList &actionTexts) const;

signals:
    void changed();

private:
    QVariantList topics_;
    QString selectedKey_;
    QString searchText_;
};

// The topic assignment dialog's list: the rows sorted by name, the search, and "No topic" while
// nothing is searched. Choosing is the view's: it answers TopicAssignmentDialogHost.
class TopicAssignmentDialogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList topics READ topics WRITE setTopics NOTIFY changed)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY changed)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(bool showSearch READ showSearch NOTIFY changed)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(bool noMatches READ noMatches NOTIFY changed)
public:
    explicit TopicAssignmentDialogModel(QObject *parent = nullptr) : QObject(parent) {}

    QVariantList topics() const { return topics_; }
    void setTopics(const QVariantList &topics);
    QString searchText() const { return searchText_; }
    void setSearchText(const QString &text);
    QVariantList rows() const;
    bool showSearch() const;
    bool empty() const { return topics_.isEmpty(); }
    bool noMatches() const { return !searchText_.isEmpty() && rows().isEmpty(); }

signals:
    void changed();

private:
    QVariantList topics_;
    QString searchText_;
};

// The QML face of TopicAssignmentRequests: the view that shows the dialog listens to `requested`
// and answers through `finish`.
class TopicAssignmentDialogHost : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static TopicAssignmentDialogHost *create(class QQmlEngine *, class QJSEngine *);
    // The dialog of that request closed: `result` is "" (cancelled), "no-topic", or "topic:" + key.
    Q_INVOKABLE void finish(int request, const QString &result);

signals:
    void requested(int request, const QVariantList &rows, const QVariantList &sessions);

private:
    TopicAssignmentDialogHost();
};

// The QML face of TopicDraftRequests: the progress dialog opens on `requested`, closes on
// `closeRequested`, and reports the user's cancel or dismissal through `cancel`.
class TopicDraftProgressHost : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static TopicDraftProgressHost *create(class QQmlEngine *, class QJSEngine *);
    Q_INVOKABLE void cancel(int request);

signals:
    void requested(int request);
    void closeRequested(int request);

private:
    TopicDraftProgressHost();
};
