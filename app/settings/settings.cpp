/*
 * Keeps setting values in memory, filled from the built-in XML and the engine's defaults and then
 * overlaid with what two INI stores hold. A persistent object reads the stores when it is made and
 * writes them in save, which the destructor also calls; any other object leaves them alone. Keys
 * in globalKeys belong to the shared store, the rest to the program's own. Since parsing the XML
 * fills globalKeys, the defaults have to be loaded before the stores are read. Getters look in the
 * values first and fall back on the key's default.
 */
#include "app/settings/settings.h"

#include "platform/posix/safefile.h"
#include "tolvcore/utils/log.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QXmlStreamReader>

#include <cfloat>
#include <memory>
#include <unistd.h>

const char* const Settings::kOrganization = "TVK";
const char* const Settings::kCommonApplication = "Common";

namespace {

const char* const kDefaultsFile = ":/DefaultSettings.xml";

// The maker's organisation: the application's own, "TVK" when it sets none. It names both
// stores, so that the program and the shared store always belong to one maker.
QString makerOrganization() {
    const QString organization = QCoreApplication::organizationName();
    return organization.isEmpty() ? QString::fromLatin1(Settings::kOrganization) : organization;
}

// The program's own store: the maker's organisation and the application's name.
QSettings* openProgramStore() {
    // The names are read at each call, so the application has to set them before it makes a
    // persistent Settings; otherwise another store is opened. The caller owns the returned object.
    return new QSettings(QSettings::IniFormat, QSettings::UserScope, makerOrganization(),
                         QCoreApplication::applicationName());
}

// The store shared by all of the maker's programs.
QSettings* openCommonStore() {
    return new QSettings(QSettings::IniFormat, QSettings::UserScope, makerOrganization(),
                         QString::fromLatin1(Settings::kCommonApplication));
}

// A limit text: "-inf", "+inf"/"inf" or a number in the C locale.
double parseLimit(const QString& text, bool* ok) {
    if (text.isEmpty()) {
        *ok = false;
        return 0.0;
    }
    *ok = true;
    // An open end becomes a finite number, the same one parseXml uses for an entry without limits.
    if (text == QLatin1String("-inf")) return -DBL_MAX;
    if (text == QLatin1String("+inf") || text == QLatin1String("inf")) return DBL_MAX;
    const double v = text.toDouble(ok);
    return *ok ? v : 0.0;
}

}  // namespace

Settings::Settings(bool persistent_, bool loadDefaults_) : persistent(persistent_) {
    // Registers the compiled-in defaults. In a static library the linker can drop them without
    // this, and parseXml would then return without a message.
    Q_INIT_RESOURCE(defaultsettings);
    if (loadDefaults_) loadDefaults(true);
    if (!persistent) return;

    // Only keys that have a default are read back from the stores.
    std::unique_ptr<QSettings> program(openProgramStore());
    std::unique_ptr<QSettings> common(openCommonStore());
    for (auto it = values.begin(); it != values.end(); ++it) {
        QSettings& from = globalKeys.contains(it.key()) ? *common : *program;
        // An INI store gives values back as text; the getters convert them when asked.
        if (from.contains(it.key())) it.value() = from.value(it.key());
    }
}

Settings::~Settings() {
    // Does nothing for an object that is not persistent, such as the temporary one in
    // loadDefaults.
    save();
}

QString Settings::combinedKey(const std::string& category, const std::string& key) {
    return QString::fromStdString(makeKey(category, key));
}

// Needed for string literals: without this overload a pointer would convert to bool rather than to
// std::string, and the text would be stored as 1.0. A null pointer is stored as empty text.
void Settings::set(const std::string& category, const std::string& key, const char* value) {
    set(category, key, std::string(value ? value : ""));
}

void Settings::set(const std::string& category, const std::string& key, std::string value) {
    // The two words are stored as numbers, as set does for a bool, so the numeric getters can read
    // them too. Only these exact spellings count: "True" stays text.
    if (value == "true")
        store(combinedKey(category, key), 1.0);
    else if (value == "false")
        store(combinedKey(category, key), 0.0);
    else
        store(combinedKey(category, key), QString::fromStdString(value));
}

