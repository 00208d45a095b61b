// The platform decoder's own logic against a scripted transform: type negotiation, strides,
// stream changes, refused input and configuration changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "tesk-video/convert.hpp"
#include "tesk-video/media_foundation.hpp"

namespace tesk::video {
namespace {

namespace pd = platform::decoder;

// One scripted answer of process_output. The kind decides which of the other fields are read.
struct Output {
    enum Kind { Picture, StreamChange, Error, LentPlanes } kind = Picture;
    std::vector<std::uint8_t> bytes;  // NV12 written into the sample, or the lent planar picture
    // These replace the script's list of types when a StreamChange is handed out.
    std::vector<pd::MediaType> new_types;
    std::uint32_t code = pd::CODE_FAIL;
    // Where the planes of a lent planar picture lie in bytes.
    std::size_t u_offset = 0, v_offset = 0, y_stride = 0, c_stride = 0;
};

// The upper fields steer the fake transform and the lower ones record what was asked of it. Test
// and transform share the script, so it can still be read after the decoder is destroyed.
struct Script {
    std::vector<pd::MediaType> types;
    // No test here sets this, so the decoder gets no buffer size from the transform and must
    // provide enough room itself.
    std::uint32_t stream_info_size = 0;
    int refuse_inputs = 0;
    std::deque<Output> outputs;  // handed out by process_output; then "needs more input"
    std::optional<pd::PlatformError> input_type_error;

    // What the decoder did.
    std::optional<pd::MediaType> input_type;
    std::vector<pd::MediaType> set_outputs;
    std::vector<std::vector<std::uint8_t>> inputs;
    std::vector<pd::Message> messages;
    // Weak pointers, so that the record does not keep a picture alive. One has expired once the
    // decoder has let go of its sample.
    std::vector<std::weak_ptr<const void>> lent;  // every picture lent
};

class FakeTransform final : public pd::DecoderTransform {
public:
    explicit FakeTransform(std::shared_ptr<Script> s) : s_(std::move(s)) {}
    pd::Result<void> set_attribute(pd::Attribute, std::uint32_t) override { return {}; }
    pd::Result<void> set_input_type(const pd::MediaType& t) override {
        if (s_->input_type_error) return std::unexpected(*s_->input_type_error);
        s_->input_type = t;
        return {};
    }
    pd::Result<pd::MediaType> output_available_type(std::uint32_t i) override {
        // The decoder walks the list by index, and this code marks its end.
        if (i >= s_->types.size()) return std::unexpected(pd::PlatformError{pd::CODE_NO_MORE_TYPES, ""});
        return s_->types[i];
    }
    pd::Result<void> set_output_type(const pd::MediaType& t) override {
        s_->set_outputs.push_back(t);
        return {};
    }
    pd::Result<pd::OutputStreamInfo> output_stream_info() override {
        return pd::OutputStreamInfo{s_->stream_info_size};
    }
    pd::Result<void> process_message(pd::Message m) override {
        s_->messages.push_back(m);
        return {};
    }
    pd::Result<void> process_input(const pd::Sample& sample) override {
        // A refused input is counted down but not recorded, so inputs holds only what was
        // accepted.
        if (s_->refuse_inputs > 0) {
            --s_->refuse_inputs;
            return std::unexpected(pd::PlatformError{pd::CODE_NOT_ACCEPTING, "not accepting"});
        }
        // The buffer may be longer than the packet, so only the first current_length bytes are
        // recorded.
        s_->inputs.emplace_back(sample.buffer.begin(), sample.buffer.begin() + sample.current_length);
        return {};
    }
    pd::Result<bool> process_output(pd::Sample& sample) override {
        // An empty queue is the normal end of a pull and not a failure.
        if (s_->outputs.empty()) return std::unexpected(pd::PlatformError{pd::CODE_NEED_MORE_INPUT, ""});
        Output o = std::move(s_->outputs.front());
        s_->outputs.pop_front();
        switch (o.kind) {
            case Output::Picture:
                EXPECT_LE(o.bytes.size(), sample.buffer.size());
                std::copy(o.bytes.begin(), o.bytes.end(), sample.buffer.begin());
                // The length is that of the scripted bytes, even when they are fewer than a whole
                // picture; the short buffer test depends on this.
                sample.current_length = o.bytes.size();
                return true;
            case Output::LentPlanes: {
                // The bytes move into shared ownership before any pointer into them is taken.
                // After this block the sample holds the only strong reference, which is what the
                // tests on returned pictures observe.
                auto owned = std::make_shared<std::vector<std::uint8_t>>(std::move(o.bytes));
                const std::uint8_t* base = owned->data();
                sample.lent = std::span<const std::uint8_t>(*owned);
                sample.lent_owner = owned;
                s_->lent.push_back(owned);
                sample.lent_planes =
                    pd::LentPlanes{base, base + o.u_offset, base + o.v_offset, o.y_stride, o.c_stride, o.c_stride};
                sample.current_length = sample.lent.size();
                return true;
            }
            case Output::StreamChange:
                // The new types have to be in place before the error is returned, because the
                // decoder then asks for the list again.
                s_->types = o.new_types;
                return std::unexpected(pd::PlatformError{pd::CODE_STREAM_CHANGE, ""});
            case Output::Error:
                break;
        }
        return std::unexpected(pd::PlatformError{o.code, "output failed"});
    }

private:
    std::shared_ptr<Script> s_;
};

// Hands out one scripted transform per activation, the last one again when they run out.
class FakeProvider final : public pd::TransformProvider {
public:
    // Must hold at least one script before an activation, since the index is limited to size() -
    // 1. Fixture adds the first one.
    std::vector<std::shared_ptr<Script>> scripts;
    int activations = 0;
    bool none_registered = false;
    bool activation_fails = false;

