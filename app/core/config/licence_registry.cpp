#include "core/config/licence_registry.h"

LicenceRegistry &LicenceRegistry::instance() {
    static LicenceRegistry registry;
    return registry;
}

void LicenceRegistry::addSource(Source source) {
    if (source) sources_.push_back(std::move(source));
}

std::vector<LicenceNotice> LicenceRegistry::notices() const {
    std::vector<LicenceNotice> out;
    // A copy, so that a source which adds another one does not invalidate the walk.
    const std::vector<Source> sources = sources_;
    for (const Source &source : sources) {
        std::vector<LicenceNotice> some = source();
        out.insert(out.end(), std::make_move_iterator(some.begin()), std::make_move_iterator(some.end()));
    }
    return out;
}

void LicenceRegistry::reset() { sources_.clear(); }
