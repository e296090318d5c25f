#include "core/async/RunUntilDone.h"
#include "core/contracts/TranscriptionEngine.h"
#include "core/contracts/TranscriptionError.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace kestrune;

namespace {

// An engine that keeps the default shutdown and fails until prepared.
class PreparedOnlyEngine final : public TranscriptionEngine {
public:
    Task<> prepare() override
    {
        prepared = true;
        co_return;
    }
    Task<QString> transcribe(std::vector<float> samples, std::optional<QString> prompt) override
    {
        if (!prepared)
            throw TranscriptionError::modelNotLoaded();
        co_return QStringLiteral("%1 samples, prompt %2")
            .arg(samples.size())
            .arg(prompt.value_or(QStringLiteral("none")));
    }
    bool prepared = false;
};

} // namespace

TEST(PipelineInterfaces, EngineErrorsTravelThroughTheTask)
{
    PreparedOnlyEngine engine;
    auto early = engine.transcribe({0.1f}, std::nullopt);
    try {
        runUntilDone(early);
        FAIL() << "expected a TranscriptionError";
    } catch (const TranscriptionError& error) {
        EXPECT_EQ(error.description(), "Speech model is not loaded yet.");
    }
    runUntilDone(engine.prepare());
    EXPECT_EQ(runUntilDone(engine.transcribe({0.1f, 0.2f}, QStringLiteral("Kestrune"))),
              "2 samples, prompt Kestrune");
    // The default shutdown completes without touching the engine.
    runUntilDone(engine.shutdown());
    EXPECT_TRUE(engine.prepared);
}

