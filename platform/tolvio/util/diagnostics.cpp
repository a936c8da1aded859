/*
 * Formats each problem as one line naming the file and flushes it at once; without a log nothing
 * is printed.
 */
#include "platform/tolvio/util/diagnostics.h"

namespace TolvIO {

bool Diagnostics::fail(const std::string& what) {
    // Kept even without a log. The constant false lets callers report and return in one statement.
    m_lastFailure = what;
    if (m_log) {
        *m_log << "TolvIO: '" << m_file << "': " << what << '\n';
        m_log->flush();
    }
    return false;
}

bool Diagnostics::failScanIndex(unsigned index, unsigned long long count) {
    return fail("scan " + std::to_string(index) + " requested, the file holds " +
                std::to_string(count));
}

void Diagnostics::warn(const std::string& what) {
    if (m_log) {
        *m_log << "TolvIO: '" << m_file << "' warning: " << what << '\n';
        m_log->flush();
    }
}

}  // namespace TolvIO
