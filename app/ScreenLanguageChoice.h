#pragma once

#include <string_view>

#include "config/QcConfig.h"
#include "qc/TextItem.h"

// The screen's language for QC.cfg's "Language": English and Chinese as set;
// "auto" Chinese when the system's locale is Chinese (its name starts with
// "zh", as in "zh_CN", "zh_TW" or "zh_Hans_CN"), else English.
ScreenLanguage ChooseScreenLanguage(LanguageSetting setting, std::string_view localeName);
