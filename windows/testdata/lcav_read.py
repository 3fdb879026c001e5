#!/usr/bin/env python3
"""Reads a stored self-view record ('lcav', 328 bytes, big-endian) with
struct and prints one "name=value" line per field, for the C++ test to
compare with what it packed. Exits 1 on a record of the wrong size or
version."""
import struct
import sys

LAYOUT = [
    (0, ">I", "version"), (4, ">B", "visible"), (6, ">h", "top"), (8, ">h", "left"),
    (10, ">B", "video_open"), (11, ">B", "audio_open"), (12, ">B", "record_open"),
    (14, ">h", "size_code"), (272, ">B", "user_pause"), (274, ">h", "zoom"),
    (276, ">B", "reserved_a0"), (277, ">B", "reserved_a1"), (278, ">B", "banner_shown"),
    (279, ">B", "mike_mute"), (280, ">B", "speaker_mute"), (282, ">h", "reserved_b0"),
    (284, ">h", "reserved_b1"), (286, ">B", "squelch_mode"), (288, ">h", "squelch_level"),
    (290, ">B", "play_through"), (291, ">B", "voice_gate_off"), (292, ">B", "switch_mike"),
    (296, ">I", "codec_choice"), (300, ">B", "others_may_record"), (301, ">B", "record_session"),
    (302, ">B", "not_pure_video"), (304, ">I", "device_rate"), (308, ">I", "device_channels"),
    (312, ">I", "device_quality"), (316, ">I", "file_rate"), (320, ">I", "file_channels"),
    (324, ">I", "file_quality"),
]

data = open(sys.argv[1], "rb").read()
if len(data) != 328:
    sys.exit(1)
fields = {name: struct.unpack_from(fmt, data, off)[0] for off, fmt, name in LAYOUT}
if fields["version"] != 0x00010001:
    sys.exit(1)
n = data[16]
fields["banner"] = data[17:17 + n].decode("latin-1")
for name, value in fields.items():
    print(f"{name}={value}")
