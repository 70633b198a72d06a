#!/usr/bin/python3
"""Makes the seeded, photo-like corpus of the whole-photo benchmark.

Each picture is smooth shading (a few octaves of interpolated random fields, like light falling over
a scene), hard-edged shapes (objects, horizons, window frames) and fine noise (sensor grain), so
that the encoders and resamplers meet the mix a camera photo gives them rather than a flat or purely
random field. The same recipe version and seeds give the same pixels, so results stay comparable
from run to run.

    make_corpus.py CORPUS_FOLDER

Writes CORPUS_FOLDER/{jpeg12,jpeg48,bmp,tiff}/ and CORPUS_FOLDER/RECIPE; does nothing when RECIPE
already names this recipe version.
"""
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageDraw

# Bump when anything below changes the files.
RECIPE = "quorvane-photo-corpus 1: seeded shading+shapes+grain; jpeg q92 4:2:0 (Pillow), bmp 24-bit, tiff LZW RGB (ImageMagick)"

# (folder, extension, count, width, height, first seed)
SETS = [
    ("jpeg12", "jpg", 12, 4000, 3000, 1000),
    ("jpeg48", "jpg", 2, 8000, 6000, 2000),
    ("bmp", "bmp", 4, 3000, 2000, 3000),
    ("tiff", "tif", 4, 3000, 2000, 4000),
]


def smooth_field(rng, w, h, cells_x, amplitude):
    """A random field on a coarse grid, interpolated bicubically up to w × h: soft shading."""
    cells_y = max(2, round(cells_x * h / w))
    coarse = rng.uniform(-amplitude, amplitude, size=(cells_y, cells_x, 3)).astype(np.float32)
    layers = []
    for c in range(3):
        im = Image.fromarray(coarse[:, :, c], mode="F").resize((w, h), Image.Resampling.BICUBIC)
        layers.append(np.asarray(im, dtype=np.float32))
    return np.stack(layers, axis=2)


def make_photo(seed, w, h):
    rng = np.random.default_rng(seed)
    base = rng.uniform(70, 180, size=3).astype(np.float32)
    pixels = np.empty((h, w, 3), dtype=np.float32)
    pixels[:] = base
    # Shading: broad light, then finer variations with less amplitude.
    for cells, amplitude in ((3, 60.0), (9, 30.0), (40, 14.0), (160, 7.0)):
        pixels += smooth_field(rng, w, h, cells, amplitude)

    # Shapes with hard edges, each with its own gentle gradient so that they are not flat patches.
    shapes = Image.new("L", (w, h), 0)
    draw = ImageDraw.Draw(shapes)
    tints = np.zeros((h, w, 3), dtype=np.float32)
    labels = np.zeros((h, w), dtype=np.uint8)
    count = 24
    for k in range(1, count + 1):
        layer = Image.new("L", (w, h), 0)
        d = ImageDraw.Draw(layer)
        x0, y0 = rng.uniform(-0.1 * w, w), rng.uniform(-0.1 * h, h)
        sw, sh = rng.uniform(0.03, 0.35) * w, rng.uniform(0.03, 0.35) * h
        kind = rng.integers(0, 3)
        if kind == 0:
            d.rectangle([x0, y0, x0 + sw, y0 + sh], fill=255)
        elif kind == 1:
            d.ellipse([x0, y0, x0 + sw, y0 + sh], fill=255)
        else:
            pts = [(x0 + rng.uniform(0, sw), y0 + rng.uniform(0, sh)) for _ in range(int(rng.integers(3, 7)))]
            d.polygon(pts, fill=255)
        mask = np.asarray(layer) > 0
        labels[mask] = k
    colours = rng.uniform(-90, 90, size=(count + 1, 3)).astype(np.float32)
    colours[0] = 0
    tints = colours[labels]
    # A soft ramp across each shape keeps the edges hard and the insides photo-like.
    ramp = np.linspace(0.75, 1.25, w, dtype=np.float32)[None, :, None]
    pixels += tints * ramp
    del tints, labels, shapes, draw

    # Thin lines: wires, branches, frame edges.
    lines = Image.new("L", (w, h), 0)
    d = ImageDraw.Draw(lines)
    for _ in range(40):
        d.line([(rng.uniform(0, w), rng.uniform(0, h)), (rng.uniform(0, w), rng.uniform(0, h))],
               fill=int(rng.integers(60, 255)), width=int(rng.integers(1, max(2, w // 800))))
    pixels -= np.asarray(lines, dtype=np.float32)[:, :, None] * 0.5
    del lines

    # Grain: per-channel noise plus a little shared luminance noise.
    pixels += rng.standard_normal((h, w, 3), dtype=np.float32) * 4.0
    pixels += rng.standard_normal((h, w, 1), dtype=np.float32) * 3.0
    np.clip(pixels, 0, 255, out=pixels)
    return Image.fromarray(pixels.astype(np.uint8), mode="RGB")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    corpus = sys.argv[1]
    recipe_file = os.path.join(corpus, "RECIPE")
    if os.path.exists(recipe_file) and open(recipe_file).read().strip() == RECIPE:
        return
    if os.path.isdir(corpus):
        shutil.rmtree(corpus)
    os.makedirs(corpus)
    for folder, ext, count, w, h, seed0 in SETS:
        os.makedirs(os.path.join(corpus, folder))
        for i in range(count):
            name = os.path.join(corpus, folder, f"{folder}_{i + 1:02d}.{ext}")
            print(f"corpus: {name} ({w}x{h})", flush=True)
            photo = make_photo(seed0 + i, w, h)
            if ext == "jpg":
                photo.save(name, "JPEG", quality=92, subsampling=2)  # 2 = 4:2:0
            elif ext == "bmp":
                photo.save(name, "BMP")  # 24-bit, bottom-up
            else:
                with tempfile.TemporaryDirectory() as tmp:
                    ppm = os.path.join(tmp, "photo.ppm")
                    photo.save(ppm)
                    subprocess.run(["/usr/bin/convert", ppm, "-type", "TrueColor", "-compress", "LZW", name],
                                   check=True)
    with open(recipe_file, "w") as f:
        f.write(RECIPE + "\n")


if __name__ == "__main__":
    main()
