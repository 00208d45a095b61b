/*
 * Implements the USB interfaces on libusb: a bus that lists and opens devices, and a device that
 * claims interfaces and runs control transfers. open_libusb_bus creates the one libusb context,
 * which the bus and each device it opens hold through a shared_ptr, so a device may outlive its
 * bus. Failing libusb codes become UsbError values through error_of. Strings pass from read_string
 * through string_descriptor_text to utf16le_to_utf8.
 */
#include <iconv.h>
#include <libusb.h>

#include <algorithm>
#include <memory>

#include "tesk-platform/usb/usb.hpp"

namespace tesk::platform::usb {

namespace {

UsbError error_of(int code) {
    UsbError e;
    switch (code) {
        case LIBUSB_ERROR_TIMEOUT:
            e.kind = UsbError::Kind::TimedOut;
            break;
        case LIBUSB_ERROR_INTERRUPTED:
            e.kind = UsbError::Kind::Cancelled;
            break;
        case LIBUSB_ERROR_PIPE:
            e.kind = UsbError::Kind::Stall;
            break;
        case LIBUSB_ERROR_NO_DEVICE:
            e.kind = UsbError::Kind::NoDevice;
            break;
        case LIBUSB_ERROR_IO:
            e.kind = UsbError::Kind::Io;
            break;
        case LIBUSB_ERROR_OVERFLOW:
            e.kind = UsbError::Kind::Overflow;
            break;
        case LIBUSB_ERROR_ACCESS:
            e.kind = UsbError::Kind::Access;
            break;
        case LIBUSB_ERROR_NOT_FOUND:
            e.kind = UsbError::Kind::NotFound;
            break;
        case LIBUSB_ERROR_BUSY:
            e.kind = UsbError::Kind::Busy;
            break;
        case LIBUSB_ERROR_INVALID_PARAM:
            e.kind = UsbError::Kind::InvalidParam;
            break;
        default:
            e.kind = UsbError::Kind::Other;
            break;
    }
    e.message = libusb_strerror(code);
    return e;
}

// Ends the libusb session when the last shared owner goes. libusb_exit must come after all handles
// are closed, which holds because each LibusbDevice keeps a reference until its destructor body
// has run.
struct Context {
    libusb_context* ctx = nullptr;
    ~Context() {
        if (ctx) libusb_exit(ctx);
    }
};

// Frees the list on every return path. The argument 1 also drops the list's reference to each
// device; an open handle holds its own reference, so a device opened from the list stays valid.
struct DeviceList {
    libusb_device** list = nullptr;
    ssize_t count = 0;
    ~DeviceList() {
        if (list) libusb_free_device_list(list, 1);
    }
};

// UTF-16LE text as UTF-8 (invalid units become U+FFFD).
std::string utf16le_to_utf8(const unsigned char* p, std::size_t bytes) {
    // Room for the worst case: a 2-byte unit becomes at most 3 bytes of UTF-8 and a 4-byte
    // surrogate pair becomes 4, so twice the input is enough.
    std::string out(bytes * 2 + 4, '\0');
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(p));
    std::size_t in_left = bytes;
    char* dst = out.data();
    std::size_t out_left = out.size();
    // On an error iconv leaves the pointers and counts at the unit that failed, so the loop can
    // replace that unit and carry on. For 00 D8 'A' 00 the first call stops at once, U+FFFD is
    // written, and the second call converts the 'A', which gives 4 bytes.
    while (in_left > 0) {
        if (iconv(cd, &in, &in_left, &dst, &out_left) != static_cast<std::size_t>(-1)) break;
        if (in_left < 2 || out_left < 3) break;
        // Skip the unit that does not convert and mark it.
        in += 2;
        in_left -= 2;
        *dst++ = '\xEF';
        *dst++ = '\xBF';
        *dst++ = '\xBD';
        out_left -= 3;
    }
    iconv_close(cd);
    // out_left counts the unused tail: in the example above 12 - 8 leaves 4 bytes.
    out.resize(out.size() - out_left);
    return out;
}

// A string descriptor in the device's first language, as UTF-8.
std::optional<std::string> read_string(libusb_device_handle* h, std::uint8_t index) {
    // Index 0 in a device descriptor means there is no such string; asking for it would return the
    // language table instead.
    if (index == 0) return std::nullopt;
    // A descriptor states its length in one byte, so 255 bytes is the most it can have.
    unsigned char buf[256];
    int n = libusb_get_string_descriptor(h, 0, 0, buf, sizeof buf);
    // The language table needs its 2-byte header and at least one 2-byte language id.
    if (n < 4 || buf[1] != LIBUSB_DT_STRING) return std::nullopt;
    // The id is little-endian: bytes 09 04 give 0x0409.
    const std::uint16_t lang = static_cast<std::uint16_t>(buf[2] | (buf[3] << 8));
    n = libusb_get_string_descriptor(h, index, lang, buf, sizeof buf);
    if (n < 2 || buf[1] != LIBUSB_DT_STRING) return std::nullopt;
    return string_descriptor_text(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)));
}

}  // namespace

