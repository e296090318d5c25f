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
    SignalSenderDestroyedError()
        : std::runtime_error("The object was destroyed before it emitted the awaited signal.")
    { }
};

namespace async_detail {

// What is left of a wait for one emission: shared by the slot, the sender's destroyed() handler and
// the cancellation hook, whichever comes first resumes the waiter.
class SignalWaitBase {
public:
    enum class Outcome { emitted, senderDestroyed, cancelled };

    SignalWaitBase(std::coroutine_handle<> handle, ExecutorRef executor)
        : m_handle(handle),
          m_executor(std::move(executor))
    { }

    // Ends the wait with `outcome` unless it has ended; `store` runs under the lock first.
    template <class Store>
    void finish(Outcome outcome, Store&& store)
    {
        ExecutorRef executor;
        {
            const std::lock_guard lock(m_mutex);
            if (!m_executor)
                return;
            m_outcome = outcome;
            std::forward<Store>(store)();
            executor = std::move(m_executor);
        }
        executor.resume(m_handle);
    }
    void finish(Outcome outcome)
    {
        finish(outcome, [] {});
    }

    Outcome outcome() const
    {
        const std::lock_guard lock(m_mutex);
        return m_outcome;
    }
    bool isFinished() const
    {
        const std::lock_guard lock(m_mutex);
        return !m_executor;
    }

    // The sender's event loop; the connections are touched only there.
    ExecutorRef senderHome;
    QMetaObject::Connection signalConnection;
    QMetaObject::Connection destroyedConnection;

private:
    mutable std::mutex m_mutex;
    std::coroutine_handle<> m_handle;
    ExecutorRef m_executor;
    Outcome m_outcome = Outcome::cancelled;
};

template <class Args>
class SignalWait : public SignalWaitBase {
public:
    using SignalWaitBase::SignalWaitBase;
    std::optional<Args> args; // set under the lock in finish(), read after the resumption
};

template <class Args, class Indices = std::make_index_sequence<std::tuple_size_v<Args>>>
struct SignalSlot;

template <class Args, std::size_t... I>
struct SignalSlot<Args, std::index_sequence<I...>> {
    std::shared_ptr<SignalWait<Args>> wait;
    void operator()(const std::tuple_element_t<I, Args>&... values) const
    {
        wait->finish(SignalWaitBase::Outcome::emitted, [&] { wait->args.emplace(values...); });
    }
};

// The arguments a slot receives: the signal's, without Qt's trailing private-signal tag (an empty
// class type).
template <class... A>
struct SignalArgs {
    static constexpr std::size_t count = [] {
        if constexpr (sizeof...(A) == 0)
            return std::size_t(0);
        else
            return sizeof...(A)
                - (std::is_empty_v<
                       std::decay_t<std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>>>
                       ? 1
                       : 0);
    }();
    template <std::size_t... I>
    static auto pick(std::index_sequence<I...>)
        -> std::tuple<std::decay_t<std::tuple_element_t<I, std::tuple<A...>>>...>;
    using Tuple = decltype(pick(std::make_index_sequence<count>()));
};

template <class Sender, class Signal, class Args>
class SignalAwaiter {
public:
    SignalAwaiter(Sender* sender, Signal signal) : m_sender(sender), m_signal(signal) { }

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> handle,
                       const std::shared_ptr<CancellationState>& cancellation)
    {
        if (cancellation && cancellation->isCancelled()) {
            m_early = SignalWaitBase::Outcome::cancelled;
            return false;
        }
        if (!m_sender) {
            m_early = SignalWaitBase::Outcome::senderDestroyed;
            return false;
        }
        // Connections are made and cut on the sender's thread only, so Qt's own bookkeeping never
        // crosses threads; the slots (direct) only store the outcome and queue the resumption.
        ExecutorRef senderHome(&eventLoopExecutor(m_sender->thread()));
        m_wait = std::make_shared<SignalWait<Args>>(handle, currentExecutor());
        m_wait->senderHome = std::move(senderHome);
        auto connect = [wait = m_wait, sender = m_sender, signal = m_signal] {
            if (!sender) {
                wait->finish(SignalWaitBase::Outcome::senderDestroyed);
                return;
            }
            if (wait->isFinished())
                return;
            wait->signalConnection = QObject::connect(sender.data(), signal, sender.data(),
                                                      SignalSlot<Args>{wait}, Qt::DirectConnection);
            wait->destroyedConnection = QObject::connect(
                sender.data(), &QObject::destroyed, sender.data(),
                [wait] { wait->finish(SignalWaitBase::Outcome::senderDestroyed); },
                Qt::DirectConnection);
        };
        if (cancellation) {
            m_cancellation = cancellation;
            if (!cancellation->setHook(
                    [wait = m_wait] { wait->finish(SignalWaitBase::Outcome::cancelled); }))
                m_wait->finish(SignalWaitBase::Outcome::cancelled);
        }
        if (m_wait->senderHome->isCurrent())
            connect();
        else
            m_wait->senderHome.post(std::move(connect));
        return true;
    }
    bool await_suspend(std::coroutine_handle<> handle) { return await_suspend(handle, nullptr); }

    auto await_resume()
    {
        if (m_cancellation)
            m_cancellation->clearHook();
        SignalWaitBase::Outcome outcome = m_early.value_or(SignalWaitBase::Outcome::cancelled);
        if (m_wait) {
            auto disconnect = [wait = m_wait] {
                QObject::disconnect(wait->signalConnection);
                QObject::disconnect(wait->destroyedConnection);
            };
            if (m_wait->senderHome->isCurrent())
                disconnect();
            else
                m_wait->senderHome.post(std::move(disconnect));
            outcome = m_wait->outcome();
        }
        if (outcome == SignalWaitBase::Outcome::cancelled)
            throw CancellationError();
        if (outcome == SignalWaitBase::Outcome::senderDestroyed)
            throw SignalSenderDestroyedError();
        if constexpr (std::tuple_size_v<Args> == 1)
            return std::get<0>(std::move(*m_wait->args));
        else if constexpr (std::tuple_size_v<Args> > 1)
            return std::move(*m_wait->args);
    }

private:
    QPointer<Sender> m_sender;
    Signal m_signal;
    std::shared_ptr<SignalWait<Args>> m_wait;
    std::shared_ptr<CancellationState> m_cancellation;
    std::optional<SignalWaitBase::Outcome> m_early;
};

} // namespace async_detail

// `co_await nextSignal(reply, &QNetworkReply::finished)` waits for the next emission of `signal`
// by `sender` and yields its arguments: nothing, the one value, or a std::tuple of them. Throws
// CancellationError when the awaiting task is cancelled and SignalSenderDestroyedError when the
// sender is destroyed first. Await on the sender's thread or any other; the resumption comes on the
// awaiting executor. The sender's thread must run a Qt event loop: a sender on a thread without one
// could never be listened to, and the await throws std::logic_error at once.
template <class Sender, class Class, class... A>
requires std::derived_from<Sender, Class> && std::derived_from<Class, QObject>
auto nextSignal(Sender* sender, void (Class::*signal)(A...))
{
    return async_detail::SignalAwaiter<Sender, void (Class::*)(A...),
                                       typename async_detail::SignalArgs<A...>::Tuple>(sender,
                                                                                       signal);
}

} // namespace kestrune
