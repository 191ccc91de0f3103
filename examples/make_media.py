#!/usr/bin/env python3
"""Writes the demo's video and music: a CDXL video of a colour plasma with a
bouncing ball, and a four-channel Protracker ("M.K.") module of about 33
seconds. Both are generated here, sample by sample and pixel by pixel.

Usage: make_media.py OUTDIR
Writes OUTDIR/plasma.cdxl and OUTDIR/song.mod.
"""
import math
import os
import struct
import sys

# ---------------------------------------------------------------- the video
# 320 x 200 pixels, the size the demo shows it at, 5 bitplanes (32 colours),
# a palette per frame. Chunks are padded to 40960 bytes, which a CDXL reader
# plays at 614400 / 40960 = 15 frames per second; 150 frames are ten seconds.
# The picture is drawn on a 160 x 100 grid scaled by S, so that it keeps its
# look at any size.
W, H, PLANES, FRAMES, CHUNK = 320, 200, 5, 150, 40960
S = W / 160.0
ROW_BYTES = W // 8


def plasma_base():
    """A still plasma field: 0..255 per pixel."""
    out = []
    for y in range(H):
        row = bytearray(W)
        for x in range(W):
            v = (math.sin(x / (13.0 * S)) + math.sin(y / (9.0 * S)) + math.sin((x + y) / (17.0 * S)) +
                 math.sin(math.hypot(x - W / 2, y - H / 2) / (8.0 * S)))
            row[x] = int((v + 4) * 31.99) & 255
        out.append(bytes(row))
    return out


def palette(f):
    """31 plasma colours that drift with the frame, and white (index 31)."""
    pal = []
    for i in range(31):
        a = (i / 31.0 + f / 90.0) * 2 * math.pi
        r = int(7.5 + 7.5 * math.sin(a))
        g = int(7.5 + 7.5 * math.sin(a + 2.1))
        b = int(7.5 + 7.5 * math.sin(a + 4.2))
        pal.append(r << 8 | g << 4 | b)
    pal.append(0xFFF)
    return pal


