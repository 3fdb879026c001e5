// Icons: the 40x30 live thumbnail of the local picture sent to the parties
// (2400 bytes of big-endian RGB 5-5-5, rows top to bottom), a received one
// turned into the party's icon picture; and pictures written to and read
// from open files as raw pixel rows (recordings). Main thread only.
#pragma once
#include <cstdint>

#include "platform/file_record.h"

struct T_cP;
struct T_VP_Image;

constexpr int kIconRows = 30, kIconColumns = 40, kIconBytes = 2400;

extern uint8_t gVP_icon_buffer[kIconBytes];
extern int32_t gVP_icon_buffer_size;
extern uint8_t gVP_icon_buffer_type;

void VP_TransmitIcon(bool grab);
void VP_ImageToPackedBits(const T_VP_Image* image, int rows, int columns, uint8_t* buffer, int32_t* size);
void VP_Set_PL_Icon(T_cP* party, const uint8_t* block);
uint8_t* VP_PackedBitsToImage(const uint8_t* block, int rows, int columns, int depth, T_VP_Image* image);
bool VP_FileToImage(T_AvFile* file, int height, int width, int depth, T_VP_Image* image);
bool VP_ImageToFile(const T_VP_Image* image, T_AvFile* file, int32_t* bytes);
