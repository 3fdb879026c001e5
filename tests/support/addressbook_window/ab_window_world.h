// The address book opened for one user on real files in a temporary folder
// (the caller's HostFileTestRoot), with its window on the desktop, for the
// programs that run the real window outside the unit tests: the benchmark
// and the demonstration program. Header-only.
#pragma once
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "addressbook/ab_control.h"
#include "addressbook/ab_model.h"
#include "addressbook/ab_page.h"
#include "addressbook/ab_tree.h"
#include "addressbook/uc_db.h"
#include "addressbook/uicon_db.h"
#include "addressbook/window/ab_window.h"
#include "core/com_life.h"
#include "host/clock.h"
#include "host/file_test_root.h"
#include "host/ui/ui_events.h"
#include "platform/bytes.h"

inline constexpr uint32_t kAbWorldDomainId = 3;
inline constexpr char kAbWorldDomain[] = "example.org";

// Logs "me" on to the address book and opens its window; false on failure.
inline bool ab_world_open(const HostFileTestRoot& root)
{
    strcpy(g_com_domain_default, kAbWorldDomain);
    host_clock_fake_on(0);
    host_clock_fake_calendar(1700000000);
    for (const char* d : {"/u", "/u/images", "/u/messages"}) mkdir((root.data() + d).c_str(), 0700);
    if (ui_init() != 1 || !uc_db_new("Dornak:u:", "Dornak:u:images:", 7)) return false;
    T_Identity id{};
    snprintf(id.domain, sizeof id.domain, "%s", kAbWorldDomain);
    id.name_count = 1;
    snprintf(id.names[0].name, sizeof id.names[0].name, "me");
    id.domain_id = kAbWorldDomainId;
    id.account_id = 7;
    id.cmm[0] = 0x42;
    com_ab_new("Dornak:u:", &id, "Dornak:u:messages:");
    com_ab_open();
    return gAB_OS != nullptr;
}

inline void ab_world_close()
{
    com_ab_logoff();
    av_OS_AB_Shutdown();
    com_ab_delete();
    uc_db_delete();
}

// A 20 x 15 picture of 16-bit pixels: a face-like blob on a ground tinted by seed.
inline void ab_world_paint(uint8_t* bits, int seed)
{
    for (int r = 0; r < 15; ++r)
        for (int c = 0; c < 20; ++c) {
            const int dx = c - 10, dy = r - 7;
            const bool face = dx * dx * 3 + dy * dy * 4 < 110;
            const int red = face ? 28 : (seed * 7) % 32, green = face ? 22 : (seed * 13) % 32;
            be_put16(bits + r * 40 + c * 2, static_cast<uint16_t>(red << 10 | green << 5 | (face ? 16 : 20)));
        }
}

// A contact with its ids, a 20 x 15 picture when seed is not 0, and its
// presence; lent, the caller returns it.
inline T_Uc* ab_world_contact(T_TreeNd* folder, const char* address, uint32_t account, int seed, bool online)
{
    T_UName u{};
    com_uname_from_string(&u, address);
    T_Uc* uc = uc_db_name_get(kAbWorldDomain, &u);
    if (uc == nullptr) return nullptr;
    uc->uid.account_id = account;
    uc->did.domain_id = kAbWorldDomainId;
    uc->online = online ? 1 : 0;
    uc_db_update_uc(uc);
    com_ab_insert_uc(kAtPeople, folder, uc);
    if (seed != 0) {
        if (T_Uicon* icon = uicon_db_create(kAbWorldDomainId, account, 0)) {
            ab_world_paint(uicon_get_bits(icon), seed);
            uicon_return_bits(icon, true);
            uicon_db_return(icon);
        }
    }
    return uc;
}

// A People folder by name, made by typing it; null when it cannot be made.
inline T_TreeNd* ab_world_folder(const char* name)
{
    com_ab_input((std::string(name) + "/\r").c_str(), 0);
    for (T_TreeNd* c = tree_next_child(g_ab.root[kAtPeople], nullptr); c != nullptr; c = c->next)
        if (strcmp(reinterpret_cast<const char*>(abe(c) + kAbeName), name) == 0) return c;
    return nullptr;
}

inline void ab_world_resize(int16_t width, int16_t height)
{
    ui_size_window(gAB_OS->window, width, height);
    gAB_OS->width = width;
    gAB_OS->height = height;
    av_OS_AB_Resize();
    av_OS_AB_DrawWindow();
}