std::optional<std::string> string_descriptor_text(std::span<const std::uint8_t> d) {
    if (d.size() < 2 || d[1] != LIBUSB_DT_STRING) return std::nullopt;
    // Neither length is relied on alone: the smaller of the stated length and the bytes at hand
    // bounds the read.
    const std::size_t len = std::min<std::size_t>(d.size(), d[0]);
    // A stated length of 0 or 1 would make the unsigned len - 2 below wrap round to a huge number.
    if (len < 2) return std::string();
    // Clearing the low bit drops a trailing half unit: a length of 7 leaves 5 bytes of text, of
    // which 4 are converted.
    return utf16le_to_utf8(d.data() + 2, (len - 2) & ~std::size_t{1});
}

namespace {

// libusb takes a time-out of 0 as "wait without limit", so zero and negative durations become 1
// ms.
unsigned int timeout_ms(std::chrono::milliseconds t) {
    return static_cast<unsigned int>(std::max<std::int64_t>(t.count(), 1));
}

// Owns the open handle and the interfaces claimed on it. The destructor releases the interfaces
// first, while the handle is still open, then closes it; ctx_ is let go only after that.
class LibusbDevice final : public UsbDevice {
public:
    LibusbDevice(std::shared_ptr<Context> ctx, libusb_device_handle* h) : ctx_(std::move(ctx)), h_(h) {
        // Where the platform supports it, libusb now detaches a kernel driver when an interface is
        // claimed and attaches it again on release.
        libusb_set_auto_detach_kernel_driver(h_, 1);
    }
    ~LibusbDevice() override {
        for (int n : claimed_) libusb_release_interface(h_, n);
        libusb_close(h_);
    }

    std::expected<void, UsbError> claim_interface(int number) override {
        const int rc = libusb_claim_interface(h_, number);
        if (rc != 0) return std::unexpected(error_of(rc));
        // Recorded only after success, so the destructor releases just what was claimed.
        claimed_.push_back(number);
        return {};
    }

    std::expected<void, UsbError> control_out(std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                                              std::uint16_t index, std::span<const std::uint8_t> data,
                                              std::chrono::milliseconds timeout) override {
        // The transfer's length field has 16 bits; without this check 65536 bytes would be cast to
        // a length of 0.
        if (data.size() > 0xFFFF) return std::unexpected(error_of(LIBUSB_ERROR_INVALID_PARAM));
        const int rc =
            libusb_control_transfer(h_, request_type, request, value, index, const_cast<unsigned char*>(data.data()),
                                    static_cast<std::uint16_t>(data.size()), timeout_ms(timeout));
        if (rc < 0) return std::unexpected(error_of(rc));
        return {};
    }

