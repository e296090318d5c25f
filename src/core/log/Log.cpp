#include "core/log/Log.h"

#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include <QList>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace kestrune::log {

namespace {

const QString unusable = QStringLiteral("<?>");

QString categoryText(Category category)
{
    switch (category) {
    case Category::pipeline:
        return QStringLiteral("pipeline");
    case Category::audio:
        return QStringLiteral("audio");
    case Category::model:
        return QStringLiteral("model");
    case Category::cleanup:
        return QStringLiteral("cleanup");
    case Category::insertion:
        return QStringLiteral("insertion");
    }
    return {};
}

std::optional<std::int64_t> integerOf(const Argument& argument)
{
    if (const auto* value = std::get_if<std::int64_t>(&argument))
        return *value;
    if (const auto* value = std::get_if<bool>(&argument))
        return *value ? 1 : 0;
    return std::nullopt;
}

std::optional<double> doubleOf(const Argument& argument)
{
    if (const auto* value = std::get_if<double>(&argument))
        return *value;
    if (const auto* value = std::get_if<std::int64_t>(&argument))
        return static_cast<double>(*value);
    return std::nullopt;
}

// A cursor over the arguments; running out yields nothing.
class Arguments {
public:
    explicit Arguments(std::span<const Argument> arguments) : m_arguments(arguments) { }
    const Argument* next()
    {
        return m_index < m_arguments.size() ? &m_arguments[m_index++] : nullptr;
    }

private:
    std::span<const Argument> m_arguments;
    std::size_t m_index = 0;
};

QString renderFloating(const Argument* argument, int precision)
{
    const auto value = argument ? doubleOf(*argument) : std::nullopt;
    if (!value)
        return unusable;
    return QString::number(*value, 'f', precision);
}

QString renderInteger(const Argument* argument, bool asBool)
{
    const auto value = argument ? integerOf(*argument) : std::nullopt;
    if (!value)
        return unusable;
    if (asBool)
        return *value != 0 ? QStringLiteral("true") : QStringLiteral("false");
    return QString::number(*value);
}

QString renderString(const Argument* argument)
{
    if (const auto* value = argument ? std::get_if<QString>(argument) : nullptr)
        return *value;
    return unusable;
}

class StderrSink final : public Sink {
public:
    void write(const Entry& entry) override
    {
        const QByteArray bytes = stderrLine(entry);
        // One call per line keeps lines from different threads whole.
        std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
        std::fflush(stderr);
    }
};

class JournalSink final : public Sink {
public:
    void write(const Entry& entry) override
    {
        const std::vector<QByteArray> fields = journalFields(entry);
        std::vector<iovec> vectors;
        vectors.reserve(fields.size());
        for (const QByteArray& field : fields)
            vectors.push_back({const_cast<char*>(field.constData()), std::size_t(field.size())});
        if (sd_journal_sendv(vectors.data(), int(vectors.size())) < 0)
            m_fallback.write(entry);
    }

private:
    StderrSink m_fallback;
};

std::mutex sinkMutex;
std::shared_ptr<Sink>& currentSink()
{
    static std::shared_ptr<Sink> sink = makeSystemSink();
    return sink;
}

} // namespace

QString categoryName(Category category)
{
    return categoryText(category);
}

