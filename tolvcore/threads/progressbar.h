#pragma once

namespace TolvCore {

// Progress reporting of long computations, implemented by the GUI. Every call may come
// from any thread, several at once (parallel loop bodies call update()); a call never
// blocks on the GUI thread, and the calls of one thread take effect in call order. Callers
// hold the interface by pointer and skip reporting when it is null.
class ProgressBar {
public:
    virtual ~ProgressBar();
    // Opens the display; the global bar and the cancel button are shown on request.
    virtual void start(const char* title, bool showGlobalProgress, bool showCancelButton) = 0;
    virtual void finish() = 0;
    // Local bar to 0 of `count` ticks with a text; a count of 0 asks for a busy indicator.
    virtual void resetTicks(unsigned count, const char* text) = 0;
    virtual void resetGlobalTicks(unsigned count, const char* text) = 0;
    // Advances the local bar by one tick and shows the text.
    virtual void update(const char* text) = 0;
    virtual void updateGlobal(const char* text) = 0;
};

}  // namespace TolvCore
