// The two backends behind host/snd.h; snd.cpp picks one per process.
#pragma once
#include <string>

#include "host/snd.h"

struct SndBackend {
    int32_t (*input_default)(int32_t* device);
    int32_t (*input_format)(int32_t device, SndFormat* fmt);
    int32_t (*input_open)(int32_t device, SndInputFn io, SndFormatFn changed, void* ref);
    void (*input_close)(int32_t device);
    int32_t (*input_start)(int32_t device);
    void (*input_stop)(int32_t device);
    SndOut* (*out_open)(int32_t rate, int32_t channels, SndRenderFn render, void* ref);
    int32_t (*out_start)(SndOut* out);
    void (*out_stop)(SndOut* out);
    void (*out_close)(SndOut* out);
};

extern const SndBackend kSndClocked;
extern const SndBackend kSndSdl;

// An output stream; impl belongs to the backend that opened it.
struct SndOut {
    int32_t rate, channels;
    SndRenderFn render;
    void* ref;
    void* impl;
    std::string file;  // clocked device: the WAV file written
};
