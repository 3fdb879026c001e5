// Keeping a database file that the open or a repair is about to replace
// when what replaces it may hold less: a header that does not fit the file,
// records refused at load, a tree rebuilt from damage. The file is kept
// under the first free "<base>.lost.N" (N from 0 to 99), a name that no
// open or repair ever overwrites or removes, so damage met twice still
// leaves the first damaged file. Main thread only; no state.
#pragma once
#include <cstdint>

// Highest number of a kept file: with every name up to it taken, nothing
// more is kept and the caller leaves its files alone.
inline constexpr int kDbKeptMax = 99;

// Copies from (or, with move, renames it) to the first free "<base>.lost.N";
// kept receives that name (max + 1 bytes). 1 done; 0 when every name is
// taken or the copy or rename fails (from is then as it was).
[[nodiscard]] int32_t db_keep_file(const char* base, const char* from, bool move, char* kept,
                                   int32_t max);
