// Opening web addresses in the user's browser. Addresses come from the
// message table, and servers and peers push them, so only web addresses pass:
// every byte printable ASCII (no control characters, no raw high bytes, so no
// bidirectional overrides); a text starting "www." gets "http://" in front
// (chat links are found by that prefix); otherwise the scheme must be http,
// https, ftp or mailto (in any case) with something after its ":", or the
// text is exactly "about:blank". Everything else, "file:" above all (received
// files open through their own permission rule), is refused. Main thread.
#pragma once
#include <cstdint>

// True when com_open_url would hand the address to the opener (the rule
// above); text that shows an address, such as a chat link, is marked
// clickable only then.
bool com_url_openable(const char* url);
// 0 when the opener was started; -1 when the address was refused; else the
// system's error.
int32_t com_open_url(const char* url);
// Opens "about:blank" first, then the address, so the page shows in a fresh
// browser window; the result is that of the address.
int32_t com_open_url_new(const char* url);
// Does nothing; returns its argument.
const char* com_os_execute(const char* command);
