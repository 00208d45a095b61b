#include "tesk-app/pc_monitor/jpeg.hpp"

#include <turbojpeg.h>

namespace tesk::app::pc_monitor {

JpegEncoder::JpegEncoder() : handle_(tjInitCompress()) {}

JpegEncoder::~JpegEncoder() {
    if (buffer_ != nullptr) tjFree(buffer_);
    if (handle_ != nullptr) tjDestroy(handle_);
}

std::expected<std::vector<std::uint8_t>, JpegError> JpegEncoder::encode_bgrx(const std::uint8_t* pixels, int width,
                                                                             int height, std::size_t stride,
                                                                             int quality) {
    if (handle_ == nullptr) return std::unexpected(JpegError{"the JPEG encoder could not be created"});
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535) {
        return std::unexpected(JpegError{"picture size out of range for JPEG"});
    }
    // TurboJPEG grows the buffer when needed (the flag to forbid that is not given), and the
    // grown buffer is reused for the next frame.
    unsigned long size = buffer_size_;
    if (tjCompress2(handle_, pixels, width, static_cast<int>(stride), height, TJPF_BGRX, &buffer_, &size, TJSAMP_420,
                    quality, TJFLAG_FASTDCT) != 0) {
        return std::unexpected(JpegError{tjGetErrorStr2(handle_)});
    }
    if (size > buffer_size_) buffer_size_ = size;
    return std::vector<std::uint8_t>(buffer_, buffer_ + size);
}

}  // namespace tesk::app::pc_monitor
