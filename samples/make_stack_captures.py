#!/usr/bin/python3
"""Make five simulated analogue-video captures of one clean photo, for stacking.

usage:  /usr/bin/python3 make_stack_captures.py CLEAN.bmp [OUT_DIR]      (default OUT_DIR: stack/ beside CLEAN.bmp)
        /usr/bin/python3 make_stack_captures.py --psnr CLEAN PICTURE [PICTURE ...]
writes: OUT_DIR/capture-1.bmp ... capture-5.bmp (seeds 11..15), and prints each one's shift

Each capture has the noise of make_captures.py (luma and smeared chroma noise, per-row offsets,
faint streaks), and on top of it:
  * dropouts: about 1.5 % of rows lose the signal over a run of 1/10 to 1/3 of the row, which shows
    as a white (about 240) or black (about 10) streak;
  * a whole-picture shift: captures 2..5 are moved by a few pixels against capture 1
    (see SHIFTS; capture 1 is the steady reference);
  * row jitter: in captures 2..5 about a third of the rows are moved one pixel left or right more.
Outside the photo the edge pixels are repeated. With --psnr the script prints each picture's PSNR
against CLEAN (8-bit peak 255, all three channels); the pictures may be BMP, PNG or TIFF, grey or
RGB, 8 or 16 bits (a 16-bit value counts by its high byte, as Pillow reads 16-bit RGB).
Needs numpy (Debian's python3-numpy), and for PNG and TIFF Pillow (python3-pil); both come with
`QUORVEL_WITH_SAMPLE_TOOLS=1 scripts/install-deps.sh`.
"""
import os, sys
import numpy as np
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_captures import read_bmp24, write_bmp24, capture

# (dx, dy) of each capture: its pixel (x + dx, y + dy) shows the photo's (x, y).
SHIFTS = [(0, 0), (2, 1), (-1, 2), (3, -2), (-2, -1)]

def moved(rgb, dx, dy, row_dx):
    """The picture whose pixel (x + dx + row_dx[y], y + dy) is rgb's (x, y), edges repeated."""
    h, w, _ = rgb.shape
    ys = np.clip(np.arange(h) - dy, 0, h - 1)                        # source row of each target row
    out = np.empty_like(rgb)
    for y in range(h):
        src = ys[y]
        xs = np.clip(np.arange(w) - dx - row_dx[src], 0, w - 1)
        out[y] = rgb[src, xs]
    return out

def dropouts(rgb, rng):
    h, w, _ = rgb.shape
    out = rgb.copy()
    for row in np.nonzero(rng.random(h) < 0.015)[0]:
        x0 = rng.integers(0, w); n = rng.integers(w // 10, w // 3)
        level = 240 if rng.random() < 0.5 else 10
        out[row, x0:x0 + n] = np.clip(level + rng.normal(0, 4, size=(min(n, w - x0), 3)), 0, 255)
    return out

def make(clean, seed, index):
    rng = np.random.default_rng(seed)
    h = clean.shape[0]
    dx, dy = SHIFTS[index]
    row_dx = np.zeros(h, int)
    if index > 0:
        jitter = rng.random(h) < 1 / 3
        row_dx[jitter] = rng.choice([-1, 1], size=int(jitter.sum()))
    noisy = capture(moved(clean, dx, dy, row_dx), seed)
    return dropouts(noisy, rng)

def read_picture(path):
    """Top-down 8-bit RGB of a BMP (read here), or of a PNG or TIFF (read by Pillow)."""
    with open(path, 'rb') as f:
        if f.read(2) == b'BM':
            return read_bmp24(path)
    try:
        from PIL import Image
    except ImportError:
        sys.exit('%s: reading PNG or TIFF needs Pillow (Debian: python3-pil)' % path)
    with Image.open(path) as img:
        if img.mode in ('I;16', 'I;16B', 'I;16L', 'I'):            # 16-bit grey
            grey = (np.asarray(img, dtype=np.uint32) >> 8).astype(np.uint8)
            return np.repeat(grey[:, :, None], 3, axis=2)
        return np.asarray(img.convert('RGB'), dtype=np.uint8)

def psnr(clean, picture):
    mse = np.mean((picture.astype(float) - clean.astype(float)) ** 2)
    return 10 * np.log10(255.0 ** 2 / mse)

if __name__ == '__main__':
    args = sys.argv[1:]
    if len(args) >= 3 and args[0] == '--psnr':
        clean = read_picture(args[1])
        for name in args[2:]:
            picture = read_picture(name)
            if picture.shape != clean.shape:
                sys.exit('%s: %d x %d, not the size of %s' % (name, picture.shape[1], picture.shape[0], args[1]))
            print('%-40s %6.2f dB' % (name, psnr(clean, picture)))
        sys.exit(0)
    if len(args) not in (1, 2):
        sys.exit(__doc__)
    src = args[0]
    out = args[1] if len(args) == 2 else os.path.join(os.path.dirname(os.path.abspath(src)), 'stack')
    os.makedirs(out, exist_ok=True)
    clean = read_bmp24(src)
    for i in range(5):
        name = os.path.join(out, 'capture-%d.bmp' % (i + 1))
        write_bmp24(name, make(clean, 11 + i, i))
        print('%s: shift %+d %+d, PSNR %.2f dB' % (name, SHIFTS[i][0], SHIFTS[i][1], psnr(clean, read_bmp24(name))))
