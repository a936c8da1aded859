/*
 * Passes writes on to m_file and sends its error text to the diagnostics through report(), at most
 * once per open().
 */
#include "platform/tolvio/util/outputfile.h"

namespace TolvIO {

bool OutputFile::open(const std::string& path) {
    m_reported = false;
    if (m_file.open(path)) return true;
    // Set here because this failure is logged with its own prefix; a later report() would
    // otherwise log it again.
    m_reported = true;
    return m_diag.fail("cannot write the file: " + m_file.errorText());
}

void OutputFile::write(const void* data, size_t n) {
    if (!m_file.write(data, n)) report();
}

void OutputFile::writeAt(uint64_t offset, const void* data, size_t n) {
    if (!m_file.writeAt(offset, data, n)) report();
}

bool OutputFile::fail(const std::string& what) {
    m_file.fail(what);
    return report();
}

bool OutputFile::commit() {
    if (m_file.commit()) return true;
    return report();
}

bool OutputFile::report() {
    if (!m_reported && !m_file.errorText().empty()) m_diag.fail(m_file.errorText());
    m_reported = true;
    return false;
}

}  // namespace TolvIO
