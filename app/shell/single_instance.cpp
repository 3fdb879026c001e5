// Single instance per data folder (see single_instance.h). The lock is an
// flock on "dornak.lock", held for the life of the first copy, so a copy
// that died leaves no false owner; its stale socket is removed by the next
// first copy. Socket names are bound and reached from inside the data
// folder (a relative name), so a long folder path does not meet the 108-byte
// limit of socket addresses.
//
// Message layout (big-endian):
//   0  4  "DKOD"
//   4  4  document count (at most kInstanceMaxDocuments)
//   8  .. per document: 4-byte length (1..kInstanceMaxPath), the path bytes
// then, only when the launch has a startup id or an activation token:
//      4  "DKAC"
//      2  startup id length (0..kInstanceMaxToken), the id
//      2  activation token length (0..kInstanceMaxToken), the token
// The running copy answers one byte "K" once it has queued the documents.
#include "app/shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/ui/ui_app_hooks.h"
#include "platform/bytes.h"

namespace {

constexpr char kLockName[] = "dornak.lock";
constexpr char kSocketName[] = "dornak.sock";
constexpr char kMagic[] = "DKOD";
constexpr char kActivationMagic[] = "DKAC";
constexpr size_t kMaxMessage = 8 + kInstanceMaxDocuments * (4 + kInstanceMaxPath);
constexpr int kPeerTimeoutMs = 5000;
constexpr int kConnectTries = 100;   // the first copy may be between its lock and its listen

int g_lock_fd = -1;
int g_listen_fd = -1;
std::string g_folder;
InstanceLaunchHandler g_on_launch = nullptr;

// Runs op(address) with the working folder set to the data folder.
template <class Op>
int in_folder(const std::string& folder, Op op)
{
    int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (here < 0 || chdir(folder.c_str()) != 0) {
        if (here >= 0) close(here);
        return -1;
    }
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, kSocketName, sizeof kSocketName);
    int rc = op(reinterpret_cast<sockaddr*>(&a), socklen_t(sizeof a));
    int err = errno;
    if (fchdir(here) != 0) rc = -1;
    close(here);
    errno = err;
    return rc;
}

bool write_all(int fd, const char* p, size_t n)
{
    while (n) {
        // A peer that went away must not end us with SIGPIPE.
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Reads until the peer's end, a bound, or a quiet peer.
bool read_message(int fd, std::string* out)
{
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kPeerTimeoutMs) <= 0) return false;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (out->size() + size_t(n) > kMaxMessage) return false;
        out->append(buf, size_t(n));
    }
}

bool same_user(int fd)
{
    ucred c{};
    socklen_t len = sizeof c;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &c, &len) == 0 && c.uid == getuid();
}

void on_connection(void*)
{
    int c = accept4(g_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    std::string bytes;
    std::vector<std::string> docs;
    InstanceActivation activation;
    bool ok = same_user(c) && read_message(c, &bytes) && av_Instance_Decode(bytes, &docs, &activation);
    if (ok) write_all(c, "K", 1);
    close(c);
    if (ok && g_on_launch) g_on_launch(docs, activation);
}

// A startup id or activation token: it goes into the desktop's messages
// as it is, so it holds nothing that would need quoting there.
bool valid_token(const std::string& t)
{
    if (t.size() > kInstanceMaxToken) return false;
    for (unsigned char c : t)
        if (c <= ' ' || c >= 0x7F || c == '"' || c == '\\') return false;
    return true;
}

void put16(std::string* out, size_t n)
{
    uint8_t b[2];
    be_put16(b, static_cast<uint16_t>(n));
    out->append(reinterpret_cast<char*>(b), 2);
}

// A length-prefixed token at *at; false when it is cut or no valid token.
bool get_token(const std::string& bytes, size_t* at, std::string* out)
{
    if (bytes.size() - *at < 2) return false;
    const size_t n = be_get16(reinterpret_cast<const uint8_t*>(bytes.data()) + *at);
    *at += 2;
    if (n > kInstanceMaxToken || bytes.size() - *at < n) return false;
    out->assign(bytes, *at, n);
    *at += n;
    return valid_token(*out);
}

bool hand_over(const std::string& folder, const std::vector<std::string>& documents,
               const InstanceActivation& activation, std::string* why)
{
    const std::string msg = av_Instance_Encode(documents, activation);
    for (int attempt = 0; attempt < kConnectTries; ++attempt) {
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) break;
        if (in_folder(folder, [s](sockaddr* a, socklen_t n) { return connect(s, a, n); }) != 0) {
            close(s);
            poll(nullptr, 0, 20);
            continue;
        }
        char ack = 0;
        bool ok = write_all(s, msg.data(), msg.size()) && shutdown(s, SHUT_WR) == 0;
        pollfd p{s, POLLIN, 0};
        ok = ok && poll(&p, 1, kPeerTimeoutMs) > 0 && read(s, &ack, 1) == 1 && ack == 'K';
        close(s);
        if (ok) return true;
        *why = "the running Dornak did not take the documents";
        return false;
    }
    *why = "Dornak runs for this data folder but does not answer on " + folder + "/" + kSocketName;
    return false;
}

}  // namespace