void Settings::set(const std::string& category, const std::string& key, double value) {
    store(combinedKey(category, key), value);
}

void Settings::set(const std::string& category, const std::string& key, int value) {
    store(combinedKey(category, key), value);
}

void Settings::set(const std::string& category, const std::string& key, bool value) {
    store(combinedKey(category, key), value ? 1.0 : 0.0);
}

bool Settings::getBool(const std::string& category, const std::string& key) {
    const auto it = values.constFind(combinedKey(category, key));
    // For a stored text, toBool is false when it is empty, "0" or "false" in any letter case, and
    // true otherwise, so "no" reads as true.
    return it != values.constEnd() ? it->toBool() : defaultBool(category, key);
}

int Settings::getInt(const std::string& category, const std::string& key) {
    const auto it = values.constFind(combinedKey(category, key));
    // The default stands in only for a missing key. A stored text that is no whole number, such as
    // "2.7", gives 0.
    return it != values.constEnd() ? it->toInt() : defaultInt(category, key);
}

double Settings::getDouble(const std::string& category, const std::string& key) {
    const auto it = values.constFind(combinedKey(category, key));
    return it != values.constEnd() ? it->toDouble() : defaultDouble(category, key);
}

std::string Settings::getString(const std::string& category, const std::string& key) {
    const auto it = values.constFind(combinedKey(category, key));
    return it != values.constEnd() ? it->toString().toStdString() : defaultString(category, key);
}

bool Settings::hasStoredValue(const std::string& category, const std::string& key) {
    return values.contains(combinedKey(category, key));
}

std::vector<std::string> Settings::storedKeys(const std::string& category) {
    std::vector<std::string> result;
    const QString sep = QString::fromStdString(separator());
    const QString wanted = QString::fromStdString(category);
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        // Without a category the combined keys are returned whole, category part included.
        if (category.empty()) {
            result.push_back(it.key().toStdString());
            continue;
        }
        // The first separator ends the category. A key may therefore hold further separators,
        // while a wanted category that holds one matches nothing.
        const int at = it.key().indexOf(sep);
        if (at >= 0 && it.key().left(at) == wanted)
            result.push_back(it.key().mid(at + sep.size()).toStdString());
    }
    return result;
}

QString Settings::value(const std::string& category, const std::string& key) {
    const auto it = values.constFind(combinedKey(category, key));
    return it != values.constEnd() ? it->toString()
                                   : QString::fromStdString(defaultString(category, key));
}

bool Settings::range(const QString& category, const QString& key, double& minimum,
                     double& maximum) {
    const auto it = entries.find(makeKey(category.toStdString(), key.toStdString()));
    // The caller's minimum and maximum stay untouched when the key has no entry.
    if (it == entries.end()) return false;
    minimum = it->second.minimum;
    maximum = it->second.maximum;
    return true;
}

void Settings::loadDefaults(bool keepCurrent) {
    parseXml(QString::fromLatin1(kDefaultsFile), keepCurrent);

    // Both flags must be false: loading defaults here would call this method again without end,
    // and a persistent object would write the engine's defaults to the stores when it is
    // destroyed.
    Settings engine(false, false);
    TolvCore::Settings::setEngineDefaults(&engine);
    for (const auto& [k, entry] : engine.entries) {
        const QString key = QString::fromStdString(k);
        if (keepCurrent) {
            // keepCurrent protects values, not entries: the engine's entry replaces one read from
            // the XML, while a value already present stays.
            entries[k] = entry;
            if (!values.contains(key)) store(key, QString::fromStdString(entry.value));
        } else {
            // On a reset it is the other way round: an existing entry stays and the value is
            // overwritten.
            if (entries.find(k) == entries.end()) entries[k] = entry;
            store(key, QString::fromStdString(entry.value));
        }
    }
}

