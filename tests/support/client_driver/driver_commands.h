// The client driver's commands (see client_driver.cpp). Main thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct T_Uc;

enum { kDriverGoOn = 0, kDriverQuit = 1 };

// Runs one command line; prints its result line.
int driver_command(const std::string& line);
// Work the driver does on every main-loop pass after the core's.
void driver_maint();
// The directory-service commands (driver_uds_commands.cpp): false when the
// words name none of them; else *result is the result line's rest.
bool driver_uds_command(const std::vector<std::string>& words, std::string* result);
// The call set-up commands (driver_cim_commands.cpp), as above; maint
// prints each contact's user-to-user ticket when it comes.
bool driver_cim_command(const std::vector<std::string>& words, std::string* result);
void driver_cim_maint();
// The presence commands (driver_cim_message_commands.cpp), as above.
bool driver_cim_message_command(const std::vector<std::string>& words, std::string* result);
// The calls over the real sessions (driver_session_commands.cpp), as
// above; maint prints what the sessions' neighbours recorded and keeps a
// clock set ahead running.
bool driver_session_command(const std::vector<std::string>& words, std::string* result);
void driver_session_maint();
// The contact of that user name in this user's domain, lent for the
// driver's life; null for a name too long.
T_Uc* driver_contact_of(const std::string& user);
// The media commands over the real media glue and engine
// (driver_media_commands.cpp), as above, with the whole line; maint prints
// what reached the glue's fakes.
bool driver_media_command(const std::string& line, std::string* result);
void driver_media_maint();
// Waits, at most bound_ms, until the engine has run a tick that began after
// the call (its receive-thread work, the player's release among it, then
// saw the clock as it is now); false when the bound passed first.
bool driver_engine_ticks(uint32_t bound_ms);
// eventfd that wakes the main loop: the media glue's wake-up writes it.
extern int g_driver_wake;
// Waits at most ms for a wake-up and takes it.
void driver_wait(int ms);
// File transfer (driver_ft_commands.cpp), as above; maint prints what its windows' fakes recorded.
bool driver_ft_command(const std::vector<std::string>& words, std::string* result);
void driver_ft_maint();
// The place-directory commands (driver_cds_commands.cpp), as above.
bool driver_cds_command(const std::vector<std::string>& words, std::string* result);
// Watched contacts' presence changes as "event online <user> <status>".
void driver_cim_message_maint();
// The address book (driver_ab_commands.cpp): opened once an identity is
// set, closed at quit; its commands as above, with the whole line.
void driver_ab_open();
void driver_ab_close();
void driver_ab_maint();
bool driver_ab_command(const std::string& line, std::string* result);
// The Places tab (driver_places_commands.cpp), as above.
bool driver_places_command(const std::string& line, std::string* result);
// The audio/video messages, chat lines and configuration-document requests
// (driver_avm_commands.cpp), as above, with the whole line; maint prints
// the recorder's and player's calls and the message dialogs shown.
bool driver_avm_command(const std::string& line, std::string* result);
void driver_avm_maint();
// Screen sharing and the peer proxy (driver_screen_commands.cpp), as
// above; maint is the content window's idle pass, close ends saving.
bool driver_screen_command(const std::vector<std::string>& words, std::string* result);
void driver_screen_maint();
void driver_screen_close();
// Recording, playback and export over the real recorder
// (driver_record_commands.cpp), as above; maint prints playback parties,
// the end of playback and a recording that stopped by itself; close ends
// recording and playback at quit.
bool driver_record_command(const std::vector<std::string>& words, std::string* result);
void driver_record_maint();
void driver_record_close();
// Decodable pictures and sound (driver_av_commands.cpp), as above; close
// frees the decoders and pictures. The media taps hand it the tone's
// transmit tick (receive thread: false while the tone is off), a party's
// whole pictures (main thread), decoded for the party's window and a
// running movie export, and sound frames (receive thread), decoded into a
// running export; the self-view shows the latest picture sent (null
// before the first).
struct T_cP;
struct T_VP_Image;
bool driver_av_command(const std::vector<std::string>& words, std::string* result);
void driver_av_close();
bool driver_av_tone_tick();
void driver_av_picture(T_cP* party, const uint8_t* data, uint32_t length, uint16_t stamp, int width, int height);
void driver_av_sound_in(T_cP* party, const uint8_t* data, int32_t length, uint16_t codec, uint16_t stamp);
const T_VP_Image* driver_av_self_view();
