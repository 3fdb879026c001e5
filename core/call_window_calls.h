// Calls of the core up into the call and conference windows' chat output.
// Main thread; the windows define them.
#pragma once
#include <cstdint>

// -1 closes the public tab's log and deletes every private chat output
// (tabs 1 to 7); 1 to 7 that tab alone.
void av_UI_ChatOutputDelete(int32_t tab);
// The chat tab bound to the node, or -1.
int32_t av_UI_ChatOutputFromNodeID(uint32_t node_id);
// A private chat tab for the node: its index, or 0 when none is free.
int32_t av_UI_ChatOutputNew(const char* title, uint32_t node_id, const void* none);
bool av_UI_ChatReady();
void av_UI_ChatWindow_Navigate(const char* url, int32_t value);
