// The client driver's Places tab, acted on as its window would: the shown
// page, the address book's buttons, clicks on the page's rows, opening a
// path and ending a place dialog. Lines are typed into the Places tab with
// input (driver_ab_commands.cpp) while it is the shown tab.
//   places                     the Places page as the window lists it:
//                              "<page title>|<kind> <online> <row>|..." with
//                              each listed row's kind (com_ab_type), online
//                              mark (-1 none, 0 offline, 1 online, 2 present)
//                              and first column; "-" without a book
//   button <name> [double]     people, places, messages, up, help,
//                              callmode, messagemode or online; up double
//                              goes to the root
//   click [double] [option] [column <n>] <row>
//                              clicks the row whose first column is <row>
//                              (a count after it, " (7)", may be left out)
//                              or, as "#<n>", the nth listed row from 0;
//                              double is the click and then the double
//                              click a window sees; 1, or 0 when no such row
//   open [join] <path>         opens the path on the Places tab, joining
//                              the room it ends in with join
//   drag <row> onto <row>      drags a row of the page onto another and lets
//   drag <row> up              go, or onto the title row (the page above),
//                              as the window does: a row takes the drop only
//                              where the window would highlight it; 1 when
//                              something moved, else 0
//   joined                     "<room> <place>": the joined chat room and
//                              the place that holds it (0 0 for none)
//   dialog ok [<field>=<value>|...]   ends the open place dialog with its
//   dialog cancel                     record (the fields changed: name,
//                              comment, user, number, and 0 or 1 for place,
//                              room, list, home, plist, add_homes,
//                              home_links, zero_homes, call_free, no_join,
//                              hidden, call_queue) or cancelled; 1, or 0
//                              when no dialog is open or a field is unknown
// The dialogs' opening shows as "call ui_com_pl_get_text <prompt>" or
// "call ui_com_pl_edit_admin <prompt>"; what was sent, as the place
// directory's replies and pushes ("call com_pl_...").
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "addressbook/ab_control.h"
#include "addressbook/ab_model.h"
#include "addressbook/ab_page.h"
#include "addressbook/ab_tree.h"
#include "addressbook/pl_model.h"
#include "addressbook/places_calls.h"
#include "core/uc_calls.h"
#include "platform/strings.h"
#include "tests/support/addressbook/ab_fakes.h"
#include "tests/support/client_driver/driver_commands.h"
#include "tests/support/core/core_fakes.h"

