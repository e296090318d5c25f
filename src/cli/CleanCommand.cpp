#include "cli/CleanCommand.h"

#include "cli/Arguments.h"
#include "cli/Console.h"

#include "core/async/RunUntilDone.h"
#include "core/refinement/CleanupProvider.h"
#include "core/refinement/NativeCleanupServices.h"
#include "core/refinement/OpenAICompatibleCleanupService.h"
#include "core/refinement/TermDictionary.h"
#include "core/speech/ProviderFactory.h"

#include <memory>

namespace kestrune::cli {

namespace {

const QString synopsis = QStringLiteral(
    "clean --provider gemini|anthropic|openRouter|openAI|custom [--base-url URL] [--model NAME] "
    "[--api-key-env VAR] [--term T …] [TEXT]");
const QString defaultKeyVariable = QStringLiteral("KESTRUNE_API_KEY");

std::unique_ptr<TextCleaning> makeService(CleanupProvider provider, const QString& baseURL, const QString& apiKey,
                                          const QString& model)
{
    if (provider.usesOpenAIDialect())
        return std::make_unique<OpenAICompatibleCleanupService>(OpenAICompatibleCleanupService::Configuration{
            baseURL, apiKey, model, ProviderFactory::cleanupTimeoutSeconds, ProviderFactory::defaultProductWebsite(),
            QStringLiteral("Kestrune")});
    if (provider == CleanupProvider::anthropic)
        return std::make_unique<AnthropicCleanupService>(apiKey, model, ProviderFactory::cleanupTimeoutSeconds, baseURL);
    return std::make_unique<GeminiCleanupService>(apiKey, model, ProviderFactory::geminiTimeoutSeconds, baseURL);
}

int clean(const QStringList& rawArguments)
{
    const Arguments arguments(rawArguments, {{QStringLiteral("provider"), false},
                                             {QStringLiteral("base-url"), false},
                                             {QStringLiteral("model"), false},
                                             {QStringLiteral("api-key-env"), false},
                                             {QStringLiteral("term"), true}});
    if (arguments.helpRequested()) {
        writeOut(QStringLiteral("Usage: kestrune-cli %1\n\nCleans TEXT (or standard input) with the provider's "
                                "language model and prints the result.\nThe API key is read from the "
                                "environment variable VAR (default %2).\n")
                     .arg(synopsis, defaultKeyVariable));
        return 0;
    }
    const QString providerName = arguments.value(QStringLiteral("provider"));
    if (providerName.isEmpty())
        throw CommandError::usage(QStringLiteral("give the provider with --provider"));
    const std::optional<CleanupProvider> provider = CleanupProvider::fromRawValue(providerName);
    if (!provider)
        throw CommandError::usage(QStringLiteral("unknown provider '%1'").arg(providerName));

    const QString text = textOrStandardInput(arguments);
    const QString apiKey =
        secretFromEnvironment(arguments.value(QStringLiteral("api-key-env"), defaultKeyVariable), QStringLiteral("API key"));
    const std::unique_ptr<TextCleaning> service =
        makeService(*provider, arguments.value(QStringLiteral("base-url"), provider->defaultBaseURL()), apiKey,
                    arguments.value(QStringLiteral("model"), provider->defaultModel()));
    const TermDictionary dictionary{arguments.values(QStringLiteral("term"))};
    const QString cleaned = runUntilDone(service->clean(text, dictionary));
    if (!cleaned.isEmpty())
        writeOut(cleaned + u'\n');
    return 0;
}

} // namespace

Command cleanCommand()
{
    return {QStringLiteral("clean"), {{synopsis, QStringLiteral("polish TEXT with a cleanup provider")}}, clean};
}

} // namespace kestrune::cli
