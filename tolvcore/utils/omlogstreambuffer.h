#pragma once

#include <streambuf>
#include <string>

// A stream buffer that turns text written to an output stream over it into log lines at
// level 0, one per line feed. It has no put area, so every character reaches overflow().
// Meant for libraries that write to a std::ostream (such as OpenMesh's log streams).
// One thread writes to a given buffer at a time.
class OMLogStreamBuffer : public std::streambuf {
public:
    OMLogStreamBuffer();
    ~OMLogStreamBuffer() override;

protected:
    int overflow(int c) override;

private:
    std::string mLine;  // characters of the current line, without its line feed
};
