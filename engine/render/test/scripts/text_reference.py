"""Text layout and glyph images, computed independently of the engine.

Writes, into the output folder:
- layout_font_10.txt and layout_font_20.txt: one glyph-metrics table (printable ASCII without '~')
  as font_map text, with line heights 10 and 20;
- layout_cases.txt: texts with their layout settings, the metrics of each and the position of every
  face vertex drawn, from this script's own layout: words broken at spaces, newlines and zero-width
  spaces, lines measured with integer advances and the last glyph's overhang taken back, lines
  placed by alignment and leading;
- pixel_font.txt: a bitmap font of synthetic glyphs (padding 1, some images zlib-compressed as
  byte deltas), and pixel_expected.bin: the 128 x 128 coverage image a text drawn with it must
  give, composed at this script's layout positions;
- inflate_font.txt: one glyph whose compressed record inflates to 10, 5, 251.

Usage: text_reference.py OUTPUT_DIR
"""
import math
import os
import struct
import sys
import zlib

import numpy as np

F = np.float32
MAX_WIDTH = F(3.4028235e38)
ZWSP = 0x200B


def trunc16(value):
    value = float(value)
    if not (-2147483648.0 < value < 2147483647.0):
        return 0
    i = int(value)
    return ((i + 32768) % 65536) - 32768


class Glyph:
    def __init__(self, char, width, advance, bearing, ascent, descent):
        self.char, self.width, self.advance, self.bearing = char, width, F(advance), F(bearing)
        self.ascent, self.descent = ascent, descent


def metrics_glyphs():
    glyphs = {}
    for c in range(32, 126):
        width = 0 if c == 32 else 1 + (c * 5) % 6
        advance = 3.5 if c == 32 else width + 1 + (c % 4) * 0.25
        if c == ord("k"):
            advance = 7.9
        bearing = ((c % 3) - 1) * 0.5
        glyphs[c] = Glyph(c, width, advance, bearing, 1 + (c * 3) % 8, (c * 7) % 3)
    return glyphs


def find(glyphs, c):
    return glyphs.get(c, glyphs.get(126))


def measure(glyphs, cps, tracking, measuring):
    width = F(0.0)
    last = None
    for c in cps:
        g = find(glyphs, c)
        if g is None:
            continue
        width = F(width + F(trunc16(F(g.advance + tracking))))
        last = g
    if last is None:
        return F(0.0)
    right = F(last.width)
    if measuring and last.char == 32:
        right = F(math.trunc(float(last.advance)))
    return F(F(width - F(last.advance - F(right + last.bearing))) - tracking)


def layout(glyphs, cps, limit, tracking, measuring, max_lines=128):
    """Lines as (width, first code point, count)."""
    lines = []
    cursor = 0
    n_total = len(cps)

    def next_char(position):
        if position >= n_total:
            return 0, position
        return cps[position], position + 1

    while True:
        start = cursor
        count = n = fit = 0
        break_cursor = start
        width = line_width = F(0.0)
        while True:
            while True:
                last, cursor = next_char(cursor)
                if last == 0:
                    break
                count += 1
                if last in (32, 10, ZWSP):
                    break
            if count != 0:
                n = count - 1 if last != 0 else count
                width = measure(glyphs, cps[start:start + n], tracking, measuring)
            if width <= limit:
                fit = n
                break_cursor = cursor
                line_width = width
                if last not in (10, 0) and not measuring:
                    while True:
                        last, cursor = next_char(cursor)
                        if last == 0:
                            break
                        count += 1
                        if last not in (32, ZWSP):
                            break
            elif fit > 0:
                cursor = break_cursor
                last, _ = next_char(cursor)
            if not (width <= limit and last != 0 and last != 10):
                break
        if width > limit and fit == 0:
            fit = n
            line_width = width
        if not (last == 0 and fit == 0) and len(lines) < max_lines:
            lines.append((line_width, start, fit))
        if last == 0:
            break
    return lines


def text_metrics(glyphs, ascent, descent, cps, width, line_break, leading, tracking):
    lh = F(F(ascent) + F(descent))
    lines = layout(glyphs, cps, F(width) if line_break else MAX_WIDTH, F(lh * F(tracking)), not line_break)
    text_width = max([w for (w, _, _) in lines], default=F(0.0))
    height = F(F(F(lh * F(leading)) * F(len(lines))) - F(F(F(leading) - F(1.0)) * lh))
    return text_width, height


