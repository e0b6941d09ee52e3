#!/usr/bin/python3
"""Writes the generated files of the demo catalogue: every service's icon.png
(64 x 64 PNG) and config.rdp (Remote Desktop configuration, UTF-16LE with a
byte-order mark and CR LF line ends). Run it with Debian's python3 (PIL):

    /usr/bin/python3 demo/make-data.py
"""
import os

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
SIZE = 64
SCALE = 4  # drawn large, then scaled down for smooth edges

# id -> (background colour, pictogram)
SERVICES = {
    "documents": ((41, 98, 255), "page"),
    "spreadsheets": ((22, 150, 84), "grid"),
    "mail": ((219, 68, 55), "envelope"),
    "accounting": ((240, 140, 0), "calculator"),
    "warehouse": ((121, 85, 72), "boxes"),
}

# "{rdp_address}" is filled in by the portal (--rdp-address host:port).
CONFIG_LINES = [
    "screen mode id:i:1",
    "desktopwidth:i:1024",
    "desktopheight:i:700",
    "session bpp:i:32",
    "full address:s:{rdp_address}",
    "prompt for credentials:i:0",
    "authentication level:i:2",
    "redirectclipboard:i:1",
    "audiomode:i:2",
]


def pictogram(draw, kind, s):
    white = (255, 255, 255, 255)
    line = 3 * s
    if kind == "page":
        draw.polygon([(18 * s, 12 * s), (38 * s, 12 * s), (46 * s, 20 * s),
                      (46 * s, 52 * s), (18 * s, 52 * s)], fill=white)
        for y in (26, 33, 40):
            draw.rectangle([23 * s, y * s, 41 * s, y * s + line], fill=(41, 98, 255, 255))
    elif kind == "grid":
        draw.rectangle([14 * s, 16 * s, 50 * s, 48 * s], outline=white, width=line)
        for x in (26, 38):
            draw.rectangle([x * s, 16 * s, x * s + line, 48 * s], fill=white)
        for y in (27, 37):
            draw.rectangle([14 * s, y * s, 50 * s, y * s + line], fill=white)
    elif kind == "envelope":
        draw.rectangle([12 * s, 18 * s, 52 * s, 46 * s], fill=white)
        draw.line([(12 * s, 18 * s), (32 * s, 34 * s), (52 * s, 18 * s)],
                  fill=(219, 68, 55, 255), width=line)
    elif kind == "calculator":
        draw.rounded_rectangle([18 * s, 10 * s, 46 * s, 54 * s], radius=4 * s, fill=white)
        draw.rectangle([22 * s, 14 * s, 42 * s, 22 * s], fill=(240, 140, 0, 255))
        for row in range(3):
            for col in range(3):
                x = 22 + col * 7
                y = 27 + row * 8
                draw.rectangle([x * s, y * s, (x + 5) * s, (y + 5) * s], fill=(240, 140, 0, 255))
    elif kind == "boxes":
        for x, y in ((14, 32), (33, 32), (23, 14)):
            draw.rectangle([x * s, y * s, (x + 17) * s, (y + 17) * s], fill=white)
            draw.rectangle([(x + 6) * s, y * s, (x + 11) * s, (y + 5) * s], fill=(121, 85, 72, 255))


def make_icon(path, colour, kind):
    s = SCALE
    image = Image.new("RGBA", (SIZE * s, SIZE * s), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.rounded_rectangle([2 * s, 2 * s, 62 * s, 62 * s], radius=12 * s, fill=colour + (255,))
    pictogram(draw, kind, s)
    image.resize((SIZE, SIZE), Image.LANCZOS).save(path, optimize=True)


def make_config(path):
    text = "\r\n".join(CONFIG_LINES)
    with open(path, "wb") as f:
        f.write(b"\xff\xfe" + text.encode("utf-16-le"))


def main():
    for service_id, (colour, kind) in SERVICES.items():
        folder = os.path.join(HERE, "services", service_id)
        os.makedirs(folder, exist_ok=True)
        make_icon(os.path.join(folder, "icon.png"), colour, kind)
        make_config(os.path.join(folder, "config.rdp"))


if __name__ == "__main__":
    main()
