#!/usr/bin/env python3
"""Writes a large package quickly, for the progress window's end-to-end run.

Usage: big_package.py OUT STUB COUNT SIZE

COUNT entries PART0.BIN ... of SIZE bytes each. The data is random letters from an alphabet
of sixteen, deflated once with Huffman codes only (no matches), and that one stream is the
data of every entry: the package is made in seconds, yet decoding it is all literals, the
decoder's slowest path, so extracting it takes seconds too. The settings trailer says: no
question, launch entry 0. Every header's time word is 0, so the trailer's scrambling leaves
it as written.
"""
import os
import struct
import sys
import zlib


def main():
    out, stub, count, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    alphabet = bytes(b"abcdefghijklmnop"[i & 15] for i in range(256))
    data = os.urandom(size).translate(alphabet)
    deflate = zlib.compressobj(1, zlib.DEFLATED, -15, 9, zlib.Z_HUFFMAN_ONLY)
    stream = deflate.compress(data) + deflate.flush()
    crc = zlib.crc32(data)
    date, time = 0x5A21, 0  # 2025-01-01 00:00:00
    with open(stub, "rb") as f:
        image = f.read()
    with open(out, "wb") as f:
        f.write(image)
        central = b""
        for i in range(count):
            name = b"PART%d.BIN" % i
            offset = f.tell()
            # Local header: signature, version, flags, method 8, time, date, CRC, sizes, name and extra lengths.
            f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, time, date, crc, len(stream), size, len(name), 0))
            f.write(name)
            f.write(stream)
            # Central header: as above after "made by", then comment length, disk, attributes, local offset.
            central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, time, date, crc, len(stream), size,
                                   len(name), 0, 0, 0, 0, 0, offset) + name
        # Settings trailer: marker, options (no question), launch index 0; XOR the time word 0.
        f.write(struct.pack("<HHH", 0x5851 ^ time, 0 ^ time, 0 ^ time))
        directory = f.tell()
        f.write(central)
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), directory, 0))


if __name__ == "__main__":
    main()
