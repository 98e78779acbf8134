/*
 * Pixel helpers for the skin tests, built on cairo image surfaces. NewCanvas makes a scaled ARGB32
 * canvas, and PixelAt reads one raw 32-bit pixel from it. SameRegion and DiffBox compare
 * rectangles pixel by pixel through PixelAt. WindowPixels paints a GDK window's content into a new
 * device-sized surface and keeps it as a PNG through SaveArtefact, under the folder given by
 * LANYX_SKIN_ARTEFACTS. Positions passed to PixelAt and to the comparers are device pixels, so at
 * scale 2 a caller doubles its logical coordinates.
 */
#include "SkinPixels.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

cairo_surface_t* NewCanvas(int w, int h, int scale)
{
    // The backing store is w*scale by h*scale pixels, and the device scale set next lets drawing
    // stay in logical units: w=10 at scale 2 gives 20 pixels across, which a 10-unit-wide fill
    // covers.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w * scale, h * scale);
    cairo_surface_set_device_scale(s, scale, scale);
    return s;
}

std::uint32_t PixelAt(cairo_surface_t* image, int px, int py)
{
    // Pending drawing is flushed first so the raw buffer read below already holds it.
    cairo_surface_flush(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    // Rows lie stride bytes apart, and stride can exceed width*4, so the row is found in bytes and
    // the column in 32-bit words. Nothing checks bounds, so px and py must lie inside the surface.
    return reinterpret_cast<const std::uint32_t*>(data + py * stride)[px];
}

namespace {

bool Close(std::uint32_t a, std::uint32_t b, int tolerance)
{
    // Each 8-bit channel (shifts 0, 8, 16, 24) is checked on its own. 0xFF102030 against
    // 0xFF122030 differs by 2 in one channel, so it passes at tolerance 2 and fails at 1.
    for (int shift = 0; shift < 32; shift += 8) {
        const int ca = static_cast<int>((a >> shift) & 0xFF);
        const int cb = static_cast<int>((b >> shift) & 0xFF);
        if (std::abs(ca - cb) > tolerance)
            return false;
    }
    return true;
}

}  // namespace

bool SameRegion(cairo_surface_t* a, int ax, int ay, cairo_surface_t* b, int bx, int by, int w,
                int h, int tolerance, std::string* why)
{
    // The scan stops at the first pixel outside tolerance, so why only ever names that pixel. A w
    // or h of zero compares nothing and returns true.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint32_t pa = PixelAt(a, ax + x, ay + y);
            const std::uint32_t pb = PixelAt(b, bx + x, by + y);
            if (!Close(pa, pb, tolerance)) {
                // why may be null, and it is written only on a mismatch, so a true result leaves
                // it as it was.
                if (why) {
                    char text[160];
                    std::snprintf(text, sizeof text, "pixel (%d, %d): %08X vs (%d, %d): %08X",
                                  ax + x, ay + y, pa, bx + x, by + y, pb);
                    *why = text;
                }
                return false;
            }
        }
    }
    return true;
}

bool DiffBox(cairo_surface_t* a, cairo_surface_t* b, int x, int y, int w, int h, tagBox* box)
{
    bool any = false;
    // The box starts inside out (left at the right edge, right at the left edge) so that the first
    // difference sets all four sides through min and max. With x=0 and w=10, left starts at 10 and
    // right at 0; a difference at px=3 makes them 3 and 4.
    tagBox found{x + w, y + h, x, y};
    for (int py = y; py < y + h; ++py) {
        for (int px = x; px < x + w; ++px) {
            // Exact equality here, with no tolerance.
            if (PixelAt(a, px, py) == PixelAt(b, px, py))
                continue;
            any = true;
            found.left = std::min(found.left, px);
            found.top = std::min(found.top, py);
            found.right = std::max(found.right, px + 1);
            found.bottom = std::max(found.bottom, py + 1);
        }
    }
    // box is written only when some pixel differs; otherwise the caller's value stays as it was.
    if (any && box)
        *box = found;
    return any;
}

void SaveArtefact(cairo_surface_t* image, const std::string& name)
{
    const std::string path = std::string(LANYX_SKIN_ARTEFACTS) + "/" + name + ".png";
    cairo_surface_write_to_png(image, path.c_str());
}

// Fontconfig and Pango keep their font caches for the life of the process and never free
// them; under the leak checker those caches are not ours to report.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

Surface WindowPixels(GdkWindow* g, int w, int h, const std::string& name)
{
    // A null window counts as scale 1 and then takes the failure branch, because no pixbuf is
    // fetched for it.
    const int scale = g ? gdk_window_get_scale_factor(g) : 1;
    // The shot is sized in device pixels, while the pixbuf is fetched for the logical rectangle;
    // Surface's deleter destroys the cairo surface.
    Surface shot(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w * scale, h * scale), cairo_surface_destroy);
    GdkPixbuf* pixbuf = g ? gdk_pixbuf_get_from_window(g, 0, 0, w, h) : nullptr;
    if (!pixbuf) {
        // ADD_FAILURE is non-fatal, so the caller still gets the blank surface, and no artefact is
        // written.
        ADD_FAILURE() << "no pixels from the window";
        return shot;
    }
    cairo_t* cr = cairo_create(shot.get());
    gdk_cairo_set_source_pixbuf(cr, pixbuf, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // cairo_paint has already copied the pixels into the shot, so the pixbuf can be released here.
    g_object_unref(pixbuf);
    SaveArtefact(shot.get(), name);
    return shot;
}
