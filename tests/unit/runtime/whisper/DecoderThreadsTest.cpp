#include "support/TestData.h"

#include "runtime/whisper/WhisperModel.h"

#include <atomic>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

// Counts every thread this test program starts, whoever starts it (our pool, oneDNN, OpenMP).
namespace {
std::atomic<int> threadsStarted{0};
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    threadsStarted.fetch_add(1);
    return next(thread, attributes, start, argument);
}

namespace kestrune::runtime::whisper {
namespace {

// Decoding once started threads inside every matrix product; a step must start none.
TEST(WhisperDecoder, StepsStartNoThreads)
{
    KESTRUNE_REQUIRE_TESTDATA("whisper-tiny-random/model-f16.bin");
    for (const Precision precision : {Precision::exact, Precision::fast}) {
        const auto model = WhisperModel::load(kestrune::test::testDataFile("whisper-tiny-random/model-f16.bin"), precision);
        const std::vector<float> mel(static_cast<std::size_t>(model.hparams().nMels * model.melFrames()), 0.1f);
        const auto audio = model.encode(mel);
        WhisperModel::Decoder decoder(model, audio);
        decoder.advance(transcriptPrefix(model.tokenizer()));
        const int warmUp[] = {220};
        decoder.advance(warmUp);
        const int before = threadsStarted.load();
        for (int step = 0; step < 64; ++step) {
            const int token[] = {220 + step};
            decoder.advance(token);
        }
        EXPECT_EQ(threadsStarted.load(), before);
    }
}

} // namespace
} // namespace kestrune::runtime::whisper