QString render(QStringView format, std::span<const Argument> arguments)
{
    QString out;
    out.reserve(format.size() + 16);
    Arguments args(arguments);
    qsizetype i = 0;
    const qsizetype n = format.size();
    while (i < n) {
        const QChar c = format[i];
        if (c != QLatin1Char('%')) {
            out += c;
            ++i;
            continue;
        }
        const qsizetype start = i++;
        if (i < n && format[i] == QLatin1Char('%')) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        bool asBool = false;
        if (i < n && format[i] == QLatin1Char('{')) {
            const qsizetype close = format.indexOf(QLatin1Char('}'), i);
            if (close < 0) {
                out += format.mid(start);
                break;
            }
            for (QStringView flag : format.mid(i + 1, close - i - 1).split(QLatin1Char(',')))
                asBool = asBool || flag.trimmed() == QLatin1String("bool");
            i = close + 1;
        }
        int precision = 6; // printf's default
        bool precisionFromArgument = false;
        if (i < n && format[i] == QLatin1Char('.')) {
            ++i;
            if (i < n && format[i] == QLatin1Char('*')) {
                precisionFromArgument = true;
                ++i;
            } else {
                precision = 0;
                for (; i < n && format[i] >= u'0' && format[i] <= u'9'; ++i)
                    precision = std::min(precision * 10 + (format[i].unicode() - u'0'), 100);
            }
        }
        while (i < n && QStringView(u"hlqzjt").contains(format[i]))
            ++i;
        if (i >= n) {
            out += format.mid(start);
            break;
        }
        const char16_t conversion = format[i++].unicode();
        bool precisionUsable = true;
        if (precisionFromArgument) {
            const Argument* argument = args.next();
            const auto value = argument ? std::get_if<std::int64_t>(argument) : nullptr;
            if (value && *value <= 100)
                precision = *value < 0 ? 6 : int(*value); // negative: as if none was given
            else
                precisionUsable = false;
        }
        switch (conversion) {
        case u's':
        case u'@':
            out += renderString(args.next());
            break;
        case u'd':
        case u'i':
        case u'u':
            out += renderInteger(args.next(), asBool);
            break;
        case u'f':
        case u'F': {
            const Argument* value = args.next();
            out += precisionUsable ? renderFloating(value, precision) : unusable;
            break;
        }
        default:
            out += format.mid(start, i - start);
            break;
        }
    }
    return out;
}

void CapturingSink::write(const Entry& entry)
{
    const std::lock_guard lock(m_mutex);
    m_entries.push_back(entry);
}

std::vector<Entry> CapturingSink::entries() const
{
    const std::lock_guard lock(m_mutex);
    return m_entries;
}

std::vector<QString> CapturingSink::texts() const
{
    std::vector<QString> result;
    for (const Entry& entry : entries())
        result.push_back(entry.text);
    return result;
}

void CapturingSink::clear()
{
    const std::lock_guard lock(m_mutex);
    m_entries.clear();
}

std::vector<QByteArray> journalFields(const Entry& entry)
{
    std::vector<QByteArray> fields{"MESSAGE=" + entry.text.toUtf8(),
                                   entry.level == Level::error ? "PRIORITY=3" : "PRIORITY=6",
                                   "SYSLOG_IDENTIFIER=kestrune"};
    if (entry.category)
        fields.push_back("KESTRUNE_CATEGORY=" + categoryText(*entry.category).toUtf8());
    return fields;
}

QByteArray stderrLine(const Entry& entry)
{
    QString line = QStringLiteral("kestrune");
    if (entry.category)
        line += QLatin1Char('[') + categoryText(*entry.category) + QLatin1Char(']');
    line += entry.level == Level::error ? QStringLiteral(" error: ") : QStringLiteral(": ");
    line += entry.text;
    line += QLatin1Char('\n');
    return line.toUtf8();
}

std::shared_ptr<Sink> makeSystemSink()
{
    std::error_code ignored;
    if (std::filesystem::exists("/run/systemd/journal/socket", ignored))
        return std::make_shared<JournalSink>();
    return std::make_shared<StderrSink>();
}

std::shared_ptr<Sink> setSink(std::shared_ptr<Sink> sink)
{
    if (!sink)
        sink = makeSystemSink();
    const std::lock_guard lock(sinkMutex);
    std::swap(currentSink(), sink);
    return sink;
}

ScopedCapture::ScopedCapture()
    : m_sink(std::make_shared<CapturingSink>()),
      m_previous(setSink(m_sink))
{ }

ScopedCapture::~ScopedCapture()
{
    setSink(m_previous);
}

void write(const Entry& entry)
{
    std::shared_ptr<Sink> sink;
    {
        const std::lock_guard lock(sinkMutex);
        sink = currentSink();
    }
    sink->write(entry);
}

void plain(const QString& text)
{
    write(Entry{std::nullopt, Level::info, text});
}

} // namespace kestrune::log
