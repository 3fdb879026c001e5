// The address book's pages: a page lists the children of one folder of the
// current tab. A reload keeps the entries that were at the top of the
// window at the top. The input line is read after every key: it names
// contacts to add or call, folders to open or make, moves ("ann>Work/") and
// administrator commands ("*..."). Main thread only.
#include "addressbook/ab_page.h"

#include <cstring>

#include "addressbook/ab_admin.h"
#include "addressbook/ab_control.h"
#include "addressbook/ab_settings.h"
#include "addressbook/ab_tree.h"
#include "addressbook/ma_archive.h"
#include "addressbook/places_calls.h"
#include "addressbook/session_calls.h"
#include "addressbook/uicon_db.h"
#include "addressbook/window_calls.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "platform/uname.h"

namespace {

// Turns a folder of the address-book trees into window rows, and typed lines into actions on those
// trees. g_ab.shown holds the folder on display for each tab; com_ab_load_page sets it and stores
// in each listed book node its row, which the single-row updates rely on later. com_ab_input has
// scan split the text, then act_on_line carries out a finished line and centre_and_complete serves
// an unfinished one. Titles and upward moves climb through com_ab_up_parent, which hides the
// differences between book, archive and Places nodes.
enum : uint32_t { kTxtNotLoggedOn = 23 };
constexpr int32_t kTitleMax = 255;
constexpr int32_t kInputMax = 256;
constexpr int32_t kNodeTitleMax = 31;

// The row is stored in 16 bits and read back signed, so the 0xFFFF put into new records reads as
// -1, meaning not listed on a page yet.
int16_t row_of(T_TreeNd* nd) { return static_cast<int16_t>(be_get16(tree_nd_data(nd) + kAbeRow)); }
void set_row(T_TreeNd* nd, int32_t row) { be_put16(tree_nd_data(nd) + kAbeRow, static_cast<uint16_t>(row)); }

bool input_applies(T_TreeNd* folder)
{
    if (ab_owner(folder) == kAbOwnerArchive || (tree_nd_data(folder)[0] & kAbf_Trash) ||
        folder == g_ab_ctrl_root || g_ab.guest)
        return false;
    return g_ab.tab == kAtPlaces ? com_pl_input_enabled(folder) != 0 : true;
}

// A contact row: ids learnt from the contacts database, online mark, icon.
void list_contact(T_TreeNd* nd)
{
    uint8_t* d = abe(nd);
    const char* domain = reinterpret_cast<const char*>(d + kAbeDomain);
    if (T_Uc* uc = uc_db_name_select(domain, com_ab_uname(d))) {
        // Ids are learnt before they are read below, so a contact met for the first time can get
        // its icon in this same pass.
        if (be_get32(d + kAbeAccount) == 0) com_ab_learn_ids(nd, uc);
        if (uc->online) d[kAbeDisplay] |= kAbd_Online;
        uc_db_return_uc(uc);
    }
    uint32_t domain_id = be_get32(d + kAbeDomainId), account = be_get32(d + kAbeAccount);
    T_Uicon* icon = domain_id != 0 && account != 0 ? uicon_db_select(domain_id, account, d[kAbeIndex]) : nullptr;
    if (icon == nullptr) {
        ui_com_ab_insert(nd, nullptr);
        return;
    }
    d[kAbeDisplay] |= kAbd_Icon;
    ui_com_ab_insert(nd, uicon_get_bits(icon));
    uicon_return_bits(icon, false);
}

const char* part_name(T_TreeNd* nd)
{
    return reinterpret_cast<const char*>(tree_nd_data(nd) + kAbeName);
}

T_TreeNd* shown() { return g_ab.shown[g_ab.tab]; }

// The contact a typed address names, lent for one use (uc_db_return_uc),
// with a typed calling code stored; null for a guest nickname.
T_Uc* typed_contact(const char* name, const char* domain, bool active)
{
    T_UName u{};
    com_uname_from_string(&u, name);
    if (u.name[0] == '\0' || u.name[0] == '"') return nullptr;
    T_Uc* uc = active ? uc_db_active_get(domain, &u) : uc_db_name_get(domain, &u);
    if (uc == nullptr) return nullptr;
    // Only a typed code replaces the stored one: "ann.1234" stores 1234, while plain "ann" leaves
    // the known code alone.
    if (u.pin[0] != 0) {
        memcpy(uc->uid.name.pin, u.pin, sizeof u.pin);
        uc_db_update_uc(uc);
    }
    return uc;
}

// The contact may have no node on this tab yet, which com_ab_update_uname accepts;
// com_ab_insert_uc then moves the existing node or makes a new one. An active contact is passed on
// to com_open_user, the other kind is returned here.
void add_typed(const char* name, const char* domain, bool call, int32_t tab, T_TreeNd* folder)
{
    T_Uc* uc = typed_contact(name, domain, call);
    if (uc == nullptr) return;
    com_ab_update_uname(com_ab_uc_node(tab, uc), uc, 1);
    com_ab_insert_uc(tab, folder, uc);
    if (call) com_open_user(uc, 1, 0);
    else uc_db_return_uc(uc);
}

}  // namespace

