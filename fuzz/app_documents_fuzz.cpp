// The readers of logon documents and of "config.dkm" on any text, as a
// document handed to the program (or received into the data folder) may
// hold it: every field stays within its buffer and NUL-terminated, numbers
// stay within what they set, and a document opened from the data folder
// asks before it acts (answered by the input's first byte) and leaves a
// pending logon only when the answer was yes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/shell/documents.h"
#include "platform/log.h"

namespace {

bool g_answer = false;
int g_asked = 0;

bool confirm(const std::string& text)
{
    if (text.empty()) abort();
    g_asked++;
    return g_answer;
}

void terminated(const char* s, size_t size)
{
    if (strnlen(s, size) == size) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        log_set_sink([](int32_t, const unsigned char*) {});
        av_BM_SetConfirm(confirm);
        return true;
    }();
    (void)ready;
    if (size == 0 || size > kBookReadMax) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    const int32_t n = static_cast<int32_t>(size);

    char domain[256], user[256], password[256];
    uint8_t kind = 99;
    uint32_t wait = 0;
    T_BookRequests r;
    av_BM_Parse_New(text, n, domain, user, password, &kind, &wait, &r);
    terminated(domain, sizeof domain);
    terminated(user, sizeof user);
    terminated(password, sizeof password);
    if (kind != 0 && kind != 3 && kind != 4 && kind != 5 && kind != 6) abort();
    if (wait > INT32_MAX || r.ppx_kbps < -1) abort();

    T_BMConfig c;
    memset(&c, 0x5A, sizeof c);
    av_BM_Parse_cfg(text, n, &c);
    terminated(c.ppx_local_pass, sizeof c.ppx_local_pass);
    terminated(c.ppx_remote_user, sizeof c.ppx_remote_user);
    terminated(c.ppx_remote_pass, sizeof c.ppx_remote_pass);
    if (c.ka_seconds % 60 != 0 || c.ka_seconds > INT32_MAX || c.ppx_kbps > INT32_MAX) abort();

    // Opened from the data folder: asked first (logon documents only).
    av_BM_ClearPending();
    g_answer = data[size - 1] & 1;
    g_asked = 0;
    av_BM_Open_Bytes(text, n, true);
    const bool logon_document = data[0] == 's';
    if (g_asked != (logon_document ? 1 : 0)) abort();
    const T_RegConfig* pending = av_BM_PendingLogon();
    if (pending != nullptr) {
        if (!logon_document || !g_answer || (kind != 3 && kind != 4 && kind != 5)) abort();
        terminated(pending->domain, sizeof pending->domain);
        terminated(pending->user, sizeof pending->user);
        terminated(pending->password, sizeof pending->password);
    }
    av_BM_ClearPending();
    return 0;
}
