/*
 * Checks, row by row, that a fixed language setting wins over the locale beside it, and that the
 * automatic one gives Chinese where the locale's language part is exactly "zh", whatever follows
 * it, and English otherwise, also for an empty locale.
 */
#include <gtest/gtest.h>

#include "app/ScreenLanguageChoice.h"

namespace {

TEST(ScreenLanguageChoice, FollowsTheSettingAndForAutoTheLocale) {
  using enum LanguageSetting;
  const ScreenLanguage en = ScreenLanguage::English;
  const ScreenLanguage zh = ScreenLanguage::Chinese;
  const struct {
    LanguageSetting setting;
    const char* locale;
    ScreenLanguage expected;
  } cases[] = {
      {English, "zh_CN", en}, {English, "en_US", en}, {Chinese, "en_US", zh}, {Chinese, "C", zh},
      {Auto, "zh_CN", zh},    {Auto, "zh_TW", zh},    {Auto, "zh", zh},       {Auto, "zh_Hans_CN", zh},
      {Auto, "zh-Hant", zh},  {Auto, "en_US", en},    {Auto, "C", en},        {Auto, "", en},
      {Auto, "zu_ZA", en},   // Zulu: not "zh"
      {Auto, "zha_CN", en},  // another language whose code starts with "zh"
  };
  for (const auto& c : cases) {
    // The rows share one EXPECT, so the trace tells which row failed.
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.setting) << " " << c.locale);
    EXPECT_EQ(ChooseScreenLanguage(c.setting, c.locale), c.expected);
  }
}

}  // namespace
