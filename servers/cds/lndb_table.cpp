// The tables of the link/node store: the in-memory index with its free
// chain and generations, reading a record when it is first selected (a
// node's two link lists are built as it loads), and writing one record in
// place or at the end of its file.
#include <cstring>

#include "platform/bytes.h"
#include "platform/file_path.h"
#include "platform/log.h"
#include "servers/cds/lndb.h"

namespace {

// Keeps the store's records in memory and on file, with one index entry per slot. An id's low bits
// pick the slot and its upper bits carry a generation, so an id from an earlier use of a slot no
// longer matches. Selecting an id returns the cached record or loads it, and loading a node also
// loads the links of its two lists. New records take a slot from the free chain and get a place in
// the file at their first write. Freed slots return to the chain with their generation and file
// offset, which the next record there uses again.
constexpr uint32_t kBadOffset = 0xFFFFFFFF;
// Packed nodes are built in stack buffers of this size, so a node table's disk_size must not
// exceed it.
constexpr uint32_t kMaxDisk = kLndbNodeHead + 1024;

bool entry_free(const T_LndbIdx* e) { return (e->id & kLndbFreeBit) != 0; }

void node_pack(uint8_t* out, uint32_t data_size, const T_LndbNode* n)
{
    be_put32(out + 0, n->id);
    be_put32(out + 4, n->c_first_id);
    be_put32(out + 8, n->c_count);
    be_put32(out + 12, n->p_first_id);
    be_put32(out + 16, n->p_count);
    be_put32(out + 20, n->flags);
    memcpy(out + kLndbNodeHead, lndb_data(n), data_size);
}

void node_unpack(T_LndbNode* n, uint32_t data_size, const uint8_t* in)
{
    // Pointers are not stored; build_list sets them from the ids once the node is in the index.
    n->c_first = n->p_first = n->c_last = nullptr;
    n->id = be_get32(in + 0);
    n->c_first_id = be_get32(in + 4);
    n->c_count = be_get32(in + 8);
    n->p_first_id = be_get32(in + 12);
    n->p_count = be_get32(in + 16);
    n->flags = be_get32(in + 20);
    memcpy(lndb_data(n), in + kLndbNodeHead, data_size);
}

void lnk_pack(uint8_t* out, const T_LndbLink* l)
{
    be_put32(out + 0, l->id);
    be_put32(out + 4, l->c_next_id);
    be_put32(out + 8, l->c_prev_id);
    be_put32(out + 12, l->child_id);
    be_put32(out + 16, l->p_next_id);
    be_put32(out + 20, l->p_prev_id);
    be_put32(out + 24, l->parent_id);
    be_put32(out + 28, l->flags);
    memcpy(out + 32, l->name, kLndbNameSize);
    memcpy(out + 60, l->text, kLndbTextSize);
    // A name or text that fills its field loses its last byte, so that the stored form is
    // terminated whatever the link held.
    out[32 + kLndbNameSize - 1] = 0;
    out[60 + kLndbTextSize - 1] = 0;
}

void lnk_unpack(T_LndbLink* l, const uint8_t* in)
{
    memset(l, 0, sizeof *l);
    l->id = be_get32(in + 0);
    l->c_next_id = be_get32(in + 4);
    l->c_prev_id = be_get32(in + 8);
    l->child_id = be_get32(in + 12);
    l->p_next_id = be_get32(in + 16);
    l->p_prev_id = be_get32(in + 20);
    l->parent_id = be_get32(in + 24);
    l->flags = be_get32(in + 28);
    memcpy(l->name, in + 32, kLndbNameSize);
    memcpy(l->text, in + 60, kLndbTextSize);
    l->name[kLndbNameSize - 1] = 0;
    l->text[kLndbTextSize - 1] = 0;
}

// Reads the record of an entry into a fresh zeroed buffer; null (the
// buffer given back, the entry's cache and offset cleared) when it fails.
void* read_record(T_LndbTable* t, T_LndbIdx* e, uint8_t* raw)
{
    void* buf = ttp_new_buf(&t->pool);
    if (buf == nullptr) return nullptr;
    memset(buf, 0, t->mem_size);
    // The bytes go to the caller's raw buffer; the pool buffer stays zeroed until the caller
    // unpacks into it.
    if (t->file <= 0 || db_os_file_read_at(t->file, raw, static_cast<int32_t>(t->disk_size),
                                           static_cast<int32_t>(e->offset)) != 1) {
        ttp_delete_buf(&t->pool, buf);
        e->cache = nullptr;
        e->offset = 0;
        return nullptr;
    }
    return buf;
}

// Writes the packed record of the entry at its offset, appending it when it
// was never written.
bool write_record(T_LndbTable* t, T_LndbIdx* e, const uint8_t* raw)
{
    // Offset 0 can stand for "never written" because the file's header lies there.
    if (e->offset == 0 || e->offset == kBadOffset) {
        // Offsets are passed to the file calls as int32_t, so a record must end within that range.
        // With a disk_size of 100, a file_end of 2147483547 is the last one accepted.
        if (t->file_end > static_cast<uint32_t>(INT32_MAX) - t->disk_size) {
            ttp_os_log("lndb_error:  node_write failed offset = -1\n");
            return false;
        }
        // The place is reserved before the write, so after a failed write the next try goes to the
        // same offset.
        e->offset = t->file_end;
        t->file_end += t->disk_size;
    }
    return db_os_file_write_at(t->file, raw, static_cast<int32_t>(t->disk_size), static_cast<int32_t>(e->offset)) == 1;
}

// Builds one of a node's two lists by following the stored ids, which the
// links' pointers then mirror. The chain ends at the first id that gives no
// link or a link of another node; false when it runs past the bound.
bool build_list(T_LndbTable* lt, T_LndbNode* node, bool parents)
{
    uint32_t id = parents ? node->p_first_id : node->c_first_id;
    uint32_t n = 0;
    T_LndbLink* prev = nullptr;
    while (true) {
        // This loads the link's own record, not the node at its other end, so loading one node
        // does not pull in its neighbours.
        T_LndbLink* l = lndb_lnk_select(lt, id, true);
        // A link that names another node, or a node of another type, is not
        // on this list: every link of a loaded list leads back to its node.
        if (l == nullptr) break;
        // A link's flags hold the child's type in the low half and the parent's type in the high
        // half, hence the shift by 16 for a child list.
        if (parents ? (l->child_id != node->id || (l->flags & kNfTypeMask) != (node->flags & kNfTypeMask))
                    : (l->parent_id != node->id || ((l->flags >> 16) & kNfTypeMask) != (node->flags & kNfTypeMask)))
            break;
        // The bound ends a chain that runs in a circle; exactly kLndbChainMax links still pass.
        if (++n > kLndbChainMax) return false;
        if (parents) {
            // The next stored id is taken before the setters work on this link and its neighbour.
            id = l->p_next_id;
            lndb_set_lnk_p_prev(l, prev);
            if (prev) lndb_set_lnk_p_next(prev, l);
            else lndb_set_child_lnk_p(node, l);
        } else {
            id = l->c_next_id;
            lndb_set_lnk_c_prev(l, prev);
            if (prev) lndb_set_lnk_c_next(prev, l);
            else lndb_set_parent_lnk_c(node, l);
        }
        prev = l;
    }
    // The end is closed with null, and the count becomes the number of links found, whatever the
    // record said.
    if (parents) {
        if (prev) lndb_set_lnk_p_next(prev, nullptr);
        else lndb_set_child_lnk_p(node, nullptr);
        node->p_count = n;
    } else {
        if (prev) lndb_set_lnk_c_next(prev, nullptr);
        else lndb_set_parent_lnk_c(node, nullptr);
        node->c_last = prev;
        node->c_count = n;
    }
    return true;
}

// Takes a free entry for a new record: its slot, or -1.
int64_t take_slot(T_LndbTable* t, const char* what)
{
    // One slot fewer than the table has can be in use: with 2 index bits there are 4 slots and the
    // mask is 3, so a fourth record is refused.
    if (t->in_memory >= t->mask || t->allocated >= t->mask) {
        ttp_os_log("lndb_error lndb_%s_new inuse %d >= max %d\n", what, t->in_memory, t->mask);
        return -1;
    }
    uint32_t s = t->free_head & t->mask;
    // The head is normally free and taken at once. If it is not, the walk goes upwards, wraps at
    // the end and tries each slot once.
    for (uint32_t i = 0; i <= t->mask; i++, s = (s + 1) & t->mask) {
        if (entry_free(&t->idx[s])) {
            // A free entry keeps the slot of the next free one in its low bits. The entry's id is
            // left alone here, since fresh_id still needs its generation.
            t->free_head = t->idx[s].id & t->mask;
            lndb_free_map_set(t, s, false);
            return s;
        }
    }
    ttp_os_log("lndb_error lndb_%s_new did not find free inuse %d max %d\n", what, t->in_memory, t->mask);
    return -1;
}

uint32_t fresh_id(T_LndbIdx* e, uint32_t slot)
{
    // Stepping the generation makes the new id differ from the slot's last one. The mask drops the
    // top two bits, the free mark among them, so a generation that overflows starts again from the
    // bottom.
    uint32_t id = ((slot | (e->id & 0xFF000000u)) + kLndbGenOne) & 0x3FFFFFFFu;
    // Id 0 means "no record" to the select functions, so slot 0 skips it when its generation
    // wraps.
    return id == 0 ? kLndbGenOne : id;
}

// The nearest free entry below slot, or -1.
int64_t free_below(const T_LndbTable* t, uint32_t slot)
{
    if (slot == 0) return -1;
    uint32_t s = slot - 1;
    uint32_t w = s >> 6;
    // The mask keeps the bits up to s. For slot 70, s is 69 in word 1, and bits 0 to 5 stay, which
    // are slots 64 to 69. If bit 3 is the highest one set, the result is 64 + 63 - 60 = 67.
    uint64_t bits = t->free_bits[w] & (~0ull >> (63 - (s & 63)));
    if (bits) return (static_cast<int64_t>(w) << 6) + 63 - __builtin_clzll(bits);
    // Whole words below w, found through the summary map.
    if (w == 0) return -1;
    uint32_t v = w - 1;
    for (int64_t sw = v >> 6; sw >= 0; sw--) {
        uint64_t sum = t->free_words[sw];
        // Only the first summary word needs cutting, to leave out words above v. For slot 200, w
        // is 3 and v is 2, so bits 0 to 2 stay.
        if (sw == (v >> 6)) sum &= ~0ull >> (63 - (v & 63));
        if (sum == 0) continue;
        uint32_t word = (static_cast<uint32_t>(sw) << 6) + 63 - __builtin_clzll(sum);
        // A set summary bit means the word has a free slot, so the count of leading zeros is never
        // asked of 0, for which it is undefined.
        return (static_cast<int64_t>(word) << 6) + 63 - __builtin_clzll(t->free_bits[word]);
    }
    return -1;
}

// Puts the slot into the chain behind its nearest free neighbour below, which keeps the chain
// ascending. With 3 and 9 free, freeing 5 makes 5 point to 9 and 3 point to 5.
void free_slot(T_LndbTable* t, uint32_t slot)
{
    T_LndbIdx* e = &t->idx[slot];
    uint32_t gen = e->id & kLndbGenMask;
    int64_t n = free_below(t, slot);
    lndb_free_map_set(t, slot, true);
    bool head_first = n < 0;
    if (head_first) {
        // With nothing free below it, the slot goes in front of the old head.
        e->id = kLndbFreeBit | gen | (t->free_head & t->mask);
        t->free_head = slot;
    } else {
        T_LndbIdx* below = &t->idx[n];
        e->id = kLndbFreeBit | gen | (below->id & t->mask);
        below->id = (below->id & ~t->mask) | slot;
    }
    // The offset stays, so the slot's next record overwrites the old one in place.
    e->cache = nullptr;
    if (t->allocated) t->allocated--;
}

}  // namespace