    pd::Result<void> startup() override { return {}; }
    pd::Result<std::vector<std::unique_ptr<pd::DecoderActivation>>> enumerate(pd::Subtype) override {
        std::vector<std::unique_ptr<pd::DecoderActivation>> list;
        if (!none_registered) list.push_back(std::make_unique<Activation>(this));
        return list;
    }

private:
    struct Activation final : pd::DecoderActivation {
        explicit Activation(FakeProvider* p) : p(p) {}
        pd::Result<std::unique_ptr<pd::DecoderTransform>> activate() override {
            // Fails before the counter is raised, so activations counts only the successful ones.
            if (p->activation_fails) return std::unexpected(pd::PlatformError{pd::CODE_FAIL, "no"});
            const auto i = std::min<std::size_t>(p->activations++, p->scripts.size() - 1);
            return std::make_unique<FakeTransform>(p->scripts[i]);
        }
        // A plain pointer, so the provider must outlive its activations.
        FakeProvider* p;
    };
};

// Without an area or a stride the type leaves them unstated, and the decoder has to do without
// them.
pd::MediaType nv12_type(std::uint32_t w, std::uint32_t h, std::optional<pd::VideoArea> area = {},
                        std::optional<std::int32_t> stride = {}) {
    pd::MediaType t;
    t.subtype = pd::Subtype::Nv12;
    t.frame_size = pd::FrameSize{w, h};
    t.minimum_display_aperture = area;
    t.default_stride = stride;
    return t;
}

// Any subtype except NV12 will do: the decoder is expected to pass over this type.
pd::MediaType other_type() {
    pd::MediaType t;
    t.subtype = pd::Subtype::Iyuv;
    return t;
}

// A flat NV12 picture: every luma sample `luma`, every chroma pair (u, v).
std::vector<std::uint8_t> flat_nv12(std::size_t stride, std::size_t rows, std::uint8_t luma, std::uint8_t u = 128,
                                    std::uint8_t v = 128) {
    // Luma takes stride x rows bytes and the chroma pairs half as much again: 16 x 16 gives 256 +
    // 128 = 384.
    std::vector<std::uint8_t> b(stride * rows * 3 / 2, luma);
    for (std::size_t i = stride * rows; i + 1 < b.size(); i += 2) {
        b[i] = u;
        b[i + 1] = v;
    }
    return b;
}

Output picture(std::vector<std::uint8_t> bytes) {
    return Output{Output::Picture, std::move(bytes), {}, 0};
}

// Provides one script, which a test fills with types before it calls create(), because the decoder
// negotiates while it is being created. The scripts for later activations are pushed after it.
struct Fixture {
    std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
    std::shared_ptr<Script> script = std::make_shared<Script>();
    Fixture() { provider->scripts.push_back(script); }
    std::unique_ptr<MediaFoundationDecoder> create(std::optional<SizeHint> hint = SizeHint{320, 240}) {
        auto d = MediaFoundationDecoder::create(0, hint, provider);
        EXPECT_TRUE(d) << (d ? "" : d.error().to_string());
        return d ? std::move(*d) : nullptr;
    }
};

// The two configurations differ in their payload, so sending the second counts as a change. The
// fake transform only records its input, so none of these packets has to hold a real picture.
const std::vector<std::uint8_t> CONFIG = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3};
const std::vector<std::uint8_t> CONFIG2 = {0, 0, 0, 1, 0x67, 9, 9, 0, 0, 0, 1, 0x68, 4};
const std::vector<std::uint8_t> KEY = {0, 0, 0, 1, 0x65, 0xAA};
const std::vector<std::uint8_t> DELTA = {0, 0, 0, 1, 0x41, 0xBB};

std::vector<std::uint8_t> concat(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    auto r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

TEST(MediaFoundationDecoder, CreationSetsUpTheTransform) {
    Fixture f;
    // The unsuitable type comes first, so the decoder must look further than index 0.
    f.script->types = {other_type(), nv12_type(320, 240)};
    auto d = f.create();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->name(), "Media Foundation (H.264 HW Low-Latency)");
    ASSERT_TRUE(f.script->input_type);
    EXPECT_EQ(f.script->input_type->subtype, pd::Subtype::H264);
    EXPECT_EQ(f.script->input_type->frame_size->width, 320u);
    ASSERT_EQ(f.script->set_outputs.size(), 1u);
    EXPECT_EQ(f.script->set_outputs[0].subtype, pd::Subtype::Nv12);
    // Both messages are sent during creation, in this order, before any packet.
    EXPECT_EQ(f.script->messages, (std::vector{pd::Message::NotifyBeginStreaming, pd::Message::NotifyStartOfStream}));
    // Destroying the decoder must flush the transform. The fixture still holds the script, so the
    // message can be read.
    d.reset();
    EXPECT_EQ(f.script->messages.back(), pd::Message::CommandFlush);
    auto hevc = MediaFoundationDecoder::create(1, SizeHint{320, 240}, f.provider);
    ASSERT_TRUE(hevc);
    EXPECT_EQ((*hevc)->name(), "Media Foundation (H.265/HEVC HW Low-Latency)");
}

TEST(MediaFoundationDecoder, CreationFailuresNameTheirStep) {
    Fixture f;
    // The provider then returns an empty list, which is not an error in itself; the decoder has to
    // turn it into one. Each switch is set back before the next, so only one step fails at a time.
    f.provider->none_registered = true;
    auto none = MediaFoundationDecoder::create(1, SizeHint{320, 240}, f.provider);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(),
              "failed to initialize video decoder (MediaFoundation): No Windows Media Foundation decoder "
              "installed for this codec (install HEVC Video Extensions for H.265)");
    f.provider->none_registered = false;
    f.provider->activation_fails = true;
    EXPECT_EQ(MediaFoundationDecoder::create(0, SizeHint{320, 240}, f.provider).error().to_string(),
              "failed to initialize video decoder (MediaFoundation): Failed to activate video decoder MFT");
    f.provider->activation_fails = false;
    f.script->input_type_error = pd::PlatformError{pd::CODE_INVALID_MEDIA_TYPE, "bad type"};
    EXPECT_EQ(MediaFoundationDecoder::create(0, SizeHint{320, 240}, f.provider).error().to_string(),
              "failed to initialize video decoder (MediaFoundation): SetInputType: bad type (0xC00D36B4)");
}

