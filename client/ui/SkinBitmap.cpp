/*
 * Decodes built-in PNG pictures from the linked GResource into cairo image surfaces and keeps each
 * picture at two resolutions: a plain one and an optional one with doubled pixel dimensions.
 * FromSurfaces tags the plain surface with device scale 1 and the doubled one with device scale 2,
 * so both measure the same size in user space and drawing code can swap them freely. Slice copies
 * a rectangle out of both at once. Blit and Tile pick one of the two through SurfaceFor, based on
 * the target's device scale.
 */
#include "client/ui/SkinBitmap.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstring>
#include <string>

extern "C" GResource* lanyx_skin_get_resource(void);

namespace {

struct PngReader {
    const guint8* data;
    gsize size;
    gsize offset;
};

// Cairo's PNG stream callback serves the next `length` bytes from memory. Because offset never
// passes size, size - offset cannot wrap. Asking for more than remains, say 16 bytes with 10 left
// out of 100, fails the decode instead of reading past the buffer.
cairo_status_t ReadPng(void* closure, unsigned char* out, unsigned int length)
{
    auto* reader = static_cast<PngReader*>(closure);
    if (length > reader->size - reader->offset)
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, reader->data + reader->offset, length);
    reader->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

// A decoded built-in PNG, or null when it is missing or broken.
cairo_surface_t* LoadPng(const std::string& name)
{
    const std::string path = "/com/corvane/lanyx/skin/" + name;
    GBytes* bytes = g_resource_lookup_data(lanyx_skin_get_resource(), path.c_str(),
                                           G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes)
        return nullptr;
    gsize size = 0;
    // The reader points into `bytes`, so that data must stay alive until decoding has finished; it
    // is released only afterwards.
    PngReader reader{static_cast<const guint8*>(g_bytes_get_data(bytes, &size)), size, 0};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(ReadPng, &reader);
    g_bytes_unref(bytes);
    // Cairo returns an error surface rather than null on failure, so the status has to be checked
    // and that surface destroyed.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;
}

// A w x h pixel copy of the pixel rectangle at (x, y) of `source`, measuring w / scale in user
// space.
cairo_surface_t* CopyPixels(cairo_surface_t* source, int x, int y, int w, int h, double scale)
{
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(copy);
    // SOURCE replaces the new surface's pixels, alpha included, instead of blending onto its
    // initial contents.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    // Read the source in pixels whatever its device scale says.
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(source, &sx, &sy);
    // Scaling by the source's device scale cancels it: with a scale-2 source, the user offset -x /
    // 2 lands source pixel x at copy pixel 0.
    cairo_scale(cr, sx, sy);
    cairo_set_source_surface(cr, source, -x / sx, -y / sy);
    cairo_paint(cr);
    cairo_destroy(cr);
    // The scale is tagged last, so the copy measures w / scale in user space wherever it is drawn.
    cairo_surface_set_device_scale(copy, scale, scale);
    return copy;
}

// This is the larger of the target surface's two device scales, which SurfaceFor compares against
// 1.5.
double TargetScale(cairo_t* cr)
{
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(cairo_get_target(cr), &sx, &sy);
    return std::max(sx, sy);
}

}  // namespace

CSkinBitmap CSkinBitmap::Load(unsigned int id)
{
    const std::string base = std::to_string(id);
    // The plain picture is required; without it the result is empty even when a doubled file
    // exists.
    cairo_surface_t* x1 = LoadPng(base + ".png");
    if (!x1)
        return {};
    // The optional doubled picture must measure exactly twice the plain one, for example 60 x 40
    // for a 30 x 20 plain picture.
    cairo_surface_t* x2 = LoadPng(base + "@2x.png");
    // A doubled picture that does not measure exactly twice the plain one would misplace
    // every slice: leave it out.
    if (x2 && (cairo_image_surface_get_width(x2) != 2 * cairo_image_surface_get_width(x1) ||
               cairo_image_surface_get_height(x2) != 2 * cairo_image_surface_get_height(x1))) {
        cairo_surface_destroy(x2);
        x2 = nullptr;
    }
    // FromSurfaces takes its own references, so the local ones are dropped right after.
    CSkinBitmap bitmap = FromSurfaces(x1, x2);
    cairo_surface_destroy(x1);
    if (x2)
        cairo_surface_destroy(x2);
    return bitmap;
}