// Overwrites just the id word at the start of the stored record, setting the free bit and keeping
// slot and generation for the rebuild at the next open. It must run before free_slot: after that
// the entry counts as free and this returns without writing.
void lndb_mark_deleted(T_LndbTable* t, uint32_t slot)
{
    const T_LndbIdx* e = &t->idx[slot & t->mask];
    if (entry_free(e) || t->file <= 0 || e->offset == 0 || e->offset == kBadOffset) return;
    uint8_t word[4];
    be_put32(word, kLndbFreeBit | e->id);
    db_os_file_write_at(t->file, word, 4, static_cast<int32_t>(e->offset));
}

void lndb_child_refs_add(T_Lndb* lndb, const T_LndbLink* link, int32_t delta)
{
    if (link->child_id == 0) return;
    // The low flag bits of a link give its child's type, and so the table that holds the count.
    T_LndbTable* t = lndb_table_of(lndb, link->flags);
    // Unsigned on purpose: a count driven below 0 by damage wraps to a
    // large one, which only ever sends a check down the full walk.
    if (t && t->child_refs) t->child_refs[link->child_id & t->mask] += static_cast<uint32_t>(delta);
}

// The counts are kept by slot, not by full id.
uint32_t lndb_child_refs(T_Lndb* lndb, const T_LndbNode* node)
{
    T_LndbTable* t = lndb_table_of(lndb, node->flags);
    return t && t->child_refs ? t->child_refs[node->id & t->mask] : 0;
}

