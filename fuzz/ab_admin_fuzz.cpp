// Fuzzes administrator command lines as the input line and command files
// hand them over: any text up to 300 characters through the keyword match,
// the account-description split, the fetch fields and the log's password
// mask. Every output must stay terminated within its field, and the masked
// line must hold no byte of a password.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "addressbook/ab_admin.h"
#include "core/uc_calls.h"
#include "core/uds/uds_batch.h"
#include "platform/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    static bool quiet = [] {
        log_set_sink([](int32_t, const unsigned char*) {});
        return true;
    }();
    (void)quiet;
    char line[301];
    size_t n = size < 300 ? size : 300;
    memcpy(line, bytes, n);
    line[n] = '\0';
    const char* rest = nullptr;
    int32_t position = com_ab_admin_parse(line, &rest);
    if (position != 0 && rest == nullptr) abort();
    const char* argument = rest != nullptr ? rest : line;
    char name[kAdmNameSize], domain[kAdmDomainSize], password[kAdmPasswordSize], path[kAdmPathSize],
        email[kAdmEmailSize];
    if (com_ab_parse_create(argument, name, domain, password, path, email)) {
        if (strlen(name) >= sizeof name || strlen(domain) >= sizeof domain || strlen(password) >= sizeof password ||
            strlen(path) >= sizeof path || strlen(email) >= sizeof email)
            abort();
    }
    com_ab_fetch_fields(argument);
    char shown[310];
    uds_admin_mask_password(line, shown, sizeof shown);
    const char* q = strchr(line, '?');
    if (q != nullptr) {
        // Everything between the '?' and the next '/' or '#' is gone.
        size_t head = static_cast<size_t>(q - line) + 1;
        if (strncmp(shown, line, head) != 0 || strncmp(shown + head, "***", 3) != 0) abort();
    } else if (strcmp(shown, line) != 0) {
        abort();
    }
    com_ab_proc_admin_command(position, argument);
    return 0;
}
