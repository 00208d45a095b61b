#include <chrono>
#include <cstring>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <optional>
#include <span>
#include <thread>

#include <fcntl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "tesk-core/backlog.hpp"
#include "tesk-core/internal.hpp"
#include "tesk-hid/gamepad.hpp"
#include "tesk-hid/hid.hpp"
#include "tesk-protocol/frame_rotate.hpp"
#include "tesk-runtime/race.hpp"
#include "tesk-vcam/convert.hpp"
#include "tesk-video/decoder.hpp"
#include "tesk-video/pixel_pool.hpp"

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

    // Takes into the buffer whatever the socket already holds, without waiting, and returns how
    // many packets then wait in it (up to limit). Read errors are left to the next read.
    std::size_t packets_waiting(std::size_t limit) {
        boost::system::error_code ec;
        const std::size_t available = socket_.available(ec);
        if (!ec && available > 0) {
            if (buffer_.size() - end_ < available && begin_ > 0) {
                std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
                end_ -= begin_;
                begin_ = 0;
            }
            const std::size_t room = std::min(buffer_.size() - end_, available);
            if (room > 0) {
                const std::size_t got = socket_.read_some(asio::buffer(buffer_.data() + end_, room), ec);
                if (!ec) end_ += got;
            }
        }
        return detail::packets_waiting(std::span<const std::uint8_t>(buffer_.data() + begin_, end_ - begin_), limit);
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

// The game-controller thread of a session, owned: asked to stop and joined at the session's
// end (or when the run loop is destroyed without reaching its end).
class GamepadThread {
public:
    GamepadThread() = default;
    GamepadThread(const GamepadThread&) = delete;
    GamepadThread& operator=(const GamepadThread&) = delete;
    ~GamepadThread() {
        stop_.stop();
        if (thread_.joinable()) thread_.join();
    }

    void start(hid::GamepadThreadInputs inputs) {
        // The thread's inputs hold the only sender of `exited`: they are destroyed as the thread
        // ends (or at once when it could not start), which fires it.
        auto exited = std::make_shared<runtime::StopSource>();
        exited_ = exited->token();
        inputs.stop_requested = [session = std::move(inputs.stop_requested), own = stop_.token(), exited] {
            return own.stopped() || (session && session());
        };
        thread_ = hid::start_gamepad_thread(std::move(inputs));
    }

    // Asks the thread to stop and waits for it without holding a worker thread.
    runtime::Task<void> stop_and_join() {
        stop_.stop();
        if (!thread_.joinable()) co_return;
        co_await exited_.wait();
        thread_.join();
    }

private:
    runtime::StopSource stop_;
    runtime::StopToken exited_;
    std::thread thread_;
};

struct Running {
    RunLoopInputs& in;
    SessionShared& shared = *in.shared;
    std::vector<TaskHandle> sub_tasks;
    std::shared_ptr<SessionEnd> end = std::make_shared<SessionEnd>();
    GamepadThread gamepad;

    // The end sequence: recording, camera, audio output, sub-tasks, gamepad thread, frame slot,
    // server; then Idle unless the session failed.
    enum class Report { Idle, Nothing };
    runtime::Task<void> finish(Report report) {
        in.hold.ending();
        std::optional<recorder::MkvRecorder> recorder;
        {
            std::lock_guard lock(shared.recording.mutex);
            recorder = std::exchange(shared.recording.value, std::nullopt);
        }
        if (recorder) {
            auto done = recorder::finish_recording(std::move(*recorder));
            if (done && done->path)
                send_log(in.events, shared.session_id, fmt::format("Rekaman disimpan: {}", done->path->string()));
        }
        {
            std::lock_guard lock(shared.virtual_camera.mutex);
            if (shared.virtual_camera.value) vcam::close_virtual_camera(*shared.virtual_camera.value);
            shared.virtual_camera.value.reset();
        }
        {
            std::lock_guard lock(shared.audio_output.mutex);
            shared.audio_output.value.reset();
        }
        for (auto& t : sub_tasks) t.abort();
        sub_tasks.clear();
        co_await gamepad.stop_and_join();
        video::clear_video_frame_slot(*shared.frame_slot);
        video::release_pixels();
        co_await end_server(std::move(in.server), in.hold.cleanup_reach());
        in.port = PortReservation();
        in.hold = DeviceHold();
        if (report == Report::Idle) send_state(in.events, shared.session_id, protocol::SessionState::idle());
    }

    // A failure: logged, reported as Failed, then the end sequence without Idle.
    runtime::Task<void> fail(std::string text) {
        session_log()->error("{}", text);
        send_state(in.events, shared.session_id, protocol::SessionState::failed(text));
        co_await finish(Report::Nothing);
    }
};

// The inputs of the game-controller thread; it ends on the session's stop signal or its end.
hid::GamepadThreadInputs gamepad_inputs(RunLoopInputs& in) {
    const auto shared = in.shared;
    hid::GamepadThreadInputs g;
    g.stop_requested = [stop = in.stop] { return stop.stopped(); };
    // Views into the shared record that keep it alive.
    g.keymap_enabled = std::shared_ptr<std::atomic<bool>>(shared, &shared->keymap_enabled);
    g.gamepad_enabled = std::shared_ptr<std::atomic<bool>>(shared, &shared->gamepad_enabled);
    g.keymap_engine = std::shared_ptr<hid::SharedKeymapEngine>(shared, &shared->keymap_engine);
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
    g.screen_size = [shared]() -> std::pair<std::uint16_t, std::uint16_t> {
        const auto stats = video::read_video_frame_stats(*shared->frame_slot);
        if (stats.width > 0 && stats.height > 0)
            return {static_cast<std::uint16_t>(stats.width), static_cast<std::uint16_t>(stats.height)};
        std::lock_guard lock(shared->stream_info.mutex);
        return {shared->stream_info.value.width, shared->stream_info.value.height};
    };
    g.send_log = [events = in.events, id = shared->session_id](std::string text) {
        send_log(events, id, std::move(text));
    };
    return g;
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
    SessionShared& shared = *in.shared;
    recorder::RecordingSetup setup;
    {
        std::lock_guard info_lock(shared.stream_info.mutex);
        setup = recording_setup(shared.stream_info.value);
        setup.video_config = config;
    }
    std::lock_guard lock(shared.recording.mutex);
    auto& recording = shared.recording.value;
    if (!recording) return;
    // The next file goes beside the current one (the recorder never overwrites a file).
    const auto& current = recording->path();
    setup.path = current.parent_path() / (current.stem().string() + "-next" + current.extension().string());
    auto old = recorder::finish_recording(std::move(*recording));
    recording.reset();
    if (old && old->path)
        send_log(in.events, shared.session_id, fmt::format("Rekaman disimpan: {}", old->path->string()));
    auto next = recorder::create_mkv_recorder(setup);
    if (!next) {
        session_log()->warn("MKV video write error: {}", next.error().to_string());
        return;
    }
    send_log(in.events, shared.session_id,
             fmt::format("Rekaman dilanjutkan di berkas baru: {}", next->path().string()));
    recording.emplace(std::move(*next));
}

std::expected<std::unique_ptr<video::VideoDecoder>, video::VideoDecoderError> make_decoder(
    const SessionOptions& options, std::uint32_t codec_id, std::uint16_t width, std::uint16_t height) {
    if (options.make_decoder) return options.make_decoder(codec_id, width, height);
    return video::create_video_decoder(codec_id, width, height);
}

// ---------------------------------------------------------------------------------------------
// Handshake: the device header, bounded in time and raced against the stop signal, then the
// decoder. The decoder comes before Streaming: a stream that cannot be decoded never counts as
// streaming (which would arm a reconnect).

struct Handshake {
    enum class Outcome { Streaming, Stopped, Failed };
    Outcome outcome = Outcome::Failed;
    std::string failure;  // Failed: the text of the Failed state
    protocol::DeviceHeader header;
    std::unique_ptr<video::VideoDecoder> decoder;

    static Handshake stopped() { return {Outcome::Stopped, {}, {}, {}}; }
    static Handshake failed(std::string text) { return {Outcome::Failed, std::move(text), {}, {}}; }
};

constexpr std::string_view HANDSHAKE_FAILED = "Gagal membaca handshake dari perangkat: {}";

runtime::Task<Handshake> handshake(RunLoopInputs& in) {
    std::array<std::uint8_t, protocol::DEVICE_HEADER_SIZE> bytes{};
    bytes[0] = in.dummy_byte;
    auto read = [&]() -> runtime::Task<std::optional<std::string>> {
        auto [ec, n] = co_await asio::async_read(in.video, asio::buffer(bytes.data() + 1, bytes.size() - 1), use_tuple);
        if (ec) co_return ec == asio::error::eof ? std::string("failed to fill whole buffer") : ec.message();
        co_return std::nullopt;
    };
    const auto raced =
        co_await runtime::with_timeout(runtime::until_stopped(read(), in.stop), in.options.header_timeout);
    const bool timed_out = !raced.has_value();
    if (timed_out) co_return Handshake::failed(fmt::format(HANDSHAKE_FAILED, "timed out"));
    const auto& finished = *raced;  // nothing: the stop signal came first
    if (!finished) co_return Handshake::stopped();
    if (const auto& read_error = *finished) co_return Handshake::failed(fmt::format(HANDSHAKE_FAILED, *read_error));

    auto header = protocol::parse_device_header(bytes);
    if (!header) co_return Handshake::failed(fmt::format(HANDSHAKE_FAILED, header.error().to_string()));
    if (header->width < 16 || header->width > 8192 || header->height < 16 || header->height > 8192) {
        co_return Handshake::failed(fmt::format(
            HANDSHAKE_FAILED, fmt::format("ukuran video tidak valid ({}x{})", header->width, header->height)));
    }
    {
        SessionShared& shared = *in.shared;
        std::lock_guard lock(shared.stream_info.mutex);
        auto& s = shared.stream_info.value;
        s.device_name = header->device_name;
        s.video_codec_tag = protocol::video_codec_tag_for_id(header->codec_id)
                                .value_or(static_cast<std::uint8_t>(in.config.video_codec));
        s.width = header->width;
        s.height = header->height;
    }
    auto decoder = make_decoder(in.options, header->codec_id, header->width, header->height);
    if (!decoder) {
        co_return Handshake::failed(fmt::format("Gagal inisialisasi dekoder video: {}", decoder.error().to_string()));
    }
    co_return Handshake{Handshake::Outcome::Streaming, {}, std::move(*header), std::move(*decoder)};
}

// The virtual camera a configuration asks for, opened at the stream's size.
void open_configured_camera(RunLoopInputs& in, const protocol::DeviceHeader& header) {
    SessionShared& shared = *in.shared;
    const std::uint32_t fps = in.config.max_fps > 30 ? in.config.max_fps : 30;
    auto cam = vcam::open_virtual_camera(header.width, header.height, fps, in.options.camera_shm_name);
    if (!cam) {
        send_log(in.events, shared.session_id, fmt::format("Webcam Virtual gagal: {}", cam.error().to_string()));
        return;
    }
    send_log(in.events, shared.session_id, fmt::format("Webcam Virtual aktif: {}", VIRTUAL_CAMERA_STATUS));
    std::lock_guard lock(shared.virtual_camera.mutex);
    if (shared.virtual_camera.value) vcam::close_virtual_camera(*shared.virtual_camera.value);
    shared.virtual_camera.value.emplace(std::move(*cam));
}

// ---------------------------------------------------------------------------------------------
// Sub-tasks: the audio reader; with a control connection its writer and reader (each on a
// socket of its own over the one connection), the first control messages, the gamepad thread,
// the heartbeat and the PC clipboard poll.

void start_sub_tasks(RunLoopInputs& in, Running& run, const asio::any_io_executor& pool) {
    const auto& shared = in.shared;
    if (in.audio) {
        run.sub_tasks.push_back(
            spawn_task(pool, audio_reader_task(AudioReaderInputs{shared, std::move(*in.audio), in.stop, in.events,
                                                                 in.options.header_timeout})));
        in.audio.reset();
    }
    if (!in.control) {
        // Without a control connection nothing will ever deliver these.
        in.control_rx = {};
        return;
    }
    boost::system::error_code ec;
    const int dup_fd = ::fcntl(in.control->native_handle(), F_DUPFD_CLOEXEC, 0);
    tcp::socket writer(pool);
    if (dup_fd >= 0) writer.assign(tcp::v4(), dup_fd, ec);
    run.sub_tasks.push_back(
        spawn_task(pool, control_writer_task(std::move(writer), in.stop, std::move(in.control_rx), run.end)));
    run.sub_tasks.push_back(
        spawn_task(pool, device_message_reader_task(shared, std::move(*in.control), in.stop, in.events)));
    in.control.reset();
    if (in.config.turn_screen_off) in.control_tx.send(protocol::SetDisplayPower{0});
    if (in.config.hid_mode) queue_hid_devices(in.control_tx);
    if (in.options.start_gamepad_thread) run.gamepad.start(gamepad_inputs(in));
    run.sub_tasks.push_back(spawn_task(pool, heartbeat_task(in.adb, in.serial, in.stop, shared)));
    run.sub_tasks.push_back(spawn_task(pool, host_clipboard_poll_task(shared, in.stop, in.control_tx, in.events)));
}

// ---------------------------------------------------------------------------------------------
// Packet pump: video packets until the stream, the stop signal or the control connection ends.

// What woke the pump while it waited for the bytes of the stream (a packet header or payload).
struct StreamRead {
    enum class Source { Stream, StopSignal, ControlLost };
    Source source = Source::Stream;
    std::optional<std::string> read_error;  // Stream: why the read failed, if it did
};

runtime::Task<StreamRead> read_or_end(BufferedReader& reader, std::span<std::uint8_t> out,
                                      const runtime::StopToken& stop, const runtime::StopToken& end) {
    auto woke = co_await (reader.read_exact(out.data(), out.size()) || stop.wait() || end.wait());
    if (auto* read_error = std::get_if<0>(&woke)) co_return StreamRead{StreamRead::Source::Stream, *read_error};
    if (std::get_if<1>(&woke)) co_return StreamRead{StreamRead::Source::StopSignal, {}};
    co_return StreamRead{StreamRead::Source::ControlLost, {}};
}

class PacketPump {
public:
    PacketPump(RunLoopInputs& in, Running& run, Handshake& stream)
        : in_(in),
          shared_(*in.shared),
          run_(run),
          device_name_(stream.header.device_name),
          codec_id_(stream.header.codec_id),
          decoder_(std::move(stream.decoder)),
          reader_(in.video) {
        packet_.reserve(PACKET_RESERVE);
    }

    // Returns when the session is to end.
    runtime::Task<void> run() {
        const auto end_token = run_.end->source.token();
        for (;;) {
            std::array<std::uint8_t, protocol::PACKET_HEADER_SIZE> hb{};
            const auto next = co_await read_or_end(reader_, hb, in_.stop, end_token);
            if (next.source == StreamRead::Source::StopSignal) {
                log_->info("Session stop requested");
                co_return;
            }
            if (next.source == StreamRead::Source::ControlLost) {
                log_->info("Control connection lost, ending session");
                co_return;
            }
            if (next.read_error) {
                log_->info("Video stream closed: {}", *next.read_error);
                co_return;
            }
            const auto ph = *protocol::parse_packet_header(hb);
            if (protocol::is_rotation_meta(ph)) {
                if (!co_await rotation(hb)) co_return;
                continue;
            }
            if (ph.size > protocol::MAX_VIDEO_PAYLOAD) {
                log_->warn("Oversized video packet ({} bytes), closing session", ph.size);
                co_return;
            }
            packet_.resize(ph.size);
            // A payload that does not come (a phone that announced a large packet and stalled)
            // must not hold the session once it is asked to end.
            const auto body = co_await read_or_end(reader_, packet_, in_.stop, end_token);
            if (body.source != StreamRead::Source::Stream) {
                log_->info("Session ended while a packet payload was still coming");
                co_return;
            }
            if (body.read_error) {
                log_->info("Video stream ended mid-packet: {}", *body.read_error);
                co_return;
            }
            shared_.frame_slot->add_received_bytes(ph.size);
            keep(ph);
            decode_and_publish(ph);
            shared_.video_packets_read.fetch_add(1);
        }
    }

private:
    RunLoopInputs& in_;
    SessionShared& shared_;
    Running& run_;
    decltype(session_log()) log_ = session_log();
    std::string device_name_;
    std::uint32_t codec_id_;
    std::unique_ptr<video::VideoDecoder> decoder_;
    BufferedReader reader_;
    std::vector<std::uint8_t> packet_;
    bool first_error_reported_ = false;
    std::chrono::steady_clock::time_point last_shown_{};
    // Until the first picture: a stream whose packets are not what its header announced (H.265
    // named, H.264 sent) decodes to "no picture" forever, and is reported once.
    bool picture_seen_ = false;
    bool no_picture_reported_ = false;
    bool keyframe_seen_ = false;
    int empty_after_keyframe_ = 0;
    std::optional<std::chrono::steady_clock::time_point> first_media_;

    void note_no_picture(const protocol::PacketHeader& ph, std::string_view decoder_name) {
        if (picture_seen_ || no_picture_reported_ || ph.is_config) return;
        const auto now = std::chrono::steady_clock::now();
        if (!first_media_) first_media_ = now;
        keyframe_seen_ = keyframe_seen_ || ph.is_keyframe;
        if (keyframe_seen_) ++empty_after_keyframe_;
        // A decoder may hold one picture back: a key frame and the frame after it, or two seconds
        // of packets, without any picture is no delay.
        if (empty_after_keyframe_ < 3 && now - *first_media_ < std::chrono::seconds(2)) return;
        no_picture_reported_ = true;
        log_->warn(
            "Video decoder gives no picture for the stream; the device may send another codec than "
            "it announced decoder={} codec_id={:#010x}",
            decoder_name, codec_id_);
        send_log(in_.events, shared_.session_id,
                 fmt::format("Decode video error ({}): tidak ada gambar dari stream (codec video tidak sesuai?)",
                             decoder_name));
    }

    // A turn of the device: a new decoder at the new size. False: the session is to end.
    runtime::Task<bool> rotation(const std::array<std::uint8_t, protocol::PACKET_HEADER_SIZE>& hb) {
        std::array<std::uint8_t, protocol::ROTATION_META_SIZE> rec{};
        std::memcpy(rec.data(), hb.data(), hb.size());
        const auto tail =
            co_await read_or_end(reader_, std::span(rec).subspan(hb.size()), in_.stop, run_.end->source.token());
        if (tail.source != StreamRead::Source::Stream || tail.read_error) co_return false;
        const auto meta = *protocol::parse_rotation_meta(rec);
        if (!meta.is_valid()) {
            log_->warn("Invalid rotation meta, ignoring new_w={} new_h={}", meta.width, meta.height);
            co_return true;
        }
        log_->info("Device rotated, rebuilding decoder width={} height={}", meta.width, meta.height);
        const auto w = static_cast<std::uint16_t>(meta.width), h = static_cast<std::uint16_t>(meta.height);
        auto rebuilt = make_decoder(in_.options, codec_id_, w, h);
        if (!rebuilt) {
            log_->warn("Failed to rebuild decoder after rotation: {}", rebuilt.error().to_string());
            co_return false;
        }
        decoder_ = std::move(*rebuilt);
        send_log(in_.events, shared_.session_id,
                 fmt::format("Layar diputar: {}x{} • dekoder dimuat ulang ({})", w, h, decoder_->name()));
        {
            std::lock_guard lock(shared_.stream_info.mutex);
            shared_.stream_info.value.width = w;
            shared_.stream_info.value.height = h;
        }
        send_state(in_.events, shared_.session_id, protocol::SessionState::streaming(device_name_, w, h));
        co_return true;
    }

    // A configuration packet is kept in the stream description; any other goes to a recording.
    void keep(const protocol::PacketHeader& ph) {
        if (ph.is_config) {
            bool changed;
            {
                std::lock_guard lock(shared_.stream_info.mutex);
                auto& cfg = shared_.stream_info.value.video_config;
                changed = cfg.has_value() && *cfg != packet_;
                cfg = packet_;
            }
            if (changed) restart_recording_for_config(in_, packet_);
            return;
        }
        // The packet is put in its stored form before the lock is taken again, so that the
        // lock covers only the append (the UI takes it to start and stop recordings).
        std::optional<std::uint8_t> tag;
        {
            std::lock_guard lock(shared_.recording.mutex);
            if (shared_.recording.value) tag = shared_.recording.value->video_codec_tag();
        }
        if (!tag) return;
        const recorder::Bytes stored = recorder::prepare_video_payload(*tag, packet_);
        std::lock_guard lock(shared_.recording.mutex);
        if (shared_.recording.value && shared_.recording.value->video_codec_tag() == *tag) {
            auto w = shared_.recording.value->write_prepared_video_packet(ph.pts, ph.is_keyframe, stored);
            if (!w) log_->warn("MKV video write error: {}", w.error().to_string());
        }
    }

    // A picture that a packet already waiting (in the read buffer or the socket) would replace
    // at once is decoded but neither converted nor shown. While packets wait, one picture is
    // still shown 16 ms after the last one was: a burst catches up without the picture standing
    // still for its whole length, and a stream that outruns the showing of every picture gets
    // at least that long of decoding alone between two shown pictures, so that the picture on
    // screen never falls behind the stream.
    void decode_and_publish(const protocol::PacketHeader& ph) {
        auto& dec = *decoder_;
        const auto now = std::chrono::steady_clock::now();
        const std::size_t waiting = ph.is_config ? 0 : reader_.packets_waiting(1);
        if (choose_picture(ph.is_config, waiting, now - last_shown_) == PictureChoice::Skip) {
            auto r = dec.decode_discard(packet_, false, ph.is_keyframe);
            if (!r) log_->warn("Video decode error ({}): {}", dec.name(), r.error().to_string());
            return;
        }
        auto r = dec.decode(packet_, ph.is_config, ph.is_keyframe);
        if (!r) {
            log_->warn("Video decode error ({}): {}", dec.name(), r.error().to_string());
            if (!first_error_reported_) {
                first_error_reported_ = true;
                send_log(in_.events, shared_.session_id,
                         fmt::format("Decode video error ({}): {}", dec.name(), r.error().to_string()));
            }
            return;
        }
        if (!*r) {
            note_no_picture(ph, dec.name());
            return;
        }
        picture_seen_ = true;
        auto& frame = **r;
        auto shown = protocol::rotate_flip_bgra(frame.width, frame.height, std::move(frame.pixels),
                                                shared_.video_rotation.load(), shared_.video_mirror.load());
        {
            std::lock_guard lock(shared_.virtual_camera.mutex);
            if (shared_.virtual_camera.value) {
                vcam::BgraImage img{shown.pixels.data(), shown.pixels.size(), shown.width, shown.height,
                                    static_cast<std::size_t>(shown.width) * 4};
                if (auto w = vcam::write_camera_frame(*shared_.virtual_camera.value, img); !w)
                    log_->debug("VirtualCam write warning: {}", w.error().to_string());
            }
        }
        const auto seq =
            video::publish_video_frame(*shared_.frame_slot, shown.width, shown.height, ph.pts, std::move(shown.pixels));
        last_shown_ = std::chrono::steady_clock::now();
        send_event(in_.events, shared_.session_id, protocol::FrameReadyEvent{seq});
    }
};

}  // namespace

