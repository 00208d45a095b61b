// Render tests through the real OpenGL renderer on an SDL window with a 3.3 core context
// (SDL_VIDEODRIVER=offscreen: Mesa software GL through EGL).
#include "tesk-ui/render/gl_renderer.hpp"

#include <SDL.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include <unistd.h>

#include "tesk-ui/render/font_text_system.hpp"

namespace tesk::ui {
namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;

struct Px {
    int r, g, b;
    friend bool operator==(const Px&, const Px&) = default;
};
std::ostream& operator<<(std::ostream& os, const Px& p) {
    char text[16];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", p.r, p.g, p.b);
    return os << text;
}
Px hex(std::uint32_t v) {
    return {static_cast<int>((v >> 16) & 0xff), static_cast<int>((v >> 8) & 0xff), static_cast<int>(v & 0xff)};
}
// src over dst with straight alpha, as the blender computes it in sRGB space.
Px over(Px dst, Px src, float alpha) {
    auto mix = [&](int d, int s) { return static_cast<int>(std::lround(s * alpha + d * (1 - alpha))); };
    return {mix(dst.r, src.r), mix(dst.g, src.g), mix(dst.b, src.b)};
}

struct Palette {
    const char* name;
    std::uint32_t ground, surface, border, accent, text;
};
void PrintTo(const Palette& p, std::ostream* os) {
    *os << p.name;
}
const Palette DARK{"dark", 0x06080C, 0x11151C, 0x2A3140, 0x3B82F6, 0xE6EAF0};
const Palette LIGHT{"light", 0xF5F6F8, 0xFFFFFF, 0xC9CFD8, 0x2563EB, 0x111827};

bool write_rgba_png(const std::string& path, int w, int h, const std::uint8_t* rgba) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&image, path.c_str(), 0, rgba, 0, nullptr) != 0;
}

class Assets : public AssetSource {
public:
    std::map<std::string, std::string, std::less<>> files;
    std::optional<std::span<const std::uint8_t>> load(std::string_view path) const override {
        const auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return std::span(reinterpret_cast<const std::uint8_t*>(it->second.data()), it->second.size());
    }
};

constexpr const char* SQUARE_ICON =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
    R"(<rect x="2" y="2" width="20" height="20" fill="currentColor"/></svg>)";
constexpr const char* STROKE_ICON =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" )"
    R"(stroke="currentColor" stroke-width="1.8" stroke-linecap="round"><path d="M4 12h16"/></svg>)";

class GlRendererTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            skip_reason_ = std::string("SDL video is not available: ") + SDL_GetError();
            return;
        }
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        window_ = SDL_CreateWindow("render test", 0, 0, WIDTH, HEIGHT, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (window_) context_ = SDL_GL_CreateContext(window_);
        if (!context_) {
            skip_reason_ = std::string("no OpenGL 3.3 core context: ") + SDL_GetError();
            return;
        }
        SDL_GL_MakeCurrent(window_, context_);
        text_ = make_font_text_system();
    }
    static void TearDownTestSuite() {
        if (context_) SDL_GL_DeleteContext(context_);
        if (window_) SDL_DestroyWindow(window_);
        SDL_Quit();
    }

    void SetUp() override {
        if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
        assets_ = std::make_shared<Assets>();
        assets_->files["icons/square.svg"] = SQUARE_ICON;
        assets_->files["icons/line.svg"] = STROKE_ICON;
        renderer_ = make_gl_renderer({text_, assets_, [this] { ++images_ready_; }});
    }
    void TearDown() override { renderer_.reset(); }

    void render(const Scene& scene, float scale = 1.0f) {
        renderer_->draw(scene, WIDTH, HEIGHT, scale);
        pixels_ = renderer_->read_pixels(WIDTH, HEIGHT);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // TESK_RENDER_TEST_PNG_DIR=dir keeps a screenshot of every frame for a person to look at.
        if (const char* dir = std::getenv("TESK_RENDER_TEST_PNG_DIR")) {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            std::string name = std::string(info->test_suite_name()) + "." + info->name();
            std::replace(name.begin(), name.end(), '/', '_');
            write_rgba_png(std::string(dir) + "/" + name + "-" + std::to_string(++shots_) + ".png", WIDTH, HEIGHT,
                           pixels_.data());
        }
    }
    int shots_ = 0;
    Px at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * WIDTH + static_cast<std::size_t>(x)) * 4;
        return {pixels_[i], pixels_[i + 1], pixels_[i + 2]};
    }
    // Sum of colour distance to `ground` over a rectangle: how much was drawn there.
    long ink(int x0, int y0, int x1, int y1, Px ground) const {
        long sum = 0;
        for (int y = std::max(0, y0); y < std::min(HEIGHT, y1); ++y) {
            for (int x = std::max(0, x0); x < std::min(WIDTH, x1); ++x) {
                const Px p = at(x, y);
                sum += std::abs(p.r - ground.r) + std::abs(p.g - ground.g) + std::abs(p.b - ground.b);
            }
        }
        return sum;
    }
    void expect_px(int x, int y, Px want, int tolerance = 0, const char* what = "") const {
        const Px got = at(x, y);
        const bool ok = std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
                        std::abs(got.b - want.b) <= tolerance;
        EXPECT_TRUE(ok) << what << " at (" << x << "," << y << "): got " << got << ", want " << want;
    }

    TextRun text_run(std::string_view s, Point origin, FontSpec font, Rgba c) {
        const auto layout = text_->layout({s, font, TextWrap::NoWrap, std::nullopt, std::nullopt});
        TextRun run{origin, font, c, {}, {}};
        if (!layout.lines.empty()) run.glyphs = layout.lines[0].glyphs;
        return run;
    }

    static inline SDL_Window* window_ = nullptr;
    static inline SDL_GLContext context_ = nullptr;
    static inline std::string skip_reason_;
    static inline std::shared_ptr<TextSystem> text_;
    std::shared_ptr<Assets> assets_;
    std::unique_ptr<Renderer> renderer_;
    std::vector<std::uint8_t> pixels_;
    std::atomic<int> images_ready_{0};
};

std::uint64_t next_test_image_id() {
    static std::uint64_t next = 1'000'000;
    return ++next;
}

std::shared_ptr<const PixelImage> three_bands(std::uint64_t id) {
    // 6 × 2: columns 0-1 red, 2-3 green, 4-5 blue (BGRA bytes).
    auto img = std::make_shared<PixelImage>();
    img->id = id;
    img->width = 6;
    img->height = 2;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 6; ++x) {
            const std::uint8_t b = x >= 4 ? 255 : 0, g = (x == 2 || x == 3) ? 255 : 0, r = x < 2 ? 255 : 0;
            img->bgra.insert(img->bgra.end(), {b, g, r, 255});
        }
    }
    return img;
}

Clip rounded_clip(std::initializer_list<ContentMask> masks) {
    Clip c;
    for (const auto& m : masks) c.rounded[c.rounded_count++] = m;
    return c;
}

class ReferenceScene : public GlRendererTest, public ::testing::WithParamInterface<Palette> {};

