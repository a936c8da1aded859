#pragma once

#include "tolvcore/threads/mutex.h"

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace TolvCore {

// Receiver of log text. The pieces of one line arrive one after another on the writing
// thread, with the log lock held; the line ends with the piece "\n". A listener must not
// write to the log from inside these calls.
class LogListener {
public:
    virtual ~LogListener();
    virtual void write(const std::string& piece) = 0;
    // The level of the line about to be written, and 0 after the end of a line.
    virtual void setLevel(int level) = 0;
};

// Writes every piece into a standard output stream (not owned) and flushes it; with no
// stream, into the standard output.
class LogListenerOStream : public LogListener {
public:
    explicit LogListenerOStream(std::ostream* stream = nullptr);
    void write(const std::string& piece) override;
    void setLevel(int level) override;

private:
    std::ostream* mStream;  // not owned; null means std::cout
};

// The process log. One line at a time: begin(level), insertions, an insertion of an empty
// text, end(true). Every insertion is formatted on its own and handed at once to every
// listener; the first piece of a line carries the stamp "[%H:%M:%S] ". The lock is held by
// the writing thread from begin to end, so lines of different threads never interleave.
// Levels: 0 plain, 1 warning, 2 error, 3 diagnostic.
class Log : public std::ofstream {
public:
    Log();
    ~Log() override;
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    Log& begin(int level);
    void end(bool newline);

    Log& operator<<(const char* text);
    Log& operator<<(const std::string& text);
    Log& operator<<(int value);
    Log& operator<<(std::uint32_t value);
    Log& operator<<(std::uint64_t value);
    Log& operator<<(double value);
    Log& operator<<(const std::error_code& code);
    Log& operator<<(const std::vector<int>& values);
    Log& operator<<(char c);
    // Any other value a standard text stream can format (long, float, pointers, ...).
    template <class T>
    Log& operator<<(const T& value) {
        std::ostringstream s;
        s.imbue(std::locale::classic());
        s << value;
        return insert(s.str());
    }

    void setLevel(int level);
    void broadcast(const std::string& piece);

    // Listeners are not owned. Both calls take the log lock.
    void addListener(LogListener* listener);
    void removeListener(LogListener* listener);

    // Opens "Log_%Y_%m_%d_%H_%M_%S.txt" (local time) in the folder (UTF-8) and sends every
    // line there. An existing file is never emptied: when the name is taken, "_2", "_3", ...
    // is added before ".txt". A second call keeps the open file and returns true.
    bool openLogFile(const std::string& folder);
    std::string logFilePath() const;

private:
    Log& insert(const std::string& value);

    std::string mLogFilePath;                           // guarded by mLock
    std::unique_ptr<LogListenerOStream> mFileListener;  // guarded by mLock
    std::vector<LogListener*> mListeners;               // guarded by mLock; by priority
    std::map<LogListener*, int> mPriorities;            // guarded by mLock
    mutable Mutex mLock;
    bool mAtLineStart = false;  // touched only by the thread holding mLock
    std::string mStamp;         // touched only by the thread holding mLock
    int mLevel = 0;             // touched only by the thread holding mLock
};

// The one log of the process. It is never destroyed, so objects destroyed at process exit
// may still write to it.
Log& theLog();

// Reports a failed check as a warning line
// "Warning: Assert failed at /file.cpp(183): <message>" and lets the caller go on. The
// message is formatted printf-style; one trailing line feed of the format is dropped.
void reportAssert(bool condition, const char* file, int line, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

}  // namespace TolvCore

#define TOLV_ASSERT(cond, ...) ::TolvCore::reportAssert((cond), __FILE__, __LINE__, __VA_ARGS__)

// Writes one full line: TOLV_LOG(1, "Cannot open " << path);
#define TOLV_LOG(level, expr)                             \
    do {                                                  \
        ::TolvCore::Log& tolvLog_ = ::TolvCore::theLog(); \
        tolvLog_.begin(level);                            \
        try {                                             \
            tolvLog_ << expr;                             \
        } catch (...) {                                   \
            tolvLog_.end(true);                           \
            throw;                                        \
        }                                                 \
        tolvLog_ << "";                                   \
        tolvLog_.end(true);                               \
    } while (0)
