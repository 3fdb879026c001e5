// Fuzzes the tree database's load, validation and repair: any bytes as a
// node file must open, or repair into a file that opens, and every walk
// over the result must end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "db/tree_db.h"
#include "fuzz/db_fuzz_root.h"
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

// With DB_TREE_FUZZ_SEEDS set to a folder, writes node files of trees the
// database made itself there (a few levels, siblings, a moved node), to
// start a corpus from.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* dir = getenv("DB_TREE_FUZZ_SEEDS");
    if (dir == nullptr)
        return 0;
    for (int shape = 0; shape < 3; shape++) {
        const std::string& data = db_fuzz_fresh_root();
        int32_t count = 0;
        T_TrDb* tree = tree_trbd_new("Dornak:", "t", 7, cmp, nullptr, 16, 4, 8, &count);
        if (tree == nullptr)
            return 0;
        T_TreeNd* parent = tree_root(tree);
        for (int i = 0; i < 4 + shape * 6; i++) {
            uint8_t name[8] = {static_cast<uint8_t>('a' + i), static_cast<uint8_t>(shape), 0, 1};
            T_TreeNd* n = tree_new_child(parent, name);
            if (n != nullptr && i % (shape + 2) == 1)
                parent = n;
        }
        if (shape == 2 && parent != tree_root(tree))
            tree_move_child(tree_root(tree), parent);
        tree_trdb_delete(tree);
        std::ifstream in(data + "/t", std::ios::binary);
        std::ofstream out(std::string(dir) + "/tree" + std::to_string(shape), std::ios::binary);
        out << in.rdbuf();
    }
    exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    db_fuzz_fresh_root();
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
