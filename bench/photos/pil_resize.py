#!/usr/bin/python3
"""One photo through Pillow, as a script would do it: open, box-filter resize, progressive JPEG.

    pil_resize.py SOURCE TARGET WIDTH HEIGHT QUALITY
"""
import sys

from PIL import Image

source, target, width, height, quality = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
with Image.open(source) as im:
    if im.mode != "RGB":
        im = im.convert("RGB")
    im.resize((width, height), Image.Resampling.BOX).save(target, "JPEG", quality=quality, progressive=True)
