// Which opener a document handed to the program goes to, by its Finder type
// (0 when it has none) and else by the extension of its name. Split from
// the dispatch so a caller that cannot reach the player yet can still route
// the other documents. No state.
#pragma once
#include <cstdint>

enum : int32_t {
    kDocKindNone = 0,
    kDocKindBook = 1,      // bookmark, configuration or logon document, or a recording by its first byte
    kDocKindPlay = 2,      // a recording of the second kind, straight to the player
};

int32_t av_File_DocumentKind(uint32_t type, const char* name);
