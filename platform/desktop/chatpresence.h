#pragma once

#include <string>

// The activity a chat client shows for the user while the program runs.
struct PresenceActivity {
    std::string state;
    std::string details;
    std::string largeImageKey;
    std::string smallImageKey;
};

// The chat client's presence service. Any failure turns the presence off quietly; nothing
// reports errors. Every call may come from any thread.
class ChatPresence {
public:
    virtual ~ChatPresence();
    virtual void initialize(const std::string& applicationId) = 0;
    virtual void updatePresence(const PresenceActivity& activity) = 0;
    virtual void shutdown() = 0;
};