// Keeps both levels in step; free_below relies on it. Slot 70 is bit 6 of word 1, and word 1 is
// bit 1 of the first summary word, cleared only when no slot of 64 to 127 is free.
void lndb_free_map_set(T_LndbTable* t, uint32_t slot, bool free)
{
    uint32_t w = slot >> 6;
    if (free) t->free_bits[w] |= 1ull << (slot & 63);
    else t->free_bits[w] &= ~(1ull << (slot & 63));
    if (t->free_bits[w]) t->free_words[w >> 6] |= 1ull << (w & 63);
    else t->free_words[w >> 6] &= ~(1ull << (w & 63));
}

T_LndbTable* lndb_table_of(T_Lndb* lndb, uint32_t type)
{
    type &= kNfTypeMask;
    return type < kLndbTypes ? &lndb->node[type] : nullptr;
}

T_LndbNode* lndb_node_of(T_Lndb* lndb, uint32_t type, uint32_t id)
{
    T_LndbTable* t = lndb_table_of(lndb, type);
    return t ? lndb_node_select(t, id, true) : nullptr;
}

// The whole id must match, generation included, so an id kept from before a slot was reused gives
// null. With load false, a record that is not in memory gives null too.
T_LndbNode* lndb_node_select(T_LndbTable* t, uint32_t id, bool load)
{
    if (id == 0) return nullptr;
    T_LndbIdx* e = &t->idx[id & t->mask];
    if (entry_free(e) || e->id != id) return nullptr;
    if (e->cache) return static_cast<T_LndbNode*>(e->cache);
    return load ? lndb_node_load(t, id) : nullptr;
}

