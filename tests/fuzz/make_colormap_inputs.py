#!/usr/bin/env python3
# Makes the ColorMap inputs of the tiff_decode and front_end_load corpora: a 4 x 2 TIFF with 16-bit
# samples whose ColorMap (3 x 65536 values) cannot be read as an array, typed RATIONAL or SHORT with
# its values past the end of the file, after many filler tags. Each element looked up on its own
# made these take seconds. Usage: make_colormap_inputs.py FOLDER [FILLER_TAGS]
import struct, sys
def make(cmap_type, cmap_offset, fillers):
    w, h = 4, 2
    pixels = bytes(range(16))  # 4 x 2 x 16-bit indexes
    entries = [
        (256, 3, 1, struct.pack('<HH', w, 0)),
        (257, 3, 1, struct.pack('<HH', h, 0)),
        (258, 3, 1, struct.pack('<HH', 16, 0)),
        (259, 3, 1, struct.pack('<HH', 1, 0)),
        (262, 3, 1, struct.pack('<HH', 3, 0)),
        (273, 4, 1, None),  # patched: strip offset
        (277, 3, 1, struct.pack('<HH', 1, 0)),
        (278, 3, 1, struct.pack('<HH', h, 0)),
        (279, 4, 1, struct.pack('<I', len(pixels))),
    ]
    entries += [(40000 + i % 20000, 7, 1, b'\0\0\0\0') for i in range(fillers)]
    entries.append((320, cmap_type, 3 * 65536, struct.pack('<I', cmap_offset)))
    ifd_size = 2 + 12 * len(entries) + 4
    strip = 8 + ifd_size
    out = b'II' + struct.pack('<HI', 42, 8) + struct.pack('<H', len(entries))
    for tag, typ, count, val in entries:
        if val is None: val = struct.pack('<I', strip)
        out += struct.pack('<HHI', tag, typ, count) + val
    out += struct.pack('<I', 0) + pixels
    return out
n = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
open(sys.argv[1] + '/colormap-rational-many-tags.tif', 'wb').write(make(5, 8, n))
open(sys.argv[1] + '/colormap-past-end-many-tags.tif', 'wb').write(make(3, 0x7FFFFFF0, n))