int32_t com_ab_load_page(T_TreeNd* folder)
{
    g_ab.text_display = false;
    if (folder == nullptr || !(tree_nd_data(folder)[0] & kAbf_Folder)) return 0;
    int32_t old_top = -1, new_top = -1;
    if (folder == shown()) {
        old_top = ui_com_ab_get_top_idx();
        new_top = 0;
    }
    g_ab.shown[g_ab.tab] = folder;
    if (folder == g_ab.root[g_ab.tab]) ui_com_ab_set_up(0, com_ab_nd_title(folder));
    else ui_com_ab_set_up(1, com_ab_get_title(folder));
    ui_com_ab_input_enable(input_applies(folder) ? 1 : 0);
    ui_com_ab_clear();
    ui_com_ab_init_entries(tree_child_count(folder), com_ab_display_type(folder));
    int32_t row = 0;
    for (T_TreeNd* c = tree_next_child(folder, nullptr); c != nullptr; c = c->next) {
        uint8_t owner = ab_owner(c);
        if (owner == kAbOwnerIgnored) continue;
        if (owner == kAbOwnerPlaces) {
            const uint8_t* picture = nullptr;
            // The Places module may decline an entry; only accepted ones take a row, which keeps
            // row in step with the window.
            if (com_pl_nd_display(c, &picture, 1)) {
                ui_com_ab_insert(c, picture);
                row++;
            }
            continue;
        }
        int32_t old_row = row_of(c);
        // This needs the row from the previous listing, so it is read before set_row replaces it.
        // With the old top at 2, a new entry (row -1) listed first pushes the entry from old row 2
        // to row 3, and new_top ends as 3. For a different folder old_top is -1 and nothing
        // matches.
        if (old_row > 0 && old_row <= old_top) new_top = row;
        if (owner == kAbOwnerArchive) {
            ui_com_ab_insert(c, nullptr);
            row++;
            continue;
        }
        abe(c)[kAbeDisplay] = 0;
        set_row(c, row++);
        if (ab_is_folder(c) || (abe(c)[kAbeMarks] & kAbm_Control)) ui_com_ab_insert(c, nullptr);
        else list_contact(c);
    }
    ui_com_ab_set_top_idx(new_top < 0 ? 0 : new_top);
    ui_com_ab_insert(nullptr, nullptr);
    ui_com_menu_ab_update();
    return 1;
}

