// Starting the URL opener (see url_open.h). Owns the recorder and the list of
// opener processes not yet reaped; main thread only.
#include "host/url_open.h"

#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace {

bool g_recording = false;
std::vector<std::string> g_recorded;
std::string g_program = "xdg-open";
std::vector<pid_t> g_children;

void reap(bool block)
{
    for (size_t i = 0; i < g_children.size();) {
        pid_t r;
        do r = waitpid(g_children[i], nullptr, block ? 0 : WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r == 0) {
            i++;
            continue;
        }
        g_children.erase(g_children.begin() + static_cast<long>(i));
    }
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
    return -1;
}

// Whether a field of a mailto query asks for a file to be attached. The name
// is compared as a mail program may read it: percent escapes decoded (again
// and again, so no depth of encoding hides it), any case, and only up to
// an encoded NUL, where a C string would end.
bool is_attachment(const std::string& field)
{
    std::string name = field.substr(0, field.find('='));
    for (bool decoded = true; decoded;) {
        decoded = false;
        std::string out;
        for (size_t i = 0; i < name.size(); i++) {
            int hi = name[i] == '%' && i + 2 < name.size() ? hex_digit(name[i + 1]) : -1;
            int lo = hi >= 0 ? hex_digit(name[i + 2]) : -1;
            if (lo < 0) {
                out += name[i];
                continue;
            }
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
            decoded = true;
        }
        name = out.substr(0, out.find('\0'));
    }
    return strcasecmp(name.c_str(), "attach") == 0 || strcasecmp(name.c_str(), "attachment") == 0;
}

// url without the attach= and attachment= fields of a mailto query: mail
// programs that honour them would send the user's own files to whoever
// wrote the address. The other fields stay as they were, in their order.
std::string without_attachments(const char* url)
{
    const char* query = strchr(url, '?');
    if (strncasecmp(url, "mailto:", 7) != 0 || !query) return url;
    std::string kept;
    bool dropped = false;
    size_t fields = 0;   // kept so far
    for (const char* f = query + 1;;) {
        const char* end = strchr(f, '&');
        std::string field = end ? std::string(f, end) : std::string(f);
        if (is_attachment(field)) {
            dropped = true;
        } else {
            kept += (fields++ ? "&" : "") + field;
        }
        if (!end) break;
        f = end + 1;
    }
    if (!dropped) return url;
    return std::string(url, query) + (kept.empty() ? "" : "?" + kept);
}

}  // namespace

int host_url_open(const char* url)
{
    // The last guard: an address must never reach the opener as an option.
    if (!url || url[0] == '\0' || url[0] == '-') return EINVAL;
    std::string address = without_attachments(url);
    if (g_recording) {
        g_recorded.push_back(address);
        return 0;
    }
    reap(false);
    // argv is exactly {program, url}: the address can never become an option
    // or a shell word (callers also refuse a leading "-").
    char* argv[] = {const_cast<char*>(g_program.c_str()), address.data(), nullptr};
    pid_t pid;
    int rc = posix_spawnp(&pid, g_program.c_str(), nullptr, nullptr, argv, environ);
    if (rc == 0) g_children.push_back(pid);
    return rc;
}

void host_url_recorder_on()
{
    g_recording = true;
    g_recorded.clear();
}

void host_url_recorder_off() { g_recording = false; }

const std::vector<std::string>& host_url_recorded() { return g_recorded; }

void host_url_set_program(const char* program) { g_program = program ? program : "xdg-open"; }

int host_url_wait_all()
{
    int n = static_cast<int>(g_children.size());
    reap(true);
    return n;
}
