// The in-memory index of the record database: a trie over the nibbles of
// multi-word keys. Word 0 comes first and, inside a word, the least
// significant nibble; a bucket splits one level when it grows past the list
// limit, except at the last nibble of the last word, where it grows without
// bound. Tables are only freed with the whole index. Main thread only.
#include <cstring>

#include "db/db_index.h"

static constexpr int32_t kDbEntryBlocks = 16777216;  // entries (and tables) at most

int32_t db_init_dbi(T_Dbh* dbh, uint32_t list_limit, int32_t key_words, int32_t per_block)
{
    if (per_block <= 0 || key_words <= 0)
        return 0;
    int32_t entry_size = static_cast<int32_t>(sizeof(T_Dbl)) + key_words * 4;
    if (ttp_new_bufpool(&dbh->dbl_pool, entry_size, per_block, kDbEntryBlocks / per_block) ==
        nullptr)
        return 0;
    if (ttp_new_bufpool(&dbh->dbt_pool, sizeof(T_Dbt), per_block, kDbEntryBlocks / per_block) ==
        nullptr) {
        ttp_delete_bufpool(&dbh->dbl_pool);
        return 0;
    }
    dbh->list_limit = list_limit;
    dbh->key_words = key_words;
    return 1;
}

void db_delete_dbi(T_Dbh* dbh)
{
    ttp_delete_bufpool(&dbh->dbl_pool);
    ttp_delete_bufpool(&dbh->dbt_pool);
    dbh->root = nullptr;
}

T_Dbt* db_new_table(T_Dbh* dbh)
{
    T_Dbt* t = static_cast<T_Dbt*>(ttp_new_buf(&dbh->dbt_pool));
    if (t != nullptr)
        memset(t, 0, sizeof *t);
    return t;
}

static inline int32_t key_nibble(const uint32_t* key, int32_t word, int32_t nibble)
{
    return static_cast<int32_t>((key[word] >> (4 * nibble)) & 15);
}

static inline bool next_position(const T_Dbh* dbh, int32_t* word, int32_t* nibble)
{
    if (*nibble < 7) {
        ++*nibble;
        return true;
    }
    if (*word + 1 >= dbh->key_words)
        return false;
    ++*word;
    *nibble = 0;
    return true;
}

void db_search_t(const T_Dbh* dbh, T_Dbt* root, const uint32_t* key, T_Dbt** table,
                 int32_t* slot, int32_t* word, int32_t* nibble)
{
    T_Dbt* t = root;
    int32_t w = 0, i = 0;
    int32_t s = key_nibble(key, w, i);
    // A table bit can only be set below the last nibble, so the position
    // always advances before it runs out.
    while (t->mask & (1u << s)) {
        t = static_cast<T_Dbt*>(t->slot[s]);
        next_position(dbh, &w, &i);
        s = key_nibble(key, w, i);
    }
    *table = t;
    *slot = s;
    *word = w;
    *nibble = i;
}

// Word by word, first word first: most entries of a bucket differ in their
// first word, and a key is a few words, shorter than a library compare's call.
static inline bool same_key(const uint32_t* a, const uint32_t* b, int32_t words)
{
    for (int32_t w = 0; w < words; ++w)
        if (a[w] != b[w])
            return false;
    return true;
}

T_Dbl* db_search_k(const T_Dbh* dbh, T_Dbl* head, const uint32_t* key)
{
    int32_t words = dbh->key_words;
    for (T_Dbl* e = head; e != nullptr; e = e->next)
        if (same_key(dbl_key(e), key, words))
            return e;
    return nullptr;
}

T_Dbl* db_find_key_dbt(const T_Dbh* dbh, T_Dbt* root, const uint32_t* key)
{
    if (root == nullptr)
        return nullptr;
    T_Dbt* t;
    int32_t s, w, i;
    db_search_t(dbh, root, key, &t, &s, &w, &i);
    return db_search_k(dbh, static_cast<T_Dbl*>(t->slot[s]), key);
}

