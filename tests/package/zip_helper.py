#!/usr/bin/env python3
"""Archives and checks for the pack --from tests, in Python's own zipfile and raw bytes.

  zipfile OUT SRC stored|deflated [stream]  Python's zipfile over the tree SRC; with
                                            "stream" into an unseekable file (data descriptors)
  compare ARCHIVE PACKAGE [recoded]         the package holds the archive's entries byte for
                                            byte, its fields kept, its offsets absolute, and
                                            the settings trailer in front of its directory;
                                            "recoded": names may differ, data still the same
  names PACKAGE                             one line per entry: flag bit 11, the stored name
                                            as Latin-1 text, the Unicode Path names of the
                                            central and the local extra field (CRC checked)
  bend ARCHIVE OUT name|method|size|descriptor|overlap|wrap
                                            a copy whose central directory disagrees with
                                            its local headers or a data descriptor (or lists
                                            one entry twice, or lost its ZIP64 records and
                                            counts modulo 65536)
  unsigned OUT                              deflated entries with descriptors that have no
                                            signature
  huge OUT                                  one deflated entry that claims to unpack to 2 GiB
  sparse OUT                                two stored entries of 1.1 GB of zeros, as holes
  unicodepath OUT                           Windows style: a code page 437 name beside its
                                            Unicode Path field, no flag bit 11
  raw OUT HOST FLAGS ENCODING NAME...       stored entries (each holding its UTF-8 name),
                                            their names in ENCODING, made-by host HOST
                                            (0 MS-DOS, 3 Unix) and these general flags
"""
import io
import os
import struct
import sys
import zipfile
import zlib

END = b"PK\x05\x06"
CENTRAL = b"PK\x01\x02"
LOCAL = b"PK\x03\x04"
DESCRIPTOR = b"PK\x07\x08"


class Unseekable(io.RawIOBase):
    def __init__(self, f):
        self.f = f

    def writable(self):
        return True

    def write(self, b):
        return self.f.write(b)


def write_tree(out, src, method, stream):
    compression = zipfile.ZIP_STORED if method == "stored" else zipfile.ZIP_DEFLATED
    with open(out, "wb") as raw:
        target = Unseekable(raw) if stream else raw
        with zipfile.ZipFile(target, "w", compression) as z:
            for root, dirs, files in os.walk(src):
                dirs.sort()
                for name in sorted(dirs) + sorted(files):
                    path = os.path.join(root, name)
                    z.write(path, os.path.relpath(path, src))


def end_record(data):
    at = data.rfind(END)
    while at >= 0 and at + 22 + struct.unpack_from("<H", data, at + 20)[0] != len(data):
        at = data.rfind(END, 0, at)
    assert at >= 0, "no end record"
    return at


def central_records(data):
    """(record offset, fields, name, extra, comment) in directory order, offsets as stored."""
    end = end_record(data)
    count, size, offset = struct.unpack_from("<HII", data, end + 10)
    shift = end - (offset + size)
    at = offset + shift
    records = []
    for _ in range(count):
        assert data[at:at + 4] == CENTRAL, "central record signature"
        fields = list(struct.unpack_from("<HHHHHHIIIHHHHHII", data, at + 4))
        n, m, k = fields[9], fields[10], fields[11]
        name = data[at + 46:at + 46 + n]
        extra = data[at + 46 + n:at + 46 + n + m]
        comment = data[at + 46 + n + m:at + 46 + n + m + k]
        records.append((at, fields, name, extra, comment))
        at += 46 + n + m + k
    return records, shift, end


def local_span(data, offset, central_fields):
    """(header start, data start, data end, end) of the entry whose local header is at offset."""
    assert data[offset:offset + 4] == LOCAL, "local header signature at %d" % offset
    flags = struct.unpack_from("<H", data, offset + 6)[0]
    n, m = struct.unpack_from("<HH", data, offset + 26)
    start = offset + 30 + n + m
    data_end = start + central_fields[7]
    end = data_end
    if flags & 8:
        end += 16 if data[end:end + 4] == DESCRIPTOR else 12
    return offset, start, data_end, end


def unicode_path(stored, extra):
    at = 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, at)
        if tag == 0x7075 and size >= 5 and extra[at + 4] == 1:
            crc = struct.unpack_from("<I", extra, at + 5)[0]
            if crc == zlib.crc32(stored):
                return extra[at + 9:at + 4 + size].decode("utf-8")
            return "<crc mismatch>"
        at += 4 + size
    return "-"


