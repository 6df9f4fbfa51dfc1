#pragma once

// What a callable run under the monitor lock may hand back: an owned value. Everything that
// still points into the state once the lock is gone is refused at compile time: references,
// pointers, string views, spans, and awaitables (their body runs after the release, with the
// state still captured).

#include <concepts>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>

namespace tessnet_monitor::model {


namespace detail {

template <class T>
inline constexpr bool is_string_view_v = false;
template <class C, class Traits>
inline constexpr bool is_string_view_v<std::basic_string_view<C, Traits>> = true;

template <class T>
inline constexpr bool is_span_v = false;
template <class T, std::size_t N>
inline constexpr bool is_span_v<std::span<T, N>> = true;

// A coroutine's return object, or anything co_await accepts.
template <class T>
concept awaitable_like = requires { typename T::promise_type; } ||
                         requires(T& t) { t.await_ready(); } ||
                         requires(T&& t) { static_cast<T&&>(t).operator co_await(); } ||
                         requires(T&& t) { operator co_await(static_cast<T&&>(t)); };

}  // namespace detail

template <class R>
concept OwnedStateResult =
    std::is_void_v<R> ||
    (!std::is_reference_v<R> && !std::is_pointer_v<R> && !std::is_member_pointer_v<R> &&
     !detail::is_string_view_v<std::remove_cv_t<R>> && !detail::is_span_v<std::remove_cv_t<R>> &&
     !detail::awaitable_like<std::remove_cv_t<R>>);

// A callable of the locked state whose result may leave the lock.
template <class F, class Inner>
concept MonitorStateCallable =
    std::invocable<F, Inner&> && OwnedStateResult<std::invoke_result_t<F, Inner&>>;

}  // namespace tessnet_monitor::model
