// libsecret (through GIO) must come before any Qt header: Qt's `signals` keyword clashes with it.
#include <libsecret/secret.h>

#include "platform/keyring/LibsecretStore.h"

#include <memory>

namespace kestrune::platform {

namespace {

const SecretSchema* schema()
{
    static const SecretSchema value = {
        "app.kestrune.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SecretSchemaAttributeType(0)},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &value;
}

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

} // namespace

bool LibsecretStore::isAvailable()
{
    // One small round trip to the service (it is started if the bus can activate it). Without a
    // session bus or a service this fails at once. Loading the collections instead would also fail
    // when another program deletes an item meanwhile.
    GError* rawError = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &rawError);
    ErrorPtr error(rawError);
    if (!service)
        return false;
    SecretCollection* defaultCollection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &rawError);
    error.reset(rawError);
    if (defaultCollection)
        g_object_unref(defaultCollection);
    g_object_unref(service);
    return !error;
}

std::optional<QByteArray> LibsecretStore::read(const QString& service, const QString& account)
{
    const QByteArray serviceUtf8 = service.toUtf8();
    const QByteArray accountUtf8 = account.toUtf8();
    GError* rawError = nullptr;
    std::unique_ptr<SecretValue, ValueUnref> value(secret_password_lookup_binary_sync(
        schema(), nullptr, &rawError, "service", serviceUtf8.constData(), "account",
        accountUtf8.constData(), nullptr));
    ErrorPtr error(rawError);
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return QByteArray(bytes, qsizetype(length));
}

void LibsecretStore::write(const QString& service, const QString& account, const QByteArray& secret)
{
    const QByteArray serviceUtf8 = service.toUtf8();
    const QByteArray accountUtf8 = account.toUtf8();
    const QByteArray label = "Kestrune: " + accountUtf8;
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(secret.constData(), secret.size(), "text/plain"));
    GError* rawError = nullptr;
    // Storing under the same attributes replaces the earlier item's secret.
    secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                      value.get(), nullptr, &rawError, "service",
                                      serviceUtf8.constData(), "account", accountUtf8.constData(),
                                      nullptr);
    ErrorPtr error(rawError);
}

void LibsecretStore::remove(const QString& service, const QString& account)
{
    const QByteArray serviceUtf8 = service.toUtf8();
    const QByteArray accountUtf8 = account.toUtf8();
    GError* rawError = nullptr;
    secret_password_clear_sync(schema(), nullptr, &rawError, "service", serviceUtf8.constData(),
                               "account", accountUtf8.constData(), nullptr);
    ErrorPtr error(rawError);
}

} // namespace kestrune::platform
