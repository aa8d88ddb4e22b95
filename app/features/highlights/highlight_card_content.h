#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// What one session highlight card shows, from the map of the store's list model: its title, time
// label, the three section texts and the text its share chip hands to the card's owner.
class HighlightCardContent : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantMap highlight READ highlight WRITE setHighlight NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString timeLabel READ timeLabel NOTIFY changed)
    Q_PROPERTY(QString mainIdea READ mainIdea NOTIFY changed)
    Q_PROPERTY(QString quote READ quote NOTIFY changed)
    Q_PROPERTY(QString insight READ insight NOTIFY changed)
    // The title, a blank line and the main idea.
    Q_PROPERTY(QString shareText READ shareText NOTIFY changed)
public:
    explicit HighlightCardContent(QObject *parent = nullptr);

    QVariantMap highlight() const { return highlight_; }
    void setHighlight(const QVariantMap &highlight);
    QString title() const { return title_; }
    QString timeLabel() const { return timeLabel_; }
    QString mainIdea() const { return mainIdea_; }
    QString quote() const { return quote_; }
    QString insight() const { return insight_; }
    QString shareText() const { return shareText_; }

signals:
    void changed();

private:
    QVariantMap highlight_;
    QString title_, timeLabel_, mainIdea_, quote_, insight_, shareText_;
};
