/*
 * Keeps an ordered list of shared scans, where inserting or transferring a scan also points its
 * owner at the receiving group.
 */
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

#include <stdexcept>

namespace TolvOmbrin {

namespace {

[[noreturn]] void throwSubscript() {
    throw std::out_of_range("invalid vector<T> subscript");
}

}  // namespace

std::shared_ptr<Scan>& ScansGroup::at(int i) {
    if (i < 0 || static_cast<size_t>(i) >= scans.size()) throwSubscript();
    return scans[static_cast<size_t>(i)];
}

const std::shared_ptr<Scan>& ScansGroup::at(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= scans.size()) throwSubscript();
    return scans[static_cast<size_t>(i)];
}

Scan* ScansGroup::insertScan(int index, std::shared_ptr<Scan> scan) {
    // Taken before the move empties the pointer; scan must not be null, because its owner is set
    // below.
    Scan* raw = scan.get();
    scans.insert(scans.begin() + index, std::move(scan));
    raw->owner = this;
    return raw;
}

Scan* ScansGroup::addScan(std::shared_ptr<Scan> scan) {
    return insertScan(static_cast<int>(scans.size()), std::move(scan));
}

void ScansGroup::takeScans(ScansGroup& other) {
    // Taking from itself would append to the vector being walked and then clear it.
    if (&other == this) return;
    scans.reserve(scans.size() + other.scans.size());
    for (auto& scan : other.scans) {
        scan->owner = this;
        scans.push_back(std::move(scan));
    }
    other.scans.clear();
}

}  // namespace TolvOmbrin
