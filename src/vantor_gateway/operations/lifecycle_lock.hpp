#pragma once

// Serialises the HTTP server's starts and stops without blocking an executor thread:
// waiters queue in arrival order, so the latest request runs last and wins.

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vantor_gateway {

class LifecycleLock {
 public:
  explicit LifecycleLock(boost::asio::any_io_executor executor) : token_(std::move(executor), 1) {
    token_.try_send(boost::system::error_code{});
  }

  class Held {
   public:
    explicit Held(LifecycleLock* lock) : lock_(lock) {}
    Held(Held&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (lock_ != nullptr) lock_->token_.try_send(boost::system::error_code{});
    }

   private:
    LifecycleLock* lock_;
  };

  boost::asio::awaitable<Held> lock() {
    co_await token_.async_receive(boost::asio::use_awaitable);
    co_return Held(this);
  }

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> token_;
};

}  // namespace vantor_gateway
