#pragma once

#include <QString>

#include <vector>

// What the other features may ask of the topics, without the controller's header.
namespace topics {

// A topic as other screens show it: its local and cloud ids, name, description, colour (hex text)
// and icon name.
struct TopicCard {
    QString id;
    QString firestoreId;
    QString name;
    QString description;
    QString color;
    QString iconName;
};

// The signed-in user's topics with their names. The topic list holds no names yet, so there are
// none to show.
inline std::vector<TopicCard> listedTopics() { return {}; }

}  // namespace topics
