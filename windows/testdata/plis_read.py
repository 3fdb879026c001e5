#!/usr/bin/env python3
"""Reads a stored participant-list record ('PLIS', 12 bytes, big-endian)
with struct and prints one "name=value" line per field, for the C++ test
to compare with what it packed. Exits 1 on a record of the wrong size or
version."""
import struct
import sys

data = open(sys.argv[1], "rb").read()
if len(data) != 12:
    sys.exit(1)
version, top, left, showing, z0, z1, z2 = struct.unpack(">IhhBBBB", data)
if version != 0x00010001:
    sys.exit(1)
for name, value in (("top", top), ("left", left), ("showing", showing), ("zero", z0 | z1 | z2)):
    print(f"{name}={value}")