    std::expected<std::vector<std::uint8_t>, UsbError> control_in(std::uint8_t request_type, std::uint8_t request,
                                                                  std::uint16_t value, std::uint16_t index,
                                                                  std::uint16_t length,
                                                                  std::chrono::milliseconds timeout) override {
        std::vector<std::uint8_t> buf(length);
        const int rc = libusb_control_transfer(h_, static_cast<std::uint8_t>(request_type | ENDPOINT_IN), request,
                                               value, index, buf.data(), length, timeout_ms(timeout));
        if (rc < 0) return std::unexpected(error_of(rc));
        // rc is the number of bytes received, so a short answer does not end in zero padding.
        buf.resize(static_cast<std::size_t>(rc));
        return buf;
    }

private:
    std::shared_ptr<Context> ctx_;
    libusb_device_handle* h_;
    std::vector<int> claimed_;
};

class LibusbBus final : public UsbBus {
public:
    explicit LibusbBus(std::shared_ptr<Context> ctx) : ctx_(std::move(ctx)) {}

    std::expected<std::vector<UsbDeviceInfo>, UsbError> list_devices() override {
        DeviceList list;
        list.count = libusb_get_device_list(ctx_->ctx, &list.list);
        if (list.count < 0) return std::unexpected(error_of(static_cast<int>(list.count)));
        std::vector<UsbDeviceInfo> out;
        for (ssize_t i = 0; i < list.count; ++i) {
            libusb_device* dev = list.list[i];
            libusb_device_descriptor d{};
            // A device whose descriptor cannot be read is left out, and the listing goes on.
            if (libusb_get_device_descriptor(dev, &d) != 0) continue;
            UsbDeviceInfo info;
            info.vendor_id = d.idVendor;
            info.product_id = d.idProduct;
            info.bus = libusb_get_bus_number(dev);
            info.address = libusb_get_device_address(dev);
            // The strings need the device opened; without access they stay unknown.
            libusb_device_handle* h = nullptr;
            if ((d.iProduct || d.iSerialNumber) && libusb_open(dev, &h) == 0) {
                info.product = read_string(h, d.iProduct);
                info.serial = read_string(h, d.iSerialNumber);
                libusb_close(h);
            }
            out.push_back(std::move(info));
        }
        return out;
    }

    // Takes a fresh device list, since UsbDeviceInfo holds plain values and no libusb pointer.
    // Bus, address, vendor and product must all match, because an address can pass to another
    // device after a replug.
    std::expected<std::unique_ptr<UsbDevice>, UsbError> open(const UsbDeviceInfo& want) override {
        DeviceList list;
        list.count = libusb_get_device_list(ctx_->ctx, &list.list);
        if (list.count < 0) return std::unexpected(error_of(static_cast<int>(list.count)));
        for (ssize_t i = 0; i < list.count; ++i) {
            libusb_device* dev = list.list[i];
            libusb_device_descriptor d{};
            if (libusb_get_device_descriptor(dev, &d) != 0) continue;
            if (libusb_get_bus_number(dev) != want.bus || libusb_get_device_address(dev) != want.address ||
                d.idVendor != want.vendor_id || d.idProduct != want.product_id) {
                continue;
            }
            libusb_device_handle* h = nullptr;
            const int rc = libusb_open(dev, &h);
            // A matching device that will not open ends the search with its own error, such as
            // Access, rather than NoDevice.
            if (rc != 0) return std::unexpected(error_of(rc));
            return std::unique_ptr<UsbDevice>(std::make_unique<LibusbDevice>(ctx_, h));
        }
        return std::unexpected(error_of(LIBUSB_ERROR_NO_DEVICE));
    }

private:
    std::shared_ptr<Context> ctx_;
};

}  // namespace

std::expected<std::unique_ptr<UsbBus>, UsbError> open_libusb_bus() {
    auto ctx = std::make_shared<Context>();
    const int rc = libusb_init(&ctx->ctx);
    if (rc != 0) {
        // Keeps ~Context from calling libusb_exit on a session that never started.
        ctx->ctx = nullptr;
        return std::unexpected(error_of(rc));
    }
    return std::unique_ptr<UsbBus>(std::make_unique<LibusbBus>(std::move(ctx)));
}

}  // namespace tesk::platform::usb
