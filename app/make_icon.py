#!/usr/bin/env python3
"""Draws the application icon: a 32x32, 24-bit image of a green shield with a white check mark
and a dark rim, written as an .ico file (one image, AND mask for the transparent corners)."""
import struct
import sys

SIZE = 32


def inside_shield(x, y):
    """Shield outline: straight top, sides that narrow into a point at the bottom."""
    cx = (SIZE - 1) / 2.0
    top, shoulder, bottom = 2.0, 15.0, 30.0
    if y < top or y > bottom:
        return False
    half = 13.0
    if y > shoulder:
        half = 13.0 * (bottom - y) / (bottom - shoulder)
    return abs(x - cx) <= half


def on_check(x, y):
    """Check mark: a short stroke down to the right, then a long one up to the right."""
    def near(ax, ay, bx, by, width):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / float(dx * dx + dy * dy)))
        px, py = ax + t * dx, ay + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= width * width
    return near(9, 15, 14, 21, 1.9) or near(14, 21, 23, 9, 1.9)


def pixel(x, y):
    """(blue, green, red) and whether the pixel is part of the icon."""
    if not inside_shield(x, y):
        return (0, 0, 0), False
    rim = not all(inside_shield(x + dx, y + dy) for dx, dy in ((-1, 0), (1, 0), (0, -1), (0, 1)))
    if rim:
        return (20, 60, 20), True
    if on_check(x, y):
        return (255, 255, 255), True
    shade = 150 + (SIZE - y) * 3  # lighter towards the top
    return (40, min(shade, 230), 50), True


def icon_bytes():
    colour = bytearray()
    mask = bytearray()
    for y in range(SIZE - 1, -1, -1):  # bitmaps are stored bottom-up
        bits = 0
        for x in range(SIZE):
            bgr, opaque = pixel(x, y)
            colour += bytes(bgr)
            bits = (bits << 1) | (0 if opaque else 1)
        mask += struct.pack(">I", bits)  # 32 pixels: 4 bytes, already a multiple of 4
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 24, 0, len(colour) + len(mask), 0, 0, 0, 0)
    image = header + colour + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 24, len(image), 6 + 16)
    return directory + entry + image


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: make_icon.py OUTPUT.ico\n")
        return 2
    with open(sys.argv[1], "wb") as out:
        out.write(icon_bytes())
    return 0


if __name__ == "__main__":
    sys.exit(main())
