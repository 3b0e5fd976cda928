#!/usr/bin/env python3
"""Writes the seed corpus under corpus/<target>/: the worked examples and edge cases of the
number text and the pass. Run it again after changing the cases; libFuzzer adds its own
findings to a scratch copy, never here."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("latin-1"))


# parse: the whole input is the text.
parse = {
    "int-30": "30", "int-blanks-30": "   30", "int-30-blank": "30 ", "int-tab-30": "\t30",
    "int-30.0": "30.0", "int-max": "2147483647", "int-max+1": "2147483648",
    "int-min": "-2147483648", "int-min-1": "-2147483649", "int-plus": "+7",
    "hex-dollar": "$FFFFFFFF", "hex-0x": "0x7fffffff", "hex-X": "X1aF", "hex-x-alone": "x",
    "hex-0x-alone": "0x", "hex-9-digits": "$123456789", "hex-signed": "-$1",
    "word": "abc", "three-and-half": "3.5", "empty": "", "minus": "-", "plus": "+",
    "blank": " ", "real-2.5": "2.5", "real-blanks": " 2.5 ", "real-neg": "-2.5",
    "real-.5": ".5", "real-2.": "2.", "real-1e3": "1e3", "real-1E-3": "1E-3", "real-2E": "2E",
    "real-2E-": "2E-", "real-comma": "2,5", "dot": ".", "comma": ",", "sign-dot": "-.",
    "e-alone": "e5", "exp-499": "1e499", "exp-500": "1e500", "exp-5000": "1e5000",
    "exp-0499": "1e0499", "max-ext": "1.18973149535723176502e4932", "over-ext": "1.2e4932",
    "min-sub": "3.6e-4951", "below-sub": "1e-4960", "zeros": "0000.0000e0000",
    "tie": "0.1234567890123455", "sixteenth": "1.0000000000000001", "neg-zero": "  -0",
    "thousands": "1,000.5", "two-seps": "1.2.3", "long-digits": "9" * 300,
    "tiny-digits": "0." + "0" * 5000 + "1", "nul": "1\x002", "high-byte": "1\xe9",
}
for name, text in parse.items():
    write("parse", name, text)


# roundtrip: byte 0 even: the next ten bytes are the 80-bit value;
# odd: digits (each byte % 10) up to 0xff, then exponent bytes c, f giving c*40 + f%40,
# then a nudge of (int8 % 4) ulps.
def bits(mantissa, sign_exp):
    return b"\x00" + struct.pack("<QH", mantissa, sign_exp)


def near(digits, exponent, nudge=0):
    coarse, fine = divmod(exponent, 40)
    return (b"\x01" + bytes(int(c) for c in digits) + b"\xff" +
            struct.pack("<bBb", coarse, fine, nudge))


roundtrip = {
    "one": bits(1 << 63, 0x3FFF), "minus-one": bits(1 << 63, 0xBFFF),
    "max": bits((1 << 64) - 1, 0x7FFE), "min-normal": bits(1 << 63, 1),
    "min-subnormal": bits(1, 0), "max-subnormal": bits((1 << 63) - 1, 0),
    "neg-zero": bits(0, 0x8000), "unnormal": bits(5, 0x4000),
    "90": near("9", 2), "1500": near("15", 4), "0.000125": near("125", -3),
    "0.0001": near("1", -3), "0.00009": near("9", -4), "0.00001": near("1", -4),
    "1.5e20": near("15", 21), "1e15": near("1", 16), "15-nines": near("9" * 15, 15),
    "15-nines.7": near("9" * 15 + "7", 15), "tie": near("1234567890123455", 0),
    "30sqrt2": near("424264068711928514640", 2), "90.0027": near("9000274654012301", 2),
    "pi": near("314159265358979323846", 1), "0.3-up": near("3", 0, 1),
    "0.3-down": near("3", 0, -1), "666": near("666", 3), "tie-up": near("1000000000000005", 1, 1),
    "tie-down": near("1000000000000005", 1, -1), "huge": near("118973149535723", 4933),
    "tiny": near("36451995318824746", -4950),
}
for name, data in roundtrip.items():
    write("roundtrip", name, data)


# pass: L, N, separator, angle, cell texts, one per line.
def scene(l, n, angle, *cells, sep="."):
    return "\n".join([str(l), str(n), sep, angle, *cells])


passes = {
    "worked-180": scene(30, 3, "180"), "worked-0": scene(30, 3, "0"),
    "worked-60": scene(30, 3, "60"), "worked-270-n2": scene(30, 2, "270"),
    "corners-45": scene(30, 3, "45"), "middle-row-270": scene(30, 3, "270"),
    "n0": scene(30, 0, "0"), "n-negative": scene(30, 14, "10"),
    "angle-text-verbatim": scene(30, 3, "180.0"), "angle-blanks": scene(30, 3, " 33.3 "),
    "signed-values": scene(30, 3, "60", "-2", " 0.5", "3 ", "+1e1", "-0"),
    "empty-cell": scene(30, 3, "0", "1", ""), "blank-cell": scene(30, 3, "0", " "),
    "word-cell": scene(30, 3, "60", "1", "x", "2"), "comma": scene(30, 3, "22,5", "2,5", sep=","),
    "wrong-separator": scene(30, 3, "0", "2.5", sep=","),
    "overflow-value": scene(30, 3, "0", "1e400"), "nan-sum": scene(30, 3, "0", "1e400", "-1e400"),
    "angle-infinite": scene(30, 3, "1e400"), "angle-1e17": scene(30, 5, "1e17"),
    "angle-fraction": scene(40, 6, "123456.789"), "angle-tiny": scene(30, 7, "1e-9"),
    "l0": scene(0, 7, "30"), "l-1": scene(-1, 6, "45"), "l-40": scene(-40, 9, "100"),
    "one-pixel": scene(1, 12, "30"), "two-pixel": scene(2, 12, "135"),
    "wide-cells": scene(400, 2, "10"), "l-3e6": scene(3000000, 7, "37"),
    "l-1e7": scene(10000000, 3, "89.99999"), "l-1e8": scene(100000000, 12, "0.001"),
    "l-1.7e8": scene(178956970, 12, "225"), "l-max": scene(2147483647, 2, "45"),
    "l-min": scene(-2147483648, 3, "90"), "l-1.5e9": scene(1500000000, 3, "315"),
    "l-third": scene(715827883, 3, "0"), "l-neg-third": scene(-715827883, 3, "180"),
}
for name, text in passes.items():
    write("pass", name, text)

# sinogram_csv: the whole input is the file.
header = "# pelimor sinogram\n# block-length,cells,rays,spacing,angles\n"
sinograms = {
    "small": header + "# 30,3,3,30,2\nangle,-30,0,30\n0,29.5,90.002746540123,29.5\n90,30,90,30\n",
    "one-ray": header + "# 1,1,1,1,1\nangle,0\n0,1\n",
    "crlf": (header + "# 2,2,2,0.5,1\nangle,-0.25,0.25\n45,1e-3,2.5\n").replace("\n", "\r\n"),
    "short": header + "# 30,3,3,30,2\nangle,-30,0,30\n0,1,2,3\n",
}
for name, text in sinograms.items():
    write("sinogram_csv", name, text)


# trace: L, N, mode, then x1 y1 x2 y2 (raw doubles, or scaled 32-bit integers with mode bit 0).
def ray(l, n, *ends, scaled=None):
    head = struct.pack("<iBB", l, n, 1 | (scaled << 1) if scaled is not None else 0)
    if scaled is not None:
        return head + b"".join(struct.pack("<i", int(v * (1 << scaled))) for v in ends)
    return head + b"".join(struct.pack("<d", v) for v in ends)


inf, nan = float("inf"), float("nan")
traces = {
    "pass-33": ray(30, 3, 115.0, 15.0, 22.0, 124.0),
    "diagonal-45": ray(30, 3, 115.0, 23.0, 24.0, 114.0),
    "vertical-0": ray(30, 3, 70.0, 5.0, 69.0, 133.0),
    "on-grid-line": ray(30, 2, 5.0, 48.0, 91.0, 48.0),
    "horizontal": ray(1, 12, -3.0, 7.5, 40.0, 7.5),
    "exactly-vertical": ray(2, 12, 9.0, -1.0, 9.0, 30.0),
    "point": ray(5, 4, 12.0, 12.0, 12.0, 12.0),
    "inside-cell": ray(100, 2, 60.0, 60.0, 61.0, 63.0),
    "fractional": ray(7, 9, 3.25, 1.125, 40.5, 39.875, scaled=3),
    "negative-l": ray(-5, 6, 0.0, 0.0, 30.0, 31.0),
    "wrapped": ray(2147483647, 2, 3.0, 2.0, -2147483643.0, -2147483644.0),
    "huge": ray(1, 10, 1e300, 3.0, -1e300, 7.0),
    "inf-x": ray(3, 8, inf, 10.5, 2.0, 10.5),
    "inf-y": ray(3, 8, 12.0, -inf, 12.0, 4.0),
    "nan": ray(3, 8, nan, 1.0, 2.0, 3.0),
    # N bytes from 128 on: 2^18 + (N - 128) cells a side.
    "huge-grid-across": ray(1, 128 + 5, 286332, 29910, 84415, 340835, scaled=0),
    "huge-grid-corner-row": ray(1, 128, 54287, 54299, 55297, 54296, scaled=0),
    "few-turns": ray(100000000, 100, 1495600224, 133581628, 498533411, 1860552005, scaled=0),
    "many-turns": ray(2147483647, 100, -103, -7, -26, -124, scaled=0),
}
for name, data in traces.items():
    write("trace", name, data)


# npy: a .npy file's bytes.
def npy(shape, values, descr="<f8", fortran="False", major=1, extra=""):
    header = "{'descr': '%s', 'fortran_order': %s, 'shape': %s, %s}" % (descr, fortran, shape, extra)
    size = 10 if major == 1 else 12
    header += " " * ((64 - (size + len(header) + 1) % 64) % 64) + "\n"
    length = struct.pack("<H", len(header)) if major == 1 else struct.pack("<I", len(header))
    data = b"".join(struct.pack(descr[0] + "d", v) for v in values)
    return b"\x93NUMPY" + bytes([major, 0]) + length + header.encode("latin-1") + data


npy_seeds = {
    "one-by-two": npy("(1, 2)", [1.0, -2.5]),
    "fortran": npy("(2, 3)", [1, 4, 2, 5, 3, 6], fortran="True"),
    "big-endian-v2": npy("(1, 2)", [0.5, -7], descr=">f8", major=2),
    "v3": npy("(2, 2)", [1, 2, 3, 4], major=3),
    "short": npy("(2, 2)", [1, 2, 3]),
    "int64": npy("(1, 1)", [1], descr="<i8"),
    "three-dims": npy("(2, 2, 2)", []),
    "empty": npy("(0, 3)", []),
    "nan": npy("(1, 1)", [float("nan")]),
    "huge-shape": npy("(99999999999, 99999999999)", []),
    "repeated-key": npy("(9, 9)", [3, 4], extra="'shape': (1, 2), "),
    "magic-only": b"\x93NUMPY\x01",
}
for name, data in npy_seeds.items():
    write("npy", name, data)

# angles: an angle file's bytes (the first byte's parity picks the separator).
angle_seeds = {
    "two": "0\n90\n", "crlf": "0\r\n45.5\r\n", "blanks": "\n\n  10 \n\t\n20", "bom": "\xef\xbb\xbf0\n1\n",
    "comma": "\x01\n0,5\n1,5\n", "word": "0\nten\n", "nan": "nan\n", "huge": "1e400\n",
    "nul": "1\x002\n", "empty": "", "long": "1" * 5000 + "\n",
}
for name, text in angle_seeds.items():
    write("angles", name, text)

# plain_matrix: a plain matrix's bytes (the first byte's parity picks the separator).
matrix_seeds = {
    "tabs": "1\t2\t3\n4\t5\t6\n", "commas": "1.5,2,3\n4,5,6.25\n", "blanks": "1  2 3\n 4 5   6\n",
    "ragged": "1 2 3\n4 5\n", "bom": "\xef\xbb\xbf1\t2\n", "blank-lines": "\n1 2\n\n3 4\n\n",
    "word": "1 x\n", "inf": "1 inf\n", "long-field": "1 " + "2" * 80 + "\n", "crlf": "1\t2\r\n3\t4\r\n",
    "german": "\x01\t1,5\n2,5\t3\n", "empty": "",
}
for name, text in matrix_seeds.items():
    write("plain_matrix", name, text)
