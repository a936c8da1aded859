#include <stdexcept>

#include "tolvmvs/src/tolvombrin/container/ombrincontainer.h"

namespace TolvOmbrin {

bool OmbrinContainer::save(std::ostream&) { return false; }
bool OmbrinContainer::load(std::istream&, int) { return false; }
bool OmbrinContainer::peek(std::istream&, OmbrinContainerHeader&,
                           std::vector<OmbrinContainerEntry>&) {
    return false;
}
bool OmbrinContainer::saveFile(const std::string&, std::string*) { return false; }
bool OmbrinContainer::loadFile(const std::string&, int) { return false; }
void OmbrinContainer::makeNamesUnique() {}
bool OmbrinContainer::loadNative(std::istream&, int64_t, int64_t, int) { return false; }
bool OmbrinContainer::loadOldFormat(std::istream&, int64_t, int64_t) { return false; }
bool OmbrinContainer::adoptLoaded(std::vector<TolvCore::Object*>&, const char*) { return false; }

}  // namespace TolvOmbrin
