#include "core/catalog/ASRProvider.h"
#include "core/catalog/OnDeviceModel.h"
#include "core/catalog/SupportedLanguage.h"
#include "core/catalog/TranscriptionSource.h"

#include <QSet>
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace kestrune;

TEST(OnDeviceModel, Catalog)
{
    struct Expected {
        const char* raw;
        const char* name;
        const char* size;
        OnDeviceModel::Recognizer recognizer;
        bool englishOnly;
        const char* file;
    };
    using enum OnDeviceModel::Recognizer;
    const std::array<Expected, 5> expected{{
        {"openai_whisper-base.en", "Base (English) — fastest, least accurate", "148 MB", whisper,
         true, "ggml-base.en.bin"},
        {"openai_whisper-small.en", "Small (English) — good balance", "488 MB", whisper, true,
         "ggml-small.en.bin"},
        {"distil-whisper_distil-large-v3_turbo_600MB",
         "Whisper Distil Large v3 Turbo — fast, multilingual", "1.52 GB", whisper, false,
         "ggml-distil-large-v3.bin"},
        {"openai_whisper-large-v3-v20240930_turbo_632MB",
         "Whisper Large v3 Turbo — accurate, multilingual", "574 MB", whisper, false,
         "ggml-large-v3-turbo-q5_0.bin"},
        {"nvidia_parakeet-tdt-0.6b-v3",
         "NVIDIA Parakeet TDT 0.6B v3 — recommended for Polish + English", "~670 MB", parakeet,
         false, "ggml-parakeet-tdt-0.6b-v3-q8_0.bin"},
    }};
    const auto& all = OnDeviceModel::allCases();
    ASSERT_EQ(all.size(), expected.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const OnDeviceModel model = all[i];
        EXPECT_EQ(model.rawValue(), QString::fromUtf8(expected[i].raw));
        EXPECT_EQ(model.displayName(), QString::fromUtf8(expected[i].name));
        EXPECT_EQ(model.approximateSize(), QString::fromUtf8(expected[i].size));
        EXPECT_EQ(model.recognizer(), expected[i].recognizer);
        EXPECT_EQ(model.isEnglishOnly(), expected[i].englishOnly);
        EXPECT_EQ(model.supportsDecoderPrompt(), expected[i].recognizer == whisper);
        EXPECT_EQ(model.modelFileName(), QString::fromUtf8(expected[i].file));
        EXPECT_TRUE(model.isSupportedOnCurrentHardware());
        EXPECT_EQ(OnDeviceModel::fromRawValue(model.rawValue()), model);
        if (expected[i].recognizer == whisper)
            EXPECT_EQ(model.localWhisperModelID(), model.rawValue());
        else
            EXPECT_EQ(model.localWhisperModelID(), std::nullopt);
    }
    EXPECT_EQ(OnDeviceModel(OnDeviceModel::baseEN).modelRepository(), "ggerganov/whisper.cpp");
    EXPECT_EQ(OnDeviceModel(OnDeviceModel::distilLargeV3Turbo).modelRepository(),
              "distil-whisper/distil-large-v3-ggml");
    EXPECT_EQ(OnDeviceModel(OnDeviceModel::parakeetTDT06BV3).modelRepository(),
              "ggml-org/parakeet-GGUF");
    for (const char* unknown : {"openai_whisper-tiny", "", "baseEN", "OPENAI_WHISPER-BASE.EN"})
        EXPECT_EQ(OnDeviceModel::fromRawValue(QString::fromUtf8(unknown)), std::nullopt) << unknown;
}

TEST(TranscriptionSource, Catalog)
{
    const auto& all = TranscriptionSource::allCases();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], TranscriptionSource::onDevice);
    EXPECT_EQ(all[1], TranscriptionSource::remote);
    EXPECT_EQ(all[2], TranscriptionSource::cloud);
    EXPECT_EQ(all[0].displayName(), "On this computer (free, local speech)");
    EXPECT_EQ(all[1].displayName(), "Cloud API (your own key)");
    EXPECT_EQ(all[2].displayName(), "Kestrune Cloud (subscription)");
    EXPECT_FALSE(all[0].leavesTheMachine());
    EXPECT_TRUE(all[1].leavesTheMachine());
    EXPECT_TRUE(all[2].leavesTheMachine());
    for (TranscriptionSource source : all) {
        EXPECT_EQ(source.id(), source.rawValue());
        EXPECT_EQ(TranscriptionSource::fromRawValue(source.rawValue()), source);
    }
    EXPECT_EQ(all[0].rawValue(), "onDevice");
    EXPECT_EQ(TranscriptionSource::fromRawValue(u"ondevice"), std::nullopt);
}

