#include <cstring>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "tesk-core/internal.hpp"
#include "tesk-hid/gamepad.hpp"
#include "tesk-hid/hid.hpp"
#include "tesk-protocol/frame_rotate.hpp"
#include "tesk-runtime/race.hpp"
#include "tesk-vcam/convert.hpp"
#include "tesk-video/decoder.hpp"

namespace tesk::core::detail {
namespace {

using namespace asio::experimental::awaitable_operators;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

constexpr std::size_t READ_BUFFER_SIZE = 512 * 1024;
constexpr std::size_t PACKET_RESERVE = 256 * 1024;

// A reader over the video connection with a large buffer, so that a burst of packets costs
// few socket reads.
class BufferedReader {
public:
    explicit BufferedReader(tcp::socket& socket) : socket_(socket), buffer_(READ_BUFFER_SIZE, 0) {}

    std::size_t buffered() const { return end_ - begin_; }

    // Bytes waiting: in the buffer and in the socket.
    std::size_t waiting() {
        boost::system::error_code ec;
        const auto more = socket_.available(ec);
        return buffered() + (ec ? 0 : more);
    }

    // Reads exactly n bytes into out; an error text on failure.
    runtime::Task<std::optional<std::string>> read_exact(std::uint8_t* out, std::size_t n) {
        const std::size_t from_buffer = std::min(n, buffered());
        std::memcpy(out, buffer_.data() + begin_, from_buffer);
        begin_ += from_buffer;
        out += from_buffer;
        n -= from_buffer;
        if (n == 0) co_return std::nullopt;
        begin_ = end_ = 0;
        if (n >= buffer_.size() / 2) {
            auto [ec, got] = co_await asio::async_read(socket_, asio::buffer(out, n), use_tuple);
            if (ec) co_return error_text(ec);
            co_return std::nullopt;
        }
        while (end_ < n) {
            auto [ec, got] =
                co_await socket_.async_read_some(asio::buffer(buffer_.data() + end_, buffer_.size() - end_), use_tuple);
            if (ec) co_return error_text(ec);
            end_ += got;
        }
        std::memcpy(out, buffer_.data(), n);
        begin_ = n;
        co_return std::nullopt;
    }

private:
    static std::string error_text(const boost::system::error_code& ec) {
        if (ec == asio::error::eof) return "failed to fill whole buffer";
        return ec.message();
    }
    tcp::socket& socket_;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0, end_ = 0;
};

struct Running {
    RunLoopInputs& in;
    std::vector<TaskHandle> sub_tasks;
    std::shared_ptr<SessionEnd> end = std::make_shared<SessionEnd>();
    std::shared_ptr<std::atomic<bool>> gamepad_stop = std::make_shared<std::atomic<bool>>(false);

