#!/usr/bin/python3
"""A HEIF grid made of one coded picture: every tile of a ROWS x COLUMNS grid refers to the primary
image of SOURCE (a HEIC of one HEVC picture, as heif-enc writes it), and the grid declares the output
size WIDTH x HEIGHT, whether its tiles cover it or not.
Usage: make_heif_grid.py SOURCE ROWS COLUMNS WIDTH HEIGHT OUT
"""
import struct
import sys


def boxes(data):
    """(type, payload) of the boxes one after another in data."""
    pos = 0
    while pos + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[pos + 8:pos + 16])[0]
            header = 16
        elif size == 0:
            size = len(data) - pos
        yield kind.decode("latin-1"), data[pos + header:pos + size], data[pos:pos + size]
        pos += size


def number(data, at, size):
    return int.from_bytes(data[at:at + size], "big") if size else 0, at + size


def source_picture(path):
    """The primary item's coded data and its hvcC box, from a file of one picture."""
    data = open(path, "rb").read()
    meta = next(p for k, p, _ in boxes(data) if k == "meta")
    children = {k: (p, whole) for k, p, whole in boxes(meta[4:])}
    pitm = children["pitm"][0]
    primary = struct.unpack(">H", pitm[4:6])[0] if pitm[0] == 0 else struct.unpack(">I", pitm[4:8])[0]
    ipco = next(p for k, p, _ in boxes(children["iprp"][0]) if k == "ipco")
    hvcc = next(whole for k, _, whole in boxes(ipco) if k == "hvcC")
    iloc = children["iloc"][0]
    version = iloc[0]
    offset_size, length_size = iloc[4] >> 4, iloc[4] & 15
    base_size, index_size = iloc[5] >> 4, (iloc[5] & 15) if version in (1, 2) else 0
    count, at = number(iloc, 6, 2 if version < 2 else 4)
    for _ in range(count):
        item, at = number(iloc, at, 2 if version < 2 else 4)
        if version in (1, 2):
            at += 2
        at += 2
        base, at = number(iloc, at, base_size)
        extents, at = number(iloc, at, 2)
        coded = b""
        for _ in range(extents):
            at += index_size
            offset, at = number(iloc, at, offset_size)
            length, at = number(iloc, at, length_size)
            coded += data[base + offset:base + offset + length]
        if item == primary:
            return coded, hvcc
    raise SystemExit("no primary item")


def box(kind, payload):
    return struct.pack(">I4s", 8 + len(payload), kind.encode("latin-1")) + payload


def full_box(kind, version, flags, payload):
    return box(kind, struct.pack(">I", (version << 24) | flags) + payload)


def grid_file(coded, hvcc, rows, columns, width, height, tile_width, tile_height):
    tiles = list(range(2, 2 + rows * columns))
    wide = width > 0xFFFF or height > 0xFFFF
    descriptor = struct.pack(">BBBB", 0, 1 if wide else 0, rows - 1, columns - 1) + \
        struct.pack(">II" if wide else ">HH", width, height)

    def meta(mdat_data_at):
        hdlr = full_box("hdlr", 0, 0, struct.pack(">I4sIII", 0, b"pict", 0, 0, 0) + b"\0")
        pitm = full_box("pitm", 0, 0, struct.pack(">H", 1))
        infes = full_box("infe", 2, 0, struct.pack(">HH4s", 1, 0, b"grid") + b"\0")
        for t in tiles:
            infes += full_box("infe", 2, 1, struct.pack(">HH4s", t, 0, b"hvc1") + b"\0")
        iinf = full_box("iinf", 0, 0, struct.pack(">H", 1 + len(tiles)) + infes)
        iref = full_box("iref", 0, 0, box("dimg", struct.pack(">HH", 1, len(tiles)) +
                                            b"".join(struct.pack(">H", t) for t in tiles)))
        ispe_tile = full_box("ispe", 0, 0, struct.pack(">II", tile_width, tile_height))
        ispe_grid = full_box("ispe", 0, 0, struct.pack(">II", width, height))
        ipco = box("ipco", hvcc + ispe_tile + ispe_grid)
        entries = struct.pack(">HB", 1, 1) + bytes([3])
        for t in tiles:
            entries += struct.pack(">HB", t, 2) + bytes([0x80 | 1, 2])
        ipma = full_box("ipma", 0, 0, struct.pack(">I", 1 + len(tiles)) + entries)
        iprp = box("iprp", ipco + ipma)
        locations = struct.pack(">HHHHII", 1, 1, 0, 1, 0, len(descriptor))
        for t in tiles:
            locations += struct.pack(">HHHHII", t, 0, 0, 1, mdat_data_at, len(coded))
        iloc = full_box("iloc", 1, 0, bytes([0x44, 0x00]) + struct.pack(">H", 1 + len(tiles)) + locations)
        idat = box("idat", descriptor)
        return full_box("meta", 0, 0, hdlr + pitm + iinf + iref + iprp + iloc + idat)

    ftyp = box("ftyp", b"heic" + struct.pack(">I", 0) + b"mif1heic")
    head = ftyp + meta(0)
    data_at = len(head) + 8
    return ftyp + meta(data_at) + box("mdat", coded)


def main():
    source, rows, columns, width, height, out = sys.argv[1:7]
    coded, hvcc = source_picture(source)
    # The source's own size, from its ispe, is each tile's.
    data = open(source, "rb").read()
    meta = next(p for k, p, _ in boxes(data) if k == "meta")
    iprp = next(p for k, p, _ in boxes(meta[4:]) if k == "iprp")
    ipco = next(p for k, p, _ in boxes(iprp) if k == "ipco")
    ispe = next(p for k, p, _ in boxes(ipco) if k == "ispe")
    tile_width, tile_height = struct.unpack(">II", ispe[4:12])
    with open(out, "wb") as f:
        f.write(grid_file(coded, hvcc, int(rows), int(columns), int(width), int(height), tile_width, tile_height))


main()
