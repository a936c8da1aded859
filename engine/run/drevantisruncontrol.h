#pragma once

#include "tolvcore/threads/threading.h"

// The abort and pause flags of one engine run, shared between the run and whoever controls
// it. The controller (the progress window's handlers on the GUI thread) keeps its own
// reference, so a late Abort or Resume writes into this object even when the engine that
// ran has already been destroyed on its worker thread.
//
// The flags are plain bools because the engine's jobs take them as `const bool*`; every
// access goes through the atomic loads and stores of TolvCore::readFlag and setFlag.
struct DrevantisRunControl {
    bool aborted = false;
    bool paused = false;

    void abort() { TolvCore::setFlag(&aborted, true); }
    void pause() { TolvCore::setFlag(&paused, true); }
    void resume() { TolvCore::setFlag(&paused, false); }
    bool isAborted() const { return TolvCore::readFlag(&aborted); }
    bool isPaused() const { return TolvCore::readFlag(&paused); }
};
