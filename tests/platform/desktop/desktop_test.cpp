/*
 * Checks the desktop integrations without a real desktop: the launcher progress by examining the
 * D-Bus message it builds, and the chat presence by letting it talk to a fake client over a Unix
 * socket. The fixture points XDG_RUNTIME_DIR at a scratch folder, where FakeChatClient listens and
 * records bytes on its own thread. The fake client must exist before initialize is called, and its
 * bytes are complete once m_closed is set; parseFrames then splits them into opcodes and JSON.
 */
#include "platform/desktop/launcherentryprogress.h"
#include "platform/desktop/localipcpresence.h"
#include "tests/support/scratchfiles.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <cstring>
#include <string>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

TEST(LauncherEntryProgressTest, UpdateSignalCarriesTheFractionAndVisibility) {
    LauncherEntryProgress progress(QStringLiteral("tvklumarin.desktop"));
    progress.setRange(0, 8);
    progress.setValue(2);
    progress.setVisible(true);
    const QDBusMessage message = progress.updateMessage();
    EXPECT_EQ(message.type(), QDBusMessage::SignalMessage);
    EXPECT_EQ(message.interface(), QStringLiteral("com.canonical.Unity.LauncherEntry"));
    EXPECT_EQ(message.member(), QStringLiteral("Update"));
    ASSERT_EQ(message.arguments().size(), 2);
    EXPECT_EQ(message.arguments()[0].toString(),
              QStringLiteral("application://tvklumarin.desktop"));
    const QVariantMap properties = message.arguments()[1].toMap();
    // Value 2 in the range 0 to 8 gives 2 / 8 = 0.25.
    EXPECT_DOUBLE_EQ(properties.value("progress").toDouble(), 0.25);
    EXPECT_TRUE(properties.value("progress-visible").toBool());

    // A busy range shows 0; a value out of range is held inside it.
    progress.setRange(0, 0);
    EXPECT_EQ(progress.fraction(), 0.0);
    progress.setRange(0, 4);
    progress.setValue(9);
    EXPECT_EQ(progress.fraction(), 1.0);
}

// A chat client's socket in a scratch runtime folder; records every byte it receives.
class FakeChatClient {
public:
    // Binds and listens before the thread starts, so a connection made as soon as the constructor
    // returns is queued by the kernel even if accept has not been reached.
    explicit FakeChatClient(const std::string& path) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the array holds; the zeroed struct supplies the
        // terminator.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        ::unlink(path.c_str());
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(m_fd, 1), 0);
        m_thread = std::thread([this] {
            const int client = ::accept(m_fd, nullptr, nullptr);
            if (client < 0) return;
            m_client = client;
            char buffer[4096];
            // Polls, so that the destructor's stop request ends the loop even when the
            // connection was accepted after the destructor looked for it.
            while (!m_stop) {
                pollfd ready{client, POLLIN, 0};
                // The 10 ms timeout bounds how long a stop request can go unnoticed while the
                // connection is idle.
                if (::poll(&ready, 1, 10) == 0) continue;
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                std::lock_guard<std::mutex> lock(m_mutex);
                m_received.append(buffer, size_t(n));
            }
            ::close(client);
            // Set after the last append, so a test that sees it true can read the whole stream.
            m_closed = true;
        });
    }
    // Raises the stop flag first, then shuts the sockets down to wake a thread blocked in accept
    // or recv, and joins before the members that the thread uses are destroyed.
    ~FakeChatClient() {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        const int client = m_client.load();
        if (client >= 0) ::shutdown(client, SHUT_RDWR);
        ::close(m_fd);
        if (m_thread.joinable()) m_thread.join();
    }
    std::string received() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    std::atomic<bool> m_closed{false};

private:
    int m_fd = -1;
    std::atomic<int> m_client{-1};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::string m_received;
};

struct Frame {
    uint32_t opcode;
    QJsonObject json;
};

