#!/usr/bin/env python3
"""Reads a screen picture file with Python's zlib and renders it to PNG.

  pix_file_check.py <file> <sha256 of the captured rows> <folder>

The file is a 16-byte big-endian header (0xC0, format 16 with bit 7 for
little-endian pixels, 0, 0, x0, y0, x1, y1, a u32 length) and the pixels
compressed in one piece. Checks the header, that zlib.decompress gives
(x1 - x0) x (y1 - y0) x 2 bytes equal to the captured rows, and renders the
pixels (15 bits, 5 each of red, green and blue) to "<folder>/picture.png".
Then writes into the folder the same picture with its pixels' bytes swapped
and header byte 1 = 0x90 ("swapped.dkm"), whose rendering must be the same
PNG, and three hostile variants a reader must refuse: x1 < x0
("narrow.dkm"), a length past the end ("long.dkm") and a huge size
("huge.dkm").

Prints "ok <x1> <y1> <pixel bytes> <sha256 of the PNG>", or "fail <reason>"
(exit status 1).
"""
import hashlib
import os
import struct
import sys
import zlib


def fail(reason):
    print("fail " + reason)
    sys.exit(1)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, pixels, little):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            i = (y * width + x) * 2
            hi, lo = (pixels[i + 1], pixels[i]) if little else (pixels[i], pixels[i + 1])
            v = (hi << 8) | lo
            for c in ((v >> 10) & 31, (v >> 5) & 31, v & 31):
                rows.append((c << 3) | (c >> 2))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(rows))) + chunk(b"IEND", b""))


def main():
    path, want_sha, folder = sys.argv[1], sys.argv[2], sys.argv[3]
    data = open(path, "rb").read()
    if len(data) < 16:
        fail("short file")
    magic, fmt, z0, z1, x0, y0, x1, y1, length = struct.unpack(">BBBBHHHHI", data[:16])
    if magic != 0xC0 or fmt != 16 or z0 or z1 or x0 or y0:
        fail("header %r" % (data[:16],))
    if length != len(data) - 16:
        fail("length %d in a file of %d" % (length, len(data)))
    pixels = zlib.decompress(data[16:16 + length])
    width, height = x1 - x0, y1 - y0
    if len(pixels) != width * height * 2:
        fail("%d bytes of pixels" % len(pixels))
    if hashlib.sha256(pixels).hexdigest() != want_sha:
        fail("pixels differ from the capture")
    picture = png(width, height, pixels, False)
    open(os.path.join(folder, "picture.png"), "wb").write(picture)

    swapped_pixels = b"".join(pixels[i + 1:i + 2] + pixels[i:i + 1] for i in range(0, len(pixels), 2))
    swapped_data = zlib.compress(swapped_pixels)
    header = bytearray(data[:16])
    header[1] = 0x90
    header[12:16] = struct.pack(">I", len(swapped_data))
    open(os.path.join(folder, "swapped.dkm"), "wb").write(bytes(header) + swapped_data)
    if png(width, height, swapped_pixels, True) != picture:
        fail("the swapped picture renders differently")

    def variant(name, **fields):
        h = dict(x0=x0, y0=y0, x1=x1, y1=y1, length=length)
        h.update(fields)
        head = struct.pack(">BBBBHHHHI", 0xC0, 16, 0, 0, h["x0"], h["y0"], h["x1"], h["y1"], h["length"])
        open(os.path.join(folder, name), "wb").write(head + data[16:])

    variant("narrow.dkm", x0=x1 + 1)
    variant("long.dkm", length=length + 1)
    variant("huge.dkm", x1=65535, y1=65535)
    print("ok %d %d %d %s" % (x1, y1, len(pixels), hashlib.sha256(picture).hexdigest()))


main()
