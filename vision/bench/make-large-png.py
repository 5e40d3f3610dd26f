#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes a PNG of one colour in any size without holding the picture in memory (the rows are compressed
as they are made), for trying the tools' size limits: a 20000x20000 picture is a file of 1.2 MB.

    make-large-png.py WIDTH HEIGHT PATH
"""

import struct
import sys
import zlib


def chunk(kind, payload):
    body = kind + payload
    return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    width, height, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    compressor = zlib.compressobj(9)
    row = b"\0" + bytes([30, 180, 40]) * width  # filter byte, then RGB
    data = bytearray()
    for _ in range(height):
        data += compressor.compress(row)
    data += compressor.flush()
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", bytes(data)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    main()
