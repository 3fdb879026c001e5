// Reads a whole recording back through the reader and lists it, one line
// per item: "H 132" the header, "R 14 [2,43]" a record (with the types of
// the statements a statement record holds), "E 500 12" a packet entry
// (recording time, bytes), "X 0" an escape entry, "!" a reading error. The
// recorder's tests compare these lists with what they expect.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct T_AvfParty;

namespace record_fake {

struct Dump {
    std::vector<std::string> lines;
    std::vector<std::vector<uint8_t>> packets;    // the entries' packets in order
    std::vector<std::vector<uint8_t>> statements; // the statement records in order
    std::vector<T_AvfParty> parties;             // one per section
    uint32_t duration = 0;                       // of the information record
    uint32_t bytes = 0;
};

std::vector<uint8_t> file_bytes(const char* colon_path);
Dump dump_recording(const std::vector<uint8_t>& bytes);

}  // namespace record_fake
