#pragma once
// Collects the reason a file was refused and writes it to the log stream as one line that
// names the file.

#include <ostream>
#include <string>

namespace TolvIO {

class Diagnostics {
public:
    Diagnostics(std::ostream* log, std::string file) : m_log(log), m_file(std::move(file)) {}

    // Logs "TolvIO: '<file>': <what>" and returns false so readers can `return fail(...)`.
    bool fail(const std::string& what);
    // fail() for a scan index the file does not hold: "scan <index> requested, the file
    // holds <count>".
    bool failScanIndex(unsigned index, unsigned long long count);
    void warn(const std::string& what);
    // The reason given to the last fail(), or empty.
    const std::string& lastFailure() const { return m_lastFailure; }

private:
    std::ostream* m_log;  // not owned; may be null
    std::string m_file;
    std::string m_lastFailure;
};

}  // namespace TolvIO