TEST_P(ReferenceScene, ChosenPixelsHaveTheExpectedColours) {
    const Palette& p = GetParam();
    const Px ground = hex(p.ground), surface = hex(p.surface), border = hex(p.border), accent = hex(p.accent),
             text = hex(p.text);
    Scene scene;
    scene.clear_color = rgb(p.ground);
    auto& s = scene.primitives;
    // Per-side borders: top 4, bottom 1, no left or right.
    s.push_back(Quad{{{10, 10}, {60, 40}}, rgb(p.surface), rgb(p.accent), {4, 0, 1, 0}, {}, {}});
    // Left-only 2 px border.
    s.push_back(Quad{{{10, 60}, {60, 20}}, rgb(p.surface), rgb(p.border), {0, 0, 0, 2}, {}, {}});
    // A pill and a circle from radius 9999.
    s.push_back(Quad{{{90, 10}, {80, 20}}, rgb(p.accent), {}, {}, Corners::all(9999), {}});
    s.push_back(Quad{{{180, 10}, {24, 24}}, rgb(p.accent), {}, {}, Corners::all(9999), {}});
    // Only the top-left corner rounded, with a 1 px border that follows the curve.
    s.push_back(Quad{{{220, 10}, {60, 40}}, rgb(p.surface), rgb(p.border), Edges::all(1), {16, 0, 0, 0}, {}});
    // Shadow with negative spread (element 300,10 60×40; spread −4, offset y 6, no blur), then
    // the element on top.
    s.push_back(Shadow{{{304, 20}, {52, 32}}, Corners::all(0), 0, rgba(0x00000080), {}});
    s.push_back(Quad{{{300, 10}, {60, 40}}, rgb(p.surface), {}, {}, {}, {}});
    // Blurred shadow (sigma 6) under an element at 380,10 60×40, offset y 8.
    s.push_back(Shadow{{{380, 18}, {60, 40}}, Corners::all(8), 12, rgba(0x000000FF), {}});
    s.push_back(Quad{{{380, 10}, {60, 40}}, rgb(p.surface), {}, {}, Corners::all(8), {}});
    // Nested rounded clips: a fill clipped by r20 then by an inner r12 mask.
    Clip nested =
        rounded_clip({{{{10, 100}, {140, 100}}, Corners::all(20)}, {{{30, 120}, {100, 60}}, Corners::all(12)}});
    nested.rect = {{0, 0}, {600, 600}};
    s.push_back(Quad{{{0, 90}, {200, 120}}, rgb(p.accent), {}, {}, {}, nested});
    // A clip whose inner mask pokes out of the outer one: the outer corner must still cut.
    Clip poke = rounded_clip({{{{170, 100}, {60, 60}}, Corners::all(30)}, {{{160, 90}, {40, 40}}, Corners::all(0)}});
    s.push_back(Quad{{{150, 80}, {100, 100}}, rgb(p.accent), {}, {}, {}, poke});
    // Icons at 9..17 px tinted with the text colour; a missing path draws nothing.
    for (int size = 9; size <= 17; ++size) {
        const float x = 260 + static_cast<float>(size - 9) * 24;
        s.push_back(Icon{
            {{x, 100}, {static_cast<float>(size), static_cast<float>(size)}}, "icons/square.svg", rgb(p.text), {}});
        s.push_back(Icon{
            {{x, 130}, {static_cast<float>(size), static_cast<float>(size)}}, "icons/line.svg", rgb(p.accent), {}});
    }
    s.push_back(Icon{{{260, 160}, {16, 16}}, "icons/Square.svg", rgb(p.text), {}});
    // Images: contain (bands of ground above and below), cover (centre crop), cover rounded.
    s.push_back(Image{{{10, 230}, {60, 60}}, three_bands(1), ObjectFit::Contain, {}, 1, {}});
    s.push_back(Image{{{90, 230}, {60, 60}}, three_bands(2), ObjectFit::Cover, {}, 2, {}});
    s.push_back(Image{{{170, 230}, {60, 60}}, three_bands(3), ObjectFit::Cover, Corners::all(9999), 3, {}});
    // Paint order across kinds: quad, image, quad again on top, then a glyph on top of all.
    s.push_back(Quad{{{250, 230}, {40, 40}}, rgb(p.surface), {}, {}, {}, {}});
    s.push_back(Image{{{250, 230}, {40, 40}}, three_bands(4), ObjectFit::Fill, {}, 4, {}});
    s.push_back(Quad{{{260, 240}, {20, 20}}, rgb(p.border), {}, {}, {}, {}});
    s.push_back(text_run("█", {275, 280}, {36, FontWeight::Normal}, rgb(p.text)));
    // Translucent ground over an image.
    s.push_back(Quad{{{250, 230}, {8, 40}}, rgb(p.surface).with_alpha(187.0f / 255.0f), {}, {}, {}, {}});
    render(scene);

    const Px red = hex(0xFF0000), green = hex(0x00FF00), blue = hex(0x0000FF);
    struct Check {
        int x, y;
        Px want;
        int tolerance;
        const char* what;
    };
    const Check checks[] = {
        {5, 5, ground, 0, "ground"},
        {40, 10, accent, 0, "top border row 0"},
        {40, 13, accent, 0, "top border row 3"},
        {40, 14, surface, 0, "under the top border"},
        {40, 49, accent, 0, "bottom border"},
        {40, 48, surface, 0, "above the bottom border"},
        {10, 30, surface, 0, "no left border"},
        {69, 30, surface, 0, "no right border"},
        {10, 70, border, 0, "left border col 0"},
        {11, 70, border, 0, "left border col 1"},
        {12, 70, surface, 0, "right of the left border"},
        {130, 20, accent, 0, "pill centre"},
        {92, 20, accent, 0, "pill left end"},
        {91, 12, ground, 0, "pill corner outside the curve"},
        {168, 27, ground, 0, "pill bottom-right outside"},
        {192, 22, accent, 0, "circle centre"},
        {181, 11, ground, 0, "circle corner"},
        {221, 11, ground, 0, "rounded top-left corner"},
        {279, 10, border, 0, "square top-right corner"},
        {279, 49, border, 0, "square bottom-right corner"},
        {250, 30, surface, 0, "corner box inside"},
        {225, 14, border, 12, "border follows the curve"},
        {220, 40, border, 0, "left border below the curve"},
        {330, 30, surface, 0, "shadowed element"},
        {330, 51, over(ground, hex(0), 128.0f / 255.0f), 1, "shadow below the element"},
        {302, 51, ground, 0, "negative spread narrows the shadow"},
        {357, 51, ground, 0, "negative spread, right side"},
        {410, 57, over(ground, hex(0), 0.5f), 14, "blurred shadow edge at half"},
        {410, 80, ground, 1, "blurred shadow ends within 3 sigma"},
        {460, 30, ground, 1, "blurred shadow, right beyond 3 sigma"},
        {80, 150, accent, 0, "inside both rounded clips"},
        {31, 121, ground, 0, "inner mask corner"},
        {20, 150, ground, 0, "outside the inner mask"},
        {12, 102, ground, 0, "outer mask corner"},
        {172, 102, ground, 0, "outer r30 corner cuts the inner square mask"},
        {195, 125, accent, 0, "inside both, poke"},
        {205, 125, ground, 0, "outside the inner square mask"},
        {40, 235, ground, 0, "contain band above"},
        {40, 284, ground, 0, "contain band below"},
        {15, 260, red, 0, "contain left"},
        {40, 260, green, 0, "contain middle"},
        {65, 260, blue, 0, "contain right"},
        {105, 232, green, 0, "cover crop left"},
        {134, 288, green, 0, "cover crop right"},
        {200, 260, green, 0, "rounded cover centre"},
        {172, 232, ground, 0, "rounded cover corner"},
        {265, 250, border, 0, "quad above an image"},
        {285, 235, blue, 0, "image above a quad"},
        {254, 250, over(red, surface, 187.0f / 255.0f), 1, "translucent ground over an image"},
        {283, 265, text, 0, "full block glyph over the image"},
        {268, 170, ground, 0, "missing icon draws nothing"},
    };
    for (const Check& c : checks) expect_px(c.x, c.y, c.want, c.tolerance, c.what);

    for (int size = 9; size <= 17; ++size) {
        const int x = 260 + (size - 9) * 24;
        expect_px(x + size / 2, 100 + size / 2, text, 0, "square icon centre");
        expect_px(x - 1, 100 + size / 2, ground, 0, "left of the icon");
        expect_px(x + size + 1, 100 + size / 2, ground, 0, "right of the icon");
        // The 1.8-wide stroke: drawn in the tint along the middle row, nothing above it.
        EXPECT_GT(ink(x, 130 + size / 2 - 1, x + size, 130 + size / 2 + 2, ground), 0) << size;
        EXPECT_EQ(ink(x, 130, x + size, 130 + size / 4, ground), 0) << size;
        Px darkest = ground;
        int best = 0;
        for (int y = 130; y < 130 + size; ++y) {
            const Px q = at(x + size / 2, y);
            const int d = std::abs(q.r - ground.r) + std::abs(q.g - ground.g) + std::abs(q.b - ground.b);
            if (d > best) best = d, darkest = q;
        }
        const int full = std::abs(accent.r - ground.r) + std::abs(accent.g - ground.g) + std::abs(accent.b - ground.b);
        EXPECT_GT(best, full * 3 / 10) << "stroke at " << size << " px is too faint: " << darkest;
    }
}

