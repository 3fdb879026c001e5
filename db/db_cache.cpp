// Loaded records of the record database and the cache of released ones.
// A loaded record is on the least-recently-used list exactly when nobody
// holds it (count 0); its run-time bytes behind the data are cleared each
// time it comes from the file or back from the list. Main thread only.
#include <cstring>

#include "db/db_index.h"
#include "platform/dk_assert.h"
#include "platform/log.h"

namespace {

// The run-time bytes behind a record's data start at zero.
void clear_extra(const T_Dbh* dbh, T_Dbd* dbd)
{
    if (dbh->extra_size != 0)
        memset(dbd->data + dbh->record_size, 0, dbh->extra_size);
}

// A descriptor with its data buffer: the pair the last freed record left
// behind when there is one (a full cache frees one record for each it
// loads), else a new pair from the pools.
T_Dbd* take_data(T_Dbh* dbh)
{
    T_Dbd* dbd = dbh->spare;
    if (dbd != nullptr) {
        dbh->spare = nullptr;
        return dbd;
    }
    dbd = static_cast<T_Dbd*>(ttp_new_buf(&dbh->dbd_pool));
    if (dbd == nullptr)
        return nullptr;
    dbd->data = static_cast<uint8_t*>(ttp_new_buf(&dbh->data_pool));
    if (dbd->data == nullptr) {
        ttp_delete_buf(&dbh->dbd_pool, dbd);
        return nullptr;
    }
    return dbd;
}

void give_data(T_Dbh* dbh, T_Dbd* dbd)
{
    if (dbh->spare == nullptr) {
        dbh->spare = dbd;
        return;
    }
    ttp_delete_buf(&dbh->data_pool, dbd->data);
    ttp_delete_buf(&dbh->dbd_pool, dbd);
}

}  // namespace

void db_cache_remove(T_Dbh* dbh, T_Dbd* dbd)
{
    if (dbd == nullptr) {
        ttp_os_log("db_error: db_cache_remove dbh = %X dbd = NULL!\n", dbh);
        return;
    }
    // Only a record nobody holds is on the list.
    DK_ASSERT(dbd->refcount == 0 && dbh->cache_count > 0);
    if (dbd->prev != nullptr)
        dbd->prev->next = dbd->next;
    else
        dbh->cache_head = dbd->next;
    if (dbd->next != nullptr)
        dbd->next->prev = dbd->prev;
    else
        dbh->cache_tail = dbd->prev;
    dbd->next = dbd->prev = nullptr;
    dbh->cache_count--;
}

// Unlinks a loaded record that is not on the cache list from its entry and
// frees it.
static void db_free_loaded(T_Dbh* dbh, T_Dbd* dbd)
{
    if (dbd->dbl != nullptr)
        dbd->dbl->dbd = nullptr;
    give_data(dbh, dbd);
}

void db_delete_data(T_Dbh* dbh, T_Dbd* dbd)
{
    if (dbd->refcount == 0)
        db_cache_remove(dbh, dbd);
    db_free_loaded(dbh, dbd);
}

void db_cache_insert(T_Dbh* dbh, T_Dbd* dbd)
{
    if (dbd == nullptr) {
        ttp_os_log("db_error:  db_cache_insert dbh = %X dbd = NULL!\n", dbh);
        return;
    }
    if (dbd->refcount < 0) {
        ttp_os_log("db_error:  db_cache_insert negative ref count = %d\n", dbd->refcount);
        dbd->refcount = 0;
        return;
    }
    // A record goes on the list once, when its last holder lets go.
    DK_ASSERT(dbd->refcount == 0 && dbd->prev == nullptr && dbd->next == nullptr && dbh->cache_head != dbd);
    dbd->prev = nullptr;
    dbd->next = dbh->cache_head;
    if (dbh->cache_head != nullptr)
        dbh->cache_head->prev = dbd;
    else
        dbh->cache_tail = dbd;
    dbh->cache_head = dbd;
    dbh->cache_count++;
    if (dbh->cache_count > dbh->cache_limit) {
        T_Dbd* tail = dbh->cache_tail;
        if (tail == nullptr) {
            ttp_os_log("db_error:  cache full remove tail = NULL\n");
            return;
        }
        db_delete_data(dbh, tail);
    }
}

uint8_t* db_load_shared(T_Dbh* dbh, T_Dbl* dbl, T_DbReadFn read, void* ctx)
{
    T_Dbd* dbd = dbl->dbd;
    if (dbd != nullptr) {
        if (dbd->refcount == 0) {
            db_cache_remove(dbh, dbd);
            clear_extra(dbh, dbd);
        }
        dbd->refcount++;
        return dbd->data;
    }
    dbd = take_data(dbh);
    if (dbd == nullptr)
        return nullptr;
    if (!read(ctx, dbl->offset, dbd->data)) {
        give_data(dbh, dbd);
        return nullptr;
    }
    clear_extra(dbh, dbd);
    dbd->next = dbd->prev = nullptr;
    dbd->dbl = dbl;
    dbd->refcount = 1;
    dbl->dbd = dbd;
    return dbd->data;
}

int32_t db_return_data(T_Dbh* dbh, T_Dbl* dbl, bool keep)
{
    if (dbl == nullptr)
        return -1;
    T_Dbd* dbd = dbl->dbd;
    if (dbd == nullptr) {
        ttp_os_log("db_error: db_return_data dbl_dbd NULL!\n");
        return -1;
    }
    if (dbd->refcount <= 0) {
        ttp_os_log("db_error:  db_return_data refcount <= 0 dbh = %X\n", dbh);
        return -1;
    }
    if (--dbd->refcount > 0)
        return dbd->refcount;
    // The record was held, so it is on no list.
    if (keep)
        db_cache_insert(dbh, dbd);
    else
        db_free_loaded(dbh, dbd);
    return 0;
}

int32_t db_refcount(const T_Dbl* dbl)
{
    if (dbl == nullptr || dbl->dbd == nullptr)
        return -1;
    return dbl->dbd->refcount;
}

uint32_t db_offset(const T_Dbl* dbl)
{
    return dbl == nullptr ? 0 : dbl->offset;
}
