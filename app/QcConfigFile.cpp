#include "app/QcConfigFile.h"

#include <QString>

#include "config/SettingsFolders.h"

QcConfig ReadQcConfig(const std::function<void(const std::u16string& line)>& log) {
  const auto found = FindSettingsFile("QC.cfg");
  if (!found) {
    log(u"Settings: no QC.cfg, defaults used");
    return {};
  }
  const std::string where =
      found->place == SettingsPlace::BesideExecutable ? "beside the program" : "in the user's config folder";
  log(QString::fromStdString("Settings: QC.cfg " + where + ": " + found->path).toStdU16String());
  return LoadQcConfig(found->path);
}
