#pragma once

// The progress shown on the program's entry in the desktop's task bar or dock. Every call
// is a request the desktop may ignore; none reports a failure. GUI thread only.
class TaskbarProgress {
public:
    virtual ~TaskbarProgress();
    virtual void setVisible(bool visible) = 0;
    virtual void setPaused(bool paused) = 0;
    // A range of 0 to 0 asks for a busy indicator.
    virtual void setRange(int minimum, int maximum) = 0;
    virtual void setValue(int value) = 0;
};