static void db_list_insert(T_Dbt* t, int32_t slot, T_Dbl* e)
{
    e->next = static_cast<T_Dbl*>(t->slot[slot]);
    t->slot[slot] = e;
}

// Moves the bucket in slot of t into a new table indexed by (word, nibble).
// Entries go one by one from the head to the head of their new bucket, so
// entries that land together come out in reverse order.
static void db_list_to_table(T_Dbh* dbh, T_Dbt* t, int32_t slot, int32_t word, int32_t nibble)
{
    T_Dbt* nt = db_new_table(dbh);
    if (nt == nullptr)
        return;  // the bucket stays long; the next insertion tries again
    T_Dbl* e = static_cast<T_Dbl*>(t->slot[slot]);
    while (e != nullptr) {
        T_Dbl* next = e->next;
        db_list_insert(nt, key_nibble(dbl_key(e), word, nibble), e);
        e = next;
    }
    t->slot[slot] = nt;
    t->mask |= 1u << slot;
    uint32_t pos = static_cast<uint32_t>(word * 32 + nibble * 4);
    if (pos > dbh->max_split)
        dbh->max_split = pos;
    dbh->tables_made++;
}

T_Dbl* db_insert_key_dbt(T_Dbh* dbh, T_Dbt* root, const uint32_t* key, uint32_t offset)
{
    if (root == nullptr)
        return nullptr;
    T_Dbl* e = static_cast<T_Dbl*>(ttp_new_buf(&dbh->dbl_pool));
    if (e == nullptr)
        return nullptr;
    e->offset = offset;
    e->dbd = nullptr;
    memcpy(dbl_key(e), key, static_cast<size_t>(dbh->key_words) * 4);
    T_Dbt* t;
    int32_t s, w, i;
    db_search_t(dbh, root, key, &t, &s, &w, &i);
    db_list_insert(t, s, e);
    dbh->keys_inserted++;

    // Count only as far as needed: buckets at the last nibble may be long.
    uint32_t n = 0;
    for (T_Dbl* p = e; p != nullptr && n <= dbh->list_limit; p = p->next)
        ++n;
    if (n <= dbh->list_limit)
        return e;
    if (!next_position(dbh, &w, &i))
        return e;
    db_list_to_table(dbh, t, s, w, i);
    return e;
}

int32_t db_unlink_dbl(T_Dbh* dbh, T_Dbt* root, T_Dbl* dbl)
{
    if (root == nullptr || dbl == nullptr)
        return 0;
    T_Dbt* t;
    int32_t s, w, i;
    db_search_t(dbh, root, dbl_key(dbl), &t, &s, &w, &i);
    T_Dbl** link = reinterpret_cast<T_Dbl**>(&t->slot[s]);
    for (; *link != nullptr; link = &(*link)->next) {
        if (*link == dbl) {
            *link = dbl->next;
            dbl->next = nullptr;
            return 1;
        }
    }
    return 0;
}

void db_free_dbl(T_Dbh* dbh, T_Dbl* dbl)
{
    if (dbl->dbd != nullptr)
        db_delete_data(dbh, dbl->dbd);
    ttp_delete_buf(&dbh->dbl_pool, dbl);
}

static void db_delete_list(T_Dbh* dbh, T_Dbl* e)
{
    while (e != nullptr) {
        T_Dbl* next = e->next;
        db_free_dbl(dbh, e);
        e = next;
    }
}

void db_delete_table(T_Dbh* dbh, T_Dbt* table)
{
    if (table == nullptr)
        return;
    for (int s = 0; s < 16; ++s) {
        if (table->mask & (1u << s))
            db_delete_table(dbh, static_cast<T_Dbt*>(table->slot[s]));
        else
            db_delete_list(dbh, static_cast<T_Dbl*>(table->slot[s]));
    }
    ttp_delete_buf(&dbh->dbt_pool, table);
}
