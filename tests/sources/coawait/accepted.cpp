// Nothing here may be reported by scripts/check-coawait-temporaries.
#include "core/async/Task.h"

#include <QString>

#include <functional>
#include <utility>

namespace sample {

using kestrune::Task;

struct Texts {
    QString timedOut;
    QString unexpected;
};

// Not an aggregate: braces call the constructor.
struct NamedTexts {
    NamedTexts(QString timedOut, QString unexpected)
        : timedOut(std::move(timedOut)),
          unexpected(std::move(unexpected))
    { }
    QString timedOut;
    QString unexpected;
};

Task<int> send(Texts texts);
Task<int> sendNamed(NamedTexts texts);
template <class F>
Task<int> run(F function)
{
    co_return function();
}

Task<int> body(QString text)
{
    const Texts texts{text, text};
    int sum = co_await send(texts);
    sum += co_await sendNamed({text, text});
    sum += co_await run([] { return 1; });
    // What a lambda's body makes belongs to the body, not to the operand.
    sum += co_await run([] { return int(Texts{QStringLiteral("a"), {}}.timedOut.size()); });
    const auto length = [text] { return int(text.size()); };
    sum += co_await run(length);
    co_return sum;
}

} // namespace sample
