#include "app/QcConfigFile.h"

#include <QString>

#include "config/SettingsFolders.h"

QcConfig ReadQcConfig(const std::function<void(const std::u16string& line)>& log) {
  const auto found = FindSettingsFile("QC.cfg");
  if (!found) {
    log(u"Settings: no QC.cfg, defaults used");
    return {};
  }
  log(QString::fromStdString("Settings: QC.cfg " + std::string(SettingsPlaceName(found->place)) + ": " + found->path)
          .toStdU16String());
  return LoadQcConfig(found->path);
}
