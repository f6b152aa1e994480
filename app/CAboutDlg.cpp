/*
 * Lays out a fixed-size box in dialog units, which are taken from its own 9-point font, so the
 * font is set before anything is measured. The labels are children of the dialog and go with it;
 * the two text getters read back what the labels show.
 */
#include "app/CAboutDlg.h"

#include <QLabel>

#include "app/FilesText.h"
#include "app/Version.h"
#include "config/SettingsFolders.h"
#include "tools/DialogUnits.h"

QString CAboutDlg::HotkeyInstructions() {
  return QStringLiteral(
      "快捷键使用说明：\n"
      "F:切换全屏显示 \n"
      "E:清空笔迹 \n"
      "C:切换笔颜色 \n"
      "B:切换笔刷类型 \n"
      "Q:清除校正数据 \n"
      "W:写入校正数据 \n"
      "\n\n\n"
      "笔快捷键使用说明：\n"
      "笔上键快速点按两次: 切换鼠标和画笔模式\n"
      "笔下键快速点击两次: 清除墨迹\n"
      "\n\n\n"
      "Hotkey instruction:\n"
      "F:Fullscreen \n"
      "E:clear\n"
      "C:change color\n"
      "B:change brush");
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("关于"));
  QFont dialogFont = font();
  dialogFont.setPointSize(9);
  setFont(dialogFont);
  const DialogUnits du(dialogFont);

  m_instructions = new QLabel(HotkeyInstructions(), this);
  m_instructions->setObjectName(QStringLiteral("instructions"));
  m_instructions->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_instructions->setGeometry(du.rect(35, 27, 231, 188));

  auto* product = new QLabel(QStringLiteral("Ostrelix QC station"), this);
  product->setGeometry(du.rect(35, 222, 110, 10));
  auto* version = new QLabel(QStringLiteral("Version ") + QString::fromStdString(VersionText()), this);
  // Ends at 156 + 110 = 266 units, the same right edge as the instructions (35 + 231).
  version->setGeometry(du.rect(156, 222, 110, 10));
  version->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  m_files = new QLabel(FilesText(SystemStationFolders()), this);
  m_files->setObjectName(QStringLiteral("files"));
  m_files->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_files->setWordWrap(true);
  m_files->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Below the box's own 241 units, as high as the text needs.
  const QRect files = du.rect(35, 238, 231, 0);
  // The wrapped height depends on the width, the text and word wrap, so all three are settled
  // before it is asked for. The dialog then ends 10 units below this label, however many lines the
  // text takes.
  const int filesHeight = m_files->heightForWidth(files.width());
  m_files->setGeometry(files.x(), files.y(), files.width(), filesHeight);
  setFixedSize(du.x(287), files.y() + filesHeight + du.y(10));
}

QString CAboutDlg::filesText() const {
  return m_files->text();
}

QString CAboutDlg::text() const {
  return m_instructions->text();
}
