// Address checks in front of the host's URL opener (see url_launch.h).
// No state of its own.
#include "platform/url_launch.h"

#include <cstring>
#include <string>

#include "host/url_open.h"

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Schemes the browser may be asked to open.
const char* const kSchemes[] = {"http", "https", "ftp", "mailto"};

bool allowed_scheme(const char* url, size_t length)
{
    for (const char* scheme : kSchemes) {
        if (strlen(scheme) != length) continue;
        size_t i = 0;
        while (i < length && (url[i] | 0x20) == scheme[i]) i++;
        if (i == length) return true;
    }
    return false;
}

// The address to hand to the opener, or false when it is refused.
bool checked_address(const char* url, std::string* out)
{
    if (!url || !url[0]) return false;
    for (const char* p = url; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c > 0x7E) return false;
    }
    if (strcmp(url, "about:blank") == 0) {
        *out = url;
        return true;
    }
    if (strncmp(url, "www.", 4) == 0) {
        *out = std::string("http://") + url;
        return true;
    }
    size_t i = 0;
    while (is_alpha(url[i])) i++;   // a leading "-" is no scheme
    if (i == 0 || url[i] != ':' || url[i + 1] == '\0' || !allowed_scheme(url, i)) return false;
    *out = url;
    return true;
}

}  // namespace

bool com_url_openable(const char* url)
{
    std::string addr;
    return checked_address(url, &addr);
}

int32_t com_open_url(const char* url)
{
    std::string addr;
    if (!checked_address(url, &addr)) return -1;
    return host_url_open(addr.c_str());
}

int32_t com_open_url_new(const char* url)
{
    std::string addr;
    if (!checked_address(url, &addr)) return -1;
    host_url_open("about:blank");
    return host_url_open(addr.c_str());
}

const char* com_os_execute(const char* command) { return command; }
