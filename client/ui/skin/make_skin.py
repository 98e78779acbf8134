#!/usr/bin/python3
"""Draws the client's skin pictures as PNG files, at scale 1 and scale 2 ("<id>@2x.png").

Run it from this folder after changing a picture and commit the PNG files it writes; the build
only embeds them. Everything is drawn in logical pixels, so both scales come from one drawing.
"""
import math
import os
import sys

import cairo

HERE = os.path.dirname(os.path.abspath(__file__))


def rgb(hexcode, alpha=1.0):
    v = int(hexcode.lstrip("#"), 16)
    return ((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0, alpha


def rounded(cr, x, y, w, h, r):
    cr.new_sub_path()
    cr.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    cr.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    cr.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    cr.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    cr.close_path()


# --- caption skins: 80 x 40, cut at (25, 30) -------------------------------------------------

CAPTIONS = {
    # The frames: a deep, quiet blue with a darker outline.
    130: dict(top="#2E5F96", bottom="#26507F", rule="#1C3D63", edge="#1C3D63", body="#FFFFFF"),
    # The popup and the close prompt: a lighter blue that sits well on their pale body.
    154: dict(top="#3A76B6", bottom="#3167A1", rule="#2A5A8D", edge="#6F94BD", body="#F9FCFF"),
}
SKIN_W, SKIN_H, CAPTION_H = 80, 40, 30


def draw_caption(cr, c):
    # Body first: only its outline ever shows, the rest lies under the window's content.
    cr.set_source_rgba(*rgb(c["body"]))
    cr.rectangle(0, CAPTION_H, SKIN_W, SKIN_H - CAPTION_H)
    cr.fill()
    grad = cairo.LinearGradient(0, 0, 0, CAPTION_H)
    grad.add_color_stop_rgba(0, *rgb(c["top"]))
    grad.add_color_stop_rgba(1, *rgb(c["bottom"]))
    cr.set_source(grad)
    cr.rectangle(0, 0, SKIN_W, CAPTION_H)
    cr.fill()
    # A faint highlight under the top edge and a rule under the caption.
    cr.set_source_rgba(1, 1, 1, 0.14)
    cr.rectangle(0, 1, SKIN_W, 1)
    cr.fill()
    cr.set_source_rgba(*rgb(c["rule"]))
    cr.rectangle(0, CAPTION_H - 1, SKIN_W, 1)
    cr.fill()
    # The 1-pixel outline: caption edges in the caption's dark tone, body edges in the edge colour.
    cr.set_source_rgba(*rgb(c["rule"]))
    for x, y, w, h in ((0, 0, SKIN_W, 1), (0, 0, 1, CAPTION_H), (SKIN_W - 1, 0, 1, CAPTION_H)):
        cr.rectangle(x, y, w, h)
    cr.fill()
    cr.set_source_rgba(*rgb(c["edge"]))
    for x, y, w, h in ((0, CAPTION_H, 1, SKIN_H - CAPTION_H), (SKIN_W - 1, CAPTION_H, 1, SKIN_H - CAPTION_H),
                       (0, SKIN_H - 1, SKIN_W, 1)):
        cr.rectangle(x, y, w, h)
    cr.fill()
    # The program's mark in the top-left corner: a speech bubble.
    cr.set_source_rgba(1, 1, 1, 0.95)
    rounded(cr, 7, 8, 14, 11, 3)
    cr.fill()
    cr.move_to(10, 18.5)
    cr.line_to(10, 22.5)
    cr.line_to(14, 18.5)
    cr.close_path()
    cr.fill()
    cr.set_source_rgba(*rgb(c["bottom"]))
    for dx in (10.5, 14, 17.5):
        cr.arc(dx, 13.5, 1.1, 0, 2 * math.pi)
        cr.fill()


# --- caption buttons: 18 x 18 slices, normal / pressed / hover -------------------------------

BTN = 18


def glyph_close(cr):
    cr.move_to(5.5, 5.5)
    cr.line_to(12.5, 12.5)
    cr.move_to(12.5, 5.5)
    cr.line_to(5.5, 12.5)
    cr.stroke()


def glyph_minimise(cr):
    cr.move_to(5, 12.5)
    cr.line_to(13, 12.5)
    cr.stroke()


def glyph_maximise(cr):
    cr.rectangle(5.5, 5.5, 7, 7)
    cr.stroke()
    cr.move_to(5.5, 6.5)
    cr.line_to(12.5, 6.5)
    cr.stroke()


def glyph_restore(cr):
    cr.rectangle(4.5, 7.5, 6, 6)
    cr.stroke()
    cr.move_to(7.5, 7.5)
    cr.line_to(7.5, 4.5)
    cr.line_to(13.5, 4.5)
    cr.line_to(13.5, 10.5)
    cr.line_to(10.5, 10.5)
    cr.stroke()


def caption_button(glyph, hover_fill, pressed_fill):
    def draw(cr, state):
        if state != "normal":
            cr.set_source_rgba(*(hover_fill if state == "hover" else pressed_fill))
            rounded(cr, 0, 0, BTN, BTN, 3)
            cr.fill()
        cr.set_line_width(1.2)
        cr.set_line_cap(cairo.LINE_CAP_ROUND)
        cr.set_source_rgba(1, 1, 1, 1.0 if state != "normal" else 0.92)
        glyph(cr)
    return draw


PLAIN_HOVER = (1, 1, 1, 0.20)
PLAIN_PRESSED = (0, 0, 0, 0.22)
CLOSE_HOVER = rgb("#D9474D")
CLOSE_PRESSED = rgb("#B2363B")

# --- the dialogs' text button: 65 x 24 slices ------------------------------------------------


def text_button(cr, state):
    fills = {"normal": ("#FFFFFF", "#EEF2F7"), "hover": ("#F7FAFE", "#E6EFFA"), "pressed": ("#DCE5F0", "#E8EEF5")}
    borders = {"normal": "#B4C2D3", "hover": "#5C8CC6", "pressed": "#7F97B4"}
    top, bottom = fills[state]
    grad = cairo.LinearGradient(0, 0, 0, 24)
    grad.add_color_stop_rgba(0, *rgb(top))
    grad.add_color_stop_rgba(1, *rgb(bottom))
    rounded(cr, 0.5, 0.5, 64, 23, 3)
    cr.set_source(grad)
    cr.fill_preserve()
    cr.set_line_width(1)
    cr.set_source_rgba(*rgb(borders[state]))
    cr.stroke()


# --- the popup's previous / next arrows: 14 x 15 slices, disabled / normal / pressed / hover -


def arrow(direction):
    def draw(cr, state):
        colours = {"disabled": "#C3CBD5", "normal": "#5B7089", "pressed": "#1E4C82", "hover": "#2F6DB2"}
        if state in ("hover", "pressed"):
            cr.set_source_rgba(*rgb("#2F6DB2", 0.12 if state == "hover" else 0.22))
            rounded(cr, 0, 0, 14, 15, 3)
            cr.fill()
        cr.set_source_rgba(*rgb(colours[state]))
        cr.set_line_width(1.6)
        cr.set_line_cap(cairo.LINE_CAP_ROUND)
        cr.set_line_join(cairo.LINE_JOIN_ROUND)
        if direction > 0:
            cr.move_to(5.5, 4)
            cr.line_to(9, 7.5)
            cr.line_to(5.5, 11)
        else:
            cr.move_to(8.5, 4)
            cr.line_to(5, 7.5)
            cr.line_to(8.5, 11)
        cr.stroke()
    return draw


STRIPS = {
    132: (BTN, BTN, ["normal", "pressed", "hover"], caption_button(glyph_close, CLOSE_HOVER, CLOSE_PRESSED)),
    133: (BTN, BTN, ["normal", "pressed", "hover"], caption_button(glyph_minimise, PLAIN_HOVER, PLAIN_PRESSED)),
    155: (65, 24, ["normal", "pressed", "hover"], text_button),
    156: (BTN, BTN, ["normal", "pressed", "hover"], caption_button(glyph_maximise, PLAIN_HOVER, PLAIN_PRESSED)),
    157: (BTN, BTN, ["normal", "pressed", "hover"], caption_button(glyph_restore, PLAIN_HOVER, PLAIN_PRESSED)),
    158: (14, 15, ["disabled", "normal", "pressed", "hover"], arrow(+1)),
    159: (14, 15, ["disabled", "normal", "pressed", "hover"], arrow(-1)),
}


# --- pictures: 128 the application's icon (32 x 32), 167 the close prompt's question (38 x 38) -


def app_icon(cr):
    grad = cairo.LinearGradient(0, 0, 0, 32)
    grad.add_color_stop_rgba(0, *rgb("#3A76B6"))
    grad.add_color_stop_rgba(1, *rgb("#26507F"))
    rounded(cr, 1, 1, 30, 30, 6)
    cr.set_source(grad)
    cr.fill()
    cr.set_source_rgba(1, 1, 1, 0.96)
    rounded(cr, 6, 8, 20, 14, 4)
    cr.fill()
    cr.move_to(10, 21)
    cr.line_to(10, 26)
    cr.line_to(15, 21)
    cr.close_path()
    cr.fill()
    cr.set_source_rgba(*rgb("#2E5F96"))
    for dx in (11, 16, 21):
        cr.arc(dx, 15, 1.6, 0, 2 * math.pi)
        cr.fill()


def question(cr):
    grad = cairo.RadialGradient(15, 13, 2, 19, 19, 19)
    grad.add_color_stop_rgba(0, *rgb("#6FA3DC"))
    grad.add_color_stop_rgba(1, *rgb("#2E6AAE"))
    cr.arc(19, 19, 17.5, 0, 2 * math.pi)
    cr.set_source(grad)
    cr.fill_preserve()
    cr.set_line_width(1)
    cr.set_source_rgba(*rgb("#24558C"))
    cr.stroke()
    cr.set_source_rgba(1, 1, 1, 1)
    cr.set_line_width(3.2)
    cr.set_line_cap(cairo.LINE_CAP_ROUND)
    cr.arc(19, 14.5, 5.5, math.pi * 1.05, math.pi * 2.25)
    cr.line_to(19, 22)
    cr.stroke()
    cr.arc(19, 28, 2, 0, 2 * math.pi)
    cr.fill()


PICTURES = {128: (32, 32, app_icon), 167: (38, 38, question)}


def write(name, width, height, scale, paint):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, width * scale, height * scale)
    cr = cairo.Context(surface)
    cr.scale(scale, scale)
    paint(cr)
    surface.write_to_png(os.path.join(HERE, name))


def main():
    for scale, suffix in ((1, ""), (2, "@2x")):
        for pid, colours in CAPTIONS.items():
            write(f"{pid}{suffix}.png", SKIN_W, SKIN_H, scale, lambda cr, c=colours: draw_caption(cr, c))
        for pid, (w, h, states, draw) in STRIPS.items():
            def paint(cr, w=w, states=states, draw=draw):
                for i, state in enumerate(states):
                    cr.save()
                    cr.translate(i * w, 0)
                    cr.rectangle(0, 0, w, h)
                    cr.clip()
                    draw(cr, state)
                    cr.restore()
            write(f"{pid}{suffix}.png", w * len(states), h, scale, paint)
        for pid, (w, h, draw) in PICTURES.items():
            write(f"{pid}{suffix}.png", w, h, scale, draw)
    return 0


if __name__ == "__main__":
    sys.exit(main())
