// Chat lines, URLs and the chat status over the local source's first and
// fourth acknowledged-data streams. Main thread.
//
// Chat payload after the engine's 16-byte head:
//  16 u16 type (1 public, 2 private, 4 private with port, 5 enciphered)
//  18 u16 send time (cs, low 16 bits)
//  20 type 2: recipient address u32; types 4/5: address u32, port u16,
//     cipher flag u8 (type 5: 1), 0 u8
//  then the line: length n, n characters, 0, flag byte
// URL payload (type 7): length n, the text, 0.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "addressbook/chat_calls.h"
#include "crypto/party_cipher.h"
#include "media/media_glue.h"
#include "media/media_state.h"
#include "media/media_upper_calls.h"
#include "net/rfp_adt.h"
#include "net/rfp_engine.h"
#include "platform/bytes.h"
#include "platform/messages.h"
#include "session/pending_calls.h"
#include "session/session_actions.h"
#include "session/window_calls.h"
#include "video/upper_calls.h"

// Sends chat lines and URL settings, and takes in what other parties send. An outgoing line gets a
// public, private or enciphered head according to gPrivate_cP, and gChat_seqNum moves on only when
// the engine accepts it. Incoming private lines are matched to their recipient and deciphered in
// place before they join public ones in VT_ReadChat, which shows them and may send them out again
// through VT_WriteChat. URLs pass a scheme check before they reach the browser or a contact's
// question. The URL switches are combined with per-party flags, so changing one refreshes the SAA
// or the requests.
uint16_t gChat_seqNum = 0;
bool gURL_recv = false;

namespace {

constexpr uint8_t kChatStream = 0, kChatPriority = 0x30;
// A line's length is a single byte, hence 255 characters at most.
constexpr uint32_t kLineMax = 255, kEncBytes = 1400;
// One buffer shared by all enciphered lines; the next one overwrites it.
uint8_t gENC_buffer[kEncBytes];

// The text of a received line, cut to its data and terminated.
void line_text(const uint8_t* line, int32_t length, char out[kLineMax + 1])
{
    // The stated length is not taken on its word: a line claiming 200 characters in 11 bytes
    // yields 10. With no data, line[0] is not read and the text is empty.
    uint32_t n = length > 0 ? line[0] : 0;
    if (length < 1) n = 0;
    else if (n > static_cast<uint32_t>(length - 1)) n = static_cast<uint32_t>(length - 1);
    std::memcpy(out, line + 1, n);
    out[n] = 0;
}

// Works in place. On failure or an empty result *length keeps its value, but the line's bytes must
// no longer be used.
bool decipher(uint8_t* line, int32_t* length, const uint8_t key[4])
{
    uint16_t n = static_cast<uint16_t>(*length);
    if (!ENC_QDH_Decrypt(line, &n, key) || n == 0) return false;
    *length = n;
    return true;
}

// A URL's scheme: true for http, https or none (the text then gets
// "http://" in front); every other scheme is refused.
bool url_allowed(const char* url, bool* add_http)
{
    *add_http = false;
    // Only text before the first colon can be a scheme, and it must start with a letter. In
    // "example.com/a:b" the slash rules it out.
    const char* colon = std::strchr(url, ':');
    size_t i = 0;
    bool scheme = colon && colon != url;
    for (const char* c = url; scheme && c < colon; ++c, ++i) {
        const bool alpha = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z');
        if (!(alpha || (i > 0 && ((*c >= '0' && *c <= '9') || *c == '+' || *c == '-' || *c == '.')))) scheme = false;
    }
    // "host:8080/..." is a port, not a scheme.
    if (scheme && colon[1] >= '0' && colon[1] <= '9') scheme = false;
    if (!scheme) {
        *add_http = true;
        return url[0] != 0;
    }
    // Matched by length and without regard to case, so "HTTPS:" passes and "ftp:" does not.
    const size_t n = static_cast<size_t>(colon - url);
    return (n == 4 && strncasecmp(url, "http", 4) == 0) || (n == 5 && strncasecmp(url, "https", 5) == 0);
}

}  // namespace

