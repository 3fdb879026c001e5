// Mac Roman, the program's character set, and UTF-8 at the edges where text
// meets the desktop (window titles, controls, clipboard, dropped text, file
// names picked by the user). Every byte 0x00-0xFF has one Unicode form, so
// Mac Roman -> UTF-8 -> Mac Roman gives back the same bytes; a character
// with no Mac Roman form is reported, never guessed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The Unicode code point of a Mac Roman byte.
uint32_t mac_roman_to_unicode(uint8_t c);
// The Mac Roman byte of a code point; -1 when it has none.
int mac_roman_from_unicode(uint32_t cp);

std::string mac_roman_to_utf8(const uint8_t* text, size_t len);
// Converts UTF-8 to Mac Roman. Characters with no Mac Roman form (and
// malformed UTF-8) are left out and counted in *dropped when given.
std::string mac_roman_from_utf8(const std::string& utf8, size_t* dropped = nullptr);
