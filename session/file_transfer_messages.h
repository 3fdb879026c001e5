// File messages in chat: the offer and status texts, their parser, the chat
// file item, offering an item by message, a received or replayed offer, and
// a click on a file line. Main thread.
#pragma once
#include <cstdint>

struct T_Uc;

// The status text of an item (received table by receive-log status, sent
// table by sent-state status); its length + 1, or 0 when the status has no
// text.
int32_t com_user_ft_message_text(bool sent, uint8_t status, uint32_t id, uint8_t type, const char* name, uint32_t kb,
                                 char* out, int32_t size);
// Name (at most 63 characters, out holds 64) and KB of a file message.
bool com_user_ft_message_parse_fn(const char* text, int32_t length, char* out_name, uint32_t* out_kb);
// The type letter of "{ID=<id>,<type>", or 0.
uint8_t com_user_ft_parse_message_type(const char* text, int32_t length, uint32_t* out_id);
// Id, type (a short ".jpg" file becomes 'P'), name and KB; false when the
// text is no file message.
bool com_user_ft_message_parse_id(const char* text, int32_t length, uint32_t* out_id, uint8_t* out_type,
                                  char* out_name, uint32_t* out_kb);
// The chat file item in the module's buffer (its first two bytes its length).
const uint8_t* com_user_ft_get_cfi(T_Uc* uc, uint8_t status, bool received, uint32_t archive, const char* name,
                                   uint32_t id, uint8_t type, uint32_t kb);
// Offers the file or folder at path to uc by message; 1 when sent.
// archive (when given) receives the archive id of the offer's chat line.
int32_t com_user_ft_message_uc(T_Uc* uc, uint8_t type, const char* path, uint32_t* archive = nullptr);
// The file-message handling with the missing flag of a complete item whose
// file is gone.
int32_t com_user_ft_message_recv(int32_t mode, int32_t flags, T_Uc* uc, uint32_t archive_id, const char* text,
                                 int32_t length, uint32_t time, uint32_t* out_id, int32_t* out_missing);
// A click on an item's chat line (from_peer: the contact offered it);
// options: the click was on the line's options link, which opens the
// item's options dialog instead of acting on the item.
void com_user_ft_message_click(T_Uc* uc, uint32_t id, uint8_t type, const char* line, bool from_peer,
                               bool options = false);
struct T_Cmh;
// An incoming audio/video or photo offer (1 when it was one) and an
// extension-channel message (1 when consumed).
int32_t ft_message_recv_av(T_Uc* uc, const T_Cmh* cmh, const char* text, int32_t length);
int32_t ft_xchannel_recv(T_Uc* uc, const char* text, int32_t length, int32_t check_only);

// Extension channels. A handler is called with phase 0 when an offer on
// its channel arrives (0 refuses it) and phase 1 with the received path when
// the item completes.
using T_FtXChannelHandler = int32_t (*)(int32_t phase, const char* user, const char* name, uint32_t kb, uint32_t id);
constexpr int32_t kFtXChannelFlags = 0x184;
// The channel code of a file message's tag as a big-endian word (0: not a
// channel message) and, when there is one, the id.
uint32_t com_user_ft_xchannel_id(const char* text, int32_t length, uint32_t* out_id);
T_FtXChannelHandler com_user_ft_xchannel_notify(uint32_t code);
void com_user_ft_xchannel_complete(T_Uc* uc, uint32_t code, const char* name, uint32_t kb, uint32_t id);
void com_user_ft_messages_shutdown();