// The result lies in a static buffer that the next call overwrites, so callers copy it. The
// controls page borrows the title of the entry it belongs to; the entry != nd test keeps that
// recursion from running on.
const char* com_ab_nd_title(T_TreeNd* nd)
{
    static char title[kTitleMax + 1];
    title[0] = '\0';
    if (nd == nullptr) return title;
    const uint8_t* d = tree_nd_data(nd);
    switch (d[0] & kAbOwnerMask) {
    case kAbOwnerBook:
        if (nd == g_ab_ctrl_root) {
            T_TreeNd* entry = com_ab_ctrl_parent();
            return entry != nullptr && entry != nd ? com_ab_nd_title(entry) : title;
        }
        strncpyn(title, part_name(nd), kAbeNameMax + 1);
        // Names carry the calling code after a dot, so "ann.1234" is shown as "ann". Controls are
        // exempt because their captions may hold dots: "Send file..." would end up as "Send file".
        if (!(d[kAbeMarks] & kAbm_Control))
            if (char* dot = strchr(title, '.')) *dot = '\0';
        title[kNodeTitleMax] = '\0';
        break;
    case kAbOwnerPlaces:
        strncpyn(title, com_pl_nd_title(nd), sizeof title);
        break;
    case kAbOwnerArchive:
        if (ab_is_root(nd) || (d[kMaFlags] & kMam_Titled)) {
            strncpyn(title, reinterpret_cast<const char*>(d + kMaText), kMaPieceMax + 1);
        } else {
            uint32_t t = be_get32(d + kMaTime);
            com_date_string_ampm(title, sizeof title, t, com_ma_date_format(t, nd));
        }
        break;
    default:
        break;
    }
    return title;
}

// Builds the path of a page from the inside out and leaves out the root's name: for a folder Old
// inside Work the text grows from "/Old" to "/Work/Old". A root or the controls page gets its
// plain title without a slash. The static buffer is separate from that of com_ab_nd_title.
const char* com_ab_get_title(T_TreeNd* nd)
{
    static char title[kTitleMax + 1];
    if (!g_ab.active) {
        strncpyn(title, ass(kTxtNotLoggedOn), sizeof title);
        return title;
    }
    if (nd == nullptr) return "";
    if (com_ab_up_parent(nd) == nullptr || nd == g_ab_ctrl_root) {
        strncpyn(title, com_ab_nd_title(nd), sizeof title);
        return title;
    }
    char built[kTitleMax + 1];
    snprintfn(built, sizeof built, "/%s", com_ab_nd_title(nd));
    for (T_TreeNd* p = com_ab_up_parent(nd); p != nullptr && com_ab_up_parent(p) != nullptr; p = com_ab_up_parent(p)) {
        char step[kTitleMax + 1];
        snprintfn(step, sizeof step, "/%s%s", com_ab_nd_title(p), built);
        strncpyn(built, step, sizeof built);
    }
    strncpyn(title, built, sizeof title);
    return title;
}

// The controls page is the root of a tree of its own, so its way up is the remembered entry
// itself, not the folder that holds the entry.
T_TreeNd* com_ab_up_parent(T_TreeNd* nd)
{
    if (nd == nullptr) return nullptr;
    if (nd == g_ab_ctrl_root) return com_ab_ctrl_parent();
    switch (ab_owner(nd)) {
    case kAbOwnerArchive: return com_ma_up_parent(nd);
    case kAbOwnerPlaces: return com_pl_up_parent(nd);
    default: return tree_parent_load(nd);
    }
}

// Text on display counts as one level: leaving it reloads the current page, which clears
// text_display. The controls page goes back through com_ab_close_ctrls, which also deletes the
// control nodes.
void com_ab_go_up()
{
    T_TreeNd* f = shown();
    if (g_ab.text_display) {
        com_ab_load_page(f);
        return;
    }
    if (f == nullptr || f == g_ab.root[g_ab.tab]) return;
    if (g_ab.tab == kAtPlaces && ab_owner(f) != kAbOwnerArchive) {
        com_pl_go_up();
        return;
    }
    if (f == g_ab_ctrl_root) com_ab_load_page(com_ab_close_ctrls());
    else com_ab_load_page(com_ab_up_parent(f));
}

void com_ab_go_to_root()
{
    T_TreeNd* f = shown();
    if (f == nullptr) return;
    if (ab_owner(f) == kAbOwnerArchive) f = com_ab_up_parent(f);
    if (g_ab.tab == kAtPlaces) {
        com_pl_go_to_root();
        return;
    }
    if (f == g_ab_ctrl_root) f = com_ab_close_ctrls();
    for (T_TreeNd* p = com_ab_up_parent(f); p != nullptr; p = com_ab_up_parent(p)) f = p;
    com_ab_load_page(f);
}

