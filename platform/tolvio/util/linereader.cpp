/*
 * Hands out lines as views into one buffer: next() searches the unread bytes between m_pos and
 * m_end for a line feed and calls refill() when there is none. refill() may move or overwrite
 * those bytes, so a returned line holds only until the following next() or skipLines().
 */
#include "platform/tolvio/util/linereader.h"

#include <algorithm>
#include <cstring>

namespace TolvIO {
namespace {
constexpr size_t kBlock = 8 << 20;
}

LineReader::LineReader(const BinaryFile& file, uint64_t start, size_t maxLine, size_t block)
    : m_file(file), m_fileOffset(start), m_maxLine(maxLine) {
    // Small files need no more than their own size.
    uint64_t rest = file.size() > start ? file.size() - start : 0;
    // next() calls refill() with at most maxLine unread bytes, so twice maxLine leaves room behind
    // them, and want == 0 there means the end of the file, not a full buffer.
    const size_t size = std::max(block > 0 ? block : kBlock, maxLine * 2);
    m_buffer.resize(size_t(std::min<uint64_t>(size, rest + 16)));
}

bool LineReader::refill() {
    // Keep the unread tail, then read as much as fits behind it.
    size_t tail = m_end - m_pos;
    if (tail > 0 && m_pos > 0) std::memmove(m_buffer.data(), m_buffer.data() + m_pos, tail);
    m_pos = 0;
    m_end = tail;
    if (m_eof) return false;
    uint64_t remaining = m_file.size() > m_fileOffset ? m_file.size() - m_fileOffset : 0;
    size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, m_buffer.size() - m_end));
    if (want == 0) {
        m_eof = true;
        return false;
    }
    if (!m_file.read(m_fileOffset, m_buffer.data() + m_end, want)) {
        m_ioError = true;
        m_eof = true;
        return false;
    }
    m_fileOffset += want;
    m_end += want;
    if (m_fileOffset >= m_file.size()) m_eof = true;
    return true;
}

bool LineReader::next(std::string_view& line) {
    while (true) {
        const char* begin = m_buffer.data() + m_pos;
        const char* nl = static_cast<const char*>(std::memchr(begin, '\n', m_end - m_pos));
        if (nl) {
            size_t len = static_cast<size_t>(nl - begin);
            // The length still counts a CR here. m_pos stays at the long line, so further calls
            // fail again instead of resuming after it.
            if (len > m_maxLine) {
                m_tooLong = true;
                return false;
            }
            m_pos += len + 1;
            if (len > 0 && begin[len - 1] == '\r') --len;
            line = std::string_view(begin, len);
            ++m_lineNumber;
            return true;
        }
        if (m_end - m_pos > m_maxLine) {
            m_tooLong = true;
            return false;
        }
        if (!refill()) {
            // After a read error the partial tail is withheld. An empty tail is the plain end, so
            // "a\n" gives one line, not a second empty one.
            if (m_ioError || m_pos == m_end) return false;
            // Last line without a line end.
            size_t len = m_end - m_pos;
            const char* b = m_buffer.data() + m_pos;
            m_pos = m_end;
            if (len > 0 && b[len - 1] == '\r') --len;
            line = std::string_view(b, len);
            ++m_lineNumber;
            return true;
        }
    }
}

bool LineReader::skipLines(uint64_t n) {
    std::string_view line;
    for (uint64_t i = 0; i < n; ++i)
        if (!next(line)) return false;
    return true;
}

}  // namespace TolvIO
