/*
 * Builds the text from the folders it is given, listing the settings folders in search order and
 * reusing that list as the start of the golden models' one.
 */
#include "app/FilesText.h"

#include <QStringList>

#include "config/SettingsFolders.h"

namespace {

QString Folder(const std::string& folder) {
  return folder.empty() ? QStringLiteral("(none)") : QString::fromStdString(folder);
}

}  // namespace

QString FilesText(const StationFolders& folders) {
  QStringList searched;
  for (const std::string* folder :
       {&folders.settings.executableFolder, &folders.settings.userConfigFolder, &folders.settings.systemConfigFolder}) {
    // An unknown folder is left out, so "/usr/bin", "" and "/etc/ostrelix" read "/usr/bin,
    // /etc/ostrelix", with no empty place between commas.
    if (!folder->empty()) searched << QString::fromStdString(*folder);
  }
  // The golden models: the same places, then the shipped folder.
  QString models = searched.join(QStringLiteral(", "));
  if (!folders.models.shippedFolder.empty()) {
    models +=
        (models.isEmpty() ? QString() : QStringLiteral(", ")) + QString::fromStdString(folders.models.shippedFolder);
  }
  QString log = Folder(folders.logFolder);
  if (!folders.fallbackLogFolder.empty()) {
    log += QStringLiteral(" (else %1)").arg(Folder(folders.fallbackLogFolder));
  }
  // One arg call with all four texts fills the places in a single pass, so a folder name that
  // itself holds "%1" stays as it is; chained calls would replace it.
  return QStringLiteral(
             "Files of this run:\n"
             "  settings (QC.cfg, cmd.cfg, LogConfig.txt), the first found in:\n"
             "    %1\n"
             "  golden models (QcModels.json), the first found in:\n"
             "    %2\n"
             "  log (with LogConfig.txt): %3\n"
             "  results and other data: %4\n"
             "Documentation: man ostrelix, /usr/share/doc/ostrelix (installed package)\n")
      .arg(searched.join(QStringLiteral(", ")), models, log, Folder(folders.dataFolder));
}
