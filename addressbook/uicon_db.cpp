// The icon cache over the record database. Behind a loaded record's stored
// bytes lie its index entry (so a holder needs only the record) and its
// changed mark, both in the record database's extra bytes, which a load
// zeroes. A changed record is written when its last holder returns it.
#include "addressbook/uicon_db.h"

#include <cstring>

#include "db/record_db.h"
#include "platform/bytes.h"
#include "platform/log.h"

// Null while no database is open. The lookups then return null and uicon_db_return does nothing,
// so a closed cache looks to callers like a missing icon.
T_Dbh* g_uicon_db;

// 3012 is not a multiple of 8, so even from an 8-aligned base the pointer would sit misaligned; it
// has to move by memcpy, not through a cast.
static constexpr uint32_t kUiconOffDbl = kUiconSize;          // T_Dbl*, copied in and out
static constexpr uint32_t kUiconOffChanged = kUiconSize + 8;
static constexpr uint32_t kUiconExtra = 16;

static T_Dbl* icon_dbl(const T_Uicon* icon)
{
    T_Dbl* dbl;
    memcpy(&dbl, icon + kUiconOffDbl, sizeof dbl);
    return dbl;
}

void uicon_dbkey(uint32_t domain_id, uint32_t account_id, uint8_t name_index, uint32_t key[3])
{
    // The account id and index are mixed in the first word, yet keys stay distinct because the
    // other two words hold the domain and index whole. Account 0x01020304, domain 3, index 5 give
    // {0x04020304, 3, 5}.
    key[0] = account_id ^ (static_cast<uint32_t>(name_index) << 24);
    key[1] = domain_id;
    key[2] = name_index;
}

// Takes the ids from their big-endian places in the record, so a stored record yields the same key
// as a lookup by ids.
void uicon_dbkeyf(const T_Uicon* icon, uint32_t key[3])
{
    uicon_dbkey(be_get32(icon + 4), be_get32(icon), icon[8], key);
}

static int32_t uicon_key_fn(const uint8_t* data, uint32_t* key, int32_t)
{
    uicon_dbkeyf(data, key);
    return 0;
}

bool uicon_db_new(const char* user_folder)
{
    // Closing first keeps a second call from losing the handle that is still open.
    if (g_uicon_db != nullptr) uicon_db_delete();
    g_uicon_db = db_init_dbh(user_folder, "icons", kUiconVersion, uicon_key_fn, nullptr, 3, kUiconSize,
                             kUiconExtra, 16, 32, 16);
    return g_uicon_db != nullptr;
}

void uicon_db_delete()
{
    if (g_uicon_db != nullptr) db_delete_dbh(g_uicon_db);
    g_uicon_db = nullptr;
}

T_Uicon* uicon_db_select(uint32_t domain_id, uint32_t account_id, uint8_t name_index)
{
    if (g_uicon_db == nullptr) return nullptr;
    uint32_t key[3];
    uicon_dbkey(domain_id, account_id, name_index, key);
    T_Dbl* dbl = nullptr;
    uint8_t* data = db_search(g_uicon_db, key, &dbl);
    // icon_dbl reads this copy back on update and return, so a record has to be lent through here
    // before either is called.
    if (data != nullptr) memcpy(data + kUiconOffDbl, &dbl, sizeof dbl);
    return data;
}

T_Uicon* uicon_db_create(uint32_t domain_id, uint32_t account_id, uint8_t name_index)
{
    if (g_uicon_db == nullptr) return nullptr;
    static uint8_t rec[kUiconSize];
    // The buffer is static and keeps the previous call's bytes. Zeroing also makes the picture
    // black and the 20 x 15 copy authoritative.
    memset(rec, 0, sizeof rec);
    be_put32(rec, account_id);
    be_put32(rec + 4, domain_id);
    rec[8] = name_index;
    uint32_t key[3];
    uicon_dbkeyf(rec, key);
    uint32_t offset = db_insert_record(g_uicon_db, rec);
    if (offset == 0 || db_insert_key(g_uicon_db, key, offset) == nullptr) return nullptr;
    // Selecting the new record lends it and stores its index entry, so the caller returns it just
    // like one that was found.
    return uicon_db_select(domain_id, account_id, name_index);
}

