#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "tools/ICommandChannel.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The engineering dialog: send one vendor command (a feature report) or read
// one vendor string, and see the raw answer; with the list of documented
// commands from cmd.cfg. Lives only while it is shown. It has no OK or Cancel
// button: Esc ends it (rejected), and Enter or Return ends it (accepted)
// unless a push button has the focus, which Enter then presses.
class CDlgUserCmd final : public QDialog {
  Q_OBJECT

 public:
  // cmdCfgPath: where cmd.cfg was found; empty for none.
  CDlgUserCmd(ICommandChannel& channel, const std::string& cmdCfgPath, QWidget* parent = nullptr);

  // Send the boxes' command, or ask for the index's string: the answer
  // shows in the result box when the device has given it; the buttons wait
  // meanwhile (waiting()).
  void OnSetFeature();
  void OnGetIndexedString();
  bool waiting() const { return m_waiting; }

  // What in cmd.cfg could not be listed, one line each (empty when the file
  // was read whole or there is none).
  const std::vector<std::string>& problems() const { return m_problems; }

  // The controls, by their ids, for tests and screenshots.
  QLineEdit* command() const { return m_command; }                // 1003
  QLineEdit* value() const { return m_value; }                    // 1004
  QLineEdit* index() const { return m_index; }                    // 1011
  QPlainTextEdit* descriptions() const { return m_list; }         // 1006
  QPlainTextEdit* result() const { return m_result; }             // 1014
  QPushButton* setFeatureButton() const { return m_setFeature; }  // 1005
  QPushButton* getStringButton() const { return m_getString; }    // 1013

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Ask(const std::function<bool(ICommandChannel::Answer)>& send);
  void SetWaiting(bool waiting);

  ICommandChannel& m_channel;
  bool m_waiting = false;               // a command's answer is awaited
  QPointer<QWidget> m_focusBeforeWait;  // given back with the answer
  std::vector<std::string> m_problems;
  QLineEdit* m_command = nullptr;
  QLineEdit* m_value = nullptr;
  QLineEdit* m_index = nullptr;
  QPlainTextEdit* m_list = nullptr;
  QPlainTextEdit* m_result = nullptr;
  QPushButton* m_setFeature = nullptr;
  QPushButton* m_getString = nullptr;
};