def frame_rows(base, f):
    """The chunky rows of frame f: the plasma shifted in time, and a ball."""
    shift = (f * 3) % 256
    table = bytes(((v + shift) % 256) * 31 // 256 for v in range(256))
    rows = [bytearray(r.translate(table)) for r in base]
    bx = S * (20 + (160 - 40) * abs(((f * 2.3) % 240) - 120) / 120.0)
    by = S * (100 - 14 - (100 - 28) * abs(math.sin(f * math.pi / 22.0)))
    r = int(11 * S)
    for y in range(max(0, int(by) - r), min(H, int(by) + r + 1)):
        for x in range(max(0, int(bx) - r), min(W, int(bx) + r + 1)):
            if (x - bx) ** 2 + (y - by) ** 2 <= 110 * S * S:
                rows[y][x] = 31
    return rows


BIT_TABLES = [bytes(b'01'[(v >> p) & 1] for v in range(256)) for p in range(PLANES)]


def planes(rows):
    """Bitplanes, plane after plane, rows top to bottom."""
    out = bytearray()
    for p in range(PLANES):
        for row in rows:
            bits = bytes(row).translate(BIT_TABLES[p])
            out += int(bits, 2).to_bytes(ROW_BYTES, 'big')
    return bytes(out)


def write_cdxl(path):
    base = plasma_base()
    with open(path, 'wb') as out:
        for f in range(FRAMES):
            pal = palette(f)
            header = struct.pack('>BBIIIHHBBHH8x', 1, 0, CHUNK, CHUNK if f else 0, f + 1, W, H, 0, PLANES,
                                 2 * len(pal), 0)
            chunk = header + b''.join(struct.pack('>H', c) for c in pal) + planes(frame_rows(base, f))
            out.write(chunk + bytes(CHUNK - len(chunk)))


# ---------------------------------------------------------------- the module
# Periods of the Protracker note table, octaves 1 to 3 (C-1 = 856).
NOTES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B']
PERIODS = [856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
           428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
           214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113]


def period(name):
    """'A-2' -> its period."""
    note, octave = name[:-2].rstrip('-'), int(name[-1])
    return PERIODS[(octave - 1) * 12 + NOTES.index(note)]


def sample_loop(wave, length, volume):
    """One looped cycle of a wave (a function of phase 0..1 to -1..1)."""
    data = bytes(int(max(-1.0, min(1.0, wave(i / length))) * 100) & 255 for i in range(length))
    return {'data': data, 'volume': volume, 'loop': (0, length)}


def sample_once(values, volume):
    return {'data': bytes(int(max(-1.0, min(1.0, v)) * 120) & 255 for v in values), 'volume': volume,
            'loop': (0, 2)}


def make_samples():
    def lead(t):  # a soft square with a little of the octave
        return 0.7 * (1 if t < 0.5 else -1) * 0.6 + 0.4 * math.sin(4 * math.pi * t)

    def bass(t):  # a triangle
        return 4 * t - 1 if t < 0.5 else 3 - 4 * t

    def pad(t):  # a few harmonics
        return 0.6 * math.sin(2 * math.pi * t) + 0.3 * math.sin(6 * math.pi * t) + 0.15 * math.sin(10 * math.pi * t)

    seed = [12345]

    def noise():
        seed[0] = (seed[0] * 1103515245 + 12345) & 0x7FFFFFFF
        return (seed[0] >> 16) / 16384.0 - 1.0

    kick = [math.sin(2 * math.pi * 60 * (i / 8000.0) * (1.6 - i / 3000.0)) * math.exp(-i / 700.0)
            for i in range(2400)]
    snare = [noise() * math.exp(-i / 500.0) * 0.9 for i in range(2000)]
    hat = [noise() * math.exp(-i / 120.0) * 0.6 for i in range(600)]
    return [sample_loop(lead, 32, 40), sample_loop(bass, 64, 56), sample_loop(pad, 64, 30),
            sample_once(kick, 64), sample_once(snare, 48), sample_once(hat, 36)]


# Chords of the song, one per 16 rows: root notes for the bass, arpeggio notes
# for the lead. Eight chords make a pattern pair; the song plays them twice
# with a melody on top the second time.
CHORDS = [('A-1', ['A-2', 'C-3', 'E-3']), ('F-1', ['F-2', 'A-2', 'C-3']),
          ('C-2', ['C-3', 'E-3', 'G-3']), ('G-1', ['G-2', 'B-2', 'D-3']),
          ('A-1', ['A-2', 'C-3', 'E-3']), ('F-1', ['F-2', 'A-2', 'C-3']),
          ('D-2', ['D-3', 'F-3', 'A-3']), ('E-1', ['E-2', 'G#2', 'B-2'])]
MELODY = ['E-3', None, 'A-3', None, 'G-3', None, 'E-3', None, 'C-3', None, None, 'D-3', 'E-3', None, None, None,
          'F-3', None, 'E-3', None, 'C-3', None, 'A-2', None, 'C-3', None, None, None, None, None, None, None,
          'G-3', None, 'E-3', None, 'G-3', None, 'C-3', None, 'E-3', None, 'D-3', None, 'C-3', None, 'B-2', None,
          'D-3', None, None, 'B-2', 'G-2', None, None, None, 'A-2', None, 'B-2', None, None, None, None, None]


def make_patterns():
    """Four patterns of 64 rows: cells (period, sample, effect, param)."""
    patterns = []
    for p in range(4):
        rows = [[(0, 0, 0, 0)] * 4 for _ in range(64)]
        for r in range(64):
            chord = CHORDS[(p % 2) * 4 + r // 16]
            beat = r % 16
            # Channel 1: arpeggiated lead (pattern 0 and 1), melody (2 and 3).
            if p < 2:
                if r % 2 == 0:
                    rows[r][0] = (period(chord[1][(r // 2) % 3]), 1, 0xC, 40 if r % 4 == 0 else 28)
            else:
                note = MELODY[((p - 2) * 64 + r) % len(MELODY)]
                if note:
                    rows[r][0] = (period(note), 1, 0xC, 48)
            # Channel 2: bass on the beat and the off-beat.
            if beat in (0, 6, 8, 14):
                rows[r][1] = (period(chord[0]), 2, 0xC, 64 if beat in (0, 8) else 44)
            # Channel 3: a pad chord note per half bar, with drums between.
            if beat == 0:
                rows[r][2] = (period(chord[1][0]), 3, 0xC, 30)
            elif beat == 8:
                rows[r][2] = (period(chord[1][1]), 3, 0xC, 26)
            # Channel 4: kick, snare and hats.
            if beat in (0, 10):
                rows[r][3] = (period('C-2'), 4, 0, 0)
            elif beat in (4, 12):
                rows[r][3] = (period('C-2'), 5, 0, 0)
            elif r % 2 == 0:
                rows[r][3] = (period('C-3'), 6, 0xC, 24 if beat % 4 else 40)
        if p == 0:  # speed 6 at 125 BPM: a row every 120 ms
            rows[0][2] = (rows[0][2][0], rows[0][2][1], 0xF, 6)
        patterns.append(rows)
    return patterns


def write_mod(path):
    samples = make_samples()
    patterns = make_patterns()
    out = bytearray(b'Tamberlyn demo tune'.ljust(20, b'\0'))
    for i in range(31):
        s = samples[i] if i < len(samples) else None
        name = (b'demo sample %d' % (i + 1) if s else b'').ljust(22, b'\0')
        if s:
            start, length = s['loop']
            out += name + struct.pack('>HBBHH', len(s['data']) // 2, 0, s['volume'], start // 2, length // 2)
        else:
            out += name + struct.pack('>HBBHH', 0, 0, 0, 0, 1)
    order = [0, 1, 2, 3, 0, 1]
    out += bytes([len(order), 127]) + bytes(order + [0] * (128 - len(order))) + b'M.K.'
    for rows in patterns:
        for row in rows:
            for per, smp, eff, par in row:
                out += bytes([(smp & 0xF0) | (per >> 8), per & 0xFF, ((smp & 15) << 4) | eff, par])
    for s in samples:
        out += s['data']
    with open(path, 'wb') as f:
        f.write(out)


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    write_cdxl(os.path.join(outdir, 'plasma.cdxl'))
    write_mod(os.path.join(outdir, 'song.mod'))


if __name__ == '__main__':
    main()