T_Uicon* uicon_get_uc(const T_Uc* uc)
{
    if (uc == nullptr) return nullptr;
    T_Uicon* icon = uicon_db_select(uc->did.domain_id, uc->uid.account_id, uc->uid.name_index);
    return icon != nullptr ? icon : uicon_db_create(uc->did.domain_id, uc->uid.account_id, uc->uid.name_index);
}

// g++ 12 at -O1 and above drops the calls of these two from the getters
// below (its interprocedural analysis takes them for free of side effects),
// so they are kept out of that analysis.
[[gnu::noipa]] void uicon_double(T_Uicon* icon)
{
    const uint8_t* small = icon + kUiconOffSmall;
    uint8_t* large = icon + kUiconOffLarge;
    // Each small pixel fills a 2 x 2 block: large row 5, column 7 takes small row 2, column 3, at
    // byte 2 * 40 + 6 = 86 of the small pixels.
    for (int32_t r = 0; r < kUiconLargeH; r++)
        for (int32_t c = 0; c < kUiconLargeW; c++)
            memcpy(large + r * kUiconLargeRow + c * 2, small + (r / 2) * kUiconSmallW * 2 + (c / 2) * 2, 2);
}

[[gnu::noipa]] void uicon_halve(T_Uicon* icon)
{
    uint8_t* small = icon + kUiconOffSmall;
    const uint8_t* large = icon + kUiconOffLarge;
    // Odd rows and columns are dropped, not averaged: small row 2, column 3 takes large row 4,
    // column 6. Halving a doubled picture therefore gives back the same picture.
    for (int32_t r = 0; r < kUiconSmallH; r++)
        for (int32_t c = 0; c < kUiconSmallW; c++)
            memcpy(small + r * kUiconSmallW * 2 + c * 2, large + (2 * r) * kUiconLargeRow + (2 * c) * 2, 2);
}

uint8_t* uicon_get_bits(T_Uicon* icon)
{
    // While the large copy is authoritative, each call overwrites the small pixels, including any
    // written through an earlier pointer.
    if (icon[kUiconOffAuth] != 0) uicon_halve(icon);
    return icon + kUiconOffSmall;
}

uint8_t* uicon_get_bits_30x40(T_Uicon* icon)
{
    // After writing through this pointer, call uicon_set_30x40 before the next get, or the pixels
    // are doubled over from the small copy.
    if (icon[kUiconOffAuth] == 0) uicon_double(icon);
    return icon + kUiconOffLarge;
}

void uicon_set_30x40(T_Uicon* icon) { icon[kUiconOffAuth] = 1; }

void uicon_return_bits(T_Uicon* icon, bool changed)
{
    if (icon == nullptr) return;
    // False leaves the mark as it is, so a holder who changed nothing cannot cancel another
    // holder's change.
    if (changed) icon[kUiconOffChanged] = 1;
    uicon_db_return(icon);
}

void uicon_db_update(T_Uicon* icon, bool now)
{
    if (icon == nullptr) return;
    icon[kUiconOffChanged] = 1;
    // The mark goes only after a successful write; otherwise the last return tries again.
    if (now && g_uicon_db != nullptr && db_update_record(g_uicon_db, icon_dbl(icon), icon) != 0)
        icon[kUiconOffChanged] = 0;
}

void uicon_db_return(T_Uicon* icon)
{
    if (icon == nullptr || g_uicon_db == nullptr) return;
    T_Dbl* dbl = icon_dbl(icon);
    int32_t refs = db_refcount(dbl);
    // The count still includes this holder, so 1 means the last one. A lower count is logged and
    // then handled the same way.
    if (refs <= 1) {
        if (refs != 1) ttp_os_log("uicon_db_error:  returning user with refcount = %d\n", refs);
        if (icon[kUiconOffChanged] != 0) {
            icon[kUiconOffChanged] = 0;
            if (db_update_record(g_uicon_db, dbl, icon) == 0) ttp_os_log("uicon_db_error:  db_update_record failed\n");
        }
    }
    // Given back after the write, which still needs the record's bytes.
    db_return_data(g_uicon_db, dbl, true);
}
