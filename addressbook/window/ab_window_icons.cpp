// The address-book window's colour icons: entry icons 20 x 15, the online
// mark 16 x 12, the icon buttons 20 x 16 (pressed images darker) and the
// logo 48 x 30, drawn in text for the host's icon resources.
// Icons of one shape in different colours share their pixel rows.
#include "addressbook/window/ab_window_res.h"

namespace {

// Each string is one pixel row and each letter a key in the palette that k_art pairs with the
// shape; '.' is in no palette and marks a pixel without colour. The compiler checks neither the
// length nor the number of rows, so both must match the size in k_art, here 20 by 15. Palettes 216
// and 252 colour this shape.
const char* const k_folder[] = {
    "....................",
    "....................",
    ".bbbbbb.............",
    "baaaaaab............",
    "baaaaaaabbbbbbbbbbb.",
    "baaaaaaaaaaaaaaaaab.",
    "bcccccccccccccccccb.",
    "baaaaaaaaaaaaaaaaab.",
    "baaaaaaaaaaaaaaaaab.",
    "baaaaaaaaaaaaaaaaab.",
    "baaaaaaaaaaaaaaaaab.",
    "baaaaaaaaaaaaaaaaab.",
    "baaaaaaaaaaaaaaaaab.",
    "bbbbbbbbbbbbbbbbbbb.",
    "....................",
};
// 'c' draws the three grooves in the can and 'b' the lid and outline. Palettes 217 and 289 both
// use it, so a change here shows in two icons.
const char* const k_trash[] = {
    "....................",
    "......bbbbbb........",
    "...bbbbbbbbbbbbb....",
    "...baaaaaaaaaaab....",
    "...bbbbbbbbbbbbb....",
    "....baacaacaacab....",
    "....baacaacaacab....",
    "....baacaacaacab....",
    "....baacaacaacab....",
    "....baacaacaacab....",
    "....baacaacaacab....",
    "....baacaacaacab....",
    "....baacaacaacab....",
    ".....bbbbbbbbbb.....",
    "....................",
};
// The diagonal bar is 'c' and the ring 'b'. They are separate keys although k_pal_244, the one
// palette used with this shape, gives both the same red.
const char* const k_blocked[] = {
    ".......bbbbbb.......",
    ".....bbaaaaaabb.....",
    "....baaaaaaaaaab....",
    "...baacaaaaaaaaab...",
    "...baaacaaaaaaaab...",
    "..baaaaacaaaaaaaab..",
    "..baaaaaacaaaaaaab..",
    "..baaaaaaacaaaaaab..",
    "..baaaaaaaacaaaaab..",
    "...baaaaaaaacaaab...",
    "...baaaaaaaaacaab...",
    "....baaaaaaaaaab....",
    ".....bbaaaaaabb.....",
    ".......bbbbbb.......",
    "....................",
};
// 'a' is the head and 'c' the body. Palettes 250 and 258 differ only in 'c', so the two icons are
// told apart by the colour of the body.
const char* const k_person[] = {
    "....................",
    "........bbbb........",
    ".......baaaab.......",
    "......baaaaaab......",
    "......baaaaaab......",
    "......baaaaaab......",
    ".......baaaab.......",
    "........bbbb........",
    ".....bbccccccbb.....",
    "....bccccccccccb....",
    "...bccccccccccccb...",
    "...bccccccccccccb...",
    "...bccccccccccccb...",
    "...bbbbbbbbbbbbbb...",
    "....................",
};
// The most shared shape: palettes 260, 261, 294, 296 and 297 all use it. 'a' is the paper and 'c'
// the fold lines of the flap, so a palette needs clear contrast between the two.
const char* const k_letter[] = {
    "....................",
    "....................",
    "....................",
    "..bbbbbbbbbbbbbbbb..",
    "..bcaaaaaaaaaaaacb..",
    "..baccaaaaaaaaccab..",
    "..baaaccaaaaccaaab..",
    "..baaaaaccccaaaaab..",
    "..baaaaaaaaaaaaaab..",
    "..baaaaaaaaaaaaaab..",
    "..baaaaaaaaaaaaaab..",
    "..baaaaaaaaaaaaaab..",
    "..bbbbbbbbbbbbbbbb..",
    "....................",
    "....................",
};
// 'c' draws the land and the grid lines alike, so one palette entry recolours both. Used with
// palettes 242, 259 and 269.
const char* const k_globe[] = {
    ".......bbbbbb.......",
    ".....bbaaccaabb.....",
    "....baaaccccaaab....",
    "...bccaaccccaaccb...",
    "...bccaaacccaaccb...",
    "..bcccccccccccccab..",
    "..baaaccaacccaaaab..",
    "..baaaccaacccaaaab..",
    "..bcccccccccccccab..",
    "...bccaaaccaaaccb...",
    "...bccaaaccaaaccb...",
    "....baaaaccaaaab....",
    ".....bbaaccaabb.....",
    ".......bbbbbb.......",
    "....................",
};
// The two 'b' pixels inside the panel are the handle, which therefore takes the outline's colour.
// 'c' is the panel's border. Used with palettes 243, 253 and 270.
const char* const k_door[] = {
    "....................",
    "....bbbbbbbbbbbb....",
    "....baaaaaaaaaab....",
    "....baccccccccab....",
    "....bacaaaaaacab....",
    "....bacaaaaaacab....",
    "....bacaaaaaacab....",
    "....bacaaaaabcab....",
    "....bacaaaaabcab....",
    "....bacaaaaaacab....",
    "....bacaaaaaacab....",
    "....bacaaaaaacab....",
    "....baccccccccab....",
    "....bbbbbbbbbbbb....",
    "....................",
};
// Each written line begins with a single 'c', a gap and then the rest, which reads as a bullet and
// its text. The sheet leaves 2 free columns on the left and 3 on the right. Used with palettes
// 245, 251 and 287.
const char* const k_list[] = {
    "....................",
    "..bbbbbbbbbbbbbbb...",
    "..baaaaaaaaaaaaab...",
    "..bacacccccccccab...",
    "..baaaaaaaaaaaaab...",
    "..bacacccccccccab...",
    "..baaaaaaaaaaaaab...",
    "..bacacccccccccab...",
    "..baaaaaaaaaaaaab...",
    "..bacacccccccccab...",
    "..baaaaaaaaaaaaab...",
    "..bacacccccccccab...",
    "..baaaaaaaaaaaaab...",
    "..bbbbbbbbbbbbbbb...",
    "....................",
};
// 'a' fills both the roof and the small window, 'c' the walls, and 'b' the outline and the door. A
// palette thus cannot colour the roof without the window. Used with palettes 249, 268 and 288.
const char* const k_home[] = {
    "....................",
    ".........bb.........",
    "........baab........",
    ".......baaaab.......",
    "......baaaaaab......",
    ".....baaaaaaaab.....",
    "....baaaaaaaaaab....",
    "...bbbbbbbbbbbbbb...",
    "....bcccccccccccb...",
    "....bccbbcccaaccb...",
    "....bccbbcccaaccb...",
    "....bccbbcccccccb...",
    "....bccbbcccccccb...",
    "....bbbbbbbbbbbbb...",
    "....................",
};
// Drawn with 'a' and 'b' alone, so the 'c' entry of palettes 248, 257 and 295 does not affect how
// the star looks.
const char* const k_star[] = {
    "....................",
    ".........bb.........",
    "........baab........",
    "........baab........",
    ".......baaaab.......",
    "..bbbbbbaaaabbbbbb..",
    "...baaaaaaaaaaaab...",
    "....baaaaaaaaaab....",
    ".....baaaaaaaab.....",
    ".....baaaaaaaab.....",
    "....baaaabbaaaab....",
    "....baabb..bbaab....",
    "...bab.......bab....",
    "...bb.........bb....",
    "....................",
};
// A round mark in the left 12 columns: the name that follows starts 13
// pixels right of its left edge.
const char* const k_rows_192[] = {
    "....bbbb........",
    "..bbaaaabb......",
    ".baaaaaaaab.....",
    ".baccaaaaab.....",
    "baccaaaaaaab....",
    "baaaaaaaaaab....",
    "baaaaaaaaaab....",
    "baaaaaaaaaab....",
    ".baaaaaaaab.....",
    ".baaaaaaaab.....",
    "..bbaaaabb......",
    "....bbbb........",
};
// A raised button: inside the 'b' border, 'w' lights the top and left edges and 's' shades the
// bottom and right ones. The arrow is 'k', which lets palette 225 show it in black and palette 241
// in grey from the same rows.
const char* const k_rows_225[] = {
    "bbbbbbbbbbbbbbbbbbbb",
    "bwwwwwwwwwwwwwwwwwwb",
    "bwaaaaaaaaaaaaaaaasb",
    "bwaaaaaaaaaaaaaaaasb",
    "bwaaaaaaakaaaaaaaasb",
    "bwaaaaaakkkaaaaaaasb",
    "bwaaaaakkkkkaaaaaasb",
    "bwaaaakkkkkkkaaaaasb",
    "bwaaaaaakkkaaaaaaasb",
    "bwaaaaaakkkaaaaaaasb",
    "bwaaaaaakkkaaaaaaasb",
    "bwaaaaaakkkaaaaaaasb",
    "bwaaaaaaaaaaaaaaaasb",
    "bwaaaaaaaaaaaaaaaasb",
    "bwsssssssssssssssssb",
    "bbbbbbbbbbbbbbbbbbbb",
};
// The same raised frame as k_rows_225 around a question mark in 'k'. The row without 'k' between
// the hook and the dot is part of the figure.
const char* const k_rows_226[] = {
    "bbbbbbbbbbbbbbbbbbbb",
    "bwwwwwwwwwwwwwwwwwwb",
    "bwaaaaaaaaaaaaaaaasb",
    "bwaaaaaaaaaaaaaaaasb",
    "bwaaaaaakkkkaaaaaasb",
    "bwaaaaakkaakkaaaaasb",
    "bwaaaaaaaaakkaaaaasb",
    "bwaaaaaaaakkaaaaaasb",
    "bwaaaaaaakkaaaaaaasb",
    "bwaaaaaaakkaaaaaaasb",
    "bwaaaaaaaaaaaaaaaasb",
    "bwaaaaaaakkaaaaaaasb",
    "bwaaaaaaaaaaaaaaaasb",
    "bwaaaaaaaaaaaaaaaasb",
    "bwsssssssssssssssssb",
    "bbbbbbbbbbbbbbbbbbbb",
};
// The raised frame around a disc. Four entries of k_art use these rows with palettes 227 to 230,
// which differ only in 'k', so the disc's colour alone tells them apart.
const char* const k_rows_227[] = {
    "bbbbbbbbbbbbbbbbbbbb",
    "bwwwwwwwwwwwwwwwwwwb",
    "bwaaaaaaaaaaaaaaaasb",
    "bwaaaaaaaaaaaaaaaasb",
    "bwaaaaaakkkkaaaaaasb",
    "bwaaaaakkkkkkaaaaasb",
    "bwaaaakkkkkkkkaaaasb",
    "bwaaaakkkkkkkkaaaasb",
    "bwaaaakkkkkkkkaaaasb",
    "bwaaaakkkkkkkkaaaasb",
    "bwaaaaakkkkkkaaaaasb",
    "bwaaaaaakkkkaaaaaasb",
    "bwaaaaaaaaaaaaaaaasb",
    "bwaaaaaaaaaaaaaaaasb",
    "bwsssssssssssssssssb",
    "bbbbbbbbbbbbbbbbbbbb",
};
// The only picture of 48 by 30, so each string needs 48 characters and there must be 30 of them.
// 'k' draws the upright outline on the left and 'c' the disc on the right, over a ground of 'a'.
const char* const k_rows_254[] = {
    "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
    "baaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
    "baaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
    "baaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
    "baaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
    "baaaaakkkkkkkkkaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
    "baaaaakaaaaaakaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
    "baaaaakaaaaaakaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
    "baaaaakaaaaaaakaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
    "baaaaakaaaaaaakaaaaaaaaaacccccccccccaaaaaaaaaaab",
    "baaaaakaaaaaaakaaaaaaaacccccccccccccccaaaaaaaaab",
    "baaaaakaaaaaaakaaaaaaacccccccccccccccccaaaaaaaab",
    "baaaaakaaaaaaakaaaaaacccccccccccccccccccaaaaaaab",
    "baaaaakaaaaaaakaaaaaacccccccccccccccccccaaaaaaab",
    "baaaaakaaaaaaakaaaaaacccccccccccccccccccaaaaaaab",
    "baaaaakaaaaaaakaaaaaacccccccccccccccccccaaaaaaab",
    "baaaaakaaaaaaakaaaaaacccccccccccccccccccaaaaaaab",
    "baaaaakaaaaaaakaaaaaacccccccccccccccccccaaaaaaab",
    "baaaaakaaaaaaakaaaaaaacccccccccccccccccaaaaaaaab",
    "baaaaakaaaaaaakaaaaaaaacccccccccccccccaaaaaaaaab",
    "baaaaakaaaaaaakaaaaaaaaaacccccccccccaaaaaaaaaaab",
    "baaaaakaaaaaaakaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
    "baaaaakaaaaaakaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
    "baaaaakaaaaaakaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
    "baaaaakkkkkkkkkaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
    "baaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
    "baaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
    "baaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
    "baaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
    "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
};
// The arrow of k_rows_225 at the same pixels, but on a flat face of the darker 'd' and without the
// 'w' and 's' edges. Because the arrow does not move, exchanging the two images changes only the
// face around it; keep the arrows aligned when editing either.
const char* const k_rows_262[] = {
    "bbbbbbbbbbbbbbbbbbbb",
    "bddddddddddddddddddb",
    "bddddddddddddddddddb",
    "bddddddddddddddddddb",
    "bddddddddkdddddddddb",
    "bdddddddkkkddddddddb",
    "bddddddkkkkkdddddddb",
    "bdddddkkkkkkkddddddb",
    "bdddddddkkkddddddddb",
    "bdddddddkkkddddddddb",
    "bdddddddkkkddddddddb",
    "bdddddddkkkddddddddb",
    "bddddddddddddddddddb",
    "bddddddddddddddddddb",
    "bddddddddddddddddddb",
    "bbbbbbbbbbbbbbbbbbbb",
};
// The disc of k_rows_227 at the same pixels on the flat 'd' face. Palettes 264 to 267 repeat the
// four disc colours of 227 to 230 in the same order, so each raised image has a flat partner.
const char* const k_rows_264[] = {
    "bbbbbbbbbbbbbbbbbbbb",
    "bddddddddddddddddddb",
    "bddddddddddddddddddb",
    "bddddddddddddddddddb",
    "bdddddddkkkkdddddddb",
    "bddddddkkkkkkddddddb",
    "bdddddkkkkkkkkdddddb",
    "bdddddkkkkkkkkdddddb",
    "bdddddkkkkkkkkdddddb",
    "bdddddkkkkkkkkdddddb",
    "bddddddkkkkkkddddddb",
    "bdddddddkkkkdddddddb",
    "bddddddddddddddddddb",
    "bddddddddddddddddddb",
    "bddddddddddddddddddb",
    "bbbbbbbbbbbbbbbbbbbb",
};
// A palette is a list of key and colour pairs closed by an entry with key 0. It carries no count,
// so the closing entry must stay last. Channels are 16 bits wide, so an 8-bit value is written
// twice: 0xCC becomes 0xCCCC. Here 'c' is the pale glint at the mark's upper left.
const UiIconColor k_pal_192[] = {
    {'a', {0x2222, 0xCCCC, 0x2222}},
    {'b', {0x0000, 0x6666, 0x0000}},
    {'c', {0xCCCC, 0xFFFF, 0xCCCC}},
    {0, {0, 0, 0}},
};
// 'c' is a darker shade of 'a' and colours the single crease across the folder.
const UiIconColor k_pal_216[] = {
    {'a', {0xFFFF, 0xDDDD, 0x5555}},
    {'b', {0x0000, 0x0000, 0x0000}},
    {'c', {0xCCCC, 0x9999, 0x3333}},
    {0, {0, 0, 0}},
};
// Greys only; the same can appears in red tones through k_pal_289.
const UiIconColor k_pal_217[] = {
    {'a', {0xBBBB, 0xBBBB, 0xBBBB}},
    {'b', {0x0000, 0x0000, 0x0000}},
    {'c', {0x6666, 0x6666, 0x6666}},
    {0, {0, 0, 0}},
};
// The button palettes all carry the same six keys, whether the image is raised or flat: the raised
// rows take their face from 'a' with 'w' and 's' for the edges, the flat rows take it from 'd'.
// Between these palettes only 'k', the figure's colour, varies.
const UiIconColor k_pal_225[] = {
    {'a', {0xDDDD, 0xDDDD, 0xDDDD}},
    {'b', {0x4444, 0x4444, 0x4444}},
    {'w', {0xFFFF, 0xFFFF, 0xFFFF}},
    {'s', {0x8888, 0x8888, 0x8888}},
    {'d', {0xAAAA, 0xAAAA, 0xAAAA}},
    {'k', {0x0000, 0x0000, 0x0000}},
    {0, {0, 0, 0}},
};
// Blue 'k' for the question mark; the other five colours equal those of k_pal_225.
const UiIconColor k_pal_226[] = {
    {'a', {0xDDDD, 0xDDDD, 0xDDDD}},
    {'b', {0x4444, 0x4444, 0x4444}},
    {'w', {0xFFFF, 0xFFFF, 0xFFFF}},
    {'s', {0x8888, 0x8888, 0x8888}},
    {'d', {0xAAAA, 0xAAAA, 0xAAAA}},
    {'k', {0x0000, 0x0000, 0xCCCC}},
    {0, {0, 0, 0}},
};
// Green disc. k_pal_264 holds the same 'k' for the flat image, so a new green has to be entered in
// both.
const UiIconColor k_pal_227[] = {
    {'a', {0xDDDD, 0xDDDD, 0xDDDD}},
    {'b', {0x4444, 0x4444, 0x4444}},
    {'w', {0xFFFF, 0xFFFF, 0xFFFF}},
    {'s', {0x8888, 0x8888, 0x8888}},
    {'d', {0xAAAA, 0xAAAA, 0xAAAA}},
    {'k', {0x0000, 0xAAAA, 0x0000}},
    {0, {0, 0, 0}},
};
// Amber disc, matched by k_pal_265.
const UiIconColor k_pal_228[] = {
    {'a', {0xDDDD, 0xDDDD, 0xDDDD}},
    {'b', {0x4444, 0x4444, 0x4444}},
    {'w', {0xFFFF, 0xFFFF, 0xFFFF}},
    {'s', {0x8888, 0x8888, 0x8888}},
    {'d', {0xAAAA, 0xAAAA, 0xAAAA}},
    {'k', {0xEEEE, 0xAAAA, 0x0000}},
    {0, {0, 0, 0}},
};
// Red disc, matched by k_pal_266.
const UiIconColor k_pal_229[] = {
    {'a', {0xDDDD, 0xDDDD, 0xDDDD}},
    {'b', {0x4444, 0x4444, 0x4444}},
    {'w', {0xFFFF, 0xFFFF, 0xFFFF}},
    {'s', {0x8888, 0x8888, 0x8888}},
    {'d', {0xAAAA, 0xAAAA, 0xAAAA}},
    {'k', {0xDDDD, 0x0000, 0x0000}},
    {0, {0, 0, 0}},
};
// Grey disc, matched by k_pal_267. 'k' at 0x9999 lies close to the 0x8888 of the shaded edge, so
// the disc looks faded beside the coloured ones.
const UiIconColor k_pal_230[] = {
    {'a', {0xDDDD, 0xDDDD, 0xDDDD}},
    {'b', {0x4444, 0x4444, 0x4444}},
    {'w', {0xFFFF, 0xFFFF, 0xFFFF}},
    {'s', {0x8888, 0x8888, 0x8888}},
    {'d', {0xAAAA, 0xAAAA, 0xAAAA}},
    {'k', {0x9999, 0x9999, 0x9999}},
    {0, {0, 0, 0}},
};
// Holds the same colours as k_pal_230, but k_art pairs it with the arrow rows, giving a greyed
// arrow.
const UiIconColor k_pal_241[] = {
    {'a', {0xDDDD, 0xDDDD, 0xDDDD}},
    {'b', {0x4444, 0x4444, 0x4444}},
    {'w', {0xFFFF, 0xFFFF, 0xFFFF}},
    {'s', {0x8888, 0x8888, 0x8888}},
    {'d', {0xAAAA, 0xAAAA, 0xAAAA}},
    {'k', {0x9999, 0x9999, 0x9999}},
    {0, {0, 0, 0}},
};
// 'a' is the blue of the sea and 'c' the green of the land. The other two globe palettes use one
// hue family or grey for the lines.
const UiIconColor k_pal_242[] = {
    {'a', {0x6666, 0x9999, 0xFFFF}},
    {'b', {0x0000, 0x0000, 0x0000}},
    {'c', {0x3333, 0xAAAA, 0x3333}},
    {0, {0, 0, 0}},
};
const UiIconColor k_pal_243[] = {
    {'a', {0xCCCC, 0x9999, 0x6666}},
    {'b', {0x0000, 0x0000, 0x0000}},
    {'c', {0x8888, 0x5555, 0x2222}},
    {0, {0, 0, 0}},
};
// 'b' and 'c' must stay equal for the ring and the bar to look like one sign.
const UiIconColor k_pal_244[] = {
    {'a', {0xFFFF, 0xFFFF, 0xFFFF}},
    {'b', {0xDDDD, 0x0000, 0x0000}},
    {'c', {0xDDDD, 0x0000, 0x0000}},
    {0, {0, 0, 0}},
};
const UiIconColor k_pal_245[] = {
    {'a', {0xFFFF, 0xFFFF, 0xFFFF}},
    {'b', {0x0000, 0x0000, 0x0000}},
    {'c', {0x3333, 0x3333, 0x9999}},
    {0, {0, 0, 0}},
};
// Gold star. k_pal_257 and k_pal_295 give grey and light blue ones through 'a' alone.
const UiIconColor k_pal_248[] = {
    {'a', {0xFFFF, 0xCCCC, 0x0000}},
    {'b', {0x0000, 0x0000, 0x0000}},
    {'c', {0x0000, 0x0000, 0x0000}},
    {0, {0, 0, 0}},
};
// Red roof and cream walls; the window follows the roof because both are 'a'.
const UiIconColor k_pal_249[] = {
    {'a', {0xCCCC, 0x3333, 0x3333}},
    {'b', {0x0000, 0x0000, 0x0000}},
    {'c', {0xFFFF, 0xEEEE, 0xAAAA}},
    {0, {0, 0, 0}},
};
// 'a' is the same as in k_pal_258, so only the blue body separates this figure from the green one.
const UiIconColor k_pal_250[] = {
    {'a', {0xFFFF, 0xCCCC, 0x9999}},
    {'b', {0x0000, 0x0000, 0x0000}},
    {'c', {0x3333, 0x6666, 0xCCCC}},
    {0, {0, 0, 0}},
};
// Red lines on a cream sheet, where k_pal_245 has blue lines on white.
const UiIconColor k_pal_251[] = {
    {'a', {0xFFFF, 0xEEEE, 0xCCCC}},
    {'b', {0x0000, 0x0000, 0x0000}},
    {'c', {0xCCCC, 0x3333, 0x3333}},
    {0, {0, 0, 0}},
};
// A blue folder, set apart from the yellow one of k_pal_216 by 'a' and 'c'; the outline is black
// in both.
const UiIconColor k_pal_252[] = {
    {'a', {0x9999, 0xCCCC, 0xFFFF}},
    {'b', {0x0000, 0x0000, 0x0000}},
    {'c', {0x3333, 0x6666, 0x9999}},
    {0, {0, 0, 0}},
};
const UiIconColor k_pal_253[] = {
    {'a', {0x9999, 0xDDDD, 0x9999}},
    {'b', {0x0000, 0x0000, 0x0000}},
    {'c', {0x3333, 0x7777, 0x3333}},
    {0, {0, 0, 0}},
};
// The frame 'b' is a soft grey-blue here instead of the black used by most small icons. 'k' stands
// before 'c', unlike the alphabetical order of the three-colour palettes.
const UiIconColor k_pal_254[] = {
    {'a', {0xBBBB, 0xCCCC, 0xEEEE}},
    {'b', {0x4444, 0x4444, 0x6666}},
    {'k', {0x2222, 0x3333, 0x7777}},
    {'c', {0xFFFF, 0xFFFF, 0xFFFF}},
    {0, {0, 0, 0}},
};
// Grey version of the star, for use beside the gold one without a second drawing.
const UiIconColor k_pal_257[] = {
    {'a', {0xCCCC, 0xCCCC, 0xCCCC}},
    {'b', {0x0000, 0x0000, 0x0000}},
    {'c', {0x0000, 0x0000, 0x0000}},
    {0, {0, 0, 0}},
};
const UiIconColor k_pal_258[] = {
    {'a', {0xFFFF, 0xCCCC, 0x9999}},
    {'b', {0x0000, 0x0000, 0x0000}},
    {'c', {0x3333, 0x9999, 0x3333}},
    {0, {0, 0, 0}},
};
// Same rows as the blue and green globe of k_pal_242, in orange lines on a light tan.
const UiIconColor k_pal_259[] = {
    {'a', {0xFFFF, 0xCCCC, 0x9999}},
    {'b', {0x0000, 0x0000, 0x0000}},
    {'c', {0xCCCC, 0x6666, 0x0000}},
    {0, {0, 0, 0}},
};
// White paper with blue folds. The other letter palettes change the paper as well as the folds.
const UiIconColor k_pal_260[] = {
    {'a', {0xFFFF, 0xFFFF, 0xFFFF}},
    {'b', {0x0000, 0x0000, 0x0000}},
    {'c', {0x3333, 0x6666, 0xCCCC}},
    {0, {0, 0, 0}},
};
const UiIconColor k_pal_261[] = {
    {'a', {0xEEEE, 0xEEEE, 0xCCCC}},
    {'b', {0x0000, 0x0000, 0x0000}},
    {'c', {0xCCCC, 0x3333, 0x3333}},
    {0, {0, 0, 0}},
};
// Equal to k_pal_225 in all six colours: the arrow's flat look comes entirely from k_rows_262,
// which paints its face with 'd'.
const UiIconColor k_pal_262[] = {
    {'a', {0xDDDD, 0xDDDD, 0xDDDD}},
    {'b', {0x4444, 0x4444, 0x4444}},
    {'w', {0xFFFF, 0xFFFF, 0xFFFF}},
    {'s', {0x8888, 0x8888, 0x8888}},
    {'d', {0xAAAA, 0xAAAA, 0xAAAA}},
    {'k', {0x0000, 0x0000, 0x0000}},
    {0, {0, 0, 0}},
};
// 'k' repeats the green of k_pal_227, so the disc keeps its colour when the flat image takes the
// raised one's place.
const UiIconColor k_pal_264[] = {
    {'a', {0xDDDD, 0xDDDD, 0xDDDD}},
    {'b', {0x4444, 0x4444, 0x4444}},
    {'w', {0xFFFF, 0xFFFF, 0xFFFF}},
    {'s', {0x8888, 0x8888, 0x8888}},
    {'d', {0xAAAA, 0xAAAA, 0xAAAA}},
    {'k', {0x0000, 0xAAAA, 0x0000}},
    {0, {0, 0, 0}},
};
const UiIconColor k_pal_265[] = {
    {'a', {0xDDDD, 0xDDDD, 0xDDDD}},
    {'b', {0x4444, 0x4444, 0x4444}},
    {'w', {0xFFFF, 0xFFFF, 0xFFFF}},
    {'s', {0x8888, 0x8888, 0x8888}},
    {'d', {0xAAAA, 0xAAAA, 0xAAAA}},
    {'k', {0xEEEE, 0xAAAA, 0x0000}},
    {0, {0, 0, 0}},
};
const UiIconColor k_pal_266[] = {
    {'a', {0xDDDD, 0xDDDD, 0xDDDD}},
    {'b', {0x4444, 0x4444, 0x4444}},
    {'w', {0xFFFF, 0xFFFF, 0xFFFF}},
    {'s', {0x8888, 0x8888, 0x8888}},
    {'d', {0xAAAA, 0xAAAA, 0xAAAA}},
    {'k', {0xDDDD, 0x0000, 0x0000}},
    {0, {0, 0, 0}},
};
const UiIconColor k_pal_267[] = {
    {'a', {0xDDDD, 0xDDDD, 0xDDDD}},
    {'b', {0x4444, 0x4444, 0x4444}},
    {'w', {0xFFFF, 0xFFFF, 0xFFFF}},
    {'s', {0x8888, 0x8888, 0x8888}},
    {'d', {0xAAAA, 0xAAAA, 0xAAAA}},
    {'k', {0x9999, 0x9999, 0x9999}},
    {0, {0, 0, 0}},
};
// The reverse of the usual balance: dark blue roof over white walls.
const UiIconColor k_pal_268[] = {
    {'a', {0x3333, 0x6666, 0xCCCC}},
    {'b', {0x0000, 0x0000, 0x0000}},
    {'c', {0xFFFF, 0xFFFF, 0xFFFF}},
    {0, {0, 0, 0}},
};
const UiIconColor k_pal_269[] = {
    {'a', {0xAAAA, 0xCCCC, 0xFFFF}},
    {'b', {0x0000, 0x0000, 0x0000}},
    {'c', {0x8888, 0x8888, 0x8888}},
    {0, {0, 0, 0}},
};
// Grey version of the door; together with k_pal_287 and k_pal_288 it gives greyed forms of the
// door, list and home shapes.
const UiIconColor k_pal_270[] = {
    {'a', {0xDDDD, 0xDDDD, 0xDDDD}},
    {'b', {0x0000, 0x0000, 0x0000}},
    {'c', {0x8888, 0x8888, 0x8888}},
    {0, {0, 0, 0}},
};
const UiIconColor k_pal_287[] = {
    {'a', {0xEEEE, 0xEEEE, 0xEEEE}},
    {'b', {0x0000, 0x0000, 0x0000}},
    {'c', {0x8888, 0x8888, 0x8888}},
    {0, {0, 0, 0}},
};
// Dark grey roof and pale walls, so the two parts stay distinct without any hue.
const UiIconColor k_pal_288[] = {
    {'a', {0x9999, 0x9999, 0x9999}},
    {'b', {0x0000, 0x0000, 0x0000}},
    {'c', {0xEEEE, 0xEEEE, 0xEEEE}},
    {0, {0, 0, 0}},
};
// Pale red can with dark red grooves, the counterpart of the grey one in k_pal_217.
const UiIconColor k_pal_289[] = {
    {'a', {0xFFFF, 0xCCCC, 0xCCCC}},
    {'b', {0x0000, 0x0000, 0x0000}},
    {'c', {0xCCCC, 0x3333, 0x3333}},
    {0, {0, 0, 0}},
};
// Pale green paper with green folds, one of the three letters with tinted paper and folds that
// follow in this group.
const UiIconColor k_pal_294[] = {
    {'a', {0xCCCC, 0xFFFF, 0xCCCC}},
    {'b', {0x0000, 0x0000, 0x0000}},
    {'c', {0x3333, 0x9999, 0x3333}},
    {0, {0, 0, 0}},
};
const UiIconColor k_pal_295[] = {
    {'a', {0x6666, 0xCCCC, 0xFFFF}},
    {'b', {0x0000, 0x0000, 0x0000}},
    {'c', {0x0000, 0x0000, 0x0000}},
    {0, {0, 0, 0}},
};
// Pale yellow paper with brown folds; it shares its rows with k_pal_297, whose paper is pinker and
// folds red.
const UiIconColor k_pal_296[] = {
    {'a', {0xFFFF, 0xFFFF, 0xCCCC}},
    {'b', {0x0000, 0x0000, 0x0000}},
    {'c', {0x9999, 0x6666, 0x0000}},
    {0, {0, 0, 0}},
};
const UiIconColor k_pal_297[] = {
    {'a', {0xFFFF, 0xEEEE, 0xDDDD}},
    {'b', {0x0000, 0x0000, 0x0000}},
    {'c', {0x9999, 0x3333, 0x3333}},
    {0, {0, 0, 0}},
};

// Entry i is the picture for kAbIconIds[i], so both lists must keep the same order and length:
// index 3 is id 225, drawn from k_rows_225 with k_pal_225. An entry added to one list alone would
// shift every later icon onto a wrong id. Width and height come first and must agree with the
// rows; the palette must define each letter the rows use.
const UiIconArt k_art[] = {
    {16, 12, k_rows_192, k_pal_192, nullptr, 0},
    {20, 15, k_folder, k_pal_216, nullptr, 0},
    {20, 15, k_trash, k_pal_217, nullptr, 0},
    {20, 16, k_rows_225, k_pal_225, nullptr, 0},
    {20, 16, k_rows_226, k_pal_226, nullptr, 0},
    {20, 16, k_rows_227, k_pal_227, nullptr, 0},
    {20, 16, k_rows_227, k_pal_228, nullptr, 0},
    {20, 16, k_rows_227, k_pal_229, nullptr, 0},
    {20, 16, k_rows_227, k_pal_230, nullptr, 0},
    {20, 16, k_rows_225, k_pal_241, nullptr, 0},
    {20, 15, k_globe, k_pal_242, nullptr, 0},
    {20, 15, k_door, k_pal_243, nullptr, 0},
    {20, 15, k_blocked, k_pal_244, nullptr, 0},
    {20, 15, k_list, k_pal_245, nullptr, 0},
    {20, 15, k_star, k_pal_248, nullptr, 0},
    {20, 15, k_home, k_pal_249, nullptr, 0},
    {20, 15, k_person, k_pal_250, nullptr, 0},
    {20, 15, k_list, k_pal_251, nullptr, 0},
    {20, 15, k_folder, k_pal_252, nullptr, 0},
    {20, 15, k_door, k_pal_253, nullptr, 0},
    {48, 30, k_rows_254, k_pal_254, nullptr, 0},
    {20, 15, k_star, k_pal_257, nullptr, 0},
    {20, 15, k_person, k_pal_258, nullptr, 0},
    {20, 15, k_globe, k_pal_259, nullptr, 0},
    {20, 15, k_letter, k_pal_260, nullptr, 0},
    {20, 15, k_letter, k_pal_261, nullptr, 0},
    {20, 16, k_rows_262, k_pal_262, nullptr, 0},
    {20, 16, k_rows_264, k_pal_264, nullptr, 0},
    {20, 16, k_rows_264, k_pal_265, nullptr, 0},
    {20, 16, k_rows_264, k_pal_266, nullptr, 0},
    {20, 16, k_rows_264, k_pal_267, nullptr, 0},
    {20, 15, k_home, k_pal_268, nullptr, 0},
    {20, 15, k_globe, k_pal_269, nullptr, 0},
    {20, 15, k_door, k_pal_270, nullptr, 0},
    {20, 15, k_list, k_pal_287, nullptr, 0},
    {20, 15, k_home, k_pal_288, nullptr, 0},
    {20, 15, k_trash, k_pal_289, nullptr, 0},
    {20, 15, k_letter, k_pal_294, nullptr, 0},
    {20, 15, k_star, k_pal_295, nullptr, 0},
    {20, 15, k_letter, k_pal_296, nullptr, 0},
    {20, 15, k_letter, k_pal_297, nullptr, 0},
};

}  // namespace

// The ids run in ascending order but with gaps, so an id is not an index: 241 follows 230
// directly, at position 9. To find a picture, look up the id's position here and use that position
// in kAbIconArt.
const int16_t kAbIconIds[] = {192, 216, 217, 225, 226, 227, 228, 229, 230, 241, 242, 243, 244, 245, 248, 249, 250, 251, 252, 253, 254, 257, 258, 259, 260, 261, 262, 264, 265, 266, 267, 268, 269, 270, 287, 288, 289, 294, 295, 296, 297};
// Counted from the ids alone, 41 at present. The same bound is right for kAbIconArt only while
// k_art has an entry for each id.
const size_t kAbIconCount = sizeof kAbIconIds / sizeof kAbIconIds[0];
// Gives other files a way to k_art, whose own name is private to this one. It is a plain pointer
// and carries no size, so kAbIconCount is the limit. The pictures have static storage, so pointers
// to them stay valid for the whole run.
const UiIconArt* const kAbIconArt = k_art;
