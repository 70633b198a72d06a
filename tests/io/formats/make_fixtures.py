#!/usr/bin/python3
"""Fixtures for the format-table tests, made at test time, and their reference pixels.

For every fixture NAME it writes NAME (the file) and NAME.rgb: the reference decoder's pixels as
8-bit R G B rows, transparency composited over white, 16-bit samples reduced to their high byte.
References: PIL for PNG, dwebp for WebP, heif-convert for HEIF and AVIF.
Usage: make_fixtures.py OUT_DIR
"""
import os
import shutil
import subprocess
import sys

from PIL import Image

OUT = sys.argv[1]


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def over_white(c, a):
    return (c * a + 255 * (255 - a) + 127) // 255


def write_reference(name, image):
    """image: a PIL image in any mode."""
    if image.mode in ("I;16", "I;16B", "I;16L", "I"):
        grey = [v >> 8 for v in image.getdata()]
        pixels = [(g, g, g, 255) for g in grey]
    else:
        pixels = list(image.convert("RGBA").getdata())
    with open(os.path.join(OUT, name + ".rgb"), "wb") as f:
        f.write(bytes(over_white(c, p[3]) for p in pixels for c in p[:3]))


def read_pam(path):
    """dwebp's PAM output (RGB_ALPHA) as an RGBA PIL image; PIL does not read PAM."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"ENDHDR\n") + len(b"ENDHDR\n")
    fields = dict(line.split(b" ", 1) for line in data[:end].split(b"\n")[1:-2])
    size = (int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]))
    return Image.frombytes("RGBA", size, data[end:])


def png_fixtures():
    base = os.path.join(OUT, "base.png")
    # A gradient with an alpha ramp: every colour type below is made from it.
    run("convert", "-size", "37x23", "gradient:#ff2000-#0040c0", "(", "-size", "37x23", "gradient:white-#303030",
        ")", "-alpha", "off", "-compose", "CopyOpacity", "-composite", "-depth", "16", "PNG64:" + base)
    made = {
        "grey1.png": ["-alpha", "off", "-colorspace", "Gray", "-threshold", "50%", "-depth", "1",
                      "-define", "png:bit-depth=1", "-define", "png:color-type=0", "PNG:"],
        "grey2.png": ["-alpha", "off", "-colorspace", "Gray", "-depth", "2",
                      "-define", "png:bit-depth=2", "-define", "png:color-type=0", "PNG:"],
        "grey4.png": ["-alpha", "off", "-colorspace", "Gray", "-depth", "4",
                      "-define", "png:bit-depth=4", "-define", "png:color-type=0", "PNG:"],
        "grey8.png": ["-alpha", "off", "-colorspace", "Gray", "-depth", "8", "PNG:"],
        "grey16.png": ["-alpha", "off", "-colorspace", "Gray", "-depth", "16", "PNG:"],
        "greyalpha8.png": ["-colorspace", "Gray", "-depth", "8", "PNG:"],
        "rgb8.png": ["-alpha", "off", "-depth", "8", "PNG24:"],
        "rgb16.png": ["-alpha", "off", "-depth", "16", "PNG48:"],
        "rgba8.png": ["-depth", "8", "PNG32:"],
        "rgba16.png": ["-depth", "16", "PNG64:"],
        "palette-trns.png": ["-colors", "16", "PNG8:"],
        "interlaced.png": ["-depth", "8", "-interlace", "PNG", "PNG32:"],
    }
    for name, args in made.items():
        fmt = args[-1]
        run("convert", base, *args[:-1], fmt + os.path.join(OUT, name))
        write_reference(name, Image.open(os.path.join(OUT, name)))


def webp_fixtures():
    src = os.path.join(OUT, "rgba8.png")
    opaque = os.path.join(OUT, "rgb8.png")
    for name, args, source in (("lossy.webp", ["-q", "90"], opaque), ("lossless.webp", ["-lossless"], opaque),
                               ("alpha.webp", ["-q", "90", "-alpha_q", "100"], src)):
        path = os.path.join(OUT, name)
        run("cwebp", "-quiet", *args, source, "-o", path)
        ref = path + ".pam"
        run("dwebp", "-quiet", path, "-pam", "-o", ref)
        write_reference(name, read_pam(ref))


def heif_fixtures():
    if not shutil.which("heif-enc"):
        return
    opaque = os.path.join(OUT, "rgb8.png")
    for name, args in (("photo.heic", []), ("photo.avif", ["-A"])):
        path = os.path.join(OUT, name)
        run("heif-enc", "-q", "95", *args, opaque, "-o", path)
        ref = path + ".png"
        run("heif-convert", path, ref)
        write_reference(name, Image.open(ref))


png_fixtures()
webp_fixtures()
heif_fixtures()