TEST(MediaFoundationDecoder, ConfigurationIsStoredAndPrependedToKeyframes) {
    Fixture f;
    f.script->types = {nv12_type(320, 240)};
    auto d = f.create();
    auto r = d->decode(CONFIG, true, false);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    // A new decoder gets the configuration in front of its first keyframe, so the transform has
    // seen nothing yet.
    EXPECT_TRUE(f.script->inputs.empty());        // never sent by itself
    ASSERT_TRUE(d->decode(CONFIG, true, false));  // the same bytes again: nothing changes
    EXPECT_EQ(f.provider->activations, 1);
    ASSERT_TRUE(d->decode(KEY, false, true));
    ASSERT_TRUE(d->decode(DELTA, false, false));
    ASSERT_EQ(f.script->inputs.size(), 2u);
    EXPECT_EQ(f.script->inputs[0], concat(CONFIG, KEY));
    // A packet that is not a keyframe goes in unchanged.
    EXPECT_EQ(f.script->inputs[1], DELTA);
}

TEST(MediaFoundationDecoder, ChangedConfigurationReplacesTheTransformWithoutCropping) {
    Fixture f;
    f.script->types = {nv12_type(320, 240)};
    auto second = std::make_shared<Script>();
    // The hint given at creation was 320 x 240. If it were still applied to the new transform, the
    // picture would be cut to that size.
    second->types = {nv12_type(480, 272)};  // not a turn: the new stream is 480 × 272
    f.provider->scripts.push_back(second);
    auto d = f.create();
    ASSERT_TRUE(d->decode(CONFIG, true, false));
    auto r = d->decode(CONFIG2, true, false);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_EQ(f.provider->activations, 2);
    EXPECT_EQ(f.script->messages.back(), pd::Message::CommandFlush);  // the old one is flushed
    // The new size is known as soon as the transform is replaced, before any picture has come out.
    EXPECT_EQ(d->geometry().width, 480u);
    EXPECT_EQ(d->geometry().height, 272u);
    second->outputs.push_back(picture(flat_nv12(480, 272, 100)));
    auto frame = d->decode(KEY, false, true);
    ASSERT_TRUE(frame && *frame);
    EXPECT_EQ((*frame)->width, 480u);
    EXPECT_EQ((*frame)->height, 272u);
    // The new transform has seen none of the old stream, so it must get the new configuration with
    // its first keyframe.
    EXPECT_EQ(second->inputs.at(0), concat(CONFIG2, KEY));
}