INSTANTIATE_TEST_SUITE_P(Palettes, ReferenceScene, ::testing::Values(DARK, LIGHT),
                         [](const auto& info) { return std::string(info.param.name); });

class TextRendering : public GlRendererTest, public ::testing::WithParamInterface<Palette> {};

TEST_P(TextRendering, EveryWeightAndSizeInks) {
    const Palette& p = GetParam();
    const Px ground = hex(p.ground);
    const float sizes[] = {8.5f, 9, 9.5f, 10, 10.5f, 11, 12, 14, 16, 18, 20, 36, 17.64f};
    const FontWeight weights[] = {FontWeight::Normal, FontWeight::Medium, FontWeight::Semibold, FontWeight::Bold};
    Scene scene;
    scene.clear_color = rgb(p.ground);
    float y = 4;
    struct Box {
        int x0, y0, x1, y1;
    };
    std::vector<std::array<Box, 4>> boxes;
    for (float size : sizes) {
        std::array<Box, 4> row{};
        const float lh = text_->default_line_height({size, FontWeight::Normal});
        for (int w = 0; w < 4; ++w) {
            const float x = 8 + static_cast<float>(w) * 158;
            const float ascent = text_->layout({"Daya", {size, weights[w]}, TextWrap::NoWrap, {}, {}}).ascent;
            scene.primitives.push_back(text_run("Daya", {x, y + ascent}, {size, weights[w]}, rgb(p.text)));
            const float width = text_->max_content_width("Daya", {size, weights[w]});
            row[w] = {static_cast<int>(x) - 1, static_cast<int>(y), static_cast<int>(x + width) + 2,
                      static_cast<int>(y + lh) + 1};
        }
        boxes.push_back(row);
        y += std::ceil(text_->default_line_height({size, FontWeight::Normal})) + 2;
    }
    // The symbols from the fallback faces, at 36 px, one run.
    const std::string symbols = "× — • · ° → é ⚡ □ ❐ ◢";
    const float symbols_y = y + 40;
    const auto symbol_layout = text_->layout({symbols, {36, FontWeight::Normal}, TextWrap::NoWrap, {}, {}});
    scene.primitives.push_back(text_run(symbols, {8, symbols_y}, {36, FontWeight::Normal}, rgb(p.text)));
    render(scene);
    {
        const auto& glyphs = symbol_layout.lines.at(0).glyphs;
        ASSERT_EQ(glyphs.size(), 21u);  // 11 symbols and 10 spaces
        for (std::size_t i = 0; i < glyphs.size(); i += 2) {
            const float right = i + 1 < glyphs.size() ? glyphs[i + 1].x : symbol_layout.lines[0].width;
            const int x0 = 8 + static_cast<int>(glyphs[i].x), x1 = 8 + static_cast<int>(right) + 1;
            EXPECT_GT(ink(x0, static_cast<int>(symbols_y) - 36, x1, static_cast<int>(symbols_y) + 12, ground), 0)
                << "symbol " << i / 2 << " drew nothing";
        }
        // The bolt is a mask tinted with the text colour: its solid middle is exactly that colour.
        const auto& bolt = glyphs[14];
        EXPECT_TRUE(bolt.monochrome_emoji);
        long best = 0;
        Px darkest = ground;
        for (int yy = static_cast<int>(symbols_y) - 36; yy < static_cast<int>(symbols_y) + 12; ++yy) {
            for (int xx = 8 + static_cast<int>(bolt.x); xx < 8 + static_cast<int>(glyphs[15].x); ++xx) {
                const Px q = at(xx, yy);
                const long d = std::abs(q.r - ground.r) + std::abs(q.g - ground.g) + std::abs(q.b - ground.b);
                if (d > best) best = d, darkest = q;
            }
        }
        EXPECT_EQ(darkest, hex(p.text));
    }
    long total = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        long previous = 0;
        for (int w = 0; w < 4; ++w) {
            const Box& b = boxes[i][w];
            const long k = ink(b.x0, b.y0, b.x1, b.y1, ground);
            EXPECT_GT(k, 0) << "size " << sizes[i] << " weight " << static_cast<int>(weights[w]);
            if (sizes[i] >= 12) {
                EXPECT_GT(k, previous) << "size " << sizes[i] << " weight " << static_cast<int>(weights[w]);
            }
            previous = k;
            total += k;
        }
        EXPECT_GT(ink(boxes[i][3].x0, boxes[i][3].y0, boxes[i][3].x1, boxes[i][3].y1, ground),
                  ink(boxes[i][0].x0, boxes[i][0].y0, boxes[i][0].x1, boxes[i][0].y1, ground))
            << "bold is not heavier than regular at " << sizes[i];
    }
    // Nothing outside the boxes (the symbol row lies below them).
    EXPECT_EQ(ink(0, 0, WIDTH, static_cast<int>(symbols_y) - 40, ground), total);
}

INSTANTIATE_TEST_SUITE_P(Palettes, TextRendering, ::testing::Values(DARK, LIGHT),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GlRendererTest, ScaleTwoDrawsInPhysicalPixels) {
    Scene scene;
    scene.clear_color = rgb(0x000000);
    scene.primitives.push_back(Quad{{{10, 10}, {20, 10}}, rgb(0x336699), rgb(0xFFFFFF), {1, 0, 0, 0}, {}, {}});
    scene.primitives.push_back(Icon{{{40, 10}, {12, 12}}, "icons/square.svg", rgb(0x00FF00), {}});
    render(scene, 2.0f);
    expect_px(25, 25, hex(0x336699), 0, "fill at 2x");
    expect_px(25, 20, hex(0xFFFFFF), 0, "1 px border is 2 rows");
    expect_px(25, 21, hex(0xFFFFFF), 0, "1 px border is 2 rows");
    expect_px(25, 22, hex(0x336699), 0, "under the border");
    expect_px(61, 39, hex(0), 0, "right of the fill");
    expect_px(92, 32, hex(0x00FF00), 0, "icon rendered at 24 px");
}

// Rules and borders at fractional positions land on whole device pixels: every pixel is the
// page, the fill or the border colour exactly, never a blend, and a side with no border has none.
class PixelSnapping : public GlRendererTest, public ::testing::WithParamInterface<float> {};

TEST_P(PixelSnapping, RulesAreWholeRowsAndBorderlessSidesStayClean) {
    const float scale = GetParam();
    const Px page = hex(0x151B21), rule = hex(0x2D3652), chip = hex(0x252F42), top = hex(0x99D5F9);
    Scene scene;
    scene.clear_color = rgb(0x151B21);
    const float ys[] = {10.25f, 20.5f, 30.75f, 40.4f, 50.6f};
    for (float y : ys) scene.primitives.push_back(Quad{{{12.3f, y}, {150.6f, 1}}, rgb(0x2D3652), {}, {}, {}, {}});
    const Bounds chip_box{{40.4f, 70.6f}, {60.3f, 24.2f}};
    scene.primitives.push_back(Quad{chip_box, rgb(0x252F42), rgb(0x99D5F9), {4, 0, 0, 0}, {}, {}});
    render(scene, scale);

    const int thickness = std::max(1, static_cast<int>(std::floor(scale + 0.5f)));
    const int column = static_cast<int>(80 * scale);
    for (float y : ys) {
        int rows = 0;
        for (int py = static_cast<int>(y * scale) - 4; py < static_cast<int>(y * scale) + 6; ++py) {
            const Px p = at(column, py);
            if (p == page) continue;
            EXPECT_EQ(p, rule) << "rule at y=" << y << " row " << py;
            ++rows;
        }
        EXPECT_EQ(rows, thickness) << "rule at y=" << y;
    }
    // Down the chip's middle: the top border rows, then the fill, nothing else.
    const int mid_x = static_cast<int>((chip_box.left() + 30) * scale);
    const int y0 = static_cast<int>(chip_box.top() * scale) - 3, y1 = static_cast<int>(chip_box.bottom() * scale) + 3;
    int border_rows = 0, fill_rows = 0;
    for (int py = y0; py < y1; ++py) {
        const Px p = at(mid_x, py);
        if (p == top) {
            EXPECT_EQ(fill_rows, 0) << "border below the fill at row " << py;
            ++border_rows;
        } else if (p == chip) {
            ++fill_rows;
        } else {
            EXPECT_EQ(p, page) << "blend at row " << py;
        }
    }
    EXPECT_EQ(border_rows, static_cast<int>(std::floor(4 * scale + 0.5f)));
    EXPECT_GT(fill_rows, 0);
    // Across the chip below its border: the fill reaches both sides exactly, no line at either.
    const int mid_y = static_cast<int>((chip_box.top() + 15) * scale);
    int fill_cols = 0;
    for (int px = static_cast<int>(chip_box.left() * scale) - 3; px < static_cast<int>(chip_box.right() * scale) + 3;
         ++px) {
        const Px p = at(px, mid_y);
        if (p == chip)
            ++fill_cols;
        else
            EXPECT_EQ(p, page) << "blend at column " << px;
    }
    EXPECT_NEAR(fill_cols, chip_box.size.width * scale, 1.0);
    // Below the chip: the page, exactly.
    expect_px(mid_x, static_cast<int>(std::ceil(chip_box.bottom() * scale)) + 1, page, 0, "under the chip");
}

