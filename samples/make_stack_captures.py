#!/usr/bin/python3
"""Make five simulated analogue-video captures of one clean photo, for stacking.

usage:  /usr/bin/python3 make_stack_captures.py CLEAN.bmp [OUT_DIR]      (default OUT_DIR: stack/ beside CLEAN.bmp)
        /usr/bin/python3 make_stack_captures.py --dropouts CLEAN.bmp [OUT_DIR] (default OUT_DIR: dropouts/ beside it)
        /usr/bin/python3 make_stack_captures.py --psnr CLEAN PICTURE [PICTURE ...]
        /usr/bin/python3 make_stack_captures.py --score MAP.png MASK.png [MASK.png ...]
        /usr/bin/python3 make_stack_captures.py --montage OUT.png X Y W H PICTURE [PICTURE ...]
writes: OUT_DIR/capture-1.bmp ... capture-5.bmp (seeds 11..15), and prints each one's shift

With --dropouts the captures (seeds 21..25) are moved as a whole but not by rows, and carry tape dropouts
instead of the streaks below: on 3 % of the rows one streak of 8 to 120 pixels, near white (70 %), near black
(15 %) or noise (15 %). Beside each capture OUT_DIR/mask-N.png (8-bit grey) says which pixels the maker spoilt:
0 none, 255 a dropout that is visible (its R + G + B off the clean photo's by more than four times the noise of
R + G + B, the noise measured against the clean photo where there is no dropout), 128 a dropout that is not.
--score compares a dropout map (pixel value: bit k set where the k-th mask's capture was marked, in the first
one's places) with the masks (named mask-N.png, moved by the captures' shifts): it prints per capture the share of the visible dropout pixels marked and the share of the
clean pixels marked.
--montage puts the same W x H crop at (X, Y) of each picture side by side, twice enlarged, 8 pixels apart, as an
RGB PNG: 24-bit BMPs as they are, a dropout map (grey PNG) with capture 1's marks red, capture 2's cyan, both white.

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
import os, struct, sys, zlib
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

def tape_dropouts(rgb, rng):
    """3 % of the rows get one streak of 8..120 pixels; returns the picture and the streaks' mask."""
    h, w, _ = rgb.shape
    out = rgb.copy()
    mask = np.zeros((h, w), bool)
    for row in np.nonzero(rng.random(h) < 0.03)[0]:
        n = int(rng.integers(8, 121)); x0 = int(rng.integers(0, w - n + 1))
        kind = rng.random()
        if kind < 0.70:
            level = rng.uniform(215, 255) + rng.normal(0, 5, size=n)
        elif kind < 0.85:
            level = rng.uniform(0, 25) + rng.normal(0, 4, size=n)
        else:
            level = rng.uniform(0, 255, size=n)
        out[row, x0:x0 + n] = np.clip(np.rint(level), 0, 255).astype(np.uint8)[:, None]
        mask[row, x0:x0 + n] = True
    return out, mask

def make_with_dropouts(clean, seed, index):
    rng = np.random.default_rng(seed)
    h = clean.shape[0]
    dx, dy = SHIFTS[index]
    truth = moved(clean, dx, dy, np.zeros(h, int))
    noisy = capture(truth, seed, streaks=False, strength=0.5)
    spoilt, mask = tape_dropouts(noisy, rng)
    luma = lambda p: p.astype(float).sum(axis=2)
    noise = np.sqrt(np.mean((luma(noisy) - luma(truth))[~mask] ** 2))
    visible = mask & (np.abs(luma(spoilt) - luma(truth)) > 4 * noise)
    grey = np.where(visible, 255, np.where(mask, 128, 0)).astype(np.uint8)
    return spoilt, grey, noise

def write_png_grey(path, grey):
    h, w = grey.shape
    raw = b''.join(b'\0' + grey[y].tobytes() for y in range(h))
    chunk = lambda kind, data: (struct.pack('>I', len(data)) + kind + data +
                                struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff))
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 0, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))

