#include <gtest/gtest.h>

#include <QLabel>

#include "app/CAboutDlg.h"
#include "app/Version.h"
#include "config/SettingsFolders.h"

namespace {

// The box names the version and where this run keeps its files, all inside
// the box.
TEST(AboutBox, ShowsTheVersionAndTheFoldersOfThisRun) {
  CAboutDlg box;
  QStringList texts;
  for (const QLabel* label : box.findChildren<QLabel*>()) {
    texts << label->text();
    EXPECT_TRUE(box.rect().contains(label->geometry())) << label->text().toStdString();
  }
  EXPECT_TRUE(texts.contains("Version " + QString::fromStdString(VersionText()))) << texts.join('|').toStdString();

  const StationFolders folders = SystemStationFolders();
  const QString files = box.filesText();
  for (const std::string& folder : {folders.settings.executableFolder, folders.settings.userConfigFolder,
                                    folders.settings.systemConfigFolder, folders.logFolder, folders.dataFolder}) {
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(files.contains(QString::fromStdString(folder))) << folder << "\n" << files.toStdString();
  }
  // The files text sits below the product line, not over the instructions.
  const QLabel* filesLabel = box.findChild<QLabel*>("files");
  const QLabel* instructions = box.findChild<QLabel*>("instructions");
  ASSERT_TRUE(filesLabel != nullptr && instructions != nullptr);
  EXPECT_GT(filesLabel->geometry().top(), instructions->geometry().bottom());
  // ... and is high enough for its text, whatever the paths' lengths.
  EXPECT_GE(filesLabel->height(), filesLabel->heightForWidth(filesLabel->width()));
}

}  // namespace
