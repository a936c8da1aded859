/*
 * Builds log lines piece by piece and hands every piece to the registered listeners. begin() takes
 * the lock and fixes stamp and level, the insertions go through insert() to broadcast(), and end()
 * finishes the line and releases the lock, so each begin() needs an end() on the same thread. The
 * inner calls lock mLock again, so it has to be recursive. The log is itself the file stream:
 * openLogFile() registers a listener that writes back into it.
 */
#include "tolvcore/utils/log.h"

#include "platform/posix/posixfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>

namespace TolvCore {

namespace {

// strftime() returns 0 when the text does not fit into the buffer, and the result is then empty.
std::string localTime(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char text[256];
    const size_t n = std::strftime(text, sizeof(text), format, &parts);
    return std::string(text, n);
}

// The classic locale keeps number formatting independent of the global locale, which could bring
// in a decimal comma or digit grouping.
std::ostringstream freshStream() {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    return s;
}

}  // namespace

LogListener::~LogListener() = default;

LogListenerOStream::LogListenerOStream(std::ostream* stream) : mStream(stream) {}

void LogListenerOStream::write(const std::string& piece) {
    std::ostream& out = mStream ? *mStream : std::cout;
    out << piece;
    out.flush();
}

void LogListenerOStream::setLevel(int) {}

Log::Log() = default;

Log::~Log() {
    MutexLocker locker(mLock);
    if (mFileListener) {
        // The list and the priority map hold the raw pointer, so both must let go of it before the
        // listener is destroyed.
        auto it = std::find(mListeners.begin(), mListeners.end(), mFileListener.get());
        if (it != mListeners.end()) mListeners.erase(it);
        mPriorities.erase(mFileListener.get());
        mFileListener.reset();
    }
    close();
}

Log& Log::begin(int level) {
    // The lock stays held after the return and is given back only by end().
    mLock.lock();
    mAtLineStart = true;
    setLevel(level);
    mStamp = localTime("[%H:%M:%S]");
    return *this;
}

void Log::end(bool newline) {
    // Cleared so that a line ended without any insertion leaves no pending stamp behind.
    mAtLineStart = false;
    broadcast(newline ? "\n" : "");
    flush();
    setLevel(0);
    mLock.unlock();
}

Log& Log::insert(const std::string& value) {
    if (mAtLineStart) {
        mAtLineStart = false;
        // The first piece takes the stamp even when it is empty text; later pieces go out bare.
        broadcast(mStamp + " " + value);
    } else {
        broadcast(value);
    }
    return *this;
}

Log& Log::operator<<(const char* text) {
    // Building a std::string from a null pointer is undefined, so null is written as empty text.
    return insert(text ? std::string(text) : std::string());
}

Log& Log::operator<<(const std::string& text) {
    return insert(text);
}

Log& Log::operator<<(int value) {
    return insert(std::to_string(value));
}

Log& Log::operator<<(std::uint32_t value) {
    return insert(std::to_string(value));
}

Log& Log::operator<<(std::uint64_t value) {
    return insert(std::to_string(value));
}

Log& Log::operator<<(double value) {
    auto s = freshStream();
    s << value;
    return insert(s.str());
}

Log& Log::operator<<(const std::error_code& code) {
    return insert(std::string(code.category().name()) + ":" + std::to_string(code.value()));
}

Log& Log::operator<<(const std::vector<int>& values) {
    std::string text;
    // Each number is followed by a blank, the last one too: 1 and 2 give "1 2 ".
    for (int v : values) text += std::to_string(v) + " ";
    return insert(text);
}

Log& Log::operator<<(char c) {
    return insert(std::string(1, c));
}

void Log::setLevel(int level) {
    MutexLocker locker(mLock);
    // Listeners hear of changes only. As end() goes back to 0, a plain line at level 0 causes no
    // setLevel() calls.
    if (level == mLevel) return;
    mLevel = level;
    for (LogListener* listener : mListeners) listener->setLevel(level);
}

void Log::broadcast(const std::string& piece) {
    MutexLocker locker(mLock);
    for (LogListener* listener : mListeners) listener->write(piece);
}

void Log::addListener(LogListener* listener) {
    MutexLocker locker(mLock);
    mListeners.push_back(listener);
    // Must be set before the sort, whose lookups would otherwise create an entry of 0. Every
    // listener gets 1 here, so the order of addition decides.
    mPriorities[listener] = 1;
    // Higher priority first; equal priorities keep the order of addition.
    std::stable_sort(mListeners.begin(), mListeners.end(), [this](LogListener* a, LogListener* b) {
        return mPriorities[a] > mPriorities[b];
    });
}

void Log::removeListener(LogListener* listener) {
    MutexLocker locker(mLock);
    auto it = std::find(mListeners.begin(), mListeners.end(), listener);
    if (it == mListeners.end()) return;
    // Takes out one entry only. A listener added twice stays registered once and keeps its
    // priority until the last entry goes.
    mListeners.erase(it);
    if (std::find(mListeners.begin(), mListeners.end(), listener) == mListeners.end())
        mPriorities.erase(listener);
}

bool Log::openLogFile(const std::string& folder) {
    MutexLocker locker(mLock);
    if (mFileListener) {
        // Removing and adding again moves the file listener behind the others, or brings it back
        // if it had been removed, without ever listing it twice. The folder argument has no effect
        // here.
        removeListener(mFileListener.get());
        addListener(mFileListener.get());
        return true;
    }
    // Two runs started in the same second must not share (and empty) one file: the name is
    // claimed exclusively, and a taken name gets a counter.
    const std::string stem = folder + "/" + localTime("Log_%Y_%m_%d_%H_%M_%S");
    std::string path;
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        const std::string candidate =
            attempt == 1 ? stem + ".txt" : stem + "_" + std::to_string(attempt) + ".txt";
        int error = 0;
        if (TolvPlatform::createNewFile(candidate, &error)) {
            path = candidate;
            break;
        }
        // Only a taken name is worth another try; any other error ends the search. After 1000
        // taken names the path is still empty and the call fails.
        if (error != EEXIST) return false;
    }
    if (path.empty()) return false;
    // The file is ours and empty: appending never truncates what another writer put there.
    open(path, std::ios::out | std::ios::app);
    if (!good()) return false;
    // Set only once the file is open, so a failed call leaves logFilePath() unchanged.
    mLogFilePath = path;
    // The listener sees this object as a plain std::ostream, so its writes go straight to the file
    // and not back through insert().
    mFileListener = std::make_unique<LogListenerOStream>(this);
    addListener(mFileListener.get());
    return true;
}

