// The OpenGL 3.3 core renderer: one shader per primitive kind, each batch of same-kind
// primitives one draw whose vertices fetch their primitive's data from a buffer texture
// (instancing done by hand), with batches in exactly the scene's paint order.
#include "tesk-ui/render/gl_renderer.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tesk-runtime/log.hpp"
#include "tesk-ui/render/font_text_system.hpp"
#include "tesk-ui/render/image_decode.hpp"
#include "tesk-ui/render/svg_icons.hpp"

namespace tesk::ui {
namespace {

// Rectangles as left, top, right, bottom (device px): where two meet, and the area of one (0
// when empty).
std::array<float, 4> meet(const std::array<float, 4>& a, const std::array<float, 4>& b) {
    return {std::max(a[0], b[0]), std::max(a[1], b[1]), std::min(a[2], b[2]), std::min(a[3], b[3])};
}
float area_of(const std::array<float, 4>& a) {
    return std::max(0.0f, a[2] - a[0]) * std::max(0.0f, a[3] - a[1]);
}

// ---------------------------------------------------------------------------------------------
// Shaders

constexpr const char* COMMON = R"(
uniform vec2 u_viewport;
vec4 to_clip_space(vec2 p) {
    return vec4(p.x / u_viewport.x * 2.0 - 1.0, 1.0 - p.y / u_viewport.y * 2.0, 0.0, 1.0);
}
)";

// Clip data: rect (x0, y0, x1, y1) and three rounded masks (bounds, radii tl/tr/br/bl).
constexpr const char* CLIP_VERTEX = R"(
in vec4 a_data[STRIDE];
flat out vec4 v_clip_rect;
flat out vec4 v_masks[6];
flat out int v_mask_count;
vec4 g[STRIDE];
vec2 a_unit;
// Loads the primitive's data (the clip first) and the corner of its rectangle this vertex is.
void pass_clip() {
    int corner = gl_VertexID % 4;
    a_unit = vec2(float(corner & 1), float(corner >> 1));
    for (int i = 0; i < STRIDE; ++i) g[i] = a_data[i];
    v_clip_rect = g[0];
    for (int i = 0; i < 6; ++i) v_masks[i] = g[1 + i];
    // Unused masks are huge; the fragment shader skips them.
    v_mask_count = g[1].x > -1e8 ? (g[3].x > -1e8 ? (g[5].x > -1e8 ? 3 : 2) : 1) : 0;
}
#define a_clip_rect g[0]
)";

constexpr const char* CLIP_FRAGMENT = R"(
flat in vec4 v_clip_rect;
flat in vec4 v_masks[6];
flat in int v_mask_count;
out vec4 o_color;
// Signed distance to a rounded rectangle (negative inside); radii are tl, tr, br, bl.
float rrect_distance(vec2 p, vec4 b, vec4 r) {
    vec2 c = (b.xy + b.zw) * 0.5;
    vec2 h = (b.zw - b.xy) * 0.5;
    vec2 q = p - c;
    float rad = q.x < 0.0 ? (q.y < 0.0 ? r.x : r.w) : (q.y < 0.0 ? r.y : r.z);
    vec2 d = abs(q) - h + vec2(rad);
    return min(max(d.x, d.y), 0.0) + length(max(d, vec2(0.0))) - rad;
}
float coverage(float distance) { return clamp(0.5 - distance, 0.0, 1.0); }
float clip_coverage(vec2 p) {
    vec4 e = vec4(p - v_clip_rect.xy, v_clip_rect.zw - p);
    float c = clamp(min(min(e.x, e.y), min(e.z, e.w)) + 0.5, 0.0, 1.0);
    if (v_mask_count > 0) {
        c *= coverage(rrect_distance(p, v_masks[0], v_masks[1]));
        if (v_mask_count > 1) {
            c *= coverage(rrect_distance(p, v_masks[2], v_masks[3]));
            if (v_mask_count > 2) c *= coverage(rrect_distance(p, v_masks[4], v_masks[5]));
        }
    }
    return c;
}
vec2 pixel_position() { return vec2(gl_FragCoord.x, u_viewport.y - gl_FragCoord.y); }
)";

constexpr const char* QUAD_VERTEX = R"(
#define a_bounds g[7]
#define a_background g[8]
#define a_border_color g[9]
#define a_border_widths g[10]
#define a_radii g[11]
flat out vec4 v_bounds;
flat out vec4 v_background;
flat out vec4 v_border_color;
flat out vec4 v_border_widths;
flat out vec4 v_radii;
void main() {
    pass_clip();
    v_bounds = a_bounds; v_background = a_background; v_border_color = a_border_color;
    v_border_widths = a_border_widths; v_radii = a_radii;
    vec4 area = vec4(max(a_bounds.xy - 1.0, a_clip_rect.xy - 1.0), min(a_bounds.zw + 1.0, a_clip_rect.zw + 1.0));
    gl_Position = to_clip_space(mix(area.xy, area.zw, a_unit));
}
)";

constexpr const char* QUAD_FRAGMENT = R"(
flat in vec4 v_bounds;
flat in vec4 v_background;
flat in vec4 v_border_color;
flat in vec4 v_border_widths;  // top, right, bottom, left
flat in vec4 v_radii;
void main() {
    vec2 p = pixel_position();
    float outer = coverage(rrect_distance(p, v_bounds, v_radii));
    vec4 color = vec4(v_background.rgb * v_background.a, v_background.a);
    vec4 w = v_border_widths;
    if (max(max(w.x, w.y), max(w.z, w.w)) > 0.0) {
        // A side without a border puts the inner edge past the outer one: it is never coloured.
        vec4 inset = vec4(w.w > 0.0 ? w.w : -1.0, w.x > 0.0 ? w.x : -1.0, w.y > 0.0 ? w.y : -1.0, w.z > 0.0 ? w.z : -1.0);
        vec4 inner_bounds = vec4(v_bounds.x + inset.x, v_bounds.y + inset.y, v_bounds.z - inset.z, v_bounds.w - inset.w);
        float border = 1.0;
        if (inner_bounds.z > inner_bounds.x && inner_bounds.w > inner_bounds.y) {
            vec4 inner_radii = max(v_radii - vec4(max(w.w, w.x), max(w.x, w.y), max(w.y, w.z), max(w.z, w.w)), vec4(0.0));
            border = 1.0 - coverage(rrect_distance(p, inner_bounds, inner_radii));
        }
        vec4 b = vec4(v_border_color.rgb * v_border_color.a, v_border_color.a);
        color = mix(color, b + color * (1.0 - b.a), border);
    }
    o_color = color * (outer * clip_coverage(p));
}
)";

constexpr const char* SHADOW_VERTEX = R"(
#define a_bounds g[7]
#define a_radii g[8]
#define a_color g[9]
#define a_params g[10]  // x: sigma
flat out vec4 v_bounds;
flat out vec4 v_radii;
flat out vec4 v_color;
flat out float v_sigma;
void main() {
    pass_clip();
    v_bounds = a_bounds; v_radii = a_radii; v_color = a_color; v_sigma = a_params.x;
    float margin = 3.0 * a_params.x + 1.0;
    vec4 area = vec4(max(a_bounds.xy - margin, a_clip_rect.xy - 1.0), min(a_bounds.zw + margin, a_clip_rect.zw + 1.0));
    gl_Position = to_clip_space(mix(area.xy, area.zw, a_unit));
}
)";

constexpr const char* SHADOW_FRAGMENT = R"(
flat in vec4 v_bounds;
flat in vec4 v_radii;
flat in vec4 v_color;
flat in float v_sigma;
const float PI = 3.141592653589793;
float gaussian(float x, float sigma) { return exp(-(x * x) / (2.0 * sigma * sigma)) / (sqrt(2.0 * PI) * sigma); }
vec2 erf2(vec2 x) {
    vec2 s = sign(x), a = abs(x);
    x = 1.0 + (0.278393 + (0.230389 + 0.078108 * (a * a)) * a) * a;
    x *= x;
    return s - s / (x * x);
}
// The Gaussian-blurred rounded box integrated along x in closed form at height y.
float blur_along_x(float x, float y, float sigma, float corner, vec2 half_size) {
    float delta = min(half_size.y - corner - abs(y), 0.0);
    float curved = half_size.x - corner + sqrt(max(0.0, corner * corner - delta * delta));
    vec2 integral = 0.5 + 0.5 * erf2((x + vec2(-curved, curved)) * (sqrt(0.5) / sigma));
    return integral.y - integral.x;
}
void main() {
    vec2 p = pixel_position();
    float alpha;
    float d = rrect_distance(p, v_bounds, v_radii);
    if (v_sigma < 0.01) {
        alpha = coverage(d);
    } else if (d < -3.0 * v_sigma) {
        // Deep inside the box the blur is whole (what is missing is under a thousandth): the
        // usual case under a panel, where the integral would cost the most.
        alpha = 1.0;
    } else {
        vec2 center = (v_bounds.xy + v_bounds.zw) * 0.5;
        vec2 half_size = (v_bounds.zw - v_bounds.xy) * 0.5;
        vec2 q = p - center;
        float corner = q.x < 0.0 ? (q.y < 0.0 ? v_radii.x : v_radii.w) : (q.y < 0.0 ? v_radii.y : v_radii.z);
        float low = q.y - half_size.y;
        float high = q.y + half_size.y;
        float start = clamp(-3.0 * v_sigma, low, high);
        float end = clamp(3.0 * v_sigma, low, high);
        float step = (end - start) / 8.0;
        float y = start + step * 0.5;
        alpha = 0.0;
        for (int i = 0; i < 8; ++i) {
            alpha += blur_along_x(q.x, q.y - y, v_sigma, corner, half_size) * gaussian(y, v_sigma) * step;
            y += step;
        }
    }
    o_color = vec4(v_color.rgb * v_color.a, v_color.a) * (alpha * clip_coverage(p));
}
)";

constexpr const char* SPRITE_VERTEX = R"(
#define a_dest g[7]
#define a_uv g[8]
#define a_color g[9]
out vec2 v_uv;
flat out vec4 v_color;
void main() {
    pass_clip();
    v_uv = mix(a_uv.xy, a_uv.zw, a_unit);
    v_color = a_color;
    gl_Position = to_clip_space(mix(a_dest.xy, a_dest.zw, a_unit));
}
)";

constexpr const char* SPRITE_FRAGMENT = R"(
uniform sampler2D u_atlas;
in vec2 v_uv;
flat in vec4 v_color;
void main() {
    vec2 p = pixel_position();
    float a = texture(u_atlas, v_uv).r;
    o_color = vec4(v_color.rgb * v_color.a, v_color.a) * (a * clip_coverage(p));
}
)";

constexpr const char* IMAGE_VERTEX = R"(
#define a_dest g[7]
#define a_uv g[8]
#define a_shape g[9]
#define a_radii g[10]
out vec2 v_uv;
flat out vec4 v_shape;
flat out vec4 v_radii;
void main() {
    pass_clip();
    v_uv = mix(a_uv.xy, a_uv.zw, a_unit);
    v_shape = a_shape; v_radii = a_radii;
    gl_Position = to_clip_space(mix(a_dest.xy, a_dest.zw, a_unit));
}
)";

