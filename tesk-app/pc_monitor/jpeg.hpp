#pragma once
// JPEG encoding of B, G, R, X pictures through TurboJPEG (baseline, 4:2:0).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tesk::app::pc_monitor {

struct JpegError {
    std::string message;
    std::string to_string() const { return message; }
};

class JpegEncoder {
public:
    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // Encodes width x height pixels of 4 bytes (B, G, R, X), rows `stride` bytes apart.
    std::expected<std::vector<std::uint8_t>, JpegError> encode_bgrx(const std::uint8_t* pixels, int width, int height,
                                                                    std::size_t stride, int quality);

private:
    void* handle_ = nullptr;
    unsigned char* buffer_ = nullptr;  // TurboJPEG's output buffer, kept between frames
    unsigned long buffer_size_ = 0;
};

}  // namespace tesk::app::pc_monitor