std::string Log::logFilePath() const {
    MutexLocker locker(mLock);
    return mLogFilePath;
}

Log& theLog() {
    // Never destroyed: static objects torn down at exit may still report through it.
    static Log* log = new Log;
    return *log;
}

void reportAssert(bool condition, const char* file, int line, const char* format, ...) {
    if (condition) return;
    // The name from the last slash on, then from the last backslash on, separator included.
    const char* name = file ? file : "";
    if (const char* slash = std::strrchr(name, '/')) name = slash;
    if (const char* backslash = std::strrchr(name, '\\')) name = backslash;

    constexpr int kBufferSize = 4074;
    char buffer[kBufferSize];
    // snprintf() returns the length the full text would have had, which can exceed the buffer. The
    // limits below keep the write position inside it and leave room for at least the closing zero.
    int used = std::snprintf(buffer, kBufferSize, "Assert failed at %s(%d): ", name, line);
    if (used < 0) used = 0;
    if (used > kBufferSize - 1) used = kBufferSize - 1;

    std::string fmt = format ? format : "";
    // end(true) supplies the line end, so one from the format would add an empty line.
    if (!fmt.empty() && fmt.back() == '\n') fmt.pop_back();
    va_list args;
    va_start(args, format);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
    std::vsnprintf(buffer + used, static_cast<size_t>(kBufferSize - used), fmt.c_str(), args);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    va_end(args);
    buffer[kBufferSize - 1] = '\0';

    Log& log = theLog();
    log.begin(1);
    try {
        log << "Warning: " << static_cast<const char*>(buffer) << "";
    } catch (...) {
        // Reporting a failed check must never throw into the caller.
    }
    // Outside the try block, so the lock taken by begin() is also released after a failed
    // insertion.
    log.end(true);
}

}  // namespace TolvCore
