// The record database's insides shared with the sub-databases: the nibble
// trie (every function takes its root, so several indexes can live in one
// handle's pools) and the loaded-record cache. Main thread only.
#pragma once
#include <cstdint>

#include "db/record_db.h"

// Makes and frees the index pools (entries and tables) of a handle.
int32_t db_init_dbi(T_Dbh* dbh, uint32_t list_limit, int32_t key_words, int32_t per_block);
void db_delete_dbi(T_Dbh* dbh);

// A zeroed table from the handle's table pool, or null.
T_Dbt* db_new_table(T_Dbh* dbh);

// Descends to the bucket that key belongs to: the table, its slot, and the
// nibble position (word, nibble) that indexes it.
void db_search_t(const T_Dbh* dbh, T_Dbt* root, const uint32_t* key, T_Dbt** table,
                 int32_t* slot, int32_t* word, int32_t* nibble);
// First entry of the bucket at head with this key, or null.
T_Dbl* db_search_k(const T_Dbh* dbh, T_Dbl* head, const uint32_t* key);
// First entry with this key under root, or null.
T_Dbl* db_find_key_dbt(const T_Dbh* dbh, T_Dbt* root, const uint32_t* key);

T_Dbl* db_insert_key_dbt(T_Dbh* dbh, T_Dbt* root, const uint32_t* key, uint32_t offset);
// Unlinks this entry (found by its own key) from its bucket; 1 when it was there.
int32_t db_unlink_dbl(T_Dbh* dbh, T_Dbt* root, T_Dbl* dbl);
// Frees every table, entry and loaded record under root, root included.
void db_delete_table(T_Dbh* dbh, T_Dbt* table);
// Frees an entry that is no longer linked, with its loaded record.
void db_free_dbl(T_Dbh* dbh, T_Dbl* dbl);

// The loaded record of an entry: shared when already loaded (count raised;
// taken off the cache with its extra bytes cleared), else read by
// read(ctx, offset, buffer) into a new descriptor; null when memory or the
// read fails (the entry then stays unloaded).
typedef bool (*T_DbReadFn)(void* ctx, uint32_t offset, uint8_t* out);
uint8_t* db_load_shared(T_Dbh* dbh, T_Dbl* dbl, T_DbReadFn read, void* ctx);
// Unlinks a loaded record from its entry (and the cache) and frees it.
void db_delete_data(T_Dbh* dbh, T_Dbd* dbd);
void db_cache_insert(T_Dbh* dbh, T_Dbd* dbd);
void db_cache_remove(T_Dbh* dbh, T_Dbd* dbd);