T_LndbNode* lndb_node_load(T_LndbTable* t, uint32_t id)
{
    T_LndbIdx* e = &t->idx[id & t->mask];
    if (e->id != (id & ~kLndbTempBit)) {
        ttp_os_log("lndb_error: node_load ni_id %d not equal id %d\n", e->id, id);
        return nullptr;
    }
    if (e->offset == 0 || e->offset == kBadOffset) {
        ttp_os_log("lndb_error: ni_id %d not free, but ni_offset invalid %d\n", e->id, e->offset);
        return nullptr;
    }
    uint8_t raw[kMaxDisk];
    T_LndbNode* n = static_cast<T_LndbNode*>(read_record(t, e, raw));
    if (n == nullptr) return nullptr;
    node_unpack(n, t->disk_size - kLndbNodeHead, raw);
    // The record must carry the very id asked for and this table's type; otherwise the buffer goes
    // back and nothing is cached.
    if (n->id != id || (n->flags & kNfTypeMask) != t->type) {
        ttp_os_log("lndb_error: node_load wrong id on disk id %d node_id %d\n", n->id, id);
        ttp_delete_buf(&t->pool, n);
        return nullptr;
    }
    t->in_memory++;
    e->cache = n;
    // The lists need the link table, reached through the owning store. On failure the cache entry
    // and the count are undone before the buffer goes back.
    if (!build_list(&t->lndb->lnk, n, false) || !build_list(&t->lndb->lnk, n, true)) {
        ttp_os_log("lndb_error lndb_node_load child count exceeded\n");
        e->cache = nullptr;
        t->in_memory--;
        ttp_delete_buf(&t->pool, n);
        return nullptr;
    }
    return n;
}

