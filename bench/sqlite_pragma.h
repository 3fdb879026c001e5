// What a SQLite connection reports for a pragma, for the benchmarks that
// print the settings SQLite ran with.
#pragma once
#include <sqlite3.h>

#include <string>

// The pragma's value as the connection reports it ("?" when it cannot).
inline std::string sqlite_pragma(sqlite3* db, const char* name)
{
    sqlite3_stmt* st = nullptr;
    std::string out = "?";
    if (sqlite3_prepare_v2(db, (std::string("PRAGMA ") + name).c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
}