TEST(MediaFoundationDecoder, FailedRecreationKeepsTheTransformButTakesTheNewConfiguration) {
    Fixture f;
    f.script->types = {nv12_type(320, 240)};
    auto d = f.create();
    ASSERT_TRUE(d->decode(CONFIG, true, false));
    // Set only after creation, so that the first activation succeeds and just the replacement
    // fails.
    f.provider->activation_fails = true;
    auto r = d->decode(CONFIG2, true, false);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_FALSE(*r);
    EXPECT_EQ(f.provider->activations, 1);
    ASSERT_TRUE(d->decode(KEY, false, true));
    ASSERT_EQ(f.script->inputs.size(), 1u);
    // The packet reached the first script, so the old transform is still in use, but with the new
    // configuration in front.
    EXPECT_EQ(f.script->inputs[0], concat(CONFIG2, KEY));
}

TEST(MediaFoundationDecoder, BuiltNv12TypeWhenNoneIsOffered) {
    Fixture f;
    // With no NV12 type on the list, the decoder has to build one from the size hint.
    f.script->types = {other_type()};
    auto d = f.create(SizeHint{320, 240});
    ASSERT_EQ(f.script->set_outputs.size(), 1u);
    EXPECT_EQ(f.script->set_outputs[0].subtype, pd::Subtype::Nv12);
    EXPECT_EQ(f.script->set_outputs[0].frame_size->width, 320u);
    EXPECT_EQ(f.script->set_outputs[0].frame_size->height, 240u);
    // The built type states no stride, so it equals the width.
    EXPECT_EQ(d->geometry().stride, 320u);
    // A stream change with still no NV12 type: the default size.
    f.script->outputs.push_back(Output{Output::StreamChange, {}, {other_type()}, 0});
    // The stream change and this picture are pulled in the same call. The picture fills the
    // default 640 x 480 exactly, with 460,800 bytes of NV12.
    f.script->outputs.push_back(picture(flat_nv12(640, 480, 50)));
    auto frame = d->decode(DELTA, false, false);
    ASSERT_TRUE(frame && *frame) << (frame ? "" : frame.error().to_string());
    EXPECT_EQ((*frame)->width, 640u);
    EXPECT_EQ((*frame)->height, 480u);
}

