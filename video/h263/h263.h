// The program's H.263 video codec: encoder and decoder instances.
//
// One encoder codes the local camera; one decoder per remote party (and per
// recording being played) decodes what that party sends. Every coded picture
// carries a frame importance 0..3 that chooses its reference: importance 0 is
// intra, 1 is predicted from the latest 0, 2 from the latest 0 or 1, 3 from
// the previous picture, so the transport may drop pictures of high
// importance without breaking the rest. Main thread only: decoders of one
// width share their decoding layer and the codec-wide tables are unguarded.
//
// Calling order: initCodec, then instances, then the disposes, disposeCodec.
#pragma once
#include <cstdint>

struct FrameBuffer {
    int32_t format;
    int32_t width, height;    // multiples of 16
    int32_t cwidth, cheight;  // half of each
    int32_t word;             // travels with the planes in copyFrame
    uint8_t* y;
    uint8_t* cb;
    uint8_t* cr;
    uint8_t* base;  // the planes' single allocation
};

struct H263Encoder;
struct H263Decoder;

int initCodec();
void disposeCodec();

H263Encoder* encoderInit(int width, int height);
// Returns 1 with data/length naming the coded bytes (valid until the next
// call), or 0 without coding when importance is above 3.
int encodeFrame(H263Encoder* e, const uint8_t* y, const uint8_t* u, const uint8_t* v, int importance,
                const uint8_t** data, int* length);
void encoderDispose(H263Encoder* e);
int setFrameQuant(H263Encoder* e, int quant);
void setDeblockingFilter(H263Encoder* e, int on);
// Planes of the encoder's reconstruction of the last picture (what a decoder
// shows), at the size rounded up to 16, rows of that width.
const uint8_t* getEncLum(const H263Encoder* e);
const uint8_t* getEncCb(const H263Encoder* e);
const uint8_t* getEncCr(const H263Encoder* e);

H263Decoder* decoderInit(int width, int height);
// 0 decoded; 2 no valid picture header; 3 not decodable now.
int decodeFrame(H263Decoder* d, const uint8_t* data, int length);
const uint8_t* getDecLum(const H263Decoder* d);
const uint8_t* getDecCb(const H263Decoder* d);
const uint8_t* getDecCr(const H263Decoder* d);
void decoderDispose(H263Decoder* d);

FrameBuffer* allocateFrame(int width, int height);
void FreeFrame(FrameBuffer* f);
void copyFrame(FrameBuffer* a, FrameBuffer* b);

// The codec's message hook: messages are discarded.
void error(const char* source, const char* message, int level);
