#pragma once

#include "platform/desktop/chatpresence.h"

#include <mutex>
#include <string>

// Presence through the chat client's local IPC socket: "discord-ipc-0" ... "discord-ipc-9"
// in $XDG_RUNTIME_DIR, never the network. Frames are a little-endian int32 opcode, an int32
// length and JSON: a handshake (opcode 0, {"v":1,"client_id":...}) on initialize, then one
// SET_ACTIVITY command (opcode 1) per update. Writes never block; the client's replies are
// not read. When no socket answers, or any write fails, the connection is closed and every
// later call does nothing.
class LocalIpcPresence : public ChatPresence {
public:
    LocalIpcPresence();
    ~LocalIpcPresence() override;
    LocalIpcPresence(const LocalIpcPresence&) = delete;
    LocalIpcPresence& operator=(const LocalIpcPresence&) = delete;

    void initialize(const std::string& applicationId) override;
    void updatePresence(const PresenceActivity& activity) override;
    void shutdown() override;

    bool isConnected() const;

    // One frame: opcode, payload length and payload.
    static std::string frame(int opcode, const std::string& json);
    static std::string handshakeJson(const std::string& applicationId);
    static std::string activityJson(const PresenceActivity& activity, long long pid,
                                    unsigned nonce);

private:
    bool sendLocked(const std::string& bytes);
    void closeLocked();

    mutable std::mutex m_mutex;
    int m_fd = -1;      // guarded by m_mutex
    unsigned m_nonce = 0;  // guarded by m_mutex
};