// Points at the big-endian date inside the node's own record, so whoever writes through it must
// follow with tree_update_data. Places nodes give null, which ends the climb in
// com_ab_update_dates.
uint8_t* com_ab_date(T_TreeNd* nd)
{
    if (nd == nullptr) return nullptr;
    if (ab_owner(nd) == kAbOwnerBook) return tree_nd_data(nd) + kAbeDate;
    if (ab_owner(nd) == kAbOwnerArchive) return tree_nd_data(nd) + kMaTime;
    return nullptr;
}

void com_ab_update_uc_icon(T_Uc* uc, const uint8_t* picture)
{
    if (!g_ab.active || uc == nullptr || picture == nullptr) return;
    if (g_ab.tab == kAtPlaces) {
        com_pl_update_uc_icon(uc, picture);
        return;
    }
    T_TreeNd* nd = com_ab_uc_node(g_ab.tab, uc);
    if (nd == nullptr) return;
    com_ab_update_uname(nd, uc, 0);
    // A row number outlives the page it was given for, so it counts only while the node's parent
    // is the folder on display; -1 means the node was not listed.
    if (tree_parent_load(nd) != shown() || row_of(nd) < 0) return;
    abe(nd)[kAbeDisplay] |= kAbd_Icon;
    ui_com_ab_update_idx(row_of(nd), picture);
}

void com_ab_update_nd(T_TreeNd* nd)
{
    if (!g_ab.active || !ab_is_book(nd) || tree_parent_load(nd) != shown() || row_of(nd) < 0) return;
    ui_com_ab_update_idx(row_of(nd), nullptr);
}

int32_t com_ab_move_nd_up(T_TreeNd* nd) { return com_ab_move_nd_to_nd(nd, com_ab_up_parent(shown())); }

int32_t com_ab_move_nd_to_nd(T_TreeNd* nd, T_TreeNd* target)
{
    if (!g_ab.active) return 0;
    if (g_ab.tab == kAtPlaces && !com_pl_drop_target(nd, target)) return 0;
    return com_ab_move_nd(nd, target);
}

void com_ab_insert_username(const char* text)
{
    if (!g_ab.active || text == nullptr || g_ab.shown[kAtPeople] == nullptr) return;
    add_typed(text, "", false, kAtPeople, g_ab.shown[kAtPeople]);
}

// The target has to end in a slash. Folder names are looked up from the page on display, whereas a
// contact is searched for in the whole tab.
int32_t com_ab_move_command(const char* source, const char* domain, int32_t source_folder, const char* target,
                            int32_t target_folder)
{
    T_TreeNd* f = shown();
    if (!target_folder || !ab_is_book(f)) return 0;
    T_TreeNd* s = nullptr;
    if (source_folder) {
        s = com_ab_find_folder(f, source, 0);
    } else if (T_Uc* uc = typed_contact(source, domain, false)) {
        s = com_ab_uc_node(g_ab.tab, uc);
        uc_db_return_uc(uc);
    }
    T_TreeNd* t = com_ab_find_folder(f, target, 0);
    return s != nullptr && t != nullptr ? com_ab_move_nd(s, t) : 0;
}

namespace {

// The input line split as it is typed.
struct Typed {
    char work[kInputMax + 1];   // the text before a tab or line end
    char source[kInputMax + 1];
    char domain[kInputMax + 1];
    char target[kInputMax + 1];
    bool source_folder, target_folder, move, line_end, complete;
};

// Splits "ann@home>Work/" into source "ann", domain "home" and target "Work", with move and
// target_folder set. Slashes set a flag but do not enter the parts, so a lone "/" gives an empty
// source with source_folder set, which act_on_line takes as going up. Only the first '>'
// separates, and '@' does so only while the source is being read.
void scan(const char* text, Typed* t)
{
    memset(t, 0, sizeof *t);
    bool admin = text[0] == '*';
    char* part = t->source;
    int32_t wn = 0, pn = 0;
    for (int32_t i = 0; i < kInputMax && text[i] != '\0'; i++) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            t->line_end = true;
            break;
        }
        if (c == '\t') {
            t->complete = true;
            break;
        }
        t->work[wn++] = c;
        if (admin) continue;
        if (c == '/') {
            (t->move ? t->target_folder : t->source_folder) = true;
            continue;
        }
        if (c == '>' && !t->move) {
            t->move = true;
            part = t->target;
            pn = 0;
            continue;
        }
        if (c == '@' && part == t->source) {
            part = t->domain;
            pn = 0;
            continue;
        }
        part[pn++] = c;
    }
}

