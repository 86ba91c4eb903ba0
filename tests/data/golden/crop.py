#!/usr/bin/env python3
# Cuts a rectangle out of a 24-bit bottom-up BMP into a new 24-bit BMP with the
# same header layout (BITMAPINFOHEADER, rows padded to 4 bytes, 2835 px/m).
# Needs only python3.
#   crop.py SOURCE.bmp X Y WIDTH HEIGHT OUT.bmp     (X, Y: top-left, in pixels)
import struct
import sys

source, x, y, width, height, out = sys.argv[1], *map(int, sys.argv[2:6]), sys.argv[6]
data = open(source, "rb").read()
offset = struct.unpack_from("<I", data, 10)[0]
w, h = struct.unpack_from("<ii", data, 18)
assert struct.unpack_from("<H", data, 28)[0] == 24 and h > 0, "needs a 24-bit bottom-up BMP"
assert 0 <= x and x + width <= w and 0 <= y and y + height <= h, "rectangle outside the picture"
stride = (w * 3 + 3) & ~3
out_stride = (width * 3 + 3) & ~3
pixels = b""
for row in reversed(range(y, y + height)):  # bottom row first
    start = offset + (h - 1 - row) * stride + x * 3
    pixels += data[start:start + width * 3].ljust(out_stride, b"\0")
header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
open(out, "wb").write(header + info + pixels)