int32_t VT_WriteChat(const char* text, uint8_t flag)
{
    uint16_t seq = gChat_seqNum;
    // A null text sends a packet with neither head nor line, and leaves gChat_seqNum alone.
    if (!text) return RFP_Ack_WriteADTPacket(gVT_RFP_SPort, nullptr, 0, nullptr, 0, &seq, kChatStream, kChatPriority);
    // Room for the length byte, 255 characters, the 0 and the flag. "hi" becomes 2, 'h', 'i', 0,
    // flag: 5 bytes.
    uint8_t line[kLineMax + 3];
    size_t n = std::strlen(text);
    if (n > kLineMax) n = kLineMax;
    line[0] = static_cast<uint8_t>(n);
    std::memcpy(line + 1, text, n);
    line[n + 1] = 0;
    line[n + 2] = flag;
    uint32_t length = static_cast<uint32_t>(n + 3);
    const uint8_t* data = line;
    uint8_t head[12] = {};
    uint32_t hl = 4, counted;
    be_put16(head + 2, static_cast<uint16_t>(vt_now_cs()));
    T_cP* priv = gPrivate_cP;
    if (!priv) {
        be_put16(head, 1);
        // 16 bytes of engine head plus the 4 of type and time; "hi" counts as 25.
        counted = length + 20;
    } else if (priv->send_cipher_on == 1) {
        be_put16(head, 5);
        be_put32(head + 4, priv->routing_address);
        be_put16(head + 8, priv->routing_port);
        // vt_read_chat_packet drops a type 5 line whose cipher flag is not 1.
        head[10] = 1;
        hl = 12;
        const uint32_t room = gRFP_transmit_packet_size.load(std::memory_order_relaxed);
        // The ciphertext must fit behind both heads. A transmit size of 500 leaves 500 - 16 - 12 =
        // 472; a size too small for the heads gives 0 instead of wrapping round.
        const uint32_t cap = room > kAck_Head + hl ? room - kAck_Head - hl : 0;
        uint16_t len = static_cast<uint16_t>(length);
        ENC_QDH_Encrypt(line, &len, priv->send_key, gENC_buffer, static_cast<uint16_t>(cap < kEncBytes ? cap : kEncBytes));
        // Enciphering can change the length, so it is taken over before the bytes are counted and
        // sent.
        length = len;
        data = gENC_buffer;
        counted = length + 24;
    } else {
        be_put16(head, 2);
        be_put32(head + 4, priv->routing_address);
        hl = 8;
        counted = length + 24;
    }
    if (vt_connected()) VT_BW_BytesSent(static_cast<int32_t>(counted));
    const int32_t code = RFP_Ack_WriteADTPacket(gVT_RFP_SPort, head, hl, data, length, &seq, kChatStream, kChatPriority);
    // The engine may alter seq, so the next number follows the value it handed back; 65535 wraps
    // to 0.
    if (code == 0) gChat_seqNum = static_cast<uint16_t>(seq + 1);
    return code;
}

void VT_ReadChat(uint8_t* data, int32_t length, uint16_t, T_cP* party, int32_t is_private)
{
    if (!party) return;
    if (party->playback && !av_UI_IsChatWindowOpen()) av_UI_ChatWindow_Open();
    char text[kLineMax + 1];
    if (data) {
        line_text(data, length, text);
        av_UI_ChatWindow_AddNewReceivedString(0, 0, party->name, text, is_private ? 0x0100 : 0, 0);
    } else {
        // No data still leaves an entry in the window, an empty one marked 0xFF00.
        av_UI_ChatWindow_AddNewReceivedString(0, 0, party->name, "", 0xFF00, 0);
    }
    party->last_line_private = is_private != 0;
    // text is filled only when there was data, so an empty notice is not reflected.
    if (party->chat_reflected && data) VT_WriteChat(text, 0);
}

