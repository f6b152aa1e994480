/*
 * Deals with the results that a run could store nowhere: it reports them, offers to save them to a
 * folder, and returns how many are left. TellUnkeptResults runs the dialogue through the prompt
 * interface, and the Qt prompt here shows the boxes. The recorder's own count decides when there
 * is nothing more to ask.
 */
#include "app/UnkeptResults.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <cstdio>

#include "app/Trace.h"
#include "store/ResultRecorder.h"

bool QtUnkeptResultsPrompt::AskToSave(const QString& text) {
  if (m_trace != nullptr) {
    // Traced before the box opens, as exec() blocks until it is answered.
    m_trace->MessageBox(text);
  }
  QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text,
                  QMessageBox::Save | QMessageBox::Discard, m_owner);
  box.setDefaultButton(QMessageBox::Save);
  // Anything but Save, such as closing the box, counts as no.
  return box.exec() == QMessageBox::Save;
}

QString QtUnkeptResultsPrompt::ChooseFolder() {
  const QString title = QStringLiteral("Save the results that were not stored");
  if (m_trace != nullptr) {
    m_trace->Dialog(title, QString());
  }
  // A cancelled dialog gives an empty string, which TellUnkeptResults takes as a reason to ask
  // again.
  return QFileDialog::getExistingDirectory(m_owner, title);
}

void QtUnkeptResultsPrompt::Tell(const QString& text) {
  if (m_trace != nullptr) {
    m_trace->MessageBox(text);
  }
  QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), text, QMessageBox::Ok, m_owner);
  box.exec();
}

// The prompt, the trace and the log may each be absent; without a prompt the results are only
// reported.
std::size_t TellUnkeptResults(ResultRecorder& recorder, const std::string& fallbackPath, IUnkeptResultsPrompt* prompt,
                              Trace* trace, const std::function<void(const std::string&)>& log) {
  const std::size_t count = recorder.unkeptCount();
  if (count == 0) {
    return 0;
  }
  const std::string what = std::to_string(count) + (count == 1 ? " result" : " results") +
                           " of this run could not be stored anywhere: neither the results store nor " +
                           (fallbackPath.empty() ? std::string("a fallback file") : fallbackPath) + " took " +
                           (count == 1 ? "it" : "them");
  if (log) log("Results: " + what);
  std::fprintf(stderr, "ostrelix: %s\n", what.c_str());
  std::string savedTo;
  QString question = QString::fromStdString(what) + QStringLiteral(".\n\nSave them to a folder of your choice?");
  // The count is read again on each round, so the loop ends once nothing is unkept or the operator
  // declines.
  while (prompt != nullptr && recorder.unkeptCount() > 0 && prompt->AskToSave(question)) {
    const QString folder = prompt->ChooseFolder();
    if (folder.isEmpty()) {
      continue;  // asked again: Discard is the way to leave them
    }
    const ResultRecorder::Saved saved = recorder.SaveUnkept(folder.toStdString());
    if (saved.ok) {
      // After several successful saves, the trace names only the last file.
      savedTo = saved.path;
      const std::string done =
          std::to_string(saved.count) + (saved.count == 1 ? " result" : " results") + " saved to " + saved.path;
      if (log) log("Results: " + done);
      std::fprintf(stderr, "ostrelix: %s\n", done.c_str());
      prompt->Tell(QString::fromStdString(done) +
                   QStringLiteral(".\n\nTo store them later, add its lines to %1 and start the station.")
                       .arg(QString::fromStdString(fallbackPath)));
    } else {
      // The next round asks with the reason for the failure, so the operator can pick another
      // folder.
      question = QStringLiteral("They could not be saved: %1.\n\nSave them to another folder?")
                     .arg(QString::fromStdString(saved.error));
    }
  }
  // Counted afresh after the loop, since saving may have changed it: this is what the trace, the
  // log and the caller get.
  const std::size_t left = recorder.unkeptCount();
  if (trace != nullptr) {
    trace->UnkeptResults(count, left, savedTo);
  }
  if (left > 0 && log) {
    log("Results: " + std::to_string(left) + (left == 1 ? " result is" : " results are") + " lost");
  }
  return left;
}
