/*
 * Builds the default SDL platform from a font text system, the caller's assets and a GL renderer
 * factory that runs per opened window.
 */
#include "tesk-ui/sdl/sdl_platform.hpp"

namespace tesk::ui::sdl {

std::expected<std::unique_ptr<Platform>, SdlError> make_default_sdl_platform(
    std::shared_ptr<const AssetSource> assets) {
    SdlPlatformOptions o;
    o.text = make_font_text_system();
    o.assets = std::move(assets);
    o.make_renderer = [](RendererResources r) { return make_gl_renderer(std::move(r)); };
    return make_sdl_platform(std::move(o));
}

}  // namespace tesk::ui::sdl
