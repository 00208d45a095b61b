// A PC-monitor server on loopback for the browser test of the phone page: a fixed 320x180
// picture as the stream, input recorded instead of injected. Prints "URL <page address>" and
// then "INPUT <event>" for every injected event; reads "mode N" lines from standard input to
// switch the live control mode, as the cockpit card does, and "pause" / "resume" to hold back
// new frames. Ends at end of input.
#include <atomic>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "tesk-app/pc_monitor/jpeg.hpp"
#include "tesk-app/pc_monitor/pc_monitor.hpp"
#include "tesk-app/pc_monitor/server.hpp"
#include "tesk-app/pc_monitor/tests/recording_sink.hpp"
#include "tesk-app/pc_monitor/token.hpp"

using namespace tesk::app::pc_monitor;

int main() {
    auto listener = bind_first_free_port("127.0.0.1", 0, 0);
    auto token = make_access_token();
    if (!listener || !token) {
        std::cerr << "cannot start the server\n";
        return 1;
    }
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::thread worker([&] { io.run(); });

    auto [tx, rx] = make_frame_slot();
    std::vector<std::uint8_t> px(320 * 180 * 4, 200);
    JpegEncoder enc;
    const JpegFrame frame =
        std::make_shared<const std::vector<std::uint8_t>>(*enc.encode_bgrx(px.data(), 320, 180, 320 * 4, 80));
    // The browser shows a part once the next one begins: publish again and again, as the
    // capture thread does.
    std::atomic<bool> publishing{true};
    std::atomic<bool> paused{false};
    std::thread publisher([&, tx = std::move(tx)]() mutable {
        while (publishing) {
            if (!paused) tx.send(frame);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });

    auto live = std::make_shared<PcMonitorLiveState>();
    live->mode = 1;
    PcMonitorStopFlag stop;
    auto sink = std::make_shared<testing::RecordingSink>();
    MonitorInfo monitor;
    monitor.device_name = "screen";
    monitor.width = 1920;
    monitor.height = 1080;
    monitor.primary = true;
    std::promise<void> finished;
    serve_pc_monitor(io.get_executor(), listener->fd,
                     ServerContext{.monitor = monitor,
                                   .stop = stop,
                                   .frames = std::move(rx),
                                   .live = live,
                                   .input = std::make_shared<RemoteInput>(sink),
                                   .token = *token,
                                   .allowed_hosts = {"127.0.0.1", "localhost"},
                                   .port = listener->port,
                                   .limits = {},
                                   .on_failure = {},
                                   .on_finished = [&finished] { finished.set_value(); }});
    std::cout << "URL http://127.0.0.1:" << listener->port << "/?t=" << *token << std::endl;

    std::mutex out;
    bool done = false;
    std::thread reporter([&] {
        while (true) {
            {
                std::lock_guard lock(out);
                if (done) break;
            }
            for (auto& e : sink->take()) std::cout << "INPUT " << e << std::endl;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("mode ", 0) == 0) live->mode = static_cast<std::uint8_t>(std::stoi(line.substr(5)));
        if (line == "pause") paused = true;
        if (line == "resume") paused = false;
    }
    {
        std::lock_guard lock(out);
        done = true;
    }
    reporter.join();
    publishing = false;
    publisher.join();
    stop.set();
    // The accept loop ends and closes the listener before the executor goes.
    finished.get_future().wait_for(std::chrono::seconds(10));
    work.reset();
    io.stop();
    worker.join();
    return 0;
}
