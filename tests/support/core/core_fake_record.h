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