namespace {

enum Dialog { kNoDialog, kTextDialog, kSettingsDialog };
Dialog g_dialog = kNoDialog;
size_t g_calls_seen;   // the recorded calls already looked at for dialogs

bool starts(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Notes a place dialog opened since the last look; the model keeps it as
// open (as the dialog window marks it) until it ends.
void note_dialogs()
{
    if (g_calls_seen > core_fake::calls.size()) g_calls_seen = 0;
    for (; g_calls_seen < core_fake::calls.size(); g_calls_seen++) {
        const std::string& c = core_fake::calls[g_calls_seen];
        if (starts(c, "ui_com_pl_get_text ")) g_dialog = kTextDialog;
        else if (starts(c, "ui_com_pl_edit_admin ")) g_dialog = kSettingsDialog;
        else continue;
        g_pl.pled.open = 1;
    }
}

// The rows the window lists for the Places page, in order.
std::vector<T_TreeNd*> listed_rows(T_TreeNd* page)
{
    std::vector<T_TreeNd*> rows;
    for (T_TreeNd* c = tree_next_child(page, nullptr); c != nullptr; c = c->next) {
        const uint8_t owner = ab_owner(c);
        if (owner == kAbOwnerIgnored) continue;
        const uint8_t* picture = nullptr;
        if (owner != kAbOwnerPlaces || com_pl_nd_display(c, &picture, 1)) rows.push_back(c);
    }
    return rows;
}

std::string row_title(T_TreeNd* nd) { return com_ab_column_text(0, nd, nullptr); }

std::string places()
{
    T_TreeNd* page = pl_page();
    if (!g_ab.active || page == nullptr) return "-";
    std::string out = page == pl_root() ? com_ab_nd_title(page) : com_ab_get_title(page);
    for (T_TreeNd* c : listed_rows(page))
        out += "|" + std::to_string(com_ab_type(c)) + " " + std::to_string(com_ab_nd_online(c)) + " " + row_title(c);
    return out;
}

// button <name> [double]: line is the whole command.
std::string button(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    static const struct {
        const char* name;
        int32_t number;
    } kButtons[] = {{"people", kAbb_People}, {"places", kAbb_Places}, {"messages", kAbb_Messages},
                    {"up", kAbb_Up}, {"help", kAbb_Help}, {"callmode", kAbb_CallMode},
                    {"messagemode", kAbb_MessageMode}, {"online", kAbb_Online}};
    if (w.size() < 2 || w.size() > 3 || (w.size() == 3 && w[2] != "double") || !g_ab.active) return "0";
    for (const auto& b : kButtons) {
        if (w[1] != b.name) continue;
        if (w.size() == 3) com_ab_dbl_click_button(b.number);
        else com_ab_click_button(b.number);
        return "1";
    }
    return "0";
}

// The listed row named by which: "#<n>", its first column, or that with a
// count after it.
T_TreeNd* find_row(const std::string& which)
{
    T_TreeNd* page = pl_page();
    if (!g_ab.active || page == nullptr || which.empty()) return nullptr;
    const std::vector<T_TreeNd*> rows = listed_rows(page);
    if (which[0] == '#') {
        char* end = nullptr;
        const unsigned long n = strtoul(which.c_str() + 1, &end, 10);
        return which.size() > 1 && *end == '\0' && n < rows.size() ? rows[n] : nullptr;
    }
    for (T_TreeNd* c : rows)
        if (row_title(c) == which) return c;
    for (T_TreeNd* c : rows) {
        const std::string t = row_title(c);
        if (starts(t, which + " (") && t.back() == ')') return c;
    }
    return nullptr;
}

// click [double] [option] [column <n>] <row>: line is the whole command.
std::string click(const std::string& line)
{
    size_t at = line.find(' ');
    int32_t dbl = 0, option = 0, column = 0;
    for (;;) {
        if (at == std::string::npos) return "0";
        const size_t next = line.find(' ', at + 1);
        const std::string word = line.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        if (word == "double") {
            dbl = 1;
        } else if (word == "option") {
            option = 1;
        } else if (word == "column" && next != std::string::npos) {
            const size_t after = line.find(' ', next + 1);
            column = atoi(line.substr(next + 1, after == std::string::npos ? std::string::npos : after - next - 1).c_str());
            at = after;
            continue;
        } else {
            break;
        }
        at = next;
    }
    T_TreeNd* nd = find_row(line.substr(at + 1));
    if (nd == nullptr) return "0";
    const uint32_t id = tree_id(nd);
    com_ab_click_entry(nd, 0, option, column);
    // The single click may have changed the page; the double click goes to
    // the row the window remembers, as a window's would.
    if (dbl) com_ab_click_entry(pl_nd(id), 1, option, column);
    return "1";
}

// drag <row> onto <row> | drag <row> up: line is the whole command.
std::string drag(const std::string& line)
{
    const std::string rest = line.size() > 5 ? line.substr(5) : "";
    const size_t onto = rest.find(" onto ");
    if (onto != std::string::npos) {
        T_TreeNd* source = find_row(rest.substr(0, onto));
        T_TreeNd* target = find_row(rest.substr(onto + 6));
        if (source == nullptr || target == nullptr || !com_ab_user_moveable(source, target)) return "0";
        return std::to_string(com_ab_move_nd_to_nd(source, target));
    }
    const std::string up = " up";
    if (rest.size() <= up.size() || rest.compare(rest.size() - up.size(), up.size(), up) != 0) return "0";
    T_TreeNd* source = find_row(rest.substr(0, rest.size() - up.size()));
    return source == nullptr ? "0" : std::to_string(com_ab_move_nd_up(source));
}

std::string open(const std::string& line)
{
    std::string path = line.substr(5);
    int32_t join = 0;
    if (starts(path, "join ")) {
        join = 1;
        path = path.substr(5);
    }
    if (!g_ab.active || path.empty()) return "0";
    com_pl_open_path(path.c_str(), join);
    return "1";
}

// Sets one field of the record from "<field>=<value>"; false when unknown.
bool set_field(T_Pled* r, const std::string& item)
{
    const size_t eq = item.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    if (key == "name") strncpyn(r->name, value.c_str(), sizeof r->name);
    else if (key == "comment") strncpyn(r->comment, value.c_str(), sizeof r->comment);
    else if (key == "user") strncpyn(r->user, value.c_str(), sizeof r->user);
    else if (key == "number") r->number = atoi(value.c_str());
    else {
        static const struct {
            const char* name;
            uint8_t T_Pled::*flag;
        } kFlags[] = {{"place", &T_Pled::place},           {"room", &T_Pled::room},
                      {"list", &T_Pled::list},             {"home", &T_Pled::home},
                      {"plist", &T_Pled::plist},           {"add_homes", &T_Pled::add_homes},
                      {"home_links", &T_Pled::home_links}, {"zero_homes", &T_Pled::zero_homes},
                      {"call_free", &T_Pled::call_free},   {"no_join", &T_Pled::no_join},
                      {"hidden", &T_Pled::hidden},         {"call_queue", &T_Pled::call_queue}};
        for (const auto& f : kFlags) {
            if (key != f.name) continue;
            if (value != "0" && value != "1") return false;
            r->*f.flag = value == "1" ? 1 : 0;
            return true;
        }
        return false;
    }
    return true;
}

// dialog ok [fields] | dialog cancel: line is the whole command.
std::string dialog(const std::string& line)
{
    const bool ok = starts(line, "dialog ok") && (line.size() == 9 || line[9] == ' ');
    if ((!ok && line != "dialog cancel") || g_dialog == kNoDialog || ab_fake::pled == nullptr) return "0";
    T_Pled record = *ab_fake::pled;
    if (ok && line.size() > 10) {
        const std::string fields = line.substr(10);
        for (size_t from = 0; from <= fields.size();) {
            size_t bar = fields.find('|', from);
            if (bar == std::string::npos) bar = fields.size();
            if (!set_field(&record, fields.substr(from, bar - from))) return "0";
            from = bar + 1;
        }
    }
    const Dialog which = g_dialog;
    g_dialog = kNoDialog;
    g_pl.pled.open = 0;
    record.open = 0;
    if (which == kTextDialog) com_pl_get_text_complete(ok ? &record : nullptr);
    else com_pl_edit_complete(ok ? &record : nullptr);
    return "1";
}

}  // namespace

bool driver_places_command(const std::string& line, std::string* result)
{
    note_dialogs();
    const size_t space = line.find(' ');
    const std::string c = line.substr(0, space);
    if (line == "places") *result = places();
    else if (c == "button") *result = button(line);
    else if (c == "click") *result = click(line);
    else if (c == "drag") *result = drag(line);
    else if (c == "open" && space != std::string::npos) *result = open(line);
    else if (c == "dialog") *result = dialog(line);
    else if (line == "joined") *result = std::to_string(com_pl_room_joined()) + " " + std::to_string(com_pl_place_joined());
    else return false;
    note_dialogs();
    return true;
}
