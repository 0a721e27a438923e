#!/usr/bin/env python3
"""Writes a cached package that launches the probe, for the cache's end-to-end runs.

Usage: cache_package.py OUT SEED PROBE REPORTLOC COUNT SIZE [OPTIONS]

SEED is a package that `quillbox pack --cache --title ...` made: its launcher, with the launch
settings in its resources, is the new package's launcher (everything before its first entry).

Entries: SETUP.EXE (the probe, stored; the launch entry), REPORT.LOC (the probe's report
location and requests, from the file REPORTLOC), NOTE.TXT (a short text the runs change by
hand), then COUNT entries DATA/Dnn/PARTn.BIN of SIZE bytes, a hundred to a folder. Their data
is random letters from an alphabet of sixteen deflated once with Huffman codes only, and that
one stream serves every entry, so that a package of hundreds of megabytes is made in seconds
and takes the decoder's slowest path. OPTIONS is the settings trailer's option word (default
0; 2 asks first). Every header's time word is 0, so the trailer's scrambling
leaves it as written.
"""
import os
import struct
import sys
import zlib


def main():
    out, stub, probe, reportloc = sys.argv[1:5]
    count, size = int(sys.argv[5]), int(sys.argv[6])
    options = int(sys.argv[7]) if len(sys.argv) > 7 else 0
    alphabet = bytes(b"abcdefghijklmnop"[i & 15] for i in range(256))
    data = os.urandom(size).translate(alphabet)
    deflate = zlib.compressobj(1, zlib.DEFLATED, -15, 9, zlib.Z_HUFFMAN_ONLY)
    stream = deflate.compress(data) + deflate.flush()
    shared = (8, stream, zlib.crc32(data), size)
    with open(probe, "rb") as f:
        program = f.read()
    with open(reportloc, "rb") as f:
        location = f.read()
    note = b"as packed\r\n"
    small = [(b"SETUP.EXE", (0, program, zlib.crc32(program), len(program))),
             (b"REPORT.LOC", (0, location, zlib.crc32(location), len(location))),
             (b"NOTE.TXT", (0, note, zlib.crc32(note), len(note)))]
    date, time = 0x5A21, 0  # 2025-01-01 00:00:00
    with open(stub, "rb") as f:
        seed = f.read()
    # The seed's end record (no comment) gives its directory, whose first header gives the
    # offset of the first entry: the launcher ends there.
    directory = struct.unpack_from("<I", seed, len(seed) - 22 + 16)[0]
    image = seed[:struct.unpack_from("<I", seed, directory + 42)[0]]
    with open(out, "wb") as f:
        f.write(image)
        central = []

        def put(name, entry):
            method, payload, crc, length = entry
            offset = f.tell()
            # Local header: signature, version, flags, method, time, date, CRC, sizes, name and extra lengths.
            f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, time, date, crc, len(payload), length,
                                len(name), 0))
            f.write(name)
            f.write(payload)
            # Central header: as above after "made by", then comment length, disk, attributes, local offset.
            central.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, time, date, crc,
                                       len(payload), length, len(name), 0, 0, 0, 0, 0, offset) + name)

        for name, entry in small:
            put(name, entry)
        for i in range(count):
            put(b"DATA/D%02d/PART%d.BIN" % (i // 100, i), shared)
        # Settings trailer: marker, options, launch index 0; XOR the time word 0.
        f.write(struct.pack("<HHH", 0x5851 ^ time, options ^ time, 0 ^ time))
        directory = f.tell()
        listing = b"".join(central)
        f.write(listing)
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(central), len(central), len(listing), directory, 0))


if __name__ == "__main__":
    main()