// Makes the node in memory only. Its flags are zero, and the caller must set them before
// lndb_node_write, which picks the table by them.
T_LndbNode* lndb_node_new(T_LndbTable* t)
{
    int64_t slot = take_slot(t, "node");
    if (slot < 0) return nullptr;
    T_LndbIdx* e = &t->idx[slot];
    T_LndbNode* n = static_cast<T_LndbNode*>(ttp_new_buf(&t->pool));
    if (n == nullptr) {
        // Nothing was taken: the entry is still free and still the head.
        t->free_head = static_cast<uint32_t>(slot);
        lndb_free_map_set(t, static_cast<uint32_t>(slot), true);
        return nullptr;
    }
    memset(n, 0, t->mem_size);
    e->id = fresh_id(e, static_cast<uint32_t>(slot));
    e->cache = n;
    n->id = e->id;
    t->allocated++;
    t->in_memory++;
    return n;
}

int32_t lndb_node_write(T_Lndb* lndb, T_LndbNode* node)
{
    T_LndbTable* t = lndb_table_of(lndb, node->flags);
    if (t == nullptr || t->file <= 0) {
        ttp_os_log("lndb_error:  node_write failed fd = %d\n", t ? t->file : -1);
        return 0;
    }
    T_LndbIdx* e = &t->idx[node->id & t->mask];
    // Only the node the index holds may be written, so a stale pointer cannot overwrite the slot's
    // present record.
    if (e->cache != node) return 0;
    uint8_t raw[kMaxDisk];
    node_pack(raw, t->disk_size - kLndbNodeHead, node);
    if (!write_record(t, e, raw)) {
        ttp_os_log("lndb_error:  node write_at offset %d failed\n", e->offset);
        return 0;
    }
    return 1;
}

void lndb_node_free_idx(T_LndbTable* t, uint32_t slot)
{
    slot &= t->mask;
    T_LndbIdx* e = &t->idx[slot];
    // Freeing a slot twice does nothing; a second pass would link it into the chain again.
    if (entry_free(e)) return;
    lndb_mark_deleted(t, slot);
    free_slot(t, slot);
}

// A node that is not the cached one gives 0, the same as one never written.
uint32_t lndb_node_get_offset(T_LndbTable* t, const T_LndbNode* node)
{
    T_LndbIdx* e = &t->idx[node->id & t->mask];
    return e->cache == node ? e->offset : 0;
}

void lndb_node_set_offset(T_LndbTable* t, T_LndbNode* node, uint32_t offset)
{
    T_LndbIdx* e = &t->idx[node->id & t->mask];
    if (e->cache == node) e->offset = offset;
}