CSkinBitmap CSkinBitmap::FromSurfaces(cairo_surface_t* x1, cairo_surface_t* x2)
{
    CSkinBitmap bitmap;
    // Only image surfaces are accepted, since Width, Height and CopyPixels read image-surface
    // pixel sizes.
    if (!x1 || cairo_surface_get_type(x1) != CAIRO_SURFACE_TYPE_IMAGE)
        return bitmap;
    bitmap.m_x1 = Surface(cairo_surface_reference(x1), SurfaceRelease{});
    // The device scale is set on the surface itself, so the caller's surface is retagged too.
    cairo_surface_set_device_scale(x1, 1, 1);
    if (x2 && cairo_surface_get_type(x2) == CAIRO_SURFACE_TYPE_IMAGE) {
        bitmap.m_x2 = Surface(cairo_surface_reference(x2), SurfaceRelease{});
        cairo_surface_set_device_scale(x2, 2, 2);
    }
    return bitmap;
}

int CSkinBitmap::Width() const
{
    return m_x1 ? cairo_image_surface_get_width(m_x1.get()) : 0;
}

int CSkinBitmap::Height() const
{
    return m_x1 ? cairo_image_surface_get_height(m_x1.get()) : 0;
}

CSkinBitmap CSkinBitmap::Slice(int x, int y, int w, int h) const
{
    // This clamps the rectangle to the picture. For a 40 x 20 picture, Slice(30, -5, 20, 10) keeps
    // left 30, top 0, right 40 and bottom 5, giving a 10 x 5 slice.
    const int left = std::max(x, 0);
    const int top = std::max(y, 0);
    const int right = std::min(x + w, Width());
    const int bottom = std::min(y + h, Height());
    if (IsEmpty() || right <= left || bottom <= top)
        return {};
    CSkinBitmap slice;
    slice.m_x1 = Surface(CopyPixels(m_x1.get(), left, top, right - left, bottom - top, 1),
                         SurfaceRelease{});
    if (m_x2) {
        // The doubled copy takes the same rectangle in doubled pixels, here (60, 0) and 20 x 10.
        // It is tagged scale 2, so it still measures 10 x 5.
        slice.m_x2 = Surface(CopyPixels(m_x2.get(), 2 * left, 2 * top, 2 * (right - left),
                                        2 * (bottom - top), 2),
                             SurfaceRelease{});
    }
    return slice;
}

cairo_surface_t* CSkinBitmap::SurfaceFor(double scale) const
{
    // Scale 2 gets the doubled pixels and 1.25 gets the plain picture. Without a doubled picture,
    // the plain one is returned whatever the scale.
    if (scale >= 1.5 && m_x2)
        return m_x2.get();
    return m_x1.get();
}

void CSkinBitmap::Blit(cairo_t* cr, int sx, int sy, int w, int h, int dx, int dy) const
{
    if (IsEmpty() || w <= 0 || h <= 0)
        return;
    cairo_save(cr);
    // The clip limits painting to the destination rectangle. Offsetting the source by (dx - sx, dy
    // - sy) puts logical point (sx, sy) at (dx, dy), since either surface measures logical pixels.
    cairo_rectangle(cr, dx, dy, w, h);
    cairo_clip(cr);
    cairo_set_source_surface(cr, SurfaceFor(TargetScale(cr)), dx - sx, dy - sy);
    cairo_paint(cr);
    cairo_restore(cr);
}

void CSkinBitmap::Tile(cairo_t* cr, int sx, int sy, int sw, int sh, int dx, int dy, int dw,
                       int dh) const
{
    if (dw <= 0 || dh <= 0)
        return;
    // Tiling the whole picture reuses it without copying; any other strip is sliced first, which
    // also clamps it to the picture.
    const bool whole = sx == 0 && sy == 0 && sw == Width() && sh == Height();
    const CSkinBitmap strip = whole ? *this : Slice(sx, sy, sw, sh);
    if (strip.IsEmpty())
        return;
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(strip.SurfaceFor(TargetScale(cr)));
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
    // Nearest filtering keeps repeated pixels sharp instead of blending them at fractional
    // positions.
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
    cairo_matrix_t matrix;
    // The pattern matrix maps user space to pattern space, so translating by (-dx, -dy) starts the
    // repetition at (dx, dy).
    cairo_matrix_init_translate(&matrix, -dx, -dy);
    cairo_pattern_set_matrix(pattern, &matrix);
    cairo_save(cr);
    cairo_rectangle(cr, dx, dy, dw, dh);
    cairo_clip(cr);
    cairo_set_source(cr, pattern);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_pattern_destroy(pattern);
}
