// Fuzzes the tree database's load, validation and repair: any bytes as a
// node file must open, or repair into a file that opens, and every walk
// over the result must end.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "db/tree_db.h"
#include "host/file_test_root.h"
#include "platform/file_path.h"
#include "platform/log.h"

static int32_t cmp(const void* a, const void* b)
{
    return memcmp(a, b, 4);
}

static int visit_all(T_TreeNd* nd, int depth, int budget)
{
    if (depth > 64)
        return budget;
    for (T_TreeNd* c = tree_next_child(nd, nullptr); c != nullptr && budget > 0;
         c = tree_next_child(nd, c))
        budget = visit_all(c, depth + 1, budget - 1);
    return budget;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    static HostFileTestRoot* root = [] {
        log_set_sink([](int32_t, const unsigned char*) {});
        return new HostFileTestRoot;
    }();
    (void)root;
    for (const char* p : {"Dornak:t", "Dornak:t.tmp", "Dornak:t.new", "Dornak:t.corrupt",
                          "Dornak:t.corrupt.temp", "Dornak:t.corrupt.0", "Dornak:t.lost.0",
                          "Dornak:t.lost.1"})
        db_os_file_remove(p);
    int32_t ref = db_os_file_create("Dornak:t");
    if (ref <= 0)
        return 0;
    db_os_file_write(ref, bytes, static_cast<int32_t>(size));
    db_os_file_close(ref);

    int32_t count = 0;
    T_TrDb* tree = tree_trbd_new("Dornak:", "t", 7, cmp, nullptr, 16, 4, 8, &count);
    if (tree == nullptr) {
        if (tree_trbd_repair("Dornak:", "t", 7, cmp, nullptr, 16, 4, 8) == 0)
            tree_trdb_save_corrupt("Dornak:", "t");
        tree = tree_trbd_new("Dornak:", "t", 7, cmp, nullptr, 16, 4, 8, &count);
    }
    if (tree == nullptr)
        __builtin_trap();  // an open after repair or moving aside must work
    visit_all(tree_root(tree), 0, 10000);
    uint8_t data[8] = {9, 9, 9, 9};
    T_TreeNd* n = tree_new_child(tree_root(tree), data);
    if (n != nullptr)
        tree_move_child(tree_next_child(tree_root(tree), nullptr), n);
    tree_walk(tree, [](T_TreeNd* nd) { return tree_data(nd)[0] != 0x5A; });
    tree_trdb_delete(tree);
    return 0;
}
