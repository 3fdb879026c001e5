// The party window's colour icons: buttons and indicators 16 x 16 (a
// state's colours on one shape), the private level bar 32 x 9 and
// the disabled collapsor; drawn in text for the host's icon resources. Written by
// tools/party-icons.py; edit that and run it again.
#include "windows/party_res.h"

namespace {

// Holds each icon as static data in two halves: rows of text in which a letter stands for one
// pixel, and small palettes that give each letter a colour. k_art joins one shape with one palette
// and its size, so a shape drawn once serves several icons. Code outside reaches the art only
// through kCPIconIds, kCPIconCount and kCPIconArt at the end: find an id's position in the first,
// then use the same position in the art. Nothing here runs or allocates, and the id list and k_art
// must keep the same length and order.
const char* const k_rows_132[] = {
    "dddddddddddddddd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dcbbbbbbbbbbbbcd",
    "dcbaaaaaaaaaabcd",
    "dcbabbbbbbbbabcd",
    "dcbaaaaaaaaaabcd",
    "dcbabbbbbbaaabcd",
    "dcbaaaaaaaaaabcd",
    "dcbbbbbbbbbbbbcd",
    "dcccaacccccccccd",
    "dcccaacccccccccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dddddddddddddddd",
};
// Shared by ids 134, 187, 3105, 3107 and 3200, so moving a pixel here changes all five. The wedge
// at the right of the box is drawn in 'a', the letter that also fills the box, so both take the
// same colour.
const char* const k_rows_134[] = {
    "dddddddddddddddd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dcbbbbbbbbaccccd",
    "dcbaaaaaabaacccd",
    "dcbaaaaaabaaaccd",
    "dcbaaaaaabaaaacd",
    "dcbaaaaaabaaaccd",
    "dcbaaaaaabaacccd",
    "dcbbbbbbbbaccccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dddddddddddddddd",
};
// Ids 144, 186, 3115, 3117 and 3210 use this shape. The five single 'b' pixels at the right, on
// every second row from 4 to 12, take their colour apart from the 'a' body.
const char* const k_rows_144[] = {
    "dddddddddddddddd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dcccccaccccccccd",
    "dcccccaaccccbccd",
    "dcccccaaaccccccd",
    "dccaaaaaaacccbcd",
    "dccaaaaaaaaccccd",
    "dccaaaaaaaaacbcd",
    "dccaaaaaaaaccccd",
    "dcccccaaaacccbcd",
    "dcccccaaaccccccd",
    "dcccccaaccccbccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dddddddddddddddd",
};
// A filled disc in 'a' alone, with no 'b' pixel. Ids 169, 170 and 199 therefore differ only where
// their palettes differ in 'a', 'c' or 'd'.
const char* const k_rows_169[] = {
    "dddddddddddddddd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dcccccccaccccccd",
    "dcccccaaaaaccccd",
    "dccccaaaaaaacccd",
    "dccccaaaaaaacccd",
    "dcccaaaaaaaaaccd",
    "dccccaaaaaaacccd",
    "dccccaaaaaaacccd",
    "dcccccaaaaaccccd",
    "dcccccccaccccccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dddddddddddddddd",
};
// The single 'b' in row 6 is a hole in the 'a' shape; it stays black in both palettes used here,
// 205 and 210, while the shape around it changes colour.
const char* const k_rows_205[] = {
    "dddddddddddddddd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dcccccaccccccccd",
    "dcccaaaaaccccccd",
    "dcccaaaaaccccccd",
    "dccaaabaaaaaaacd",
    "dcccaaaaaaaaaacd",
    "dcccaaaaaccacacd",
    "dcccccaccccacacd",
    "dccccccccccacccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dddddddddddddddd",
};
// The outline and the two pixels in the middle of the body are 'b', the filling is 'a'. The upper
// arch encloses 'c', so the face of the button shows through it and follows the palette when the
// face darkens in 212.
const char* const k_rows_211[] = {
    "dddddddddddddddd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dccccbbbbbbccccd",
    "dccccbccccbccccd",
    "dccccbccccbccccd",
    "dccccbccccbccccd",
    "dccbbbbbbbbbbccd",
    "dccbaaaaaaaabccd",
    "dccbaaaabaaabccd",
    "dccbaaaabaaabccd",
    "dccbaaaaaaaabccd",
    "dccbbbbbbbbbbccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dddddddddddddddd",
};
// Drawn in 'a' only, straight on the face. This shape and the next two each serve two ids that lie
// three apart: 235 with 238, 236 with 239, 237 with 240.
const char* const k_rows_235[] = {
    "dddddddddddddddd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dcccccccccccaccd",
    "dccccccccccaaccd",
    "dcccccccccaacccd",
    "dccacccccaaccccd",
    "dccaacccaacccccd",
    "dcccaacaaccccccd",
    "dccccaaacccccccd",
    "dcccccaccccccccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dddddddddddddddd",
};
// Here the disc is 'a' and the bar across it 'b', so the palette's main colour fills the disc. In
// k_rows_237 the two letters swap roles.
const char* const k_rows_236[] = {
    "dddddddddddddddd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dcccccccaccccccd",
    "dccccaaaaaaacccd",
    "dcccaaaaaaaaaccd",
    "dcccaaaaaaaaaccd",
    "dcccabbbbbbaaccd",
    "dccaabbbbbbaaacd",
    "dcccaaaaaaaaaccd",
    "dcccaaaaaaaaaccd",
    "dcccaaaaaaaaaccd",
    "dccccaaaaaaacccd",
    "dcccccccaccccccd",
    "dccccccccccccccd",
    "dddddddddddddddd",
};
// The disc is 'b' and the mark inside it 'a', the reverse of k_rows_236. With 'b' at zero in
// palettes 237 and 240, the disc is black and only the inner mark carries the colour.
const char* const k_rows_237[] = {
    "dddddddddddddddd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dcccccccbccccccd",
    "dccccbbbbbbbcccd",
    "dcccbbbbabbbbccd",
    "dcccbbaaaabbbccd",
    "dcccbbaaababbccd",
    "dccbbaaabaaabbcd",
    "dcccbbabaaabbccd",
    "dcccbbbaaaabbccd",
    "dcccbbbbabbbbccd",
    "dccccbbbbbbbcccd",
    "dcccccccbccccccd",
    "dccccccccccccccd",
    "dddddddddddddddd",
};
// Six ids, 273 to 278, share this shape, the most in a consecutive run. The two short 'b' lines
// inside have the colour of the outline, so they cannot be recoloured separately.
const char* const k_rows_273[] = {
    "dddddddddddddddd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dcccbbbbbbbbcccd",
    "dcccbaaaaaabcccd",
    "dcccbaaaaaabcccd",
    "dcccbabbbbabcccd",
    "dcccbaaaaaabcccd",
    "dcccbaaaaaabcccd",
    "dcccbabbbbabcccd",
    "dcccbaaaaaabcccd",
    "dcccbaaaaaabcccd",
    "dcccbbbbbbbbcccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dddddddddddddddd",
};
// The exact left-to-right mirror of k_rows_307: row 4 has 'a' at columns 4, 5 and 11 here, and at
// 4, 10 and 11 there. A change to one needs the mirrored change in the other to keep the pair
// matched.
const char* const k_rows_300[] = {
    "dddddddddddddddd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dcccaacccccacccd",
    "dcccaaccccaacccd",
    "dcccaacccaaacccd",
    "dcccaaccaaaacccd",
    "dcccaaccaaaacccd",
    "dcccaacccaaacccd",
    "dcccaaccccaacccd",
    "dcccaacccccacccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dddddddddddddddd",
};
// A wedge whose rows grow from one pixel to five and shrink again: 1, 2, 3, 4, 5, 5, 4, 3, 2, 1.
// Ids 303 to 306 use it, and since it has no 'b', their palettes show only through 'a', 'c' and
// 'd'.
const char* const k_rows_303[] = {
    "dddddddddddddddd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dccccacccccccccd",
    "dccccaaccccccccd",
    "dccccaaacccccccd",
    "dccccaaaaccccccd",
    "dccccaaaaacccccd",
    "dccccaaaaacccccd",
    "dccccaaaaccccccd",
    "dccccaaacccccccd",
    "dccccaaccccccccd",
    "dccccacccccccccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dddddddddddddddd",
};
// Mirror of k_rows_300, with the upright bar now at columns 10 and 11 and the wedge pointing to it
// from the left. Ids 307 to 309 take it with the same three colour sets that 300 to 302 use.
const char* const k_rows_307[] = {
    "dddddddddddddddd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dcccacccccaacccd",
    "dcccaaccccaacccd",
    "dcccaaacccaacccd",
    "dcccaaaaccaacccd",
    "dcccaaaaccaacccd",
    "dcccaaacccaacccd",
    "dcccaaccccaacccd",
    "dcccacccccaacccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dddddddddddddddd",
};
// The 'b' diamond in the lower right corner is a second colour and not an outline. Its rows 10 to
// 14 are 1, 3, 5, 3 and 1 pixels wide, and the widest reaches column 14, right against the 'd'
// edge. Row 10 holds both the last of the 'a' body and the tip of the diamond.
const char* const k_rows_310[] = {
    "dddddddddddddddd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dcaaaaaaaacccccd",
    "dcaaaaaaaaaccccd",
    "dcaaaaaaaaaacccd",
    "dcaaaaaaaaaacccd",
    "dcaaaaaaaaaccccd",
    "dcaaaaaaaaccbccd",
    "dccccccccccbbbcd",
    "dcccccccccbbbbbd",
    "dccccccccccbbbcd",
    "dcccccccccccbccd",
    "dddddddddddddddd",
};
// Carries the same diamond on the same pixels as k_rows_310, so the two icons match in their lower
// right corner. The 'a' stem runs down to row 12, beside the diamond, with one column of 'c'
// between them at the widest row.
const char* const k_rows_312[] = {
    "dddddddddddddddd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dcccccaaaacccccd",
    "dcccccaaaacccccd",
    "dcccccaaaacccccd",
    "dcccccaaaacccccd",
    "dcccccaaaacccccd",
    "dcccccaaaacccccd",
    "dcccccaaaacccccd",
    "dccccccaacccbccd",
    "dccccccaaccbbbcd",
    "dccccccaacbbbbbd",
    "dccccccccccbbbcd",
    "dcccccccccccbccd",
    "dddddddddddddddd",
};
// The wedge to the right of the box is 'b', like the outline. In k_rows_134 the similar wedge is
// 'a', so there it follows the main colour and here it stays with the outline.
const char* const k_rows_314[] = {
    "dddddddddddddddd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dcccbbbbbbbccccd",
    "dcccbaaaaabccccd",
    "dcccbaaaaabccccd",
    "dcccbaaaaabbcccd",
    "dcccbaaaaabbbccd",
    "dcccbaaaaabbbbcd",
    "dcccbaaaaabbbccd",
    "dcccbaaaaabbcccd",
    "dcccbaaaaabccccd",
    "dcccbbbbbbbccccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dddddddddddddddd",
};
// The diagonals inside the box are 'b' and meet in the middle of row 9. Three ids use it, and they
// are not consecutive: 316, 317 and 320.
const char* const k_rows_316[] = {
    "dddddddddddddddd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dcbbbbbbbbbbbbcd",
    "dcbbaaaaaaaabbcd",
    "dcbabaaaaaababcd",
    "dcbaabaaaabaabcd",
    "dcbaaabaabaaabcd",
    "dcbaaaabbaaaabcd",
    "dcbaaaaaaaaaabcd",
    "dcbbbbbbbbbbbbcd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dddddddddddddddd",
};
// Only the top bar has an outline; the stem below it is plain 'a' on the face. Ids 318, 319 and
// 321 share it.
const char* const k_rows_318[] = {
    "dddddddddddddddd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dccbbbbbbbbbbccd",
    "dccbaaaaaaaabccd",
    "dccbbbbbbbbbbccd",
    "dcccccaaaacccccd",
    "dcccccaaaacccccd",
    "dcccccaaaacccccd",
    "dcccccaaaacccccd",
    "dcccccaaaacccccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dddddddddddddddd",
};
// A triangle pointing down, 10, 8, 6, 4 and 2 pixels wide, without the 'd' edge and 'c' face of
// the other 16 x 16 shapes. The dot has no entry in k_pal_1008, so those pixels have no colour in
// this table. Only 'a' is drawn.
const char* const k_rows_1008[] = {
    "................",
    "................",
    "................",
    "................",
    "................",
    "................",
    "...aaaaaaaaaa...",
    "....aaaaaaaa....",
    ".....aaaaaa.....",
    "......aaaa......",
    ".......aa.......",
    "................",
    "................",
    "................",
    "................",
    "................",
};
// Nine equal rows of 32: 20 of 'a', 7 of 'b' and 5 of 'c'. The letters mean three bands here, so
// 'c' is not a button face as it is in the framed shapes. A row of any other length would disagree
// with the width of 32 given in k_art.
const char* const k_rows_1404[] = {
    "aaaaaaaaaaaaaaaaaaaabbbbbbbccccc",
    "aaaaaaaaaaaaaaaaaaaabbbbbbbccccc",
    "aaaaaaaaaaaaaaaaaaaabbbbbbbccccc",
    "aaaaaaaaaaaaaaaaaaaabbbbbbbccccc",
    "aaaaaaaaaaaaaaaaaaaabbbbbbbccccc",
    "aaaaaaaaaaaaaaaaaaaabbbbbbbccccc",
    "aaaaaaaaaaaaaaaaaaaabbbbbbbccccc",
    "aaaaaaaaaaaaaaaaaaaabbbbbbbccccc",
    "aaaaaaaaaaaaaaaaaaaabbbbbbbccccc",
};
// A small box set in the lower left of a larger one, sharing its left and bottom lines, with a 3 x
// 3 inside. Both insides are 'a', so they always have one colour. Ids 3203 to 3206 use it.
const char* const k_rows_3203[] = {
    "dddddddddddddddd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dccbbbbbbbbbbccd",
    "dccbaaaaaaaabccd",
    "dccbaaaaaaaabccd",
    "dccbaaaaaaaabccd",
    "dccbaaaaaaaabccd",
    "dccbbbbbaaaabccd",
    "dccbaaabaaaabccd",
    "dccbaaabaaaabccd",
    "dccbaaabaaaabccd",
    "dccbbbbbbbbbbccd",
    "dccccccccccccccd",
    "dccccccccccccccd",
    "dddddddddddddddd",
};
// Each entry maps a letter to three 16-bit channel values, made here by repeating a byte: 0xDD
// becomes 0xDDDD. The last entry has key 0, which no row uses. k_art passes no palette length, so
// that entry has to stay last as the end mark. In the framed shapes 'c' is the face and 'd' the
// one-pixel edge.
const UiIconColor k_pal_132[] = {{'a', {0xDDDD, 0x2222, 0x2222}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
// The pale set: all four letters are greys, and 'a' equals 'd', so the body is as light as the
// edge. The same values return in 199, 213, 278, 302, 305, 309, 320, 321, 3107 and 3117; change
// them together to keep those icons alike.
const UiIconColor k_pal_133[] = {{'a', {0xBBBB, 0xBBBB, 0xBBBB}}, {'b', {0x8888, 0x8888, 0x8888}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0xBBBB, 0xBBBB, 0xBBBB}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_134[] = {{'a', {0xDDDD, 0x2222, 0x2222}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_144[] = {{'a', {0xDDDD, 0x2222, 0x2222}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_169[] = {{'a', {0xDDDD, 0x2222, 0x2222}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
// Same values as k_pal_169 on the same shape, so ids 169 and 170 give the same picture. Each id
// still has its own palette, so one can be recoloured without the other.
const UiIconColor k_pal_170[] = {{'a', {0xDDDD, 0x2222, 0x2222}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
// Only 'a' turns grey here; outline, face and edge keep the values of k_pal_132. That sets it
// apart from the pale set of k_pal_133, where the outline and edge fade as well.
const UiIconColor k_pal_180[] = {{'a', {0x8888, 0x8888, 0x8888}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_181[] = {{'a', {0x2222, 0x9999, 0x2222}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
// Equal to k_pal_180, and both go with k_rows_132, so ids 180 and 182 look the same.
const UiIconColor k_pal_182[] = {{'a', {0x8888, 0x8888, 0x8888}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_186[] = {{'a', {0x8888, 0x8888, 0x8888}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_187[] = {{'a', {0x8888, 0x8888, 0x8888}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_199[] = {{'a', {0xBBBB, 0xBBBB, 0xBBBB}}, {'b', {0x8888, 0x8888, 0x8888}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0xBBBB, 0xBBBB, 0xBBBB}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_205[] = {{'a', {0x2222, 0x9999, 0x2222}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_210[] = {{'a', {0x8888, 0x8888, 0x8888}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_211[] = {{'a', {0x2222, 0x5555, 0xDDDD}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
// The dark set: against k_pal_211 only 'c' and 'd' change, the face from 0xDDDD to 0xAAAA and the
// edge from 0x8888 to black. Body and outline keep their values, so the drawing stays and the
// button around it darkens. The other dark palettes, such as 238 to 240 and 301, are made the same
// way from their light partners.
const UiIconColor k_pal_212[] = {{'a', {0x2222, 0x5555, 0xDDDD}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xAAAA, 0xAAAA, 0xAAAA}}, {'d', {0x0000, 0x0000, 0x0000}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_213[] = {{'a', {0xBBBB, 0xBBBB, 0xBBBB}}, {'b', {0x8888, 0x8888, 0x8888}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0xBBBB, 0xBBBB, 0xBBBB}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_235[] = {{'a', {0x2222, 0x9999, 0x2222}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_236[] = {{'a', {0x2222, 0x5555, 0xDDDD}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_237[] = {{'a', {0xDDDD, 0x2222, 0x2222}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_238[] = {{'a', {0x2222, 0x9999, 0x2222}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xAAAA, 0xAAAA, 0xAAAA}}, {'d', {0x0000, 0x0000, 0x0000}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_239[] = {{'a', {0x2222, 0x5555, 0xDDDD}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xAAAA, 0xAAAA, 0xAAAA}}, {'d', {0x0000, 0x0000, 0x0000}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_240[] = {{'a', {0xDDDD, 0x2222, 0x2222}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xAAAA, 0xAAAA, 0xAAAA}}, {'d', {0x0000, 0x0000, 0x0000}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_273[] = {{'a', {0x2222, 0x9999, 0x2222}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_274[] = {{'a', {0x8888, 0x8888, 0x8888}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
// Equal to k_pal_274. Of the six palettes for k_rows_273, 273 also equals 277, so ids 273 to 278
// show four different pictures.
const UiIconColor k_pal_275[] = {{'a', {0x8888, 0x8888, 0x8888}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_276[] = {{'a', {0xDDDD, 0x2222, 0x2222}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_277[] = {{'a', {0x2222, 0x9999, 0x2222}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_278[] = {{'a', {0xBBBB, 0xBBBB, 0xBBBB}}, {'b', {0x8888, 0x8888, 0x8888}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0xBBBB, 0xBBBB, 0xBBBB}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_300[] = {{'a', {0x2222, 0x5555, 0xDDDD}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_301[] = {{'a', {0x2222, 0x5555, 0xDDDD}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xAAAA, 0xAAAA, 0xAAAA}}, {'d', {0x0000, 0x0000, 0x0000}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_302[] = {{'a', {0xBBBB, 0xBBBB, 0xBBBB}}, {'b', {0x8888, 0x8888, 0x8888}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0xBBBB, 0xBBBB, 0xBBBB}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_303[] = {{'a', {0x2222, 0x9999, 0x2222}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_304[] = {{'a', {0x2222, 0x9999, 0x2222}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xAAAA, 0xAAAA, 0xAAAA}}, {'d', {0x0000, 0x0000, 0x0000}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_305[] = {{'a', {0xBBBB, 0xBBBB, 0xBBBB}}, {'b', {0x8888, 0x8888, 0x8888}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0xBBBB, 0xBBBB, 0xBBBB}}, {0, {0, 0, 0}}};
// The one palette with this 'a' value. It gives k_rows_303 a fourth look, after the light, dark
// and pale ones of 303, 304 and 305, with the normal light face and edge.
const UiIconColor k_pal_306[] = {{'a', {0xEEEE, 0xBBBB, 0x1111}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_307[] = {{'a', {0x2222, 0x5555, 0xDDDD}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_308[] = {{'a', {0x2222, 0x5555, 0xDDDD}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xAAAA, 0xAAAA, 0xAAAA}}, {'d', {0x0000, 0x0000, 0x0000}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_309[] = {{'a', {0xBBBB, 0xBBBB, 0xBBBB}}, {'b', {0x8888, 0x8888, 0x8888}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0xBBBB, 0xBBBB, 0xBBBB}}, {0, {0, 0, 0}}};
// Here 'b' is a colour and not black, because k_rows_310 uses it for the diamond and has no
// outline. The palettes 310 to 313 share this pair of 'a' and 'b', which keeps the diamond the
// same on both shapes and on both faces.
const UiIconColor k_pal_310[] = {{'a', {0x2222, 0x5555, 0xDDDD}}, {'b', {0xDDDD, 0x2222, 0x2222}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_311[] = {{'a', {0x2222, 0x5555, 0xDDDD}}, {'b', {0xDDDD, 0x2222, 0x2222}}, {'c', {0xAAAA, 0xAAAA, 0xAAAA}}, {'d', {0x0000, 0x0000, 0x0000}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_312[] = {{'a', {0x2222, 0x5555, 0xDDDD}}, {'b', {0xDDDD, 0x2222, 0x2222}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_313[] = {{'a', {0x2222, 0x5555, 0xDDDD}}, {'b', {0xDDDD, 0x2222, 0x2222}}, {'c', {0xAAAA, 0xAAAA, 0xAAAA}}, {'d', {0x0000, 0x0000, 0x0000}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_314[] = {{'a', {0x2222, 0x5555, 0xDDDD}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_315[] = {{'a', {0x2222, 0x5555, 0xDDDD}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xAAAA, 0xAAAA, 0xAAAA}}, {'d', {0x0000, 0x0000, 0x0000}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_316[] = {{'a', {0x2222, 0x5555, 0xDDDD}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_317[] = {{'a', {0x2222, 0x5555, 0xDDDD}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xAAAA, 0xAAAA, 0xAAAA}}, {'d', {0x0000, 0x0000, 0x0000}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_318[] = {{'a', {0x2222, 0x9999, 0x2222}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_319[] = {{'a', {0x2222, 0x9999, 0x2222}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xAAAA, 0xAAAA, 0xAAAA}}, {'d', {0x0000, 0x0000, 0x0000}}, {0, {0, 0, 0}}};
// Belongs to k_rows_316, not to a shape of its own number. Ids 320 and 321 are the pale versions
// of 316 and 318, whose dark versions are 317 and 319.
const UiIconColor k_pal_320[] = {{'a', {0xBBBB, 0xBBBB, 0xBBBB}}, {'b', {0x8888, 0x8888, 0x8888}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0xBBBB, 0xBBBB, 0xBBBB}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_321[] = {{'a', {0xBBBB, 0xBBBB, 0xBBBB}}, {'b', {0x8888, 0x8888, 0x8888}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0xBBBB, 0xBBBB, 0xBBBB}}, {0, {0, 0, 0}}};
// Only 'a' matters to k_rows_1008. The zero values for 'b', 'c' and 'd' keep the table in the same
// four-letter form as the rest.
const UiIconColor k_pal_1008[] = {{'a', {0xBBBB, 0xBBBB, 0xBBBB}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0x0000, 0x0000, 0x0000}}, {'d', {0x0000, 0x0000, 0x0000}}, {0, {0, 0, 0}}};
// Colours the three bands of k_rows_1404 from left to right, 'a', 'b' and 'c', each lighter than
// the one before and ending at full 0xFFFF in every channel. No pixel of that shape uses 'd'.
const UiIconColor k_pal_1404[] = {{'a', {0x2222, 0x5555, 0xDDDD}}, {'b', {0x5555, 0x9999, 0xFFFF}}, {'c', {0xFFFF, 0xFFFF, 0xFFFF}}, {'d', {0x0000, 0x0000, 0x0000}}, {0, {0, 0, 0}}};
// From here the palettes mostly recolour shapes drawn for lower ids: 3105, 3107 and 3200 go on
// k_rows_134, 3115, 3117 and 3210 on k_rows_144, and 3125 on k_rows_132. Only 3203 to 3206 have
// their own shape.
const UiIconColor k_pal_3105[] = {{'a', {0x2222, 0x9999, 0x2222}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_3107[] = {{'a', {0xBBBB, 0xBBBB, 0xBBBB}}, {'b', {0x8888, 0x8888, 0x8888}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0xBBBB, 0xBBBB, 0xBBBB}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_3115[] = {{'a', {0x2222, 0x9999, 0x2222}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_3117[] = {{'a', {0xBBBB, 0xBBBB, 0xBBBB}}, {'b', {0x8888, 0x8888, 0x8888}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0xBBBB, 0xBBBB, 0xBBBB}}, {0, {0, 0, 0}}};
// Same values and shape as id 181, so the two ids give equal pictures. In the same way 3200
// matches 3105, and 3210 matches 3115.
const UiIconColor k_pal_3125[] = {{'a', {0x2222, 0x9999, 0x2222}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_3200[] = {{'a', {0x2222, 0x9999, 0x2222}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_3203[] = {{'a', {0x2222, 0x5555, 0xDDDD}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_3204[] = {{'a', {0x2222, 0x9999, 0x2222}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};
// Dark partner of k_pal_3203, as 3206 is of 3204. The four ids are ordered as two light ones and
// then two dark ones, so a light icon and its dark form lie two apart: 3203 with 3205, 3204 with
// 3206.
const UiIconColor k_pal_3205[] = {{'a', {0x2222, 0x5555, 0xDDDD}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xAAAA, 0xAAAA, 0xAAAA}}, {'d', {0x0000, 0x0000, 0x0000}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_3206[] = {{'a', {0x2222, 0x9999, 0x2222}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xAAAA, 0xAAAA, 0xAAAA}}, {'d', {0x0000, 0x0000, 0x0000}}, {0, {0, 0, 0}}};
const UiIconColor k_pal_3210[] = {{'a', {0x2222, 0x9999, 0x2222}}, {'b', {0x0000, 0x0000, 0x0000}}, {'c', {0xDDDD, 0xDDDD, 0xDDDD}}, {'d', {0x8888, 0x8888, 0x8888}}, {0, {0, 0, 0}}};

// Width comes before height, as the 32 x 9 entry shows, then the rows and the palette. The rows
// array carries no length of its own, so the height must equal its number of strings and the width
// the length of each. The palette's number is the icon's id, while the rows' number is only the id
// the shape is named after: the second entry is id 133, k_rows_132 in the colours of k_pal_133.
// All pointers lead to static data, so there is nothing to free.
const UiIconArt k_art[] = {
    {16, 16, k_rows_132, k_pal_132, nullptr, 0},
    {16, 16, k_rows_132, k_pal_133, nullptr, 0},
    {16, 16, k_rows_134, k_pal_134, nullptr, 0},
    {16, 16, k_rows_144, k_pal_144, nullptr, 0},
    {16, 16, k_rows_169, k_pal_169, nullptr, 0},
    {16, 16, k_rows_169, k_pal_170, nullptr, 0},
    {16, 16, k_rows_132, k_pal_180, nullptr, 0},
    {16, 16, k_rows_132, k_pal_181, nullptr, 0},
    {16, 16, k_rows_132, k_pal_182, nullptr, 0},
    {16, 16, k_rows_144, k_pal_186, nullptr, 0},
    {16, 16, k_rows_134, k_pal_187, nullptr, 0},
    {16, 16, k_rows_169, k_pal_199, nullptr, 0},
    {16, 16, k_rows_205, k_pal_205, nullptr, 0},
    {16, 16, k_rows_205, k_pal_210, nullptr, 0},
    {16, 16, k_rows_211, k_pal_211, nullptr, 0},
    {16, 16, k_rows_211, k_pal_212, nullptr, 0},
    {16, 16, k_rows_211, k_pal_213, nullptr, 0},
    {16, 16, k_rows_235, k_pal_235, nullptr, 0},
    {16, 16, k_rows_236, k_pal_236, nullptr, 0},
    {16, 16, k_rows_237, k_pal_237, nullptr, 0},
    {16, 16, k_rows_235, k_pal_238, nullptr, 0},
    {16, 16, k_rows_236, k_pal_239, nullptr, 0},
    {16, 16, k_rows_237, k_pal_240, nullptr, 0},
    {16, 16, k_rows_273, k_pal_273, nullptr, 0},
    {16, 16, k_rows_273, k_pal_274, nullptr, 0},
    {16, 16, k_rows_273, k_pal_275, nullptr, 0},
    {16, 16, k_rows_273, k_pal_276, nullptr, 0},
    {16, 16, k_rows_273, k_pal_277, nullptr, 0},
    {16, 16, k_rows_273, k_pal_278, nullptr, 0},
    {16, 16, k_rows_300, k_pal_300, nullptr, 0},
    {16, 16, k_rows_300, k_pal_301, nullptr, 0},
    {16, 16, k_rows_300, k_pal_302, nullptr, 0},
    {16, 16, k_rows_303, k_pal_303, nullptr, 0},
    {16, 16, k_rows_303, k_pal_304, nullptr, 0},
    {16, 16, k_rows_303, k_pal_305, nullptr, 0},
    {16, 16, k_rows_303, k_pal_306, nullptr, 0},
    {16, 16, k_rows_307, k_pal_307, nullptr, 0},
    {16, 16, k_rows_307, k_pal_308, nullptr, 0},
    {16, 16, k_rows_307, k_pal_309, nullptr, 0},
    {16, 16, k_rows_310, k_pal_310, nullptr, 0},
    {16, 16, k_rows_310, k_pal_311, nullptr, 0},
    {16, 16, k_rows_312, k_pal_312, nullptr, 0},
    {16, 16, k_rows_312, k_pal_313, nullptr, 0},
    {16, 16, k_rows_314, k_pal_314, nullptr, 0},
    {16, 16, k_rows_314, k_pal_315, nullptr, 0},
    {16, 16, k_rows_316, k_pal_316, nullptr, 0},
    {16, 16, k_rows_316, k_pal_317, nullptr, 0},
    {16, 16, k_rows_318, k_pal_318, nullptr, 0},
    {16, 16, k_rows_318, k_pal_319, nullptr, 0},
    {16, 16, k_rows_316, k_pal_320, nullptr, 0},
    {16, 16, k_rows_318, k_pal_321, nullptr, 0},
    {16, 16, k_rows_1008, k_pal_1008, nullptr, 0},
    {32, 9, k_rows_1404, k_pal_1404, nullptr, 0},
    {16, 16, k_rows_134, k_pal_3105, nullptr, 0},
    {16, 16, k_rows_134, k_pal_3107, nullptr, 0},
    {16, 16, k_rows_144, k_pal_3115, nullptr, 0},
    {16, 16, k_rows_144, k_pal_3117, nullptr, 0},
    {16, 16, k_rows_132, k_pal_3125, nullptr, 0},
    {16, 16, k_rows_134, k_pal_3200, nullptr, 0},
    {16, 16, k_rows_3203, k_pal_3203, nullptr, 0},
    {16, 16, k_rows_3203, k_pal_3204, nullptr, 0},
    {16, 16, k_rows_3203, k_pal_3205, nullptr, 0},
    {16, 16, k_rows_3203, k_pal_3206, nullptr, 0},
    {16, 16, k_rows_144, k_pal_3210, nullptr, 0},
};

}  // namespace

// Runs in parallel with k_art: position 0 is 132 in both, and position 52 is 1404, the 32 x 9 bar.
// The compiler does not compare the two lists, so an id added, dropped or moved in one alone would
// pair every later id with the wrong picture. The ids rise throughout but have gaps, so an id
// cannot serve as an index itself.
const int16_t kCPIconIds[] = {132, 133, 134, 144, 169, 170, 180, 181, 182, 186, 187, 199, 205, 210, 211, 212, 213, 235, 236, 237, 238, 239, 240, 273, 274, 275, 276, 277, 278, 300, 301, 302, 303, 304, 305, 306, 307, 308, 309, 310, 311, 312, 313, 314, 315, 316, 317, 318, 319, 320, 321, 1008, 1404, 3105, 3107, 3115, 3117, 3125, 3200, 3203, 3204, 3205, 3206, 3210};
// Counted from the id list: 64 ids of 2 bytes make 128, and 128 / 2 gives 64. The division has to
// be done where the array's full size is known, since a pointer to the ids would give the wrong
// size. It follows the ids and not k_art, so a shorter k_art would let a loop up to this count
// read past its end.
const size_t kCPIconCount = sizeof kCPIconIds / sizeof kCPIconIds[0];
// Points at the first entry of k_art, whose own name is hidden in the unnamed namespace. A pointer
// carries no length, so kCPIconCount is the bound for it. Both the entries and the pointer are
// const, so users can neither change the art nor redirect it.
const UiIconArt* const kCPIconArt = k_art;
