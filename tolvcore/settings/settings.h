#pragma once

#include <map>
#include <string>
#include <vector>

namespace TolvCore {

// The settings interface of the core libraries. A setting is addressed by a category and
// a key and has a definition: a default value held as text, a hidden flag and an
// inclusive numeric range. This class owns the definitions and answers every question
// about defaults; a derived class stores the user values (set, getString,
// hasStoredValue, storedKeys) under the combined key of makeKey.
//
// No lock: definitions and stored values change only on the GUI thread while no job
// runs; worker threads then read concurrently.
class Settings {
public:
    // One definition. Without a range, minimum and maximum are -DBL_MAX and DBL_MAX.
    struct Entry {
        std::string value;  // default, as text: "7500", "0.1", "0"/"1", "./Temp"
        bool hidden = false;
        double minimum = 0.0;
        double maximum = 0.0;
    };

    Settings() = default;
    virtual ~Settings();

    // Stored user values, supplied by the derived store. The text form treats the exact
    // texts "true" and "false" as 1 and 0; the bool form stores 1 or 0; the const char*
    // form forwards to the text form. A definition is never changed by set.
    virtual void set(const std::string& category, const std::string& key, const char* value) = 0;
    virtual void set(const std::string& category, const std::string& key, std::string value) = 0;
    virtual void set(const std::string& category, const std::string& key, double value) = 0;
    virtual void set(const std::string& category, const std::string& key, int value) = 0;
    virtual void set(const std::string& category, const std::string& key, bool value) = 0;

    // The stored value read as the type when one is stored, else the default reader.
    virtual bool getBool(const std::string& category, const std::string& key);
    virtual int getInt(const std::string& category, const std::string& key);
    virtual double getDouble(const std::string& category, const std::string& key);
    // The stored value as text when one is stored, else defaultString.
    virtual std::string getString(const std::string& category, const std::string& key) = 0;
    virtual bool hasStoredValue(const std::string& category, const std::string& key) = 0;
    virtual std::vector<std::string> storedKeys(const std::string& category) = 0;

    // Defines the pair or replaces its whole definition; a stored value is not touched.
    virtual void setDefault(const std::string& category, const std::string& key,
                            const std::string& value, bool hidden, double minimum, double maximum);
    // True when the pair is defined; never warns.
    virtual bool exists(const std::string& category, const std::string& key);
    // Keys of a category in ascending combined-key order; with an empty category every
    // combined key, whole. A category that merely begins with the given one does not match.
    virtual std::vector<std::string> keys(const std::string& category);
    // The distinct categories, ascending.
    virtual std::vector<std::string> categories();
    // The hidden flag; true (after a warning) for an undefined pair.
    virtual bool isHidden(const std::string& category, const std::string& key);
    // The range; false with -DBL_MAX and DBL_MAX (after a warning) for an undefined pair.
    virtual bool range(const std::string& category, const std::string& key, double& minimum,
                       double& maximum);
    // The default text read as a boolean: false exactly for "0" and "false".
    virtual bool defaultBool(const std::string& category, const std::string& key);
    // The default text read as a number in the classic locale; 0 when it does not begin
    // with one.
    virtual int defaultInt(const std::string& category, const std::string& key);
    virtual double defaultDouble(const std::string& category, const std::string& key);
    // The default text; "0" (after a warning naming the key) for an undefined pair.
    virtual std::string defaultString(const std::string& category, const std::string& key);
    // category + separator + key.
    virtual std::string makeKey(const std::string& category, const std::string& key);
    // "/".
    virtual std::string separator();

    // Defines the 282 settings of the processing engines in ten categories through the
    // store's own setDefault, in a fixed order. A null store does nothing. Never reads the
    // store and never touches stored values.
    static void setEngineDefaults(Settings* settings);

    // The rules by which text is read as a boolean, an int or a double, shared with the
    // derived store.
    static bool textToBool(const std::string& text);
    static int textToInt(const std::string& text);
    static double textToDouble(const std::string& text);

protected:
    // Combined key to definition, in byte-wise order.
    std::map<std::string, Entry> entries;

private:
    const Entry* find(const std::string& category, const std::string& key);
};

}  // namespace TolvCore
