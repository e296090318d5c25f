#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <concepts>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The program's log. Messages are written as printf-style format strings of the system log
// (`%{public}s`, `%{public}ld`, `%{public}.*f`, `%{bool,public}d`, ...) with typed arguments, so a
// wrong argument can never read garbage: it renders as "<?>". Entries go to the journal (or stderr
// when there is no journal); tests install a CapturingSink.
namespace kestrune::log {

enum class Category { pipeline, audio, model, cleanup, insertion };
enum class Level { info, error };

// "pipeline", "audio", "model", "cleanup", "insertion".
QString categoryName(Category category);

// One interpolated value.
using Argument = std::variant<QString, std::int64_t, double, bool>;

inline Argument toArgument(bool value)
{
    return value;
}
inline Argument toArgument(const QString& value)
{
    return value;
}
inline Argument toArgument(QStringView value)
{
    return value.toString();
}
inline Argument toArgument(const char* utf8)
{
    return QString::fromUtf8(utf8);
}
inline Argument toArgument(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) Argument toArgument(T value)
{
    return static_cast<std::int64_t>(value);
}
template <std::floating_point T>
Argument toArgument(T value)
{
    return static_cast<double>(value);
}

// Renders `format` with `arguments` consumed left to right. A missing argument or one of the wrong
// kind renders as "<?>"; an unknown conversion is copied as written.
QString render(QStringView format, std::span<const Argument> arguments);

// One log line. `category` is absent for a plain line.
struct Entry {
    std::optional<Category> category;
    Level level = Level::info;
    QString text;

    friend bool operator==(const Entry&, const Entry&) = default;
};

// Where entries go. Implementations must accept calls from any thread.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(const Entry& entry) = 0;
};

// Collects entries in memory, for tests.
class CapturingSink final : public Sink {
public:
    void write(const Entry& entry) override;
    std::vector<Entry> entries() const;
    // Texts of the entries, in order.
    std::vector<QString> texts() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

// The system's sink: the journal when its socket exists, stderr otherwise (and for an entry the
// journal refused).
std::shared_ptr<Sink> makeSystemSink();

// What the system sink sends: the journal's fields (MESSAGE, PRIORITY, SYSLOG_IDENTIFIER and
// KESTRUNE_CATEGORY when there is one), or the line written to stderr.
std::vector<QByteArray> journalFields(const Entry& entry);
QByteArray stderrLine(const Entry& entry);

// Replaces the process-wide sink and returns the previous one; nullptr restores the system sink.
std::shared_ptr<Sink> setSink(std::shared_ptr<Sink> sink);

// Installs a CapturingSink for its lifetime and restores the earlier sink afterwards.
class ScopedCapture {
public:
    ScopedCapture();
    ~ScopedCapture();
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;

    CapturingSink& sink() { return *m_sink; }
    std::vector<Entry> entries() const { return m_sink->entries(); }

private:
    std::shared_ptr<CapturingSink> m_sink;
    std::shared_ptr<Sink> m_previous;
};

void write(const Entry& entry);

template <typename... Args>
void message(Category category, Level level, std::string_view utf8Format, const Args&... args)
{
    const std::array<Argument, sizeof...(Args)> arguments{toArgument(args)...};
    write(Entry{
        category, level,
        render(QString::fromUtf8(utf8Format.data(), qsizetype(utf8Format.size())), arguments)});
}

template <typename... Args>
void info(Category category, std::string_view utf8Format, const Args&... args)
{
    message(category, Level::info, utf8Format, args...);
}

template <typename... Args>
void error(Category category, std::string_view utf8Format, const Args&... args)
{
    message(category, Level::error, utf8Format, args...);
}

// A line for the plain system log rather than a category: written as given, at info level.
void plain(const QString& text);

} // namespace kestrune::log
