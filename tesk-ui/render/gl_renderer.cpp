// The OpenGL 3.3 core renderer: one shader per primitive kind, each batch of same-kind
// primitives one draw whose vertices fetch their primitive's data from a buffer texture
// (instancing done by hand), with batches in exactly the scene's paint order.
#include "tesk-ui/render/gl_renderer.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tesk-runtime/log.hpp"
#include "tesk-ui/render/font_text_system.hpp"
#include "tesk-ui/render/image_decode.hpp"
#include "tesk-ui/render/svg_icons.hpp"

namespace tesk::ui {
namespace {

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
uniform samplerBuffer u_data;
uniform int u_base;
flat out vec4 v_clip_rect;
flat out vec4 v_masks[6];
flat out int v_mask_count;
vec4 g[STRIDE];
vec2 a_unit;
// Loads the primitive's data (the clip first) and the corner of its rectangle this vertex is.
void pass_clip() {
    int corner = gl_VertexID % 4;
    int primitive = u_base + gl_VertexID / 4;
    a_unit = vec2(float(corner & 1), float(corner >> 1));
    for (int i = 0; i < STRIDE; ++i) g[i] = texelFetch(u_data, primitive * STRIDE + i);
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
        vec4 inner_bounds = vec4(v_bounds.x + w.w, v_bounds.y + w.x, v_bounds.z - w.y, v_bounds.w - w.z);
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
    if (v_sigma < 0.01) {
        alpha = coverage(rrect_distance(p, v_bounds, v_radii));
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
// The monochrome atlas: glyphs and icon masks on 8-bit pages, packed in shelves.

class MonoAtlas {
public:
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
        glTexSubImage2D(GL_TEXTURE_2D, 0, e.x, e.y, w, h, GL_RED, GL_UNSIGNED_BYTE, pixels);
        return e;
    }
    void new_page() {
        GLuint t = 0;
        glGenTextures(1, &t);
        glBindTexture(GL_TEXTURE_2D, t);
        // Zeroed, so sampling at the edge of an entry never picks up stale coverage.
        std::vector<std::uint8_t> zero(static_cast<std::size_t>(ATLAS_PAGE_SIZE) * ATLAS_PAGE_SIZE, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, ATLAS_PAGE_SIZE, ATLAS_PAGE_SIZE, 0, GL_RED, GL_UNSIGNED_BYTE,
                     zero.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        pages_.push_back(t);
        shelf_x_ = 1;
        shelf_y_ = 1;
        shelf_h_ = 0;
    }

    std::vector<GLuint> pages_;
    std::unordered_map<std::uint64_t, Entry> glyphs_;
    std::unordered_map<std::string, Entry> icons_;
    int shelf_x_ = 0, shelf_y_ = 0, shelf_h_ = 0;
};

// One texture per image element key, re-uploaded only when the image id changes.
struct ImageTexture {
    GLuint texture = 0;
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
        glGenBuffers(KIND_COUNT, data_buffers_);
        glGenTextures(KIND_COUNT, data_textures_);
        for (int k = 0; k < KIND_COUNT; ++k) {
            viewport_uniform_[k] = glGetUniformLocation(programs_[k], "u_viewport");
            base_uniform_[k] = glGetUniformLocation(programs_[k], "u_base");
            glUseProgram(programs_[k]);
            const GLint sampler = glGetUniformLocation(programs_[k], k == 2 ? "u_atlas" : "u_image");
            if (sampler >= 0) glUniform1i(sampler, 0);
            glUniform1i(glGetUniformLocation(programs_[k], "u_data"), 1);
            glBindBuffer(GL_TEXTURE_BUFFER, data_buffers_[k]);
            glBufferData(GL_TEXTURE_BUFFER, 16, nullptr, GL_STREAM_DRAW);
            glBindTexture(GL_TEXTURE_BUFFER, data_textures_[k]);
            glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, data_buffers_[k]);
        }
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture_size_);
        GLint max_texels = 65536;
        glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &max_texels);
        max_texels_ = std::max<GLint>(max_texels, 65536);
        // No vertex attributes: the vertex array only holds the index buffer, two triangles
        // per primitive over its four corners.
        glGenVertexArrays(1, &vao_);
        glBindVertexArray(vao_);
        std::vector<GLuint> indices;
        indices.reserve(static_cast<std::size_t>(MAX_PER_DRAW) * 6);
        for (GLuint p = 0; p < static_cast<GLuint>(MAX_PER_DRAW); ++p) {
            indices.insert(indices.end(), {4 * p, 4 * p + 1, 4 * p + 2, 4 * p + 2, 4 * p + 1, 4 * p + 3});
        }
        glGenBuffers(1, &index_buffer_);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer_);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(GLuint)), indices.data(),
                     GL_STATIC_DRAW);
        glBindVertexArray(0);
    }

    ~GlRenderer() override {
        for (auto& [key, t] : textures_) glDeleteTextures(1, &t.texture);
        glDeleteTextures(KIND_COUNT, data_textures_);
        glDeleteBuffers(KIND_COUNT, data_buffers_);
        glDeleteVertexArrays(1, &vao_);
        glDeleteBuffers(1, &index_buffer_);
        for (GLuint p : programs_) glDeleteProgram(p);
    }

    void draw(const Scene& scene, int width, int height, float scale) override {
        ++frame_;
        stats_.frames = frame_;
        stats_.draw_calls = 0;
        stats_.instances = 0;
        scale_ = scale > 0 ? scale : 1.0f;
        atlas_.begin_frame();
        for (auto& d : data_) d.clear();
        batches_.clear();

        for (const auto& primitive : scene.primitives) {
            std::visit([&](const auto& p) { add(p); }, primitive);
        }

        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, width, height);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_FRAMEBUFFER_SRGB);
        const Rgba& c = scene.clear_color;
        glClearColor(c.r * c.a, c.g * c.a, c.b * c.a, c.a);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);

        // One vertex pipeline run per batch: the primitives' data sits in a buffer texture and
        // each primitive is four indexed vertices whose shader fetches it (Mesa's software GL
        // runs its whole vertex pipeline once per instance, so hardware instancing costs far
        // more there).
        bool whole[KIND_COUNT]{};
        for (int k = 0; k < KIND_COUNT; ++k) {
            if (data_[k].empty()) continue;
            glUseProgram(programs_[k]);
            glUniform2f(viewport_uniform_[k], static_cast<float>(width), static_cast<float>(height));
            whole[k] = data_[k].size() / 4 <= static_cast<std::size_t>(max_texels_);
            if (whole[k]) upload_data(k, 0, data_[k].size() / 4);
        }
        glBindVertexArray(vao_);
        int current = -1;
        for (const Batch& batch : batches_) {
            const int k = static_cast<int>(batch.kind);
            if (k != current) {
                glUseProgram(programs_[k]);
                glActiveTexture(GL_TEXTURE1);
                glBindTexture(GL_TEXTURE_BUFFER, data_textures_[k]);
                glActiveTexture(GL_TEXTURE0);
                current = k;
            }
            if (batch.texture) glBindTexture(GL_TEXTURE_2D, batch.texture);
            const auto stride = static_cast<std::size_t>(KIND_VEC4S[k]);
            // Slices of at most MAX_PER_DRAW primitives (the index buffer's length), and, when
            // the data is more than one buffer texture holds, uploaded slice by slice.
            const int slice =
                whole[k] ? MAX_PER_DRAW
                         : std::min(MAX_PER_DRAW, static_cast<int>(static_cast<std::size_t>(max_texels_) / stride));
            for (int first = batch.first; first < batch.first + batch.count; first += slice) {
                const int n = std::min(slice, batch.first + batch.count - first);
                if (!whole[k])
                    upload_data(k, static_cast<std::size_t>(first) * stride, static_cast<std::size_t>(n) * stride);
                glUniform1i(base_uniform_[k], whole[k] ? first : 0);
                glDrawElements(GL_TRIANGLES, n * 6, GL_UNSIGNED_INT, nullptr);
                ++stats_.draw_calls;
            }
            stats_.instances += static_cast<std::uint64_t>(batch.count);
        }
        glBindVertexArray(0);

        // Textures of keys that this frame did not draw are released now that it is done.
        for (auto it = textures_.begin(); it != textures_.end();) {
            if (it->second.last_frame != frame_) {
                glDeleteTextures(1, &it->second.texture);
                it = textures_.erase(it);
            } else {
                ++it;
            }
        }
        stats_.live_image_textures = textures_.size();
        stats_.atlas_pages = atlas_.pages();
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
    // Puts `texels` vec4s of kind k's data, from texel `first` on, into its buffer texture.
    void upload_data(int k, std::size_t first, std::size_t texels) {
        glBindBuffer(GL_TEXTURE_BUFFER, data_buffers_[k]);
        glBufferData(GL_TEXTURE_BUFFER, static_cast<GLsizeiptr>(texels * 16), data_[k].data() + first * 4,
                     GL_STREAM_DRAW);
    }

    // Appends one primitive of a kind (its clip, then its data) and extends or starts the batch.
    void push(Kind kind, GLuint texture, const float* clip, std::initializer_list<std::array<float, 4>> data) {
        auto& out = data_[static_cast<int>(kind)];
        const int index =
            static_cast<int>(out.size() / (static_cast<std::size_t>(KIND_VEC4S[static_cast<int>(kind)]) * 4));
        out.insert(out.end(), clip, clip + CLIP_VEC4S * 4);
        for (const auto& v : data) out.insert(out.end(), v.begin(), v.end());
        if (!batches_.empty() && batches_.back().kind == kind && batches_.back().texture == texture) {
            ++batches_.back().count;
        } else {
            batches_.push_back({kind, index, 1, texture});
        }
    }

    std::array<float, 4> rect(const Bounds& b) const {
        return {b.left() * scale_, b.top() * scale_, b.right() * scale_, b.bottom() * scale_};
    }
    std::array<float, 4> corners(const Corners& r) const {
        return {r.top_left * scale_, r.top_right * scale_, r.bottom_right * scale_, r.bottom_left * scale_};
    }

    // The clip in physical px; false when nothing of it is visible.
    bool clip_data(const Clip& clip, float* out) const {
        const auto r = rect(clip.rect);
        if (r[2] <= r[0] || r[3] <= r[1]) return false;
        std::memcpy(out, r.data(), sizeof r);
        for (int m = 0; m < Clip::MAX_ROUNDED_MASKS; ++m) {
            float* b = out + 4 + m * 8;
            if (m < std::min(clip.rounded_count, Clip::MAX_ROUNDED_MASKS)) {
                const ContentMask& mask = clip.rounded[m];
                const auto mb = rect(mask.bounds);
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

    static std::array<float, 4> color(const Rgba& c) { return {c.r, c.g, c.b, c.a}; }

    void add(const Quad& q) {
        if (q.bounds.empty()) return;
        const bool has_border = !q.border_widths.is_zero() && !q.border_color.is_transparent();
        if (q.background.is_transparent() && !has_border) return;
        float clip[CLIP_VEC4S * 4];
        if (!clip_data(q.clip, clip)) return;
        const Edges w = has_border ? q.border_widths : Edges{};
        push(Kind::Quad, 0, clip,
             {rect(q.bounds),
              color(q.background),
              color(q.border_color),
              {w.top * scale_, w.right * scale_, w.bottom * scale_, w.left * scale_},
              corners(clamp_radii(q.radii, q.bounds.size.width, q.bounds.size.height))});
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
            pixels = files_.get(std::get<std::string>(image.source));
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
        upload(tex, *pixels);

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
        push(Kind::Image, tex.texture, clip,
             {rect(dest), uv, rect(b), corners(clamp_radii(image.radii, b.size.width, b.size.height))});
    }

    void upload(ImageTexture& tex, const PixelImage& pixels) {
        if (tex.texture && tex.image_id == pixels.id && tex.width == pixels.width && tex.height == pixels.height)
            return;
        const bool fresh = tex.texture == 0;
        if (fresh) {
            glGenTextures(1, &tex.texture);
            glBindTexture(GL_TEXTURE_2D, tex.texture);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            // The BGRA bytes go in unchanged and the texture's swizzle reads them as BGRA. (A
            // GL_BGRA upload made Mesa convert every pixel on the UI thread: twice the cost.)
            const GLint swizzle[4] = {GL_BLUE, GL_GREEN, GL_RED, GL_ALPHA};
            glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
        } else {
            glBindTexture(GL_TEXTURE_2D, tex.texture);
        }
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        // Straight from the frame's own buffer: one copy, into the texture, byte for byte.
        if (fresh || tex.width != pixels.width || tex.height != pixels.height) {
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
    }

    RendererResources resources_;
    FontTextSystem* fonts_;
    ImageFileCache files_;
    GLuint programs_[KIND_COUNT]{};
    GLint viewport_uniform_[KIND_COUNT]{};
    GLint base_uniform_[KIND_COUNT]{};
    GLuint data_buffers_[KIND_COUNT]{};
    GLuint data_textures_[KIND_COUNT]{};
    GLuint vao_ = 0;
    GLuint index_buffer_ = 0;
    GLint max_texels_ = 65536;
    GLint max_texture_size_ = 8192;
    std::unordered_set<std::uint64_t> too_large_;  // image ids already reported
    std::vector<float> data_[KIND_COUNT];
    std::vector<Batch> batches_;
    MonoAtlas atlas_;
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
