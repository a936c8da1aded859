/*
 * Keeps settings as text in an in-memory map. The typed setters convert their value and store it
 * under the combined key, so true, 1 and "true" all end up as "1". Reading a string looks in the
 * map first and falls back to the default for a key that was not stored.
 */
#pragma once

#include <locale>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tolvcore/settings/settings.h"

namespace TolvTest {

// The smallest settings store that keeps user values: a map under the combined keys. By
// default it starts with the engine's defaults defined, as the application's store does.
class MemorySettings : public TolvCore::Settings {
public:
    explicit MemorySettings(bool withEngineDefaults = true) {
        if (withEngineDefaults) TolvCore::Settings::setEngineDefaults(this);
    }
    // Without this overload a string literal would go to the bool one, since pointer to bool is a
    // standard conversion and beats the one to std::string.
    void set(const std::string& category, const std::string& key, const char* value) override {
        set(category, key, std::string(value));
    }
    void set(const std::string& category, const std::string& key, std::string value) override {
        if (value == "true")
            value = "1";
        else if (value == "false")
            value = "0";
        values[makeKey(category, key)] = value;
    }
    void set(const std::string& category, const std::string& key, double value) override {
        std::ostringstream out;
        // The classic locale keeps the decimal point whatever the global locale is, and 17 digits
        // are enough to read the same double back.
        out.imbue(std::locale::classic());
        out.precision(17);
        out << value;
        values[makeKey(category, key)] = out.str();
    }
    void set(const std::string& category, const std::string& key, int value) override {
        values[makeKey(category, key)] = std::to_string(value);
    }
    void set(const std::string& category, const std::string& key, bool value) override {
        set(category, key, value ? 1.0 : 0.0);
    }
    std::string getString(const std::string& category, const std::string& key) override {
        const auto found = values.find(makeKey(category, key));
        return found != values.end() ? found->second : defaultString(category, key);
    }
    bool hasStoredValue(const std::string& category, const std::string& key) override {
        return values.count(makeKey(category, key)) > 0;
    }
    std::vector<std::string> storedKeys(const std::string& category) override {
        std::vector<std::string> result;
        // With the separator in the prefix, a category whose name merely begins with this one does
        // not match. The keys come out in the map's sorted order.
        const std::string prefix = category + separator();
        for (const auto& value : values)
            if (value.first.compare(0, prefix.size(), prefix) == 0)
                result.push_back(value.first.substr(prefix.size()));
        return result;
    }

    std::map<std::string, std::string> values;
};

}  // namespace TolvTest
