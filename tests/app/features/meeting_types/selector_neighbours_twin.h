#pragma once

// The configuration selector's App neighbours in memory: a test sets what it drives; an unset one
// answers as no neighbour would (no custom types and no way to create one, no topic controller, no
// engine rules, every entry shown).
#include "features/meeting_types/session_configuration_ports.h"

#include <functional>

namespace rozi::test {

class SelectorNeighboursTwin final : public SessionConfigurationSelection::Neighbours {
public:
    std::function<QList<CustomSessionType>()> listedTypes;
    // The language codes a picker shows of `codes`.
    std::function<QStringList(QStringList codes, QStringList keep)> shownLanguages;

    QList<CustomSessionType> customTypes() const override { return listedTypes ? listedTypes() : QList<CustomSessionType>(); }
    bool createsCustomTypes() const override { return false; }
    QCoro::Task<std::optional<CustomSessionType>> createCustomType() override { co_return std::nullopt; }
    SessionConfigurationSelection::TopicControl *topicControl() override { return nullptr; }
    bool providerDetectsLanguage() const override { return false; }
    bool englishOnlyEngine() const override { return false; }
    QStringList visibleTypeIds(QStringList ids, QString) const override { return ids; }
    QStringList visibleLanguageCodes(QStringList codes, QStringList keep) const override {
        return shownLanguages ? shownLanguages(std::move(codes), std::move(keep)) : codes;
    }
};

}  // namespace rozi::test
