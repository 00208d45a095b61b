// The libavcodec-backed decoder transform driven directly, as a platform transform would be.
#include <gtest/gtest.h>

#include "tesk-platform/decoder/transform.hpp"
#include "tesk-video/tests/support/stream.hpp"

namespace tesk::platform::decoder {
namespace {

using tesk::video::testing::Codec;

// Leaves the output type unset, as the tests negotiate it themselves. The size is only a hint; the
// real one comes with the first decoded picture.
std::unique_ptr<DecoderTransform> open_h264(std::uint32_t w, std::uint32_t h) {
    auto list = system_transforms()->enumerate(Subtype::H264);
    EXPECT_TRUE(list && !list->empty());
    auto t = list->front()->activate();
    EXPECT_TRUE(t);
    MediaType in;
    in.subtype = Subtype::H264;
    in.frame_size = FrameSize{w, h};
    EXPECT_TRUE((*t)->set_input_type(in));
    return std::move(*t);
}

// process_input() copies the bytes, so the tests can pass a temporary sample.
std::shared_ptr<Sample> input(const std::vector<std::uint8_t>& bytes) {
    auto s = *create_sample(bytes.size());
    std::copy(bytes.begin(), bytes.end(), s->buffer.begin());
    s->current_length = bytes.size();
    return s;
}

TEST(AvDecoderTransform, NegotiatesDecodesAndSignalsChanges) {
    // A wrong size hint: the first picture announces a stream change with the real size.
    auto t = open_h264(640, 480);
    auto offered = t->output_available_type(0);
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->subtype, Subtype::Nv12);
    EXPECT_EQ(t->output_available_type(1).error().code, CODE_NO_MORE_TYPES);
    ASSERT_TRUE(t->set_output_type(*offered));

    const auto packets = video::testing::read_fixture("h264_202x118", Codec::H264);
    std::vector<std::uint8_t> first = packets[0].data;  // configuration, then the keyframe
    // Joined into one access unit, so that a single input already yields a picture.
    first.insert(first.end(), packets[1].data.begin(), packets[1].data.end());
    ASSERT_TRUE(t->process_input(*input(first)));
    // Ample for a 202x118 picture, so the failure below comes from the changed size and not from
    // the buffer.
    auto out = *create_sample(1 << 20);
    auto r = t->process_output(*out);
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().code, CODE_STREAM_CHANGE);
    // While the picture waits, no more input is taken.
    EXPECT_EQ(t->process_input(*input(packets[2].data)).error().code, CODE_NOT_ACCEPTING);

    // The picture that caused the change stays in the transform and comes out after the new
    // negotiation, without being sent again.
    auto renewed = t->output_available_type(0);
    ASSERT_TRUE(renewed);
    // 202x118 fills 13 by 8 macroblocks, which makes 208x128; the decoder's own buffers may be
    // larger still.
    EXPECT_GE(renewed->frame_size->width, 208u);  // whole macroblocks at least
    EXPECT_GE(renewed->frame_size->height, 128u);
    EXPECT_GE(static_cast<std::uint32_t>(*renewed->default_stride), renewed->frame_size->width);
    EXPECT_EQ(renewed->minimum_display_aperture->width, 202);
    EXPECT_EQ(renewed->minimum_display_aperture->height, 118);
    ASSERT_TRUE(t->set_output_type(*renewed));

    // The picture is lent in place as its three planes, whatever the sample's own buffer.
    auto small = *create_sample(16);
    // Sixteen bytes could not hold a copy, so success here shows that the picture was lent.
    auto got = t->process_output(*small);
    ASSERT_TRUE(got && *got) << (got ? "" : got.error().to_string());
    const std::size_t stride = static_cast<std::size_t>(*renewed->default_stride);
    const std::size_t rows = renewed->frame_size->height;
    ASSERT_TRUE(small->lent_planes);
    const LentPlanes& planes = *small->lent_planes;
    EXPECT_EQ(planes.y, small->data().data());
    EXPECT_EQ(planes.y_stride, stride);
    // Half of the 202 visible columns.
    EXPECT_GE(planes.u_stride, 101u);
    EXPECT_EQ(planes.u, planes.y + stride * rows);
    EXPECT_EQ(planes.v, planes.u + planes.u_stride * ((rows + 1) / 2));
    // At least, not exactly: the lent memory has spare bytes behind the V plane.
    EXPECT_GE(small->data().size(), stride * rows + 2 * planes.u_stride * ((rows + 1) / 2));
    EXPECT_EQ(t->process_output(*out).error().code, CODE_NEED_MORE_INPUT);

    // With the layout settled, the next picture comes out without another stream change.
    ASSERT_TRUE(t->process_input(*input(packets[2].data)));
    auto next = t->process_output(*out);
    ASSERT_TRUE(next && *next) << (next ? "" : next.error().to_string());

    ASSERT_TRUE(t->process_message(Message::CommandFlush));
    // A flush keeps the negotiated types, so the answer is "needs more input" and not "type not
    // set".
    EXPECT_EQ(t->process_output(*out).error().code, CODE_NEED_MORE_INPUT);

    // Lent pictures outlive the transform.
    t.reset();
    unsigned sum = 0;
    // `small` still holds the first picture. Summing its 118 luma rows reads the memory after the
    // transform has gone, and a sum above zero shows that there is still content in it.
    for (std::uint8_t b : small->data().first(stride * 118)) sum += b;
    EXPECT_GT(sum, 0u);
}

TEST(AvDecoderTransform, RefusesWorkBeforeItsTypesAreSet) {
    auto list = system_transforms()->enumerate(Subtype::Hevc);
    ASSERT_TRUE(list && !list->empty());
    auto t = *list->front()->activate();
    EXPECT_EQ(t->output_available_type(0).error().code, CODE_TYPE_NOT_SET);
    MediaType wrong;
    wrong.subtype = Subtype::H264;
    // This transform was made for HEVC. The refused type opens no decoder, so the input below
    // still meets an unset type.
    EXPECT_EQ(t->set_input_type(wrong).error().code, CODE_INVALID_MEDIA_TYPE);
    auto sample = *create_sample(16);
    EXPECT_EQ(t->process_input(*sample).error().code, CODE_TYPE_NOT_SET);
    // NV12 is an output format; asking for its decoders gives an empty list, not an error.
    EXPECT_TRUE(system_transforms()->enumerate(Subtype::Nv12)->empty());
}

TEST(AvDecoderTransform, GarbageInputIsAnErrorNotACrash) {
    auto t = open_h264(64, 64);
    ASSERT_TRUE(t->set_output_type(*t->output_available_type(0)));
    std::vector<std::uint8_t> junk(4096);
    // A fixed pattern, so each run feeds the same bytes.
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<std::uint8_t>(i * 37 + 11);
    // A start code and the header of an H.264 IDR slice (0x65 & 0x1F is 5), which leads the
    // decoder into slice parsing with no parameter sets to go by.
    junk[0] = 0, junk[1] = 0, junk[2] = 1, junk[3] = 0x65;
    (void)t->process_input(*input(junk));
    auto out = *create_sample(1 << 16);
    auto r = t->process_output(*out);
    // Whether the input was refused or not, no picture may come out.
    EXPECT_FALSE(r && *r);
}

}  // namespace
}  // namespace tesk::platform::decoder
