#include "core/hotkey/HotkeyBinding.h"

#include <QJsonDocument>
#include <QSet>
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace kestrune;

namespace {

QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

TEST(HotkeyBinding, PresetsInOrder)
{
    struct Expected {
        std::uint16_t keyCode;
        std::optional<std::uint64_t> mask;
        const char* name;
    };
    const std::array<Expected, 6> expected{{{97, 0x04, "Right Ctrl"},
                                            {100, 0x08, "Right Alt"},
                                            {126, 0x40, "Right Super"},
                                            {56, 0x08, "Left Alt"},
                                            {127, std::nullopt, "Menu"},
                                            {183, std::nullopt, "F13"}}};
    const auto& presets = HotkeyBinding::presets();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(presets[i].keyCode, expected[i].keyCode);
        EXPECT_EQ(presets[i].modifierMask, expected[i].mask);
        EXPECT_EQ(presets[i].displayName, expected[i].name);
        EXPECT_EQ(presets[i].isModifier(), expected[i].mask.has_value());
        EXPECT_EQ(presets[i].id(), expected[i].keyCode);
    }
    EXPECT_EQ(HotkeyBinding::rightControlKey(), presets[0]);
    EXPECT_EQ(HotkeyBinding::rightAltKey(), presets[1]);
    EXPECT_EQ(HotkeyBinding::rightSuperKey(), presets[2]);
    EXPECT_EQ(HotkeyBinding::leftAltKey(), presets[3]);
    EXPECT_EQ(HotkeyBinding::menuKey(), presets[4]);
    EXPECT_EQ(HotkeyBinding::f13Key(), presets[5]);
    EXPECT_EQ(HotkeyBinding::defaultBinding(), HotkeyBinding::rightControlKey());
}

TEST(HotkeyBinding, EqualityAndHashCoverAllFields)
{
    const HotkeyBinding a{97, 0x04, QStringLiteral("Right Ctrl")};
    EXPECT_EQ(a, HotkeyBinding::rightControlKey());
    EXPECT_NE(a, (HotkeyBinding{97, std::nullopt, QStringLiteral("Right Ctrl")}));
    EXPECT_NE(a, (HotkeyBinding{97, 0x04, QStringLiteral("Ctrl")}));
    QSet<HotkeyBinding> set;
    for (const auto& preset : HotkeyBinding::presets())
        set.insert(preset);
    set.insert(a);
    EXPECT_EQ(set.size(), 6);
}

TEST(HotkeyBinding, JsonRoundTripAndShape)
{
    for (const auto& preset : HotkeyBinding::presets())
        EXPECT_EQ(HotkeyBinding::fromJson(preset.toJson()), preset);
    EXPECT_EQ(HotkeyBinding::rightSuperKey().toJson(),
              parse(R"({"keyCode":126,"modifierMask":64,"displayName":"Right Super"})"));
    EXPECT_FALSE(HotkeyBinding::f13Key().toJson().contains("modifierMask"));
}

TEST(HotkeyBinding, DecodingReadsOptionalMaskAndRejectsBadValues)
{
    const auto custom = HotkeyBinding::fromJson(parse(R"({"keyCode":88,"displayName":"F12"})"));
    ASSERT_TRUE(custom.has_value());
    EXPECT_EQ(*custom, (HotkeyBinding{88, std::nullopt, QStringLiteral("F12")}));

    for (const char* bad : {
             R"({"displayName":"x"})",
             R"({"keyCode":97})",
             R"({"keyCode":"97","displayName":"x"})",
             R"({"keyCode":97.5,"displayName":"x"})",
             R"({"keyCode":-1,"displayName":"x"})",
             R"({"keyCode":65536,"displayName":"x"})",
             R"({"keyCode":97,"displayName":3})",
             R"({"keyCode":97,"displayName":"x","modifierMask":"4"})",
             R"({"keyCode":97,"displayName":"x","modifierMask":-4})",
         })
        EXPECT_FALSE(HotkeyBinding::fromJson(parse(bad)).has_value()) << bad;
}
