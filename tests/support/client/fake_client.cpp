// Recording fake of the client hooks (net/client_calls.h): local-forward
// records are counted and given back at once, or held for the test.
#include "crypto/sec_cbc_cts.h"
#include "net/client_calls.h"
#include "net/pio_streams.h"
#include "tests/support/net/net_fakes.h"

void RFP_I_LocalForward(T_localFwd* lf)
{
    net_fake::note(net_fake::kLocalForward, lf->packet, lf->length, lf->read->address,
                   lf->read->port, lf->client_handle);
    if (!net_fake::hold(lf)) UDP_I_ReturnLF(lf);
}

int32_t RFP_I_Schedule_Maint(int32_t value)
{
    net_fake::note(net_fake::kScheduleMaint, nullptr, 0, 0, 0, 0);
    return value;
}

void RFP_I_ReturnOldReads(uint32_t age_cs)
{
    net_fake::note(net_fake::kReturnOldReads, nullptr, age_cs, 0, 0, 0);
}

int32_t RFP_I_User_PT(int32_t value)
{
    net_fake::note(net_fake::kUserPT, nullptr, 0, 0, 0, 0);
    return value;
}

// The media cipher is the real one; calls are counted as well.
void RFP_I_Encrypt(uint8_t* data, uint32_t length, const uint8_t* key)
{
    net_fake::note(net_fake::kEncrypt, nullptr, length, 0, 0, reinterpret_cast<uintptr_t>(data));
    sec_encrypt(data, static_cast<int32_t>(length), key);
}

void RFP_I_Decrypt(uint8_t* data, uint32_t length, const uint8_t* key)
{
    net_fake::note(net_fake::kDecrypt, nullptr, length, 0, 0, reinterpret_cast<uintptr_t>(data));
    sec_decrypt(data, static_cast<int32_t>(length), key);
}
