#!/usr/bin/env python3
"""Replays the screen statements a client driver saved with Python's zlib.

The file holds records: b'S', a big-endian u32 length and one statement as
received (44 header, 45 continuation), or b'R' with length 0 where the
receiver deleted its decoders. Updates are reassembled as a receiver does;
each one with a non-zero version must end its compressed data with a sync
flush (00 00 FF FF) and inflate, continuing the stream begun by its type-1
header, to exactly one 128-byte block per block its map marks, nothing
left over; after the first update of a stream every block sent must differ
from what the receiver held. The blocks rebuild the picture.

Prints one line: "ok <updates> <blocks> <width> <height> <sha256 of the last
picture, its rows back to back>", or "fail <reason>" (exit status 1).
"""
import hashlib
import struct
import sys
import zlib

BLOCK = 128


def fail(reason):
    print("fail " + reason)
    sys.exit(1)


def flags_of(run_map, blocks):
    flags, kind = [], 0
    for n in run_map:
        flags += [kind] * n
        if n != 255:
            kind ^= 1
    flags = flags[:blocks]
    return flags + [0] * (blocks - len(flags))


def swapped(data):
    out = bytearray(len(data))
    out[0::2], out[1::2] = data[1::2], data[0::2]
    return bytes(out)


class Decoder:
    def __init__(self, ident, width, height, swap):
        self.ident, self.width, self.height, self.swap = ident, width, height, swap
        self.columns = (width + 7) // 8
        self.blocks = self.columns * ((height + 7) // 8)
        self.stream = zlib.decompressobj()
        self.picture = bytearray(width * height * 2)
        self.drawn = False

    def block(self, b):
        """The picture's bytes of block b as sent: 8 rows of 8 pixels, 0 outside."""
        bx, by = (b % self.columns) * 8, (b // self.columns) * 8
        n = min(8, self.width - bx)
        out = bytearray(BLOCK)
        for row in range(min(8, self.height - by)):
            at = ((by + row) * self.width + bx) * 2
            out[row * 16:row * 16 + n * 2] = self.picture[at:at + n * 2]
        return swapped(bytes(out)) if self.swap else bytes(out)

    def draw(self, b, data):
        if self.swap:
            data = swapped(data)
        bx, by = (b % self.columns) * 8, (b // self.columns) * 8
        n = min(8, self.width - bx)
        for row in range(min(8, self.height - by)):
            at = ((by + row) * self.width + bx) * 2
            self.picture[at:at + n * 2] = data[row * 16:row * 16 + n * 2]

    def update(self, comp, run_map):
        if not comp.endswith(b"\x00\x00\xff\xff"):
            fail("update without a sync flush")
        out = self.stream.decompress(comp)
        if self.stream.unconsumed_tail:
            fail("input left over")
        flags = flags_of(run_map, self.blocks)
        marked = [b for b, f in enumerate(flags) if f]
        if len(out) != BLOCK * len(marked):
            fail("inflated %d bytes for %d blocks" % (len(out), len(marked)))
        if not self.drawn and len(marked) != self.blocks:
            fail("first update of a stream has %d of %d blocks" % (len(marked), self.blocks))
        for k, b in enumerate(marked):
            data = out[k * BLOCK:(k + 1) * BLOCK]
            if self.drawn and data == self.block(b):
                fail("block %d sent unchanged" % b)
            self.draw(b, data)
        self.drawn = True
        return len(marked)


def main():
    raw = open(sys.argv[1], "rb").read()
    decoder, current = None, None
    updates = blocks = 0
    last = None
    at = 0
    while at < len(raw):
        kind = raw[at:at + 1]
        (n,) = struct.unpack(">I", raw[at + 1:at + 5])
        statement = raw[at + 5:at + 5 + n]
        at += 5 + n
        if kind == b"R":
            decoder, current = None, None
            continue
        st, _, length = struct.unpack(">BBH", statement[:4])
        body = statement[4:4 + length]
        if st == 44:
            ident, version, typ, fmt, height, width, map_len, comp_len = struct.unpack(">IIBBHHHI", body[:20])
            if decoder and (typ == 1 or decoder.ident != ident):
                decoder = None
            if decoder is None:
                if typ != 1:
                    current = None
                    continue
                decoder = Decoder(ident, width, height, bool(fmt & 0x80))
            if typ == 4:
                decoder.stream = zlib.decompressobj()
            current = {"version": version, "comp": comp_len, "map": map_len, "bytes": bytearray(body[20:])}
        elif st == 45:
            ident, version = struct.unpack(">II", body[:8])
            if not current or decoder is None or decoder.ident != ident or current["version"] != version:
                current = None
                continue
            current["bytes"] += body[8:]
        else:
            continue
        got = current["bytes"]
        if len(got) < current["comp"] + current["map"]:
            continue
        if current["version"] != 0:
            comp = bytes(got[:current["comp"]])
            run_map = bytes(got[current["comp"]:current["comp"] + current["map"]])
            blocks += decoder.update(comp, run_map)
            updates += 1
            last = decoder
        current = None
    if last is None:
        fail("no update drawn")
    print("ok %d %d %d %d %s" % (updates, blocks, last.width, last.height,
                                 hashlib.sha256(bytes(last.picture)).hexdigest()))


main()