INSTANTIATE_TEST_SUITE_P(Scales, PixelSnapping, ::testing::Values(1.0f, 1.25f, 1.5f, 2.0f),
                         [](const auto& info) { return "x" + std::to_string(static_cast<int>(info.param * 100)); });

TEST_F(GlRendererTest, ColourEmojiDrawInTheirOwnColoursAtTheTextSize) {
    Scene scene;
    scene.clear_color = rgb(0x000000);
    // Blue text: a tinted mask could only give shades of blue.
    scene.primitives.push_back(text_run("A😀⚡", {20, 60}, {32, FontWeight::Normal}, rgb(0x0000FF)));
    const auto layout = text_->layout({"A😀⚡", {32, FontWeight::Normal}, TextWrap::NoWrap, {}, {}});
    const auto& glyphs = layout.lines.at(0).glyphs;
    ASSERT_EQ(glyphs.size(), 3u);
    ASSERT_TRUE(glyphs[1].color);
    render(scene);
    const int x0 = 20 + static_cast<int>(glyphs[1].x), x1 = 20 + static_cast<int>(glyphs[2].x);
    int yellow = 0, left = WIDTH, right = 0, top = HEIGHT, bottom = 0;
    for (int y = 10; y < 80; ++y) {
        for (int x = x0 - 2; x < x1 + 2; ++x) {
            const Px p = at(x, y);
            if (p.r > 200 && p.g > 140 && p.b < 100) ++yellow;
            if (p.r + p.g + p.b > 30) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        }
    }
    EXPECT_GT(yellow, 100) << "the face is drawn in its own yellow";
    EXPECT_LE(right - left + 1, 42) << "scaled to the 32 px text";
    EXPECT_LE(bottom - top + 1, 42);
    EXPECT_GE(right - left + 1, 24);
    // The bolt next to it stays a mask in the text colour.
    long best = 0;
    Px strongest{0, 0, 0};
    for (int y = 10; y < 80; ++y) {
        for (int x = x1; x < 20 + static_cast<int>(layout.lines[0].width) + 2; ++x) {
            const Px p = at(x, y);
            if (p.r + p.g + p.b > best) best = p.r + p.g + p.b, strongest = p;
        }
    }
    EXPECT_EQ(strongest, hex(0x0000FF));
}

std::shared_ptr<PixelImage> solid_frame(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    auto img = std::make_shared<PixelImage>();
    img->id = next_test_image_id();
    img->width = w;
    img->height = h;
    for (int i = 0; i < w * h; ++i) img->bgra.insert(img->bgra.end(), {b, g, r, 255});
    return img;
}

// The same image marked as fully opaque, as mirror and app-window frames are.
std::shared_ptr<PixelImage> opaque(std::shared_ptr<PixelImage> img) {
    img->opaque = true;
    return img;
}

// A new picture frame in an unchanged scene redraws only the picture's area, and what lies
// above the picture stays above it.
TEST_F(GlRendererTest, PictureFramesReplayTheSceneAndRedrawOnlyTheirArea) {
    auto source = PictureSource::create();
    source->set(solid_frame(8, 8, 0, 0, 200));
    Scene scene;
    scene.clear_color = rgb(0x101010);
    scene.version = 41;
    scene.primitives = {Image{{{10, 10}, {40, 40}}, source, ObjectFit::Fill, {}, 5, {}},
                        Quad{{{20, 20}, {10, 10}}, rgb(0xFF0000), {}, {}, {}, {}},
                        text_run("Tesk", {12, 46}, {12, FontWeight::Bold}, rgb(0xFFFFFF)),
                        Quad{{{100, 10}, {20, 20}}, rgb(0x00FF00), {}, {}, {}, {}}};
    render(scene);
    EXPECT_FALSE(render_stats(*renderer_).replayed);
    expect_px(14, 14, {0, 0, 200});
    const long text_ink = ink(10, 30, 50, 50, {0, 0, 200});

    source->set(solid_frame(8, 8, 0, 200, 0));
    render(scene);
    EXPECT_TRUE(render_stats(*renderer_).replayed);
    expect_px(14, 14, {0, 200, 0}, 0, "new picture frame");
    expect_px(25, 25, hex(0xFF0000), 0, "the box above the picture stays above it");
    expect_px(110, 20, hex(0x00FF00), 0, "outside the picture");
    expect_px(5, 5, hex(0x101010), 0, "page");
    EXPECT_GT(ink(10, 30, 50, 50, {0, 200, 0}), text_ink / 2) << "the text over the picture is drawn again";
    EXPECT_LT(render_stats(*renderer_).instances, 12u) << "only what touches the picture";

    // Unchanged: nothing to redraw. Another size: the scene is made again.
    render(scene);
    EXPECT_TRUE(render_stats(*renderer_).replayed);
    expect_px(14, 14, {0, 200, 0});
    source->set(solid_frame(4, 4, 200, 200, 0));
    render(scene);
    EXPECT_FALSE(render_stats(*renderer_).replayed);
    expect_px(14, 14, {200, 200, 0});
    expect_px(25, 25, hex(0xFF0000));
}

// A new opaque frame of a picture that nothing overlays goes straight to the window; the rest of
// the window stays as drawn, and a later redraw through the canvas keeps the newest frame.
TEST_F(GlRendererTest, OpaquePictureWithNothingOverItGoesStraightToTheWindow) {
    auto source = PictureSource::create();
    source->set(opaque(solid_frame(8, 8, 0, 0, 200)));
    Scene scene;
    scene.clear_color = rgb(0x101010);
    scene.version = 51;
    scene.primitives = {Quad{{{0, 0}, {WIDTH, 20}}, rgb(0x203040), {}, {}, {}, {}},
                        Image{{{10, 30}, {40, 40}}, source, ObjectFit::Fill, {}, 7, {}}};
    render(scene);
    source->set(opaque(solid_frame(8, 8, 0, 200, 0)));
    render(scene);
    EXPECT_TRUE(render_stats(*renderer_).direct_picture);
    expect_px(30, 50, {0, 200, 0}, 0, "new frame");
    expect_px(10, 30, {0, 200, 0}, 0, "its first pixel");
    expect_px(49, 69, {0, 200, 0}, 0, "its last pixel");
    expect_px(5, 5, hex(0x203040), 0, "the bar");
    expect_px(9, 50, hex(0x101010), 0, "left of it");
    expect_px(50, 50, hex(0x101010), 0, "right of it");
    expect_px(30, 70, hex(0x101010), 0, "below it");

    // The bar changes: the canvas is redrawn where it changed and where the picture lies.
    scene.version = 52;
    std::get<Quad>(scene.primitives[0]).background = rgb(0x405060);
    render(scene);
    EXPECT_FALSE(render_stats(*renderer_).direct_picture);
    expect_px(30, 50, {0, 200, 0}, 0, "the newest frame, not the canvas's older one");
    expect_px(5, 5, hex(0x405060));

    // A frame that is not known to be opaque takes the canvas.
    source->set(solid_frame(8, 8, 200, 0, 0));
    render(scene);
    EXPECT_TRUE(render_stats(*renderer_).replayed);
    EXPECT_FALSE(render_stats(*renderer_).direct_picture);
    expect_px(30, 50, {200, 0, 0});

    // Something over the picture: the canvas, with the box kept above it.
    scene.version = 53;
    scene.primitives.push_back(Quad{{{20, 40}, {10, 10}}, rgb(0xFFFF00), {}, {}, {}, {}});
    render(scene);
    source->set(opaque(solid_frame(8, 8, 0, 0, 200)));
    render(scene);
    EXPECT_TRUE(render_stats(*renderer_).replayed);
    EXPECT_FALSE(render_stats(*renderer_).direct_picture);
    expect_px(40, 60, {0, 0, 200});
    expect_px(25, 45, hex(0xFFFF00), 0, "the box over the picture");
}