def read_png_grey(path):
    """An 8- or 16-bit grey PNG (not interlaced) as an array of whole numbers."""
    d = open(path, 'rb').read()
    at, idat = 8, b''
    while at < len(d):
        n, = struct.unpack_from('>I', d, at); kind = d[at + 4:at + 8]; data = d[at + 8:at + 8 + n]
        if kind == b'IHDR':
            w, h, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', data)
            if colour != 0 or interlace or depth not in (8, 16):
                raise ValueError('%s: not an 8- or 16-bit grey PNG' % path)
        elif kind == b'IDAT':
            idat += data
        at += 12 + n
    bpp = depth // 8
    raw = zlib.decompress(idat)
    stride = w * bpp
    rows = np.zeros((h, stride), np.int64)
    prev = np.zeros(stride, np.int64)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = np.frombuffer(raw, np.uint8, stride, y * (stride + 1) + 1).astype(np.int64)
        if f == 2:
            line = (line + prev) & 255
        elif f in (1, 3, 4):
            line = line.copy()
            for x in range(stride):
                a = line[x - bpp] if x >= bpp else 0
                b = prev[x]; c = prev[x - bpp] if x >= bpp else 0
                if f == 1: p = a
                elif f == 3: p = (a + b) // 2
                else:
                    pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                    p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[x] = (line[x] + p) & 255
        rows[y] = prev = line
    return rows if bpp == 1 else rows[:, 0::2] * 256 + rows[:, 1::2]

def write_png_rgb(path, rgb):
    h, w, _ = rgb.shape
    raw = b''.join(b'\0' + rgb[y].astype(np.uint8).tobytes() for y in range(h))
    chunk = lambda kind, data: (struct.pack('>I', len(data)) + kind + data +
                                struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff))
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))

def montage(out, x, y, w, h, names):
    tiles = []
    for name in names:
        if name.endswith('.png'):
            bits = read_png_grey(name)[y:y + h, x:x + w]
            tile = np.zeros((h, w, 3), np.uint8)
            tile[..., 0] = np.where(bits & 1, 255, 0)
            tile[..., 1] = tile[..., 2] = np.where(bits & 2, 255, 0)
        else:
            tile = read_bmp24(name)[y:y + h, x:x + w]
        tiles.append(tile.repeat(2, axis=0).repeat(2, axis=1))
    gap = np.full((2 * h, 8, 3), 255, np.uint8)
    write_png_rgb(out, np.hstack([t if i == 0 else np.hstack([gap, t]) for i, t in enumerate(tiles)]))

def score(map_path, mask_paths):
    """The map is in the first mask's capture's places (the stack's reference); each mask is moved there."""
    marks = read_png_grey(map_path)
    number = lambda name: int(os.path.basename(name).split('-')[1].split('.')[0]) - 1
    rx, ry = SHIFTS[number(mask_paths[0])]
    for i, name in enumerate(mask_paths):
        dx, dy = SHIFTS[number(name)]
        mask = read_png_grey(name)
        h, w = mask.shape
        ys = np.clip(np.arange(h) + dy - ry, 0, h - 1); xs = np.clip(np.arange(w) + dx - rx, 0, w - 1)
        mask = mask[ys][:, xs]                  # the reference's pixel (x, y) shows the capture's (x + dx, y + dy)
        marked = (marks >> i) & 1 == 1
        visible, clean = mask == 255, mask == 0
        print('capture %d: %6.2f %% of %d visible dropout pixels marked, %.3f %% of the clean ones' %
              (i + 1, 100 * marked[visible].mean(), visible.sum(), 100 * marked[clean].mean()))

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
    if len(args) >= 7 and args[0] == '--montage':
        montage(args[1], *[int(a) for a in args[2:6]], args[6:])
        sys.exit(0)
    if len(args) >= 2 and args[0] == '--score':
        score(args[1], args[2:])
        sys.exit(0)
    if len(args) in (2, 3) and args[0] == '--dropouts':
        src = args[1]
        out = args[2] if len(args) == 3 else os.path.join(os.path.dirname(os.path.abspath(src)), 'dropouts')
        os.makedirs(out, exist_ok=True)
        clean = read_bmp24(src)
        for i in range(5):
            spoilt, grey, noise = make_with_dropouts(clean, 21 + i, i)
            name = os.path.join(out, 'capture-%d.bmp' % (i + 1))
            write_bmp24(name, spoilt)
            write_png_grey(os.path.join(out, 'mask-%d.png' % (i + 1)), grey)
            print('%s: shift %+d %+d, PSNR %.2f dB, noise of R + G + B %.1f, %d dropout pixels, %d visible' %
                  (name, SHIFTS[i][0], SHIFTS[i][1], psnr(clean, spoilt), noise, (grey > 0).sum(), (grey == 255).sum()))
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