void Settings::parseXml(const QString& path, bool keepCurrent) {
    QFile file;
    if (path.startsWith(QLatin1Char(':'))) {
        // A resource compiled into the program.
        file.setFileName(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return;
    } else {
        // A FIFO or device at the path is refused before a byte is read.
        std::string error;
        const int fd =
            TolvPlatform::openRegularFileForReading(QFile::encodeName(path).toStdString(), &error);
        if (fd < 0) {
            // A missing file is passed over silently. exists follows links and is false for a
            // dangling one, hence the second test, which gets that case logged as well.
            if (QFileInfo(path).exists() || QFileInfo(path).isSymLink())
                TOLV_LOG(1, "Settings::parseXml warning: Cannot read " << path.toStdString() << ": "
                                                                       << error);
            return;
        }
        // Once open succeeds, the QFile closes the descriptor; when it fails, the descriptor is
        // still ours to close.
        if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return;
        }
    }

    // Category, key and value carry over from one element to the next.
    std::string category, key;
    QString valueText;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        if (xml.name() == QLatin1String("Category")) {
            if (attributes.hasAttribute(QLatin1String("name")))
                category = attributes.value(QLatin1String("name")).toString().toStdString();
            continue;
        }
        if (xml.name() != QLatin1String("Entry")) continue;

        // Unlike category, key and value, the other attributes are read anew for each entry. For
        // "hidden" and "global" their presence counts, not their text: global="false" still marks
        // the key as global.
        const bool hidden = attributes.hasAttribute(QLatin1String("hidden"));
        if (attributes.hasAttribute(QLatin1String("key")))
            key = attributes.value(QLatin1String("key")).toString().toStdString();
        if (attributes.hasAttribute(QLatin1String("value")))
            valueText = attributes.value(QLatin1String("value")).toString();
        const QString combined = QString::fromStdString(makeKey(category, key));
        if (attributes.hasAttribute(QLatin1String("global")))
            globalKeys.insert(combined);
        else
            globalKeys.remove(combined);

        double minimum = -DBL_MAX, maximum = DBL_MAX;
        // Limits count only as a pair; an entry with "min" alone stays open at both ends.
        if (attributes.hasAttribute(QLatin1String("min")) &&
            attributes.hasAttribute(QLatin1String("max"))) {
            bool okMin = false, okMax = false;
            minimum = parseLimit(attributes.value(QLatin1String("min")).toString(), &okMin);
            maximum = parseLimit(attributes.value(QLatin1String("max")).toString(), &okMax);
            if (!okMin || !okMax)
                TOLV_LOG(0, "Settings::parseXml warning: min or max attributes are invalid");
        }

        QString text = valueText;
        if (text.contains(QLatin1String("true")))
            text = QStringLiteral("1");
        else if (text.contains(QLatin1String("false")))
            text = QStringLiteral("0");
        const std::string defaultText = text.toStdString();

        // With keepCurrent the definition is renewed and the value is set only where there is
        // none. Otherwise the first definition stays and the value goes back to the default, so a
        // reset also undoes values read from the stores.
        if (keepCurrent) {
            setDefault(category, key, defaultText, hidden, minimum, maximum);
            if (!values.contains(combined)) set(category, key, defaultText);
        } else {
            if (!exists(category, key))
                setDefault(category, key, defaultText, hidden, minimum, maximum);
            set(category, key, defaultText);
        }
    }
}

// For keys defined after construction: the constructor reads back only the keys it knows by then,
// so the stored value is fetched here. The entry gets no limits. When the store lacks the key, no
// value is stored from it.
void Settings::defineStoredKey(const std::string& category, const std::string& key,
                               const std::string& defaultText, bool hidden) {
    setDefault(category, key, defaultText, hidden, -DBL_MAX, DBL_MAX);
    if (!persistent) return;
    const QString combined = combinedKey(category, key);
    std::unique_ptr<QSettings> from(globalKeys.contains(combined) ? openCommonStore()
                                                                  : openProgramStore());
    if (from->contains(combined)) store(combined, from->value(combined));
}

void Settings::save() {
    if (!persistent) return;
    std::unique_ptr<QSettings> common(openCommonStore());
    std::unique_ptr<QSettings> program(openProgramStore());
    // Writes every value held, defaults included, so a default changed later does not replace the
    // one already saved for a user. Keys that are in a store but not in values are left as they
    // are.
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        (globalKeys.contains(it.key()) ? *common : *program).setValue(it.key(), it.value());
    common->sync();
    program->sync();
}