TEST(MediaFoundationDecoder, DisplayApertureCropsTheCodedPicture) {
    Fixture f;
    f.script->types = {nv12_type(1920, 1088, pd::VideoArea{0, 0, 1920, 1080})};
    auto d = f.create(SizeHint{1920, 1080});
    // The chroma plane starts after all 1,088 coded rows, at byte 2,088,960. Counting only the
    // 1,080 visible rows would start it at 2,073,600, inside the luma.
    EXPECT_EQ(d->geometry().plane_rows, 1088u);
    // Chroma rows carry their own row number as U, so a wrong plane start shows.
    std::vector<std::uint8_t> nv12 = flat_nv12(1920, 1088, 120);
    for (std::size_t j = 0; j < 544; ++j) {
        for (std::size_t x = 0; x < 1920; x += 2) nv12[1920 * 1088 + j * 1920 + x] = static_cast<std::uint8_t>(j);
    }
    f.script->outputs.push_back(picture(nv12));
    auto frame = d->decode(DELTA, false, false);
    ASSERT_TRUE(frame && *frame);
    EXPECT_EQ((*frame)->width, 1920u);
    EXPECT_EQ((*frame)->height, 1080u);
    EXPECT_EQ((*frame)->pixels, nv12_to_bgra(nv12, 1920, 1088, 1920, 1080));
    // Picture row 1079 uses chroma row 539, whose U value is stored in one byte: 539 & 0xFF is 27.
    const std::uint32_t last = yuv_to_bgra_pixel(120, 539 & 0xFF, 128);
    std::uint32_t got;
    std::memcpy(&got, &(*frame)->pixels[(1079u * 1920 + 5) * 4], 4);
    EXPECT_EQ(got, last);
}

TEST(MediaFoundationDecoder, BottomUpPictureIsNotShownUpsideDown) {
    Fixture f;
    // The size of the stride, 32, is the distance between rows, and its minus sign says that they
    // are stored from the bottom up.
    f.script->types = {nv12_type(16, 16, {}, -32)};
    auto d = f.create(SizeHint{16, 16});
    EXPECT_EQ(d->geometry().stride, 32u);
    EXPECT_TRUE(d->geometry().bottom_up);
    // Top picture row is white, stored last in the luma plane.
    std::vector<std::uint8_t> nv12 = flat_nv12(32, 16, 16);
    // Row 15 in memory gets luma 235, which is white; the other rows keep 16, which is black.
    std::fill_n(nv12.begin() + 15 * 32, 32, 235);
    f.script->outputs.push_back(picture(nv12));
    auto frame = d->decode(DELTA, false, false);
    ASSERT_TRUE(frame && *frame);
    EXPECT_EQ((*frame)->pixels[0], 255);            // top-left white
    EXPECT_EQ((*frame)->pixels[(15 * 16) * 4], 0);  // bottom-left black
}

