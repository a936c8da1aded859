#pragma once
// A standard output stream that turns each line written into it into one line of the
// process log. The scan reader/writer library writes its messages through a plain
// std::ostream; this is the stream the program hands it.

#include <ostream>
#include <streambuf>
#include <string>

class ScanLogStream : public std::ostream {
public:
    // Lines go to the process log at `level` (1: warning).
    explicit ScanLogStream(int level = 1);
    ~ScanLogStream() override;

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(int level) : mLevel(level) {}
        void flushLine();

    protected:
        int_type overflow(int_type c) override;
        int sync() override;

    private:
        int mLevel;
        std::string mLine;  // text of the unfinished line; one writer thread at a time
    };
    Buffer mBuffer;
};
