#!/usr/bin/env python3
"""Writes the program's icon: one 16 x 16 image with a 256-colour palette (8 bits per pixel).

A plain ring on a transparent background; the window never shows it, Explorer does.
Usage: make-icon.py OUTPUT.ico
"""
import struct
import sys

SIZE = 16
COLOURS = 256


def palette():
    # Entry 0 black, then a ramp from the splash picture's orange to its navy.
    entries = [(0, 0, 0)]
    for i in range(1, COLOURS):
        t = (i - 1) / (COLOURS - 2)
        entries.append((round(0xE8 + (0x14 - 0xE8) * t), round(0x78 + (0x24 - 0x78) * t),
                        round(0x2A + (0x5A - 0x2A) * t)))
    # RGBQUAD is blue, green, red, reserved.
    return b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in entries)


def pixels():
    """Rows bottom-up, as DIBs store them; also the AND mask (1 = transparent)."""
    colour = bytearray()
    mask = bytearray()
    for row in range(SIZE - 1, -1, -1):
        bits = 0
        for col in range(SIZE):
            dx, dy = col - 7.5, row - 7.5
            d = (dx * dx + dy * dy) ** 0.5
            inside = 3.5 <= d <= 7.5
            colour.append(1 + min(COLOURS - 2, int(row * (COLOURS - 2) / (SIZE - 1)))
                          if inside else 0)
            bits = (bits << 1) | (0 if inside else 1)
        # Mask rows are padded to 32 bits.
        mask += struct.pack(">H", bits) + b"\0\0"
    return bytes(colour), bytes(mask)


def main():
    colour, mask = pixels()
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 8, 0, len(colour) + len(mask),
                         0, 0, COLOURS, 0)
    image = header + palette() + colour + mask
    icondir = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 8, len(image), 6 + 16)
    with open(sys.argv[1], "wb") as f:
        f.write(icondir + entry + image)


if __name__ == "__main__":
    main()