// A planar picture lent as three planes with their own strides, a gap before the U plane.
Output lent_i420(std::size_t width, std::size_t rows, std::size_t y_stride, std::size_t c_stride, std::size_t gap) {
    Output o{Output::LentPlanes, {}, {}, 0};
    // An odd number of rows rounds up, so that the last luma row has chroma too.
    const std::size_t y_size = y_stride * rows, c_size = c_stride * ((rows + 1) / 2);
    o.bytes.resize(y_size + gap + 2 * c_size);
    // Luma changes along x and y, so a wrong stride or row shows. For 40 x 32 the largest value is
    // 16 + 39 + 93 = 148, so nothing wraps.
    for (std::size_t y = 0; y < rows; ++y)
        for (std::size_t x = 0; x < width; ++x) o.bytes[y * y_stride + x] = static_cast<std::uint8_t>(16 + x + 3 * y);
    // U lies in 90 to 96 and V in 166 to 170, so swapped planes give other colours.
    for (std::size_t i = 0; i < c_size; ++i) {
        o.bytes[y_size + gap + i] = static_cast<std::uint8_t>(90 + i % 7);
        o.bytes[y_size + gap + c_size + i] = static_cast<std::uint8_t>(170 - i % 5);
    }
    o.u_offset = y_size + gap;
    o.v_offset = y_size + gap + c_size;
    o.y_stride = y_stride;
    o.c_stride = c_stride;
    return o;
}

TEST(MediaFoundationDecoder, LentPlanarPictureIsConvertedFromItsPlanes) {
    Fixture f;
    f.script->types = {nv12_type(48, 32, pd::VideoArea{0, 0, 40, 30}, 64)};
    auto d = f.create(SizeHint{40, 30});
    Output o = lent_i420(40, 32, 64, 48, 100);
    // A copy for the check below, as the picture itself is moved into the script.
    const std::vector<std::uint8_t> bytes = o.bytes;
    // With the gap of 100 bytes, U starts at 2,148 and V at 2,916. A decoder that worked out the U
    // plane from stride x rows would land on 2,048 instead.
    const std::size_t u = 64 * 32 + 100, v = u + 48 * 16;
    f.script->outputs.push_back(std::move(o));
    auto frame = d->decode(DELTA, false, false);
    ASSERT_TRUE(frame && *frame) << (frame ? "" : frame.error().to_string());
    EXPECT_EQ((*frame)->width, 40u);
    EXPECT_EQ((*frame)->height, 30u);
    EXPECT_EQ((*frame)->pixels, i420_to_bgra(bytes.data(), bytes.data() + u, bytes.data() + v, 64, 48, 48, 40, 30));
}

// The transform gets its pictures back once they are converted or dropped, also when one pull
// gives several: it then decodes into memory that is still in the caches.
TEST(MediaFoundationDecoder, LentPicturesGoBackOnceConverted) {
    Fixture f;
    f.script->types = {nv12_type(48, 32, pd::VideoArea{0, 0, 40, 30}, 64)};
    auto d = f.create(SizeHint{40, 30});
    auto all_back = [&] {
        // all_of is true for an empty list, which is why the number of lent pictures is checked as
        // well.
        return std::all_of(f.script->lent.begin(), f.script->lent.end(), [](const auto& w) { return w.expired(); });
    };
    f.script->outputs.push_back(lent_i420(40, 32, 64, 48, 0));
    auto frame = d->decode(DELTA, false, false);
    ASSERT_TRUE(frame && *frame);
    EXPECT_EQ(f.script->lent.size(), 1u);
    EXPECT_TRUE(all_back());
    f.script->outputs.push_back(lent_i420(40, 32, 64, 48, 0));
    // Both pictures come out in one pull and only the newer is returned, so the older one must be
    // let go without being converted.
    f.script->outputs.push_back(lent_i420(40, 32, 64, 48, 0));
    frame = d->decode(DELTA, false, false);
    ASSERT_TRUE(frame && *frame);
    EXPECT_EQ(f.script->lent.size(), 3u);
    EXPECT_TRUE(all_back());
    f.script->outputs.push_back(lent_i420(40, 32, 64, 48, 0));
    ASSERT_TRUE(d->decode_discard(DELTA, false, false));
    EXPECT_EQ(f.script->lent.size(), 4u);
    EXPECT_TRUE(all_back());
}

