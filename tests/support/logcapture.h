#pragma once

#include "tolvcore/utils/log.h"

#include <mutex>
#include <string>
#include <vector>

namespace TolvTest {

// Collects what the process log writes while it lives: the raw text, and the finished lines
// with the level each was written at. The log calls its listeners under its own lock; the
// capture's lock lets a test read while worker threads may still write.
class LogCapture : public TolvCore::LogListener {
public:
    struct Line {
        int level;
        std::string text;  // as written, time stamp included

        // The text without the leading "[hh:mm:ss] " stamp.
        std::string message() const {
            return text.size() >= 11 && text[0] == '[' ? text.substr(11) : text;
        }
    };

    LogCapture() { TolvCore::theLog().addListener(this); }
    ~LogCapture() override { TolvCore::theLog().removeListener(this); }

    void write(const std::string& piece) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mText += piece;
        if (piece == "\n") {
            mLines.push_back({mLevel, mCurrent});
            mCurrent.clear();
        } else {
            mCurrent += piece;
        }
    }
    // A line left open (end without a newline) keeps its level for its continuation.
    void setLevel(int level) override {
        std::lock_guard<std::mutex> lock(mMutex);
        if (level != 0 || mCurrent.empty()) mLevel = level;
    }

    std::string text() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mText;
    }
    std::vector<Line> lines() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLines;
    }
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

    // Finished lines that contain the text, of any level or of the one level.
    int count(const std::string& part) const { return countLines(nullptr, part); }
    int count(int level, const std::string& part) const { return countLines(&level, part); }

    // Whether a line of the level has a message that starts with the text.
    bool has(int level, const std::string& start) const {
        for (const Line& l : lines())
            if (l.level == level && l.message().compare(0, start.size(), start) == 0) return true;
        return false;
    }

    // Forgets what was collected so far.
    void clear() {
        std::lock_guard<std::mutex> lock(mMutex);
        mText.clear();
        mLines.clear();
    }

private:
    int countLines(const int* level, const std::string& part) const {
        int n = 0;
        for (const Line& l : lines())
            n += (!level || l.level == *level) && l.text.find(part) != std::string::npos;
        return n;
    }

    mutable std::mutex mMutex;
    std::string mText;
    std::vector<Line> mLines;
    std::string mCurrent;
    int mLevel = 0;
};

}  // namespace TolvTest
