/*
 * Publishes the user's activity to a chat client over a Unix socket. initialize() connects and
 * sends the handshake, updatePresence() wraps the activity JSON in a frame, and both write through
 * sendLocked(). The descriptor m_fd holds the connection state: -1 means off, and only another
 * initialize() can turn it on again. The public calls that touch it take m_mutex, and the Locked
 * helpers expect it to be held already.
 */
#include "platform/desktop/localipcpresence.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

std::string compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

void putInt32(std::string& out, uint32_t value) {
    // Shifting puts the low byte first whatever the host's byte order: 300 becomes 2C 01 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(char((value >> (8 * i)) & 0xFF));
}

// A non-blocking connection to the first socket that accepts, or -1.
int connectToClient() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return -1;
    for (int i = 0; i < 10; ++i) {
        const std::string path = std::string(runtime) + "/discord-ipc-" + std::to_string(i);
        sockaddr_un address{};
        // The index is a single digit, so the ten paths are equally long and one that does not fit
        // rules out the rest.
        if (path.size() >= sizeof(address.sun_path)) return -1;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return -1;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
            return fd;
        ::close(fd);
    }
    return -1;
}

}  // namespace

LocalIpcPresence::LocalIpcPresence() = default;

LocalIpcPresence::~LocalIpcPresence() {
    std::lock_guard<std::mutex> lock(m_mutex);
    closeLocked();
}

std::string LocalIpcPresence::frame(int opcode, const std::string& json) {
    std::string out;
    out.reserve(8 + json.size());
    putInt32(out, uint32_t(opcode));
    // The length counts the UTF-8 bytes of the payload, not its characters, and leaves out the 8
    // header bytes.
    putInt32(out, uint32_t(json.size()));
    out += json;
    return out;
}

std::string LocalIpcPresence::handshakeJson(const std::string& applicationId) {
    QJsonObject object;
    object.insert(QStringLiteral("v"), 1);
    object.insert(QStringLiteral("client_id"), text(applicationId));
    return compact(object);
}

std::string LocalIpcPresence::activityJson(const PresenceActivity& activity, long long pid,
                                           unsigned nonce) {
    // Empty fields are left out rather than sent as empty strings, and assets goes in only when it
    // holds an image.
    QJsonObject assets;
    if (!activity.largeImageKey.empty())
        assets.insert(QStringLiteral("large_image"), text(activity.largeImageKey));
    if (!activity.smallImageKey.empty())
        assets.insert(QStringLiteral("small_image"), text(activity.smallImageKey));
    QJsonObject act;
    if (!activity.state.empty()) act.insert(QStringLiteral("state"), text(activity.state));
    if (!activity.details.empty()) act.insert(QStringLiteral("details"), text(activity.details));
    if (!assets.isEmpty()) act.insert(QStringLiteral("assets"), assets);
    QJsonObject args;
    args.insert(QStringLiteral("pid"), double(pid));
    args.insert(QStringLiteral("activity"), act);
    QJsonObject command;
    command.insert(QStringLiteral("cmd"), QStringLiteral("SET_ACTIVITY"));
    command.insert(QStringLiteral("args"), args);
    command.insert(QStringLiteral("nonce"), QString::number(nonce));
    return compact(command);
}

void LocalIpcPresence::initialize(const std::string& applicationId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A repeated call drops the earlier connection first, so its descriptor does not leak.
    closeLocked();
    m_fd = connectToClient();
    if (m_fd >= 0) sendLocked(frame(0, handshakeJson(applicationId)));
}

void LocalIpcPresence::updatePresence(const PresenceActivity& activity) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd < 0) return;
    // Incremented before use, so the first update carries nonce "1"; initialize() does not reset
    // it.
    sendLocked(frame(1, activityJson(activity, ::getpid(), ++m_nonce)));
}

void LocalIpcPresence::shutdown() {
    std::lock_guard<std::mutex> lock(m_mutex);
    closeLocked();
}

bool LocalIpcPresence::isConnected() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fd >= 0;
}

// The caller holds m_mutex, which is not recursive, so a failure goes to closeLocked() and not to
// shutdown(), which would lock it again. MSG_NOSIGNAL turns a vanished client into an error return
// instead of a SIGPIPE.
bool LocalIpcPresence::sendLocked(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A client that does not keep up, or has gone: presence is off from now on.
            closeLocked();
            return false;
        }
        // send() may take only part of the data: if 60 of 100 bytes went, the next round offers
        // the last 40.
        sent += size_t(n);
    }
    return true;
}

void LocalIpcPresence::closeLocked() {
    if (m_fd >= 0) ::close(m_fd);
    // Makes a second close do nothing, where the old number might by then belong to another open
    // file.
    m_fd = -1;
}
