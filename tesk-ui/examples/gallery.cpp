// The gallery: two windows drawn by the framework, to look at the scene and at live resizing
// (drag the edges; drag the title bar to move; "Terang"/"Gelap" switches the palette).
#include <cstdio>

#include "tesk-ui/examples/gallery_view.hpp"
#include "tesk-ui/sdl/sdl_platform.hpp"

using namespace tesk::ui;

int main() {
    auto platform = sdl::make_default_sdl_platform(std::make_shared<gallery::Icons>());
    if (!platform) {
        std::fprintf(stderr, "cannot start the UI: %s\n", platform.error().message.c_str());
        return 1;
    }
    App app(std::move(*platform));
    app.run([](App& a) {
        for (const char* title : {"Tesk Halvane", "Tesk Halvane — Mirror"}) {
            WindowOptions o;
            o.title = title;
            o.size = {880, 640};
            a.open_window(o, [title](Window&, App& ap) {
                return ap.new_entity<gallery::GalleryView>([title](Context<gallery::GalleryView>&) {
                    gallery::GalleryView v;
                    v.title = title;
                    return v;
                });
            });
        }
    });
    return 0;
}