def compare(archive_path, package_path, recoded):
    a = open(archive_path, "rb").read()
    p = open(package_path, "rb").read()
    ra, shift_a, _ = central_records(a)
    rp, shift_p, end_p = central_records(p)
    problems = []
    if shift_p != 0:
        problems.append("the package's offsets are not absolute (shift %d)" % shift_p)
    if len(ra) != len(rp):
        problems.append("%d entries in the archive, %d in the package" % (len(ra), len(rp)))
    spans_a, spans_p = [], []
    for (_, fa, na, ea, ca), (_, fp, np_, ep, cp) in zip(ra, rp):
        who = na.decode("latin-1")
        # Every field but the name and extra lengths (recoded names) and the local offset.
        keep = [0, 1, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14]
        # A UTF-8 name from an MS-DOS or HPFS host moves to NTFS, whose attributes agree.
        if recoded and fp[2] & 0x800 and fa[0] >> 8 in (0, 6) and fp[0] == (11 << 8 | fa[0] & 0xFF):
            fp = [fa[0]] + fp[1:]
        if [fa[i] for i in keep] != [fp[i] for i in keep]:
            problems.append("%s: central fields differ: %s / %s" % (who, fa, fp))
        # A recoded name sets or clears bit 11, and its new header may stand for the
        # descriptor; the name tests check the bit itself.
        if (not recoded and fa[2] != fp[2]) or (recoded and (fa[2] & ~0x808) != (fp[2] & ~0x808)):
            problems.append("%s: flags %#x became %#x" % (who, fa[2], fp[2]))
        if ca != cp:
            problems.append("%s: the entry comment changed" % who)
        if not recoded and (na != np_ or ea != ep):
            problems.append("%s: the name or the extra field changed" % who)
        sa = local_span(a, fa[15] + shift_a, fa)
        sp = local_span(p, fp[15], fp)
        spans_a.append(sa)
        spans_p.append(sp)
        same = a[sa[1]:sa[2]] == p[sp[1]:sp[2]] if recoded else a[sa[0]:sa[3]] == p[sp[0]:sp[3]]
        if not same:
            problems.append("%s: the entry's bytes were not copied as they are" % who)
        if recoded:
            crc, csize, usize = struct.unpack_from("<III", p, sp[0] + 14)
            flags = struct.unpack_from("<H", p, sp[0] + 6)[0]
            if not flags & 8 and (crc, csize, usize) != (fp[6], fp[7], fp[8]):
                problems.append("%s: the local header has neither the sizes nor a descriptor" % who)
    order_a = sorted(range(len(spans_a)), key=lambda i: spans_a[i][0])
    order_p = sorted(range(len(spans_p)), key=lambda i: spans_p[i][0])
    if order_a != order_p:
        problems.append("the entries are not in the archive's order")
    # The settings trailer sits right before the directory, scrambled with the last time word.
    count, size, offset = struct.unpack_from("<HII", p, end_p + 10)
    if rp:
        key = rp[-1][1][4]
        marker = struct.unpack_from("<H", p, offset - 6)[0] ^ key
        if marker != 0x5851:
            problems.append("no settings trailer before the directory")
        if spans_p and max(s[3] for s in spans_p) != offset - 6:
            problems.append("bytes between the last entry and the trailer")
    ca_comment = a[end_record(a) + 22:]
    cp_comment = p[end_p + 22:]
    if ca_comment != cp_comment:
        problems.append("the archive comment was not kept")
    for line in problems:
        print(line)
    return 1 if problems else 0


def names(package_path):
    p = open(package_path, "rb").read()
    records, _, _ = central_records(p)
    for _, f, name, extra, _ in records:
        offset = f[15]
        n, m = struct.unpack_from("<HH", p, offset + 26)
        local_flags = struct.unpack_from("<H", p, offset + 6)[0]
        local_name = p[offset + 30:offset + 30 + n]
        local_extra = p[offset + 30 + n:offset + 30 + n + m]
        bit11 = "utf8" if (f[2] | local_flags) & 0x800 else "cp"
        same = "same" if local_name == name else "local-differs"
        print("%s %s %s %s %s" % (bit11, same, name.decode("latin-1"), unicode_path(name, extra),
                                  unicode_path(local_name, local_extra)))
    return 0


def bend(archive_path, out, how):
    data = bytearray(open(archive_path, "rb").read())
    if how == "wrap":
        # Drop the ZIP64 end record and locator; the counts keep their low 16 bits.
        total = len(records_of_zip64(bytes(data)))
        end = end_record(bytes(data))
        record = bytearray(data[end:])
        struct.pack_into("<HH", record, 8, total & 0xFFFF, total & 0xFFFF)
        data = data[:data.rfind(b"PK\x06\x06", 0, end)] + record
        open(out, "wb").write(bytes(data))
        return 0
    records, shift, end = central_records(bytes(data))
    if how == "descriptor":
        # The CRC of the first entry with a descriptor and data, in the directory only.
        at = next(r for r in records if r[1][2] & 8 and r[1][8] > 0)[0]
        data[at + 16] ^= 0xFF
        open(out, "wb").write(bytes(data))
        return 0
    # The first file entry that is deflated and has its sizes in the local header.
    pick = next(r for r in records if r[1][3] == 8 and not r[1][2] & 8)
    at, fields = pick[0], pick[1]
    if how == "name":
        local = fields[15] + shift
        n = struct.unpack_from("<H", data, local + 26)[0]
        data[local + 30 + n - 1] ^= 0x20
    elif how == "method":
        struct.pack_into("<H", data, at + 10, 0)
    elif how == "size":
        struct.pack_into("<I", data, at + 20, fields[7] + 1)
    elif how == "overlap":
        length = 46 + fields[9] + fields[10] + fields[11]
        record = bytes(data[at:at + length])
        count, size = struct.unpack_from("<HI", data, end + 10)
        data[at:at] = record
        end += length
        struct.pack_into("<HHI", data, end + 8, count + 1, count + 1, size + length)
    open(out, "wb").write(bytes(data))
    return 0


