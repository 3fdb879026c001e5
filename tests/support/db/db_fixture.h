// Shared pieces of the database tests: a small record layout (key word,
// value word, filler) with its key function, whole-file helpers over the
// file layer, and a reopen-and-collect helper that reads every live record
// back through the index. Test programs of db/ only.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "db/record_db.h"

inline constexpr uint32_t kTestRecordSize = 16;

// Record: key (u32) | value (u32) | 8 bytes derived from both.
void test_record(uint8_t* out, uint32_t key, uint32_t value);
// 1 when the filler matches key and value (the record is not damaged).
bool test_record_sound(const uint8_t* rec);
int32_t test_key_fn(const uint8_t* data, uint32_t* key, int32_t n);

T_Dbh* test_open(const char* name, uint32_t record_size = kTestRecordSize,
                 uint32_t version = 1, T_DbVisitFn visit = nullptr);

// key -> value of every live record, read through a fresh walk of the
// file; sets *damaged when a record is not sound.
std::map<uint32_t, uint32_t> test_collect(T_Dbh* dbh, bool* damaged);

// Bits to flip in a stored word that a load reads: the low ones (small
// values, slot numbers), both sides of the 1 MiB bound on sizes and of the
// tree's slot bits, and the top ones (flags).
inline constexpr uint32_t kTestFlipBits[] = {0, 1, 2, 3, 4, 5, 9, 17, 19, 20, 21, 30, 31};

std::string test_read_file(const char* path);   // "<missing>" when absent
void test_write_file(const char* path, const std::string& bytes);
bool test_exists(const char* path);