def face_quads(glyphs, ascent, descent, cps, p):
    """The face quads of a single-layer text: (left, right, bottom, top) and the glyph per quad."""
    lh = F(F(ascent) + F(descent))
    tracking = F(lh * F(p["tracking"]))
    step = F(lh * F(p["leading"]))
    limit = F(p["width"]) if p["line_break"] else MAX_WIDTH
    lines = layout(glyphs, cps, limit, tracking, not p["line_break"])
    ref_x, align = F(0.0), F(0.0)
    if p["align"] == 1:
        ref_x, align = F(F(p["width"]) * F(0.5)), F(0.5)
    elif p["align"] == 2:
        ref_x, align = F(p["width"]), F(1.0)
    leading, height, n = F(p["leading"]), F(p["height"]), F(len(lines))
    y0 = F(height - F(ascent))
    if p["valign"] == 1:
        block = F(F(F(lh * leading) * n) - F(F(leading - F(1.0)) * lh))
        y0 = F(F(F(block * F(0.5)) + F(height * F(0.5))) - F(ascent))
    elif p["valign"] == 2:
        y0 = F(F(F(lh * leading) * F(len(lines) - 1)) + F(descent))
    quads = []
    for i, (line_width, start, count) in enumerate(lines):
        x = trunc16(F(F(ref_x - F(align * line_width)) + F(0.5)))
        y = trunc16(F(F(y0 - F(F(i) * step)) + F(0.5)))
        for c in cps[start:start + count]:
            g = find(glyphs, c)
            if g is None:
                continue
            advance = trunc16(F(g.advance + tracking))
            if g.width != 0:
                left = F(F(x) + g.bearing)
                right = F(left + F(g.width))
                quads.append((left, right, F(y - g.descent), F(y + g.ascent), g))
            x = trunc16(x + advance)
    return quads, lines


def bits(value):
    return struct.unpack("<I", struct.pack("<f", float(value)))[0]


def escape(data):
    return "".join("\\%03o" % b for b in data)


def delta_encode(texels):
    out = bytearray()
    previous = 0
    for t in texels:
        out.append((t - previous) & 0xFF)
        previous = t
    return bytes(out)


def write_font(path, glyphs, images, settings):
    """images: char -> (flag, texel bytes)."""
    data = bytearray()
    with open(path, "w") as out:
        for c in sorted(glyphs):
            g = glyphs[c]
            offset = len(data)
            flag, texels = images[c]
            record = bytes([flag]) + (zlib.compress(delta_encode(texels)) if flag else texels)
            data += record
            out.write("glyphs { character: %d width: %d advance: %r left_bearing: %r ascent: %d descent: %d "
                      "glyph_data_offset: %d glyph_data_size: %d }\n"
                      % (c, g.width, float(g.advance), float(g.bearing), g.ascent, g.descent, offset, len(record)))
        for key, value in settings.items():
            out.write("%s: %s\n" % (key, value))
        out.write('glyph_data: "%s"\n' % escape(data))


def image_size(g, padding):
    return g.width + 2 * padding, g.ascent + g.descent + 2 * padding


def layout_fonts(out_dir):
    glyphs = metrics_glyphs()
    images = {c: (0, bytes(image_size(g, 0)[0] * image_size(g, 0)[1])) for c, g in glyphs.items()}
    for line_height, (ascent, descent) in ((10, (8, 2)), (20, (15, 5))):
        write_font(os.path.join(out_dir, "layout_font_%d.txt" % line_height), glyphs, images, {
            "material": '"/test/text.materialc"', "max_ascent": ascent, "max_descent": descent,
            "cache_width": 256, "cache_height": 128, "cache_cell_width": 16, "cache_cell_height": 16,
            "cache_cell_max_ascent": 8, "glyph_padding": 0, "glyph_channels": 1, "alpha": 1.0,
            "outline_alpha": 1.0, "shadow_alpha": 1.0, "layer_mask": 1})
    return glyphs


def layout_cases(glyphs):
    def case(name, text, font=10, line_break=False, width=3.4028235e38, leading=1.0, tracking=0.0, align=0,
             valign=0, height=0.0):
        return {"name": name, "text": text, "font": font, "line_break": line_break, "width": width,
                "leading": leading, "tracking": tracking, "align": align, "valign": valign, "height": height}

    hello = measure(glyphs, [ord(c) for c in "hello"], F(0.0), False)
    return [
        case("break_only_at_newlines", "a b\nc"),
        case("hello_world_breaks_into_two_words", "hello world", line_break=True, width=float(hello) + 1.0),
        case("a_long_word_stays_whole", "abcdefghijklmnop", line_break=True, width=10.0),
        case("no_empty_last_line", "ab\n"),
        case("empty_text", "", leading=1.5),
        case("spaces_with_line_break", "   ", line_break=True, width=100.0),
        case("spaces_without_line_break", "   "),
        case("lines_beyond_128_are_not_stored", "x\n" * 130),
        case("leading_two_over_three_lines", "a\nb\nc", leading=2.0),
        case("tracking_adds_a_tenth_of_the_line_height", "abc", font=20, tracking=0.1),
        case("advances_are_cut_to_integers", "kkk"),
        case("centered_and_middle", "the quick brown fox jumps", line_break=True, width=40.0, align=1, valign=1,
             height=60.0),
        case("right_and_bottom", "over the lazy dog\nand more", line_break=True, width=50.0, align=2, valign=2,
             height=40.0),
        case("zero_width_space_breaks", "foo\u200bbarbaz\u200bqu", line_break=True, width=30.0, leading=1.25),
        case("trailing_spaces_with_line_break", "ab   cd  ", line_break=True, width=18.0),
    ]