constexpr const char* IMAGE_FRAGMENT = R"(
uniform sampler2D u_image;
in vec2 v_uv;
flat in vec4 v_shape;
flat in vec4 v_radii;
void main() {
    vec2 p = pixel_position();
    vec4 t = texture(u_image, v_uv);
    float c = coverage(rrect_distance(p, v_shape, v_radii)) * clip_coverage(p);
    o_color = vec4(t.rgb * t.a, t.a) * c;
}
)";

// ---------------------------------------------------------------------------------------------
// Instance data, in physical pixels. Every kind starts with the clip (7 vec4).

constexpr int CLIP_VEC4S = 7;
enum class Kind : std::uint8_t { Quad, Shadow, Sprite, Image };
constexpr int KIND_COUNT = 4;
constexpr int KIND_VEC4S[KIND_COUNT] = {CLIP_VEC4S + 5, CLIP_VEC4S + 4, CLIP_VEC4S + 3, CLIP_VEC4S + 4};

constexpr int MAX_PER_DRAW = 16384;

struct Batch {
    Kind kind;
    int first;
    int count;
    GLuint texture;
};

GLuint compile(GLenum type, const std::string& source) {
    GLuint shader = glCreateShader(type);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048];
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        runtime::logger("tesk_ui::renderer")->error("shader did not compile log={}", log);
    }
    return shader;
}

GLuint link_program(const char* vertex, const char* fragment, int stride) {
    const std::string head = "#version 330 core\n#define STRIDE " + std::to_string(stride) + "\n" + COMMON;
    const GLuint vs = compile(GL_VERTEX_SHADER, head + CLIP_VERTEX + vertex);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, head + CLIP_FRAGMENT + fragment);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glBindAttribLocation(program, 0, "a_data");
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[2048];
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        runtime::logger("tesk_ui::renderer")->error("shader program did not link log={}", log);
    }
    glDeleteShader(vs);
    glDeleteShader(fs);
    return program;
}

// CSS corner clamping: when adjacent radii overflow a side, all radii shrink by one factor,
// so 9999 becomes a pill or a circle.
Corners clamp_radii(Corners r, float w, float h) {
    r.top_left = std::max(0.0f, r.top_left);
    r.top_right = std::max(0.0f, r.top_right);
    r.bottom_right = std::max(0.0f, r.bottom_right);
    r.bottom_left = std::max(0.0f, r.bottom_left);
    float f = 1.0f;
    auto limit = [&](float side, float a, float b) {
        if (a + b > side && a + b > 0) f = std::min(f, side / (a + b));
    };
    limit(w, r.top_left, r.top_right);
    limit(w, r.bottom_left, r.bottom_right);
    limit(h, r.top_left, r.bottom_left);
    limit(h, r.top_right, r.bottom_right);
    if (f < 1.0f) r = {r.top_left * f, r.top_right * f, r.bottom_right * f, r.bottom_left * f};
    return r;
}

// ---------------------------------------------------------------------------------------------
// The monochrome atlas: glyphs and icon masks on 8-bit pages, packed in shelves. The colour
// atlas (colour glyphs) has the same shape with BGRA pages, read as RGBA by the texture swizzle.

class MonoAtlas {
public:
    explicit MonoAtlas(bool color = false) : color_(color) {}
    static constexpr int ATLAS_PAGE_SIZE = 1024;
    static constexpr std::size_t MAX_PAGES = 8;

    struct Entry {
        GLuint page = 0;
        int x = 0, y = 0, w = 0, h = 0;
        int left = 0, top = 0;  // glyph placement
    };

    ~MonoAtlas() { clear(); }

    void clear() {
        for (GLuint t : pages_) glDeleteTextures(1, &t);
        pages_.clear();
        glyphs_.clear();
        icons_.clear();
        shelf_x_ = shelf_y_ = shelf_h_ = 0;
    }
    // Starts a frame; drops everything when the pages are full, so a frame never runs out.
    void begin_frame() {
        if (pages_.size() >= MAX_PAGES) clear();
    }
    std::size_t pages() const { return pages_.size(); }

    const Entry* find_glyph(std::uint64_t key) const {
        const auto it = glyphs_.find(key);
        return it == glyphs_.end() ? nullptr : &it->second;
    }
    const Entry* find_icon(const std::string& key) const {
        const auto it = icons_.find(key);
        return it == icons_.end() ? nullptr : &it->second;
    }
    const Entry* add_glyph(std::uint64_t key, int w, int h, int left, int top, const std::uint8_t* pixels) {
        Entry e = place(w, h, pixels);
        e.left = left;
        e.top = top;
        return &glyphs_.insert_or_assign(key, e).first->second;
    }
    const Entry* add_icon(const std::string& key, int w, int h, const std::uint8_t* pixels) {
        return &icons_.insert_or_assign(key, place(w, h, pixels)).first->second;
    }

private:
    Entry place(int w, int h, const std::uint8_t* pixels) {
        Entry e;
        e.w = w;
        e.h = h;
        if (w <= 0 || h <= 0 || w > ATLAS_PAGE_SIZE - 2 || h > ATLAS_PAGE_SIZE - 2) {
            e.w = e.h = 0;
            return e;
        }
        if (pages_.empty() || shelf_x_ + w + 1 > ATLAS_PAGE_SIZE) {
            shelf_x_ = 1;
            shelf_y_ += shelf_h_ + 1;
            shelf_h_ = 0;
        }
        if (pages_.empty() || shelf_y_ + h + 1 > ATLAS_PAGE_SIZE) new_page();
        e.page = pages_.back();
        e.x = shelf_x_;
        e.y = shelf_y_;
        shelf_x_ += w + 1;
        shelf_h_ = std::max(shelf_h_, h);
        glBindTexture(GL_TEXTURE_2D, e.page);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, e.x, e.y, w, h, color_ ? GL_RGBA : GL_RED, GL_UNSIGNED_BYTE, pixels);
        return e;
    }
    void new_page() {
        GLuint t = 0;
        glGenTextures(1, &t);
        glBindTexture(GL_TEXTURE_2D, t);
        // Zeroed, so sampling at the edge of an entry never picks up stale coverage.
        const std::size_t bytes_per_pixel = color_ ? 4 : 1;
        std::vector<std::uint8_t> zero(static_cast<std::size_t>(ATLAS_PAGE_SIZE) * ATLAS_PAGE_SIZE * bytes_per_pixel,
                                       0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, color_ ? GL_RGBA8 : GL_R8, ATLAS_PAGE_SIZE, ATLAS_PAGE_SIZE, 0,
                     color_ ? GL_RGBA : GL_RED, GL_UNSIGNED_BYTE, zero.data());
        if (color_) {
            const GLint swizzle[4] = {GL_BLUE, GL_GREEN, GL_RED, GL_ALPHA};
            glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
        }
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        pages_.push_back(t);
        shelf_x_ = 1;
        shelf_y_ = 1;
        shelf_h_ = 0;
    }

    bool color_;
    std::vector<GLuint> pages_;
    std::unordered_map<std::uint64_t, Entry> glyphs_;
    std::unordered_map<std::string, Entry> icons_;
    int shelf_x_ = 0, shelf_y_ = 0, shelf_h_ = 0;
};

// An opaque picture that nothing overlays, drawn straight into the window: one textured
// quad without blending, clipping or rounding. The rest of the window comes from the canvas.
class PlainPicture {
public:
    PlainPicture() {
        const char* vertex = R"(#version 330 core
uniform vec4 u_dest;
uniform vec4 u_uv;
uniform vec2 u_viewport;
out vec2 v_uv;
void main() {
    vec2 c = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    vec2 p = mix(u_dest.xy, u_dest.zw, c);
    v_uv = mix(u_uv.xy, u_uv.zw, c);
    gl_Position = vec4(p.x / u_viewport.x * 2.0 - 1.0, 1.0 - p.y / u_viewport.y * 2.0, 0.0, 1.0);
}
)";
        const char* fragment = R"(#version 330 core
uniform sampler2D u_image;
in vec2 v_uv;
out vec4 o_color;
void main() { o_color = vec4(texture(u_image, v_uv).rgb, 1.0); }
)";
        const GLuint vs = compile(GL_VERTEX_SHADER, vertex), fs = compile(GL_FRAGMENT_SHADER, fragment);
        program_ = glCreateProgram();
        glAttachShader(program_, vs);
        glAttachShader(program_, fs);
        glLinkProgram(program_);
        glDeleteShader(vs);
        glDeleteShader(fs);
        GLint ok = 0;
        glGetProgramiv(program_, GL_LINK_STATUS, &ok);
        if (!ok) {
            glDeleteProgram(program_);
            program_ = 0;
            return;
        }
        dest_ = glGetUniformLocation(program_, "u_dest");
        uv_ = glGetUniformLocation(program_, "u_uv");
        viewport_ = glGetUniformLocation(program_, "u_viewport");
        glUseProgram(program_);
        glUniform1i(glGetUniformLocation(program_, "u_image"), 0);
        glGenVertexArrays(1, &vao_);
    }
    ~PlainPicture() {
        if (vao_) glDeleteVertexArrays(1, &vao_);
        if (program_) glDeleteProgram(program_);
    }
    PlainPicture(const PlainPicture&) = delete;
    PlainPicture& operator=(const PlainPicture&) = delete;

    bool usable() const { return program_ != 0; }

    // Copies the canvas within `area` and around `dest` (whole device px: left, top, right,
    // bottom, inside the window) to the window, then draws the texture's uv area into `dest`.
    void draw(GLuint canvas_fbo, GLuint texture, const std::array<int, 4>& dest, const std::array<float, 4>& uv,
              const std::array<int, 4>& area, int width, int height) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, canvas_fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        const auto [l, t, r, b] = dest;
        auto copy = [&](int x0, int y0, int x1, int y1) {  // top-down rows
            x0 = std::max(x0, area[0]);
            y0 = std::max(y0, area[1]);
            x1 = std::min(x1, area[2]);
            y1 = std::min(y1, area[3]);
            if (x1 <= x0 || y1 <= y0) return;
            glBlitFramebuffer(x0, height - y1, x1, height - y0, x0, height - y1, x1, height - y0, GL_COLOR_BUFFER_BIT,
                              GL_NEAREST);
        };
        copy(0, 0, width, t);
        copy(0, b, width, height);
        copy(0, t, l, b);
        copy(r, t, width, b);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, width, height);
        glDisable(GL_BLEND);
        glDisable(GL_SCISSOR_TEST);
        quad(texture, {static_cast<float>(l), static_cast<float>(t), static_cast<float>(r), static_cast<float>(b)}, uv,
             width, height);
    }