// `count` rounded 30 px boxes, ten to a row, 40 px apart.
void add_box_grid(Scene& scene, int count) {
    for (int i = 0; i < count; ++i)
        scene.primitives.push_back(
            Quad{{{static_cast<float>(i % 10) * 40 + 5, static_cast<float>(i / 10) * 40 + 5}, {30, 30}},
                 rgb(0x334455),
                 {},
                 {},
                 Corners::all(4),
                 {}});
}

// A frame that differs from the last in a few primitives redraws the area they covered before
// and cover now; everything else stays as drawn.
TEST_F(GlRendererTest, ChangedPrimitivesRedrawOnlyTheirOldAndNewArea) {
    Scene scene;
    scene.clear_color = rgb(0x101010);
    add_box_grid(scene, 30);
    scene.primitives.push_back(text_run("Opsi", {10, 150}, {14, FontWeight::Normal}, rgb(0xFFFFFF)));
    scene.version = 1;
    render(scene);
    EXPECT_FALSE(render_stats(*renderer_).partial);

    // One box changes colour, the text moves right.
    std::get<Quad>(scene.primitives[12]).background = rgb(0xFF8800);
    std::get<TextRun>(scene.primitives[30]).origin.x = 200;
    scene.version = 2;
    render(scene);
    const auto stats = render_stats(*renderer_);
    EXPECT_TRUE(stats.partial);
    EXPECT_LT(stats.instances, 30u);  // of 34: those in the union of the changed areas
    expect_px(100, 60, hex(0xFF8800), 0, "changed box");
    expect_px(60, 60, hex(0x334455), 0, "its neighbour, untouched");
    EXPECT_EQ(ink(5, 135, 60, 160, hex(0x101010)), 0) << "the text's old place is cleared";
    EXPECT_GT(ink(195, 135, 260, 160, hex(0x101010)), 0) << "the text in its new place";

    // A change that covers the whole window: a whole frame.
    std::get<Quad>(scene.primitives[0]).bounds = {{0, 0}, {WIDTH, HEIGHT}};
    scene.version = 3;
    render(scene);
    EXPECT_FALSE(render_stats(*renderer_).partial);
    expect_px(WIDTH / 2, HEIGHT - 10, hex(0x334455));
}

// A partial frame sends the GPU the vertex data of the primitives it redraws, not the whole
// scene's; the whole frame after it draws that frame's scene, not one sent before.
TEST_F(GlRendererTest, PartialFramesSendOnlyTheRedrawnPrimitivesVertexData) {
    Scene scene;
    scene.clear_color = rgb(0x101010);
    add_box_grid(scene, 60);
    scene.version = 1;
    const std::uint64_t before = render_stats(*renderer_).vertex_upload_bytes;
    render(scene);
    const std::uint64_t whole = render_stats(*renderer_).vertex_upload_bytes - before;
    ASSERT_GT(whole, 0u);

    std::get<Quad>(scene.primitives[12]).background = rgb(0xFF8800);
    scene.version = 2;
    const std::uint64_t at_partial = render_stats(*renderer_).vertex_upload_bytes;
    render(scene);
    ASSERT_TRUE(render_stats(*renderer_).partial);
    EXPECT_LT(render_stats(*renderer_).vertex_upload_bytes - at_partial, whole / 10)
        << "the changed box and its neighbours' data only";
    expect_px(100, 60, hex(0xFF8800), 0, "changed box");

    // A new clear colour makes a whole frame: it shows the changed box too.
    scene.clear_color = rgb(0x202020);
    scene.version = 3;
    render(scene);
    ASSERT_FALSE(render_stats(*renderer_).partial);
    expect_px(100, 60, hex(0xFF8800), 0, "changed box in the whole frame");
    auto fresh = make_gl_renderer({text_, assets_, nullptr});
    fresh->draw(scene, WIDTH, HEIGHT, 1.0f);
    EXPECT_TRUE(pixels_ == fresh->read_pixels(WIDTH, HEIGHT)) << "the same pixels as a fresh renderer";
}

// Primitives added or removed (a filtered list, a badge that appears) redraw only the area of
// what changed between the unchanged start and end of the scene, with the pixels a fresh
// renderer draws.
TEST_F(GlRendererTest, AddedAndRemovedPrimitivesRedrawOnlyTheirArea) {
    auto base = [&] {
        std::vector<Primitive> p;
        p.push_back(Quad{{{0, 0}, {WIDTH, 40}}, rgb(0x223344), {}, {}, {}, {}});
        for (int i = 0; i < 20; ++i)
            p.push_back(Quad{{{static_cast<float>(i % 10) * 60 + 10, static_cast<float>(i / 10) * 60 + 60}, {50, 50}},
                             rgb(0x334455),
                             {},
                             {},
                             Corners::all(6),
                             {}});
        p.push_back(text_run("Cari", {10, 28}, {14, FontWeight::Normal}, rgb(0xFFFFFF)));
        return p;
    };
    const Px ground = hex(0x101010);
    Scene scene;
    scene.clear_color = rgb(0x101010);
    scene.primitives = base();
    scene.version = 1;
    render(scene);

    struct Case {
        const char* what;
        std::function<void(std::vector<Primitive>&)> edit;
        int x0, y0, x1, y1;  // the changed area
        Px inside;
    };
    const Case cases[] = {
        {"a badge added over a tile",
         [](auto& p) {
             p.insert(p.begin() + 5, Quad{{{200, 70}, {12, 12}}, rgb(0xFF0000), {}, {}, Corners::all(6), {}});
         },
         200, 70, 212, 82, hex(0xFF0000)},
        {"the last tile of the first row removed", [](auto& p) { p.erase(p.begin() + 10); }, 550, 60, 600, 110, ground},
        {"three tiles removed, the rest moved up",
         [](auto& p) {
             p.erase(p.begin() + 11, p.begin() + 14);
             for (auto it = p.begin() + 11; it != p.end() - 1; ++it) std::get<Quad>(*it).bounds.origin.y -= 10;
         },
         10, 110, 600, 120, ground},
    };
    std::uint64_t version = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scene.primitives = base();
        scene.version = ++version;
        render(scene);
        c.edit(scene.primitives);
        scene.version = ++version;
        render(scene);
        const auto stats = render_stats(*renderer_);
        EXPECT_TRUE(stats.partial);
        EXPECT_LT(stats.instances, 20u);
        const int cx = (c.x0 + c.x1) / 2, cy = (c.y0 + c.y1) / 2;
        expect_px(cx, cy, c.inside, 0, "inside the changed area");
        expect_px(35, 85, hex(0x334455), 0, "an untouched tile");
        expect_px(300, 20, hex(0x223344), 0, "the bar above");
        expect_px(WIDTH - 5, HEIGHT - 5, ground, 0, "the ground below");
        const auto incremental = pixels_;
        auto fresh = make_gl_renderer({text_, assets_, nullptr});
        fresh->draw(scene, WIDTH, HEIGHT, 1.0f);
        EXPECT_TRUE(incremental == fresh->read_pixels(WIDTH, HEIGHT)) << "the same pixels as a whole frame";
    }
}

