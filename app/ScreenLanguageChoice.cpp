/*
 * Maps the language setting to a screen language, looking at the locale's name only for "auto".
 */
#include "app/ScreenLanguageChoice.h"

ScreenLanguage ChooseScreenLanguage(LanguageSetting setting, std::string_view localeName) {
  switch (setting) {
    case LanguageSetting::Chinese:
      return ScreenLanguage::Chinese;
    case LanguageSetting::Auto:
      // The size is tested before the third character is read, so a bare "zh" is never indexed
      // past its end.
      return localeName.starts_with("zh") && (localeName.size() == 2 || localeName[2] == '_' || localeName[2] == '-')
                 ? ScreenLanguage::Chinese
                 : ScreenLanguage::English;
    case LanguageSetting::English:
      break;
  }
  return ScreenLanguage::English;
}