TEST(ASRProvider, Catalog)
{
    const auto& all = ASRProvider::allCases();
    ASSERT_EQ(all.size(), 4u);
    const ASRProvider groq = all[0], deapi = all[1], openAI = all[2], custom = all[3];
    EXPECT_EQ(groq, ASRProvider::groq);
    EXPECT_EQ(custom, ASRProvider::custom);

    EXPECT_EQ(QStringList({groq.rawValue(), deapi.rawValue(), openAI.rawValue(), custom.rawValue()}),
              QStringList({"groq", "deapi", "openAI", "custom"}));
    EXPECT_EQ(QStringList({groq.displayName(), deapi.displayName(), openAI.displayName(),
                           custom.displayName()}),
              QStringList({"Groq", "deAPI", "OpenAI", "Custom (OpenAI-compatible)"}));
    EXPECT_EQ(groq.defaultModel(), "whisper-large-v3-turbo");
    EXPECT_EQ(deapi.defaultModel(), "WhisperLargeV3");
    EXPECT_EQ(openAI.defaultModel(), "whisper-1");
    EXPECT_EQ(custom.defaultModel(), "");
    EXPECT_EQ(groq.suggestedModels(), QStringList({"whisper-large-v3-turbo", "whisper-large-v3"}));
    EXPECT_EQ(deapi.suggestedModels(), QStringList({"WhisperLargeV3", "WhisperLargeV3Ct2"}));
    EXPECT_EQ(openAI.suggestedModels(), QStringList({"whisper-1", "gpt-4o-mini-transcribe"}));
    EXPECT_TRUE(custom.suggestedModels().isEmpty());
    EXPECT_EQ(groq.uploadFormat(), AudioUploadFormat::wav);
    EXPECT_EQ(deapi.uploadFormat(), AudioUploadFormat::m4a);
    EXPECT_EQ(openAI.uploadFormat(), AudioUploadFormat::wav);
    EXPECT_EQ(custom.uploadFormat(), AudioUploadFormat::wav);
    EXPECT_EQ(QStringList({groq.keychainAccount(), deapi.keychainAccount(),
                           openAI.keychainAccount(), custom.keychainAccount()}),
              QStringList({"groq-api-key", "deapi-api-key", "openai-api-key", "custom-asr-api-key"}));
    EXPECT_EQ(groq.approximateCostPerHour(), "~$0.04/hour of audio");
    EXPECT_EQ(deapi.approximateCostPerHour(),
              QString::fromUtf8("~$0.021/hour of audio · $5 free credit to start"));
    EXPECT_EQ(openAI.approximateCostPerHour(), "~$0.36/hour of audio");
    EXPECT_EQ(custom.approximateCostPerHour(), std::nullopt);

    EXPECT_TRUE(groq.defaultBaseURL().startsWith("https://"));
    EXPECT_TRUE(groq.defaultBaseURL().endsWith("/openai/v1"));
    EXPECT_TRUE(deapi.defaultBaseURL().endsWith("/v1"));
    EXPECT_TRUE(openAI.defaultBaseURL().endsWith("/v1"));
    EXPECT_EQ(custom.defaultBaseURL(), "");
    EXPECT_TRUE(groq.signupURL()->endsWith("/keys"));
    EXPECT_TRUE(deapi.signupURL()->endsWith("/settings/api-keys"));
    EXPECT_TRUE(openAI.signupURL()->endsWith("/api-keys"));
    EXPECT_EQ(custom.signupURL(), std::nullopt);

    for (ASRProvider provider : all) {
        EXPECT_EQ(provider.id(), provider.rawValue());
        EXPECT_EQ(ASRProvider::fromRawValue(provider.rawValue()), provider);
    }
    EXPECT_EQ(ASRProvider::fromRawValue(u"openai"), std::nullopt);
}

TEST(SupportedLanguage, AllHundredSortedByName)
{
    const auto& all = SupportedLanguage::all();
    ASSERT_EQ(all.size(), 100);
    const QStringList expectedCodes =
        QStringLiteral(
            "af, sq, am, ar, hy, as, az, ba, eu, be, bn, bs, br, bg, yue, ca, zh, hr, cs, da, nl, "
            "en, et, fo, fi, fr, gl, ka, de, el, gu, ht, ha, haw, he, hi, hu, is, id, it, ja, jw, "
            "kn, kk, km, ko, lo, la, lv, ln, lt, lb, mk, mg, ms, ml, mt, mi, mr, mn, my, ne, no, "
            "nn, oc, ps, fa, pl, pt, pa, ro, ru, sa, sr, sn, sd, si, sk, sl, so, es, su, sw, sv, "
            "tl, tg, ta, tt, te, th, bo, tr, tk, uk, ur, uz, vi, cy, yi, yo")
            .split(QStringLiteral(", "));
    QStringList codes;
    QSet<QString> unique;
    for (const auto& language : all) {
        codes.append(language.code);
        unique.insert(language.id());
    }
    EXPECT_EQ(codes, expectedCodes);
    EXPECT_EQ(unique.size(), 100);
    EXPECT_EQ(all.first(), (SupportedLanguage{"af", "Afrikaans"}));
    EXPECT_EQ(all.last(), (SupportedLanguage{"yo", "Yoruba"}));
    EXPECT_EQ(&SupportedLanguage::all(), &all) << "built once";
}

TEST(SupportedLanguage, EqualityUsesBothFields)
{
    EXPECT_EQ((SupportedLanguage{"en", "English"}), (SupportedLanguage{"en", "English"}));
    EXPECT_NE((SupportedLanguage{"en", "English"}), (SupportedLanguage{"en", "Anglais"}));
    QSet<SupportedLanguage> set{{"en", "English"}, {"en", "Anglais"}, {"en", "English"}};
    EXPECT_EQ(set.size(), 2);
}

TEST(SupportedLanguage, PrimaryCodeAndName)
{
    const std::vector<std::pair<const char*, const char*>> primary{
        {"en-US", "en"}, {"PT_br", "pt"}, {"", ""},     {"--", "--"},   {"_-_", "_-_"},
        {"-de", "de"},   {"zh-Hant-TW", "zh"}, {"YUE", "yue"}, {"de__AT", "de"}};
    for (auto [in, out] : primary)
        EXPECT_EQ(SupportedLanguage::primaryCode(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;

    const std::vector<std::pair<const char*, const char*>> named{
        {"en-GB", "English"},  {"PL", "Polish"}, {"xx-YY", "xx-YY"}, {"haw", "Hawaiian"},
        {"jw", "Javanese"},    {"yue-HK", "Cantonese"}, {"", ""},     {"Xx", "Xx"},
        {"ht", "Haitian Creole"}, {"el", "Greek"}};
    for (auto [in, out] : named)
        EXPECT_EQ(SupportedLanguage::named(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}
