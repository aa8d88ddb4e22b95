#pragma once

#include <QString>

#include <optional>
#include <vector>

// What sibling features may read of the topics without the controller's header.
namespace topics {

// One topic as the search lists it.
struct ListedTopic {
    QString id;
    QString name;
    std::optional<QString> description;
    bool operator==(const ListedTopic &) const = default;
};

// The signed-in user's topics in the controller's order; none while no topic controller is
// registered. The topic list of this build keeps no names, so a registered controller lists none.
std::optional<std::vector<ListedTopic>> listedTopics();
// Makes `topic` the one the topics page opens. The topic list of this build keeps no selection, so
// this does nothing yet.
void selectListedTopic(const ListedTopic &topic);

}  // namespace topics
