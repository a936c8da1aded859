#pragma once

#include "tolvmvs/src/tolvombrin/scan/scan.h"

#include <memory>
#include <string>
#include <vector>

namespace TolvOmbrin {

// A named, ordered group of scans; every scan in it has this group as its owner.
class ScansGroup {
public:
    ScansGroup() = default;
    explicit ScansGroup(const std::string& name_) : name(name_) {}

    // Range-checked access; a negative i counts as out of range (std::out_of_range).
    std::shared_ptr<Scan>& at(int i);
    const std::shared_ptr<Scan>& at(int i) const;

    // Inserts before position index (0..count; count appends) and takes ownership.
    Scan* insertScan(int index, std::shared_ptr<Scan> scan);
    Scan* addScan(std::shared_ptr<Scan> scan);

    // Moves every scan of other to the end of this group; other keeps its name.
    void takeScans(ScansGroup& other);

    std::string name;  // UTF-8 display name
    std::vector<std::shared_ptr<Scan>> scans;
};

using GroupPtrVector = std::vector<std::shared_ptr<ScansGroup>>;

}  // namespace TolvOmbrin
