// The logged-on user table: buckets by the sum of domain id, account id and
// name index, new records at a bucket's head.
#include "servers/cds/cds_du.h"

#include <cstdlib>
#include <cstring>

#include "crypto/sec_wipe.h"

T_CdsDui* g_cds_dui = nullptr;
// Null is also where cds_du_next starts, so a walk whose cursor was cleared begins again at the
// first bucket.
T_CdsDu* g_du_walk = nullptr;

namespace {
constexpr int32_t kPerBlock = 64;
}

// With bits 10 the mask is 1023 and there are 1024 buckets. The pool is asked for whole blocks:
// 100 users round up to 2 blocks of 64.
T_CdsDui* cds_dui_new(uint32_t bits, int32_t max_users)
{
    if (bits > 24 || max_users < 1) return nullptr;
    T_CdsDui* t = static_cast<T_CdsDui*>(calloc(1, sizeof(T_CdsDui)));
    if (t == nullptr) return nullptr;
    t->mask = (1u << bits) - 1;
    t->buckets = static_cast<T_CdsDu**>(calloc(static_cast<size_t>(t->mask) + 1, sizeof(T_CdsDu*)));
    int32_t blocks = (max_users + kPerBlock - 1) / kPerBlock;
    if (t->buckets == nullptr || ttp_new_bufpool(&t->pool, sizeof(T_CdsDu), kPerBlock, blocks) == nullptr) {
        free(t->buckets);
        free(t);
        return nullptr;
    }
    return t;
}

void cds_dui_delete(T_CdsDui* table)
{
    if (table == nullptr) return;
    if (g_du_walk) g_du_walk = nullptr;
    ttp_delete_bufpool(&table->pool);
    free(table->buckets);
    free(table);
}

// Keys with equal sums share a bucket: (5, 1000, 2) and (6, 999, 2) both give 1007 under mask
// 1023, so cds_duq_select compares all three parts.
uint32_t cds_dui_idx(const T_CdsDui* table, uint32_t domain_id, uint32_t account_id, uint8_t name_index)
{
    return (domain_id + account_id + name_index) & table->mask;
}

T_CdsDu* cds_duq_select(T_CdsDu* head, uint32_t domain_id, uint32_t account_id, uint8_t name_index)
{
    for (T_CdsDu* du = head; du; du = du->next)
        if (du->dom.domain_id == domain_id && du->user.account_id == account_id && du->name_index == name_index)
            return du;
    return nullptr;
}

void cds_duq_insert(T_CdsDu** head, T_CdsDu* du)
{
    du->prev = nullptr;
    du->next = *head;
    if (*head) (*head)->prev = du;
    *head = du;
}

void cds_duq_remove(T_CdsDu** head, T_CdsDu* du)
{
    // A record without prev is taken for the head, so du must be on this very list.
    if (du->prev) du->prev->next = du->next;
    else *head = du->next;
    if (du->next) du->next->prev = du->prev;
    du->next = du->prev = nullptr;
}

// Returns null when the pool is spent. Duplicates are not looked for; of two equal keys the newer,
// at the head, is found first.
T_CdsDu* cds_du_new(T_CdsDui* table, const T_TkDomain* dom, const T_TkUser* user, uint8_t name_index)
{
    T_CdsDu* du = static_cast<T_CdsDu*>(ttp_new_buf(&table->pool));
    if (du == nullptr) return nullptr;
    memset(du, 0, sizeof *du);
    du->dom = *dom;
    du->user = *user;
    du->name_index = name_index;
    cds_duq_insert(&table->buckets[cds_dui_idx(table, dom->domain_id, user->account_id, name_index)], du);
    table->count++;
    return du;
}

// The bucket is computed from the record's own key, so domain id, account id and name index must
// not change while it is in the table. Unlinking comes before the wipe, which destroys both key
// and links.
void cds_du_delete(T_CdsDui* table, T_CdsDu* du)
{
    cds_duq_remove(&table->buckets[cds_dui_idx(table, du->dom.domain_id, du->user.account_id, du->name_index)], du);
    if (g_du_walk == du) g_du_walk = nullptr;
    if (table->count) table->count--;
    sec_wipe(du, sizeof *du);   // keys and tickets do not linger in the pool
    ttp_delete_buf(&table->pool, du);
}

T_CdsDu* cds_du_select(T_CdsDui* table, uint32_t domain_id, uint32_t account_id, uint8_t name_index)
{
    return cds_duq_select(table->buckets[cds_dui_idx(table, domain_id, account_id, name_index)], domain_id,
                          account_id, name_index);
}

// Null starts the walk and null ends it. du must still be in the table, so fetch its successor
// before deleting it.
T_CdsDu* cds_du_next(T_CdsDui* table, T_CdsDu* du)
{
    uint32_t b = 0;
    if (du) {
        if (du->next) return du->next;
        b = cds_dui_idx(table, du->dom.domain_id, du->user.account_id, du->name_index) + 1;
    }
    for (; b <= table->mask; b++)
        if (table->buckets[b]) return table->buckets[b];
    return nullptr;
}
