// Every line marked "flagged" must be reported by scripts/check-coawait-temporaries.
#include "core/async/Task.h"

#include <QString>

#include <functional>

namespace sample {

using kestrune::Task;

struct Texts {
    QString timedOut;
    QString unexpected;
};

Task<int> send(Texts texts);
Task<int> call(std::function<int()> function);
template <class F>
Task<int> run(F function)
{
    co_return function();
}

Task<int> body(QString text)
{
    int sum = co_await send({text, text}); // flagged
    sum += co_await send(Texts{text, QStringLiteral("x")}); // flagged
    sum += co_await run([text] { return int(text.size()); }); // flagged
    sum += co_await call([&sum] { return sum; }); // flagged
    sum += co_await run([=] { return int(text.size()); }); // flagged
    co_return sum;
}

} // namespace sample
