// The program's icon: the SVG picture of the desktop entry
// (app/desktop/dornak.svg), compiled in at build time so windows carry it
// wherever the program was installed from.
#pragma once
#include <cstddef>
#include <cstdint>

extern const uint8_t kAppIconSvg[];
extern const size_t kAppIconSvgSize;