void act_on_line(const Typed& t, int32_t hint)
{
    T_TreeNd* f = shown();
    if (t.work[0] == '*') {
        com_ab_admin_command(t.work);
    } else if (t.move) {
        // A move that fails returns early and leaves the typed line in place; the other paths go
        // on to clear it.
        if (!com_ab_move_command(t.source, t.domain, t.source_folder, t.target, t.target_folder)) return;
    } else if (t.source_folder) {
        if (t.source[0] == '\0') {
            com_ab_go_up();
        } else if (T_TreeNd* found = com_ab_find_folder(f, t.source, 0)) {
            com_ab_load_page(found);
        } else if (ab_owner(f) == kAbOwnerPlaces) {
            com_pl_text_entry(f, t.work, hint);
        } else if (ab_is_book(f)) {
            com_ab_insert_folder(f, t.source, 0, kAbm_Named);
        }
    } else if (ab_owner(f) == kAbOwnerPlaces) {
        com_pl_text_entry(f, t.work, hint);
    } else if (ab_is_book(f) && g_ab.tab != kAtPlaces) {
        // Shift adds the contact without calling it.
        add_typed(t.source, t.domain, !(hint & kAbHintShift), g_ab.tab, f);
    }
    ui_com_ab_set_input("");
}

void centre_and_complete(const Typed& t, const char* text)
{
    T_TreeNd* f = shown();
    uint8_t key[kAbeSize] = {};
    key[kAbeFlags] = (t.source_folder || t.target_folder) ? kAbf_Folder : 0;
    const char* typed = t.move ? t.target : t.source;
    strncpyn(reinterpret_cast<char*>(key + kAbeName), typed, kAbeNameMax + 1);
    T_TreeNd* c = tree_find_ge(f, key);
    ui_com_ab_center_idx(c != nullptr && ab_is_book(c) ? row_of(c) : -1);
    if (!t.complete || c == nullptr || !ab_is_book(c) || typed[0] == '\0') return;
    if (com_strcasepcmp(part_name(c), typed) != 0) return;
    // The children are sorted, so a second candidate would stand right after the first; one
    // neighbour is enough to look at, and two matches leave the line as typed.
    if (c->next != nullptr && ab_is_book(c->next) && com_strcasepcmp(part_name(c->next), typed) == 0) return;
    char line[kInputMax + 1] = {};
    if (t.move) {
        const char* gt = strchr(text, '>');
        // scan sets move only on a '>', so gt is not null. In "ann>Wo" it stands at 3: 4
        // characters are kept and "Work" is appended, giving "ann>Work". The limit on keep leaves
        // the buffer's last zero as terminator.
        int32_t keep = static_cast<int32_t>(gt - text) + 1;
        if (keep > kInputMax) keep = kInputMax;
        memcpy(line, text, static_cast<size_t>(keep));
        strncatn(line, part_name(c), sizeof line);
    } else {
        strncpyn(line, part_name(c), sizeof line);
    }
    ui_com_ab_set_input(line);
}

}  // namespace

void com_ab_input(const char* text, int32_t hint)
{
    T_TreeNd* f = shown();
    if (!g_ab.active || text == nullptr || f == nullptr || f == g_ab_ctrl_root) return;
    Typed t;
    scan(text, &t);
    if (t.line_end) {
        if (t.work[0] != '\0') act_on_line(t, hint);
        return;
    }
    if (ab_owner(f) == kAbOwnerArchive) return;
    centre_and_complete(t, text);
}