private:
    // One textured quad of the uv area into `dest` (device px) on the bound framebuffer.
    void quad(GLuint texture, const std::array<float, 4>& dest, const std::array<float, 4>& uv, int width, int height) {
        glUseProgram(program_);
        glUniform4f(dest_, dest[0], dest[1], dest[2], dest[3]);
        glUniform4f(uv_, uv[0], uv[1], uv[2], uv[3]);
        glUniform2f(viewport_, static_cast<float>(width), static_cast<float>(height));
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
        glBindVertexArray(vao_);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glBindVertexArray(0);
    }

    static GLuint compile(GLenum kind, const char* source) {
        const GLuint s = glCreateShader(kind);
        glShaderSource(s, 1, &source, nullptr);
        glCompileShader(s);
        return s;
    }
    GLuint program_ = 0, vao_ = 0;
    GLint dest_ = -1, uv_ = -1, viewport_ = -1;
};

// One texture per image element key, re-uploaded only when the image id changes. A key whose
// pixels change (a picture) takes turns with three more textures: the new pixels go into the
// one drawn longest ago. The frames still being drawn do not read it, so an upload never waits
// for them; and the rasteriser threads that read it last have mostly let go of its memory, which
// makes the copy into it less than half as dear as into the texture drawn one frame before.
struct ImageTexture {
    struct Spare {
        GLuint texture = 0;         // none yet: 0
        int width = 0, height = 0;  // its storage
    };
    GLuint texture = 0;
    std::array<Spare, 3> spares{};  // drawn before, the oldest first
    int width = 0;
    int height = 0;
    std::uint64_t image_id = 0;
    std::uint64_t last_frame = 0;
};