def write_layout(out_dir, glyphs):
    with open(os.path.join(out_dir, "layout_cases.txt"), "w") as out:
        cases = layout_cases(glyphs)
        out.write("cases %d\n" % len(cases))
        for c in cases:
            ascent, descent = (8, 2) if c["font"] == 10 else (15, 5)
            cps = [ord(ch) for ch in c["text"]]
            width, height = text_metrics(glyphs, ascent, descent, cps, c["width"], c["line_break"], c["leading"],
                                         c["tracking"])
            quads, lines = face_quads(glyphs, ascent, descent, cps, c)
            out.write("case %s\n" % c["name"])
            out.write("params %d %d %08x %08x %08x %d %d %08x\n" % (
                c["font"], 1 if c["line_break"] else 0, bits(c["width"]), bits(c["leading"]), bits(c["tracking"]),
                c["align"], c["valign"], bits(c["height"])))
            out.write("text %s\n" % (c["text"].encode("utf-8").hex() or "-"))
            out.write("metrics %08x %08x %d\n" % (bits(width), bits(height), len(lines)))
            out.write("quads %d\n" % len(quads))
            for (left, right, bottom, top, _) in quads:
                out.write("%08x %08x %08x %08x\n" % (bits(left), bits(right), bits(bottom), bits(top)))


PIXEL_SIZE = 128


def pixel_font(out_dir):
    glyphs = {
        32: Glyph(32, 0, 4.0, 0.0, 0, 0),
        ord("A"): Glyph(ord("A"), 5, 7.0, 1.0, 6, 1),
        ord("B"): Glyph(ord("B"), 6, 7.0, 0.0, 6, 0),
        ord("C"): Glyph(ord("C"), 4, 6.0, 1.0, 5, 2),
    }
    padding = 1
    images = {}
    coverage = {}
    for c, g in glyphs.items():
        w, h = image_size(g, padding)
        texels = bytearray(w * h)
        for y in range(padding, h - padding):
            for x in range(padding, w - padding):
                texels[y * w + x] = (x * 37 + y * 53 + c * 11) % 200 + 40
        coverage[c] = (w, texels)
        images[c] = (1 if c != ord("B") else 0, bytes(texels))
    write_font(os.path.join(out_dir, "pixel_font.txt"), glyphs, images, {
        "material": '"/test/text.materialc"', "max_ascent": 7, "max_descent": 2, "cache_width": 64,
        "cache_height": 64, "cache_cell_width": 16, "cache_cell_height": 16, "cache_cell_max_ascent": 7,
        "glyph_padding": padding, "glyph_channels": 1, "alpha": 1.0, "outline_alpha": 1.0, "shadow_alpha": 1.0,
        "layer_mask": 1})

    # "AB CA" with its box's bottom-left at (10, 60): each quad covers whole pixels.
    params = {"tracking": 0.0, "leading": 1.0, "width": 3.4028235e38, "line_break": False, "align": 0, "valign": 0,
              "height": 0.0}
    quads, _ = face_quads(glyphs, 7, 2, [ord(c) for c in "AB CA"], params)
    image = np.zeros((PIXEL_SIZE, PIXEL_SIZE), dtype=np.uint8)
    origin_x, origin_y = 10, 60
    for (left, right, bottom, top, g) in quads:
        w, texels = coverage[g.char]
        for py in range(int(bottom), int(top)):
            for px in range(int(left), int(right)):
                row = padding + (int(top) - 1 - py)
                column = padding + (px - int(left))
                image[origin_y + py, origin_x + px] = texels[row * w + column]
    image.tofile(os.path.join(out_dir, "pixel_expected.bin"))


def inflate_font(out_dir):
    glyph = Glyph(ord("x"), 3, 4.0, 0.0, 1, 0)
    data = b"\x01" + zlib.compress(bytes([10, 5, 251]))
    with open(os.path.join(out_dir, "inflate_font.txt"), "w") as out:
        out.write("glyphs { character: %d width: 3 advance: 4.0 left_bearing: 0.0 ascent: 1 descent: 0 "
                  "glyph_data_offset: 0 glyph_data_size: %d }\n" % (glyph.char, len(data)))
        out.write('material: "/test/text.materialc"\nmax_ascent: 1\nmax_descent: 0\ncache_width: 16\n'
                  "cache_height: 16\ncache_cell_width: 8\ncache_cell_height: 8\ncache_cell_max_ascent: 1\n"
                  "glyph_channels: 1\nalpha: 1.0\nlayer_mask: 1\n")
        out.write('glyph_data: "%s"\n' % escape(data))


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    glyphs = layout_fonts(out_dir)
    write_layout(out_dir, glyphs)
    pixel_font(out_dir)
    inflate_font(out_dir)


if __name__ == "__main__":
    main()
