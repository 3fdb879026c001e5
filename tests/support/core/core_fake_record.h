// The one-line recorder every fake of the core's neighbours shares
// (core_fakes.h): the call's name and its key arguments, appended to
// core_fake::calls and shown to core_fake::on_call. Fake libraries only.
#pragma once
#include <string>
#include <type_traits>

#include "core/uc_calls.h"
#include "tests/support/core/core_fakes.h"

namespace core_fake {

inline std::string arg(const char* s) { return s ? (s[0] ? s : "\"\"") : "-"; }
inline std::string arg(const T_Uc* uc) { return uc ? std::string(uc->uid.name.name) : "-"; }
inline std::string arg(const void* p) { return p ? "obj" : "-"; }
// A logon reaching one of the faked logon handlers (1 the directory, 2
// presence, 4 the place directory, 5 a peer): recorded in logons and
// answered as logon_result and logon_reply say.
int32_t logon(int service, T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, const uint8_t* end, uint8_t* reply,
              uint32_t* reply_length);

template <class T>
inline std::string arg(T v) requires std::is_integral_v<T> { return std::to_string(v); }

template <class... A>
inline void rec(const char* name, A... args)
{
    std::string line = name;
    ((line += " " + arg(args)), ...);
    calls.push_back(line);
    if (on_call) on_call(line);
}

}  // namespace core_fake
