// The thinnest real form of the address book's administrator commands for
// the client driver: the table of command words and what each starts (the
// directory client's administrator requests), so that batch files run.
// Arguments: "user@domain" or an e-mail address, and for the create
// commands "user@domain" then optionally "?password", "/join path" and
// "#e-mail". The file-dialog commands ("*fcu", "*fetch") and the place
// directory's "*delete_home=" start nothing here.
#include <cstring>
#include <string>

#include "core/uds/uds_admin.h"
#include "platform/strings.h"
#include "platform/uname.h"
#include "tests/support/client_driver/driver_commands.h"
#include "tests/support/core/core_fakes.h"

namespace {

enum Kind { kDelete, kQuery, kCreate, kNone };

struct Word {
    const char* text;
    Kind kind;
    uint8_t type;
    bool email;   // the argument is an e-mail address
};

// In the address book's order; a command's number is its place plus 1.
const Word kWords[] = {
    {"*disable_u=", kDelete, 1, false}, {"*disable_e=", kDelete, 1, true}, {"*qu=", kQuery, 2, false},
    {"*qe=", kQuery, 2, true},          {"*cpu=", kCreate, 5, false},      {"*cu=", kCreate, 5, false},
    {"*clu=", kCreate, 6, false},       {"*reset_pass=", kCreate, 7, false}, {"*reset_email=", kCreate, 12, false},
    {"*time=", kQuery, 11, false},      {"*fcu", kNone, 0, false},         {"*fetch", kNone, 0, false},
    {"*delete_home=", kNone, 0, false}, {"*", kNone, 0, false},
};
constexpr int32_t kWordCount = sizeof kWords / sizeof kWords[0];

int32_t parse(const char* line, const char** rest)
{
    for (int32_t i = 0; i < kWordCount; i++) {
        size_t n = strlen(kWords[i].text);
        bool catch_all = n == 1;
        if (strncasecmp(line, kWords[i].text, n) != 0) continue;
        if (catch_all && line[1] == '\0') continue;
        const char* r = line + n;
        if (catch_all) r += strcspn(r, " =");
        if (*r == ' ') r++;
        if (*r == '=') r++;
        if (rest) *rest = r;
        return i + 1;
    }
    if (rest) *rest = line;
    return 0;
}

// "user@domain?password/join#e-mail", each part after the first optional.
struct Create {
    std::string user_domain, password, join, email;
};
Create split_create(const std::string& text)
{
    Create c;
    size_t at = text.find_first_of("?/#");
    c.user_domain = text.substr(0, at);
    while (at != std::string::npos) {
        char mark = text[at];
        size_t next = text.find_first_of(mark == '?' ? "/#" : mark == '/' ? "#" : "", at + 1);
        std::string part = text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        (mark == '?' ? c.password : mark == '/' ? c.join : c.email) = part;
        at = next;
    }
    return c;
}

int32_t run(int32_t command, const char* argument)
{
    if (command < 1 || command > kWordCount || argument == nullptr) return 0;
    const Word& w = kWords[command - 1];
    if (w.kind == kNone || argument[0] == '\0') return 0;
    Create c = w.kind == kCreate ? split_create(argument) : Create{argument, "", "", ""};
    T_UName name{};
    char domain[32] = "";
    if (!w.email) com_uname_domain_from_string(&name, domain, c.user_domain.c_str());
    const char* email = w.email ? argument : "";
    switch (w.kind) {
    case kDelete: return uds_admin_delete_begin(w.type, email, domain, name.name, nullptr, 1, nullptr, 0);
    case kQuery: return uds_admin_query_begin(w.type, email, domain, name.name, nullptr, 1, nullptr, 0);
    case kCreate:
        return uds_admin_create_begin(w.type, domain, name.name, c.password.c_str(), c.join.c_str(),
                                      c.email.c_str(), nullptr, 1, nullptr, 0);
    default: return 0;
    }
}

}  // namespace

void driver_admin_words_install()
{
    core_fake::admin_parse = parse;
    core_fake::admin_command = run;
}