TEST(MediaFoundationDecoder, LentPlanesOutsideTheirMemoryAreAnError) {
    Fixture f;
    f.script->types = {nv12_type(48, 32, pd::VideoArea{0, 0, 40, 30}, 64)};
    auto d = f.create(SizeHint{40, 30});
    Output o = lent_i420(40, 32, 64, 48, 0);
    // The whole picture has 3,584 bytes and 3,496 remain. The 30 visible rows need 15 chroma rows,
    // and the last V row starts at 3,488 and needs 20 bytes, but only 8 are left. Cutting just 48
    // would remove a row that is never shown.
    o.bytes.resize(o.bytes.size() - 48 - 40);  // the last V row needed is cut short
    f.script->outputs.push_back(std::move(o));
    auto r = d->decode(DELTA, false, false);
    ASSERT_FALSE(r);
    EXPECT_TRUE(std::holds_alternative<VideoDecoderError::Decode>(r.error().value));
    // Rows 40 wide overlap at a stride of 32, but the content does not matter here, and the chroma
    // planes behind the luma leave room for the end of the last row.
    Output narrow = lent_i420(40, 32, 32, 48, 0);  // a luma stride below the width
    f.script->outputs.push_back(std::move(narrow));
    EXPECT_FALSE(d->decode(DELTA, false, false));
    f.script->outputs.push_back(lent_i420(40, 32, 64, 48, 0));  // still usable
    auto ok = d->decode(DELTA, false, false);
    ASSERT_TRUE(ok && *ok);
}

TEST(MediaFoundationDecoder, ShortOutputBufferIsAnErrorNotABlankPicture) {
    Fixture f;
    f.script->types = {nv12_type(64, 64)};
    auto d = f.create(SizeHint{64, 64});
    auto nv12 = flat_nv12(64, 64, 90);
    // 4,106 of the 6,144 bytes are there: all of the luma but hardly any chroma. A check of the
    // luma alone would let this through.
    nv12.resize(64 * 64 + 10);
    f.script->outputs.push_back(picture(nv12));
    auto r = d->decode(DELTA, false, false);
    ASSERT_FALSE(r);
    EXPECT_TRUE(std::holds_alternative<VideoDecoderError::Decode>(r.error().value));
    f.script->outputs.push_back(picture(flat_nv12(64, 64, 90)));  // still usable
    auto ok = d->decode(DELTA, false, false);
    ASSERT_TRUE(ok && *ok);
}

