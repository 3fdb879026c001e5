// Short, safe texts for log lines: fs8 turns an outside text (a name, a
// domain, a file name) into one the log formatter prints as it stands, and
// com_format_ep writes an endpoint as "a.b.c.d:port". Both return rotating
// buffers that stay valid for the next 8 (fs8) or 4 (com_format_ep) calls,
// enough for one log line.
#pragma once
#include "platform/endpoint.h"
#include "platform/log_safe.h"

const char* com_format_ep(const T_TtpEp* ep);