    // The end sequence: recording, camera, audio output, sub-tasks, frame slot, server.
    runtime::Task<void> finish(bool send_idle) {
        std::optional<recorder::MkvRecorder> recorder;
        {
            std::lock_guard lock(in.recording->mutex);
            recorder = std::exchange(in.recording->value, std::nullopt);
        }
        if (recorder) {
            auto done = recorder::finish_recording(std::move(*recorder));
            if (done && done->path)
                send_log(in.events, in.session_id, fmt::format("Rekaman disimpan: {}", done->path->string()));
        }
        {
            std::lock_guard lock(in.virtual_camera->mutex);
            if (in.virtual_camera->value) vcam::close_virtual_camera(*in.virtual_camera->value);
            in.virtual_camera->value.reset();
        }
        {
            std::lock_guard lock(in.audio_output->mutex);
            in.audio_output->value.reset();
        }
        for (auto& t : sub_tasks) t.abort();
        sub_tasks.clear();
        gamepad_stop->store(true);
        video::clear_video_frame_slot(*in.frame_slot);
        co_await adb::teardown_server(std::move(in.server));
        in.port = PortReservation();
        if (send_idle) send_state(in.events, in.session_id, protocol::SessionState::idle());
    }
};

// Starts the game-controller thread; it ends on the session's stop signal or its end.
void start_gamepad(RunLoopInputs& in, Running& run) {
    hid::GamepadThreadInputs g;
    g.stop_requested = [stop = in.stop, flag = run.gamepad_stop] { return stop.stopped() || flag->load(); };
    g.keymap_enabled = in.keymap_enabled;
    g.gamepad_enabled = in.gamepad_enabled;
    g.send_control = [tx = in.control_tx](hid::GamepadControl c) {
        std::visit(
            [&](auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, hid::KeymapTouch>) {
                    tx.send(touch_message(v));
                } else if constexpr (std::is_same_v<T, hid::UhidCreateRequest>) {
                    tx.send(protocol::UhidCreate{v.id, v.vendor_id, v.product_id, v.name, v.report_desc});
                } else if constexpr (std::is_same_v<T, hid::UhidInputRequest>) {
                    tx.send(protocol::UhidInput{v.id, v.data});
                } else {
                    tx.send(protocol::UhidDestroy{v.id});
                }
            },
            c);
    };
    g.screen_size = [slot = in.frame_slot, info = in.stream_info]() -> std::pair<std::uint16_t, std::uint16_t> {
        const auto stats = video::read_video_frame_stats(*slot);
        if (stats.width > 0 && stats.height > 0)
            return {static_cast<std::uint16_t>(stats.width), static_cast<std::uint16_t>(stats.height)};
        std::lock_guard lock(info->mutex);
        return {info->value.width, info->value.height};
    };
    g.keymap_engine = in.keymap_engine;
    g.send_log = [events = in.events, id = in.session_id](std::string text) { send_log(events, id, std::move(text)); };
    auto t = hid::start_gamepad_thread(std::move(g));
    if (t.joinable()) t.detach();
}

void queue_hid_devices(const ControlSender& tx) {
    for (const auto& d : {hid::KEYBOARD_DEVICE, hid::MOUSE_DEVICE}) {
        tx.send(protocol::UhidCreate{d.id, d.vendor_id, d.product_id, std::string(d.name),
                                     std::vector<std::uint8_t>(d.report_desc.begin(), d.report_desc.end())});
    }
}

// A new configuration while recording: the file so far is closed and a new one opened with the
// new configuration, so that every file decodes on its own.
void restart_recording_for_config(RunLoopInputs& in, const std::vector<std::uint8_t>& config) {
    recorder::RecordingSetup setup;
    {
        std::lock_guard info_lock(in.stream_info->mutex);
        setup = recording_setup(in.stream_info->value);
        setup.video_config = config;
    }
    std::lock_guard lock(in.recording->mutex);
    if (!in.recording->value) return;
    // The next file goes beside the current one (the recorder never overwrites a file).
    const auto& current = in.recording->value->path();
    setup.path = current.parent_path() / (current.stem().string() + "-next" + current.extension().string());
    auto old = recorder::finish_recording(std::move(*in.recording->value));
    in.recording->value.reset();
    if (old && old->path) send_log(in.events, in.session_id, fmt::format("Rekaman disimpan: {}", old->path->string()));
    auto next = recorder::create_mkv_recorder(setup);
    if (!next) {
        session_log()->warn("MKV video write error: {}", next.error().to_string());
        return;
    }
    send_log(in.events, in.session_id, fmt::format("Rekaman dilanjutkan di berkas baru: {}", next->path().string()));
    in.recording->value.emplace(std::move(*next));
}

}  // namespace

protocol::ControlMessage touch_message(const hid::KeymapTouch& t) {
    return protocol::InjectTouch{
        static_cast<std::uint8_t>(t.action), t.pointer_id, t.x, t.y, t.screen_width, t.screen_height, t.pressure, 0, 0};
}