TEST(MediaFoundationDecoder, SeveralPicturesYieldOnlyTheNewest) {
    Fixture f;
    f.script->types = {nv12_type(16, 16)};
    auto d = f.create(SizeHint{16, 16});
    f.script->outputs.push_back(picture(flat_nv12(16, 16, 30)));
    f.script->outputs.push_back(picture(flat_nv12(16, 16, 60)));
    f.script->outputs.push_back(picture(flat_nv12(16, 16, 200)));
    auto frame = d->decode(DELTA, false, false);
    ASSERT_TRUE(frame && *frame);
    // Three different luma values tell the pictures apart; 200 is the last one queued.
    EXPECT_EQ((*frame)->pixels, nv12_to_bgra(flat_nv12(16, 16, 200), 16, 16, 16, 16));
    // Discarded pictures never come back late.
    f.script->outputs.push_back(picture(flat_nv12(16, 16, 70)));
    // The discard must pull the picture out and drop it. Left in the transform, it would be
    // returned by the next decode.
    ASSERT_TRUE(d->decode_discard(DELTA, false, false));
    auto none = d->decode(DELTA, false, false);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST(MediaFoundationDecoder, PictureBeforeAStreamChangeKeepsItsLayout) {
    Fixture f;
    f.script->types = {nv12_type(16, 16)};
    auto d = f.create(SizeHint{16, 16});
    const auto small = flat_nv12(16, 16, 200, 90, 160);
    f.script->outputs.push_back(picture(small));
    // The change arrives in the same pull, right after the picture. If the picture were read with
    // the new 32 x 32 layout, its 384 bytes would be far too few.
    f.script->outputs.push_back(Output{Output::StreamChange, {}, {nv12_type(32, 32)}, 0});
    auto frame = d->decode(DELTA, false, false);
    ASSERT_TRUE(frame && *frame) << (frame ? "no picture" : frame.error().to_string());
    EXPECT_EQ((*frame)->width, 16u);
    EXPECT_EQ((*frame)->height, 16u);
    EXPECT_EQ((*frame)->pixels, nv12_to_bgra(small, 16, 16, 16, 16));
    // The change still takes effect in this call, although an earlier picture is returned.
    EXPECT_EQ(d->geometry().width, 32u);  // the next pictures use the new layout
}

TEST(MediaFoundationDecoder, RefusedInput) {
    Fixture f;
    f.script->types = {nv12_type(16, 16)};
    auto d = f.create(SizeHint{16, 16});
    // Refused twice while a picture is pending: that picture is the result.
    f.script->refuse_inputs = 2;
    // The packet itself is never accepted, but a picture in hand counts for more than the refusal.
    f.script->outputs.push_back(picture(flat_nv12(16, 16, 80)));
    auto frame = d->decode(DELTA, false, false);
    ASSERT_TRUE(frame && *frame);
    // Refused twice with nothing pending: the first refusal is the error.
    f.script->refuse_inputs = 2;
    auto err = d->decode(DELTA, false, false);
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().to_string(),
              "failed to decode video packet (MediaFoundation): ProcessInput: not accepting (0xC00D36B5)");
    // Refused once: the retry's picture.
    f.script->refuse_inputs = 1;
    // Scripted as the answer to the pull between the refusal and the retry. Without it that pull
    // would already take the picture, and the test would not show that the one after the retry is
    // returned.
    f.script->outputs.push_back(Output{Output::Error, {}, {}, pd::CODE_NEED_MORE_INPUT});
    f.script->outputs.push_back(picture(flat_nv12(16, 16, 90)));
    auto retried = d->decode(DELTA, false, false);
    ASSERT_TRUE(retried && *retried);
    // Three packets were offered in this test, but only the retry of the last one was accepted.
    EXPECT_EQ(f.script->inputs.size(), 1u);
}

TEST(MediaFoundationDecoder, OutputFailureWithoutPictureIsTheTransformsText) {
    Fixture f;
    f.script->types = {nv12_type(16, 16)};
    auto d = f.create(SizeHint{16, 16});
    // This code is neither a stream change nor a request for more input, so it must come back as
    // an error, with the transform's text in front of the code.
    f.script->outputs.push_back(Output{Output::Error, {}, {}, 0x80004005});
    auto r = d->decode(DELTA, false, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "failed to decode video packet (MediaFoundation): output failed (0x80004005)");
}

TEST(PlatformError, DisplaysMessageAndCode) {
    // A message of its own comes before the system's text, even for a code that has one.
    EXPECT_EQ((pd::PlatformError{0xC00D6D72, "need input"}.to_string()), "need input (0xC00D6D72)");
    EXPECT_EQ((pd::PlatformError{0x80004005, ""}.to_string()), "0x80004005");
    // A known code without a message of its own shows the system's text for it.
    EXPECT_EQ((pd::PlatformError{pd::CODE_NEED_MORE_INPUT, ""}.to_string()),
              "The transform cannot produce output until it gets more input samples. (0xC00D6D72)");
}

}  // namespace
}  // namespace tesk::video