static void give_back_memory() {
#ifdef __GLIBC__
    // The frame-sized blocks the session's threads freed stay with the allocator otherwise.
    ::malloc_trim(0);
#endif
}

protocol::ControlMessage touch_message(const hid::KeymapTouch& t) {
    return protocol::InjectTouch{
        static_cast<std::uint8_t>(t.action), t.pointer_id, t.x, t.y, t.screen_width, t.screen_height, t.pressure, 0, 0};
}

runtime::Task<void> session_run_loop(RunLoopInputs in) {
    TaskCount count;
    Running run{in};
    auto log = session_log();
    const auto id = in.shared->session_id;
    const auto pool = pool_executor(co_await asio::this_coro::executor);

    auto stream = co_await handshake(in);
    switch (stream.outcome) {
        case Handshake::Outcome::Stopped:
            log->info("Session stop requested");
            co_await run.finish(Running::Report::Idle);
            co_return;
        case Handshake::Outcome::Failed:
            co_await run.fail(std::move(stream.failure));
            co_return;
        case Handshake::Outcome::Streaming:
            break;
    }
    const auto& header = stream.header;
    log->info("Mirroring stream active device={} width={} height={}", header.device_name, header.width, header.height);
    send_state(in.events, id, protocol::SessionState::streaming(header.device_name, header.width, header.height));
    if (in.config.virtual_cam_enabled) open_configured_camera(in, header);

    start_sub_tasks(in, run, pool);
    send_log(in.events, id, fmt::format("Dekoder video aktif: {}", stream.decoder->name()));

    {
        PacketPump pump(in, run, stream);
        co_await pump.run();
    }  // the decoder goes before the end sequence gives memory back
    co_await run.finish(Running::Report::Idle);
    give_back_memory();
}

}  // namespace tesk::core::detail
