// Connected parties (T_cP, video/party.h): the per-party state behind one
// party window. The records come from a fixed pool of 32 and sit on one
// list, newest first. A closed record is not returned at once: it goes on
// the deferred-delete list and is disposed at the end of the idle pass, so
// an event or media callback queued in the same pass still finds it whole.
// Main thread only.
#pragma once
#include <cstdint>

#include "video/party.h"

constexpr int32_t kCPPoolSize = 32;

extern T_cP* gCPListTail;

void av_CM_cP_Initialize();
void av_CM_cP_Shutdown();
// A record from the pool with its defaults, or null when the pool is empty.
T_cP* av_CM_cP_OpenCP();
T_cP* av_CM_cP_New();
void av_CM_cP_InitializeFields(T_cP* party);
// Ends the party (window, audio, video, its CC's link) and queues it for
// disposal; returns null.
T_cP* av_CM_cP_CloseCP(T_cP* party);
void av_CM_cP_RemoveCP(T_cP* party);
void av_CM_cP_DisposeCP(T_cP* party);
// The last step of each idle pass.
void av_CM_cP_DoDeleteQueue();