// Paints a rectangle of the window's back buffer (top-down rows) as a stale frame would have it.
void paint_window(int x0, int y0, int x1, int y1, Px c) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glEnable(GL_SCISSOR_TEST);
    glScissor(x0, HEIGHT - y1, x1 - x0, y1 - y0);
    glClearColor(static_cast<float>(c.r) / 255, static_cast<float>(c.g) / 255, static_cast<float>(c.b) / 255, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
}

// The canvas reaches the window only where it changed since the frame the back buffer holds:
// the area of this frame's change when it holds the last frame, the changes of the frames since
// when it is older, the whole window when its age is not known; nothing when nothing changed.
TEST_F(GlRendererTest, FramesCopyToTheWindowOnlyWhatChangedSinceTheBackBuffersFrame) {
    const Px ground = hex(0x101010), stale = hex(0xFF00FF);
    auto scene_with = [&](std::uint32_t first, std::uint32_t second, std::uint64_t version) {
        Scene scene;
        scene.clear_color = rgb(0x101010);
        scene.version = version;
        scene.primitives = {Quad{{{20, 20}, {40, 40}}, rgb(first), {}, {}, {}, {}},
                            Quad{{{300, 20}, {40, 40}}, rgb(second), {}, {}, {}, {}}};
        return scene;
    };
    struct Case {
        const char* what;
        int age;             // of the back buffer at the last frame
        bool first_updated;  // the first box's area (changed one frame before) reaches the window
        bool rest_updated;   // the untouched rest of the window is copied again
    };
    const Case cases[] = {
        {"the back buffer holds the last frame", 1, false, false},
        {"it holds the one before", 2, true, false},
        {"older than the frames remembered", 9, true, true},
        {"its age is not known", 0, true, true},
    };
    std::uint64_t version = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        renderer_ = make_gl_renderer({text_, assets_, nullptr});
        renderer_->set_back_buffer_age(1);
        render(scene_with(0x223344, 0x223344, ++version));
        render(scene_with(0xFF8800, 0x223344, ++version));  // the first box changes
        // What a back buffer of that age would hold where nothing else draws.
        paint_window(30, 30, 50, 50, stale);
        paint_window(400, 300, 500, 400, stale);
        renderer_->set_back_buffer_age(c.age);
        render(scene_with(0xFF8800, 0x00AA00, ++version));  // then the second
        EXPECT_TRUE(render_stats(*renderer_).partial);
        expect_px(320, 40, hex(0x00AA00), 0, "this frame's change");
        expect_px(40, 40, c.first_updated ? hex(0xFF8800) : stale, 0, "the change of the frame before");
        expect_px(450, 350, c.rest_updated ? ground : stale, 0, "the rest of the window");
        const Bounds presented = render_stats(*renderer_).presented;
        EXPECT_EQ(presented.size.width * presented.size.height >= WIDTH * HEIGHT, c.rest_updated);
    }

    // Nothing changed: nothing is copied and the window is not to be swapped, whatever the
    // back buffer's age (the window already shows the scene); the same scene made again (a
    // rebuild that came out the same) too. Once the window's pixels are lost, all of it is
    // copied again.
    for (const int age : {1, 2, 0}) {
        SCOPED_TRACE(age);
        const std::uint32_t second = 0x00A000 + static_cast<std::uint32_t>(age) * 0x20;  // new each pass
        renderer_->set_back_buffer_age(1);
        render(scene_with(0xFF8800, second, ++version));
        EXPECT_TRUE(renderer_->window_changed());
        renderer_->set_back_buffer_age(age);
        paint_window(300, 20, 340, 60, stale);
        render(scene_with(0xFF8800, second, version));
        EXPECT_TRUE(render_stats(*renderer_).presented.empty());
        EXPECT_FALSE(renderer_->window_changed());
        expect_px(320, 40, stale, 0, "left as the window had it");
        render(scene_with(0xFF8800, second, ++version));
        EXPECT_TRUE(render_stats(*renderer_).partial);
        EXPECT_FALSE(renderer_->window_changed()) << "a new scene like the last one";
        paint_window(400, 300, 500, 400, stale);
        renderer_->invalidate_window();
        render(scene_with(0xFF8800, second, version));
        EXPECT_TRUE(renderer_->window_changed());
        expect_px(320, 40, hex(second), 0, "the lost window copied again");
        expect_px(450, 350, ground, 0, "all of it");
    }

    // A new picture frame drawn straight to the window leaves the rest of the window alone.
    renderer_->set_back_buffer_age(1);
    auto source = PictureSource::create();
    source->set(opaque(solid_frame(8, 8, 0, 0, 200)));
    Scene pictured;
    pictured.clear_color = rgb(0x101010);
    pictured.version = ++version;
    pictured.primitives = {Image{{{10, 100}, {40, 40}}, source, ObjectFit::Fill, {}, 7, {}}};
    render(pictured);
    paint_window(400, 300, 500, 400, stale);
    source->set(opaque(solid_frame(8, 8, 0, 200, 0)));
    render(pictured);
    EXPECT_TRUE(render_stats(*renderer_).direct_picture);
    expect_px(30, 120, {0, 200, 0}, 0, "the new frame");
    expect_px(450, 350, stale, 0, "the rest of the window");
    renderer_->set_back_buffer_age(0);
    source->set(opaque(solid_frame(8, 8, 200, 0, 0)));
    render(pictured);
    expect_px(30, 120, {200, 0, 0});
    expect_px(450, 350, ground, 0, "an unknown back buffer gets the whole window");
}

// Every new frame of a picture shows, whether the scene is replayed or made again, while the
// texture of the frame before may still be read by the frames in flight.
TEST_F(GlRendererTest, EachNewPictureFrameShowsWhileTheFrameBeforeIsStillDrawn) {
    auto source = PictureSource::create();
    Scene scene;
    scene.clear_color = rgb(0x101010);
    scene.version = 61;
    scene.primitives = {Image{{{10, 10}, {40, 40}}, source, ObjectFit::Fill, {}, 9, {}},
                        Quad{{{20, 20}, {8, 8}}, rgb(0xFFFFFF), {}, {}, {}, {}}};
    const std::uint8_t shades[] = {40, 80, 120, 160, 200};
    for (int i = 0; i < 10; ++i) {
        const std::uint8_t v = shades[i % 5];
        source->set(solid_frame(8, 8, v, 0, static_cast<std::uint8_t>(255 - v)));
        if (i % 3 == 2) ++scene.version;  // now and then the scene is made again
        renderer_->draw(scene, WIDTH, HEIGHT, 1.0f);
        glFlush();  // the frame is on its way while the next picture is uploaded
        source->set(solid_frame(8, 8, 0, v, 0));
        render(scene);
        SCOPED_TRACE(i);
        expect_px(40, 40, {0, v, 0}, 0, "the newest frame");
        expect_px(24, 24, hex(0xFFFFFF), 0, "the box over it");
    }
    EXPECT_EQ(render_stats(*renderer_).live_image_textures, 1u);
}

