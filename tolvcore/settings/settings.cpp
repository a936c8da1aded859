/*
 * Keeps the setting definitions in one ordered map and answers questions about defaults, ranges
 * and visibility from it. Category and key are joined into a single map key, which the listing
 * methods split again at the first separator; a category must therefore not contain one, while a
 * key may. The typed getters ask the derived store for a value first and fall back to the default
 * text, and both texts pass through the same conversions.
 */
#include "tolvcore/settings/settings.h"

#include <cfloat>
#include <locale>
#include <set>
#include <sstream>

#include "tolvcore/utils/log.h"

namespace TolvCore {

Settings::~Settings() = default;

const Settings::Entry* Settings::find(const std::string& category, const std::string& key) {
    const auto found = entries.find(makeKey(category, key));
    return found == entries.end() ? nullptr : &found->second;
}

bool Settings::getBool(const std::string& category, const std::string& key) {
    if (!hasStoredValue(category, key)) return defaultBool(category, key);
    return textToBool(getString(category, key));
}

int Settings::getInt(const std::string& category, const std::string& key) {
    if (!hasStoredValue(category, key)) return defaultInt(category, key);
    return textToInt(getString(category, key));
}

double Settings::getDouble(const std::string& category, const std::string& key) {
    if (!hasStoredValue(category, key)) return defaultDouble(category, key);
    return textToDouble(getString(category, key));
}

void Settings::setDefault(const std::string& category, const std::string& key,
                          const std::string& value, bool hidden, double minimum, double maximum) {
    // operator[] creates the entry when the pair is new, so defining and redefining share this
    // path.
    Entry& entry = entries[makeKey(category, key)];
    entry.value = value;
    entry.hidden = hidden;
    entry.minimum = minimum;
    entry.maximum = maximum;
}

bool Settings::exists(const std::string& category, const std::string& key) {
    return find(category, key) != nullptr;
}

std::vector<std::string> Settings::keys(const std::string& category) {
    std::vector<std::string> result;
    result.reserve(entries.size());
    const std::string sep = separator();
    for (const auto& entry : entries) {
        const std::string& combined = entry.first;
        if (category.empty()) {
            result.push_back(combined);
            continue;
        }
        const size_t at = combined.find(sep);
        // The first separator must sit exactly at the category's end: for "Scan", "Scan/size"
        // matches at 4 and yields "size", while "Scanner/size" has it at 7 and is skipped.
        if (at == std::string::npos || at != category.size() ||
            combined.compare(0, at, category) != 0)
            continue;
        result.push_back(combined.substr(at + sep.size()));
    }
    return result;
}

std::vector<std::string> Settings::categories() {
    // The set drops repeats and sorts by bare name; map order would differ, since "A-b/x" comes
    // before "A/x" but "A" before "A-b".
    std::set<std::string> found;
    const std::string sep = separator();
    for (const auto& entry : entries) {
        const size_t at = entry.first.find(sep);
        if (at != std::string::npos) found.insert(entry.first.substr(0, at));
    }
    return std::vector<std::string>(found.begin(), found.end());
}

bool Settings::isHidden(const std::string& category, const std::string& key) {
    const Entry* entry = find(category, key);
    TOLV_ASSERT(entry != nullptr, "%s value not found", key.c_str());
    return entry ? entry->hidden : true;
}

bool Settings::range(const std::string& category, const std::string& key, double& minimum,
                     double& maximum) {
    const Entry* entry = find(category, key);
    if (!entry) {
        TOLV_ASSERT(false, "%s value not found", key.c_str());
        // Both outputs are written even on failure, so a caller that ignores the result still gets
        // an unbounded range.
        minimum = -DBL_MAX;
        maximum = DBL_MAX;
        return false;
    }
    minimum = entry->minimum;
    maximum = entry->maximum;
    return true;
}

bool Settings::defaultBool(const std::string& category, const std::string& key) {
    return textToBool(defaultString(category, key));
}

int Settings::defaultInt(const std::string& category, const std::string& key) {
    return textToInt(defaultString(category, key));
}

double Settings::defaultDouble(const std::string& category, const std::string& key) {
    return textToDouble(defaultString(category, key));
}

std::string Settings::defaultString(const std::string& category, const std::string& key) {
    const Entry* entry = find(category, key);
    if (!entry) {
        TOLV_ASSERT(false, "%s value not found", key.c_str());
        // This text converts to false, 0 or 0.0, so the typed default readers need no check of
        // their own.
        return "0";
    }
    return entry->value;
}

std::string Settings::makeKey(const std::string& category, const std::string& key) {
    return category + separator() + key;
}

std::string Settings::separator() {
    return "/";
}

bool Settings::textToBool(const std::string& text) {
    // The comparison is exact: "False", "0.0" and an empty text all read as true.
    return !(text == "0" || text == "false");
}

namespace {

// The number at the start of the text, read in the classic locale; 0 when there is none.
template <typename T>
T parseClassic(const std::string& text) {
    std::istringstream in(text);
    // Set before reading, so that a global locale with a decimal comma cannot turn "0.1" into 0.
    in.imbue(std::locale::classic());
    T value = T(0);
    in >> value;
    // Trailing text is ignored, so "12 px" gives the int 12. A number too large for the type sets
    // the fail bit and gives 0, not the type's limit.
    return in.fail() ? T(0) : value;
}

}  // namespace

int Settings::textToInt(const std::string& text) {
    return parseClassic<int>(text);
}

double Settings::textToDouble(const std::string& text) {
    return parseClassic<double>(text);
}

}  // namespace TolvCore
