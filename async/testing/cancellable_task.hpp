#pragma once

// A task a test can cancel the way a caller that goes away does (an HTTP client that hangs
// up): the task runs on a strand of its own with a cancellation slot bound, and `cancel`
// emits terminal cancellation on that strand.

#include <future>
#include <memory>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

namespace vantor::async::testing {

template <class T>
class CancellableTask {
public:
    CancellableTask(boost::asio::any_io_executor executor, boost::asio::awaitable<T> task)
        : strand_(boost::asio::make_strand(executor)) {
        auto done = std::make_shared<std::promise<T>>();
        result_ = done->get_future();
        boost::asio::co_spawn(strand_, deliver(std::move(task), done),
                              boost::asio::bind_cancellation_slot(signal_->slot(), boost::asio::detached));
    }

    std::future<T>& result() { return result_; }

    void cancel() {
        boost::asio::post(strand_, [signal = signal_] { signal->emit(boost::asio::cancellation_type::terminal); });
    }

private:
    static boost::asio::awaitable<void> deliver(boost::asio::awaitable<T> task, std::shared_ptr<std::promise<T>> done) {
        done->set_value(co_await std::move(task));
    }

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    std::shared_ptr<boost::asio::cancellation_signal> signal_ = std::make_shared<boost::asio::cancellation_signal>();
    std::future<T> result_;
};

}  // namespace vantor::async::testing
