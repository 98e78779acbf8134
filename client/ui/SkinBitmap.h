#pragma once
// A skin picture: one logical picture held at scale 1 and, when drawn, also at scale 2, so that
// windows on a doubled display paint from real pixels instead of blowing up the small ones.
#include <cairo.h>

#include <memory>

class CSkinBitmap {
public:
    CSkinBitmap() = default;

    /// The built-in picture `id` (for example 130, the frame caption). Empty when there is none.
    static CSkinBitmap Load(unsigned int id);
    /// Wraps image surfaces; `x2` may be null. The surfaces get a new reference each.
    static CSkinBitmap FromSurfaces(cairo_surface_t* x1, cairo_surface_t* x2);

    bool IsEmpty() const { return !m_x1; }
    /// Size in logical pixels (the scale-1 picture's size).
    int Width() const;
    int Height() const;

    /// The logical rectangle (x, y, w, h) as a picture of its own, at both scales. Parts outside
    /// the picture are cut off; an empty picture comes back when nothing is left.
    [[nodiscard]] CSkinBitmap Slice(int x, int y, int w, int h) const;

    /// Copies the logical rectangle (sx, sy, w, h) of the picture to (dx, dy) in user space,
    /// using the scale-2 pixels when the target surface has a device scale of 1.5 or more.
    void Blit(cairo_t* cr, int sx, int sy, int w, int h, int dx, int dy) const;
    /// Draws the whole picture at (dx, dy).
    void Blit(cairo_t* cr, int dx, int dy) const { Blit(cr, 0, 0, Width(), Height(), dx, dy); }
    /// Fills the rectangle (dx, dy, dw, dh) by repeating the logical strip (sx, sy, sw, sh), the
    /// way a pattern brush cut from a 1-pixel strip fills a gap.
    void Tile(cairo_t* cr, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh) const;

    /// The surface for painting at device scale `scale`: its device scale is set so that it
    /// measures Width() x Height() in user space.
    cairo_surface_t* SurfaceFor(double scale) const;

private:
    struct SurfaceRelease {
        void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
    };
    using Surface = std::shared_ptr<cairo_surface_t>;

    Surface m_x1;
    Surface m_x2;
};
