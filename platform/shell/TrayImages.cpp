/*
 * Builds the tray pictures and alert sounds from the GResource compiled into the program, finding
 * each one by a path made of a fixed prefix, the icon state's name and a size or sound id. Load
 * decodes one PNG into a GdkPixbuf. Pixmaps runs Load over every entry of kSizes and repacks each
 * picture into the ARGB byte layout of a StatusNotifierItem pixmap. Sound returns the raw WAVE
 * bytes. A missing resource makes Load and Sound return null and makes Pixmaps skip that size.
 */
#include "platform/shell/TrayImages.h"

#include <string>

extern "C" GResource* lanyx_tray_get_resource(void);

namespace Shell::TrayImages {
namespace {

// The sizes Pixmaps tries, smallest first; a size with no PNG is left out of the result instead of
// failing it.
constexpr int kSizes[] = {16, 22, 24, 32, 48, 64};

// SignedOut and any value outside the enum both fall back to "signed-out".
const char* Name(TrayIconState icon) {
    switch (icon) {
    case TrayIconState::SignedIn: return "signed-in";
    case TrayIconState::Attention: return "attention";
    case TrayIconState::SignedOut: break;
    }
    return "signed-out";
}

GBytes* Lookup(const std::string& path) {
    // Null when the path is absent; the error is not collected.
    return g_resource_lookup_data(lanyx_tray_get_resource(), path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

}  // namespace

GdkPixbuf* Load(TrayIconState icon, int size) {
    // For example, SignedIn at 22 looks up ".../signed-in-22.png"; g_autoptr releases the bytes
    // and the stream on return.
    g_autoptr(GBytes) png = Lookup(std::string("/org/lanyx/shell/icons/") + Name(icon) + "-" + std::to_string(size) + ".png");
    if (!png) return nullptr;
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(png);
    return gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
}

GVariant* Pixmaps(TrayIconState icon) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    for (int size : kSizes) {
        g_autoptr(GdkPixbuf) pixbuf = Load(icon, size);
        if (!pixbuf) continue;
        const int width = gdk_pixbuf_get_width(pixbuf);
        const int height = gdk_pixbuf_get_height(pixbuf);
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        const int channels = gdk_pixbuf_get_n_channels(pixbuf);
        const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
        const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
        std::string argb;
        argb.reserve(static_cast<std::size_t>(width) * height * 4);
        // Each row starts at a rowstride offset because rows may be padded; channels is 3 or 4,
        // and without alpha every pixel gets 0xFF (opaque).
        for (int y = 0; y < height; ++y) {
            const guchar* p = pixels + static_cast<std::ptrdiff_t>(y) * stride;
            for (int x = 0; x < width; ++x, p += channels) {
                argb += static_cast<char>(alpha ? p[3] : 0xFF);
                argb += static_cast<char>(p[0]);
                argb += static_cast<char>(p[1]);
                argb += static_cast<char>(p[2]);
            }
        }
        // The array is copied into the variant, so argb may be released after this line; the
        // builder takes the floating reference through "@ay".
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&list, "(ii@ay)", width, height, bytes);
    }
    // ref_sink makes the result a non-floating reference that the caller must unref; when no size
    // loads, it is an empty array.
    return g_variant_ref_sink(g_variant_builder_end(&list));
}

GBytes* Sound(unsigned id) { return Lookup("/org/lanyx/shell/sounds/" + std::to_string(id) + ".wav"); }

}  // namespace Shell::TrayImages