class GlRenderer final : public Renderer {
public:
    explicit GlRenderer(RendererResources resources)
        : resources_(std::move(resources)),
          fonts_(dynamic_cast<FontTextSystem*>(resources_.text.get())),
          files_(resources_.on_image_ready) {
        programs_[0] = link_program(QUAD_VERTEX, QUAD_FRAGMENT, KIND_VEC4S[0]);
        programs_[1] = link_program(SHADOW_VERTEX, SHADOW_FRAGMENT, KIND_VEC4S[1]);
        programs_[2] = link_program(SPRITE_VERTEX, SPRITE_FRAGMENT, KIND_VEC4S[2]);
        programs_[3] = link_program(IMAGE_VERTEX, IMAGE_FRAGMENT, KIND_VEC4S[3]);
        glGenBuffers(KIND_COUNT * (RING + 1), &data_buffers_[0][0]);
        glGenVertexArrays(KIND_COUNT * (RING + 1), &vaos_[0][0]);
        std::vector<GLuint> indices;
        indices.reserve(static_cast<std::size_t>(MAX_PER_DRAW) * 6);
        for (GLuint p = 0; p < static_cast<GLuint>(MAX_PER_DRAW); ++p) {
            indices.insert(indices.end(), {4 * p, 4 * p + 1, 4 * p + 2, 4 * p + 2, 4 * p + 1, 4 * p + 3});
        }
        glGenBuffers(1, &index_buffer_);
        // Each kind's vertex array reads its primitives' data as plain vertex attributes: the
        // primitive's vec4s repeated for its four corners (Mesa's software GL fetches attributes
        // far faster than buffer-texture reads in the vertex shader, and runs its whole vertex
        // pipeline once per instance, so hardware instancing would cost more).
        for (int k = 0; k < KIND_COUNT; ++k) {
            viewport_uniform_[k] = glGetUniformLocation(programs_[k], "u_viewport");
            glUseProgram(programs_[k]);
            const GLint sampler = glGetUniformLocation(programs_[k], k == 2 ? "u_atlas" : "u_image");
            if (sampler >= 0) glUniform1i(sampler, 0);
            for (int r = 0; r <= RING; ++r) {
                glBindVertexArray(vaos_[k][r]);
                if (k == 0 && r == 0) {
                    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer_);
                    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(GLuint)),
                                 indices.data(), GL_STATIC_DRAW);
                } else {
                    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer_);
                }
                glBindBuffer(GL_ARRAY_BUFFER, data_buffers_[k][r]);
                glBufferData(GL_ARRAY_BUFFER, 16, nullptr, GL_DYNAMIC_DRAW);
                capacity_[k][r] = 16;
                const GLsizei stride = KIND_VEC4S[k] * 16;
                for (int i = 0; i < KIND_VEC4S[k]; ++i) {
                    glEnableVertexAttribArray(static_cast<GLuint>(i));
                    glVertexAttribPointer(static_cast<GLuint>(i), 4, GL_FLOAT, GL_FALSE, stride,
                                          reinterpret_cast<const void*>(static_cast<std::uintptr_t>(i) * 16));
                }
            }
        }
        glBindVertexArray(0);
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture_size_);
    }

    ~GlRenderer() override {
        for (auto& [key, t] : textures_) delete_textures(t);
        glDeleteBuffers(KIND_COUNT * (RING + 1), &data_buffers_[0][0]);
        glDeleteVertexArrays(KIND_COUNT * (RING + 1), &vaos_[0][0]);
        if (canvas_fbo_) glDeleteFramebuffers(1, &canvas_fbo_);
        if (canvas_texture_) glDeleteTextures(1, &canvas_texture_);
        glDeleteBuffers(1, &index_buffer_);
        for (GLuint p : programs_) glDeleteProgram(p);
    }

    void draw(const Scene& scene, int width, int height, float scale) override {
        ++frame_;
        stats_.frames = frame_;
        stats_.draw_calls = 0;
        stats_.instances = 0;
        scale = scale > 0 ? scale : 1.0f;
        prepare_canvas(width, height);
        drawing_width_ = width;
        drawing_height_ = height;
        // The scene drawn last time, again (its pictures may have new frames): what was made
        // of it is still in the buffers; only the pictures' textures are refreshed.
        const bool replay = scene.version != 0 && scene.version == drawn_version_ && width == drawn_width_ &&
                            height == drawn_height_ && scale == scale_ && refresh_pictures();
        stats_.direct_picture = false;
        stats_.replay_to_window = false;
        stats_.hidden_instances = 0;
        if (replay && direct_.picture) {
            // The one new picture is opaque and nothing lies over it: straight to the window.
            const DrawnPicture& p = pictures_[*direct_.picture];
            const auto area = whole_pixels(window_update(pixel_bounds(p.plain_dest), width, height), width, height);
            plain_.draw(canvas_fbo_, textures_.at(p.texture_key).texture, p.plain_dest, p.plain_uv, area, width,
                        height);
            stats_.presented = pixel_bounds(area);
            canvas_behind_ = p.plain_dest;
            canvas_behind_key_ = p.texture_key;
            stats_.replayed = true;
            stats_.partial = true;
            stats_.direct_picture = true;
            stats_.live_image_textures = textures_.size();
            return;
        }
        // A scene like the last one but for some primitives (changed, added or removed): only
        // the area they cover (before and after) is drawn again on the canvas.
        bool partial = false;
        if (!replay) {
            damage_ = {};
            partial = canvas_valid_ && width == drawn_width_ && height == drawn_height_ && scale == scale_ &&
                      scene.clear_color == drawn_clear_ && find_damage(scene.primitives, scale, width, height);
        }
        scale_ = scale;
        if (!replay) {
            atlas_.begin_frame();
            color_atlas_.begin_frame();
            files_.begin_frame();
            for (auto& d : data_) d.clear();
            for (auto& r : reach_) r.clear();
            for (auto& c : cover_) c.clear();
            batches_.clear();
            pictures_.clear();
            // Primitives go to the GPU in draw order layers: each one's layer is one above the
            // highest layer of the earlier primitives it may touch, and within a layer they are
            // grouped by kind, so that a tree that alternates boxes and texts needs a few
            // batches (draw calls) rather than one per element. Overlapping primitives keep
            // their order.
            order_layers(scene, width, height);
            for (adding_ = 0; adding_ < draw_order_.size(); ++adding_) {
                std::visit([&](const auto& p) { add(p); }, scene.primitives[draw_order_[adding_]]);
            }
            mark_plain_pictures(scene);
            ring_ = (ring_ + 1) % RING;
            drawn_version_ = scene.version;
            drawn_width_ = width;
            drawn_height_ = height;
            drawn_clear_ = scene.clear_color;
            last_primitives_ = scene.primitives;
            canvas_valid_ = true;
        }
        stats_.replayed = replay;

        // Frames are drawn into a canvas of the window's size and copied to the window: a
        // replay redraws on the canvas only the area of the pictures that changed. When the
        // window's back buffer holds the frame before, a replay draws that area straight into
        // it instead, and the canvas is left behind there until a frame drawn on it needs it.
        const bool to_window = replay && back_buffer_age_ == 1 && !window_lost_;
        stats_.replay_to_window = to_window;
        glBindFramebuffer(GL_FRAMEBUFFER, to_window ? 0 : canvas_fbo_);
        glViewport(0, 0, width, height);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_FRAMEBUFFER_SRGB);
        const Rgba& c = scene.clear_color;
        glClearColor(c.r * c.a, c.g * c.a, c.b * c.a, c.a);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        // The scene's vertex data goes to the GPU when a draw reads it: a partial frame draws
        // from the copies of the primitives it redraws, and sends the whole scene never.
        if (!replay) scene_uploaded_ = false;
        // A picture drawn straight to the window left the canvas behind in its area.
        if (canvas_behind_ && !to_window) {
            if (replay || partial) add_damage(pixel_bounds(*canvas_behind_));
            if (replay) replay_damage_.push_back(pixel_bounds(*canvas_behind_));
            canvas_behind_.reset();
            canvas_behind_key_ = 0;
        }
        stats_.partial = replay || partial;
        stats_.alone_pictures = 0;
        damage_ = damage_.intersect({{0, 0}, {static_cast<float>(width), static_cast<float>(height)}});
        if (!replay && !partial) {
            glClear(GL_COLOR_BUFFER_BIT);
            upload_scene();
            submit(batches_, ring_, width, height);
        } else if (!damage_.empty()) {
            // Only the primitives that touch the changed area, clipped to it. Where a new opaque
            // frame alone decides the pixels (its core), only the picture is drawn there.
            glEnable(GL_SCISSOR_TEST);
            if (!replay) opaque_cores_.clear();
            // A replay redraws each changed picture's own area (what lies between them did not
            // change), each part once.
            std::vector<std::array<int, 4>> holes, areas;
            for (std::size_t i : opaque_cores_) holes.push_back(pictures_[i].core);
            if (!replay) replay_damage_.assign(1, damage_);
            for (const Bounds& d : replay_damage_) {
                const auto area = whole_pixels(d, width, height);
                if (area[2] <= area[0] || area[3] <= area[1]) continue;
                for (const auto& piece : cut_out(area, holes)) areas.push_back(piece);
                holes.push_back(area);
            }
            redraw_areas(areas, width, height);
            stats_.alone_pictures = opaque_cores_.size();
            glDisable(GL_SCISSOR_TEST);
        }
        // To the window: what changed on the canvas, and what an older back buffer misses.
        const Bounds changed =
            replay || partial ? damage_ : Bounds{{0, 0}, {static_cast<float>(width), static_cast<float>(height)}};
        const auto update = whole_pixels(window_update(changed, width, height), width, height);
        const auto [bl, bt, br, bb] = update;
        if (to_window) {
            if (br > bl && bb > bt) {
                canvas_behind_ =
                    canvas_behind_
                        ? whole_pixels(unite(pixel_bounds(*canvas_behind_), pixel_bounds(update)), width, height)
                        : update;
                canvas_behind_key_ = 0;
            }
        } else if (br > bl && bb > bt) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, canvas_fbo_);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
            glBlitFramebuffer(bl, height - bb, br, height - bt, bl, height - bb, br, height - bt, GL_COLOR_BUFFER_BIT,
                              GL_NEAREST);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        stats_.presented = pixel_bounds(update);

        // Textures of keys that this frame did not draw are released now that it is done.
        for (auto it = textures_.begin(); it != textures_.end() && !replay;) {
            if (it->second.last_frame != frame_) {
                delete_textures(it->second);
                it = textures_.erase(it);
            } else {
                ++it;
            }
        }
        stats_.live_image_textures = textures_.size();
        stats_.atlas_pages = atlas_.pages() + color_atlas_.pages();
    }

    void set_back_buffer_age(int presents) override { back_buffer_age_ = presents; }
    bool window_changed() const override { return window_changed_; }
    std::optional<Bounds> window_area() const override { return stats_.presented; }
    void invalidate_window() override { window_lost_ = true; }

    // Clears and draws again, on the bound canvas with the scissor test on, the primitives that
    // touch each area (whole device px: left, top, right, bottom, none overlapping another),
    // clipped to it. A primitive wholly under a later opaque one there is left out, and so is
    // the clear where one covers the whole area. The rest is drawn in one pass for all areas:
    // each primitive once per area it touches, its clip rectangle cut to that area (clips are
    // whole px, so a pixel is either wholly in or out, as with a scissor), regrouped by kind
    // where the pieces do not overlap, so that the areas share their draw calls. The scissor
    // keeps to the box round the areas and those pictures: a sprite or an image is shaded over
    // its whole rectangle whatever its clip, and one area (a partial frame) no further than before.
    void redraw_areas(const std::vector<std::array<int, 4>>& areas, int width, int height) {
        stats_.hidden_instances = 0;
        struct Piece {
            int kind;
            int index;  // in the kind's data
            GLuint texture;
            std::size_t at;  // its place in the draw order
            std::array<float, 4> clip;
            std::array<float, 4> reach;  // within the area
        };
        auto holds = [](const std::array<float, 4>& outer, const std::array<float, 4>& inner) {
            return outer[2] > outer[0] && outer[0] <= inner[0] && outer[1] <= inner[1] && outer[2] >= inner[2] &&
                   outer[3] >= inner[3];
        };
        std::vector<Piece> pieces, in_area;
        std::vector<std::array<float, 4>> covers;
        // A picture alone in its core is drawn once over its whole area, the core with the rest:
        // its parts in the areas around the core are left to that draw.
        std::vector<int> whole;
        for (const std::size_t i : opaque_cores_) whole.push_back(pictures_[i].instance);
        auto is_whole = [&](const Piece& p) {
            return p.kind == static_cast<int>(Kind::Image) &&
                   std::find(whole.begin(), whole.end(), p.index) != whole.end();
        };
        if (!whole.empty()) {
            std::size_t at = 0;
            for (const Batch& batch : batches_) {
                const int k = static_cast<int>(batch.kind);
                for (int i = batch.first; i < batch.first + batch.count; ++i, ++at) {
                    if (batch.kind != Kind::Image) continue;
                    for (const std::size_t n : opaque_cores_) {
                        const DrawnPicture& picture = pictures_[n];
                        if (picture.instance != i) continue;
                        const auto box = whole_pixels(picture.area, width, height);
                        const std::array<float, 4> area{static_cast<float>(box[0]), static_cast<float>(box[1]),
                                                        static_cast<float>(box[2]), static_cast<float>(box[3])};
                        const float* clip = data_[k].data() + static_cast<std::size_t>(i) * KIND_VEC4S[k] * 16;
                        pieces.push_back({k, i, batch.texture, at, meet({clip[0], clip[1], clip[2], clip[3]}, area),
                                          meet(reach_[k][static_cast<std::size_t>(i)], area)});
                    }
                }
            }
        }
        for (const auto& [li, ti, ri, bi] : areas) {
            const std::array<float, 4> box{static_cast<float>(li), static_cast<float>(ti), static_cast<float>(ri),
                                           static_cast<float>(bi)};
            in_area.clear();
            std::size_t at = 0;
            for (const Batch& batch : batches_) {
                const int k = static_cast<int>(batch.kind);
                for (int i = batch.first; i < batch.first + batch.count; ++i, ++at) {
                    const auto& e = reach_[k][static_cast<std::size_t>(i)];
                    if (e[2] <= box[0] || e[0] >= box[2] || e[3] <= box[1] || e[1] >= box[3]) continue;
                    in_area.push_back({k, i, batch.texture, at, {}, meet(e, box)});
                }
            }
            // From the last down: what a later cover holds is hidden.
            covers.clear();
            bool cleared = false;
            std::size_t kept = in_area.size();
            for (std::size_t n = in_area.size(); n-- > 0;) {
                Piece& p = in_area[n];
                if (std::any_of(covers.begin(), covers.end(), [&](const auto& c) { return holds(c, p.reach); })) {
                    p.kind = -1;
                    ++stats_.hidden_instances;
                    continue;
                }
                const auto c = meet(cover_[p.kind][static_cast<std::size_t>(p.index)], box);
                if (c[2] > c[0] && c[3] > c[1]) {
                    // A few of the largest covers are enough to find most of what hides.
                    if (covers.size() < MAX_COVERS) {
                        covers.push_back(c);
                    } else {
                        auto smallest =
                            std::min_element(covers.begin(), covers.end(),
                                             [](const auto& a, const auto& b) { return area_of(a) < area_of(b); });
                        if (area_of(*smallest) < area_of(c)) *smallest = c;
                    }
                    if (holds(c, box)) {
                        cleared = true;
                        stats_.hidden_instances += n;
                        kept = n;
                        break;
                    }
                }
            }
            if (!cleared) {
                glScissor(li, height - bi, ri - li, bi - ti);
                glClear(GL_COLOR_BUFFER_BIT);
            }
            for (std::size_t n = cleared ? kept : 0; n < in_area.size(); ++n) {
                Piece& p = in_area[n];
                if (p.kind < 0 || is_whole(p)) continue;
                const float* clip = data_[p.kind].data() + static_cast<std::size_t>(p.index) * KIND_VEC4S[p.kind] * 16;
                p.clip = meet({clip[0], clip[1], clip[2], clip[3]}, box);
                pieces.push_back(p);
            }
        }
        int box_left = width, box_top = height, box_right = 0, box_bottom = 0;
        std::vector<std::array<int, 4>> drawn = areas;
        for (const std::size_t i : opaque_cores_) drawn.push_back(whole_pixels(pictures_[i].area, width, height));
        for (const auto& [li, ti, ri, bi] : drawn) {
            box_left = std::min(box_left, li);
            box_top = std::min(box_top, ti);
            box_right = std::max(box_right, ri);
            box_bottom = std::max(box_bottom, bi);
        }
        if (box_right > box_left && box_bottom > box_top)
            glScissor(box_left, height - box_bottom, box_right - box_left, box_bottom - box_top);
        // Draw order across the areas, then layers: a piece goes one above the highest layer of
        // the earlier pieces it may touch, unless it may join that layer (nothing of a later kind
        // there), as the scene's own primitives are ordered.
        std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.at < b.at; });
        static constexpr int RANK[KIND_COUNT] = {1, 0, 3, 2};  // quads, shadows, sprites, images
        const int cols = std::max(1, (width + CELL - 1) / CELL), rows = std::max(1, (height + CELL - 1) / CELL);
        cells_.assign(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows), Cell{});
        std::vector<std::uint32_t> layer(pieces.size());
        for (std::size_t n = 0; n < pieces.size(); ++n) {
            const auto& e = pieces[n].reach;
            const int x0 = std::clamp(static_cast<int>(std::floor(e[0] / CELL)), 0, cols - 1);
            const int x1 = std::clamp(static_cast<int>(std::floor(e[2] / CELL)), 0, cols - 1);
            const int y0 = std::clamp(static_cast<int>(std::floor(e[1] / CELL)), 0, rows - 1);
            const int y1 = std::clamp(static_cast<int>(std::floor(e[3] / CELL)), 0, rows - 1);
            const int rank = RANK[pieces[n].kind];
            const std::uint32_t above = ~((2u << rank) - 1);
            std::uint32_t l = 1;
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) {
                    const Cell& c = cells_[static_cast<std::size_t>(y) * cols + x];
                    if (c.layer != 0) l = std::max(l, (c.ranks & above) ? c.layer + 1 : c.layer);
                }
            layer[n] = l;
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) {
                    Cell& c = cells_[static_cast<std::size_t>(y) * cols + x];
                    if (c.layer < l) c = {l, 0};
                    c.ranks |= 1u << rank;
                }
        }
        std::vector<std::uint32_t> order(pieces.size());
        for (std::size_t n = 0; n < order.size(); ++n) order[n] = static_cast<std::uint32_t>(n);
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            if (layer[a] != layer[b]) return layer[a] < layer[b];
            return RANK[pieces[a].kind] < RANK[pieces[b].kind];
        });
        for (auto& d : sub_data_) d.clear();
        sub_batches_.clear();
        for (const std::uint32_t n : order) {
            const Piece& p = pieces[n];
            const std::size_t floats = static_cast<std::size_t>(KIND_VEC4S[p.kind]) * 16;
            auto& out = sub_data_[p.kind];
            const int index = static_cast<int>(out.size() / floats);
            const float* src = data_[p.kind].data() + static_cast<std::size_t>(p.index) * floats;
            const std::size_t start = out.size();
            out.insert(out.end(), src, src + floats);
            for (int corner = 0; corner < 4; ++corner)
                std::memcpy(out.data() + start + static_cast<std::size_t>(corner) * (floats / 4), p.clip.data(),
                            sizeof p.clip);
            const Kind kind = static_cast<Kind>(p.kind);
            if (!sub_batches_.empty() && sub_batches_.back().kind == kind && sub_batches_.back().texture == p.texture)
                ++sub_batches_.back().count;
            else
                sub_batches_.push_back({kind, index, 1, p.texture});
        }
        for (int k = 0; k < KIND_COUNT; ++k)
            if (!sub_data_[k].empty()) upload_data(k, sub_data_[k], RING);
        submit(sub_batches_, RING, width, height);
    }

    // Rectangles that cover `area` but none of `holes` (all whole px: left, top, right, bottom).
    static std::vector<std::array<int, 4>> cut_out(const std::array<int, 4>& area,
                                                   const std::vector<std::array<int, 4>>& holes) {
        std::vector<std::array<int, 4>> pieces{area}, next;
        for (const auto& h : holes) {
            next.clear();
            for (const auto& p : pieces) {
                const int l = std::max(p[0], h[0]), t = std::max(p[1], h[1]);
                const int r = std::min(p[2], h[2]), b = std::min(p[3], h[3]);
                if (r <= l || b <= t) {
                    next.push_back(p);
                    continue;
                }
                if (t > p[1]) next.push_back({p[0], p[1], p[2], t});  // above the hole
                if (b < p[3]) next.push_back({p[0], b, p[2], p[3]});  // below it
                if (l > p[0]) next.push_back({p[0], t, l, b});        // left of it
                if (r < p[2]) next.push_back({r, t, p[2], b});        // right of it
            }
            pieces.swap(next);
        }
        return pieces;
    }

    std::vector<std::uint8_t> read_pixels(int width, int height) override {
        std::vector<std::uint8_t> rows(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
        const std::size_t stride = static_cast<std::size_t>(width) * 4;
        std::vector<std::uint8_t> flipped(rows.size());
        for (int y = 0; y < height; ++y) {
            std::memcpy(flipped.data() + static_cast<std::size_t>(y) * stride,
                        rows.data() + static_cast<std::size_t>(height - 1 - y) * stride, stride);
        }
        return flipped;
    }

    const RenderStats& stats() const { return stats_; }

private:
    static constexpr int RING = 3;                 // vertex buffers per kind, used in turn
    static constexpr int CELL = 8;                 // device px per side of a cell of the layer grid
    static constexpr std::size_t MAX_COVERS = 32;  // opaque covers an area's redraw tests against

    // The device-pixel area a primitive may touch (its bounds, AA fringe, shadow blur, clip).
    static Bounds reach(const Primitive& primitive) {
        Bounds b;
        const Clip* clip = nullptr;
        float grow = 1;
        std::visit(
            [&](const auto& p) {
                using P = std::remove_cvref_t<decltype(p)>;
                clip = &p.clip;
                if constexpr (std::is_same_v<P, TextRun>) {
                    // From the pen's start to past the last glyph, ascent to descent, with room
                    // for glyphs that reach out a little.
                    float right = 0;
                    for (const ShapedGlyph& g : p.glyphs) right = std::max(right, g.x);
                    const float size = p.font.size;
                    b = {{p.origin.x - 0.5f * size, p.origin.y - 1.5f * size}, {right + 2 * size, 2.1f * size}};
                } else if constexpr (std::is_same_v<P, Shadow>) {
                    b = p.bounds;
                    grow = 1.5f * std::max(0.0f, p.blur) + 2;
                } else {
                    b = p.bounds;
                }
            },
            primitive);
        b = {{b.left() - grow, b.top() - grow}, {b.size.width + 2 * grow, b.size.height + 2 * grow}};
        const Bounds c = clip->rect;
        return b.intersect({{c.left() - 1, c.top() - 1}, {c.size.width + 2, c.size.height + 2}});
    }

    // reach() in device px, grown to whole pixels.
    static Bounds device_reach(const Primitive& p, float scale) {
        const Bounds b = reach(p);
        if (b.empty()) return {};
        const float l = std::floor(b.left() * scale) - 1, t = std::floor(b.top() * scale) - 1;
        const float r = std::ceil(b.right() * scale) + 1, bo = std::ceil(b.bottom() * scale) + 1;
        return {{l, t}, {r - l, bo - t}};
    }

    static bool same_clip(const Clip& a, const Clip& b) {
        if (!(a.rect == b.rect) || a.rounded_count != b.rounded_count) return false;
        for (int i = 0; i < a.rounded_count && i < Clip::MAX_ROUNDED_MASKS; ++i)
            if (!(a.rounded[i] == b.rounded[i])) return false;
        return true;
    }
    static bool same_glyphs(const std::vector<ShapedGlyph>& a, const std::vector<ShapedGlyph>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i].face != b[i].face || a[i].glyph_id != b[i].glyph_id || a[i].x != b[i].x || a[i].y != b[i].y ||
                a[i].color != b[i].color)
                return false;
        }
        return true;
    }
    // Whether two primitives draw the same pixels (images: the same source; new pixels behind
    // the same source are found by their upload).
    static bool same_primitive(const Primitive& x, const Primitive& y) {
        if (x.index() != y.index()) return false;
        return std::visit(
            [&](const auto& a) {
                using P = std::remove_cvref_t<decltype(a)>;
                const P& b = std::get<P>(y);
                if (!same_clip(a.clip, b.clip)) return false;
                if constexpr (std::is_same_v<P, Quad>) {
                    return a.bounds == b.bounds && a.background == b.background && a.border_color == b.border_color &&
                           a.border_widths == b.border_widths && a.radii == b.radii;
                } else if constexpr (std::is_same_v<P, Shadow>) {
                    return a.bounds == b.bounds && a.radii == b.radii && a.blur == b.blur && a.color == b.color;
                } else if constexpr (std::is_same_v<P, TextRun>) {
                    return a.origin == b.origin && a.font == b.font && a.color == b.color &&
                           same_glyphs(a.glyphs, b.glyphs);
                } else if constexpr (std::is_same_v<P, Icon>) {
                    return a.bounds == b.bounds && a.path == b.path && a.color == b.color;
                } else {
                    return a.bounds == b.bounds && a.source == b.source && a.fit == b.fit && a.radii == b.radii &&
                           a.texture_key == b.texture_key;
                }
            },
            x);
    }

    static int kind_rank(const Primitive& p) {
        switch (p.index()) {
            case 1:  // shadows under everything of their layer
                return 0;
            case 0:  // quads
                return 1;
            case 4:  // images
                return 2;
            default:  // texts and icons share the sprite kind
                return 3;
        }
    }

    // Fills draw_order_: scene indices by (layer, kind), stable.
    void order_layers(const Scene& scene, int width, int height) {
        const std::size_t n = scene.primitives.size();
        draw_order_.resize(n);
        layer_of_.resize(n);
        const int cols = std::max(1, (width + CELL - 1) / CELL), rows = std::max(1, (height + CELL - 1) / CELL);
        cells_.assign(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows), Cell{});
        const float inv = scale_ / CELL;
        for (std::size_t i = 0; i < n; ++i) {
            draw_order_[i] = static_cast<std::uint32_t>(i);
            const Bounds b = reach(scene.primitives[i]);
            if (b.empty()) {
                layer_of_[i] = 0;
                continue;
            }
            const int x0 = std::clamp(static_cast<int>(std::floor(b.left() * inv)), 0, cols - 1);
            const int x1 = std::clamp(static_cast<int>(std::floor(b.right() * inv)), 0, cols - 1);
            const int y0 = std::clamp(static_cast<int>(std::floor(b.top() * inv)), 0, rows - 1);
            const int y1 = std::clamp(static_cast<int>(std::floor(b.bottom() * inv)), 0, rows - 1);
            // Within a layer kinds draw in rank order, so a primitive may join the top layer of a
            // cell when nothing of a higher rank lies there; otherwise it goes one above.
            const int rank = kind_rank(scene.primitives[i]);
            const std::uint32_t above = ~((2u << rank) - 1);  // ranks higher than this one
            std::uint32_t layer = 1;
            for (int y = y0; y <= y1; ++y) {
                for (int x = x0; x <= x1; ++x) {
                    const Cell& c = cells_[static_cast<std::size_t>(y) * cols + x];
                    if (c.layer == 0) continue;
                    layer = std::max(layer, (c.ranks & above) ? c.layer + 1 : c.layer);
                }
            }
            layer_of_[i] = layer;
            for (int y = y0; y <= y1; ++y) {
                for (int x = x0; x <= x1; ++x) {
                    Cell& c = cells_[static_cast<std::size_t>(y) * cols + x];
                    if (c.layer < layer) c = {layer, 0};
                    c.ranks |= 1u << rank;
                }
            }
        }
        std::stable_sort(draw_order_.begin(), draw_order_.end(), [&](std::uint32_t a, std::uint32_t b) {
            if (layer_of_[a] != layer_of_[b]) return layer_of_[a] < layer_of_[b];
            return kind_rank(scene.primitives[a]) < kind_rank(scene.primitives[b]);
        });
    }

    // The vertex data of the scene last built, in its ring slot, once per scene.
    void upload_scene() {
        if (scene_uploaded_) return;
        for (int k = 0; k < KIND_COUNT; ++k)
            if (!data_[k].empty()) upload_data(k, data_[k], ring_);
        scene_uploaded_ = true;
    }

    // Puts kind k's vertex data into a buffer of the ring (one the GPU is not reading from any
    // more; slot RING is for partial redraws), growing it when needed.
    void upload_data(int k, const std::vector<float>& data, int slot) {
        const auto bytes = static_cast<GLsizeiptr>(data.size() * sizeof(float));
        stats_.vertex_upload_bytes += static_cast<std::uint64_t>(bytes);
        glBindBuffer(GL_ARRAY_BUFFER, data_buffers_[k][slot]);
        if (bytes > capacity_[k][slot]) capacity_[k][slot] = bytes + bytes / 2;
        // New storage every time (the old one goes once the draws that read it are done), so
        // the write never waits for a frame in flight: the partial redraws' slot serves every
        // partial frame in a row.
        glBufferData(GL_ARRAY_BUFFER, capacity_[k][slot], nullptr, GL_DYNAMIC_DRAW);
        glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, data.data());
    }

    // One draw per batch (at most MAX_PER_DRAW primitives each, the index buffer's length), the
    // batch's vertices found through the base vertex.
    void submit(const std::vector<Batch>& batches, int slot, int width, int height) {
        if (viewport_set_ != std::array<int, 2>{width, height}) {
            for (int k = 0; k < KIND_COUNT; ++k) {
                glUseProgram(programs_[k]);
                glUniform2f(viewport_uniform_[k], static_cast<float>(width), static_cast<float>(height));
            }
            viewport_set_ = {width, height};
        }
        int current = -1;
        for (const Batch& batch : batches) {
            const int k = static_cast<int>(batch.kind);
            if (k != current) {
                glUseProgram(programs_[k]);
                glBindVertexArray(vaos_[k][slot]);
                current = k;
            }
            if (batch.texture) glBindTexture(GL_TEXTURE_2D, batch.texture);
            for (int first = batch.first; first < batch.first + batch.count; first += MAX_PER_DRAW) {
                const int n = std::min(MAX_PER_DRAW, batch.first + batch.count - first);
                glDrawElementsBaseVertex(GL_TRIANGLES, n * 6, GL_UNSIGNED_INT, nullptr, first * 4);
                ++stats_.draw_calls;
            }
            stats_.instances += static_cast<std::uint64_t>(batch.count);
        }
        glBindVertexArray(0);
    }

    void prepare_canvas(int width, int height) {
        if (canvas_fbo_ && canvas_width_ == width && canvas_height_ == height) return;
        if (!canvas_fbo_) {
            glGenFramebuffers(1, &canvas_fbo_);
            glGenTextures(1, &canvas_texture_);
        }
        glBindTexture(GL_TEXTURE_2D, canvas_texture_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, canvas_fbo_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, canvas_texture_, 0);
        canvas_width_ = width;
        canvas_height_ = height;
        drawn_version_ = 0;  // nothing on the new canvas yet
        canvas_valid_ = false;
        canvas_behind_.reset();
        canvas_behind_key_ = 0;
        presented_count_ = 0;  // a new window size: the back buffer's old frames do not count
    }

    // Puts into damage_ the device area where `now` may draw other pixels than the last scene:
    // outside the primitives between the two lists' longest common start and end, every pixel
    // is touched by the same primitives in the same order. Where both middles are as long, they
    // are compared pair by pair. False when the damage is the whole canvas.
    bool find_damage(const std::vector<Primitive>& now, float scale, int width, int height) {
        const std::vector<Primitive>& before = last_primitives_;
        const std::size_t common = std::min(now.size(), before.size());
        std::size_t head = 0;
        while (head < common && same_primitive(now[head], before[head])) ++head;
        std::size_t tail = 0;
        while (tail < common - head && same_primitive(now[now.size() - 1 - tail], before[before.size() - 1 - tail]))
            ++tail;
        const std::size_t now_end = now.size() - tail, before_end = before.size() - tail;
        const auto whole = [&] {
            return damage_.left() <= 0 && damage_.top() <= 0 && damage_.right() >= static_cast<float>(width) &&
                   damage_.bottom() >= static_cast<float>(height);
        };
        if (now_end - head == before_end - head) {
            for (std::size_t i = head; i < now_end; ++i) {
                if (same_primitive(now[i], before[i])) continue;
                add_damage(device_reach(before[i], scale));
                add_damage(device_reach(now[i], scale));
                if (whole()) return false;
            }
            return true;
        }
        for (std::size_t i = head; i < before_end && !whole(); ++i) add_damage(device_reach(before[i], scale));
        for (std::size_t i = head; i < now_end && !whole(); ++i) add_damage(device_reach(now[i], scale));
        return !whole();
    }

    void add_damage(const Bounds& area) { damage_ = unite(damage_, area); }

    // The smallest box around both (an empty one adds nothing).
    static Bounds unite(const Bounds& a, const Bounds& b) {
        if (b.empty()) return a;
        if (a.empty()) return b;
        const float l = std::min(a.left(), b.left()), t = std::min(a.top(), b.top());
        const float r = std::max(a.right(), b.right()), bo = std::max(a.bottom(), b.bottom());
        return {{l, t}, {r - l, bo - t}};
    }

    // A device area grown to whole pixels inside the window: left, top, right, bottom.
    static std::array<int, 4> whole_pixels(const Bounds& area, int width, int height) {
        if (area.empty()) return {0, 0, 0, 0};
        return {std::clamp(static_cast<int>(std::floor(area.left())), 0, width),
                std::clamp(static_cast<int>(std::floor(area.top())), 0, height),
                std::clamp(static_cast<int>(std::ceil(area.right())), 0, width),
                std::clamp(static_cast<int>(std::ceil(area.bottom())), 0, height)};
    }

    // A box of whole device px (left, top, right, bottom) as bounds.
    static Bounds pixel_bounds(const std::array<int, 4>& box) {
        return {{static_cast<float>(box[0]), static_cast<float>(box[1])},
                {static_cast<float>(std::max(0, box[2] - box[0])), static_cast<float>(std::max(0, box[3] - box[1]))}};
    }

    // The window area a frame that changed `changed` must bring up to date: that area and,
    // when the back buffer holds an older frame, what each frame since then changed; the
    // whole window when the back buffer's age is unknown or older than the frames remembered.
    // Remembers `changed` for the frames to come.
    Bounds window_update(const Bounds& changed, int width, int height) {
        // Nothing changed since the window's last present, which brought it up to date: it is
        // left as it is, with no copy and no swap, so the back buffer keeps its age.
        window_changed_ = window_lost_ || !changed.empty();
        if (!window_changed_) return {};
        Bounds area = changed;
        const int age = back_buffer_age_;
        if (window_lost_ || age <= 0 || age - 1 > presented_count_) {
            window_lost_ = false;
            area = {{0, 0}, {static_cast<float>(width), static_cast<float>(height)}};
        } else {
            for (int i = 0; i < age - 1; ++i) area = unite(area, presented_[static_cast<std::size_t>(i)]);
        }
        for (std::size_t i = presented_.size() - 1; i > 0; --i) presented_[i] = presented_[i - 1];
        presented_[0] = changed;
        presented_count_ = std::min(presented_count_ + 1, static_cast<int>(presented_.size()));
        return area;
    }

    // Before a replay: uploads the new frames of the scene's pictures into their textures.
    // False when one cannot be replayed (a frame of another size): the scene is made again.
    bool refresh_pictures() {
        for (const DrawnPicture& p : pictures_) {
            const auto frame = p.source->current();
            auto it = textures_.find(p.texture_key);
            if (!frame || it == textures_.end()) return false;
            ImageTexture& tex = it->second;
            if (frame->id == tex.image_id) continue;
            if (frame->width != tex.width || frame->height != tex.height ||
                frame->bgra.size() <
                    static_cast<std::size_t>(frame->width) * static_cast<std::size_t>(frame->height) * 4)
                return false;
        }
        damage_ = {};
        replay_damage_.clear();
        direct_.picture.reset();
        opaque_cores_.clear();
        int changed = 0;
        for (std::size_t i = 0; i < pictures_.size(); ++i) {
            const DrawnPicture& p = pictures_[i];
            const auto frame = p.source->current();
            ImageTexture& tex = textures_.at(p.texture_key);
            if (frame->id != tex.image_id) {
                upload(tex, *frame);
                add_damage(p.area);
                replay_damage_.push_back(p.area);
                cover_[static_cast<int>(Kind::Image)][static_cast<std::size_t>(p.instance)] =
                    frame->opaque ? p.cover : std::array<float, 4>{};
                ++changed;
                if (frame->opaque && p.core[2] > p.core[0]) opaque_cores_.push_back(i);
                if (p.plain && frame->opaque && plain_.usable() &&
                    (!canvas_behind_ || (canvas_behind_key_ == p.texture_key && *canvas_behind_ == p.plain_dest)))
                    direct_.picture = i;
            }
            tex.last_frame = frame_;
        }
        if (changed != 1) direct_.picture.reset();
        for (auto& [key, tex] : textures_) tex.last_frame = frame_;
        return true;
    }

    // Appends one primitive of a kind (its clip, then its data, once per corner) and extends or
    // starts the batch.
    void push(Kind kind, GLuint texture, const float* clip, std::initializer_list<std::array<float, 4>> data) {
        auto& out = data_[static_cast<int>(kind)];
        const std::size_t floats = static_cast<std::size_t>(KIND_VEC4S[static_cast<int>(kind)]) * 4;
        const int index = static_cast<int>(out.size() / (floats * 4));
        const std::size_t at = out.size();
        out.resize(at + floats * 4);
        float* dst = out.data() + at;
        std::memcpy(dst, clip, CLIP_VEC4S * 4 * sizeof(float));
        std::size_t o = CLIP_VEC4S * 4;
        for (const auto& v : data) {
            std::memcpy(dst + o, v.data(), sizeof v);
            o += 4;
        }
        for (int corner = 1; corner < 4; ++corner) std::memcpy(dst + floats * corner, dst, floats * sizeof(float));
        // What it may touch: its rectangle (the first after the clip) with the antialiased
        // fringe, a shadow's blur, an image's shape; within its clip.
        const float* r = dst + CLIP_VEC4S * 4;
        float grow = 1;
        std::array<float, 4> e{r[0], r[1], r[2], r[3]};
        if (kind == Kind::Shadow) grow = 3 * r[12] + 2;
        if (kind == Kind::Image)
            e = {std::min(e[0], r[8]), std::min(e[1], r[9]), std::max(e[2], r[10]), std::max(e[3], r[11])};
        reach_[static_cast<int>(kind)].push_back({std::max(e[0] - grow, clip[0]), std::max(e[1] - grow, clip[1]),
                                                  std::min(e[2] + grow, clip[2]), std::min(e[3] + grow, clip[3])});
        cover_[static_cast<int>(kind)].push_back({});
        if (!batches_.empty() && batches_.back().kind == kind && batches_.back().texture == texture) {
            ++batches_.back().count;
        } else {
            batches_.push_back({kind, index, 1, texture});
        }
    }

    std::array<float, 4> rect(const Bounds& b) const {
        return {b.left() * scale_, b.top() * scale_, b.right() * scale_, b.bottom() * scale_};
    }
    // One axis of a box in device pixels. Edges round to the nearest pixel, so neighbours stay
    // flush; a box thinner than 3 device px keeps its rounded thickness wherever it lies (a 1 px
    // rule is one row of its colour, never two rows of blends).
    static void snap_axis(float start, float size, float scale, float& a, float& b) {
        a = std::floor(start * scale + 0.5f);
        const float thickness = size * scale;
        if (thickness < 3.0f)
            b = a + std::max(1.0f, std::floor(thickness + 0.5f));
        else
            b = std::floor((start + size) * scale + 0.5f);
    }
    std::array<float, 4> snapped(const Bounds& b) const {
        std::array<float, 4> r;
        snap_axis(b.left(), b.size.width, scale_, r[0], r[2]);
        snap_axis(b.top(), b.size.height, scale_, r[1], r[3]);
        return r;
    }
    // Border widths in whole device pixels; 0 stays 0.
    float snapped_width(float w) const { return w > 0 ? std::max(1.0f, std::floor(w * scale_ + 0.5f)) : 0.0f; }
    std::array<float, 4> corners(const Corners& r) const {
        return {r.top_left * scale_, r.top_right * scale_, r.bottom_right * scale_, r.bottom_left * scale_};
    }

    // The clip in physical px; false when nothing of it is visible.
    bool clip_data(const Clip& clip, float* out) const {
        auto r = rect(clip.rect);
        for (float& v : r) v = std::floor(v + 0.5f);  // clips follow the snapped box edges
        if (r[2] <= r[0] || r[3] <= r[1]) return false;
        std::memcpy(out, r.data(), sizeof r);
        for (int m = 0; m < Clip::MAX_ROUNDED_MASKS; ++m) {
            float* b = out + 4 + m * 8;
            if (m < std::min(clip.rounded_count, Clip::MAX_ROUNDED_MASKS)) {
                const ContentMask& mask = clip.rounded[m];
                const auto mb = snapped(mask.bounds);
                const auto mr = corners(clamp_radii(mask.radii, mask.bounds.size.width, mask.bounds.size.height));
                std::memcpy(b, mb.data(), sizeof mb);
                std::memcpy(b + 4, mr.data(), sizeof mr);
            } else {
                const float none[8] = {-1e9f, -1e9f, 1e9f, 1e9f, 0, 0, 0, 0};
                std::memcpy(b, none, sizeof none);
            }
        }
        return true;
    }

    // The whole device px inside `box` (whole px) where a primitive's shape (`shape`, whole px,
    // rounded by `radii`), its clip rectangle (`clip`, as clip_data made it) and the rounded
    // masks of `source` all cover every pixel wholly; empty when none. A straight edge of whole
    // px covers the pixels inside it wholly; of a rounded box the larger of its two bands
    // between opposite corners stays, a pixel in from its straight sides and its largest radius
    // and a pixel in from the rounded ones.
    static std::array<float, 4> whole_cover(const std::array<float, 4>& box, const std::array<float, 4>& shape,
                                            const std::array<float, 4>& radii, const float* clip, const Clip& source) {
        auto inside = [&](const std::array<float, 4>& c, const std::array<float, 4>& s, const float* r) {
            const float largest = std::max({r[0], r[1], r[2], r[3]});
            if (largest <= 0) return meet(c, s);
            const float bend = std::ceil(largest) + 1;
            const auto across = meet(c, {s[0] + 1, s[1] + bend, s[2] - 1, s[3] - bend});
            const auto down = meet(c, {s[0] + bend, s[1] + 1, s[2] - bend, s[3] - 1});
            return area_of(across) >= area_of(down) ? across : down;
        };
        auto c = meet(box, {clip[0], clip[1], clip[2], clip[3]});
        c = inside(c, shape, radii.data());
        for (int m = 0; m < std::min(source.rounded_count, Clip::MAX_ROUNDED_MASKS); ++m) {
            const float* mask = clip + 4 + m * 8;
            c = inside(c, {mask[0], mask[1], mask[2], mask[3]}, mask + 4);
        }
        if (area_of(c) <= 0) return {};
        return c;
    }

    static std::array<float, 4> color(const Rgba& c) { return {c.r, c.g, c.b, c.a}; }

    void add(const Quad& q) {
        if (q.bounds.empty()) return;
        const bool has_border = !q.border_widths.is_zero() && !q.border_color.is_transparent();
        if (q.background.is_transparent() && !has_border) return;
        float clip[CLIP_VEC4S * 4];
        if (!clip_data(q.clip, clip)) return;
        const Edges w = has_border ? q.border_widths : Edges{};
        const auto box = snapped(q.bounds);
        const auto radii = corners(clamp_radii(q.radii, q.bounds.size.width, q.bounds.size.height));
        push(Kind::Quad, 0, clip,
             {box,
              color(q.background),
              color(q.border_color),
              {snapped_width(w.top), snapped_width(w.right), snapped_width(w.bottom), snapped_width(w.left)},
              radii});
        // A borderless box of an opaque colour gives its colour with alpha 1 wherever its shape,
        // clip and masks cover a pixel wholly.
        if (!has_border && q.background.a >= 1.0f) cover_[0].back() = whole_cover(box, box, radii, clip, q.clip);
    }

    void add(const Shadow& s) {
        if (s.bounds.empty() || s.color.is_transparent()) return;
        float clip[CLIP_VEC4S * 4];
        if (!clip_data(s.clip, clip)) return;
        push(Kind::Shadow, 0, clip,
             {rect(s.bounds),
              corners(clamp_radii(s.radii, s.bounds.size.width, s.bounds.size.height)),
              color(s.color),
              {std::max(0.0f, s.blur) * 0.5f * scale_, 0, 0, 0}});
    }

    void add_sprite(const MonoAtlas::Entry& e, float x, float y, const float* clip, const Rgba& c) {
        constexpr float inv = 1.0f / MonoAtlas::ATLAS_PAGE_SIZE;
        push(Kind::Sprite, e.page, clip,
             {{x, y, x + static_cast<float>(e.w), y + static_cast<float>(e.h)},
              {static_cast<float>(e.x) * inv, static_cast<float>(e.y) * inv, static_cast<float>(e.x + e.w) * inv,
               static_cast<float>(e.y + e.h) * inv},
              color(c)});
    }

    void add(const TextRun& t) {
        if (!fonts_ || t.glyphs.empty() || t.color.is_transparent()) return;
        float clip[CLIP_VEC4S * 4];
        if (!clip_data(t.clip, clip)) return;
        const float pixel_size = t.font.size * scale_;
        const auto size_key = static_cast<std::uint64_t>(std::lround(pixel_size * 64.0f)) & 0x3FFFFF;
        constexpr int buckets = FontTextSystem::SUBPIXEL_BUCKETS;
        for (const ShapedGlyph& g : t.glyphs) {
            const float pen_x = (t.origin.x + g.x) * scale_;
            const float pen_y = (t.origin.y + g.y) * scale_;
            if (g.color) {
                add_color_glyph(g, pen_x, pen_y, pixel_size, size_key, clip);
                continue;
            }
            float ix = std::floor(pen_x);
            int bucket = static_cast<int>(std::lround((pen_x - ix) * buckets));
            if (bucket >= buckets) {
                bucket = 0;
                ix += 1;
            }
            const std::uint64_t key = (static_cast<std::uint64_t>(g.face & 0xFFFF) << 48) |
                                      (static_cast<std::uint64_t>(g.glyph_id & 0xFFFFFF) << 24) | (size_key << 2) |
                                      static_cast<std::uint64_t>(bucket);
            const MonoAtlas::Entry* e = atlas_.find_glyph(key);
            if (!e) {
                const GlyphBitmap bm = fonts_->rasterize(g.face, g.glyph_id, pixel_size, bucket);
                e = atlas_.add_glyph(key, bm.width, bm.height, bm.left, bm.top, bm.coverage.data());
            }
            if (e->w == 0) continue;
            add_sprite(*e, ix + static_cast<float>(e->left), std::round(pen_y) - static_cast<float>(e->top), clip,
                       t.color);
        }
    }

    // A colour glyph: an image from the colour atlas, not tinted.
    void add_color_glyph(const ShapedGlyph& g, float pen_x, float pen_y, float pixel_size, std::uint64_t size_key,
                         const float* clip) {
        const std::uint64_t key = (static_cast<std::uint64_t>(g.face & 0xFFFF) << 48) |
                                  (static_cast<std::uint64_t>(g.glyph_id & 0xFFFFFF) << 24) | (size_key << 2);
        const MonoAtlas::Entry* e = color_atlas_.find_glyph(key);
        if (!e) {
            const ColorGlyphBitmap bm = fonts_->rasterize_color(g.face, g.glyph_id, pixel_size);
            e = color_atlas_.add_glyph(key, bm.width, bm.height, bm.left, bm.top, bm.bgra.data());
        }
        if (e->w == 0) return;
        constexpr float inv = 1.0f / MonoAtlas::ATLAS_PAGE_SIZE;
        const float x = std::round(pen_x) + static_cast<float>(e->left);
        const float y = std::round(pen_y) - static_cast<float>(e->top);
        const std::array<float, 4> dest{x, y, x + static_cast<float>(e->w), y + static_cast<float>(e->h)};
        push(Kind::Image, e->page, clip,
             {dest,
              {static_cast<float>(e->x) * inv, static_cast<float>(e->y) * inv, static_cast<float>(e->x + e->w) * inv,
               static_cast<float>(e->y + e->h) * inv},
              dest,
              {0, 0, 0, 0}});
    }

    void add(const Icon& icon) {
        if (icon.bounds.empty() || icon.color.is_transparent() || !resources_.assets) return;
        float clip[CLIP_VEC4S * 4];
        if (!clip_data(icon.clip, clip)) return;
        const float x = std::round(icon.bounds.left() * scale_);
        const float y = std::round(icon.bounds.top() * scale_);
        const int w = std::max(1, static_cast<int>(std::lround(icon.bounds.size.width * scale_)));
        const int h = std::max(1, static_cast<int>(std::lround(icon.bounds.size.height * scale_)));
        std::string key = icon.path;
        key += '@';
        key += std::to_string(w);
        key += 'x';
        key += std::to_string(h);
        const MonoAtlas::Entry* e = atlas_.find_icon(key);
        if (!e) {
            const auto bytes = resources_.assets->load(icon.path);
            std::optional<AlphaMask> mask;
            if (bytes) mask = render_svg_mask(*bytes, w, h);
            // A missing or broken icon is remembered as an empty entry: no icon, no retries.
            e = mask ? atlas_.add_icon(key, mask->width, mask->height, mask->alpha.data())
                     : atlas_.add_icon(key, 0, 0, nullptr);
        }
        if (e->w == 0) return;
        add_sprite(*e, x, y, clip, icon.color);
    }

    void add(const Image& image) {
        if (image.bounds.empty()) return;
        float clip[CLIP_VEC4S * 4];
        if (!clip_data(image.clip, clip)) return;
        std::shared_ptr<const PixelImage> pixels;
        if (const auto* buffer = std::get_if<std::shared_ptr<const PixelImage>>(&image.source)) {
            pixels = *buffer;
        } else if (const auto* picture = std::get_if<std::shared_ptr<PictureSource>>(&image.source)) {
            if (*picture) pixels = (*picture)->current();
        } else {
            // Decoded at the size it is drawn at, in device pixels.
            pixels = files_.get(std::get<std::string>(image.source),
                                static_cast<int>(std::ceil(image.bounds.size.width * scale_)),
                                static_cast<int>(std::ceil(image.bounds.size.height * scale_)));
        }
        std::uint64_t key = image.texture_key;
        auto existing = textures_.find(key);
        if (!pixels || pixels->width <= 0 || pixels->height <= 0 ||
            pixels->bgra.size() <
                static_cast<std::size_t>(pixels->width) * static_cast<std::size_t>(pixels->height) * 4) {
            if (existing != textures_.end()) existing->second.last_frame = frame_;
            return;
        }
        // Uploads happen before the frame's draws, so two different images under one key in
        // one frame need two textures: the second gets a key derived from its image id.
        if (existing != textures_.end() && existing->second.last_frame == frame_ &&
            existing->second.image_id != pixels->id) {
            key ^= (pixels->id + 1) * 0x9E3779B97F4A7C15ull;
        }
        if (pixels->width > max_texture_size_ || pixels->height > max_texture_size_) {
            if (too_large_.insert(pixels->id).second) {
                runtime::logger("tesk_ui::renderer")
                    ->warn("image is larger than the GPU's texture limit width={} height={} limit={}", pixels->width,
                           pixels->height, max_texture_size_);
            }
            return;
        }
        ImageTexture& tex = textures_[key];
        tex.last_frame = frame_;
        const bool uploaded = upload(tex, *pixels);
        const auto a = snapped(image.bounds);
        const Bounds area = Bounds{{a[0] - 1, a[1] - 1}, {a[2] - a[0] + 2, a[3] - a[1] + 2}}.intersect(
            {{clip[0], clip[1]}, {clip[2] - clip[0], clip[3] - clip[1]}});
        if (uploaded) add_damage(area);  // new pixels under an unchanged primitive
        const std::size_t picture_index = pictures_.size();
        if (const auto* picture = std::get_if<std::shared_ptr<PictureSource>>(&image.source)) {
            pictures_.push_back({*picture, key, area});
            pictures_.back().order = adding_;
            pictures_.back().instance =
                static_cast<int>(data_[static_cast<int>(Kind::Image)].size() /
                                 (static_cast<std::size_t>(KIND_VEC4S[static_cast<int>(Kind::Image)]) * 16));
        }

        // Fit: where the image goes and which part of it shows.
        const Bounds& b = image.bounds;
        const float iw = static_cast<float>(pixels->width), ih = static_cast<float>(pixels->height);
        Bounds dest = b;
        std::array<float, 4> uv{0, 0, 1, 1};
        if (image.fit == ObjectFit::Contain) {
            const float s = std::min(b.size.width / iw, b.size.height / ih);
            const Size size{iw * s, ih * s};
            dest = {{b.left() + (b.size.width - size.width) / 2, b.top() + (b.size.height - size.height) / 2}, size};
        } else if (image.fit == ObjectFit::Cover) {
            const float s = std::max(b.size.width / iw, b.size.height / ih);
            const float vw = b.size.width / s / iw, vh = b.size.height / s / ih;  // visible part, in uv
            uv = {(1 - vw) / 2, (1 - vh) / 2, (1 + vw) / 2, (1 + vh) / 2};
        }
        const auto radii = corners(clamp_radii(image.radii, b.size.width, b.size.height));
        push(Kind::Image, tex.texture, clip, {snapped(dest), uv, snapped(b), radii});
        // Inside the fitted rectangle, where the shape, the clip and the masks cover wholly.
        const std::array<float, 4> c = whole_cover(snapped(dest), snapped(b), radii, clip, image.clip);
        if (pixels->opaque) cover_[static_cast<int>(Kind::Image)].back() = c;
        if (picture_index < pictures_.size()) {
            pictures_[picture_index].cover = c;
            std::array<int, 4>& core = pictures_[picture_index].core;
            core = {static_cast<int>(std::ceil(c[0])), static_cast<int>(std::ceil(c[1])),
                    static_cast<int>(std::floor(c[2])), static_cast<int>(std::floor(c[3]))};
            if (core[2] <= core[0] || core[3] <= core[1]) core = {};
        }
        if (picture_index < pictures_.size() && image.radii.is_zero() && image.clip.rounded_count == 0) {
            // A candidate for the plain path: whole device pixels inside its clip and the window.
            DrawnPicture& p = pictures_[picture_index];
            const auto d = snapped(dest);
            const std::array<int, 4> px{static_cast<int>(std::lround(d[0])), static_cast<int>(std::lround(d[1])),
                                        static_cast<int>(std::lround(d[2])), static_cast<int>(std::lround(d[3]))};
            const bool inside = px[0] >= clip[0] && px[1] >= clip[1] && px[2] <= clip[2] && px[3] <= clip[3] &&
                                px[0] >= 0 && px[1] >= 0 && px[2] <= drawing_width_ && px[3] <= drawing_height_ &&
                                px[2] > px[0] && px[3] > px[1];
            if (inside) {
                p.plain_dest = px;
                p.plain_uv = uv;
                p.order = adding_;
                p.plain = true;
            }
        }
    }

    // Pictures over which nothing later in the draw order may touch stay candidates.
    void mark_plain_pictures(const Scene& scene) {
        // A picture's core keeps clear of what is drawn over it (a grip in a corner, a badge):
        // of the parts of the core beside such a primitive the largest stays.
        for (DrawnPicture& p : pictures_) {
            auto& k = p.core;
            for (std::size_t at = p.order + 1; at < draw_order_.size() && k[2] > k[0]; ++at) {
                const Bounds reach = device_reach(scene.primitives[draw_order_[at]], scale_);
                if (reach.empty()) continue;
                const int l = static_cast<int>(std::floor(reach.left())), t = static_cast<int>(std::floor(reach.top()));
                const int r = static_cast<int>(std::ceil(reach.right())),
                          b = static_cast<int>(std::ceil(reach.bottom()));
                if (r <= k[0] || l >= k[2] || b <= k[1] || t >= k[3]) continue;
                const std::array<std::array<int, 4>, 4> parts{{{k[0], k[1], k[2], std::min(k[3], t)},
                                                               {k[0], std::max(k[1], b), k[2], k[3]},
                                                               {k[0], k[1], std::min(k[2], l), k[3]},
                                                               {std::max(k[0], r), k[1], k[2], k[3]}}};
                std::array<int, 4> best{};
                long best_area = 0;
                for (const auto& c : parts) {
                    const long a = static_cast<long>(std::max(0, c[2] - c[0])) * std::max(0, c[3] - c[1]);
                    if (a > best_area) {
                        best_area = a;
                        best = c;
                    }
                }
                k = best;
            }
        }
        for (DrawnPicture& p : pictures_) {
            if (!p.plain) continue;
            const Bounds dest = pixel_bounds(p.plain_dest);
            for (std::size_t at = p.order + 1; at < draw_order_.size() && p.plain; ++at) {
                const Bounds r = device_reach(scene.primitives[draw_order_[at]], scale_);
                if (!r.empty() && !r.intersect(dest).empty()) p.plain = false;
            }
        }
    }

    bool upload(ImageTexture& tex, const PixelImage& pixels) {
        if (tex.texture && tex.image_id == pixels.id && tex.width == pixels.width && tex.height == pixels.height)
            return false;
        int stored_width = 0, stored_height = 0;  // of the texture the pixels go into
        if (!tex.texture) {
            tex.texture = new_image_texture();
        } else {
            // The textures drawn lately may still be read by frames in flight: the new pixels go
            // into the oldest, and the draws of the scene made already follow them.
            const GLuint drawn = tex.texture;
            const ImageTexture::Spare oldest = tex.spares[0];
            tex.texture = oldest.texture ? oldest.texture : new_image_texture();
            stored_width = oldest.width;
            stored_height = oldest.height;
            std::rotate(tex.spares.begin(), tex.spares.begin() + 1, tex.spares.end());
            tex.spares.back() = {drawn, tex.width, tex.height};
            for (Batch& b : batches_)
                if (b.texture == drawn) b.texture = tex.texture;
            glBindTexture(GL_TEXTURE_2D, tex.texture);
        }
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        // Straight from the frame's own buffer: one copy, into the texture, byte for byte.
        if (stored_width != pixels.width || stored_height != pixels.height) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, pixels.width, pixels.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         pixels.bgra.data());
        } else {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pixels.width, pixels.height, GL_RGBA, GL_UNSIGNED_BYTE,
                            pixels.bgra.data());
        }
        tex.width = pixels.width;
        tex.height = pixels.height;
        tex.image_id = pixels.id;
        ++stats_.image_uploads;
        stats_.image_upload_bytes +=
            static_cast<std::uint64_t>(pixels.width) * static_cast<std::uint64_t>(pixels.height) * 4;
        return true;
    }

    // Deletes a key's texture and its spares.
    static void delete_textures(const ImageTexture& tex) {
        glDeleteTextures(1, &tex.texture);
        for (const ImageTexture::Spare& spare : tex.spares)
            if (spare.texture) glDeleteTextures(1, &spare.texture);
    }

    // A texture for image pixels, bound. The BGRA bytes go in unchanged and the texture's
    // swizzle reads them as BGRA. (A GL_BGRA upload made Mesa convert every pixel on the UI
    // thread: twice the cost.)
    static GLuint new_image_texture() {
        GLuint t = 0;
        glGenTextures(1, &t);
        glBindTexture(GL_TEXTURE_2D, t);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        const GLint swizzle[4] = {GL_BLUE, GL_GREEN, GL_RED, GL_ALPHA};
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
        return t;
    }

    RendererResources resources_;
    FontTextSystem* fonts_;
    ImageFileCache files_;
    GLuint programs_[KIND_COUNT]{};
    GLint viewport_uniform_[KIND_COUNT]{};
    std::array<int, 2> viewport_set_{};  // the size the programs' viewport uniforms hold

    GLuint data_buffers_[KIND_COUNT][RING + 1]{};
    GLuint vaos_[KIND_COUNT][RING + 1]{};
    GLsizeiptr capacity_[KIND_COUNT][RING + 1]{};
    int ring_ = 0;
    bool scene_uploaded_ = false;  // data_ is in ring_'s buffers
    GLuint index_buffer_ = 0;
    struct DrawnPicture {
        std::shared_ptr<PictureSource> source;
        std::uint64_t texture_key;
        Bounds area;  // device px the picture covers
        // For the plain path: nothing overlays it and it fills whole device px.
        bool plain = false;
        std::array<int, 4> plain_dest{};  // left, top, right, bottom
        std::array<float, 4> plain_uv{};
        std::size_t order = 0;  // its place in the draw order
        // Where an opaque frame alone decides the pixels: inside its fitted rectangle, its clip
        // and its rounded corners (left, top, right, bottom; empty when nothing later in the
        // draw order may touch it), and its primitive among the scene's images.
        std::array<int, 4> core{};
        std::array<float, 4> cover{};  // the core before what is drawn over it is taken out
        int instance = 0;
    };
    PlainPicture plain_;
    std::vector<std::size_t> opaque_cores_;  // pictures of the replay whose new frame is opaque, with a core
    struct {
        std::optional<std::size_t> picture;  // index in pictures_ of the frame to draw plainly
    } direct_;
    std::size_t adding_ = 0;  // draw-order place of the primitive being added
    int drawing_width_ = 0, drawing_height_ = 0;
    // The canvas area that still shows an older frame of a picture drawn plainly (texture key).
    std::optional<std::array<int, 4>> canvas_behind_;
    std::uint64_t canvas_behind_key_ = 0;
    Bounds damage_;  // device px to redraw in a replay or a partial frame
    int back_buffer_age_ = 0;
    std::array<Bounds, 4> presented_{};  // the window area each of the last frames changed, newest first
    int presented_count_ = 0;
    bool window_changed_ = true;  // the last draw changed the window (it is to be swapped)
    bool window_lost_ = false;    // the next draw copies the whole window
    std::vector<Primitive> last_primitives_;
    Rgba drawn_clear_;
    bool canvas_valid_ = false;
    std::vector<float> sub_data_[KIND_COUNT];
    std::vector<Batch> sub_batches_;
    std::vector<std::array<float, 4>> reach_[KIND_COUNT];  // device px each pushed primitive may touch
    // Whole device px where each pushed primitive alone decides the pixels (opaque and wholly
    // covering there; empty for most).
    std::vector<std::array<float, 4>> cover_[KIND_COUNT];
    std::vector<Bounds> replay_damage_;  // in a replay: each changed picture's area
    GLuint canvas_fbo_ = 0, canvas_texture_ = 0;
    int canvas_width_ = 0, canvas_height_ = 0;
    std::vector<DrawnPicture> pictures_;  // of the last scene made
    std::uint64_t drawn_version_ = 0;
    int drawn_width_ = 0, drawn_height_ = 0;
    GLint max_texture_size_ = 8192;
    std::unordered_set<std::uint64_t> too_large_;  // image ids already reported
    std::vector<float> data_[KIND_COUNT];
    std::vector<Batch> batches_;
    std::vector<std::uint32_t> draw_order_;
    std::vector<std::uint32_t> layer_of_;
    struct Cell {
        std::uint32_t layer = 0;  // the highest layer drawn into the cell so far
        std::uint32_t ranks = 0;  // the kinds (ranks, as bits) in that layer there
    };
    std::vector<Cell> cells_;
    MonoAtlas atlas_;
    MonoAtlas color_atlas_{true};
    std::unordered_map<std::uint64_t, ImageTexture> textures_;
    std::uint64_t frame_ = 0;
    float scale_ = 1.0f;
    RenderStats stats_;
};

}  // namespace

std::unique_ptr<Renderer> make_gl_renderer(RendererResources resources) {
    return std::make_unique<GlRenderer>(std::move(resources));
}

RenderStats render_stats(const Renderer& renderer) {
    if (const auto* gl = dynamic_cast<const GlRenderer*>(&renderer)) return gl->stats();
    return {};
}

}  // namespace tesk::ui