T_LndbLink* lndb_lnk_select(T_LndbTable* t, uint32_t id, bool load)
{
    if (id == 0) return nullptr;
    T_LndbIdx* e = &t->idx[id & t->mask];
    // The index holds a temporary link's id without the temporary bit, while the link itself
    // carries it.
    if (entry_free(e) || e->id != (id & ~kLndbTempBit)) return nullptr;
    if (e->cache) {
        T_LndbLink* l = static_cast<T_LndbLink*>(e->cache);
        // The full comparison keeps the two forms apart: a temporary link is not found by its
        // plain id, nor a stored one by its id with the temporary bit.
        return l->id == id ? l : nullptr;
    }
    // Temporary links are never written, so there is nothing to load for them.
    if ((id & kLndbTempBit) || !load) return nullptr;
    return lndb_lnk_load(t, id);
}

T_LndbLink* lndb_lnk_load(T_LndbTable* t, uint32_t id)
{
    if (id & kLndbTempBit) return nullptr;
    T_LndbIdx* e = &t->idx[id & t->mask];
    if (e->offset == 0 || e->offset == kBadOffset) {
        ttp_os_log("lndb_error li_id = %d not free but li_offset = %d\n", e->id, e->offset);
        return nullptr;
    }
    uint8_t raw[kLndbLinkSize];
    T_LndbLink* l = static_cast<T_LndbLink*>(read_record(t, e, raw));
    if (l == nullptr) return nullptr;
    lnk_unpack(l, raw);
    if (l->id != id) {
        ttp_os_log("lndb_error:  loaded lnk with wrong id %d li_id %d at offset = %d\n", l->id, e->id, e->offset);
        ttp_delete_buf(&t->pool, l);
        return nullptr;
    }
    t->in_memory++;
    e->cache = l;
    // Counted as the link enters memory; selecting it again from the cache does not count it
    // twice.
    lndb_child_refs_add(t->lndb, l, 1);
    return l;
}

// Does not touch the child counts, as the new link names no child yet.
T_LndbLink* lndb_lnk_new(T_LndbTable* t)
{
    int64_t slot = take_slot(t, "lnk");
    if (slot < 0) return nullptr;
    T_LndbIdx* e = &t->idx[slot];
    T_LndbLink* l = static_cast<T_LndbLink*>(ttp_new_buf(&t->pool));
    if (l == nullptr) {
        // The entry itself is unchanged so far, so restoring the head and the map bit undoes the
        // taking.
        t->free_head = static_cast<uint32_t>(slot);
        lndb_free_map_set(t, static_cast<uint32_t>(slot), true);
        return nullptr;
    }
    memset(l, 0, sizeof *l);
    e->id = fresh_id(e, static_cast<uint32_t>(slot));
    e->cache = l;
    l->id = e->id;
    t->allocated++;
    t->in_memory++;
    return l;
}

int32_t lndb_lnk_write(T_Lndb* lndb, T_LndbLink* link)
{
    // Reported as success, so callers can treat temporary and stored links alike.
    if (link->id & kLndbTempBit) return 1;
    T_LndbTable* t = &lndb->lnk;
    if (t->file <= 0) return 0;
    T_LndbIdx* e = &t->idx[link->id & t->mask];
    if (e->cache != link) return 0;
    uint8_t raw[kLndbLinkSize];
    lnk_pack(raw, link);
    if (!write_record(t, e, raw)) {
        ttp_os_log("lndb_error:  lnk write failed\n");
        return 0;
    }
    return 1;
}

// Unlike lndb_node_free_idx this leaves the stored record unmarked; lndb_mark_deleted has to be
// called before it, while the entry still holds the id.
void lndb_lnk_free_idx(T_LndbTable* t, uint32_t slot)
{
    slot &= t->mask;
    if (!entry_free(&t->idx[slot])) free_slot(t, slot);
}

uint32_t lndb_lnk_get_offset(T_LndbTable* t, const T_LndbLink* link)
{
    T_LndbIdx* e = &t->idx[link->id & t->mask];
    return e->cache == link ? e->offset : 0;
}

void lndb_lnk_set_offset(T_LndbTable* t, T_LndbLink* link, uint32_t offset)
{
    T_LndbIdx* e = &t->idx[link->id & t->mask];
    // A link that is no longer the cached one leaves the entry as it is.
    if (e->cache == link) e->offset = offset;
}
