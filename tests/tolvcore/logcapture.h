#pragma once

#include <string>
#include <vector>

#include "tolvcore/utils/log.h"

// Collects the log lines written while it exists (stamps included).
class LogCapture : public TolvCore::LogListener {
public:
    LogCapture() { TolvCore::theLog().addListener(this); }
    ~LogCapture() override { TolvCore::theLog().removeListener(this); }

    void write(const std::string& piece) override {
        if (piece == "\n") {
            lines.push_back(current);
            current.clear();
        } else {
            current += piece;
        }
    }
    void setLevel(int) override {}

    // Number of lines that contain the text.
    int count(const std::string& text) const {
        int n = 0;
        for (const auto& line : lines) n += line.find(text) != std::string::npos;
        return n;
    }
    void clear() { lines.clear(); }

    std::vector<std::string> lines;
    std::string current;
};
