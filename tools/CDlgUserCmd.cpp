#include "tools/CDlgUserCmd.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "tools/CommandList.h"
#include "tools/DialogUnits.h"
#include "tools/ICommandChannel.h"

namespace {

QLineEdit* DigitsBox(QWidget* parent, const QRect& geometry) {
  auto* box = new QLineEdit(parent);
  box->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), box));
  box->setGeometry(geometry);
  return box;
}

QPlainTextEdit* TextBox(QWidget* parent, const QRect& geometry) {
  auto* box = new QPlainTextEdit(parent);
  box->setReadOnly(true);
  box->setLineWrapMode(QPlainTextEdit::NoWrap);
  box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  box->setTabChangesFocus(true);
  box->setGeometry(geometry);
  return box;
}

void Label(QWidget* parent, const QString& text, const QRect& geometry) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->setGeometry(geometry);
}

// "\r\n" line ends as the channel writes them, shown as lines.
QString Lines(QString text) {
  return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

}  // namespace

CDlgUserCmd::CDlgUserCmd(ICommandChannel& channel, const std::string& cmdCfgPath, QWidget* parent)
    : QDialog(parent), m_channel(channel) {
  setWindowTitle(QStringLiteral("Dialog"));
  QFont dialogFont = font();
  dialogFont.setPointSize(8);
  setFont(dialogFont);
  const DialogUnits du(dialogFont);
  setFixedSize(du.x(353), du.y(372));

  // In tab order.
  Label(this, QStringLiteral("命令:"), du.rect(13, 13, 20, 8));
  m_command = DigitsBox(this, du.rect(38, 10, 40, 14));
  Label(this, QStringLiteral("值:"), du.rect(89, 13, 12, 8));
  m_value = DigitsBox(this, du.rect(105, 10, 40, 14));
  m_setFeature = new QPushButton(QStringLiteral("设置特征(SetFeature)"), this);
  m_setFeature->setGeometry(du.rect(171, 10, 132, 14));
  m_setFeature->setAutoDefault(false);
  Label(this, QStringLiteral("结果:"), du.rect(12, 59, 20, 8));
  m_list = TextBox(this, du.rect(8, 235, 337, 133));
  Label(this, QStringLiteral("索引:"), du.rect(13, 38, 20, 8));
  m_index = DigitsBox(this, du.rect(37, 35, 40, 14));
  m_getString = new QPushButton(QStringLiteral("获取字符串(GetIndexedString)"), this);
  m_getString->setGeometry(du.rect(171, 35, 132, 14));
  m_getString->setAutoDefault(false);
  m_result = TextBox(this, du.rect(8, 73, 337, 136));
  Label(this, QStringLiteral("说明:"), du.rect(9, 221, 20, 8));

  setTabOrder(m_command, m_value);
  setTabOrder(m_value, m_setFeature);
  setTabOrder(m_setFeature, m_list);
  setTabOrder(m_list, m_index);
  setTabOrder(m_index, m_getString);
  setTabOrder(m_getString, m_result);

  connect(m_setFeature, &QPushButton::clicked, this, &CDlgUserCmd::OnSetFeature);
  connect(m_getString, &QPushButton::clicked, this, &CDlgUserCmd::OnGetIndexedString);

  m_list->setPlainText(cmdCfgPath.empty() ? QString() : Lines(LoadCommandList(cmdCfgPath, &m_problems)));
  m_command->setFocus();
}

void CDlgUserCmd::keyPressEvent(QKeyEvent* event) {
  // QDialog presses only a default button on Enter, and there is none here;
  // a dialog without one ends on Enter, or presses the push button that has
  // the focus. The boxes pass Enter on to the dialog.
  const bool enter = (event->key() == Qt::Key_Return && event->modifiers() == Qt::NoModifier) ||
                     (event->key() == Qt::Key_Enter &&
                      (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier));
  if (enter) {
    if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
      button->click();
    } else {
      accept();
    }
    return;
  }
  QDialog::keyPressEvent(event);
}

void CDlgUserCmd::OnSetFeature() {
  Ask([this](ICommandChannel::Answer answer) {
    return m_channel.SendFeatureCommand(TextToInt(m_command->text()), TextToInt(m_value->text()), std::move(answer));
  });
}

void CDlgUserCmd::OnGetIndexedString() {
  Ask([this](ICommandChannel::Answer answer) {
    return m_channel.DumpStringIndex(TextToInt(m_index->text()), std::move(answer));
  });
}

void CDlgUserCmd::Ask(const std::function<bool(ICommandChannel::Answer)>& send) {
  // The buttons wait for the answer; the window goes on meanwhile. The
  // dialog may be closed before the answer comes: then nobody is told.
  SetWaiting(true);
  const bool sent = send([dialog = QPointer<CDlgUserCmd>(this)](const QString& result) {
    if (dialog.isNull()) return;
    dialog->SetWaiting(false);
    dialog->m_result->setPlainText(Lines(result));
  });
  if (!sent) {
    SetWaiting(false);
    m_result->setPlainText(QStringLiteral("A vendor command is still under way: try again."));
  }
}

void CDlgUserCmd::SetWaiting(bool waiting) {
  // A disabled button gives its focus away: the focus comes back with the
  // answer, so Enter sends again as before.
  if (waiting) m_focusBeforeWait = focusWidget();
  m_waiting = waiting;
  m_setFeature->setEnabled(!waiting);
  m_getString->setEnabled(!waiting);
  if (!waiting && !m_focusBeforeWait.isNull()) m_focusBeforeWait->setFocus();
}