InstanceActivation av_Instance_ActivationFromEnv()
{
    InstanceActivation a;
    for (auto [name, value] : {std::pair{"DESKTOP_STARTUP_ID", &a.startup_id},
                               std::pair{"XDG_ACTIVATION_TOKEN", &a.activation_token}}) {
        const char* v = getenv(name);
        if (v && valid_token(v)) *value = v;
    }
    return a;
}

InstanceRole av_Instance_Claim(const char* data_folder, const std::vector<std::string>& documents,
                               const InstanceActivation& activation, std::string* why)
{
    g_folder = data_folder;
    std::string lock = g_folder + "/" + kLockName;
    int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = lock + ": " + strerror(errno);
        return kInstanceFailed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return hand_over(g_folder, documents, activation, why) ? kInstanceHandedOver : kInstanceFailed;
    }
    g_lock_fd = fd;
    unlinkat(AT_FDCWD, (g_folder + "/" + kSocketName).c_str(), 0);
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0 || in_folder(g_folder, [s](sockaddr* a, socklen_t n) { return bind(s, a, n); }) != 0 ||
        listen(s, 8) != 0) {
        *why = g_folder + "/" + kSocketName + ": " + strerror(errno);
        if (s >= 0) close(s);
        av_Instance_Release();
        return kInstanceFailed;
    }
    g_listen_fd = s;
    return kInstanceFirst;
}

void av_Instance_Listen(InstanceLaunchHandler on_launch)
{
    g_on_launch = on_launch;
    if (g_listen_fd >= 0) ui_watch_fd(g_listen_fd, on_connection, nullptr);
}

void av_Instance_Release()
{
    if (g_listen_fd >= 0) {
        ui_unwatch_fd(g_listen_fd);
        close(g_listen_fd);
        g_listen_fd = -1;
        unlinkat(AT_FDCWD, (g_folder + "/" + kSocketName).c_str(), 0);
    }
    if (g_lock_fd >= 0) {
        close(g_lock_fd);
        g_lock_fd = -1;
    }
    g_on_launch = nullptr;
}

std::string av_Instance_Encode(const std::vector<std::string>& documents, const InstanceActivation& activation)
{
    std::string out(kMagic, 4);
    uint8_t n[4];
    be_put32(n, static_cast<uint32_t>(documents.size()));
    out.append(reinterpret_cast<char*>(n), 4);
    for (const std::string& d : documents) {
        be_put32(n, static_cast<uint32_t>(d.size()));
        out.append(reinterpret_cast<char*>(n), 4);
        out += d;
    }
    if (activation.startup_id.empty() && activation.activation_token.empty()) return out;
    out.append(kActivationMagic, 4);
    put16(&out, activation.startup_id.size());
    out += activation.startup_id;
    put16(&out, activation.activation_token.size());
    out += activation.activation_token;
    return out;
}

bool av_Instance_Decode(const std::string& bytes, std::vector<std::string>* documents,
                        InstanceActivation* activation)
{
    documents->clear();
    InstanceActivation ignored;
    if (!activation) activation = &ignored;
    *activation = InstanceActivation{};
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t len = bytes.size();
    if (len < 8 || memcmp(p, kMagic, 4) != 0) return false;
    const uint32_t count = be_get32(p + 4);
    if (count > kInstanceMaxDocuments) return false;
    size_t at = 8;
    for (uint32_t i = 0; i < count; ++i) {
        if (len - at < 4) return false;
        const uint32_t n = be_get32(p + at);
        at += 4;
        if (n == 0 || n > kInstanceMaxPath || len - at < n) return false;
        // Only absolute paths, with no NUL inside, are documents.
        if (p[at] != '/' || memchr(p + at, 0, n)) return false;
        documents->emplace_back(bytes.data() + at, n);
        at += n;
    }
    if (at == len) return true;
    if (len - at < 4 || memcmp(p + at, kActivationMagic, 4) != 0) return false;
    at += 4;
    return get_token(bytes, &at, &activation->startup_id) && get_token(bytes, &at, &activation->activation_token) &&
           at == len;
}