runtime::Task<void> session_run_loop(RunLoopInputs in) {
    TaskCount count;
    Running run{in};
    auto log = session_log();
    const auto id = in.session_id;
    const auto pool = pool_executor(co_await asio::this_coro::executor);

    auto fail = [&](std::string text) -> runtime::Task<void> {
        log->error("{}", text);
        send_state(in.events, id, protocol::SessionState::failed(text));
        co_await run.finish(false);
    };

    // Header: bounded in time and raced against the stop signal.
    std::array<std::uint8_t, protocol::DEVICE_HEADER_SIZE> header_bytes{};
    header_bytes[0] = in.dummy_byte;
    {
        auto read = [&]() -> runtime::Task<std::optional<std::string>> {
            auto [ec, n] = co_await asio::async_read(
                in.video, asio::buffer(header_bytes.data() + 1, header_bytes.size() - 1), use_tuple);
            if (ec) co_return ec == asio::error::eof ? std::string("failed to fill whole buffer") : ec.message();
            co_return std::nullopt;
        };
        auto r = co_await runtime::with_timeout(runtime::until_stopped(read(), in.stop), in.options.header_timeout);
        if (!r) {
            co_await fail("Gagal membaca handshake dari perangkat: timed out");
            co_return;
        }
        if (!*r) {
            log->info("Session stop requested");
            co_await run.finish(true);
            co_return;
        }
        if (**r) {
            co_await fail(fmt::format("Gagal membaca handshake dari perangkat: {}", ***r));
            co_return;
        }
    }
    auto header = protocol::parse_device_header(header_bytes);
    if (!header) {
        co_await fail(fmt::format("Gagal membaca handshake dari perangkat: {}", header.error().to_string()));
        co_return;
    }
    if (header->width < 16 || header->width > 8192 || header->height < 16 || header->height > 8192) {
        co_await fail(fmt::format("Gagal membaca handshake dari perangkat: ukuran video tidak valid ({}x{})",
                                  header->width, header->height));
        co_return;
    }
    {
        std::lock_guard lock(in.stream_info->mutex);
        auto& s = in.stream_info->value;
        s.device_name = header->device_name;
        s.video_codec_tag = protocol::video_codec_tag_for_id(header->codec_id)
                                .value_or(static_cast<std::uint8_t>(in.config.video_codec));
        s.width = header->width;
        s.height = header->height;
    }

    // The decoder comes before Streaming: a stream that cannot be decoded never counts as
    // streaming (which would arm a reconnect).
    auto decoder = video::create_video_decoder(header->codec_id, header->width, header->height);
    if (!decoder) {
        co_await fail(fmt::format("Gagal inisialisasi dekoder video: {}", decoder.error().to_string()));
        co_return;
    }
    log->info("Mirroring stream active device={} width={} height={}", header->device_name, header->width,
              header->height);
    send_state(in.events, id, protocol::SessionState::streaming(header->device_name, header->width, header->height));

    if (in.config.virtual_cam_enabled) {
        const std::uint32_t fps = in.config.max_fps > 30 ? in.config.max_fps : 30;
        auto cam = vcam::open_virtual_camera(header->width, header->height, fps, in.options.camera_shm_name);
        if (cam) {
            send_log(in.events, id, fmt::format("Webcam Virtual aktif: {}", VIRTUAL_CAMERA_STATUS));
            std::lock_guard lock(in.virtual_camera->mutex);
            if (in.virtual_camera->value) vcam::close_virtual_camera(*in.virtual_camera->value);
            in.virtual_camera->value.emplace(std::move(*cam));
        } else {
            send_log(in.events, id, fmt::format("Webcam Virtual gagal: {}", cam.error().to_string()));
        }
    }

    if (in.audio) {
        run.sub_tasks.push_back(spawn_task(
            pool,
            audio_reader_task(AudioReaderInputs{id, std::move(*in.audio), in.stop, in.audio_output, in.audio_muted,
                                                in.recording, in.stream_info, in.events, in.options.header_timeout})));
        in.audio.reset();
    }
    if (in.control) {
        // The two directions get sockets of their own over one connection.
        boost::system::error_code ec;
        const int dup_fd = ::dup(in.control->native_handle());
        tcp::socket writer(pool);
        if (dup_fd >= 0) writer.assign(tcp::v4(), dup_fd, ec);
        run.sub_tasks.push_back(
            spawn_task(pool, control_writer_task(std::move(writer), in.stop, std::move(in.control_rx), run.end)));
        run.sub_tasks.push_back(
            spawn_task(pool, device_message_reader_task(id, std::move(*in.control), in.stop, in.clipboard,
                                                        in.clipboard_sync_enabled, in.events)));
        in.control.reset();
        if (in.config.turn_screen_off) in.control_tx.send(protocol::SetDisplayPower{0});
        if (in.config.hid_mode) queue_hid_devices(in.control_tx);
        if (in.options.start_gamepad_thread) start_gamepad(in, run);
        run.sub_tasks.push_back(spawn_task(pool, heartbeat_task(in.adb, in.serial, in.stop)));
        run.sub_tasks.push_back(spawn_task(
            pool,
            host_clipboard_poll_task(id, in.stop, in.clipboard, in.clipboard_sync_enabled, in.control_tx, in.events)));
    } else {
        // Without a control connection nothing will ever deliver these.
        in.control_rx = {};
    }

    send_log(in.events, id, fmt::format("Dekoder video aktif: {}", (*decoder)->name()));

    BufferedReader reader(in.video);
    std::vector<std::uint8_t> packet;
    packet.reserve(PACKET_RESERVE);
    bool first_error_reported = false;
    const auto end_token = run.end->source.token();

    for (;;) {
        std::array<std::uint8_t, protocol::PACKET_HEADER_SIZE> hb{};
        auto next = co_await (reader.read_exact(hb.data(), hb.size()) || in.stop.wait() || end_token.wait());
        if (next.index() == 1) {
            log->info("Session stop requested");
            break;
        }
        if (next.index() == 2) {
            log->info("Control connection lost, ending session");
            break;
        }
        if (auto err = std::get<0>(next)) {
            log->info("Video stream closed: {}", *err);
            break;
        }
        auto ph = *protocol::parse_packet_header(hb);
        if (protocol::is_rotation_meta(ph)) {
            std::array<std::uint8_t, protocol::ROTATION_META_SIZE> rec{};
            std::memcpy(rec.data(), hb.data(), hb.size());
            if (co_await reader.read_exact(rec.data() + hb.size(), protocol::ROTATION_META_TAIL)) break;
            const auto meta = *protocol::parse_rotation_meta(rec);
            if (!meta.is_valid()) {
                log->warn("Invalid rotation meta, ignoring new_w={} new_h={}", meta.width, meta.height);
                continue;
            }
            log->info("Device rotated, rebuilding decoder width={} height={}", meta.width, meta.height);
            const auto w = static_cast<std::uint16_t>(meta.width), h = static_cast<std::uint16_t>(meta.height);
            auto rebuilt = video::create_video_decoder(header->codec_id, w, h);
            if (!rebuilt) {
                log->warn("Failed to rebuild decoder after rotation: {}", rebuilt.error().to_string());
                break;
            }
            decoder = std::move(rebuilt);
            send_log(in.events, id,
                     fmt::format("Layar diputar: {}x{} • dekoder dimuat ulang ({})", w, h, (*decoder)->name()));
            {
                std::lock_guard lock(in.stream_info->mutex);
                in.stream_info->value.width = w;
                in.stream_info->value.height = h;
            }
            send_state(in.events, id, protocol::SessionState::streaming(header->device_name, w, h));
            continue;
        }
        if (ph.size > protocol::MAX_VIDEO_PAYLOAD) {
            log->warn("Oversized video packet ({} bytes), closing session", ph.size);
            break;
        }
        packet.resize(ph.size);
        if (auto err = co_await reader.read_exact(packet.data(), packet.size())) {
            log->info("Video stream ended mid-packet: {}", *err);
            break;
        }
        in.frame_slot->add_received_bytes(ph.size);
        if (ph.is_config) {
            bool changed;
            {
                std::lock_guard lock(in.stream_info->mutex);
                auto& cfg = in.stream_info->value.video_config;
                changed = cfg.has_value() && *cfg != packet;
                cfg = packet;
            }
            if (changed) restart_recording_for_config(in, packet);
        } else {
            std::lock_guard lock(in.recording->mutex);
            if (in.recording->value) {
                auto w = in.recording->value->write_video_packet(ph.pts, ph.is_keyframe, packet);
                if (!w) log->warn("MKV video write error: {}", w.error().to_string());
            }
        }
        auto& dec = **decoder;
        if (!ph.is_config && reader.waiting() >= protocol::PACKET_HEADER_SIZE) {
            auto r = dec.decode_discard(packet, false, ph.is_keyframe);
            if (!r) log->warn("Video decode error ({}): {}", dec.name(), r.error().to_string());
            continue;
        }
        auto r = dec.decode(packet, ph.is_config, ph.is_keyframe);
        if (!r) {
            log->warn("Video decode error ({}): {}", dec.name(), r.error().to_string());
            if (!first_error_reported) {
                first_error_reported = true;
                send_log(in.events, id, fmt::format("Decode video error ({}): {}", dec.name(), r.error().to_string()));
            }
            continue;
        }
        if (!*r) continue;
        auto& frame = **r;
        auto shown = protocol::rotate_flip_bgra(frame.width, frame.height, std::move(frame.pixels),
                                                in.video_rotation->load(), in.video_mirror->load());
        {
            std::lock_guard lock(in.virtual_camera->mutex);
            if (in.virtual_camera->value) {
                vcam::BgraImage img{shown.pixels.data(), shown.pixels.size(), shown.width, shown.height,
                                    static_cast<std::size_t>(shown.width) * 4};
                if (auto w = vcam::write_camera_frame(*in.virtual_camera->value, img); !w)
                    log->debug("VirtualCam write warning: {}", w.error().to_string());
            }
        }
        const auto seq =
            video::publish_video_frame(*in.frame_slot, shown.width, shown.height, ph.pts, std::move(shown.pixels));
        send_event(in.events, id, protocol::FrameReadyEvent{seq});
    }
    co_await run.finish(true);
}

}  // namespace tesk::core::detail
