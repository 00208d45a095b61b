/*
 * Forwards stopping, polling and waiting to one reference-counted stop source.
 */
#include "tesk-app/pc_monitor/types.hpp"

#include "tesk-runtime/stop.hpp"

namespace tesk::app::pc_monitor {

PcMonitorStopFlag::PcMonitorStopFlag() : source_(std::make_shared<runtime::StopSource>()) {}

void PcMonitorStopFlag::set() const {
    // The pointer is null after a move, and PcMonitorHandle's destructor still calls set() on a
    // moved-from handle.
    if (source_) source_->stop();
}

bool PcMonitorStopFlag::is_set() const {
    return !source_ || source_->stopped();
}

runtime::StopToken PcMonitorStopFlag::token() const {
    return source_ ? source_->token() : runtime::StopToken();
}

bool PcMonitorStopFlag::wait_for(std::chrono::steady_clock::duration limit) const {
    return token().wait_blocking_for(limit);
}

}  // namespace tesk::app::pc_monitor
