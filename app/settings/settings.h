#pragma once

#include "tolvcore/settings/settings.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QVariant>

#include <string>
#include <vector>

// The program's settings store. Definitions (defaults, hidden flags, ranges) come from the
// embedded ":/DefaultSettings.xml" and the engine defaults; values live in memory and, for
// a persistent store, are read from and written to Qt settings in INI format in the user's
// configuration folder: the program's own store, or for keys marked global the maker-wide
// store "Common". A setting is named Category/Key, which is also its key in the stores.
//
// No lock: values change only on the GUI thread; worker threads read while it waits.
class Settings : public TolvCore::Settings {
public:
    // The organisation that names both operating-system stores when the application sets
    // none of its own.
    static const char* const kOrganization;
    // The application name of the maker-wide store.
    static const char* const kCommonApplication;

    Settings(bool persistent, bool loadDefaults);
    ~Settings() override;  // saves

    void set(const std::string& category, const std::string& key, const char* value) override;
    void set(const std::string& category, const std::string& key, std::string value) override;
    void set(const std::string& category, const std::string& key, double value) override;
    void set(const std::string& category, const std::string& key, int value) override;
    void set(const std::string& category, const std::string& key, bool value) override;

    bool getBool(const std::string& category, const std::string& key) override;
    int getInt(const std::string& category, const std::string& key) override;
    double getDouble(const std::string& category, const std::string& key) override;
    std::string getString(const std::string& category, const std::string& key) override;
    bool hasStoredValue(const std::string& category, const std::string& key) override;
    // For each stored combined key whose category is the given one, the key part; an empty
    // category gives every combined key whole. In combined-key order.
    std::vector<std::string> storedKeys(const std::string& category) override;

    // The stored value as text, else the default text.
    QString value(const std::string& category, const std::string& key);

    using TolvCore::Settings::range;
    // For the option widgets' spin boxes: false when the key has no definition.
    bool range(const QString& category, const QString& key, double& minimum, double& maximum);

    // Defines (and with keepCurrent false restores) every default of the embedded file and
    // of the engines. keepCurrent false is the restore to factory defaults.
    void loadDefaults(bool keepCurrent);
    // Reads a defaults file up to its end or its first XML error.
    void parseXml(const QString& path, bool keepCurrent);
    // Writes every value to its store; nothing for a store that is not persistent.
    void save();
    // Defines a key after construction (a setting of the build that the defaults file does
    // not hold) and, for a persistent store, reads back the value an earlier run stored, as
    // the constructor does for the keys of the defaults file.
    void defineStoredKey(const std::string& category, const std::string& key,
                         const std::string& defaultText, bool hidden);

    bool isGlobal(const QString& combinedKey) const { return globalKeys.contains(combinedKey); }

private:
    QString combinedKey(const std::string& category, const std::string& key);
    void store(const QString& combinedKey, const QVariant& value) {
        values.insert(combinedKey, value);
    }

    bool persistent;
    QSet<QString> globalKeys;        // combined keys kept in the maker-wide store
    QMap<QString, QVariant> values;  // combined key -> value; "stored" = present here
};
