#pragma once

#include "tolvcore/utils/log.h"

#include <string>
#include <vector>

// Collects the lines written to the process log while it lives, with their levels.
class LogCapture : public TolvCore::LogListener {
public:
    LogCapture() { TolvCore::theLog().addListener(this); }
    ~LogCapture() override { TolvCore::theLog().removeListener(this); }

    void write(const std::string& piece) override {
        if (piece == "\n") {
            lines.push_back({level_, current_});
            current_.clear();
        } else {
            current_ += piece;
        }
    }
    void setLevel(int level) override {
        if (level != 0 || current_.empty()) level_ = level;
    }

    // Lines of the level that contain the text.
    int count(int level, const std::string& text) const {
        int n = 0;
        for (const auto& l : lines) n += l.level == level && l.text.find(text) != std::string::npos;
        return n;
    }

    struct Line {
        int level;
        std::string text;
    };
    std::vector<Line> lines;

private:
    int level_ = 0;
    std::string current_;
};