def records_of_zip64(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return z.infolist()


def local_header(name, method, crc, csize, usize, flags=0, extra=b""):
    return LOCAL + struct.pack("<HHHHHIIIHH", 20, flags, method, 0x6000, 0x5A21, crc, csize, usize,
                               len(name), len(extra)) + name + extra


def central_record(name, method, crc, csize, usize, offset, flags=0, extra=b"", made_by=20):
    return CENTRAL + struct.pack("<HHHHHHIIIHHHHHII", made_by, 20, flags, method, 0x6000, 0x5A21, crc, csize,
                                 usize, len(name), len(extra), 0, 0, 0, 0, offset) + name + extra


def end(count, size, offset):
    return END + struct.pack("<HHHHIIH", 0, 0, count, count, size, offset, 0)


def huge(out):
    name = b"huge.bin"
    body = b"\x03\x00"
    usize = 0x80000000
    data = local_header(name, 8, 0, len(body), usize) + body
    directory = central_record(name, 8, 0, len(body), usize, 0)
    open(out, "wb").write(data + directory + end(1, len(directory), len(data)))
    return 0


def sparse(out):
    size = 1100 * 1024 * 1024
    crc = 0
    block = bytes(1 << 20)
    for _ in range(size // len(block)):
        crc = zlib.crc32(block, crc)
    directory = b""
    with open(out, "wb") as f:
        for name in (b"a.bin", b"b.bin"):
            directory += central_record(name, 0, crc, size, size, f.tell())
            f.write(local_header(name, 0, crc, size, size))
            f.seek(size, 1)
        offset = f.tell()
        f.write(directory + end(2, len(directory), offset))
    return 0


def unsigned(out):
    """Deflated entries whose descriptors have no signature, the empty one as 03 00."""
    data = b""
    directory = b""
    for name, body in ((b"first.txt", b"first entry " * 20), (b"empty.txt", b""), (b"last.txt", b"last\n")):
        comp = zlib.compressobj(9, zlib.DEFLATED, -15)
        packed = comp.compress(body) + comp.flush()
        crc = zlib.crc32(body)
        directory += central_record(name, 8, crc, len(packed), len(body), len(data), flags=8)
        data += local_header(name, 8, 0, 0, 0, flags=8) + packed + struct.pack("<III", crc, len(packed), len(body))
    open(out, "wb").write(data + directory + end(3, len(directory), len(data)))
    return 0


def unicodepath(out):
    # "caf\x82.txt" is "café.txt" in code page 437, as Info-ZIP on Windows would store it.
    data = b""
    directory = b""
    for stored, true, body in ((b"caf\x82.txt", "café.txt", b"coffee\n"), (b"plain.txt", None, b"plain\n")):
        extra = b""
        if true is not None:
            utf8 = true.encode("utf-8")
            extra = struct.pack("<HHBI", 0x7075, 5 + len(utf8), 1, zlib.crc32(stored)) + utf8
        crc = zlib.crc32(body)
        directory += central_record(stored, 0, crc, len(body), len(body), len(data), extra=extra)
        data += local_header(stored, 0, crc, len(body), len(body), extra=extra) + body
    open(out, "wb").write(data + directory + end(2, len(directory), len(data)))
    return 0


def raw(out, host, flags, encoding, names):
    """Stored entries named by names, encoded as a writer on another system would write them."""
    data = b""
    directory = b""
    for true in names:
        stored = true.encode(encoding)
        body = true.encode("utf-8")
        crc = zlib.crc32(body)
        directory += central_record(stored, 0, crc, len(body), len(body), len(data), flags=flags,
                                    made_by=host << 8 | 20)
        data += local_header(stored, 0, crc, len(body), len(body), flags=flags) + body
    open(out, "wb").write(data + directory + end(len(names), len(directory), len(data)))
    return 0


def main(argv):
    command = argv[1]
    if command == "zipfile":
        write_tree(argv[2], argv[3], argv[4], len(argv) > 5 and argv[5] == "stream")
        return 0
    if command == "compare":
        return compare(argv[2], argv[3], len(argv) > 4 and argv[4] == "recoded")
    if command == "names":
        return names(argv[2])
    if command == "bend":
        return bend(argv[2], argv[3], argv[4])
    if command == "huge":
        return huge(argv[2])
    if command == "sparse":
        return sparse(argv[2])
    if command == "unsigned":
        return unsigned(argv[2])
    if command == "unicodepath":
        return unicodepath(argv[2])
    if command == "raw":
        return raw(argv[2], int(argv[3]), int(argv[4], 0), argv[5], argv[6:])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
