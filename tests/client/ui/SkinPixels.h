#pragma once
// Pixel helpers for the skin's tests: canvases at a device scale, region comparison and
// keeping rendered pictures as artefacts.
#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>

typedef struct _GdkWindow GdkWindow;

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

/// A w x h logical canvas of (w * scale) x (h * scale) pixels, transparent.
cairo_surface_t* NewCanvas(int w, int h, int scale);
/// The premultiplied ARGB pixel at pixel position (px, py).
std::uint32_t PixelAt(cairo_surface_t* image, int px, int py);
/// Compares the pixel rectangles (ax, ay, w, h) of `a` and (bx, by, w, h) of `b`, each channel
/// within `tolerance`. On a difference, `why` names the first differing pixel.
bool SameRegion(cairo_surface_t* a, int ax, int ay, cairo_surface_t* b, int bx, int by, int w,
                int h, int tolerance, std::string* why);
/// Bounding box (pixels) of the pixels that differ between two equally sized images inside
/// (x, y, w, h); false when none differ.
struct tagBox {
    int left, top, right, bottom;  // right and bottom exclusive
};
bool DiffBox(cairo_surface_t* a, cairo_surface_t* b, int x, int y, int w, int h, tagBox* box);
/// Writes the image to the artefact folder as `name`.png.
void SaveArtefact(cairo_surface_t* image, const std::string& name);
/// The logical rectangle (0, 0, w, h) of window `g` as the X server holds it, in device pixels,
/// kept as the artefact `name`. A window without pixels fails the test and gives a blank image.
Surface WindowPixels(GdkWindow* g, int w, int h, const std::string& name);
/// The pixel's colour as 0xRRGGBB.
inline std::uint32_t Rgb(cairo_surface_t* image, int px, int py) { return PixelAt(image, px, py) & 0xFFFFFF; }
