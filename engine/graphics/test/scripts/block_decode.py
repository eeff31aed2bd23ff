#!/usr/bin/python3
"""Decodes one 4 x 4 block of a compressed texture format into RGBA bytes.

Arguments: format (bc1 or etc2_rgba8) and the block as hex. Prints the 16 texels row by row, the
block's first row first, as "r g b a" lines.

bc1: two RGB565 end points and 2-bit indices (opaque DXT1: index 3 is black in the 3-colour mode).
etc2_rgba8: an EAC alpha block (8 bytes) then an ETC2 colour block (8 bytes) in the individual or
differential mode (the T, H and planar modes are refused).
"""
import sys

import numpy as np

ETC_MODIFIERS = np.array([
    [2, 8, -2, -8], [5, 17, -5, -17], [9, 29, -9, -29], [13, 42, -13, -42],
    [18, 60, -18, -60], [24, 80, -24, -80], [33, 106, -33, -106], [47, 183, -47, -183],
])

EAC_MODIFIERS = np.array([
    [-3, -6, -9, -15, 2, 5, 8, 14], [-3, -7, -10, -13, 2, 6, 9, 12],
    [-2, -5, -8, -13, 1, 4, 7, 12], [-2, -4, -6, -13, 1, 3, 5, 12],
    [-3, -6, -8, -12, 2, 5, 7, 11], [-3, -7, -9, -11, 2, 6, 8, 10],
    [-4, -7, -8, -11, 3, 6, 7, 10], [-3, -5, -8, -11, 2, 4, 7, 10],
    [-2, -6, -8, -10, 1, 5, 7, 9], [-2, -5, -8, -10, 1, 4, 7, 9],
    [-2, -4, -8, -10, 1, 3, 7, 9], [-2, -5, -7, -10, 1, 4, 6, 9],
    [-3, -4, -7, -10, 2, 3, 6, 9], [-1, -2, -3, -10, 0, 1, 2, 9],
    [-4, -6, -8, -9, 3, 5, 7, 8], [-3, -5, -7, -9, 2, 4, 6, 8],
])


def rgb565(value):
    r, g, b = (value >> 11) & 31, (value >> 5) & 63, value & 31
    return np.array([(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)], dtype=np.float64)


def decode_bc1(block):
    c0 = int(block[0]) | int(block[1]) << 8
    c1 = int(block[2]) | int(block[3]) << 8
    e0, e1 = rgb565(c0), rgb565(c1)
    if c0 > c1:
        palette = [e0, e1, (2 * e0 + e1) / 3, (e0 + 2 * e1) / 3]
    else:
        palette = [e0, e1, (e0 + e1) / 2, np.zeros(3)]
    texels = np.zeros((4, 4, 4))
    for y in range(4):
        for x in range(4):
            index = (int(block[4 + y]) >> (2 * x)) & 3
            texels[y, x, :3] = palette[index]
            texels[y, x, 3] = 255
    return texels


def decode_etc_rgb(block):
    word = int.from_bytes(bytes(block[0:4]), "big")
    bits = int.from_bytes(bytes(block[4:8]), "big")
    differential = (word >> 1) & 1
    flip = word & 1
    tables = [(word >> 5) & 7, (word >> 2) & 7]
    channels = [(word >> 24) & 255, (word >> 16) & 255, (word >> 8) & 255]
    bases = np.zeros((2, 3))
    for c, byte in enumerate(channels):
        if differential:
            first = byte >> 3
            delta = byte & 7
            delta = delta - 8 if delta >= 4 else delta
            second = first + delta
            if not 0 <= second <= 31:
                raise SystemExit("T, H and planar blocks are not decoded here")
            bases[0, c] = (first << 3) | (first >> 2)
            bases[1, c] = (second << 3) | (second >> 2)
        else:
            bases[0, c] = (byte >> 4) * 17
            bases[1, c] = (byte & 15) * 17
    texels = np.zeros((4, 4, 4))
    for x in range(4):
        for y in range(4):
            i = x * 4 + y
            index = ((bits >> (16 + i)) & 1) * 2 + ((bits >> i) & 1)
            sub = int(y >= 2) if flip else int(x >= 2)
            modifier = ETC_MODIFIERS[tables[sub], index]
            texels[y, x, :3] = np.clip(bases[sub] + modifier, 0, 255)
    return texels


def decode_eac_alpha(block):
    base = int(block[0])
    multiplier = int(block[1]) >> 4
    table = int(block[1]) & 15
    bits = int.from_bytes(bytes(block[2:8]), "big")
    alpha = np.zeros((4, 4))
    for x in range(4):
        for y in range(4):
            i = x * 4 + y
            index = (bits >> (45 - 3 * i)) & 7
            alpha[y, x] = np.clip(base + EAC_MODIFIERS[table, index] * multiplier, 0, 255)
    return alpha


def main():
    kind, block = sys.argv[1], np.frombuffer(bytes.fromhex(sys.argv[2]), dtype=np.uint8)
    if kind == "bc1":
        texels = decode_bc1(block)
    elif kind == "etc2_rgba8":
        texels = decode_etc_rgb(block[8:16])
        texels[:, :, 3] = decode_eac_alpha(block[0:8])
    else:
        raise SystemExit("unknown format " + kind)
    for y in range(4):
        for x in range(4):
            print(" ".join(str(int(round(v))) for v in texels[y, x]))


main()
