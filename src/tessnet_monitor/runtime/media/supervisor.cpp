/*
 * Relays live H.264 records from registered sources to consumers, one at a time per source. A
 * source is stored under its key, and a token maps to that key; subscribe() goes through the
 * token, closing through the key. When a consumer goes, a grace task waits and then calls the
 * source's release callback unless somebody has subscribed since. inner_ guards the two maps and
 * the shut_down flag, grace_mutex_ the grace tasks and stopping_, and neither lock is held across
 * a co_await.
 */
#include "tessnet_monitor/runtime/media/supervisor.hpp"

#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

namespace tessnet_monitor::runtime::media_supervisor {

namespace asio = boost::asio;

namespace {

const StreamRecord& magic_chunk() {
    // Built once on first use and then shared, so each subscriber gets a pointer to the same bytes
    // instead of a copy.
    static const StreamRecord magic =
        std::make_shared<const std::vector<std::uint8_t>>(std::begin(stream_magic), std::end(stream_magic));
    return magic;
}

}  // namespace

// A grace task runs on its own strand so that shutdown's cancellation never races it.
struct H264LiveRelay::GraceTask {
    explicit GraceTask(const asio::any_io_executor& executor) : strand(asio::make_strand(executor)) {}
    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal cancel;  // touched on the strand only
};

ConsumerStream::ConsumerStream(std::shared_ptr<H264LiveRelay> relay, std::shared_ptr<RelaySource> source,
                               std::deque<StreamRecord> chunks, std::uint64_t generation)
    : relay_(std::move(relay)), source_(std::move(source)), chunks_(std::move(chunks)), generation_(generation) {}

ConsumerStream::~ConsumerStream() {
    if (!source_) return;  // moved from
    // The claim is given up before the grace time starts, so a new consumer can attach during it.
    // The generation tells the grace task which consumer left.
    source_->release_consumer();
    relay_->expire_consumer(source_->token(), generation_);
}

// Hands out the chunks collected by subscribe() first, even if the source has finished meanwhile,
// then live records until the source finishes, which gives an empty result.
asio::awaitable<std::optional<StreamRecord>> ConsumerStream::next() {
    if (!chunks_.empty()) {
        StreamRecord chunk = std::move(chunks_.front());
        chunks_.pop_front();
        co_return chunk;
    }
    for (;;) {
        if (source_->is_finished()) co_return std::nullopt;
        if (auto record = source_->pop_record()) co_return std::move(*record);
        co_await source_->wait_for_record_or_finish();
    }
}

std::shared_ptr<H264LiveRelay> H264LiveRelay::create(asio::any_io_executor executor,
                                                     std::shared_ptr<RelayClock> clock) {
    // The relay has to be owned by a shared_ptr, because subscribe() and expire_consumer() call
    // shared_from_this().
    return std::shared_ptr<H264LiveRelay>(new H264LiveRelay(std::move(executor), std::move(clock)));
}

H264LiveRelay::H264LiveRelay(asio::any_io_executor executor, std::shared_ptr<RelayClock> clock)
    : executor_(std::move(executor)), clock_(std::move(clock)) {}

Outcome<std::shared_ptr<RelaySource>> H264LiveRelay::register_source(const std::string& source_key,
                                                                     std::string token, ReleaseCallback release) {
    // The token is copied here because it is moved into the token map further down.
    auto source = std::make_shared<RelaySource>(executor_, clock_, token, std::move(release));
    auto inner = inner_.lock();
    // Checked under the relay lock that shutdown sets it under, so no source slips in
    // behind the shutdown's list of keys and outlives it.
    if (inner->shut_down) return RelayError{relay_shut_down_text};
    if (inner->sources.contains(source_key)) return RelayError{"local media session already exists"};
    inner->tokens.emplace(std::move(token), source_key);
    inner->sources.emplace(source_key, source);
    return source;
}

void H264LiveRelay::start_task(const std::shared_ptr<RelaySource>& source, asio::awaitable<void> body) {
    // The source keeps the handle so that close_source() can wait for the task or abort it.
    source->set_task(RelayTaskHandle::spawn(executor_, std::move(body)));
}

std::shared_ptr<RelaySource> H264LiveRelay::find_by_token(const std::string& token) const {
    auto inner = inner_.lock();
    const auto key = inner->tokens.find(token);
    if (key == inner->tokens.end()) return nullptr;
    const auto source = inner->sources.find(key->second);
    return source == inner->sources.end() ? nullptr : source->second;
}

Outcome<ConsumerStream> H264LiveRelay::subscribe(const std::string& token) {
    std::shared_ptr<RelaySource> source = find_by_token(token);
    if (!source) return RelayError{"unknown or expired live stream token"};
    if (source->is_finished()) return RelayError{"live stream has ended"};
    if (!source->claim_consumer()) return RelayError{"live stream already has an active consumer"};
    // The new generation makes a grace task still pending for an earlier consumer stale: it
    // compares its own number with the source's and ends without a release.
    const std::uint64_t generation = source->next_generation();
    // The magic goes ahead of the source's records, so a consumer that joins late still starts
    // with it.
    std::deque<StreamRecord> chunks{magic_chunk()};
    for (StreamRecord& record : source->start_consumer()) chunks.push_back(std::move(record));
    return ConsumerStream(shared_from_this(), std::move(source), std::move(chunks), generation);
}

asio::awaitable<void> H264LiveRelay::close_source(std::string source_key) {
    using namespace asio::experimental::awaitable_operators;
    std::shared_ptr<RelaySource> source;
    {
        auto inner = inner_.lock();
        const auto found = inner->sources.find(source_key);
        if (found == inner->sources.end()) co_return;
        // Leaving both maps first means no new subscriber can find the source, and a second close
        // of the same key returns at once.
        source = std::move(found->second);
        inner->sources.erase(found);
        inner->tokens.erase(source->token());
    }
    source->request_stop();
    source->wake();
    if (std::optional<RelayTaskHandle> task = source->take_task(); task && !task->is_done()) {
        // Whichever ends first cancels the other: a task that stops by itself ends the wait early,
        // one that does not is aborted after task_stop_wait.
        co_await (task->wait_done() || clock_->sleep_for(task_stop_wait));
        if (!task->is_done()) {
            task->abort();
            // abort() is followed by a wait, so the source is marked finished after its task has
            // ended.
            co_await task->wait_done();
        }
    }
    source->mark_finished();
}

void H264LiveRelay::close_source_background(std::string source_key) {
    // The caller does not wait for the close; an exception from it ends up in the log through the
    // completion handler.
    asio::co_spawn(executor_, close_source(std::move(source_key)),
                   [](std::exception_ptr error) { (void)log_task_failure("background_close", error); });
}

asio::awaitable<void> H264LiveRelay::shutdown() {
    {
        std::lock_guard lock(grace_mutex_);
        // Both flags are set before close_all() takes its lists, so no grace task or source can be
        // added behind them.
        stopping_ = true;
    }
    inner_.lock()->shut_down = true;
    co_await close_all();
}

asio::awaitable<void> H264LiveRelay::close_all() {
    std::map<std::uint64_t, std::shared_ptr<GraceTask>> grace;
    {
        std::lock_guard lock(grace_mutex_);
        // Swapping empties the map under the lock; the completion handlers that run later find no
        // entry to erase, which is harmless.
        grace.swap(grace_tasks_);
    }
    for (auto& entry : grace) {
        std::shared_ptr<GraceTask> task = entry.second;
        // The signal is not thread-safe, so it is emitted on the strand the grace task runs on.
        // The lambda's copy of the pointer keeps the task alive until then.
        asio::post(task->strand, [task] { task->cancel.emit(asio::cancellation_type::terminal); });
    }
    std::vector<std::string> keys;
    {
        auto inner = inner_.lock();
        // Keys are copied because close_source() takes this same lock and erases from the map.
        for (const auto& [key, source] : inner->sources) keys.push_back(key);
    }
    for (std::string& key : keys) co_await close_source(std::move(key));
}

std::optional<H264LiveSessionStatus> H264LiveRelay::session_status(const std::string& source_key) const {
    std::shared_ptr<RelaySource> source;
    {
        auto inner = inner_.lock();
        const auto found = inner->sources.find(source_key);
        if (found == inner->sources.end()) return std::nullopt;
        // The pointer is copied out so that status() runs without the relay lock.
        source = found->second;
    }
    return source->status();
}

void H264LiveRelay::expire_consumer(std::string token, std::uint64_t generation) {
    std::shared_ptr<GraceTask> task;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(grace_mutex_);
        if (stopping_) return;
        task = std::make_shared<GraceTask>(executor_);
        id = next_grace_id_++;
        // Entered under the same lock as the stopping_ check, so close_all() after a shutdown
        // finds each task that got past it.
        grace_tasks_.emplace(id, task);
    }
    auto self = shared_from_this();
    // The grace time counts from the drop, not from when the task first runs.
    const auto deadline = clock_->now() + consumer_grace;
    // Everything comes in as parameters, which live in the coroutine's frame; captures would be
    // gone with the lambda object once this function returns.
    auto body = [](std::shared_ptr<H264LiveRelay> relay, std::string expired_token, std::uint64_t expired_generation,
                   RelayClock::Instant until) -> asio::awaitable<void> {
        if (!co_await relay->clock_->sleep_until(until)) co_return;
        std::shared_ptr<RelaySource> source = relay->find_by_token(expired_token);
        // Nothing to release if the source was closed, a consumer is attached again, or another
        // one came and went, which has a grace task of its own.
        if (!source || source->consumer_active() || source->generation() != expired_generation) co_return;
        if (const ReleaseCallback& release = source->release_callback()) release(grace_expired_reason);
    };
    asio::co_spawn(task->strand, body(self, std::move(token), generation, deadline),
                   asio::bind_cancellation_slot(task->cancel.slot(), [self, id, task](std::exception_ptr error) {
                       (void)log_task_failure("consumer_grace", error);
                       // The handler holds the task, so the cancellation signal outlives the
                       // coroutine bound to its slot.
                       std::lock_guard lock(self->grace_mutex_);
                       self->grace_tasks_.erase(id);
                   }));
}

std::size_t H264LiveRelay::source_count() const { return inner_.lock()->sources.size(); }

// Counts tasks whose completion handler has not yet erased them; those taken over by close_all()
// no longer count, even if still ending.
std::size_t H264LiveRelay::grace_task_count() const {
    std::lock_guard lock(grace_mutex_);
    return grace_tasks_.size();
}

}  // namespace tessnet_monitor::runtime::media_supervisor
