/*
 * Runs the long-lived coroutines of a session: one plays and records the audio stream, two carry
 * the control channel's messages out and in, one keeps the heartbeat going and one polls the PC
 * clipboard. What they have in common lies in SessionShared, and what the user should see goes out
 * as events. Each loop waits through until_stopped, so a stop request ends it when it next reaches
 * that wait. Failures mostly end just the task they occur in; a failed control write is the one
 * that stops the whole session from here.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "tesk-audio/decoder.hpp"
#include "tesk-core/internal.hpp"
#include "tesk-runtime/race.hpp"
#include "tesk-runtime/time.hpp"

namespace tesk::core::detail {
namespace {

// Turns the outcome of an awaited socket operation into an (error, byte count) pair, so a closed
// connection arrives as a value to test and not as an exception thrown through the task.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// True only when the full n bytes have arrived: a stream that ends halfway gives false, and the
// partial bytes must not be used. The buffer has to outlive the read, which is why callers keep it
// in their own coroutine frame.
runtime::Task<bool> read_exact(tcp::socket& socket, std::uint8_t* out, std::size_t n) {
    auto [ec, got] = co_await asio::async_read(socket, asio::buffer(out, n), use_tuple);
    co_return !ec && got == n;
}

// Most significant byte first: 00 00 04 38 gives 0x438, or 1080. The casts come before the shifts
// because a byte of 0x80 or more moved up by 24 would not fit a signed int.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

// Goes through three stages: the codec word, the opening of the output, then a loop over packets.
// The stages before the loop may end the task early, but a missing output does not, since the
// stream must still be read and recorded.
runtime::Task<void> audio_reader_task(AudioReaderInputs in) {
    TaskCount count;
    auto log = session_log();
    const auto id = in.shared->session_id;
    std::array<std::uint8_t, 4> word{};
    // The codec word is bounded in time and raced against the stop signal.
    auto got = co_await runtime::with_timeout(runtime::until_stopped(read_exact(in.socket, word.data(), 4), in.stop),
                                              in.header_timeout);
    // The three tests peel off one layer each: the timeout passed, the stop signal came, the read
    // failed.
    if (!got || !*got || !**got) co_return;
    const std::uint32_t codec_id = be32(word.data());
    const auto codec_text = fmt::format("0x{:08x}", codec_id);
    // Asked before a decoder is created, so that this word is not taken for a codec id.
    if (protocol::is_audio_disabled_word(codec_id)) {
        log->warn("AUDIO DISABLED by device (REMOTE_SUBMIX unavailable) codec_id={}", codec_text);
        send_log(in.events, id, "Audio tidak didukung/dinonaktifkan di perangkat Android ini.");
        co_return;
    }
    log->info("AUDIO HANDSHAKE OK codec_id={}", codec_text);
    auto decoder = audio::create_audio_decoder(codec_id);
    if (!decoder) {
        send_log(in.events, id,
                 fmt::format("Codec audio tidak didukung ({}): {}", codec_text, decoder.error().to_string()));
        co_return;
    }
    {
        // The lock's scope closes before the next co_await. A coroutine may resume on another
        // thread, and a mutex has to be unlocked by the thread that locked it.
        std::lock_guard lock(in.shared->stream_info.mutex);
        auto& s = in.shared->stream_info.value;
        s.audio_codec_tag = protocol::audio_codec_tag_for_id(codec_id);
        s.sample_rate = 48000;
        s.channels = 2;
    }

    // The output device opens on its own thread; the answer is awaited without holding a
    // worker thread.
    auto output = std::make_unique<audio::AudioOutputThread>(48000, 2);
    // Stays empty when the device fails or does not answer; the packet loop then decodes and
    // records but pushes no samples.
    std::optional<audio::AudioPlayer> player;
    {
        const auto deadline = std::chrono::steady_clock::now() + in.header_timeout;
        std::optional<std::expected<audio::AudioPlayer, std::string>> reply;
        // A wait of zero only looks for an answer, and the sleep between looks gives the thread
        // back. The answer is looked for before the stop signal and the deadline, so one that is
        // already there is still taken.
        while (!(reply = output->wait_reply(std::chrono::milliseconds(0)))) {
            if (in.stop.stopped() || std::chrono::steady_clock::now() > deadline) break;
            co_await runtime::sleep(std::chrono::milliseconds(5));
        }
        if (reply && *reply) {
            player = **reply;
            // Mute may have been switched on while the device was opening, before there was a ring
            // to carry it.
            if (in.shared->audio_muted.load()) player->ring->muted().store(true);
            {
                // The copy published here shares its ring with the local player, so muting through
                // the shared one also silences what this task pushes.
                std::lock_guard lock(in.shared->audio_output.mutex);
                in.shared->audio_output.value = *player;
            }
            send_log(in.events, id,
                     fmt::format("Audio aktif: {} Hz, {} ch • {} (WASAPI)", 48000, 2, (*decoder)->name()));
        } else if (reply) {
            send_log(in.events, id, fmt::format("Audio WASAPI gagal: {}", reply->error()));
        } else if (!in.stop.stopped()) {
            // The device never answered: the stream goes on, without sound, and the user is told why.
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(in.header_timeout).count();
            log->warn("Audio output device did not open in time, playing without sound timeout_ms={}", ms);
            send_log(in.events, id,
                     fmt::format("Audio WASAPI gagal: perangkat output tidak menjawab dalam {} ms, tanpa suara", ms));
        }
    }

    // One buffer serves all packets, so its memory is reused from one to the next.
    std::vector<std::uint8_t> payload;
    payload.reserve(8192);
    bool first_pcm = true;
    for (;;) {
        std::array<std::uint8_t, protocol::PACKET_HEADER_SIZE> hb{};
        auto h = co_await runtime::until_stopped(read_exact(in.socket, hb.data(), hb.size()), in.stop);
        if (!h || !*h) break;
        const auto ph = *protocol::parse_packet_header(hb);
        // Checked before the resize, so a corrupt length never becomes a huge allocation. The loop
        // ends instead of skipping the packet, because the unread payload would be taken for the
        // next header.
        if (ph.size > protocol::MAX_AUDIO_PAYLOAD) break;
        payload.resize(ph.size);
        auto body = co_await runtime::until_stopped(read_exact(in.socket, payload.data(), payload.size()), in.stop);
        if (!body || !*body) break;
        // Configuration is kept in stream_info and not written to the recording from here; the
        // other packets go to the recorder still encoded. That happens before decoding, so a
        // packet that fails to decode is recorded all the same. A failed write is ignored and
        // playback goes on.
        if (ph.is_config) {
            std::lock_guard lock(in.shared->stream_info.mutex);
            in.shared->stream_info.value.audio_config = payload;
        } else {
            std::lock_guard lock(in.shared->recording.mutex);
            if (in.shared->recording.value) (void)in.shared->recording.value->write_audio_packet(ph.pts, payload);
        }
        auto block = (*decoder)->decode(payload, ph.is_config);
        // The payload has been read in full, so the stream is still in step and only this packet's
        // sound is lost.
        if (!block) {
            log->warn("Audio decode error ({}): {}", (*decoder)->name(), block.error().to_string());
            continue;
        }
        if (block->samples.empty()) continue;
        if (first_pcm) {
            first_pcm = false;
            log->info("AUDIO FIRST PCM PACKET samples={}", block->samples.size());
        }
        if (player) {
            std::vector<float> floats(block->samples.size());
            // Scales 16-bit samples to the range from -1 up to just under 1: -32768 becomes -1.0
            // and 16384 becomes 0.5.
            for (std::size_t i = 0; i < floats.size(); ++i)
                floats[i] = static_cast<float>(block->samples[i]) / 32768.0f;
            audio::push_samples(*player, std::move(floats), block->sample_rate, block->channels);
        }
    }
    // Each way out of the loop passes here; the early returns above come before the output thread
    // exists.
    output->stop();
}

// Owns the sending side: messages are written one at a time, in the order they were queued. It
// ends on the stop signal, when the queue has no more to give, or on a write error.
runtime::Task<void> control_writer_task(tcp::socket socket, runtime::StopToken stop,
                                        runtime::UnboundedReceiver<protocol::ControlMessage> rx,
                                        std::shared_ptr<SessionEnd> end) {
    TaskCount count;
    auto log = session_log();
    for (;;) {
        auto next = co_await runtime::until_stopped(rx.recv(), stop);
        if (!next || !*next) break;
        auto bytes = protocol::serialize_control_message(**next);
        if (!bytes) {
            // Nothing of this message has reached the socket, so dropping it leaves the stream
            // whole for the next one.
            log->warn("Failed to encode control message: {}", bytes.error().to_string());
            continue;
        }
        // Not raced against the stop signal, unlike the wait above, so a stop does not cut a
        // message in half.
        auto [ec, n] = co_await asio::async_write(socket, asio::buffer(*bytes), use_tuple);
        if (ec || n != bytes->size()) {
            log->warn("Control socket write error: {}", ec ? ec.message() : std::string("write zero"));
            // Input can no longer reach the phone: the session ends, so that it can be restarted.
            end->source.stop();
            break;
        }
    }
    // Closes the sending direction only. The error is ignored because the connection may already
    // be broken at this point.
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
}

runtime::Task<void> device_message_reader_task(std::shared_ptr<SessionShared> shared, tcp::socket socket,
                                               runtime::StopToken stop, EventSender events) {
    TaskCount count;
    auto log = runtime::logger("tesk_core::clipboard");
    // The stream is framed by the protocol's framing alone: the reader fetches exactly the bytes
    // that the framing asks for, then acts on the message they complete.
    protocol::DeviceMessageReader reader;
    for (;;) {
        const auto next = reader.next();
        // What follows in the stream can no longer be framed, so reading ends here, but the
        // session itself goes on.
        if (next == protocol::DeviceMessageReader::Next::Stop) {
            if (const auto length = reader.stop_clipboard_length()) {
                session_log()->warn("Device clipboard message too long, stopping device messages length={} limit={}",
                                    *length, protocol::MAX_CLIPBOARD_TEXT);
            } else {
                session_log()->warn("Unknown device message type, stopping device messages type={}",
                                    reader.stop_type());
            }
            break;
        }
        if (next == protocol::DeviceMessageReader::Next::Read) {
            const auto space = reader.space();
            auto got = co_await runtime::until_stopped(read_exact(socket, space.data(), space.size()), stop);
            if (!got || !*got) break;
            continue;
        }
        const auto message = reader.take();
        if (const auto* ack = std::get_if<protocol::DeviceAckClipboard>(&message)) {
            log->debug("Clipboard acknowledged sequence={}", ack->sequence);
            continue;
        }
        if (const auto* clip = std::get_if<protocol::DeviceClipboard>(&message)) {
            // The message has already been taken off the stream, so dropping it while sync is off
            // does not disturb the framing.
            if (!shared->clipboard_sync_enabled.load()) continue;
            std::string text = clip->text;
            // The text itself stays out of every log.
            log->info("Device clipboard received bytes={}", text.size());
            // Must come before the event, which moves the text away.
            shared->clipboard->apply_device_clipboard(text);
            send_event(events, shared->session_id, protocol::DeviceClipboardEvent{std::move(text)});
        }
    }
}

runtime::Task<void> heartbeat_task(adb::AdbClient adb, std::string serial, runtime::StopToken stop,
                                   std::shared_ptr<SessionShared> shared) {
    TaskCount count;
    runtime::Interval tick(std::chrono::seconds(2));
    for (;;) {
        if (!co_await runtime::until_stopped(tick.tick(), stop)) break;
        // Counted before the call, so a heartbeat that hangs in adb still shows as begun.
        shared->heartbeats_begun.fetch_add(1);
        co_await adb.touch_heartbeat(serial);
    }
}

runtime::Task<void> host_clipboard_poll_task(std::shared_ptr<SessionShared> shared, runtime::StopToken stop,
                                             ControlSender control, EventSender events) {
    TaskCount count;
    // The reference stays valid because the coroutine frame holds `shared`, which owns the
    // clipboard state.
    ClipboardSync& clipboard = *shared->clipboard;
    runtime::Interval tick(std::chrono::milliseconds(350));
    std::optional<std::string> reported_oversize;
    for (;;) {
        if (!co_await runtime::until_stopped(tick.tick(), stop)) break;
        if (!shared->clipboard_sync_enabled.load()) continue;
        auto text = clipboard.host().read_text();
        if (text && text->size() > protocol::MAX_CLIPBOARD_TEXT) {
            // Too large for the device: said once per text, never sent.
            if (reported_oversize != *text) {
                send_log(events, shared->session_id,
                         fmt::format("Teks clipboard PC terlalu besar ({} byte, maks {}), tidak dikirim ke perangkat.",
                                     text->size(), protocol::MAX_CLIPBOARD_TEXT));
                reported_oversize = std::move(*text);
            }
            continue;
        }
        // Yields a sequence number and the text only when there is something new to send; an
        // unreadable clipboard is passed in as an empty optional.
        if (auto change = clipboard.offer_host_text(std::move(text)))
            control.send(protocol::SetClipboard{change->first, 0, std::move(change->second)});
    }
}

}  // namespace tesk::core::detail