// A new opaque frame of a picture inside a rounded, shadowed window is drawn alone where only it
// shows; its edges, the letterbox and the rounded corners get everything under them again. The
// pixels are those of a whole frame. A box over part of the picture leaves the rest of it alone;
// a box over all of it or a frame that may be translucent takes the whole redraw.
TEST_F(GlRendererTest, OpaquePictureFramesRedrawAloneWhereNothingElseShows) {
    auto source = PictureSource::create();
    auto frame = [](std::uint8_t r, std::uint8_t g, std::uint8_t b, bool opaque) {
        auto img = std::make_shared<PixelImage>();
        img->id = next_test_image_id();
        img->width = 9;
        img->height = 16;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 9; ++x)
                img->bgra.insert(img->bgra.end(), {b, static_cast<std::uint8_t>(g + x * 8), r, 255});
        img->opaque = opaque;
        return img;
    };
    const Bounds window{{100, 60}, {160, 240}};
    const Bounds stage{{100, 90}, {160, 210}};
    Clip rounded = rounded_clip({ContentMask{window, Corners::all(14)}});
    rounded.rect = stage;
    auto scene_with = [&](std::optional<Bounds> box_over, std::uint64_t version) {
        Scene scene;
        scene.clear_color = rgb(0x101820);
        scene.version = version;
        scene.primitives = {Quad{{{0, 0}, {WIDTH, HEIGHT}}, rgb(0x203040), {}, {}, {}, {}},
                            Shadow{window, Corners::all(14), 18, rgba(0x000000A0), {}},
                            Quad{window, rgb(0x334455), rgb(0x556677), {1, 1, 1, 1}, Corners::all(14), {}},
                            Image{stage, source, ObjectFit::Contain, {}, 11, rounded}};
        if (box_over) scene.primitives.push_back(Quad{*box_over, rgba(0xFFFFFF80), {}, {}, {}, {}});
        scene.primitives.push_back(text_run("Tesk", {20, 30}, {14, FontWeight::Normal}, rgb(0xFFFFFF)));
        return scene;
    };
    struct Case {
        const char* what;
        std::optional<Bounds> box_over;
        bool opaque;
        std::size_t alone;
    };
    const Case cases[] = {
        {"nothing over it", std::nullopt, true, 1},
        {"a box over its lower right corner", Bounds{{220, 260}, {30, 30}}, true, 1},
        {"a box over all of it", Bounds{{110, 80}, {140, 230}}, true, 0},
        {"a frame not known to be opaque", std::nullopt, false, 0},
    };
    std::uint64_t version = 70;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Scene scene = scene_with(c.box_over, ++version);
        source->set(frame(200, 0, 40, c.opaque));
        render(scene);
        source->set(frame(0, 90, 200, c.opaque));
        render(scene);
        const auto stats = render_stats(*renderer_);
        EXPECT_TRUE(stats.replayed);
        EXPECT_EQ(stats.alone_pictures, c.alone);
        const auto incremental = pixels_;
        auto fresh = make_gl_renderer({text_, assets_, nullptr});
        fresh->draw(scene, WIDTH, HEIGHT, 1.0f);
        const auto whole = fresh->read_pixels(WIDTH, HEIGHT);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < whole.size(); ++i) differing += incremental[i] != whole[i];
        EXPECT_EQ(differing, 0u) << "the same pixels as a whole frame";
        if (!c.box_over || c.alone) expect_px(180, 195, {0, 90 + 4 * 8, 200}, 40, "the new frame");
    }
}

// Three app windows side by side, as the desktop shows them (shadow, rounded window, opaque
// stage, a picture filling it or letterboxed in it, a translucent corner grip with its mark),
// get new frames at once. The replay redraws only each picture's own area, around the cores, in
// a few draw calls shared by all the areas, leaving out what a later opaque primitive covers;
// its pixels are those of a whole frame. When the back buffer holds the frame before, the
// replay goes straight into the window and nothing between the windows is touched; the next
// frame drawn on the canvas brings the canvas up to date first.
TEST_F(GlRendererTest, PictureReplaysRedrawEachPicturesAreaInFewDrawsWithTheWholeFramesPixels) {
    struct Case {
        const char* what;
        bool ground;                     // an opaque box under everything (else the clear colour shows)
        int translucent;                 // the window whose frames are translucent, or -1
        std::optional<Bounds> box_over;  // a translucent box across the windows' lower edges
        int letterboxed = 2;             // the window whose frames are wider than its stage, or -1
        float blur = 18;                 // of the windows' shadows (18 reaches into the next window)
    };
    const Case cases[] = {
        {"opaque frames", true, -1, std::nullopt},
        {"opaque frames filling their stages, nothing over the windows", true, -1, std::nullopt, -1, 8},
        {"one translucent frame", true, 1, std::nullopt},
        {"a translucent box across two windows and over a grip", true, -1, Bounds{{150, 330}, {200, 70}}},
        {"the clear colour under everything", false, -1, std::nullopt},
    };
    auto frame = [](int w, int h, std::uint8_t shade, bool is_opaque) {
        auto img = std::make_shared<PixelImage>();
        img->id = next_test_image_id();
        img->width = w;
        img->height = h;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img->bgra.insert(img->bgra.end(),
                                 {static_cast<std::uint8_t>(shade + y * 4), static_cast<std::uint8_t>(x * 12), shade,
                                  static_cast<std::uint8_t>(is_opaque ? 255 : 160)});
        img->opaque = is_opaque;
        return img;
    };
    const Px stale = hex(0xFF00FF);
    for (const int age : {0, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (age == 1 ? ", straight to the window" : ", on the canvas"));
            renderer_ = make_gl_renderer({text_, assets_, nullptr});
            renderer_->set_back_buffer_age(age);
            std::shared_ptr<PictureSource> sources[3];
            auto scene_with = [&](Rgba header, std::uint64_t version) {
                Scene scene;
                scene.clear_color = rgb(0x101820);
                scene.version = version;
                if (c.ground)
                    scene.primitives.push_back(Quad{{{0, 0}, {WIDTH, HEIGHT}}, rgb(0x203040), {}, {}, {}, {}});
                for (int i = 0; i < 3; ++i) {
                    const float x = 20 + 200.0f * static_cast<float>(i);
                    const Bounds window{{x, 40}, {182, 352}};
                    const Bounds stage{{x + 1, 71}, {180, 320}};
                    const Clip in_window = rounded_clip({ContentMask{window, Corners::all(12)}});
                    Clip in_stage = in_window;
                    in_stage.rect = stage;
                    scene.primitives.push_back(Shadow{window, Corners::all(12), c.blur, rgba(0x00000070), {}});
                    scene.primitives.push_back(
                        Quad{window, rgb(0x111522), rgb(0x2A3140), {1, 1, 1, 1}, Corners::all(12), {}});
                    scene.primitives.push_back(Quad{{{x + 1, 41}, {180, 30}}, header, {}, {}, {}, in_window});
                    scene.primitives.push_back(Quad{stage, rgb(0x05070C), {}, {}, {}, in_stage});
                    scene.primitives.push_back(Image{
                        stage, sources[i], ObjectFit::Contain, {}, 40u + static_cast<std::uint64_t>(i), in_stage});
                    const Bounds grip{{x + 165, 375}, {16, 16}};
                    scene.primitives.push_back(Quad{grip, rgba(0x3B82F645), {}, {}, Corners{6, 0, 0, 0}, in_stage});
                    scene.primitives.push_back(
                        text_run("\u25E2", {x + 169, 388}, {9, FontWeight::Normal}, rgb(0xFFF9F3)));
                }
                if (c.box_over) scene.primitives.push_back(Quad{*c.box_over, rgba(0xFFFFFF50), {}, {}, {}, {}});
                return scene;
            };
            auto new_frames = [&](std::uint8_t shade) {
                for (int i = 0; i < 3; ++i) {
                    if (!sources[i]) sources[i] = PictureSource::create();
                    const bool landscape = i == c.letterboxed;  // letterboxed above and below
                    sources[i]->set(frame(landscape ? 16 : 9, landscape ? 9 : 16,
                                          static_cast<std::uint8_t>(shade + i * 20), i != c.translucent));
                }
            };
            // Pixel for pixel, but for the stale mark left in the window when it is kept.
            auto expect_whole_frame = [&](const Scene& scene, const char* what, bool marked) {
                auto fresh = make_gl_renderer({text_, assets_, nullptr});
                fresh->draw(scene, WIDTH, HEIGHT, 1.0f);
                const auto whole = fresh->read_pixels(WIDTH, HEIGHT);
                std::size_t differing = 0;
                for (std::size_t i = 0; i < whole.size(); ++i) {
                    const int x = static_cast<int>(i / 4 % WIDTH), y = static_cast<int>(i / 4 / WIDTH);
                    if (marked && x >= 206 && x < 216 && y >= 250 && y < 260) continue;
                    differing += pixels_[i] != whole[i];
                }
                EXPECT_EQ(differing, 0u) << what;
            };
            new_frames(40);
            const Scene scene = scene_with(rgba(0x0D1420DB), 90);
            render(scene);
            new_frames(120);
            if (age == 1) paint_window(206, 250, 216, 260, stale);  // between the first two windows
            render(scene);
            const auto stats = render_stats(*renderer_);
            EXPECT_TRUE(stats.replayed);
            EXPECT_EQ(stats.replay_to_window, age == 1);
            EXPECT_LE(stats.draw_calls, 12u);
            if (c.letterboxed >= 0) {
                EXPECT_GT(stats.hidden_instances, 0u) << "what the letterbox's opaque stage covers";
            }
            if (age == 1) expect_px(210, 255, stale, 0, "nothing drawn between the windows");
            expect_whole_frame(scene, "the replay", age == 1);
            // A change elsewhere, drawn on the canvas, with the whole window copied from it (the
            // back buffer's age not known): where the canvas was left behind, it is brought up to
            // date first.
            const Scene changed = scene_with(rgba(0x3B82F6FF), 91);
            renderer_->set_back_buffer_age(0);
            render(changed);
            EXPECT_FALSE(render_stats(*renderer_).replay_to_window);
            expect_whole_frame(changed, "the frame after", false);
        }
    }
}

