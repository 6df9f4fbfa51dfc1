/*
 * Gives a test an https address whose only answer is a redirect, to see what a client does with
 * it. The constructor makes the certificate, opens the port and starts one thread, which handles
 * connections one after another until the destructor wakes it through a pipe and joins it. What
 * the thread reads is set before it starts and left alone until it has ended, so there is no lock.
 */
#pragma once

// An https server on 127.0.0.1 that answers every request with a redirect to a given
// address, over OpenSSL with a certificate the openssl command makes at run time (no key
// lives in the tree). `certificate()` is the file a client trusts it by.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/testing/temp_dir.hpp"
#include "updater/testing/openssl_signer.hpp"

namespace vantor::updater::testing {

class TlsRedirectServer {
public:
    explicit TlsRedirectServer(std::string location) : location_(std::move(location)) {
        // Clients match an IP address in a URL against the subjectAltName entry, so the common
        // name alone would not do.
        run_output("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj "
                   "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                   file("key.pem") + " -out " + certificate() + " 2>/dev/null");
        context_.reset(SSL_CTX_new(TLS_server_method()));
        if (!context_ || SSL_CTX_use_certificate_file(context_.get(), certificate().c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_.get(), file("key.pem").c_str(), SSL_FILETYPE_PEM) != 1) {
            throw std::runtime_error("TLS redirect server: no certificate");
        }
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, which lets the system pick a free one; getsockname below reads it
        // back for url().
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            ::pipe2(stop_, O_CLOEXEC) != 0) {
            throw std::runtime_error("TLS redirect server: cannot listen");
        }
        port_ = ntohs(address.sin_port);
        // Started last, because serve() uses the context, the listener and the pipe at once.
        thread_ = std::thread([this] { serve(); });
    }
    ~TlsRedirectServer() {
        (void)!::write(stop_[1], "x", 1);
        // The byte in the pipe ends the poll in serve(). The join comes before the closes so that
        // the thread never polls a closed or reused descriptor.
        thread_.join();
        ::close(listener_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    TlsRedirectServer(const TlsRedirectServer&) = delete;
    TlsRedirectServer& operator=(const TlsRedirectServer&) = delete;

    std::string url(std::string_view path) const { return "https://127.0.0.1:" + std::to_string(port_) + std::string(path); }
    std::string certificate() const { return file("cert.pem"); }

private:
    std::string file(std::string_view name) const { return (dir_.path() / name).string(); }

    void serve() {
        for (;;) {
            pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            // Waits without a timeout. The pipe is looked at before accepting, so a stop wins over
            // a waiting connection.
            if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) return;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            answer(client);
            ::close(client);
        }
    }

    void answer(int client) {
        // Freed on every return, before serve() closes the socket, which SSL_set_fd leaves to the
        // caller.
        std::unique_ptr<SSL, decltype(&SSL_free)> tls(SSL_new(context_.get()), &SSL_free);
        // A client that rejects the certificate fails the handshake here; it gets no reply and the
        // server goes on to the next connection.
        if (!tls || SSL_set_fd(tls.get(), client) != 1 || SSL_accept(tls.get()) != 1) return;
        std::string head;
        char buffer[4096];
        // The blank line ending the headers may be split between two reads, so the search covers
        // all the text so far.
        while (head.find("\r\n\r\n") == std::string::npos) {
            const int n = SSL_read(tls.get(), buffer, sizeof buffer);
            if (n <= 0) return;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string reply = "HTTP/1.1 302 Found\r\nLocation: " + location_ +
                                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        SSL_write(tls.get(), reply.data(), static_cast<int>(reply.size()));
        // Sends the TLS close notice without waiting for the client's own.
        SSL_shutdown(tls.get());
    }

    std::string location_;
    platform::testing::TempDir dir_;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_{nullptr, &SSL_CTX_free};
    int listener_ = -1;
    // Read end first, write end second, as pipe2 fills them.
    int stop_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace vantor::updater::testing
