#!/usr/bin/python3
"""Draws the Norvane artwork: the mark, the wide logo and the default service pictogram.

    images/make-images.py                  writes logo.png, icon.png and service.png beside this script
    images/make-images.py --ico-frames DIR writes the frames of the Windows icon into DIR
                                           (packaging/windows/make-icon.sh turns them into the .ico)

Everything is drawn at four times the final size and scaled down, which gives
smooth edges without a vector library. Needs Debian's python3-pil and
fonts-dejavu-core.
"""

import argparse
import os
import sys

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
SCALE = 4

# Brand colours.
BLUE_LIGHT = (47, 128, 237)
BLUE_DARK = (20, 58, 150)
RIBBON = (150, 222, 255)
WHITE = (255, 255, 255)
INK = (24, 39, 71)


def lerp(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def diagonal_gradient(size, top_left, bottom_right):
    """An RGBA square running from one colour in the top-left corner to another in the bottom-right."""
    vertical = Image.linear_gradient("L").resize((size, size))
    # The mean of a vertical and a horizontal ramp runs along the diagonal.
    mask = Image.blend(vertical, vertical.rotate(90), 0.5)
    first = Image.new("RGBA", (size, size), top_left + (255,))
    second = Image.new("RGBA", (size, size), bottom_right + (255,))
    return Image.composite(second, first, mask)


def mark_geometry(size):
    """Pixel-aligned measures of the mark for a final size, so that small icons stay crisp."""
    if size <= 16:
        return dict(margin=0, radius=3, stem=2, left=4, top=4)
    if size <= 32:
        return dict(margin=1, radius=6, stem=4, left=8, top=8)
    if size <= 48:
        return dict(margin=1, radius=9, stem=6, left=12, top=11)
    margin = round(size / 32)
    return dict(margin=margin, radius=round(size * 0.2), stem=round(size * 0.155),
                left=round(size * 0.25), top=round(size * 0.25))


def draw_mark(size):
    """The mark: a white folded-ribbon N on a blue rounded square. Returns an RGBA image of size x size."""
    return render_mark(size).resize((size, size), Image.LANCZOS)


def render_mark(size):
    """The mark for a final size, still at the drawing scale."""
    g = mark_geometry(size)
    big = size * SCALE
    s = SCALE

    tile = Image.new("L", (big, big), 0)
    m = g["margin"] * s
    ImageDraw.Draw(tile).rounded_rectangle((m, m, big - m - 1, big - m - 1),
                                           radius=g["radius"] * s, fill=255)
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    image.paste(diagonal_gradient(big, BLUE_LIGHT, BLUE_DARK), (0, 0), tile)

    stem = g["stem"] * s
    x0 = g["left"] * s
    x1 = big - x0 - stem
    y0 = g["top"] * s
    y1 = big - y0
    d = ImageDraw.Draw(image)
    # The diagonal first, in a paler tone, so that the stems seem to fold over it.
    d.polygon([(x0, y0), (x0 + stem, y0), (x1 + stem, y1), (x1, y1)], fill=RIBBON + (255,))
    d.rectangle((x0, y0, x0 + stem - 1, y1 - 1), fill=WHITE + (255,))
    d.rectangle((x1, y0, x1 + stem - 1, y1 - 1), fill=WHITE + (255,))
    return image


def draw_logo():
    """The wide logo: the mark and the word Norvane on a transparent background, 1570 x 285."""
    width, height = 1570, 285
    mark_size = 245
    gap = 64
    cap_height = 0.6 * mark_size
    s = SCALE
    logo = Image.new("RGBA", (width * s, height * s), (0, 0, 0, 0))

    text = "Norvane"
    size = 100 * s
    font = ImageFont.truetype(FONT, size)
    # Scale the type so that its capitals stand at a fixed share of the mark's height.
    n_top, n_bottom = font.getbbox("N")[1], font.getbbox("N")[3]
    size = round(size * cap_height * s / (n_bottom - n_top))
    font = ImageFont.truetype(FONT, size)
    left, _, right, _ = font.getbbox(text)
    n_top, n_bottom = font.getbbox("N")[1], font.getbbox("N")[3]

    # The mark and the word together are centred in the image.
    total = mark_size * s + gap * s + (right - left)
    x = (width * s - total) // 2
    pad = (height - mark_size) // 2
    mark = render_mark(mark_size)
    logo.paste(mark, (x, pad * s), mark)
    text_x = x + (mark_size + gap) * s - left
    text_y = (height * s - (n_bottom - n_top)) // 2 - n_top
    ImageDraw.Draw(logo).text((text_x, text_y), text, font=font, fill=INK + (255,))
    return logo.resize((width, height), Image.LANCZOS)


def draw_service():
    """A generic application window: frame, title bar with its three buttons, some content. 96 x 96."""
    size = 96
    s = SCALE
    big = size * s
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    d = ImageDraw.Draw(image)

    frame = (6 * s, 13 * s, 90 * s, 83 * s)
    radius = 7 * s
    # Drop shadow, blurred by the down-scaling only.
    d.rounded_rectangle((frame[0] + s, frame[1] + 2 * s, frame[2] + s, frame[3] + 2 * s),
                        radius=radius, fill=(20, 30, 50, 60))
    d.rounded_rectangle(frame, radius=radius, fill=(88, 104, 128, 255))
    inner = (frame[0] + 3 * s, frame[1] + 17 * s, frame[2] - 3 * s, frame[3] - 3 * s)
    d.rounded_rectangle(inner, radius=3 * s, fill=(247, 249, 252, 255))

    # Title bar: icon square on the left, the three window buttons on the right.
    bar_mid = frame[1] + 8.5 * s
    d.rounded_rectangle((frame[0] + 6 * s, bar_mid - 3 * s, frame[0] + 12 * s, bar_mid + 3 * s),
                        radius=1.5 * s, fill=BLUE_LIGHT + (255,))
    d.rounded_rectangle((frame[0] + 16 * s, bar_mid - 1.5 * s, frame[0] + 40 * s, bar_mid + 1.5 * s),
                        radius=1.5 * s, fill=(200, 210, 224, 255))
    for i, colour in enumerate(((200, 210, 224), (200, 210, 224), (236, 96, 86))):
        cx = frame[2] - (8 + (2 - i) * 9) * s
        d.ellipse((cx - 3 * s, bar_mid - 3 * s, cx + 3 * s, bar_mid + 3 * s), fill=colour + (255,))

    # Content: a side panel and a few lines of text.
    left, top, right, bottom = inner
    d.rectangle((left + 5 * s, top + 5 * s, left + 21 * s, bottom - 5 * s), fill=(221, 230, 243, 255))
    lines = [(0, 46), (0, 34), (0, 40), (0, 24)]
    for i, (offset, length) in enumerate(lines):
        y = top + (7 + i * 10) * s
        x = left + 27 * s + offset
        d.rounded_rectangle((x, y, x + length * s, y + 4 * s), radius=2 * s,
                            fill=(BLUE_LIGHT if i == 0 else (178, 190, 207)) + (255,))
    return image.resize((size, size), Image.LANCZOS)


def ico_frames(directory):
    """Writes the frames of the Windows icon: 16, 32 and 48 pixels at 4, 8 and 32 bits, 128 at 32 bits.

    The 4- and 8-bit frames are palette images with on/off transparency, which is
    all such icon images can hold; icotool picks the bit depth from the colours used.
    """
    os.makedirs(directory, exist_ok=True)
    names = []
    for size in (16, 32, 48):
        full = draw_mark(size)
        for bits, colours in ((4, 15), (8, 255)):
            name = os.path.join(directory, "icon-%d-%dbit.png" % (size, bits))
            paletted(full, colours).save(name)
            names.append(name)
        name = os.path.join(directory, "icon-%d-32bit.png" % size)
        full.save(name)
        names.append(name)
    name = os.path.join(directory, "icon-128-32bit.png")
    draw_mark(128).save(name)
    names.append(name)
    return names


def brand_palette():
    """Fifteen colours for the 4-bit icons: the tile's gradient, the letter, and the blends at their edges."""
    middle = lerp(BLUE_LIGHT, BLUE_DARK, 0.5)
    colours = [WHITE, RIBBON, lerp(WHITE, RIBBON, 0.5)]
    colours += [lerp(BLUE_LIGHT, BLUE_DARK, i / 8) for i in range(9)]
    colours += [lerp(WHITE, middle, 0.35), lerp(WHITE, middle, 0.7), lerp(RIBBON, middle, 0.5)]
    return colours


def paletted(image, colours):
    """image reduced to at most `colours` opaque colours plus one transparent entry."""
    alpha = image.getchannel("A")
    opaque = alpha.point(lambda a: 255 if a >= 128 else 0)
    # Blend half-covered edge pixels onto white so that the edge is not darker than the tile.
    rgb = Image.new("RGB", image.size, WHITE)
    rgb.paste(image.convert("RGB"), (0, 0), alpha)
    if colours <= 16:
        # Too few colours for an adaptive palette to keep the thin ribbon: use the brand's own.
        fixed = Image.new("P", (1, 1))
        entries = brand_palette()[:colours]
        fixed.putpalette([c for colour in entries for c in colour] + [0, 0, 0] * (256 - len(entries)))
        reduced = rgb.quantize(palette=fixed, dither=Image.NONE)
    else:
        reduced = rgb.quantize(colors=colours, method=Image.MEDIANCUT, dither=Image.NONE)
    palette = reduced.getpalette()[: colours * 3]
    used = len(palette) // 3
    # The transparent entry goes after the colours.
    palette += [0, 0, 0] * (colours - used) + [255, 0, 255]
    result = Image.new("P", image.size)
    result.putpalette(palette)
    pixels = reduced.load()
    mask = opaque.load()
    out = result.load()
    for y in range(image.size[1]):
        for x in range(image.size[0]):
            out[x, y] = pixels[x, y] if mask[x, y] else colours
    result.info["transparency"] = colours
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ico-frames", metavar="DIR", help="write the Windows icon frames into DIR")
    args = parser.parse_args()
    if args.ico_frames:
        for name in ico_frames(args.ico_frames):
            print(name)
        return 0
    draw_logo().save(os.path.join(HERE, "logo.png"), optimize=True)
    draw_mark(128).save(os.path.join(HERE, "icon.png"), optimize=True)
    draw_service().save(os.path.join(HERE, "service.png"), optimize=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