// Boxes and texts that alternate in paint order but do not overlap share a few draw calls;
// where they overlap, the later one stays on top whatever its kind.
TEST_F(GlRendererTest, DrawOrderLayersBatchByKindAndKeepOverlapsInOrder) {
    Scene scene;
    scene.clear_color = rgb(0);
    for (int i = 0; i < 40; ++i) {
        const float y = static_cast<float>(i) * 11;
        scene.primitives.push_back(Quad{{{10, y}, {60, 10}}, rgb(0x223344), {}, {}, {}, {}});
        scene.primitives.push_back(text_run("Opsi", {80, y + 9}, {10, FontWeight::Normal}, rgb(0xFFFFFF)));
    }
    // A text, a box over it, a text over that box.
    scene.primitives.push_back(text_run("MMMM", {300, 40}, {32, FontWeight::Bold}, rgb(0x00FF00)));
    scene.primitives.push_back(Quad{{{300, 10}, {40, 40}}, rgb(0xFF0000), {}, {}, {}, {}});
    scene.primitives.push_back(Quad{{{305, 15}, {10, 10}}, rgb(0x0000FF), {}, {}, {}, {}});
    render(scene);
    EXPECT_LE(render_stats(*renderer_).draw_calls, 6u);
    expect_px(320, 35, hex(0xFF0000), 0, "box over the text");
    expect_px(310, 20, hex(0x0000FF), 0, "box over the box");
    expect_px(30, 5, hex(0x223344));
}

TEST_F(GlRendererTest, VideoFramesUploadOncePerNewIdAndTexturesGoWithTheirKey) {
    auto frame = [](std::uint64_t id, std::uint8_t r) {
        auto img = std::make_shared<PixelImage>();
        img->id = id;
        img->width = 64;
        img->height = 32;
        img->bgra.resize(64 * 32 * 4);
        for (std::size_t i = 0; i < img->bgra.size(); i += 4) {
            img->bgra[i] = 0;
            img->bgra[i + 1] = 0;
            img->bgra[i + 2] = r;
            img->bgra[i + 3] = 255;
        }
        return img;
    };
    Scene scene;
    scene.clear_color = rgb(0);
    const auto first = frame(100, 200);
    scene.primitives = {Image{{{0, 0}, {64, 32}}, first, ObjectFit::Fill, {}, 7, {}}};
    render(scene);
    expect_px(10, 10, {200, 0, 0});
    render(scene);  // same id: no new upload
    EXPECT_EQ(render_stats(*renderer_).image_uploads, 1u);
    scene.primitives = {Image{{{0, 0}, {64, 32}}, frame(101, 100), ObjectFit::Fill, {}, 7, {}}};
    render(scene);
    expect_px(10, 10, {100, 0, 0});
    auto stats = render_stats(*renderer_);
    EXPECT_EQ(stats.image_uploads, 2u);
    EXPECT_EQ(stats.image_upload_bytes, 2u * 64 * 32 * 4);
    EXPECT_EQ(stats.live_image_textures, 1u);
    // Two keys, then one key absent: its texture goes after that frame.
    scene.primitives.push_back(Image{{{100, 0}, {64, 32}}, first, ObjectFit::Fill, {}, 8, {}});
    render(scene);
    EXPECT_EQ(render_stats(*renderer_).live_image_textures, 2u);
    scene.primitives.pop_back();
    render(scene);
    EXPECT_EQ(render_stats(*renderer_).live_image_textures, 1u);
    expect_px(110, 10, {0, 0, 0}, 0, "released key draws nothing");
    // A null or short buffer draws nothing and does not crash.
    auto broken = std::make_shared<PixelImage>(*first);
    broken->bgra.resize(10);
    scene.primitives = {Image{{{0, 0}, {64, 32}}, broken, ObjectFit::Fill, {}, 9, {}},
                        Image{{{0, 0}, {64, 32}}, std::shared_ptr<const PixelImage>{}, ObjectFit::Fill, {}, 10, {}}};
    render(scene);
    expect_px(10, 10, {0, 0, 0});
    // Two different images under one key in one frame each keep their own pixels.
    scene.primitives = {Image{{{0, 0}, {64, 32}}, frame(200, 200), ObjectFit::Fill, {}, 11, {}},
                        Image{{{100, 0}, {64, 32}}, frame(201, 100), ObjectFit::Fill, {}, 11, {}}};
    render(scene);
    expect_px(10, 10, {200, 0, 0});
    expect_px(110, 10, {100, 0, 0});
}

TEST_F(GlRendererTest, ManyPrimitivesBatchIntoFewDrawCalls) {
    Scene scene;
    scene.clear_color = rgb(0);
    for (int i = 0; i < 500; ++i) {
        const float x = static_cast<float>(i % 25) * 25, y = static_cast<float>(i / 25) * 22;
        scene.primitives.push_back(
            Quad{{{x, y}, {20, 18}}, rgb(0x223344), rgb(0x556677), Edges::all(1), Corners::all(4), {}});
    }
    for (int i = 0; i < 100; ++i) {
        scene.primitives.push_back(
            text_run("Tesk", {static_cast<float>(i % 10) * 60, 460}, {12, FontWeight::Medium}, rgb(0xFFFFFF)));
    }
    render(scene);
    const auto stats = render_stats(*renderer_);
    EXPECT_EQ(stats.draw_calls, 2u);
    EXPECT_EQ(stats.instances, 500u + 400u);
    expect_px(10, 9, hex(0x223344));
}

void write_png(const std::string& path, int w, int h, std::uint32_t rgb_hex) {
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < w * h; ++i) {
        rgba.insert(rgba.end(), {static_cast<std::uint8_t>(rgb_hex >> 16), static_cast<std::uint8_t>(rgb_hex >> 8),
                                 static_cast<std::uint8_t>(rgb_hex), 255});
    }
    ASSERT_TRUE(write_rgba_png(path, w, h, rgba.data()));
}

TEST_F(GlRendererTest, FileImagesDrawOnlyOnceDecodedOffTheUiThread) {
    const auto dir = std::filesystem::temp_directory_path() / ("tesk-ui-render-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string good = (dir / "icon.png").string();
    write_png(good, 72, 72, 0x12AB34);
    const std::string bad = (dir / "broken.png").string();
    {
        std::FILE* f = std::fopen(bad.c_str(), "wb");
        std::fputs("\x89PNG\r\n\x1a\nnot really", f);
        std::fclose(f);
    }
    Scene scene;
    scene.clear_color = rgb(0x000000);
    scene.primitives = {Image{{{0, 0}, {72, 72}}, good, ObjectFit::Cover, Corners::all(12), 1, {}},
                        Image{{{100, 0}, {72, 72}}, bad, ObjectFit::Cover, {}, 2, {}},
                        Image{{{200, 0}, {72, 72}}, (dir / "absent.webp").string(), ObjectFit::Cover, {}, 3, {}}};
    render(scene);
    expect_px(36, 36, hex(0), 0, "nothing before the decode is done");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (images_ready_ < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(images_ready_, 3);
    render(scene);
    expect_px(36, 36, hex(0x12AB34), 0, "decoded file image");
    expect_px(1, 1, hex(0), 0, "rounded corner of the file image");
    expect_px(136, 36, hex(0), 0, "undecodable file draws nothing");
    expect_px(236, 36, hex(0), 0, "missing file draws nothing");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tesk::ui
