#include "app/presenters/ErrorText.h"

#include "core/Error.h"

namespace kestrune {

QString errorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error& failure) {
        return failure.description();
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("Something went wrong.");
    }
}

} // namespace kestrune
