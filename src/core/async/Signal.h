#pragma once

#include "core/async/Cancellation.h"
#include "core/async/Executor.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <concepts>
#include <coroutine>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kestrune {

// Thrown by nextSignal() when the sender is destroyed before it emits.
class SignalSenderDestroyedError : public std::runtime_error {
public:
    SignalSenderDestroyedError() : std::runtime_error("The object was destroyed before it emitted the awaited signal.") { }
};

namespace async_detail {

// What is left of a wait for one emission: shared by the slot, the sender's destroyed() handler and
// the cancellation hook, whichever comes first resumes the waiter.
class SignalWaitBase {
public:
    enum class Outcome { emitted, senderDestroyed, cancelled };

    SignalWaitBase(std::coroutine_handle<> handle, ExecutorRef executor) : handle_(handle), executor_(std::move(executor)) { }

    // Ends the wait with `outcome` unless it has ended; `store` runs under the lock first.
    template<class Store>
    void finish(Outcome outcome, Store&& store)
    {
        ExecutorRef executor;
        {
            const std::lock_guard lock(mutex_);
            if (!executor_)
                return;
            outcome_ = outcome;
            std::forward<Store>(store)();
            executor = std::move(executor_);
        }
        executor.resume(handle_);
    }
    void finish(Outcome outcome)
    {
        finish(outcome, [] { });
    }

    Outcome outcome() const
    {
        const std::lock_guard lock(mutex_);
        return outcome_;
    }
    bool isFinished() const
    {
        const std::lock_guard lock(mutex_);
        return !executor_;
    }

    // The sender's event loop; the connections are touched only there.
    ExecutorRef senderHome;
    QMetaObject::Connection signalConnection;
    QMetaObject::Connection destroyedConnection;

private:
    mutable std::mutex mutex_;
    std::coroutine_handle<> handle_;
    ExecutorRef executor_;
    Outcome outcome_ = Outcome::cancelled;
};

template<class Args>
class SignalWait : public SignalWaitBase {
public:
    using SignalWaitBase::SignalWaitBase;
    std::optional<Args> args;  // set under the lock in finish(), read after the resumption
};

template<class Args, class Indices = std::make_index_sequence<std::tuple_size_v<Args>>>
struct SignalSlot;

template<class Args, std::size_t... I>
struct SignalSlot<Args, std::index_sequence<I...>> {
    std::shared_ptr<SignalWait<Args>> wait;
    void operator()(const std::tuple_element_t<I, Args>&... values) const
    {
        wait->finish(SignalWaitBase::Outcome::emitted, [&] { wait->args.emplace(values...); });
    }
};

// The arguments a slot receives: the signal's, without Qt's trailing private-signal tag (an empty
// class type).
template<class... A>
struct SignalArgs {
    static constexpr std::size_t count = [] {
        if constexpr (sizeof...(A) == 0)
            return std::size_t(0);
        else
            return sizeof...(A) - (std::is_empty_v<std::decay_t<std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>>> ? 1 : 0);
    }();
    template<std::size_t... I>
    static auto pick(std::index_sequence<I...>) -> std::tuple<std::decay_t<std::tuple_element_t<I, std::tuple<A...>>>...>;
    using Tuple = decltype(pick(std::make_index_sequence<count>()));
};

template<class Sender, class Signal, class Args>
class SignalAwaiter {
public:
    SignalAwaiter(Sender* sender, Signal signal) : sender_(sender), signal_(signal) { }

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> handle, const std::shared_ptr<CancellationState>& cancellation)
    {
        if (cancellation && cancellation->isCancelled()) {
            early_ = SignalWaitBase::Outcome::cancelled;
            return false;
        }
        if (!sender_) {
            early_ = SignalWaitBase::Outcome::senderDestroyed;
            return false;
        }
        wait_ = std::make_shared<SignalWait<Args>>(handle, currentExecutor());
        // Connections are made and cut on the sender's thread only, so Qt's own bookkeeping never
        // crosses threads; the slots (direct) only store the outcome and queue the resumption.
        wait_->senderHome = ExecutorRef(&eventLoopExecutor(sender_->thread()));
        auto connect = [wait = wait_, sender = sender_, signal = signal_] {
            if (!sender) {
                wait->finish(SignalWaitBase::Outcome::senderDestroyed);
                return;
            }
            if (wait->isFinished())
                return;
            wait->signalConnection = QObject::connect(sender.data(), signal, sender.data(), SignalSlot<Args>{wait},
                                                      Qt::DirectConnection);
            wait->destroyedConnection = QObject::connect(
                sender.data(), &QObject::destroyed, sender.data(),
                [wait] { wait->finish(SignalWaitBase::Outcome::senderDestroyed); }, Qt::DirectConnection);
        };
        if (cancellation) {
            cancellation_ = cancellation;
            if (!cancellation->setHook([wait = wait_] { wait->finish(SignalWaitBase::Outcome::cancelled); }))
                wait_->finish(SignalWaitBase::Outcome::cancelled);
        }
        if (wait_->senderHome->isCurrent())
            connect();
        else
            wait_->senderHome.post(std::move(connect));
        return true;
    }
    bool await_suspend(std::coroutine_handle<> handle) { return await_suspend(handle, nullptr); }

    auto await_resume()
    {
        if (cancellation_)
            cancellation_->clearHook();
        SignalWaitBase::Outcome outcome = early_.value_or(SignalWaitBase::Outcome::cancelled);
        if (wait_) {
            auto disconnect = [wait = wait_] {
                QObject::disconnect(wait->signalConnection);
                QObject::disconnect(wait->destroyedConnection);
            };
            if (wait_->senderHome->isCurrent())
                disconnect();
            else
                wait_->senderHome.post(std::move(disconnect));
            outcome = wait_->outcome();
        }
        if (outcome == SignalWaitBase::Outcome::cancelled)
            throw CancellationError();
        if (outcome == SignalWaitBase::Outcome::senderDestroyed)
            throw SignalSenderDestroyedError();
        if constexpr (std::tuple_size_v<Args> == 1)
            return std::get<0>(std::move(*wait_->args));
        else if constexpr (std::tuple_size_v<Args> > 1)
            return std::move(*wait_->args);
    }

private:
    QPointer<Sender> sender_;
    Signal signal_;
    std::shared_ptr<SignalWait<Args>> wait_;
    std::shared_ptr<CancellationState> cancellation_;
    std::optional<SignalWaitBase::Outcome> early_;
};

} // namespace async_detail

// `co_await nextSignal(reply, &QNetworkReply::finished)` waits for the next emission of `signal`
// by `sender` and yields its arguments: nothing, the one value, or a std::tuple of them. Throws
// CancellationError when the awaiting task is cancelled and SignalSenderDestroyedError when the
// sender is destroyed first. Await on the sender's thread or any other (the sender's thread must run
// a Qt event loop); the resumption comes on the awaiting executor.
template<class Sender, class Class, class... A>
    requires std::derived_from<Sender, Class> && std::derived_from<Class, QObject>
auto nextSignal(Sender* sender, void (Class::*signal)(A...))
{
    return async_detail::SignalAwaiter<Sender, void (Class::*)(A...), typename async_detail::SignalArgs<A...>::Tuple>(
        sender, signal);
}

} // namespace kestrune
