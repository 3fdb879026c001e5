// The recording fake of everything the settings dialogs call below them
// (the core's "net_settings", the address book, the peer sessions, the
// media layer, video, audio and the recorder) and of the self-view's
// record buttons above them. Each call is one line of `calls`, its name and
// arguments; the answers are the fields below. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace settings_fake {

extern std::vector<std::string> calls;
// Lines that begin with the name followed by a blank or the end.
int count(const std::string& name);
std::string last(const std::string& name);
// The names of the lines, in order, that begin with one of the prefixes.
std::vector<std::string> names(const std::vector<std::string>& prefixes);

// Answers.
extern uint32_t ns_send, ns_recv;       // com_ns_read
extern uint16_t ns_port;
extern int32_t accept_no_pin, show_pin, avms;
extern bool encrypt;
extern bool high_res, high_res_allowed;  // VP_HighRes_Get gives high_res && allowed
extern int32_t color_mode;
extern int32_t au_rate[2], au_channels[2], au_quality[2];
extern uint32_t record_rate, record_size;
extern int32_t hide_address;
// gLocal_RFP's allow-recording byte as the record buttons were redrawn.
extern int32_t record_allowed_at_redraw;

void reset();
// Records one line (the fakes' own use).
void add(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace settings_fake
