#include "platform/audio/PulseConnection.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

namespace kestrune::platform {

namespace {

PulseConnection::Source sourceFrom(const pa_source_info& info)
{
    return {info.name ? info.name : "",
            QString::fromUtf8(info.description ? info.description : info.name ? info.name : ""),
            info.sample_spec.rate, info.sample_spec.channels,
            info.monitor_of_sink != PA_INVALID_INDEX};
}

bool contextFailed(pa_context* context)
{
    const pa_context_state_t state = pa_context_get_state(context);
    return !PA_CONTEXT_IS_GOOD(state);
}

struct SourceQuery {
    pa_threaded_mainloop* mainloop;
    std::vector<PulseConnection::Source> sources;
    bool done = false;

    static void collect(pa_context*, const pa_source_info* info, int eol, void* userdata)
    {
        auto* query = static_cast<SourceQuery*>(userdata);
        if (eol != 0) {
            query->done = true;
            pa_threaded_mainloop_signal(query->mainloop, 0);
            return;
        }
        if (info)
            query->sources.push_back(sourceFrom(*info));
    }
};

struct ServerQuery {
    pa_threaded_mainloop* mainloop;
    std::optional<std::string> defaultSource;
    bool done = false;

    static void collect(pa_context*, const pa_server_info* info, void* userdata)
    {
        auto* query = static_cast<ServerQuery*>(userdata);
        if (info && info->default_source_name)
            query->defaultSource = info->default_source_name;
        query->done = true;
        pa_threaded_mainloop_signal(query->mainloop, 0);
    }
};

} // namespace

PulseError::PulseError(int code, const QString& description)
    : std::runtime_error(description.toStdString()), m_code(code), m_description(description)
{
}

struct PulseConnection::Callbacks {
    static void stateChanged(pa_context*, void* userdata)
    {
        pa_threaded_mainloop_signal(static_cast<PulseConnection*>(userdata)->m_mainloop, 0);
    }

    static void timedOut(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata)
    {
        auto* wait = static_cast<std::pair<pa_threaded_mainloop*, bool>*>(userdata);
        wait->second = true;
        pa_threaded_mainloop_signal(wait->first, 0);
    }

    static void event(pa_context* context, pa_subscription_event_type_t type, uint32_t, void* userdata)
    {
        auto* self = static_cast<PulseConnection*>(userdata);
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind != PA_SUBSCRIPTION_EVENT_CHANGE) {
            self->m_onSourcesChanged();
        } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            // A server change may be anything (the default sink too): compare the source's name.
            if (pa_operation* operation = pa_context_get_server_info(context, serverChanged, self))
                pa_operation_unref(operation);
        }
    }

    static void serverChanged(pa_context*, const pa_server_info* info, void* userdata)
    {
        auto* self = static_cast<PulseConnection*>(userdata);
        const std::string name = info && info->default_source_name ? info->default_source_name : "";
        if (name != self->m_knownDefaultSource) {
            self->m_knownDefaultSource = name;
            self->m_onSourcesChanged();
        }
    }
};

PulseConnection::Lock::Lock(const PulseConnection& connection) : m_mainloop(connection.m_mainloop)
{
    pa_threaded_mainloop_lock(m_mainloop);
}

PulseConnection::Lock::~Lock()
{
    pa_threaded_mainloop_unlock(m_mainloop);
}

PulseConnection::PulseConnection(const QString& clientName, std::chrono::milliseconds timeout)
    : m_mainloop(pa_threaded_mainloop_new())
{
    if (!m_mainloop)
        throw PulseError(PA_ERR_INTERNAL, QString::fromUtf8(pa_strerror(PA_ERR_INTERNAL)));
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_mainloop), clientName.toUtf8().constData());
    if (!m_context || pa_threaded_mainloop_start(m_mainloop) < 0) {
        if (m_context)
            pa_context_unref(m_context);
        pa_threaded_mainloop_free(m_mainloop);
        throw PulseError(PA_ERR_INTERNAL, QString::fromUtf8(pa_strerror(PA_ERR_INTERNAL)));
    }
    bool connected = false;
    {
        const Lock lock(*this);
        pa_context_set_state_callback(m_context, Callbacks::stateChanged, this);
        // Never start a server: a desktop session has its own, and a test run brings one.
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
            connected = waitUntil([this] {
                return pa_context_get_state(m_context) == PA_CONTEXT_READY || contextFailed(m_context);
            }, timeout) && pa_context_get_state(m_context) == PA_CONTEXT_READY;
        }
    }
    if (!connected) {
        const int code = pa_context_get_state(m_context) == PA_CONTEXT_READY
            ? int(PA_ERR_TIMEOUT) : lastErrorCode() ? lastErrorCode() : int(PA_ERR_TIMEOUT);
        const PulseError error(code, QString::fromUtf8(pa_strerror(code)));
        close();
        throw error;
    }
}

PulseConnection::~PulseConnection()
{
    close();
}

void PulseConnection::close()
{
    if (!m_mainloop)
        return;
    {
        const Lock lock(*this);
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    pa_threaded_mainloop_stop(m_mainloop);
    pa_threaded_mainloop_free(m_mainloop);
    m_mainloop = nullptr;
}

bool PulseConnection::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) const
{
    std::pair<pa_threaded_mainloop*, bool> wait{m_mainloop, false};
    pa_time_event* timer = pa_context_rttime_new(
        m_context, pa_rtclock_now() + pa_usec_t(timeout.count()) * 1000, Callbacks::timedOut, &wait);
    while (!done() && !wait.second && !contextFailed(m_context))
        pa_threaded_mainloop_wait(m_mainloop);
    if (timer)
        pa_threaded_mainloop_get_api(m_mainloop)->time_free(timer);
    return done();
}

bool PulseConnection::isConnected() const
{
    const Lock lock(*this);
    return pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

int PulseConnection::lastErrorCode() const
{
    return pa_context_errno(m_context);
}

QString PulseConnection::lastError() const
{
    return QString::fromUtf8(pa_strerror(lastErrorCode()));
}

std::vector<PulseConnection::Source> PulseConnection::sources()
{
    const Lock lock(*this);
    SourceQuery query{m_mainloop, {}};
    if (pa_operation* operation = pa_context_get_source_info_list(m_context, SourceQuery::collect, &query)) {
        waitUntil([&query] { return query.done; });
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
    return query.done ? query.sources : std::vector<Source>{};
}

std::optional<PulseConnection::Source> PulseConnection::defaultSource()
{
    const Lock lock(*this);
    ServerQuery server{m_mainloop, {}};
    if (pa_operation* operation = pa_context_get_server_info(m_context, ServerQuery::collect, &server)) {
        waitUntil([&server] { return server.done; });
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
    if (!server.defaultSource)
        return std::nullopt;
    SourceQuery source{m_mainloop, {}};
    if (pa_operation* operation = pa_context_get_source_info_by_name(
            m_context, server.defaultSource->c_str(), SourceQuery::collect, &source)) {
        waitUntil([&source] { return source.done; });
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
    if (!source.done || source.sources.empty())
        return std::nullopt;
    return source.sources.front();
}

void PulseConnection::setOnSourcesChanged(std::function<void()> callback)
{
    const std::optional<Source> current = defaultSource();
    const Lock lock(*this);
    m_onSourcesChanged = std::move(callback);
    m_knownDefaultSource = current ? current->name : std::string();
    pa_context_set_subscribe_callback(m_context, Callbacks::event, this);
    if (pa_operation* operation = pa_context_subscribe(
            m_context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE),
            nullptr, nullptr))
        pa_operation_unref(operation);
}

} // namespace kestrune::platform