// A frame is an 8-byte header, opcode then payload length, both 32-bit little-endian, followed by
// that many bytes of JSON. An incomplete frame at the end is dropped.
std::vector<Frame> parseFrames(const std::string& bytes) {
    std::vector<Frame> frames;
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        uint32_t op = 0, length = 0;
        // The cast to uint8_t prevents sign extension: where char is signed, a byte of 200 would
        // otherwise set all the higher bits as well.
        for (int i = 0; i < 4; ++i) op |= uint32_t(uint8_t(bytes[at + i])) << (8 * i);
        for (int i = 0; i < 4; ++i) length |= uint32_t(uint8_t(bytes[at + 4 + i])) << (8 * i);
        if (at + 8 + length > bytes.size()) break;
        frames.push_back(
            {op, QJsonDocument::fromJson(QByteArray::fromStdString(bytes.substr(at + 8, length)))
                     .object()});
        at += 8 + length;
    }
    return frames;
}

// Redirects the runtime folder for each test, so that the presence finds the fake client's socket
// and not that of a client running on the machine.
class LocalIpcPresenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime = TolvTest::scratchFolder("presence-runtime").string();
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        saved = old ? old : "";
        // Kept apart from the saved text because a variable that is set but empty must be restored
        // as empty, not removed.
        hadValue = old != nullptr;
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    void TearDown() override {
        if (hadValue)
            ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::string runtime, saved;
    bool hadValue = false;
};

TEST_F(LocalIpcPresenceTest, HandshakeThenActivityFramesReachTheLocalSocket) {
    FakeChatClient client(runtime + "/discord-ipc-0");
    LocalIpcPresence presence;
    presence.initialize("123456789012345678");
    ASSERT_TRUE(presence.isConnected());
    presence.updatePresence({"TVK Lumarin", "3D modeling in workspace", "generic", "genericwhite"});
    // Closing the connection ends the fake client's receive loop, which the wait below relies on;
    // it gives up after about 200 * 5 ms, one second.
    presence.shutdown();
    for (int i = 0; i < 200 && !client.m_closed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const std::vector<Frame> frames = parseFrames(client.received());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].opcode, 0u);
    EXPECT_EQ(frames[0].json.value("v").toInt(), 1);
    EXPECT_EQ(frames[0].json.value("client_id").toString(), QStringLiteral("123456789012345678"));
    EXPECT_EQ(frames[1].opcode, 1u);
    EXPECT_EQ(frames[1].json.value("cmd").toString(), QStringLiteral("SET_ACTIVITY"));
    const QJsonObject activity =
        frames[1].json.value("args").toObject().value("activity").toObject();
    // The second field passed to updatePresence arrives as details, the first as state and the
    // fourth as the small image.
    EXPECT_EQ(activity.value("details").toString(), QStringLiteral("3D modeling in workspace"));
    EXPECT_EQ(activity.value("state").toString(), QStringLiteral("TVK Lumarin"));
    EXPECT_EQ(activity.value("assets").toObject().value("small_image").toString(),
              QStringLiteral("genericwhite"));
    EXPECT_EQ(frames[1].json.value("args").toObject().value("pid").toInt(), int(::getpid()));
}

TEST_F(LocalIpcPresenceTest, NoClientOrAClientThatLeavesTurnsPresenceOff) {
    LocalIpcPresence none;
    none.initialize("1");
    EXPECT_FALSE(none.isConnected());
    none.updatePresence({"a", "b", "", ""});  // nothing to do, nothing thrown
    EXPECT_FALSE(none.isConnected());

    // Not a socket where the client's would be: refused, presence off.
    { std::ofstream(runtime + "/discord-ipc-0") << "not a socket"; }
    LocalIpcPresence wrongKind;
    wrongKind.initialize("1");
    EXPECT_FALSE(wrongKind.isConnected());
    ::unlink((runtime + "/discord-ipc-0").c_str());

    LocalIpcPresence leaving;
    {
        // Listens under index 1 while nothing exists under index 0, so connecting also shows that
        // initialize tries further socket names. The end of this scope destroys the client.
        FakeChatClient client(runtime + "/discord-ipc-1");
        leaving.initialize("1");
        EXPECT_TRUE(leaving.isConnected());
    }
    // The client is gone: the next writes fail and the presence stays off.
    for (int i = 0; i < 50 && leaving.isConnected(); ++i) {
        leaving.updatePresence({"a", "b", "", ""});
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(leaving.isConnected());
}

}  // namespace
