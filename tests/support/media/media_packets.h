// Packets a recorded peer sends the media glue, built field by field as the
// engine would hand them over, and a small fixture with the glue started on
// the tap (media_world.h), a fake clock and connected parties.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "media/media_glue.h"
#include "media/media_state.h"
#include "session/cc_records.h"
#include "tests/support/media/media_world.h"

namespace media_world {

constexpr uint32_t kLocalAddr = 0x7F000001, kPeerAddr = 0x0A000002, kPeer2Addr = 0x0A000003;
constexpr uint16_t kLocalPort = 9940, kPeerPort = 9950, kPeer2Port = 9960;
constexpr uint32_t kLocalSac = 0x5AC5AC, kPeerSac = 0x77;

struct Recipient {
    uint8_t length;  // bytes of the block (12 normally)
    uint8_t flags;
    uint16_t port;
    uint32_t address;
    uint32_t mask;
};

// A REQ for the local source with its recipient blocks.
std::vector<uint8_t> make_req(uint32_t ac, uint32_t mask, const std::vector<Recipient>& blocks, uint16_t kbps = 1500,
                              uint8_t fps_nibble = 0);
// An SAA of a party's source with the given flags byte and extension blocks.
std::vector<uint8_t> make_saa(uint32_t s_addr, uint16_t s_port, uint32_t ac, uint32_t mask, uint8_t flags,
                              const std::vector<uint8_t>& ext = {});
// An acknowledged-data packet: payload type, second word, payload; pad
// counts the zero bytes the payload was padded with; lost: the engine's bare
// 16-byte mark of a packet lost for good on the stream.
std::vector<uint8_t> make_adt(uint16_t type, uint16_t seq, uint16_t w, const std::vector<uint8_t>& payload,
                              uint8_t stream = 0);
std::vector<uint8_t> make_lost_adt(uint16_t seq, uint8_t stream);
std::vector<uint8_t> make_err(uint8_t code, uint32_t s_addr, uint16_t s_port);
std::vector<uint8_t> make_rca(uint32_t ac, uint16_t s_port);
// A chat line as the line format has it: length, text, 0, flag.
std::vector<uint8_t> chat_line(const std::string& text);
// The acknowledged-data packet the engine delivers for one recorded write.
std::vector<uint8_t> adt_of(const AdtWrite& w);

// The glue on the tap, connected, with a fake clock.
class MediaFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A connected party whose source is (address, port).
    T_cP* add_party(uint32_t address, uint16_t port, uint32_t sac = kPeerSac, uint16_t build = 200);
    void advance_cs(uint32_t cs);
    // Open reception, let its first SAA in and run the delayed set-up.
    void bring_up(T_cP* party, uint32_t offered_mask);
    // The local source's first request, making the party a receiver.
    void first_request(T_cP* party, uint32_t mask);

private:
    struct Party {
        T_cP cp{};
        T_CC cc{};
    };
    std::vector<std::unique_ptr<Party>> parties_;
};

}  // namespace media_world
