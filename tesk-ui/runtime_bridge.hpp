#pragma once
// UI tasks awaiting runtime tasks and blocking-pool jobs. Kept apart from the other UI headers
// because the runtime's header brings in Asio.
#include <variant>

#include "tesk-runtime/runtime.hpp"
#include "tesk-ui/task.hpp"

namespace tesk::ui {

template <typename T>
using UiValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Resumes the awaiting UI task on the UI thread with the runtime task's result, or with its
// failure (the exception's text) or cancellation.
template <typename T>
AsyncOp<UiValue<T>> await_runtime(runtime::JoinHandle<T> handle) {
    return ui_async<UiValue<T>>([handle](Completion<UiValue<T>> done) {
        handle.on_complete([done](runtime::TaskResult<T> r) {
            if (r) {
                if constexpr (std::is_void_v<T>)
                    done.succeed(std::monostate{});
                else
                    done.succeed(std::move(*r));
            } else if (r.error().cancelled) {
                done(std::unexpected(TaskFailure{TaskFailure::Kind::Cancelled, r.error().message}));
            } else {
                done.fail(r.error().message);
            }
        });
    });
}

// Runs `f` on the runtime's blocking pool and awaits it from a UI task.
template <typename F>
auto await_blocking(runtime::Runtime& rt, F f) {
    return await_runtime(rt.spawn_blocking(std::move(f)));
}

}  // namespace tesk::ui
