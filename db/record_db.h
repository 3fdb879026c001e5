// Record database: fixed-size records in one data file per database, found
// by multi-word keys through a nibble trie that lives only in memory and is
// rebuilt at every open. Loaded records are shared and reference-counted;
// released ones may stay in a small least-recently-used cache. Every write
// goes straight to the file and is committed before the call returns, but
// for lazy updates (db_update_record_lazy), committed by the next write
// that is.
// Main thread only; a handle owns its file, its index and its pools.
#pragma once
#include <cstdint>

#include "platform/bufpool.h"

// Data file layout (big-endian):
//   0   4   version the file was written with
//   4   4   record size (data bytes per slot, sequence word not counted)
//   8  56   database name, NUL-terminated, at most 55 characters
//  64   n x (4 + record size) slots: sequence word (0 = deleted), then data
inline constexpr uint32_t kDbHeaderSize = 64;
inline constexpr uint32_t kDbHeaderNameMax = 55;
inline constexpr uint32_t kDbFirstRecord = kDbHeaderSize + 4;  // offset of the first slot's data
// A record size read from a file header above this can only be damage (the
// largest record any database keeps is a few kilobytes); it fails the open.
inline constexpr uint32_t kDbMaxRecordSize = 1u << 20;
inline constexpr int kDbPathMax = 254;  // longest path of any of a database's files
// Room the data file's base path leaves for the names made from it (".dat",
// ".tmp", ".bak", ".lost.99"): a longer base is refused, never cut.
inline constexpr int kDbSuffixMax = 8;

// Writes the n-th key of the record (n from 0) into key; returns n + 1 when
// the record has a further key, 0 when this one was its last.
typedef int32_t (*T_DbKeyFn)(const uint8_t* data, uint32_t* key, int32_t n);
// Called at load with the file's version; false drops the record. It may
// convert the record in place (the buffer holds max(old, new) size bytes).
typedef bool (*T_DbVisitFn)(uint32_t version, uint8_t* data);

struct T_Dbd;

// One index entry: a key (key-words u32 behind the struct) and the record
// offset it leads to. Handed to callers by lookups.
struct T_Dbl {
    T_Dbl* next;       // next entry of the same bucket
    uint32_t offset;   // record offset (file offset of the data, or a store offset)
    T_Dbd* dbd;        // loaded record, or null
};
inline uint32_t* dbl_key(T_Dbl* dbl) { return reinterpret_cast<uint32_t*>(dbl + 1); }

// A loaded record; every holder shares its data buffer.
struct T_Dbd {
    T_Dbd* next;       // cache list (only while refcount is 0)
    T_Dbd* prev;
    T_Dbl* dbl;        // its index entry
    uint8_t* data;     // record size + extra size bytes
    int32_t refcount;
};

// Index table: bit n of mask set means slot n holds a deeper table,
// otherwise slot n is the head of a bucket.
struct T_Dbt {
    uint32_t mask;
    void* slot[16];
};

struct T_Dbh {
    T_Dbt* root;
    T_DbKeyFn key_fn;
    T_DbVisitFn visit_fn;
    uint32_t record_size;
    uint32_t extra_size;       // run-time bytes behind the data, never stored
    uint32_t version;
    uint32_t high_seq;         // highest sequence number in use
    // the index
    T_BufPool dbl_pool;
    T_BufPool dbt_pool;
    uint32_t list_limit;
    int32_t key_words;
    uint32_t max_split;        // deepest split position in bits (word x 32 + nibble x 4)
    uint32_t keys_inserted;
    uint32_t tables_made;
    // loaded records
    T_BufPool dbd_pool;
    T_BufPool data_pool;
    // least-recently-used list of released records, most recent at the head
    T_Dbd* cache_head;
    T_Dbd* cache_tail;
    int32_t cache_count;
    int32_t cache_limit;
    T_Dbd* spare;              // a freed record's descriptor and buffer, kept for the next load
    char name[64];
    int32_t file;              // open data file; 0 or negative when none
    uint8_t* slot_buf;         // one slot (sequence word + data) for single-write appends
    char path[kDbPathMax + 1]; // data file path, for log lines
    // Appends: where the next slot goes and how long the file is, both
    // learnt from the file at the first append (0: not yet). Between them
    // lies zero-filled room (deleted slots) made ahead of the appends.
    uint32_t append_pos;
    uint32_t file_end;
};

T_Dbh* db_init_dbh(const char* folder, const char* name, uint32_t version, T_DbKeyFn key_fn,
                   T_DbVisitFn visit_fn, int32_t key_words, uint32_t record_size,
                   uint32_t extra_size, uint32_t list_limit, int32_t per_block,
                   int32_t cache_limit);
void db_delete_dbh(T_Dbh* dbh);

uint8_t* db_search(T_Dbh* dbh, const uint32_t* key, T_Dbl** out);
int32_t db_return_data(T_Dbh* dbh, T_Dbl* dbl, bool keep);
int32_t db_refcount(const T_Dbl* dbl);
uint32_t db_offset(const T_Dbl* dbl);

uint32_t db_insert_record(T_Dbh* dbh, const uint8_t* data);
T_Dbl* db_insert_key(T_Dbh* dbh, const uint32_t* key, uint32_t offset);
int32_t db_update_record(T_Dbh* dbh, T_Dbl* dbl, const uint8_t* data);
// An in-place update that does not wait for the disk: it reaches the disk
// with the handle's next committed write, or whenever the system writes it
// back. A crash before then may keep or lose it sector by sector, so a
// record that crosses a sector boundary (512 bytes) can come back a mix of
// what it held and this write: write lazily only changes whose loss, and
// any such mix, leaves a record its owner can live with.
int32_t db_update_record_lazy(T_Dbh* dbh, T_Dbl* dbl, const uint8_t* data);
int32_t db_delete_key_record(T_Dbh* dbh, const uint32_t* key);

// Calls fn(record number, data) for each live slot from first_record on;
// 0 when fn stopped the walk by returning false, else 1.
typedef bool (*T_DbWalkFn)(int32_t record_number, uint8_t* data);
int32_t db_walk_datafile(T_Dbh* dbh, int32_t first_record, T_DbWalkFn fn);

uint32_t db_uhash_string(const char* s);

// Damaged files. An open that finds its data file damaged (shorter than
// its header, a header that does not fit the file, records its visit
// refuses, or another version while a sound backup of this version lies
// beside it) opens from the sound ".bak" when there is one, else from what
// it can read; either way the damaged file is kept as "<name>.lost.N" and
// a good ".bak" is never replaced by it. With refuse set, such an open
// fails instead and leaves every file as it was, so that the owner can ask
// its operator first. Each such open writes one line that says what was
// found and done: the last kDbDamageNotes lines are kept for the caller.
void db_set_refuse_damage(bool refuse);
bool db_refuses_damage();
// Adds a note (and the log line) for damage another store met.
void db_damage_add(const char* line);
inline constexpr int32_t kDbDamageNotes = 16;
int32_t db_damage_count();
const char* db_damage_note(int32_t i);   // i from 0; "" beyond the count
void db_damage_clear();

// Loads (rewrites) the data file of a handle; internal to the open, exposed
// for the fuzz target.
int32_t db_load_data(T_Dbh* dbh, const char* folder, const char* name);
