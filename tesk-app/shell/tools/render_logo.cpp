// Build tool: renders the logo SVG into the 128 × 128 RGBA PNG the program carries.
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cstdio>

// Exits with 2 for wrong arguments and 1 when reading, rendering or writing fails, so a build step
// can stop on it.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: render_logo IN.svg OUT.png\n");
        return 2;
    }
    GError* error = nullptr;
    RsvgHandle* svg = rsvg_handle_new_from_file(argv[1], &error);
    if (!svg) {
        std::fprintf(stderr, "render_logo: %s\n", error ? error->message : "cannot read the SVG");
        return 1;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 128, 128);
    cairo_t* cr = cairo_create(surface);
    // The SVG is scaled to fit this box whatever its own size is.
    RsvgRectangle viewport{0, 0, 128, 128};
    const bool ok = rsvg_handle_render_document(svg, cr, &viewport, &error);
    cairo_destroy(cr);
    // A failed render skips the write, so no blank picture is left as output.
    const bool written = ok && cairo_surface_write_to_png(surface, argv[2]) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    g_object_unref(svg);
    if (!written) std::fprintf(stderr, "render_logo: cannot render %s\n", argv[1]);
    return written ? 0 : 1;
}
