// The client driver's place-directory commands: each starts one request
// of the places model by its _begin function and prints what that
// returned; the reply and what the server pushes show as the calls the
// client makes into the places model, contacts and chat ("call com_pl_...",
// "call VT_com_display_message ...", printed by the recording fakes).
//   cds_logon
//   cds_contents <tree> <node> <flags> [path...]
//   cds_create <parent> <flags> <member limit> <name> <text> [node]
//                                                              a place (new, or the node changed) and its link
//   cds_link <parent> <child> <flags> <name> <text>
//   cds_delete <tree> <parent> <child> <flags> [ban]
//   cds_ban <node> <member> <seconds> <domain> <name>          ("-" for empty)
//   cds_moderator <node> <member> <add> <domain> <name> [room]
//   cds_join <tree> <node> <flags> [key] | cds_leave <tree> <node> <flags>
//   cds_key <node> [key]                                       4 digits
//   cds_comment <change> <text>
//   cds_call_list <node>
//   cds_node_msg <node> <text...>
//   cds_my_pin                                                 the 4-character PIN of the name in use
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cds/cds_client.h"
#include "core/com_identity.h"
#include "platform/strings.h"
#include "tests/support/client_driver/driver_commands.h"

namespace {

const char* text(const std::string& w) { return w == "-" ? "" : w.c_str(); }

uint32_t number(const std::string& w) { return static_cast<uint32_t>(strtoul(w.c_str(), nullptr, 0)); }

// A calling code of 4 digits as the client sends its PIN for a key: the
// four digits' characters, which a path's "home.name.PIN" matches.
bool key_of(const std::string& w, uint8_t key[4])
{
    if (w.size() != 4 || w.find_first_not_of("0123456789") != std::string::npos) return false;
    memcpy(key, w.data(), 4);
    return true;
}

std::string rest_of(const std::vector<std::string>& w, size_t from)
{
    std::string s;
    for (size_t i = from; i < w.size(); i++) s += (i > from ? " " : "") + w[i];
    return s;
}

}  // namespace

bool driver_cds_command(const std::vector<std::string>& w, std::string* out)
{
    const std::string& c = w[0];
    const size_t n = w.size();
    int32_t rc;
    uint8_t key[4];
    if (c == "cds_logon" && n == 1) {
        rc = cds_home_logon_begin(nullptr, 0);
    } else if (c == "cds_contents" && n >= 4) {
        const std::string path = rest_of(w, 4);
        rc = cds_get_node_contents_begin(number(w[1]), number(w[2]), number(w[3]), 0, n >= 5 ? path.c_str() : nullptr);
    } else if (c == "cds_create" && (n == 6 || n == 7)) {
        T_CdsCreate create{};
        create.member_limit = static_cast<uint16_t>(number(w[3]));
        strncpyn(create.name, w[4].c_str(), sizeof create.name);
        strncpyn(create.text, text(w[5]), sizeof create.text);
        T_CdsLnk link{};
        link.parent_id = number(w[1]);
        strncpyn(link.name, create.name, sizeof link.name);
        strncpyn(link.text, create.text, sizeof link.text);
        rc = cds_node_create_begin(n == 7 ? number(w[6]) : 0, number(w[2]), &create, &link);
    } else if (c == "cds_link" && n == 6) {
        T_CdsLnk link{number(w[1]), number(w[2]), number(w[3]), {}, {}};
        strncpyn(link.name, w[4].c_str(), sizeof link.name);
        strncpyn(link.text, text(w[5]), sizeof link.text);
        rc = cds_node_create_begin(0, 0, nullptr, &link);
    } else if (c == "cds_delete" && (n == 5 || n == 6)) {
        rc = cds_node_delete_begin(n == 6 && w[5] == "ban", number(w[2]), number(w[3]), number(w[4]), number(w[1]));
    } else if (c == "cds_ban" && n == 6) {
        rc = cds_ban_user_begin(number(w[1]), number(w[2]), number(w[3]), text(w[4]), text(w[5]));
    } else if (c == "cds_moderator" && (n == 6 || n == 7)) {
        const bool room = n == 7 && w[6] == "room";
        rc = cds_moderator_begin(room ? 0 : 1, static_cast<uint8_t>(number(w[3])), number(w[1]), number(w[2]),
                                 text(w[4]), text(w[5]));
    } else if (c == "cds_join" && (n == 4 || n == 5)) {
        if (n == 5 && !key_of(w[4], key)) return false;
        rc = cds_room_join_begin(1, number(w[2]), number(w[3]), n == 5 ? key : nullptr, "", number(w[1]));
    } else if (c == "cds_leave" && n == 4) {
        rc = cds_room_join_begin(0, number(w[2]), number(w[3]), nullptr, "", number(w[1]));
    } else if (c == "cds_key" && (n == 2 || n == 3)) {
        if (n == 3 && !key_of(w[2], key)) return false;
        rc = cds_set_node_key_begin(number(w[1]), n == 3 ? key : nullptr);
    } else if (c == "cds_comment" && n >= 2) {
        const std::string comment = rest_of(w, 2);
        rc = cds_set_comment_begin(number(w[1]), comment.c_str(), kCdsMbrText - 1);
    } else if (c == "cds_call_list" && n == 2) {
        rc = cds_call_list_begin(number(w[1]));
    } else if (c == "cds_node_msg" && n >= 3) {
        rc = cds_node_msg_begin(number(w[1]), rest_of(w, 2).c_str());
    } else if (c == "cds_my_pin" && n == 1) {
        const T_UName& name = g_myID.names[g_myID.name_index < kIdNames ? g_myID.name_index : 0];
        *out = std::string(reinterpret_cast<const char*>(name.pin), strnlen(reinterpret_cast<const char*>(name.pin), 4));
        return true;
    } else {
        return false;
    }
    *out = std::to_string(rc);
    return true;
}
