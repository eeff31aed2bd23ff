#!/usr/bin/python3
"""Writes the sample table of the built-in easing curves as C++ source.

Each curve is evaluated in double precision at t = i / 63 for i = 0..63 and narrowed to single
precision, except that entry 0 is exactly 0 and entries 63 and 64 are exactly 1. Run it from the
repository's root:

    /usr/bin/python3 engine/qvlib/scripts/gen_easing_table.py > engine/qvlib/src/data/easing_table.cpp

The output is committed; a test runs this script again and compares.
"""

import math
import struct
import sys

SAMPLES = 64
BACK = 1.70158
ELASTIC_PERIOD = 0.3


def to_float(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def linear(u):
    return u


def power_in(p):
    return lambda u: u ** p


def power_out(p):
    return lambda u: 1.0 - (1.0 - u) ** p


def sine_in(u):
    return 1.0 - math.cos(u * math.pi / 2.0)


def sine_out(u):
    return math.sin(u * math.pi / 2.0)


def expo_in(u):
    return 0.0 if u == 0.0 else 2.0 ** (10.0 * (u - 1.0)) - 0.001


def expo_out(u):
    return 1.0 if u == 1.0 else 1.001 * (1.0 - 2.0 ** (-10.0 * u))


def circ_in(u):
    return 1.0 - math.sqrt(1.0 - u * u)


def circ_out(u):
    return math.sqrt(1.0 - (u - 1.0) ** 2)


def elastic_in(u):
    if u == 0.0 or u == 1.0:
        return u
    s = ELASTIC_PERIOD / 4.0
    return -(2.0 ** (10.0 * (u - 1.0))) * math.sin((u - 1.0 - s) * 2.0 * math.pi / ELASTIC_PERIOD)


def elastic_out(u):
    if u == 0.0 or u == 1.0:
        return u
    s = ELASTIC_PERIOD / 4.0
    return 2.0 ** (-10.0 * u) * math.sin((u - s) * 2.0 * math.pi / ELASTIC_PERIOD) + 1.0


def back_in_k(k):
    return lambda u: u * u * ((k + 1.0) * u - k)


def back_out_k(k):
    return lambda u: (u - 1.0) ** 2 * ((k + 1.0) * (u - 1.0) + k) + 1.0


def bounce_out(u):
    if u < 1.0 / 2.75:
        return 7.5625 * u * u
    if u < 2.0 / 2.75:
        u -= 1.5 / 2.75
        return 7.5625 * u * u + 0.75
    if u < 2.5 / 2.75:
        u -= 2.25 / 2.75
        return 7.5625 * u * u + 0.9375
    u -= 2.625 / 2.75
    return 7.5625 * u * u + 0.984375


def bounce_in(u):
    return 1.0 - bounce_out(1.0 - u)


def in_out(f_in, f_out):
    return lambda t: f_in(2.0 * t) / 2.0 if t < 0.5 else 0.5 + f_out(2.0 * t - 1.0) / 2.0


def out_in(f_in, f_out):
    return lambda t: f_out(2.0 * t) / 2.0 if t < 0.5 else 0.5 + f_in(2.0 * t - 1.0) / 2.0


def in_out_expo(t):
    if t == 0.0:
        return 0.0
    if t == 1.0:
        return 1.0
    u = 2.0 * t
    if u < 1.0:
        return 0.5 * 2.0 ** (10.0 * (u - 1.0)) - 0.0005
    return 0.5 * 1.0005 * (2.0 - 2.0 ** (-10.0 * (u - 1.0)))


def out_in_elastic(t):
    s = (ELASTIC_PERIOD / (2.0 * math.pi)) * math.asin(0.5)
    if t < 0.5:
        u = 2.0 * t
        if u == 0.0:
            return 0.0
        return 2.0 ** (-10.0 * u) * math.sin((u - s) * 2.0 * math.pi / ELASTIC_PERIOD) + 0.5
    u = 2.0 * t - 1.0
    if u == 1.0:
        return 1.0
    return 0.5 - 2.0 ** (10.0 * (u - 1.0)) * math.sin((u - 1.0 - s) * 2.0 * math.pi / ELASTIC_PERIOD)


def out_in_bounce_half(u):
    if u < 1.0 / 2.75:
        return 0.5 * 7.5625 * u * u
    if u < 2.0 / 2.75:
        u -= 1.5 / 2.75
        return 7.5625 * u * u + 0.25
    if u < 2.5 / 2.75:
        u -= 2.25 / 2.75
        return 7.5625 * u * u + 0.4375
    u -= 2.625 / 2.75
    return 7.5625 * u * u + 0.484375


def out_in_bounce(t):
    return out_in_bounce_half(2.0 * t) if t < 0.5 else 1.0 - out_in_bounce_half(2.0 - 2.0 * t)


def family(name, f_in, f_out):
    """IN, OUT, INOUT and OUTIN rows of one family."""
    return [
        ("IN" + name, f_in),
        ("OUT" + name, f_out),
        ("INOUT" + name, in_out(f_in, f_out)),
        ("OUTIN" + name, out_in(f_in, f_out)),
    ]


def curves():
    rows = [("LINEAR", linear)]
    for p, name in ((2, "QUAD"), (3, "CUBIC"), (4, "QUART"), (5, "QUINT")):
        rows += family(name, power_in(p), power_out(p))
    rows += family("SINE", sine_in, sine_out)
    rows += family("EXPO", expo_in, expo_out)
    rows += family("CIRC", circ_in, circ_out)
    rows += family("ELASTIC", elastic_in, elastic_out)
    rows += family("BACK", back_in_k(BACK), back_out_k(BACK))
    rows += family("BOUNCE", bounce_in, bounce_out)

    overrides = {
        "INOUTEXPO": in_out_expo,
        "INOUTBACK": in_out(back_in_k(BACK * 1.525), back_out_k(BACK * 1.525)),
        "OUTINELASTIC": out_in_elastic,
        "OUTINBOUNCE": out_in_bounce,
    }
    return [(name, overrides.get(name, f)) for name, f in rows]


def row_values(f):
    # Both ends are exact whatever the formula's rounding (the back curves give 2e-16 at t = 0 in
    # double precision, which a float would keep). The check catches a wrong formula, not rounding.
    assert abs(f(0.0)) < 1e-12 and abs(f(1.0) - 1.0) < 2e-3, f
    values = [0.0]
    values += [to_float(f(i / (SAMPLES - 1.0))) for i in range(1, SAMPLES - 1)]
    values.append(1.0)  # entry 63
    values.append(1.0)  # entry 64: never read
    return values


def literal(value):
    if value == 0.0:
        return "0.0f"
    text = "%.9g" % value
    if "e" not in text and "." not in text:
        text += ".0"
    return text + "f"


def main():
    rows = curves()
    assert len(rows) == 41, len(rows)
    out = sys.stdout
    out.write("// Generated by engine/qvlib/scripts/gen_easing_table.py (/usr/bin/python3 engine/qvlib/scripts/\n")
    out.write("// gen_easing_table.py > engine/qvlib/src/data/easing_table.cpp): the built-in easing curves evaluated\n")
    out.write("// in double precision at t = i / 63 and narrowed to float; entry 0 is exactly 0, entries 63 and\n")
    out.write("// 64 exactly 1. Do not edit; change the script and run it again.\n\n")
    out.write("#include \"easing_table.h\"\n\n")
    out.write("namespace qvEasing\n{\n")
    out.write("    const float g_EasingTable[TABLE_ROWS][TABLE_ROW_SIZE] =\n    {\n")
    for name, f in rows:
        values = row_values(f)
        out.write("        // EASING_%s\n        {\n" % name)
        for start in range(0, len(values), 8):
            chunk = ", ".join(literal(v) for v in values[start:start + 8])
            out.write("            %s,\n" % chunk)
        out.write("        },\n")
    out.write("    };\n}\n")


if __name__ == "__main__":
    main()
