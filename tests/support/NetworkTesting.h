#pragma once

#include "core/async/RunUntilDone.h"
#include "core/speech/AACEncoder.h"
#include "support/TestHttpServer.h"

#include <QTcpServer>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace kestrune::test {

// Generous: only a broken test ever waits this long.
inline constexpr std::chrono::milliseconds networkTestLimit{20000};

template <typename T>
T await(const Task<T>& task)
{
    return runUntilDone(task, networkTestLimit);
}

// Runs the task to its end and returns the description of the `E` it threw; fails the test when it
// succeeded or threw something else.
template <typename E, typename T>
QString awaitError(const Task<T>& task)
{
    try {
        await(task);
        ADD_FAILURE() << "expected an error, got a result";
    } catch (const E& error) {
        if constexpr (requires { error.description(); })
            return error.description();
        else
            return QString::fromUtf8(error.what());
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected error: " << other.what();
    }
    return {};
}

// An address on this machine where nothing listens.
inline QUrl closedPortURL()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

// An AAC encoder that returns fixed bytes, or fails.
class FakeAACEncoder final : public AACEncoder {
public:
    explicit FakeAACEncoder(std::optional<QByteArray> result) : m_result(std::move(result)) {}
    std::optional<QByteArray> encode(std::span<const float> samples, double) const override
    {
        if (samples.empty())
            return std::nullopt;
        return m_result;
    }

private:
    std::optional<QByteArray> m_result;
};

} // namespace kestrune::test
