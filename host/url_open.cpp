// Starting the URL opener (see url_open.h). Owns the recorder and the list of
// opener processes not yet reaped; main thread only.
#include "host/url_open.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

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

}  // namespace

int host_url_open(const char* url)
{
    // The last guard: an address must never reach the opener as an option.
    if (!url || url[0] == '\0' || url[0] == '-') return EINVAL;
    if (g_recording) {
        g_recorded.emplace_back(url);
        return 0;
    }
    reap(false);
    // argv is exactly {program, url}: the address can never become an option
    // or a shell word (callers also refuse a leading "-").
    char* argv[] = {const_cast<char*>(g_program.c_str()), const_cast<char*>(url), nullptr};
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