// data starts at the recipient address, behind type and time. The caller must pass a party, as it
// is used unchecked.
void vt_read_chat_packet(uint16_t type, uint8_t* data, int32_t length, uint16_t seq, T_cP* party)
{
    if (!party->private_accepted) return;
    if (!data) {
        VT_ReadChat(nullptr, length, seq, party, 1);
        return;
    }
    // Type 2 has just the address; the others add port, cipher flag and a zero byte.
    const int32_t need = type == 2 ? 4 : 8;
    if (length < need) return;
    const uint32_t address = be_get32(data);
    const uint16_t port = type == 2 ? 0 : be_get16(data + 4);
    if (type == 5 && data[6] != 1) return;
    uint8_t* line = data + need;
    int32_t ll = length - need;
    const bool for_me = address == party->dest_address && (type == 2 || port == party->dest_port);
    if (for_me) {
        if (type == 5 && (party->recv_cipher_on != 1 || !decipher(line, &ll, party->recv_key))) return;
        VT_ReadChat(line, ll, seq, party, 1);
        return;
    }
    // Lines for somebody else are shown only from a party that replays everything, and then as an
    // echo naming both ends.
    if (!party->replays_all) return;
    T_cP* other = VT_GetCP_FromRID(address, port);
    // VT_WriteChat enciphers with the recipient's send_key, so a replayed line needs that key and
    // not recv_key.
    if (type == 5 && (!other || other->send_cipher_on != 1 || !decipher(line, &ll, other->send_key))) return;
    char text[kLineMax + 1];
    line_text(line, ll, text);
    av_UI_ChatWindow_PrivateEcho(party->name, other ? other->name : "", text);
}

void VT_Chat_SetStatus(int32_t redraw)
{
    if (!av_UI_IsChatWindowOpen()) return;
    const int32_t status = RFP_Ack_WriteStatus(gVT_RFP_SPort, kChatStream);
    bool requested = false;
    for (T_cP* p = gCPListHead; p; p = p->next)
        if (p->receiver && p->requests_chat) requested = true;
    int32_t code = 0;
    // Having no call or no receiver who wants chat outranks a write error, so code 3 appears only
    // when somebody could be reading.
    if (!vt_connected() || status == 1 || !requested) code = 2;
    else if (status == -3 || status == -4) code = 3;
    av_UI_ChatWindow_SetStatus(code, ess(static_cast<uint32_t>(code)), redraw != 0);
}

int32_t VT_Chat_GetPublicStatus(char* buffer, int32_t size)
{
    if (!buffer || size <= 0) return 0;
    if (gPrivate_cP) {
        std::snprintf(buffer, static_cast<size_t>(size), "Ready, private to %s", gPrivate_cP->name);
        return 1;
    }
    char title[64];
    // The caller has no use for the title, so it is dropped.
    com_chat_public_status(buffer, size, title, sizeof title);
    return 0;
}

// ---- URLs

void VT_ReadURL(const uint8_t* data, int32_t length, uint16_t, T_cP* party)
{
    if (!data || !party || length < 1) return;
    char text[kLineMax + 1];
    line_text(data, length, text);
    bool add_http = false;
    if (!url_allowed(text, &add_http)) return;
    char url[kLineMax + 8];
    std::snprintf(url, sizeof url, "%s%s", add_http ? "http://" : "", text);
    // A recording's push opens only through its contact's question; one
    // without a contact has nobody to ask and is dropped.
    if (party->playback) {
        if (T_Uc* uc = party->cc ? CC_cP_Contact(party) : nullptr) com_user_ft_ask_url(uc, url);
        return;
    }
    ui_browser_navigate(url, 1);
}

void VT_Set_URL_send(bool on)
{
    if (!gLocal_RFP) return;
    gLocal_RFP->url_send = on;
    // The SAA is rebuilt after the flag is stored, so that it announces the new setting.
    VT_RFP_ResetSAA_DT(0);
    for (T_cP* p = gCPListHead; p; p = p->next) av_OS_CP_DrawIndicator(p, 5);
    av_UI_PL_UpdateList(0);
    com_user_screen_send_update(0);
}

bool VT_Get_URL_send() { return gLocal_RFP && gLocal_RFP->url_send; }

void VT_Set_URL_recv(bool on)
{
    gURL_recv = on;
    for (T_cP* p = gCPListHead; p; p = p->next) {
        VT_RFP_SyncREQ_UI(p);
        VT_RFP_ResetREQ_DT(p);
    }
}

bool VT_Get_URL_recv() { return gURL_recv; }

bool VT_Get_URL_send_to(T_cP* party)
{
    // While a private channel is open, only its party counts as a recipient.
    return VT_Get_URL_send() && party && party->requests_urls && (!gPrivate_cP || gPrivate_cP == party);
}

// Both the general switch and the party's own wish must be on.
bool VT_Get_URL_recv_from(T_cP* party) { return gURL_recv && party && party->urls_wanted; }
