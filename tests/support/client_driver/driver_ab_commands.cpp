// The client driver's address book: the real one, opened with the identity
// (driver_ab_open) on real files below the client folder, its window,
// sessions and chat window recorded ("call ui_com_...", "call com_open_user
// ..."). One book per driver run: it stays open across logons and closes
// at quit. The per-user folder is the one "myid" names, or "driver" while
// the services have named none.
//   input [shift] [option] <text>   types text into the input line (the
//                                   escapes \r, \t and \\ stand for a
//                                   return, a tab and a backslash); prints
//                                   what the input line then holds
//   book <people|log>[/<folder>...] the names of a folder's children in
//                                   tree order as the book stores them
//                                   ("user." and the code), '|' between
// And a line whenever a contact or folder appears in the Log or one of its
// folders: "event log [<folder>/...]<name>" ("<name>/" for a folder), so
// that a test can wait for a call or message the book logs.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "addressbook/ab_model.h"
#include "addressbook/ab_page.h"
#include "addressbook/uc_db.h"
#include "core/com_identity.h"
#include "platform/client_folders.h"
#include "tests/support/addressbook/ab_fakes.h"
#include "tests/support/client_driver/driver_commands.h"

namespace {

bool g_uc_open;
std::set<std::string> g_logged;   // the Log's "path/name" entries last seen

std::string node_name(T_TreeNd* nd) { return reinterpret_cast<const char*>(abe(nd) + kAbeName); }

// The child of folder named name, or null.
T_TreeNd* child_named(T_TreeNd* folder, const std::string& name)
{
    for (T_TreeNd* c = tree_next_child(folder, nullptr); c != nullptr; c = c->next)
        if (node_name(c) == name) return c;
    return nullptr;
}

// "\r", "\t" and "\\" as the keys they stand for.
std::string unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char e = text[++i];
        out += e == 'r' ? '\r' : e == 't' ? '\t' : e;
    }
    return out;
}

std::string input(const std::string& line)
{
    size_t at = line.find(' ');
    int32_t hint = 0;
    for (;;) {
        if (at == std::string::npos) return "0";
        size_t next = line.find(' ', at + 1);
        std::string word = line.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        if (word == "shift") hint |= 1;
        else if (word == "option") hint |= 0x10;
        else break;
        at = next;
    }
    if (!g_ab.active) return "0";
    // The window's line holds what was typed (without the keys that act)
    // until the book changes it.
    const std::string typed = unescape(line.substr(at + 1));
    ab_fake::input.clear();
    for (char c : typed)
        if (c != '\r' && c != '\n' && c != '\t') ab_fake::input += c;
    com_ab_input(typed.c_str(), hint);
    return "1 " + ab_fake::input;
}

std::string book(const std::string& line)
{
    const std::string path = line.substr(5);
    size_t slash = path.find('/');
    const std::string tab = path.substr(0, slash);
    if (!g_ab.active || (tab != "people" && tab != "log")) return "-";
    T_TreeNd* folder = g_ab.root[tab == "people" ? kAtPeople : kAtCalls];
    while (folder != nullptr && slash != std::string::npos) {
        size_t from = slash + 1;
        slash = path.find('/', from);
        folder = child_named(folder, path.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
    }
    if (folder == nullptr) return "-";
    std::string names;
    for (T_TreeNd* c = tree_next_child(folder, nullptr); c != nullptr; c = c->next)
        names += (names.empty() ? "" : "|") + node_name(c);
    return names;
}

// Every entry below folder as "path/name" (a folder's with a '/' after it), Trash and all.
void collect(T_TreeNd* folder, const std::string& path, std::set<std::string>* out)
{
    for (T_TreeNd* c = tree_next_child(folder, nullptr); c != nullptr; c = c->next) {
        if (!ab_is_book(c)) continue;
        if (ab_is_folder(c)) {
            out->insert(path + node_name(c) + "/");
            collect(c, path + node_name(c) + "/", out);
        } else {
            out->insert(path + node_name(c));
        }
    }
}

}  // namespace

void driver_ab_open()
{
    if (g_ab.active) return;
    const char* folder = com_folder_valid(g_myID.folder) ? g_myID.folder : "driver";
    char user[256], images[256], messages[256];
    if (!com_make_client_path(user, folder, nullptr) || !com_make_client_path(images, folder, "images") ||
        !com_make_client_path(messages, folder, "messages"))
        return;
    g_uc_open = uc_db_new(user, images, g_myID.account_id);
    if (g_uc_open) com_ab_new(user, &g_myID, messages);
}

void driver_ab_close()
{
    if (g_ab.active) com_ab_delete();
    if (g_uc_open) uc_db_delete();
    g_uc_open = false;
}

void driver_ab_maint()
{
    if (!g_ab.active || g_ab.root[kAtCalls] == nullptr) return;
    std::set<std::string> now;
    collect(g_ab.root[kAtCalls], "", &now);
    for (const std::string& e : now)
        if (g_logged.count(e) == 0) printf("event log %s\n", e.c_str());
    g_logged = now;
}

bool driver_ab_command(const std::string& line, std::string* result)
{
    if (line.compare(0, 6, "input ") == 0) *result = input(line);
    else if (line.compare(0, 5, "book ") == 0) *result = book(line);
    else return false;
    return true;
}
